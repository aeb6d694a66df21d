// File, Copy Database To...: the menu item, the destination asked as New
// asks it, the question about tables that exist, the progress window with
// Cancel, the summary and opening the destination, on real files.
#include "tests/app/FrameFixture.h"
#include "app/MDIMain.h"
#include "app/Main.h"
#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/DbTypeCatalog.h"
#include "tests/support/PrintQString.h"
#include "tests/support/ScriptedPrompts.h"
#include "seam/QtPrompts.h"
#include "ui/DBEdit.h"
#include "ui/Help.h"
#include "ui/frmCopyProgress.h"
#include "ui/frmCopySummary.h"
#include "ui/frmGetDBType.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sqlite3.h>

namespace {
const QString kSQLite = QStringLiteral("SQLite Database");
const QString kFolder = QStringLiteral("dBASE Folder");
const QString kTable = QStringLiteral("dBASE Table");

void sqlite(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    const std::string why = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

QStringList sqliteRows(const QString &path, const char *query)
{
    QStringList out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                cols << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
            out << cols.join(QLatin1Char('|'));
        }
    else
        ADD_FAILURE() << sqlite3_errmsg(db);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

QStringList dbfRows(const QString &path)
{
    QStringList out;
    DBFHandle h = DBFOpen(path.toLocal8Bit().constData(), "rb");
    if (!h) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return out;
    }
    for (int r = 0; r < DBFGetRecordCount(h); ++r) {
        QStringList cols;
        for (int f = 0; f < DBFGetFieldCount(h); ++f)
            cols << QString::fromLatin1(DBFReadStringAttribute(h, r, f)).trimmed();
        out << cols.join(QLatin1Char('|'));
    }
    DBFClose(h);
    return out;
}

bool waitUntil(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

class CopyTest : public FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        source = tmp.filePath("shop.db");
        sqlite(source, "CREATE TABLE CUSTOMER (CUSTNO INTEGER, NAME VARCHAR(30));"
                       "INSERT INTO CUSTOMER VALUES (1, 'Ann'), (2, 'Bob');"
                       "CREATE TABLE ORDERS (ORDERNO INTEGER, TOTAL NUMERIC(10,2));"
                       "INSERT INTO ORDERS VALUES (7, 9.95);");
    }

    MDIMain *startWithSourceOpen()
    {
        MDIMain *frame = start();
        chooseType(kSQLite);
        prompts->choosePath(source);
        frame->mnuFileOpen_Click();
        EXPECT_TRUE(MainMod::DbDef->IsOpen());
        prompts->calls.clear();
        return frame;
    }

    // The progress window runs the copy to its end, or is cancelled at once.
    void runCopy(bool cancel = false)
    {
        prompts->onModal([cancel](QWidget *w) {
            QPointer<frmCopyProgress> window = qobject_cast<frmCopyProgress *>(w);
            ASSERT_NE(window, nullptr) << "the progress window comes next";
            EXPECT_EQ(window->windowTitle(), "Copy Database");
            if (cancel)
                window->cmdCancel->click();
            EXPECT_TRUE(waitUntil([&] { return !window || !window->isVisible(); })) << "the copy never ended";
        });
    }

    // The summary: its text, then Yes or No to opening the destination.
    void answerSummary(bool open)
    {
        prompts->onModal([this, open](QWidget *w) {
            auto *window = qobject_cast<frmCopySummary *>(w);
            ASSERT_NE(window, nullptr) << "the summary comes last";
            summaryHead = window->lblDone->text();
            summary = window->txtSummary->toPlainText();
            EXPECT_EQ(window->lblQuestion->text(), "Open the destination?");
            (open ? window->cmdYes : window->cmdNo)->click();
        });
    }

    int modalsOf(const char *className)
    {
        int n = 0;
        for (const auto &c : prompts->calls)
            n += c.kind == "modal" && c.text == QLatin1String(className);
        return n;
    }

    QString source;
    QString summary;
    QString summaryHead;
};
}

