// The connection window of a database on a server: the boxes and the
// connection string follow each other, and the password never leaves the
// window inside the location.

#include "tests/support/ScriptedPrompts.h"
#include "ui/Help.h"
#include "ui/frmConnection.h"

#include <QCheckBox>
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
        QString sslSecret = {}; // what TakeSslPassword gives
    };
    const QList<Case> cases{
        {QStringLiteral("host=h dbname=d user=u password=s3cret"), QString(), QStringLiteral("s3cret")},
        {QStringLiteral("postgresql://u:s3cret@h/d"), QString(), QStringLiteral("s3cret")},
        {QStringLiteral("host=h dbname=d sslpassword=keypass"), QStringLiteral("typed"), QStringLiteral("typed"),
         QStringLiteral("keypass")},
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
        EXPECT_EQ(dlg->TakeSslPassword(), c.sslSecret);
        EXPECT_EQ(dlg->TakeSslPassword(), QString());
        dlg->Unload();
    }
}

// The string hides the passwords it holds once the user leaves it, as the
// password box does; "Show passwords" reveals them in both; a masked
// password edited around stays the one typed.
TEST_F(ConnectionTest, TheStringMasksItsPasswordsUntilShown)
{
    w->show();
    w->txtConnection->setFocus();
    QTest::keyClicks(w->txtConnection, QStringLiteral("host=h dbname=d password=s3cret sslpassword=keypass"));
    EXPECT_TRUE(w->txtConnection->text().contains(QStringLiteral("s3cret"))) << "shown while it is typed";
    emit w->txtConnection->editingFinished();
    const QString masked = w->txtConnection->text();
    EXPECT_FALSE(masked.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(masked.contains(QStringLiteral("keypass")));
    EXPECT_EQ(masked.count(QString(8, QChar(0x2022))), 2) << masked.toStdString();
    EXPECT_EQ(w->txtPassword->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(w->txtPassword->echoMode(), QLineEdit::Password);

    // Shown, then hidden again.
    w->chkShowPasswords->setChecked(true);
    EXPECT_TRUE(w->txtConnection->text().contains(QStringLiteral("password='s3cret'")));
    EXPECT_TRUE(w->txtConnection->text().contains(QStringLiteral("sslpassword='keypass'")));
    EXPECT_EQ(w->txtPassword->echoMode(), QLineEdit::Normal);
    w->chkShowPasswords->setChecked(false);
    EXPECT_EQ(w->txtConnection->text(), masked);

    // Another box changed: the string stays masked and the passwords kept.
    w->txtUser->setText(QStringLiteral("ann"));
    EXPECT_FALSE(w->txtConnection->text().contains(QStringLiteral("keypass")));
    // The masked string edited by hand: the masks stand for what was typed.
    w->txtConnection->setText(w->txtConnection->text().replace(QStringLiteral("host='h'"), QStringLiteral("host='db'")));
    EXPECT_EQ(w->txtHost->text(), QStringLiteral("db"));
    w->cmdOK->click();
    ASSERT_TRUE(w->Accepted());
    EXPECT_EQ(w->Location(), QStringLiteral("user='ann' dbname='d' host='db'")); // in libpq's order
    EXPECT_EQ(w->TakePassword(), QStringLiteral("s3cret"));
    EXPECT_EQ(w->TakeSslPassword(), QStringLiteral("keypass"));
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
