#include "seam/QtPrompts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

namespace {
constexpr QChar ZeroWidthSpace(0x200B);
// Longer runs without a blank get places to break.
constexpr int LongRun = 30;

// A long name or path in a message is given places where its line may
// break, so the box wraps it rather than growing wider than the screen.
QString Breakable(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / LongRun);
    int run = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else {
            // Never inside a surrogate pair or before a combining mark.
            const bool joins = c.isLowSurrogate() || c.category() == QChar::Mark_NonSpacing ||
                               c.category() == QChar::Mark_SpacingCombining || c.category() == QChar::Mark_Enclosing;
            if (run >= LongRun && !joins) {
                out += ZeroWidthSpace;
                run = 0;
            }
            ++run;
        }
        out += c;
    }
    return out;
}

// The width a window manager's title bar needs to show the title in full:
// its text in a bold, larger font, and room for the window's icon and buttons.
int TitleBarWidth(const QString &title)
{
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.2);
    else
        font.setPixelSize(font.pixelSize() * 6 / 5);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(title) + 8 * metrics.height();
}
}

namespace {
// Qt's folder chooser takes only folders that exist. This one also takes
// the name of a new folder typed into it, in a folder that exists: its
// Choose button stays enabled for such a name, and accepting answers it.
class NewFolderDialog : public QFileDialog {
public:
    NewFolderDialog(QWidget *owner, const QString &title, const QString &dir) : QFileDialog(owner, title, dir)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::ShowDirsOnly);
        setFileMode(QFileDialog::Directory);
        name_ = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (auto *box = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
            choose_ = box->button(QDialogButtonBox::Open);
        if (choose_)
            choose_->installEventFilter(this);
        if (name_)
            connect(name_, &QLineEdit::textChanged, this, [this] {
                if (choose_ && !NewFolder().isEmpty())
                    choose_->setEnabled(true);
            });
    }

    QString Chosen() const { return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_; }

    void accept() override
    {
        const QString folder = NewFolder();
        if (folder.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        chosen_ = folder;
        QDialog::accept();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The chooser disables the button for a name that is not there.
        if (watched == choose_ && event->type() == QEvent::EnabledChange && !choose_->isEnabled()
            && !NewFolder().isEmpty())
            choose_->setEnabled(true);
        return QFileDialog::eventFilter(watched, event);
    }

private:
    // The typed name as a folder to make: not there yet, in a folder that is.
    QString NewFolder() const
    {
        const QString typed = name_ ? name_->text().trimmed() : QString();
        if (typed.isEmpty())
            return QString();
        const QString path = QDir::cleanPath(directory().absoluteFilePath(typed));
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink() || !QFileInfo(info.absolutePath()).isDir())
            return QString();
        return path;
    }

    QLineEdit *name_ = nullptr;
    QPushButton *choose_ = nullptr;
    QString chosen_;
};
}

int QtPrompts::MsgBox(const QString &prompt, int buttons, const QString &title)
{
    QMessageBox box(QMessageBox::NoIcon, title.isEmpty() ? Prompts::appTitle() : title, Breakable(prompt),
                   QMessageBox::NoButton, QApplication::activeWindow());
    // Names in a message are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    const int set = Msg::ButtonSet(buttons);
    switch (set) {
    case Msg::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case Msg::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    if ((buttons & Msg::DefaultButton2) && set != Msg::OKOnly)
        box.setDefaultButton(QMessageBox::No);

    // Wide enough for the title, within the screen: the box sizes itself to
    // its layout, so the layout is given that width.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        const QScreen *screen = box.parentWidget() ? box.parentWidget()->screen() : QGuiApplication::primaryScreen();
        int width = TitleBarWidth(box.windowTitle());
        if (screen)
            width = qMin(width, screen->availableGeometry().width() * 9 / 10);
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }

    switch (box.exec()) {
    case QMessageBox::Yes:
        return Msg::Yes;
    case QMessageBox::No:
        return Msg::No;
    case QMessageBox::Cancel:
        return Msg::Cancel;
    default:
        // Escape on a Yes/No box closes it like No would.
        return set == Msg::YesNo ? Msg::No : Msg::OK;
    }
}

QString QtPrompts::BrowseForFolder(QWidget *owner, const QString &title, const QString &dir)
{
    return QFileDialog::getExistingDirectory(owner, title, dir, QFileDialog::ShowDirsOnly);
}

QString QtPrompts::BrowseForNewFolder(QWidget *owner, const QString &title, const QString &dir)
{
    NewFolderDialog dialog(owner, title, dir);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.Chosen();
}

QString QtPrompts::OpenFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir)
{
    return QFileDialog::getOpenFileName(owner, title, dir, filter);
}

QString QtPrompts::SaveFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir)
{
    return QFileDialog::getSaveFileName(owner, title, dir, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

std::optional<QString> QtPrompts::Password(QWidget *owner, const QString &title, const QString &prompt)
{
    QInputDialog dlg(owner ? owner : QApplication::activeWindow());
    dlg.setWindowTitle(title.isEmpty() ? Prompts::appTitle() : title);
    dlg.setLabelText(prompt);
    dlg.setTextEchoMode(QLineEdit::Password);
    dlg.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString answer = dlg.textValue();
    // The box's own copy goes with it; the answer is the caller's to forget.
    dlg.setTextValue(QString());
    return answer;
}

void QtPrompts::ShowModal(QWidget *window)
{
    if (auto *dlg = qobject_cast<QDialog *>(window)) {
        dlg->exec();
        return;
    }
    // A plain widget: run a local loop until it is hidden or destroyed.
    QPointer<QWidget> guard(window);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    QEventLoop loop;
    while (guard && guard->isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}