TEST_F(CopyTest, TheMenuItemFollowsNewAndCanBeChosenOnlyWhileADatabaseIsOpen)
{
    MDIMain *frame = start();
    const QList<QAction *> items = frame->mnuFile->actions();
    ASSERT_EQ(items.indexOf(frame->mnuFileCopy), items.indexOf(frame->mnuFileNew) + 1);
    EXPECT_EQ(frame->mnuFileCopy->text(), "Copy Database &To...");
    EXPECT_EQ(frame->mnuFileCopy->property(Help::ContextProperty).toInt(), Help::FileCopy);
    EXPECT_FALSE(frame->mnuFileCopy->isEnabled());

    chooseType(kSQLite);
    prompts->choosePath(source);
    frame->mnuFileOpen_Click();
    EXPECT_TRUE(frame->mnuFileCopy->isEnabled());
    frame->mnuFileclose_Click();
    EXPECT_FALSE(frame->mnuFileCopy->isEnabled());

    // A failed open leaves it as it was.
    chooseType(kSQLite);
    prompts->choosePath(tmp.filePath("missing.db"));
    frame->mnuFileOpen_Click();
    EXPECT_FALSE(frame->mnuFileCopy->isEnabled());
}

TEST_F(CopyTest, CopiesSqliteIntoADbaseFolderShowsTheSummaryAndOpensIt)
{
    MDIMain *frame = startWithSourceOpen();
    const QString folder = tmp.filePath("dbase");
    ASSERT_TRUE(QDir().mkpath(folder));
    chooseType(kFolder);
    prompts->choosePath(folder);
    runCopy();
    answerSummary(true);
    frame->mnuFileCopy_Click();

    ASSERT_EQ(prompts->messages().size(), 0) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(prompts->calls.value(1).kind, "newfolder") << "the folder is asked for, a new one may be typed";
    EXPECT_EQ(summaryHead, "The database was copied to dBASE Folder - " + folder + ".");
    EXPECT_EQ(summary, "Table CUSTOMER\n"
                       "  CUSTNO  Integer       -> Numeric(10,0)\n"
                       "  NAME    Character(30) -> Character(30)  (NULL becomes blank)\n"
                       "  Records: 2 copied\n"
                       "Table ORDERS\n"
                       "  ORDERNO  Integer       -> Numeric(10,0)\n"
                       "  TOTAL    Numeric(10,2) -> Numeric(12,2)\n"
                       "  Records: 1 copied\n")
        << summary.toStdString();
    EXPECT_EQ(dbfRows(folder + "/CUSTOMER.dbf"), (QStringList{"1|Ann", "2|Bob"}));
    EXPECT_EQ(dbfRows(folder + "/ORDERS.dbf"), (QStringList{"7|9.95"}));

    // Yes opened the destination as Open does.
    EXPECT_EQ(frame->windowTitle(), "dBASE Folder - " + folder);
    EXPECT_EQ(MainMod::DbDef->dBName(), folder);
    EXPECT_TRUE(frame->mnuFileCopy->isEnabled());
    EXPECT_TRUE(userSettings().value("dBEditorMRU1").toString().startsWith(kFolder + "|"));
}

TEST_F(CopyTest, CancelLeavesTheDestinationAsItWas)
{
    struct Case {
        const char *name;
        bool existed;
    };
    for (const Case c : {Case{"new.db", false}, Case{"old.db", true}}) {
        SCOPED_TRACE(c.name);
        MDIMain *frame = startWithSourceOpen();
        const QString dest = tmp.filePath(c.name);
        if (c.existed)
            sqlite(dest, "CREATE TABLE KEEP (A INTEGER); INSERT INTO KEEP VALUES (42);");
        const QByteArray before = contents(dest);
        chooseType(kSQLite);
        prompts->choosePath(dest);
        runCopy(true);
        frame->mnuFileCopy_Click();

        EXPECT_EQ(prompts->lastMessage().text, "The copy was cancelled; nothing was written.");
        EXPECT_EQ(prompts->lastMessage().title, "Copy Database");
        EXPECT_EQ(modalsOf("frmCopySummary"), 0);
        EXPECT_EQ(QFileInfo::exists(dest), c.existed);
        EXPECT_EQ(contents(dest), before);
        EXPECT_EQ(QDir(tmp.path()).entryList({"*.vodbtmp*"}), QStringList()) << "no temporary file is left";
        EXPECT_EQ(frame->windowTitle(), "SQLite Database - " + source) << "the open database stays";
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainMod::DbDef.reset();
    }
}

