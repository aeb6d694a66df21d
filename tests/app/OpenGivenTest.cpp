// A database named from outside the program: the command line, the type
// found from what the location is, the messages for what cannot be opened,
// unsaved edits asked about first, and the built program started with a
// path.
#include "tests/app/FrameFixture.h"
#include "app/CommandLine.h"
#include "tests/support/PrintQString.h"
#include "ui/TableEdit.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sqlite3.h>

namespace {
const QString kSQLite = QStringLiteral("SQLite Database");
const QString kFolder = QStringLiteral("dBASE Folder");
const QString kTable = QStringLiteral("dBASE Table");
const QString kServer = QStringLiteral("PostgreSQL Database");

void makeSqlite(const QString &path, const char *sql = "CREATE TABLE ITEMS (ID INTEGER, NAME VARCHAR(20));")
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void makeDbf(const QString &path)
{
    // shapelib names the file with a small ".dbf"; the test's name follows.
    const QString made = QFileInfo(path).absolutePath() + QStringLiteral("/made.dbf");
    DBFHandle h = DBFCreate(made.toLocal8Bit().constData());
    ASSERT_NE(h, nullptr);
    DBFAddField(h, "CODE", FTString, 8, 0);
    DBFWriteStringAttribute(h, 0, 0, "A1");
    DBFClose(h);
    ASSERT_TRUE(QFile::rename(made, path));
}

void makeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class OpenGivenTest : public FrameFixture {};
}

