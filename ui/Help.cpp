#include "ui/Help.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextStream>
#include <QVBoxLayout>
#include <algorithm>

// Resources of a static library are registered by hand, outside any namespace.
static void initHelpResources()
{
    Q_INIT_RESOURCE(help);
}

namespace {
const QString kHelpRoot = QStringLiteral(":/help/");
const QString kWindowTitle = QStringLiteral("Database Manager Help");

const QHash<int, QString> &contextMap()
{
    static const QHash<int, QString> map = [] {
        initHelpResources();
        QHash<int, QString> m;
        QFile file(kHelpRoot + QStringLiteral("contexts.map"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return m;
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok = false;
            const int id = parts.value(0).toInt(&ok);
            if (ok && parts.size() >= 2)
                m.insert(id, parts.at(1));
        }
        return m;
    }();
    return map;
}

QUrl topicUrl(int contextId)
{
    QString file = Help::TopicFile(contextId);
    if (file.isEmpty())
        file = Help::TopicFile(Help::Contents);
    return QUrl(QStringLiteral("qrc:/help/") + file);
}

class HelpWindow : public QWidget {
public:
    HelpWindow()
    {
        setAttribute(Qt::WA_QuitOnClose, false);
        setWindowTitle(kWindowTitle);
        resize(640, 560);

        auto *back = new QPushButton(QStringLiteral("&Back"), this);
        auto *forward = new QPushButton(QStringLiteral("&Forward"), this);
        auto *contents = new QPushButton(QStringLiteral("&Contents"), this);
        auto *close = new QPushButton(QStringLiteral("C&lose"), this);
        browser_ = new QTextBrowser(this);
        browser_->setOpenExternalLinks(false);
        browser_->setSearchPaths({kHelpRoot});

        auto *buttons = new QHBoxLayout;
        buttons->addWidget(back);
        buttons->addWidget(forward);
        buttons->addWidget(contents);
        buttons->addStretch(1);
        buttons->addWidget(close);
        auto *layout = new QVBoxLayout(this);
        layout->addLayout(buttons);
        layout->addWidget(browser_, 1);

        back->setEnabled(false);
        forward->setEnabled(false);
        connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
        connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
        connect(contents, &QPushButton::clicked, this, [this] { show(Help::Contents); });
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
        connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
        connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
            const QString title = browser_->documentTitle();
            setWindowTitle(title.isEmpty() ? kWindowTitle : kWindowTitle + QStringLiteral(" - ") + title);
        });
    }

    void show(int contextId) { browser_->setSource(topicUrl(contextId)); }
    QUrl source() const { return browser_->source(); }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            close();
        else
            QWidget::keyPressEvent(event);
    }

private:
    QTextBrowser *browser_;
};

QPointer<HelpWindow> &window()
{
    static QPointer<HelpWindow> w;
    return w;
}

// Moves the help window under another parent (a modal dialog, or none),
// where it stays as it was on the screen.
void reparent(QWidget *parent)
{
    HelpWindow *w = window();
    if (!w || w->parentWidget() == parent)
        return;
    const QRect geometry = w->geometry();
    const bool wasVisible = w->isVisible();
    w->setParent(parent, Qt::Window);
    if (wasVisible) {
        w->setGeometry(geometry);
        w->QWidget::show();
    }
}

// A help window opened from a modal dialog lives under that dialog, or the
// dialog would block it. When the dialog goes, the help window stays: it
// moves under the modal window that is left, or under none.
class ModalWatch : public QObject {
public:
    void watch(QWidget *modal)
    {
        if (modal)
            modal->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool gone = event->type() == QEvent::Hide && !event->spontaneous();
        if (gone && window() && watched == window()->parentWidget()) {
            watched->removeEventFilter(this);
            QWidget *next = QApplication::activeModalWidget();
            if (next == watched || next == window())
                next = nullptr;
            reparent(next);
            watch(next);
        }
        return false;
    }
};

ModalWatch &modalWatch()
{
    static ModalWatch *watch = [] {
        auto *m = new ModalWatch;
        m->setParent(qApp);
        return m;
    }();
    return *watch;
}