TEST_F(CopyTest, ATableThatExistsIsReplacedOnlyWhenTheUserSaysYes)
{
    const QString dest = tmp.filePath("other.db");
    sqlite(dest, "CREATE TABLE customer (X TEXT); INSERT INTO customer VALUES ('theirs');"
                 "CREATE TABLE ORDERS (Y TEXT); CREATE TABLE KEEP (Z TEXT);");
    const QByteArray before = contents(dest);
    MDIMain *frame = startWithSourceOpen();

    // No, the answer offered: nothing is copied.
    chooseType(kSQLite);
    prompts->choosePath(dest);
    prompts->answer(Msg::No);
    frame->mnuFileCopy_Click();
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "The tables \"customer\", \"ORDERS\" exist already in the destination. "
                                           "Replace them with the copies? What they hold now will be lost.");
    EXPECT_EQ(prompts->lastMessage().title, "Replace Tables");
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNo | Msg::DefaultButton2);
    EXPECT_EQ(modalsOf("frmCopyProgress"), 0);
    EXPECT_EQ(contents(dest), before);

    // Yes: replaced, the other table kept; No to opening it.
    prompts->calls.clear();
    chooseType(kSQLite);
    prompts->choosePath(dest);
    prompts->answer(Msg::Yes);
    runCopy();
    answerSummary(false);
    frame->mnuFileCopy_Click();
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_TRUE(summary.startsWith("Table CUSTOMER (replaced)\n")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Table ORDERS (replaced)\n")) << summary.toStdString();
    EXPECT_EQ(sqliteRows(dest, "SELECT * FROM CUSTOMER"), (QStringList{"1|Ann", "2|Bob"}));
    EXPECT_EQ(sqliteRows(dest, "SELECT name FROM sqlite_master WHERE name = 'KEEP'"), QStringList{"KEEP"});
    EXPECT_EQ(frame->windowTitle(), "SQLite Database - " + source) << "No keeps the open database";
}

TEST_F(CopyTest, RefusalsNameTheReasonAndWriteNothing)
{
    const QString garbage = tmp.filePath("notes.db");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    struct Case {
        QString type;
        QString location; // "" when nothing is asked
        QString message;
        QString title;
    };
    const QList<Case> cases{
        {kSQLite, source,
         "The destination and the source are the same database, and a database cannot be copied onto itself; "
         "nothing was written. Choose another destination.",
         "Copy Database"},
        {kTable, "",
         "A dBASE Table holds one table, and 2 tables were chosen to copy. Choose one, or copy them into a "
         "database type that holds several tables.",
         "Copy Database"},
        {kSQLite, garbage, "", "Copy DB Failure"},
    };
    MDIMain *frame = startWithSourceOpen();
    const QByteArray sourceBefore = contents(source);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        prompts->calls.clear();
        const QByteArray before = contents(c.location);
        chooseType(c.type);
        if (!c.location.isEmpty())
            prompts->choosePath(c.location);
        frame->mnuFileCopy_Click();
        ASSERT_EQ(prompts->messages().size(), 1);
        if (!c.message.isEmpty())
            EXPECT_EQ(prompts->lastMessage().text, c.message);
        else
            EXPECT_FALSE(prompts->lastMessage().text.isEmpty());
        EXPECT_EQ(prompts->lastMessage().title, c.title);
        EXPECT_EQ(modalsOf("frmCopyProgress"), 0);
        EXPECT_EQ(contents(c.location), before);
        EXPECT_EQ(prompts->calls.size(), c.location.isEmpty() ? 2 : 3) << "chooser, location, message";
    }
    EXPECT_EQ(contents(source), sourceBefore);
    EXPECT_EQ(frame->windowTitle(), "SQLite Database - " + source);
}

