// A PostgreSQL database through the windows, on the server the test command
// starts (VODB_PG_TEST): the connection window, New creating the database,
// the tree, the table editor with its index and progress, the recent list,
// and the password, which goes to the server and nowhere else.
#include "app/MDIMain.h"
#include "app/Main.h"
#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/DbTypeCatalog.h"
#include "engine/postgres/PgConnInfo.h"
#include "tests/support/ScriptedPrompts.h"
#include "ui/DBEdit.h"
#include "ui/TableEdit.h"
#include "ui/frmAddField.h"
#include "ui/frmConnection.h"
#include "ui/frmGetDBType.h"
#include "ui/frmIndexEdit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

namespace {
const QString kType = QStringLiteral("PostgreSQL Database");

// Runs statements on the server; answers the first value of the last result.
QString Sql(const QString &conninfo, const QString &statements)
{
    PGconn *c = PQconnectdb(conninfo.toUtf8().constData());
    QString out;
    if (PQstatus(c) != CONNECTION_OK) {
        ADD_FAILURE() << PQerrorMessage(c);
    } else {
        PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
        PGresult *r = PQexec(c, statements.toUtf8().constData());
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            ADD_FAILURE() << PQresultErrorMessage(r) << "\n" << statements.toStdString();
        else if (st == PGRES_TUPLES_OK && PQntuples(r) > 0)
            out = QString::fromUtf8(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    PQfinish(c);
    return out;
}

QString WithOption(const QString &conninfo, const QString &key, const QString &value)
{
    QList<QPair<QString, QString>> opts;
    for (const auto &o : PgConnInfo::Parse(conninfo).options)
        if (o.first != key)
            opts << o;
    opts.append({key, value});
    return PgConnInfo::Compose(opts);
}

// Everything the program keeps in the user's settings, as text.
QString AllSettings()
{
    QSettings s(QSettings::UserScope, QStringLiteral("Vantrel Systems"), QStringLiteral("Orbisk"));
    QString out;
    for (const QString &k : s.allKeys())
        out += k + QLatin1Char('=') + s.value(k).toString() + QLatin1Char('\n');
    return out;
}

class ServerFrameTest : public ::testing::Test {
protected:
    ScriptedPromptsScope prompts;
    QString server, dbName, location;
    QStringList roles;
    MDIMain *frame = nullptr;

    void SetUp() override
    {
        server = qEnvironmentVariable("VODB_PG_TEST");
        ASSERT_FALSE(server.isEmpty())
            << "VODB_PG_TEST does not name a PostgreSQL server. ./scripts/test starts a throwaway one; to run a test "
               "program alone, start one with scripts/pg-throwaway and export the connection string it prints.";
        QApplication::setQuitOnLastWindowClosed(false);
        dbName = QStringLiteral("vodb_frame_%1_%2")
                     .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                              .toLower()
                              .left(30))
                     .arg(::getpid());
        Sql(server, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(dbName));
        location = WithOption(server, QStringLiteral("dbname"), dbName);
        Main();
        frame = Forms::find<MDIMain>();
        ASSERT_NE(frame, nullptr);
    }

    void TearDown() override
    {
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainMod::DbDef.reset();
        QSettings(QSettings::UserScope, QStringLiteral("Vantrel Systems"), QStringLiteral("Orbisk")).clear();
        if (!server.isEmpty()) {
            Sql(server, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(dbName));
            for (const QString &r : roles)
                Sql(server, QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(r));
        }
    }

    QString Role(const QString &what, const QString &options)
    {
        const QString name = QStringLiteral("vodb_frame_%1_%2").arg(what).arg(::getpid());
        Sql(server, QStringLiteral("DROP ROLE IF EXISTS \"%1\"; CREATE ROLE \"%1\" %2").arg(name, options));
        roles << name;
        return name;
    }

    // File, Open or New with the PostgreSQL type; the connection window gets
    // the location typed into its string box and the password into its box.
    void OpenOrNew(QAction *command, const QString &conninfo, const QString &password = QString())
    {
        int row = -1;
        for (int i = 1; i <= MainMod::DbTypes->Count(); ++i)
            if (MainMod::DbTypes->Item(i)->TypeName() == kType)
                row = i - 1;
        ASSERT_GE(row, 0) << "the type chooser lists the type from the catalogue";
        prompts->onModal([row](QWidget *w) {
            auto *d = qobject_cast<frmGetDBType *>(w);
            ASSERT_NE(d, nullptr);
            d->lstDBTypes->setCurrentRow(row);
            d->OKButton->click();
        });
        prompts->onModal([conninfo, password](QWidget *w) {
            auto *d = qobject_cast<frmConnection *>(w);
            ASSERT_NE(d, nullptr) << "the connection window follows the type";
            EXPECT_EQ(d->windowTitle(), kType);
            d->txtConnection->setText(conninfo);
            if (!password.isEmpty())
                d->txtPassword->setText(password);
            d->cmdOK->click();
        });
        command->trigger();
    }

    QList<ScriptedPrompts::Call> CallsOf(const QString &kind)
    {
        QList<ScriptedPrompts::Call> out;
        for (const auto &c : prompts->calls)
            if (c.kind == kind)
                out << c;
        return out;
    }

    QString MessageList()
    {
        QString out;
        for (const auto &m : prompts->messages())
            out += m.title + QStringLiteral(": ") + m.text + QLatin1Char('\n');
        return out;
    }
};

TEST_F(ServerFrameTest, NewDatabaseThenATableWithItsIndexAndProgress)
{
    OpenOrNew(frame->mnuFileNew, location);
    ASSERT_TRUE(prompts->messages().isEmpty()) << MessageList().toStdString();
    EXPECT_EQ(Sql(server, QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(dbName)),
              QStringLiteral("1"))
        << "New creates the database";
    const QString shown = PgConnInfo::Compose(PgConnInfo::Parse(location).options);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("New ") + kType + QStringLiteral(" - ") + shown);
    EXPECT_EQ(MainMod::DbDef->dBName(), shown);
    EXPECT_TRUE(frame->mnuFileclose->isEnabled());
    DBEdit *tree = Forms::find<DBEdit>();
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->isVisible());
    EXPECT_TRUE(tree->Button("AddTable")->isEnabled());
    EXPECT_EQ(frame->MRUCaption(1), shown + QStringLiteral(" (") + kType + QLatin1Char(')'));

