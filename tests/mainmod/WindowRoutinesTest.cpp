#include "ui/MainMod.h"
#include "tests/support/ScriptedPrompts.h"
#include "seam/Forms.h"
#include "seam/QtPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A window that records its unloads and may refuse them.
class TestForm : public FormWindow<QWidget> {
public:
    explicit TestForm(QString name, QStringList *log, bool refuse = false)
        : name_(std::move(name)), log_(log), refuse_(refuse)
    {
    }
    QWidget *topWidget() override { return this; }
    bool QueryUnload(int mode) override
    {
        *log_ << QStringLiteral("%1:query:%2").arg(name_).arg(mode);
        return refuse_;
    }
    void FormUnload() override { *log_ << name_ + QStringLiteral(":unload"); }

private:
    QString name_;
    QStringList *log_;
    bool refuse_;
};

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(Forms, UnloadOtherFormsKeepsTheFirstAndGoesNewestFirst)
{
    QStringList log;
    auto *main = new TestForm(QStringLiteral("main"), &log);
    new TestForm(QStringLiteral("tree"), &log);
    new TestForm(QStringLiteral("stubborn"), &log, true);
    new TestForm(QStringLiteral("editor"), &log);
    ASSERT_EQ(Forms::count(), 4);

    MainMod::UnloadOtherForms();
    EXPECT_EQ(log, QStringList({"editor:query:1", "editor:unload", "stubborn:query:1", "tree:query:1",
                                "tree:unload"}));
    ASSERT_EQ(Forms::count(), 2);
    EXPECT_EQ(Forms::at(0), static_cast<Form *>(main));
    flushDeletes();

    // Only the first window left: nothing happens.
    delete static_cast<TestForm *>(Forms::at(1));
    log.clear();
    MainMod::UnloadOtherForms();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(Forms::count(), 1);
    Forms::unloadAll();
    flushDeletes();
    EXPECT_EQ(Forms::count(), 0);
}

TEST(Forms, UserCloseRunsQueryUnloadWithModeZero)
{
    QStringList log;
    auto *f = new TestForm(QStringLiteral("w"), &log, true);
    f->show();
    f->close();
    EXPECT_TRUE(f->isVisible()); // refused
    EXPECT_EQ(log, QStringList({"w:query:0"}));
    EXPECT_EQ(Forms::find<TestForm>(), f);
    delete f;
    EXPECT_EQ(Forms::count(), 0);
}

TEST(MainMod, AskSaveChangesPassesButtonsAndReturnsTheAnswer)
{
    ScriptedPromptsScope prompts;
    prompts->answer(Msg::Cancel);
    EXPECT_EQ(MainMod::AskSaveChanges(Msg::YesNoCancel), Msg::Cancel);
    prompts->answer(Msg::Yes);
    EXPECT_EQ(MainMod::AskSaveChanges(Msg::YesNo), Msg::Yes);
    ASSERT_EQ(prompts->messages().size(), 2);
    EXPECT_EQ(prompts->messages().at(0).text, QStringLiteral("Changes have not been saved, save them now?"));
    EXPECT_EQ(prompts->messages().at(0).title, QStringLiteral("Outstanding Changes"));
    EXPECT_EQ(prompts->messages().at(0).buttons, Msg::YesNoCancel);
    EXPECT_EQ(prompts->messages().at(1).buttons, Msg::YesNo);
}

namespace {
QStringList *g_logged = nullptr;
void capture(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (g_logged)
        *g_logged << msg;
}
}