// Places a help window that is not on the screen yet beside the window it
// is opened from, where there is room, and whole within the screen's
// available area; it takes the frame that window has, so that the frame
// of the help window is inside too.
void place(QWidget *w, QWidget *from)
{
    QWidget *near = from ? from->window() : nullptr;
    QScreen *screen = near ? near->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QMargins frame;
    if (near && near->isVisible()) {
        const QRect outer = near->frameGeometry(), inner = near->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    const QSize size = w->size().boundedTo(room).expandedTo(w->minimumSizeHint().boundedTo(room));
    w->resize(size);
    const int outerWidth = size.width() + frame.left() + frame.right();
    const int outerHeight = size.height() + frame.top() + frame.bottom();
    // The frame's top left corner: right of the window, else left of it, else centred.
    QPoint at(area.left() + (area.width() - outerWidth) / 2, area.top() + (area.height() - outerHeight) / 2);
    if (near && near->isVisible()) {
        const QRect beside = near->frameGeometry();
        if (beside.right() + 1 + outerWidth <= area.right() + 1)
            at = QPoint(beside.right() + 1, beside.top());
        else if (beside.left() - outerWidth >= area.left())
            at = QPoint(beside.left() - outerWidth, beside.top());
        else
            at.setY(beside.top());
    }
    at.setX(qBound(area.left(), at.x(), area.right() + 1 - outerWidth));
    at.setY(qBound(area.top(), at.y(), area.bottom() + 1 - outerHeight));
    w->move(at);
}

// The context number of the widget with the focus: its own, or that of the
// nearest parent in the same window; for an open menu, its highlighted item's.
int contextOf(QObject *target)
{
    if (auto *menu = qobject_cast<QMenu *>(target)) {
        if (QAction *a = menu->activeAction())
            return a->property(Help::ContextProperty).toInt();
        return 0;
    }
    for (QWidget *w = qobject_cast<QWidget *>(target); w; w = w->parentWidget()) {
        if (const int id = w->property(Help::ContextProperty).toInt())
            return id;
        if (w->isWindow())
            break;
    }
    return 0;
}

bool isF1(QEvent *event)
{
    const auto *key = static_cast<QKeyEvent *>(event);
    return key->key() == Qt::Key_F1 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Sees F1 before the frame's menu shortcut does, so a window or dialog with a
// topic of its own opens that topic rather than the contents.
class F1Filter : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !isF1(event))
            return false;
        const int id = contextOf(watched);
        if (!id)
            return false;
        if (type == QEvent::ShortcutOverride) {
            // Claim the key so it arrives as a key press instead of a shortcut.
            event->accept();
            return true;
        }
        Help::ShowTopic(id);
        return true;
    }
};

void installFilter()
{
    static F1Filter *filter = nullptr;
    if (!filter && qApp) {
        filter = new F1Filter;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
}
}

namespace Help {
void ShowTopic(int contextId)
{
    auto &w = window();
    if (!w) {
        w = new HelpWindow;
        // Not a form of the program: it outlives a closed database, and goes with the application.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, w.data(), &QObject::deleteLater);
    }
    // A help window opened from a modal dialog must not be blocked by it.
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == w)
        modal = nullptr;
    if (w->parentWidget() != modal) {
        reparent(modal);
        modalWatch().watch(modal);
    }
    w->show(contextId);
    if (!w->isVisible())
        place(w, modal ? modal : QApplication::activeWindow());
    w->QWidget::show();
    w->raise();
    w->activateWindow();
}

void InstallF1(QWidget *window, int contextId)
{
    if (!window)
        return;
    window->setProperty(ContextProperty, contextId);
    installFilter();
}

QString TopicFile(int contextId)
{
    return contextMap().value(contextId);
}

QList<int> ContextIds()
{
    QList<int> ids = contextMap().keys();
    std::sort(ids.begin(), ids.end());
    return ids;
}

QWidget *Window()
{
    return window().data();
}

QUrl CurrentTopic()
{
    return window() ? window()->source() : QUrl();
}
}