    // A table with two fields and an index on NAME, through the windows.
    tree->EditToolbar_ButtonClick(tree->Button("AddTable"));
    TableEdit *editor = Forms::find<TableEdit>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->lvFieldsView->columnCount(), 3) << "the type has an index";
    editor->txtTableName->setText(QStringLiteral("items"));
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        for (const auto &[name, type, size] : {std::tuple{"id", "Integer", ""}, std::tuple{"name", "Character", "30"}}) {
            d->txtFieldName->setText(QString::fromLatin1(name));
            d->cboFieldType->setCurrentIndex(d->cboFieldType->findText(QString::fromLatin1(type)));
            if (*size)
                d->txtFieldSize->setText(QString::fromLatin1(size));
            d->cmdOK->click();
        }
        d->cmdClose->click();
    });
    editor->cmdAddField->click();
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmIndexEdit *>(w);
        d->lstFields->setCurrentItem(d->lstFields->findItems(QStringLiteral("NAME"), Qt::MatchExactly).first());
        d->cmdAdd->click();
        d->cmdSave->click();
    });
    editor->cmdEditIndex->click();
    editor->cmdSaveTable->click();
    ASSERT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded")) << MessageList().toStdString();
    EXPECT_EQ(Sql(location, QStringLiteral("SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' "
                                           "ORDER BY attnum) FROM pg_attribute WHERE attrelid = '\"ITEMS\"'::regclass "
                                           "AND attnum > 0")),
              QStringLiteral("ID integer, NAME character varying(30)"));
    EXPECT_EQ(Sql(location, QStringLiteral("SELECT indexdef FROM pg_indexes WHERE tablename = 'ITEMS'")),
              QStringLiteral("CREATE INDEX \"ITEMS_idx\" ON public.\"ITEMS\" USING btree (\"NAME\")"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A new order rewrites the table: the progress shows, every row stays.
    Sql(location, QStringLiteral("INSERT INTO \"ITEMS\" SELECT g, 'item ' || g FROM generate_series(1, 300) g"));
    const qint64 large = TableEdit::LargeTableRows;
    TableEdit::LargeTableRows = 100;
    ASSERT_TRUE(MainMod::DbDef->EditExistingTable(QStringLiteral("ITEMS")));
    TableEdit::Open(QStringLiteral("ITEMS"));
    editor = Forms::find<TableEdit>();
    EXPECT_EQ(editor->lvFieldsView->topLevelItem(1)->text(2), QStringLiteral("1")) << "NAME is in the index";
    editor->lvFieldsView->setCurrentItem(editor->lvFieldsView->topLevelItem(1));
    editor->cmdOrderUp->click();
    bool sawProgress = false;
    QTimer::singleShot(0, [&] {
        const QWidget *modal = QApplication::activeModalWidget();
        sawProgress = modal && modal->objectName() == QLatin1String("SaveProgress");
    });
    editor->cmdSaveTable->click();
    TableEdit::LargeTableRows = large;
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded")) << MessageList().toStdString();
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(Sql(location, QStringLiteral("SELECT count(*) FROM \"ITEMS\" WHERE \"NAME\" = 'item ' || \"ID\"")),
              QStringLiteral("300"));
    EXPECT_EQ(Sql(location, QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = '\"ITEMS\"'::regclass "
                                           "AND attnum = 1")),
              QStringLiteral("NAME"));
    EXPECT_NE(Forms::find<DBEdit>()->Node(QStringLiteral("ITEMS")), nullptr) << "the tree shows the table";

    // Closed and opened again from the recent list: no window asks anything.
    frame->mnuFileclose->trigger();
    prompts->calls.clear();
    frame->mnuFileMRU_Click(1);
    EXPECT_TRUE(prompts->calls.isEmpty());
    EXPECT_EQ(frame->windowTitle(), kType + QStringLiteral(" - ") + shown);
    EXPECT_NE(Forms::find<DBEdit>()->Node(QStringLiteral("ITEMS")), nullptr);
}