TEST_F(OpenGivenTest, TheTypeIsFoundFromWhatTheLocationIs)
{
    start();
    makeSqlite(tmp.filePath("shop.data"));       // SQLite's header, whatever the name
    makeSqlite(tmp.filePath("odd.dbf"));         // the header wins over the name
    makeDbf(tmp.filePath("CUSTOMER.DBF"));       // the name, in any letter case
    makeFile(tmp.filePath("empty.db"), {});      // a name the SQLite type's filter takes
    makeFile(tmp.filePath("notes.txt"), "hello"); // nothing to tell: the user chooses
    ASSERT_TRUE(QDir(tmp.path()).mkdir("shop"));
    struct Case {
        QString location;
        QString type;
        bool refused;
    };
    const QList<Case> cases{
        {tmp.filePath("shop.data"), kSQLite, false},
        {tmp.filePath("odd.dbf"), kSQLite, false},
        {tmp.filePath("CUSTOMER.DBF"), kTable, false},
        {tmp.filePath("empty.db"), kSQLite, false},
        {tmp.filePath("notes.txt"), QString(), false},
        {tmp.filePath("shop"), kFolder, false},
        {QStringLiteral("postgresql://clerk@db.example.com/orbisk"), kServer, false},
        {QStringLiteral("POSTGRES://h/d"), kServer, false},
        {tmp.filePath("missing.db"), QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        QString problem;
        EXPECT_EQ(MDIMain::TypeOfLocation(c.location, &problem), c.type);
        EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
    }
    QString problem;
    MDIMain::TypeOfLocation(QStringLiteral("host=h dbname=d"), &problem);
    EXPECT_EQ(problem, "The database \"host=h dbname=d\" cannot be opened: there is no file or folder of that name. "
                       "A connection string is opened with its type given: --type \"PostgreSQL Database\".");
}

TEST_F(OpenGivenTest, OpensWhatItFindsAndSaysWhyWhenItCannot)
{
    MDIMain *frame = start();
    const QString db = tmp.filePath("shop.data");
    makeSqlite(db);
    frame->OpenGiven(QString(), db);
    EXPECT_TRUE(prompts->calls.isEmpty()) << "nothing is asked";
    EXPECT_EQ(frame->windowTitle(), "SQLite Database - " + db);
    EXPECT_EQ(userSettings().value("dBEditorMRU1").toString(), kSQLite + "|" + db);
    EXPECT_TRUE(MainMod::EditorShown);
    EXPECT_TRUE(frame->isVisible());

    // A table of its own opens in the table editor, as File, Open does.
    const QString dbf = tmp.filePath("CUSTOMER.DBF");
    makeDbf(dbf);
    frame->OpenGiven(QString(), dbf);
    EXPECT_EQ(frame->windowTitle(), "dBASE Table - " + dbf);
    ASSERT_NE(Forms::find<TableEdit>(), nullptr);

    struct Case {
        QString type;
        QString location;
        QString message; // "" for the driver's own sentence
    };
    makeFile(tmp.filePath("garbage.db"), QByteArray(4096, 'x'));
    const QList<Case> cases{
        {QString(), tmp.filePath("missing.db"),
         "The database \"" + tmp.filePath("missing.db") + "\" cannot be opened: there is no file or folder of that name."},
        {kFolder, db, "The database \"" + db + "\" cannot be opened: it is a file, and a dBASE Folder is a folder."},
        {kSQLite, tmp.path(), "The database \"" + tmp.path() + "\" cannot be opened: it is a folder, and a SQLite "
                              "Database is a file."},
        {QString(), tmp.filePath("garbage.db"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainMod::DbDef.reset();
        frame = start();
        prompts->calls.clear();
        frame->OpenGiven(c.type, c.location);
        ASSERT_EQ(prompts->messages().size(), 1);
        EXPECT_EQ(prompts->lastMessage().title, "DB Open Failure");
        if (c.message.isEmpty())
            EXPECT_FALSE(prompts->lastMessage().text.isEmpty());
        else
            EXPECT_EQ(prompts->lastMessage().text, c.message);
        EXPECT_FALSE(MainMod::DbDef->IsOpen());
        EXPECT_EQ(frame->windowTitle(), MDIMain::DefaultTitle);
    }
}

TEST_F(OpenGivenTest, WhenTheTypeCannotBeToldTheChooserAsks)
{
    MDIMain *frame = start();
    const QString notes = tmp.filePath("notes.txt");
    makeFile(notes, "hello");

    // Cancel in the chooser opens nothing and says nothing.
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmGetDBType *>(w);
        ASSERT_NE(d, nullptr);
        d->CancelButton->click();
    });
    frame->OpenGiven(QString(), notes);
    ASSERT_EQ(prompts->calls.size(), 1);
    EXPECT_EQ(prompts->calls.first().title, "Open notes.txt: Database Type");
    EXPECT_TRUE(prompts->messages().isEmpty());

    // A type chosen: its driver says why the file is not a database of it.
    prompts->calls.clear();
    chooseType(kSQLite);
    frame->OpenGiven(QString(), notes);
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().title, "DB Open Failure");
    EXPECT_FALSE(MainMod::DbDef->IsOpen());
}

TEST_F(OpenGivenTest, UnsavedEditsAreAskedAboutFirst)
{
    MDIMain *frame = start();
    const QString first = tmp.filePath("first.db"), second = tmp.filePath("second.db");
    makeSqlite(first);
    makeSqlite(second);
    frame->OpenGiven(kSQLite, first);
    ASSERT_TRUE(MainMod::DbDef->EditExistingTable("ITEMS"));
    TableEdit::Open("ITEMS");
    TableEdit *editor = Forms::find<TableEdit>();
    ASSERT_NE(editor, nullptr);
    editor->SetEditMade();

    // Cancel keeps everything.
    prompts->answer(Msg::Cancel);
    frame->OpenGiven(QString(), second);
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "Changes have not been saved, save them now?");
    EXPECT_EQ(frame->windowTitle(), "SQLite Database - " + first);
    EXPECT_NE(Forms::find<TableEdit>(), nullptr);

    // No throws the edits away, and the new database opens.
    prompts->answer(Msg::No);
    frame->OpenGiven(QString(), second);
    EXPECT_EQ(frame->windowTitle(), "SQLite Database - " + second);
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
}

