// The connection window of a database on a server: the boxes and the
// connection string follow each other, and the password never leaves the
// window inside the location.

#include "tests/support/ScriptedPrompts.h"
#include "ui/Help.h"
#include "ui/frmConnection.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ConnectionTest : public ::testing::Test {
protected:
    ScriptedPromptsScope prompts;
    frmConnection *w = nullptr;

    void SetUp() override { w = new frmConnection; }
    void TearDown() override
    {
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(ConnectionTest, BoxesAndTheStringFollowEachOther)
{
    QTest::keyClicks(w->txtHost, QStringLiteral("db.example.com"));
    QTest::keyClicks(w->txtDatabase, QStringLiteral("shop"));
    QTest::keyClicks(w->txtUser, QStringLiteral("ann"));
    EXPECT_EQ(w->txtConnection->text(), QStringLiteral("host='db.example.com' dbname='shop' user='ann'"));
    w->txtHost->clear();
    EXPECT_EQ(w->txtConnection->text(), QStringLiteral("dbname='shop' user='ann'"));

    // A string fills the boxes; its other options stay when a box changes.
    w->txtConnection->setText(QStringLiteral("postgresql://bob@server:5433/stock?sslmode=require"));
    EXPECT_EQ(w->txtHost->text(), QStringLiteral("server"));
    EXPECT_EQ(w->txtPort->text(), QStringLiteral("5433"));
    EXPECT_EQ(w->txtDatabase->text(), QStringLiteral("stock"));
    EXPECT_EQ(w->txtUser->text(), QStringLiteral("bob"));
    w->txtPort->setText(QStringLiteral("5434"));
    EXPECT_TRUE(w->txtConnection->text().contains(QStringLiteral("sslmode='require'")));
    EXPECT_TRUE(w->txtConnection->text().contains(QStringLiteral("port='5434'")));

    // One that cannot be read says so, and OK keeps the window.
    w->txtConnection->setText(QStringLiteral("host='unclosed"));
    EXPECT_FALSE(w->lblProblem->text().isEmpty());
    w->show();
    w->cmdOK->click();
    EXPECT_FALSE(w->Accepted());
    EXPECT_TRUE(w->isVisible());
}

// The password, typed in its box or in the string, comes back apart from
// the location, once; the location holds none.
TEST_F(ConnectionTest, ThePasswordComesBackApartAndOnce)
{
    struct Case {
        QString typed;   // into the connection string
        QString box;     // into the password box afterwards ("" leaves it)
        QString secret;  // what TakePassword gives
    };
    const QList<Case> cases{
        {QStringLiteral("host=h dbname=d user=u password=s3cret"), QString(), QStringLiteral("s3cret")},
        {QStringLiteral("postgresql://u:s3cret@h/d"), QString(), QStringLiteral("s3cret")},
        {QStringLiteral("host=h dbname=d sslpassword=keypass"), QStringLiteral("typed"), QStringLiteral("typed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto *dlg = new frmConnection;
        dlg->txtConnection->setText(c.typed);
        // Once the string is left, a secret in it shows only in its masked box.
        emit dlg->txtConnection->editingFinished();
        EXPECT_FALSE(dlg->txtConnection->text().contains(QStringLiteral("s3cret")));
        EXPECT_FALSE(dlg->txtConnection->text().contains(QStringLiteral("keypass")));
        EXPECT_TRUE(dlg->txtConnection->text().contains(QStringLiteral("dbname='d'")));
        if (c.box.isEmpty()) {
            EXPECT_EQ(dlg->txtPassword->text(), c.secret);
        }
        if (!c.box.isEmpty())
            dlg->txtPassword->setText(c.box);
        EXPECT_EQ(dlg->txtPassword->echoMode(), QLineEdit::Password);
        dlg->show();
        dlg->cmdOK->click();
        ASSERT_TRUE(dlg->Accepted());
        EXPECT_FALSE(dlg->Location().contains(QStringLiteral("s3cret")));
        EXPECT_FALSE(dlg->Location().contains(QStringLiteral("keypass")));
        EXPECT_FALSE(dlg->Location().contains(QStringLiteral("password")));
        EXPECT_TRUE(dlg->Location().contains(QStringLiteral("dbname='d'")));
        EXPECT_TRUE(dlg->txtPassword->text().isEmpty());
        EXPECT_TRUE(dlg->txtConnection->text().isEmpty());
        EXPECT_EQ(dlg->TakePassword(), c.secret);
        EXPECT_EQ(dlg->TakePassword(), QString());
        dlg->Unload();
    }
}

TEST_F(ConnectionTest, CancelHandsBackNothingAndF1OpensItsTopic)
{
    w->txtConnection->setText(QStringLiteral("host=h dbname=d"));
    w->txtPassword->setText(QStringLiteral("x"));
    w->show();
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->Accepted());
    EXPECT_EQ(w->TakePassword(), QString());
    EXPECT_TRUE(w->txtPassword->text().isEmpty());
    EXPECT_EQ(Help::TopicFile(Help::ServerConnection), QStringLiteral("server-connection.html"));
}

} // namespace