// A password typed in the window reaches the server and nothing else; one
// the server asks for when none was given is asked in a masked box.
TEST_F(ServerFrameTest, ThePasswordGoesToTheServerOnly)
{
    const QString secret = QStringLiteral("pw-%1-secret").arg(::getpid());
    Sql(server, QStringLiteral("CREATE DATABASE \"%1\"").arg(dbName));
    const QString user =
        Role(QStringLiteral("pw"), QStringLiteral("LOGIN PASSWORD '%1' IN ROLE vodb_password").arg(secret));
    Sql(location, QStringLiteral("GRANT ALL ON SCHEMA public TO \"%1\"; CREATE TABLE t (a int); "
                                 "GRANT ALL ON t TO \"%1\"")
                      .arg(user));
    const QString asUser = WithOption(location, QStringLiteral("user"), user);

    // Typed in the window: nothing else asks.
    OpenOrNew(frame->mnuFileOpen, asUser, secret);
    ASSERT_TRUE(prompts->messages().isEmpty()) << MessageList().toStdString();
    EXPECT_TRUE(CallsOf(QStringLiteral("password")).isEmpty());
    EXPECT_TRUE(frame->windowTitle().contains(user));
    EXPECT_NE(Forms::find<DBEdit>()->Node(QStringLiteral("t")), nullptr);

    // From the recent list: the masked box asks, naming the user.
    frame->mnuFileclose->trigger();
    prompts->answerPassword(secret);
    frame->mnuFileMRU_Click(1);
    ASSERT_EQ(CallsOf(QStringLiteral("password")).size(), 1);
    EXPECT_TRUE(CallsOf(QStringLiteral("password")).first().text.contains(user));
    EXPECT_EQ(CallsOf(QStringLiteral("password")).first().title, kType);
    EXPECT_TRUE(prompts->messages().isEmpty()) << MessageList().toStdString();
    EXPECT_TRUE(MainMod::DbDef->IsOpen());

    // Declined: nothing opened and nothing said, as Cancel anywhere. Wrong:
    // the server's reason.
    frame->mnuFileclose->trigger();
    prompts->calls.clear();
    prompts->answerPassword(std::nullopt);
    frame->mnuFileMRU_Click(1);
    EXPECT_EQ(CallsOf(QStringLiteral("password")).size(), 1);
    EXPECT_TRUE(prompts->messages().isEmpty()) << MessageList().toStdString();
    EXPECT_FALSE(MainMod::DbDef->IsOpen());
    EXPECT_EQ(frame->windowTitle(), QString::fromLatin1(MDIMain::DefaultTitle));
    prompts->calls.clear();
    prompts->answerPassword(QStringLiteral("wrong"));
    frame->mnuFileMRU_Click(1);
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("DB Open Failure"));
    EXPECT_TRUE(prompts->lastMessage().text.contains(QStringLiteral("password"))) << MessageList().toStdString();
    // The server's lines read as sentences: one line, no doubled stops.
    for (const char *odd : {"\n", "?.", "..", ". ."})
        EXPECT_FALSE(prompts->lastMessage().text.contains(QLatin1String(odd))) << MessageList().toStdString();
    EXPECT_FALSE(MainMod::DbDef->IsOpen());

    // A password written into the connection string is taken out of it too.
    OpenOrNew(frame->mnuFileOpen, WithOption(asUser, QStringLiteral("password"), secret));
    EXPECT_TRUE(MainMod::DbDef->IsOpen()) << MessageList().toStdString();

    // Nowhere to be seen: settings, titles, the location, messages.
    EXPECT_FALSE(AllSettings().contains(secret));
    EXPECT_FALSE(AllSettings().contains(QStringLiteral("password="))) << AllSettings().toStdString();
    EXPECT_FALSE(frame->windowTitle().contains(secret));
    EXPECT_FALSE(MainMod::DbDef->dBName().contains(secret));
    for (int i = 1; i <= MDIMain::MRUCount; ++i)
        EXPECT_FALSE(frame->MRUCaption(i).contains(secret));
    for (const auto &c : prompts->calls)
        EXPECT_FALSE(c.text.contains(secret) || c.title.contains(secret));

    // One written into the recent list by hand is not shown there.
    QSettings(QSettings::UserScope, QStringLiteral("Vantrel Systems"), QStringLiteral("Orbisk"))
        .setValue(QStringLiteral("dBEditorMRU1"), kType + QLatin1Char('|') + asUser + QStringLiteral(" password=") + secret);
    Forms::unloadAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Main();
    frame = Forms::find<MDIMain>();
    EXPECT_FALSE(frame->MRUCaption(1).isEmpty());
    EXPECT_FALSE(frame->mnuFileMRU[1]->text().contains(secret));
    QSettings(QSettings::UserScope, QStringLiteral("Vantrel Systems"), QStringLiteral("Orbisk")).clear();
}

// New as a user who may not create databases says why, and creates nothing.
TEST_F(ServerFrameTest, NewSaysWhyWhenTheUserMayNotCreate)
{
    const QString user = Role(QStringLiteral("nocreate"), QStringLiteral("LOGIN NOCREATEDB"));
    OpenOrNew(frame->mnuFileNew, WithOption(location, QStringLiteral("user"), user));
    ASSERT_EQ(prompts->messages().size(), 1) << MessageList().toStdString();
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("New DB Failure"));
    EXPECT_TRUE(prompts->lastMessage().text.contains(QStringLiteral("CREATEDB"))) << MessageList().toStdString();
    EXPECT_EQ(Sql(server, QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(dbName)),
              QStringLiteral("0"));
    EXPECT_EQ(frame->windowTitle(), QString::fromLatin1(MDIMain::DefaultTitle));
}

} // namespace