// The windows say they ask for the destination; the location starts from
// the last copy's destination, never from the database opened last; a
// folder not there yet is made; an empty source says so before anything
// is asked.
TEST_F(CopyTest, TheDestinationIsAskedAsADestinationFromTheLastCopy)
{
    MDIMain *frame = startWithSourceOpen();
    const QString made = tmp.filePath("out/shop");
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("out")));
    chooseType(kFolder);
    prompts->choosePath(made);
    runCopy();
    answerSummary(false);
    frame->mnuFileCopy_Click();
    ASSERT_EQ(prompts->messages().size(), 0) << prompts->lastMessage().text.toStdString();
    ASSERT_GE(prompts->calls.size(), 2);
    EXPECT_EQ(prompts->calls.at(0).title, "Copy To: Database Type");
    EXPECT_EQ(prompts->calls.at(1).kind, "newfolder");
    EXPECT_EQ(prompts->calls.at(1).title, "Copy To: dBASE Folder");
    EXPECT_EQ(dbfRows(made + "/CUSTOMER.dbf"), (QStringList{"1|Ann", "2|Bob"})) << "the folder typed was made";

    // Another database opened meanwhile changes nothing of where a copy starts.
    const QString other = tmp.filePath("elsewhere/other.db");
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("elsewhere")));
    sqlite(other, "CREATE TABLE T (A INTEGER);");
    chooseType(kSQLite);
    prompts->choosePath(other);
    frame->mnuFileOpen_Click();
    ASSERT_EQ(frame->windowTitle(), "SQLite Database - " + other);

    struct Case {
        QString type;
        QString kind, title, dir;
    };
    const QList<Case> cases{
        {kFolder, "newfolder", "Copy To: dBASE Folder", made},
        // Another file type: the folder the last copy went to.
        {kSQLite, "save", "Copy To: SQLite Database", tmp.filePath("out")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        prompts->calls.clear();
        chooseType(c.type);
        prompts->choosePath(QString()); // cancelled
        frame->mnuFileCopy_Click();
        ASSERT_EQ(prompts->calls.size(), 2);
        EXPECT_EQ(prompts->calls.at(1).kind, c.kind);
        EXPECT_EQ(prompts->calls.at(1).title, c.title);
        EXPECT_EQ(prompts->calls.at(1).dir, c.dir);
    }

    // A server's connection window says so too (cancelled here).
    prompts->calls.clear();
    chooseType(QStringLiteral("PostgreSQL Database"));
    QString connectionTitle;
    prompts->onModal([&](QWidget *w) {
        connectionTitle = w->windowTitle();
        w->close();
    });
    frame->mnuFileCopy_Click();
    EXPECT_EQ(connectionTitle, "Copy To: PostgreSQL Database");
    EXPECT_TRUE(prompts->messages().isEmpty());

    // A source without tables says so first.
    const QString empty = tmp.filePath("empty.db");
    sqlite(empty, "PRAGMA user_version = 1;");
    chooseType(kSQLite);
    prompts->choosePath(empty);
    frame->mnuFileOpen_Click();
    ASSERT_EQ(frame->windowTitle(), "SQLite Database - " + empty);
    prompts->calls.clear();
    frame->mnuFileCopy_Click();
    ASSERT_EQ(prompts->calls.size(), 1) << "nothing is asked";
    EXPECT_EQ(prompts->lastMessage().text, "The source holds no tables to copy.");
}

// The folder window of a copy's destination takes the name of a folder that
// is not there yet, typed in a folder that is; the copy makes it.
TEST_F(CopyTest, TheFolderWindowTakesANewFolderTyped)
{
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("out")));
    struct Case {
        QString typed;
        QString chosen; // "" when Choose cannot take it and the window is cancelled
    };
    const QList<Case> cases{
        {"fresh", tmp.filePath("out/fresh")},
        {"", tmp.filePath("out")},                 // nothing typed: the folder shown
        {"missing/deeper", ""},                      // its folder is not there either
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        bool chooseEnabled = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Copy To: dBASE Folder");
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
            ASSERT_TRUE(name && buttons);
            name->setText(c.typed);
            QCoreApplication::processEvents();
            QPushButton *choose = buttons->button(QDialogButtonBox::Open);
            chooseEnabled = choose->isEnabled();
            if (chooseEnabled && !c.chosen.isEmpty())
                choose->click();
            else
                dialog->reject();
        });
        QtPrompts qt;
        const QString chosen = qt.BrowseForNewFolder(nullptr, "Copy To: dBASE Folder", tmp.filePath("out"));
        EXPECT_EQ(QDir::cleanPath(chosen), QDir::cleanPath(c.chosen));
        EXPECT_EQ(chooseEnabled, !c.chosen.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("out/fresh"))) << "the window only names it";
    }
}