TEST(MainMod, ReportErrorRestoresThePointerAndLogsTheReport)
{
    QStringList logged;
    g_logged = &logged;
    auto old = qInstallMessageHandler(capture);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QString text = MainMod::ReportError(VbError(6, QStringLiteral("Overflow")));
    qInstallMessageHandler(old);
    g_logged = nullptr;

    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(text, QStringLiteral("The following Error occurred:\r\n\r\nOverflow\r\n : 6"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.at(0), text);
}

// The Qt prompts: a real message box without an icon, with the asked buttons.
TEST(QtPrompts, MessageBoxButtonsAndAnswers)
{
    struct Case {
        int buttons;
        QMessageBox::StandardButton press;
        int answer;
        QMessageBox::StandardButtons shown;
    };
    const Case cases[] = {
        {Msg::OKOnly, QMessageBox::Ok, Msg::OK, QMessageBox::Ok},
        {Msg::YesNo, QMessageBox::No, Msg::No, QMessageBox::Yes | QMessageBox::No},
        {Msg::YesNoCancel, QMessageBox::Cancel, Msg::Cancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {Msg::YesNoCancel, QMessageBox::Yes, Msg::Yes, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
    };
    for (const auto &c : cases) {
        QMessageBox::StandardButtons seen;
        QString title;
        QMessageBox::Icon icon = QMessageBox::Warning;
        QTimer::singleShot(0, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    seen = box->standardButtons();
                    title = box->windowTitle();
                    icon = box->icon();
                    box->button(c.press)->click();
                }
            }
        });
        QtPrompts prompts;
        EXPECT_EQ(prompts.MsgBox(QStringLiteral("Question?"), c.buttons, QString()), c.answer);
        EXPECT_EQ(seen, c.shown);
        EXPECT_EQ(icon, QMessageBox::NoIcon);
        EXPECT_EQ(title, Prompts::appTitle()); // no title given: the application's
    }
}

// Enter presses the default button: Yes, unless the question asks for No
// (a question whose Yes destroys something).
TEST(QtPrompts, EnterAnswersTheDefaultButton)
{
    struct Case {
        int buttons;
        int answer;
    };
    const Case cases[] = {
        {Msg::YesNo, Msg::Yes},
        {Msg::YesNo | Msg::DefaultButton2, Msg::No},
        {Msg::YesNoCancel | Msg::DefaultButton2, Msg::No},
    };
    for (const auto &c : cases) {
        QTimer::singleShot(0, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                QTest::keyClick(box, Qt::Key_Return);
        });
        QtPrompts prompts;
        EXPECT_EQ(prompts.MsgBox(QStringLiteral("Delete it?"), c.buttons, QString()), c.answer) << c.buttons;
    }
}

// A box is wide enough for a window manager to show its title in full, and
// a long name wraps inside the screen; the text is shown as given.
TEST(QtPrompts, BoxesFitTheirTitleAndTheScreen)
{
    const QString longName = QStringLiteral("CUSTOMER_ORDER_HISTORY_") + QString(300, QLatin1Char('X'));
    struct Case {
        QString title, prompt;
    };
    const Case cases[] = {
        {QStringLiteral("Build Table Error"), QStringLiteral("Failed.")},
        {QString(), QStringLiteral("Build Table succeeded")},
        {QStringLiteral("Delete Table"), QStringLiteral("Are you sure you want to delete table '") + longName + "'?"},
        {QStringLiteral("Illegal Character"), QStringLiteral("<b>not bold</b> &amp; ") + longName},
    };
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prompt.left(40).toStdString());
        int width = 0;
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        bool fits = false;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            width = box->width();
            const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            if (label) {
                shown = label->text();
                format = label->textFormat();
                // Wrapped within the label's room: nothing is cut off.
                fits = label->minimumSizeHint().width() <= label->contentsRect().width() &&
                       label->heightForWidth(label->contentsRect().width()) <= label->contentsRect().height();
            }
            box->button(QMessageBox::Ok)->click();
        });
        QtPrompts().MsgBox(c.prompt, Msg::OKOnly, c.title);

        QFont bold = QApplication::font();
        bold.setBold(true);
        const QString title = c.title.isEmpty() ? Prompts::appTitle() : c.title;
        EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 100) << "room for the title bar's buttons";
        EXPECT_LE(width, screenWidth);
        EXPECT_TRUE(fits);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(shown.remove(QChar(0x200B)), c.prompt) << "every character is shown";
    }
}