TEST_F(OpenGivenTest, TheCommandLine)
{
    const QString here = QDir::currentPath();
    struct Case {
        QStringList args;
        QString type;
        QString location;
        QString error; // a piece of it
    };
    const QList<Case> cases{
        {{}, {}, {}, {}},
        {{"shop.db"}, {}, here + "/shop.db", {}},
        {{"./data/../shop.db"}, {}, here + "/shop.db", {}},
        {{"/srv/orbisk/shop/"}, {}, "/srv/orbisk/shop", {}},
        {{"--type", "sqlite database", "x.bin"}, kSQLite, here + "/x.bin", {}},
        {{"-t", "dBASE Folder", "/srv/x"}, kFolder, "/srv/x", {}},
        {{"--type=PostgreSQL Database", "host=h dbname=d user=u"}, kServer, "host=h dbname=d user=u", {}},
        {{"--", "-odd.db"}, {}, here + "/-odd.db", {}},
        // A password typed on a command line is not taken.
        {{"postgresql://u:hunter2@h/d"}, {}, "", {}},
        {{"--type", kServer, "host=h password=hunter2 dbname=d"}, kServer, "dbname='d' host='h'", {}},
        {{"--type", "Paradox", "x.db"}, {}, {}, "\"Paradox\" is not a database type; the types are \"SQLite Database\""},
        {{"--type"}, {}, {}, "--type needs a database type"},
        {{"--type", kSQLite}, {}, {}, "no database was given"},
        {{"a.db", "b.db"}, {}, {}, "one database is opened at a time, and 2 were given"},
        {{"--bogus"}, {}, {}, "\"--bogus\" is not an option"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine::Request r = CommandLine::Parse(c.args);
        EXPECT_TRUE(r.error.contains(c.error)) << r.error.toStdString();
        EXPECT_EQ(r.error.isEmpty(), c.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.type, c.type);
        if (c.args.value(0).startsWith("postgresql://")) {
            EXPECT_FALSE(r.location.contains("hunter2")) << r.location.toStdString();
            EXPECT_TRUE(r.location.contains("dbname='d'")) << r.location.toStdString();
        } else {
            EXPECT_EQ(r.location, c.location);
        }
    }
    EXPECT_TRUE(CommandLine::Parse({"-h"}).help);
    EXPECT_TRUE(CommandLine::Parse({"--version"}).version);
    const QString usage = CommandLine::Usage();
    for (const char *piece : {"Usage: vodbeditor [--type TYPE] [DATABASE]", "--type TYPE", "\"PostgreSQL Database\"",
                              "postgresql://", "running already", "--help"})
        EXPECT_TRUE(usage.contains(piece)) << piece;
}

// The built program: --help needs no display; a path given is opened once
// the window is up, and lands in the recent list of the user's settings.
TEST_F(OpenGivenTest, TheProgramStartedWithAPathOpensIt)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess help;
    help.setProcessEnvironment(env);
    help.start(QStringLiteral(VODB_BIN_DIR "/vodbeditor"), {"--help"});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().startsWith("Usage: vodbeditor"));

    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(QStringLiteral(VODB_BIN_DIR "/vodbeditor"), {"--type", "Paradox", "x"});
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2) << "arguments it cannot use are refused before a display is needed too";

    // A settings folder and no session bus of its own: nothing to hand over to.
    makeSqlite(tmp.filePath("shop.db"));
    QTemporaryDir config;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + config.filePath("no-bus"));
    QProcess editor;
    editor.setProcessEnvironment(env);
    editor.setWorkingDirectory(tmp.path());
    editor.start(QStringLiteral(VODB_BIN_DIR "/vodbeditor"), {"shop.db"});
    ASSERT_TRUE(editor.waitForStarted());
    const QString settingsFile = config.filePath("Vantrel Systems/Orbisk.conf");
    const auto recent = [&] {
        return QSettings(settingsFile, QSettings::IniFormat).value("dBEditorMRU1").toString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recent().isEmpty(); }, 30000)) << editor.readAllStandardError().constData();
    EXPECT_EQ(recent(), kSQLite + "|" + tmp.filePath("shop.db"));
    editor.terminate();
    editor.waitForFinished(10000);
}
