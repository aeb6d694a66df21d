// The help: every context number the program uses has a topic, the topics'
// links lead somewhere, and F1 opens the topic of the window it is pressed in.
#include "tests/support/ScriptedPrompts.h"
#include "seam/Forms.h"
#include "ui/Help.h"
#include "ui/frmSavePlan.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
QString topicOf(const QUrl &url)
{
    return url.fileName();
}

QByteArray resource(const QString &file)
{
    QFile f(QStringLiteral(":/help/") + file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every help context number written in the program's sources.
QSet<int> contextNumbersInSources()
{
    QSet<int> ids;
    const QRegularExpression number(QStringLiteral("\\b(131[0-9]{3})\\b"));
    for (const char *folder : {"app", "ui", "dbdef"}) {
        QDirIterator it(QStringLiteral(VODB_SOURCE_DIR "/") + QLatin1String(folder), {"*.h", "*.cpp"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = number.globalMatch(text); m.hasNext();)
                ids.insert(m.next().captured(1).toInt());
        }
    }
    return ids;
}

class HelpTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (QWidget *w = Help::Window())
            w->close();
    }
};
}

TEST_F(HelpTest, EveryContextNumberUsedHasATopic)
{
    const QSet<int> used = contextNumbersInSources();
    // The menus' numbers, the editors' and the contents must all be there.
    for (int id : {131073, 131074, 131075, 131076, 131079, 131080, 131081, 131088, 131089, 131090, 131091, 131092,
                   131093, 131094, 131098, 131099, 131100, 131107})
        EXPECT_TRUE(used.contains(id)) << id << " is no longer used; update this list";
    for (int id : used) {
        const QString file = Help::TopicFile(id);
        EXPECT_FALSE(file.isEmpty()) << "context " << id << " has no topic";
        EXPECT_FALSE(resource(file).isEmpty()) << "context " << id << ": " << file.toStdString() << " is missing";
    }
}

TEST_F(HelpTest, EveryTopicHasATitleAndItsLinksLeadToTopics)
{
    QSet<QString> files;
    for (int id : Help::ContextIds())
        files.insert(Help::TopicFile(id));
    const QRegularExpression link(QStringLiteral("href=\"([^\"#]+)[^\"]*\""));
    const QRegularExpression title(QStringLiteral("<title>[^<]+</title>"));
    // Walk from the contents through every link.
    QStringList queue(files.values());
    QSet<QString> seen;
    while (!queue.isEmpty()) {
        const QString file = queue.takeFirst();
        if (seen.contains(file))
            continue;
        seen.insert(file);
        const QString html = QString::fromUtf8(resource(file));
        ASSERT_FALSE(html.isEmpty()) << file.toStdString() << " is not in the program";
        EXPECT_TRUE(title.match(html).hasMatch()) << file.toStdString() << " has no title";
        for (auto m = link.globalMatch(html); m.hasNext();)
            queue.append(m.next().captured(1));
    }
    EXPECT_GT(seen.size(), files.size()) << "the contents reach topics beyond the numbered ones";
}

TEST_F(HelpTest, ShowTopicOpensTheMappedTopicAndTheContentsForAnUnknownNumber)
{
    Help::ShowTopic(131081);
    ASSERT_NE(Help::Window(), nullptr);
    EXPECT_TRUE(Help::Window()->isVisible());
    EXPECT_EQ(topicOf(Help::CurrentTopic()), Help::TopicFile(131081));
    auto *browser = Help::Window()->findChild<QTextBrowser *>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Add Field"));
    EXPECT_TRUE(Help::Window()->windowTitle().contains("Add Field"));

    Help::ShowTopic(4242);
    EXPECT_EQ(topicOf(Help::CurrentTopic()), "index.html");
    EXPECT_FALSE(Help::Window()->testAttribute(Qt::WA_QuitOnClose)) << "help never keeps the program running";
}

TEST_F(HelpTest, F1OpensTheTopicOfTheWindowOrOfTheButtonWithItsOwnNumber)
{
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *button = new QPushButton("Add Field", &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(button);
    Help::InstallF1(&window, 131079);
    Help::InstallF1(button, 131081);
    window.show();

    QTest::keyClick(edit, Qt::Key_F1);
    ASSERT_NE(Help::Window(), nullptr);
    EXPECT_EQ(topicOf(Help::CurrentTopic()), Help::TopicFile(131079));

    QTest::keyClick(button, Qt::Key_F1);
    EXPECT_EQ(topicOf(Help::CurrentTopic()), Help::TopicFile(131081));

    // Another key, or F1 with a modifier, is left alone.
    Help::ShowTopic(Help::Contents);
    QTest::keyClick(edit, Qt::Key_F1, Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_F2);
    EXPECT_EQ(topicOf(Help::CurrentTopic()), "index.html");
}

TEST_F(HelpTest, HelpFromAModalDialogIsNotBlockedByIt)
{
    QDialog dialog;
    dialog.setModal(true);
    Help::InstallF1(&dialog, Help::DatabaseType);
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    QTest::keyClick(&dialog, Qt::Key_F1);
    ASSERT_NE(Help::Window(), nullptr);
    EXPECT_EQ(topicOf(Help::CurrentTopic()), Help::TopicFile(Help::DatabaseType));
    // A window of the modal dialog is not blocked by it.
    EXPECT_EQ(Help::Window()->parentWidget(), &dialog);
    EXPECT_TRUE(Help::Window()->isWindow());
    dialog.close();
}

// Help opened from the save plan, a modal dialog, lies whole within the
// screen wherever the dialog is, and stays open once the dialog has gone.
TEST_F(HelpTest, HelpFromADialogOpensInsideTheScreenAndOutlivesIt)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char *where;
        QPoint at;
        bool deleted; // the dialog is deleted while shown, rather than closed first
    };
    const Case cases[] = {
        {"top left", area.topLeft(), false},
        {"bottom right", area.bottomRight() - QPoint(200, 150), true},
        {"middle", area.center() - QPoint(100, 75), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        auto *dialog = new frmSavePlan;
        dialog->SetPlan(QStringLiteral("ITEMS"), {QStringLiteral("The table is rebuilt.")});
        dialog->setModal(true);
        dialog->resize(200, 150);
        dialog->move(c.at);
        dialog->show();
        ASSERT_EQ(QApplication::activeModalWidget(), dialog);
        QTest::keyClick(dialog, Qt::Key_F1);
        QWidget *help = Help::Window();
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(topicOf(Help::CurrentTopic()), Help::TopicFile(frmSavePlan::HelpSavePlan));
        EXPECT_TRUE(area.contains(help->frameGeometry())) << help->frameGeometry().x() << ","
                                                          << help->frameGeometry().y() << " "
                                                          << help->frameGeometry().width() << "x"
                                                          << help->frameGeometry().height();
        const QRect before = help->geometry();
        if (c.deleted) {
            delete dialog;
        } else {
            dialog->cmdCancel->click();
            delete dialog;
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(Help::Window(), help) << "the help window outlives the dialog";
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->parentWidget(), nullptr);
        EXPECT_EQ(help->geometry(), before) << "where it was";
        help->close();
    }
}
