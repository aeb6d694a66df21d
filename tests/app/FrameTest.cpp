// The main window: open and new for each database type on real files and
// folders, cancelling at every step, the title, the recently-used list,
// closing and shutting down.
#include "tests/app/FrameFixture.h"
#include "app/MDIMain.h"
#include "app/Main.h"
#include "ui/MainMod.h"
#include "app/frmAbout.h"
#include "dbdef/DBDefClass.h"
#include "engine/DbTypeCatalog.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/ScriptedPrompts.h"
#include "ui/DBEdit.h"
#include "ui/Help.h"
#include "ui/TableEdit.h"
#include "ui/frmGetDBType.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sqlite3.h>

namespace {
const QString kSQLite = QStringLiteral("SQLite Database");
const QString kFolder = QStringLiteral("dBASE Folder");
const QString kTable = QStringLiteral("dBASE Table");
const QString kTitle = QStringLiteral("Vantrel.Orbisk Database Setup");

QString mru(int slot)
{
    return userSettings().value(QStringLiteral("dBEditorMRU%1").arg(slot)).toString();
}

void setMru(int slot, const QString &value)
{
    auto s = userSettings();
    s.setValue(QStringLiteral("dBEditorMRU%1").arg(slot), value);
}

QStringList mruList()
{
    return {mru(1), mru(2), mru(3), mru(4)};
}

void makeSqlite(const QString &path, const char *table)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql = QByteArray("CREATE TABLE ") + table +
                           " (CUSTNO INTEGER, NAME VARCHAR(30)); INSERT INTO " + table + " VALUES (1, 'Ann');";
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void makeDbf(const QString &path)
{
    DBFHandle h = DBFCreate(path.toLocal8Bit().constData());
    ASSERT_NE(h, nullptr);
    DBFAddField(h, "CUSTNO", FTInteger, 6, 0);
    DBFAddField(h, "NAME", FTString, 20, 0);
    DBFWriteIntegerAttribute(h, 0, 0, 1);
    DBFWriteStringAttribute(h, 0, 1, "Ann");
    DBFClose(h);
}

class FrameTest : public FrameFixture {
protected:
    void cancelChooser()
    {
        prompts->onModal([](QWidget *w) { qobject_cast<frmGetDBType *>(w)->CancelButton->click(); });
    }

    QList<ScriptedPrompts::Call> callsOf(const QString &kind)
    {
        QList<ScriptedPrompts::Call> out;
        for (const auto &c : prompts->calls)
            if (c.kind == kind)
                out.append(c);
        return out;
    }

    static bool treeShown(MDIMain *frame)
    {
        DBEdit *tree = Forms::find<DBEdit>();
        if (!tree || !tree->isVisible())
            return false;
        for (QMdiSubWindow *sub : frame->mdiArea()->subWindowList())
            if (sub->widget() == tree)
                return true;
        return false;
    }

    void expectClosedState(MDIMain *frame)
    {
        EXPECT_EQ(frame->windowTitle(), kTitle);
        EXPECT_FALSE(frame->mnuFileclose->isEnabled());
        EXPECT_EQ(Forms::find<DBEdit>(), nullptr);
        EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    }

    QString path(const QString &name) const { return tmp.filePath(name); }

    // Opens a one-file dBASE table, which shows it straight in the table editor.
    TableEdit *openDbaseTable(MDIMain *frame)
    {
        const QString file = path("customer.dbf");
        makeDbf(file);
        chooseType(kTable);
        prompts->choosePath(file);
        frame->mnuFileOpen_Click();
        return Forms::find<TableEdit>();
    }

};
}

TEST_F(FrameTest, LoadsWithItsMenusClosedAndAnEmptyList)
{
    MDIMain *frame = start();
    EXPECT_EQ(Forms::at(0), frame) << "the frame is the first window";
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), kTitle);
    ASSERT_NE(MainMod::DbDef, nullptr);
    ASSERT_NE(MainMod::DbTypes, nullptr);
    EXPECT_EQ(MainMod::DbTypes->Count(), 4);
    EXPECT_TRUE(MainMod::EditorShown);

    EXPECT_EQ(frame->mnuFile->title(), "&File");
    EXPECT_EQ(frame->mnuFileOpen->text(), "&Open Database");
    EXPECT_EQ(frame->mnuFileNew->text(), "&New Database");
    EXPECT_EQ(frame->mnuFileclose->text(), "&Close");
    EXPECT_EQ(frame->mnuFileExit->text(), "E&xit");
    EXPECT_EQ(frame->mnuHelp->title(), "&Help");
    EXPECT_EQ(frame->mnuDMHelp->text(), "Database Manager &Help");
    EXPECT_EQ(frame->mnuDMHelp->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(frame->mnuAbout->text(), "&About");
    EXPECT_FALSE(frame->mnuFileclose->isEnabled());
    for (int i = 1; i <= MDIMain::MRUCount; ++i)
        EXPECT_FALSE(frame->mnuFileMRU[i]->isVisible());
    EXPECT_FALSE(frame->mnuBar2->isVisible());
    EXPECT_TRUE(frame->mnuBar0->isSeparator() && frame->mnuBar1->isSeparator() && frame->mnuBar3->isSeparator());

    // The order of the File menu.
    const QList<QAction *> expected = {frame->mnuFileOpen,   frame->mnuFileNew,    frame->mnuFileCopy,
                                       frame->mnuBar0,       frame->mnuFileclose,  frame->mnuBar1,
                                       frame->mnuFileMRU[1], frame->mnuFileMRU[2], frame->mnuFileMRU[3],
                                       frame->mnuFileMRU[4], frame->mnuBar2,       frame->mnuFileExit};
    EXPECT_EQ(frame->mnuFile->actions(), expected);
    EXPECT_EQ(frame->mnuHelp->actions(), QList<QAction *>({frame->mnuDMHelp, frame->mnuBar3, frame->mnuAbout}));
}

TEST_F(FrameTest, OpensASQLiteFile)
{
    const QString file = path("shop.db");
    makeSqlite(file, "CUSTOMER");
    MDIMain *frame = start();
    chooseType(kSQLite);
    prompts->choosePath(file);
    frame->mnuFileOpen->trigger();

    const auto dialogs = callsOf("open");
    ASSERT_EQ(dialogs.size(), 1) << "an existing file is asked for";
    EXPECT_EQ(dialogs[0].title, kSQLite);
    EXPECT_EQ(dialogs[0].filter, MainMod::DbTypes->Item(kSQLite)->FileFilter());
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(frame->windowTitle(), kSQLite + " - " + file);
    EXPECT_TRUE(frame->mnuFileclose->isEnabled());
    EXPECT_TRUE(treeShown(frame));
    EXPECT_NE(Forms::find<DBEdit>()->Node("CUSTOMER"), nullptr);
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr) << "a many-table file opens no table by itself";
    EXPECT_EQ(MainMod::CurDbDir, tmp.path());
    EXPECT_EQ(mru(1), kSQLite + "|" + file);
    EXPECT_TRUE(frame->mnuFileMRU[1]->isVisible());
    EXPECT_EQ(frame->MRUCaption(1), file + " (" + kSQLite + ")");
    EXPECT_TRUE(frame->mnuBar2->isVisible());
}

TEST_F(FrameTest, OpensADbaseFolder)
{
    QDir(tmp.path()).mkdir("data");
    const QString folder = path("data");
    makeDbf(folder + "/CUSTOMER.dbf");
    MDIMain *frame = start();
    chooseType(kFolder);
    prompts->choosePath(folder);
    frame->mnuFileOpen_Click();

    const auto browsers = callsOf("folder");
    ASSERT_EQ(browsers.size(), 1);
    EXPECT_EQ(browsers[0].title, "Select Db Folder Name");
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(frame->windowTitle(), kFolder + " - " + folder);
    EXPECT_TRUE(frame->mnuFileclose->isEnabled());
    EXPECT_TRUE(treeShown(frame));
    EXPECT_GT(Forms::find<DBEdit>()->NodeCount(), 0);
    EXPECT_EQ(MainMod::CurDbDir, folder);
    EXPECT_EQ(mru(1), kFolder + "|" + folder);
}

TEST_F(FrameTest, OpensADbaseTableStraightInTheTableEditor)
{
    const QString file = path("customer.dbf");
    makeDbf(file);
    MDIMain *frame = start();
    chooseType(kTable);
    prompts->choosePath(file);
    frame->mnuFileOpen_Click();

    const auto dialogs = callsOf("open");
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].title, kTable);
    EXPECT_EQ(dialogs[0].filter, MainMod::DbTypes->Item(kTable)->FileFilter());
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(frame->windowTitle(), kTable + " - " + file);
    EXPECT_TRUE(treeShown(frame));
    TableEdit *editor = Forms::find<TableEdit>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    const QString table = MainMod::DbDef->GetSingleTableName();
    ASSERT_FALSE(table.isEmpty());
    EXPECT_EQ(editor->windowTitle(), "Table Edit - " + table);
    EXPECT_FALSE(editor->IsNewTable());
    EXPECT_GE(editor->lvFieldsView->topLevelItemCount(), 2) << "the table's fields are listed";
    EXPECT_FALSE(Forms::find<DBEdit>()->Button("AddTable")->isEnabled());
    EXPECT_EQ(mru(1), kTable + "|" + file);
}

TEST_F(FrameTest, CreatesADatabaseOfEachTypeWithItsTitle)
{
    struct Case {
        QString type;
        QString location;
        QString dialog;
        QString title;
    };
    QDir(tmp.path()).mkdir("newfolder");
    const QList<Case> cases = {
        {kSQLite, path("new.db"), "save", kSQLite + " - " + path("new.db")},
        {kFolder, path("newfolder"), "folder", "New " + kFolder + " - " + path("newfolder")},
        {kTable, path("orders.dbf"), "save", kTable + " - " + path("orders.dbf")},
    };
    MDIMain *frame = start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        prompts->calls.clear();
        chooseType(c.type);
        prompts->choosePath(c.location);
        frame->mnuFileNew->trigger();
        EXPECT_EQ(callsOf(c.dialog).size(), 1);
        EXPECT_TRUE(prompts->messages().isEmpty()) << prompts->lastMessage().text.toStdString();
        EXPECT_EQ(frame->windowTitle(), c.title);
        EXPECT_TRUE(frame->mnuFileclose->isEnabled());
        EXPECT_TRUE(treeShown(frame));
        EXPECT_EQ(mru(1), c.type + "|" + c.location);
        // The single-table type goes straight to its table and has no room for another.
        EXPECT_EQ(Forms::find<TableEdit>() != nullptr, c.type == kTable);
        EXPECT_EQ(Forms::find<DBEdit>()->Button("AddTable")->isEnabled(), c.type != kTable);
        frame->CloseDB();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(MainMod::CurDbDir, path("newfolder")) << "creating a file leaves the current folder alone";
}

TEST_F(FrameTest, CancellingAtAnyStepChangesNothing)
{
    const QString file = path("shop.db");
    makeSqlite(file, "CUSTOMER");
    MDIMain *frame = start();
    MainMod::CurDbDir = QStringLiteral("/was/here");

    cancelChooser();
    frame->mnuFileOpen_Click();
    prompts->onModal([](QWidget *w) { w->close(); }); // the chooser's close box
    frame->mnuFileNew_Click();
    EXPECT_EQ(callsOf("folder").size() + callsOf("open").size() + callsOf("save").size(), 0);
    EXPECT_EQ(MainMod::CurDbDir, "/was/here");

    for (const QString &type : {kSQLite, kTable}) {
        chooseType(type);
        frame->mnuFileOpen_Click(); // the file dialog answers "" (cancelled)
        chooseType(type);
        frame->mnuFileNew_Click();
    }
    EXPECT_EQ(callsOf("open").size(), 2);
    EXPECT_EQ(callsOf("save").size(), 2);
    EXPECT_EQ(MainMod::CurDbDir, "/was/here");

    chooseType(kFolder);
    frame->mnuFileOpen_Click(); // the folder browser is cancelled
    EXPECT_EQ(callsOf("folder").size(), 1);
    EXPECT_EQ(MainMod::CurDbDir, "") << "a cancelled browser empties the current folder";

    EXPECT_TRUE(prompts->messages().isEmpty());
    expectClosedState(frame);
    EXPECT_EQ(mruList(), QStringList({"", "", "", ""}));
    EXPECT_FALSE(frame->mnuBar2->isVisible());
}

TEST_F(FrameTest, CreatingOverAnExistingFileIsRefusedButRecorded)
{
    const QString file = path("shop.db");
    makeSqlite(file, "CUSTOMER");
    const QByteArray before = contents(file);
    MDIMain *frame = start();
    chooseType(kSQLite);
    prompts->choosePath(file);
    frame->mnuFileNew_Click();

    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "File already exists");
    EXPECT_EQ(prompts->lastMessage().title, "New File Open Failure");
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::OKOnly);
    EXPECT_EQ(contents(file), before);
    expectClosedState(frame);
    EXPECT_EQ(mru(1), kSQLite + "|" + file);
}

TEST_F(FrameTest, AMissingFileFromTheListOpensNothingButMovesUp)
{
    QDir(tmp.path()).mkdir("data");
    setMru(1, kFolder + "|" + path("data"));
    setMru(2, kSQLite + "|" + path("gone.db"));
    MDIMain *frame = start();
    ASSERT_TRUE(frame->mnuFileMRU[2]->isVisible());
    EXPECT_EQ(frame->MRUCaption(2), path("gone.db") + " (" + kSQLite + ")");
    frame->mnuFileMRU[2]->trigger();

    EXPECT_TRUE(prompts->calls.isEmpty()) << "no dialog and no message";
    expectClosedState(frame);
    EXPECT_FALSE(QFile::exists(path("gone.db")));
    EXPECT_EQ(mruList(), QStringList({kSQLite + "|" + path("gone.db"), kFolder + "|" + path("data"), "", ""}));
}

TEST_F(FrameTest, TheListMovesEntriesUpAndDropsTheOldest)
{
    QStringList entries;
    for (int i = 1; i <= 5; ++i) {
        QDir(tmp.path()).mkdir(QString::number(i));
        entries << kFolder + "|" + path(QString::number(i));
    }
    for (int i = 0; i < 4; ++i)
        setMru(i + 1, entries[i]);
    MDIMain *frame = start();
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(frame->mnuFileMRU[i]->isVisible());

    // Re-opening slot 3 moves it to the top, shifts 1 and 2 down and leaves 4.
    frame->mnuFileMRU_Click(3);
    EXPECT_EQ(frame->windowTitle(), kFolder + " - " + path("3"));
    EXPECT_EQ(mruList(), QStringList({entries[2], entries[0], entries[1], entries[3]}));
    EXPECT_EQ(frame->MRUCaption(1), path("3") + " (" + kFolder + ")");

    // Re-opening the top entry changes nothing.
    frame->mnuFileMRU_Click(1);
    EXPECT_EQ(mruList(), QStringList({entries[2], entries[0], entries[1], entries[3]}));

    // A fifth database drops the entry of slot 4.
    chooseType(kFolder);
    prompts->choosePath(path("5"));
    frame->mnuFileOpen_Click();
    EXPECT_EQ(mruList(), QStringList({entries[4], entries[2], entries[0], entries[1]}));
    EXPECT_EQ(frame->MRUCaption(4), path("2") + " (" + kFolder + ")");
}

TEST_F(FrameTest, TheRootAndPathsEndingInASeparatorAreOpenedButNotRecorded)
{
    QDir(tmp.path()).mkdir("data");
    MDIMain *frame = start();
    for (const QString &folder : {QStringLiteral("/"), path("data") + "/"}) {
        SCOPED_TRACE(folder.toStdString());
        chooseType(kFolder);
        prompts->choosePath(folder);
        frame->mnuFileOpen_Click();
        EXPECT_EQ(MainMod::CurDbDir, folder);
    }
    EXPECT_EQ(frame->windowTitle(), kFolder + " - " + path("data") + "/");
    EXPECT_EQ(mruList(), QStringList({"", "", "", ""}));
    EXPECT_FALSE(frame->mnuBar2->isVisible());
}

TEST_F(FrameTest, ListEntriesOfOtherShapesAreReadSafely)
{
    // A location holding " (" and "&" opens the right database.
    QDir(tmp.path()).mkdir("R&D (copy)");
    const QString odd = path("R&D (copy)");
    makeDbf(odd + "/PARTS.dbf");
    setMru(1, kFolder + "|" + odd);
    setMru(2, "no bar in this value");
    setMru(3, "  " + kFolder + "|" + path("x") + "  ");
    MDIMain *frame = start();

    EXPECT_TRUE(frame->mnuFileMRU[1]->isVisible());
    EXPECT_EQ(frame->MRUCaption(1), odd + " (" + kFolder + ")");
    EXPECT_EQ(frame->mnuFileMRU[1]->text(), QString(odd + " (" + kFolder + ")").replace("&", "&&"));
    EXPECT_FALSE(frame->mnuFileMRU[2]->isVisible()) << "a value without | is ignored";
    EXPECT_TRUE(frame->mnuFileMRU[3]->isVisible());
    EXPECT_EQ(frame->MRUCaption(3), path("x") + " (" + kFolder + ")");

    frame->mnuFileMRU[1]->trigger();
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(frame->windowTitle(), kFolder + " - " + odd);
    EXPECT_NE(Forms::find<DBEdit>()->Node("PARTS"), nullptr);
}

TEST_F(FrameTest, CloseReturnsToTheClosedState)
{
    const QString file = path("shop.db");
    makeSqlite(file, "CUSTOMER");
    MDIMain *frame = start();
    chooseType(kSQLite);
    prompts->choosePath(file);
    frame->mnuFileOpen_Click();
    ASSERT_TRUE(MainMod::DbDef->IsOpen());
    const auto def = MainMod::DbDef;

    frame->mnuFileclose->trigger();
    expectClosedState(frame);
    EXPECT_FALSE(def->IsOpen());
    EXPECT_EQ(MainMod::DbDef, def) << "the definition object lives on";
    EXPECT_EQ(Forms::find<MDIMain>(), frame);
    EXPECT_TRUE(MainMod::EditorShown);
}

namespace {
QStringList *g_errors = nullptr;
void captureErrors(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (g_errors && context.category && QByteArray(context.category) == "vodbeditor.errors")
        *g_errors << message;
}
}

TEST_F(FrameTest, ARunTimeErrorEndingASaveIsReportedThroughTheFrame)
{
    FakeDriverScope fake;
    fake.engine.put(QStringLiteral("ORDERS"), {{QStringLiteral("QTY"), 5, 4, 0}});
    start();
    ASSERT_TRUE(MainMod::DbDef->OpenExistingDB(QStringLiteral("/db/fake.db"), FakeDriverScope::Type));
    ASSERT_TRUE(MainMod::DbDef->EditExistingTable(QStringLiteral("ORDERS")));
    // The reload after the build meets a type the catalogue does not know.
    QString odd = QStringLiteral("ODD");
    MainMod::CurTableFields->AddTableField(odd, 99, 4, 0);
    ASSERT_TRUE(MainMod::DbDef->SetFields(QStringLiteral("ORDERS"), std::nullopt));

    QStringList errors;
    g_errors = &errors;
    const QtMessageHandler old = qInstallMessageHandler(captureErrors);
    const bool saved = MainMod::DbDef->SaveTable(QStringLiteral("ORDERS"));
    qInstallMessageHandler(old);
    g_errors = nullptr;

    EXPECT_FALSE(saved);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.at(0).startsWith(QStringLiteral("The following Error occurred:"))) << errors.at(0).toStdString();
    MainMod::DbDef->CloseDB();
}

TEST_F(FrameTest, TheCloseBoxAndExitShutDownButAnUnloadByCodeDoesNot)
{
    const QString file = path("shop.db");
    makeSqlite(file, "CUSTOMER");
    enum How { CloseBox, Exit, ByCode };
    for (How how : {CloseBox, Exit, ByCode}) {
        SCOPED_TRACE(int(how));
        MDIMain *frame = start();
        chooseType(kSQLite);
        prompts->choosePath(file);
        frame->mnuFileOpen_Click();
        const auto def = MainMod::DbDef;
        ASSERT_TRUE(def && def->IsOpen());

        switch (how) {
        case CloseBox:
            EXPECT_TRUE(frame->close());
            break;
        case Exit:
            frame->mnuFileExit->trigger();
            break;
        case ByCode:
            EXPECT_TRUE(frame->Unload(UnloadMode::Code));
            break;
        }
        EXPECT_EQ(Forms::find<MDIMain>(), nullptr);
        EXPECT_FALSE(frame->isVisible());
        if (how == ByCode) {
            EXPECT_TRUE(def->IsOpen()) << "nothing of the shut-down runs";
            EXPECT_EQ(MainMod::DbDef, def);
            EXPECT_TRUE(MainMod::EditorShown);
        } else {
            EXPECT_FALSE(def->IsOpen());
            EXPECT_EQ(MainMod::DbDef, nullptr);
            EXPECT_FALSE(MainMod::EditorShown);
            EXPECT_EQ(Forms::find<DBEdit>(), nullptr);
        }
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainMod::DbDef.reset();
    }
}

TEST_F(FrameTest, ExitAndCloseAskAboutUnsavedTableEditsFirst)
{
    MDIMain *frame = start();
    TableEdit *editor = openDbaseTable(frame);
    ASSERT_NE(editor, nullptr);
    editor->SetEditMade();

    // Cancel keeps everything as it was.
    prompts->answer(Msg::Cancel);
    frame->mnuFileExit->trigger();
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "Changes have not been saved, save them now?");
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNoCancel);
    EXPECT_EQ(Forms::find<MDIMain>(), frame);
    EXPECT_EQ(Forms::find<TableEdit>(), editor);
    EXPECT_TRUE(MainMod::DbDef->IsOpen());

    prompts->answer(Msg::Cancel);
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(Forms::find<MDIMain>(), frame);

    // Closing the tree window closes the database: the same question first.
    DBEdit *tree = Forms::find<DBEdit>();
    ASSERT_NE(tree, nullptr);
    prompts->answer(Msg::Cancel);
    EXPECT_FALSE(tree->Unload(UnloadMode::User));
    EXPECT_EQ(Forms::find<DBEdit>(), tree);
    EXPECT_EQ(Forms::find<TableEdit>(), editor);
    EXPECT_TRUE(MainMod::DbDef->IsOpen());

    // No lets the close go on without saving.
    prompts->answer(Msg::No);
    frame->mnuFileclose->trigger();
    EXPECT_EQ(prompts->messages().size(), 4);
    expectClosedState(frame);
    EXPECT_FALSE(MainMod::DbDef->IsOpen());
}

// Opening or creating another database settles the table editor first: the
// question of Close when it has edits, none when it has not; Cancel stops
// there. The new database's editor then saves into the new database.
TEST_F(FrameTest, OpenAndNewCloseTheTableEditorFirst)
{
    const QString shop = path("shop.db");
    makeSqlite(shop, "CUSTOMER");
    MDIMain *frame = start();
    TableEdit *editor = openDbaseTable(frame);
    ASSERT_NE(editor, nullptr);
    const QString dbaseTitle = frame->windowTitle();
    editor->SetEditMade();

    for (QAction *command : {frame->mnuFileOpen, frame->mnuFileNew, frame->mnuFileMRU[1]}) {
        SCOPED_TRACE(command->text().toStdString());
        prompts->calls.clear();
        prompts->answer(Msg::Cancel);
        command->trigger();
        ASSERT_EQ(prompts->calls.size(), 1) << "no type chooser, no dialog";
        EXPECT_EQ(prompts->lastMessage().text, "Changes have not been saved, save them now?");
        EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNoCancel);
        EXPECT_EQ(Forms::find<TableEdit>(), editor);
        EXPECT_EQ(frame->windowTitle(), dbaseTitle);
    }

    prompts->answer(Msg::No);
    chooseType(kSQLite);
    prompts->choosePath(shop);
    frame->mnuFileOpen->trigger();
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    EXPECT_EQ(frame->windowTitle(), kSQLite + " - " + shop);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // An editor without edits goes without a question.
    ASSERT_TRUE(MainMod::DbDef->EditExistingTable("CUSTOMER"));
    TableEdit::Open("CUSTOMER");
    ASSERT_NE(Forms::find<TableEdit>(), nullptr);
    prompts->calls.clear();
    chooseType(kSQLite);
    prompts->choosePath(path("new.db"));
    frame->mnuFileNew->trigger();
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    EXPECT_EQ(frame->windowTitle(), kSQLite + " - " + path("new.db"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ASSERT_TRUE(MainMod::DbDef->EditNewTable());
    TableEdit::Open(QString());
    editor = Forms::find<TableEdit>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->lvFieldsView->columnCount(), 3) << "the new type's columns";
    editor->txtTableName->setText("ITEMS");
    QString name = "ID";
    MainMod::CurTableFields->AddTableField(name, 1, 10, 0);
    editor->AddField(name, 1, 10);
    editor->SetEditMade();
    editor->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, "Build Table succeeded");
}

// The folder browser and the file dialogs start in the folder of the
// database used last: from the recent list at first, then the one used in
// this session; with neither, the home folder, not the working folder.
TEST_F(FrameTest, DialogsStartInTheFolderUsedLast)
{
    QDir(tmp.path()).mkpath("shop/data");
    QDir(tmp.path()).mkpath("other");
    const QString shop = path("shop/shop.db");
    makeSqlite(shop, "CUSTOMER");
    setMru(1, "PostgreSQL Database|host=db dbname=shop");
    setMru(2, kFolder + "|" + path("gone"));
    setMru(3, kSQLite + "|" + shop);
    MDIMain *frame = start();

    chooseType(kFolder);
    frame->mnuFileOpen->trigger();
    ASSERT_EQ(callsOf("folder").size(), 1);
    EXPECT_EQ(callsOf("folder").last().dir, path("shop")) << "the recent list's first database that is there";

    chooseType(kSQLite);
    prompts->choosePath(path("other/new.db"));
    frame->mnuFileNew->trigger();
    EXPECT_EQ(callsOf("save").last().dir, path("shop"));

    chooseType(kSQLite);
    frame->mnuFileOpen->trigger();
    EXPECT_EQ(callsOf("open").last().dir, path("other")) << "the file created last";

    chooseType(kFolder);
    prompts->choosePath(path("shop/data"));
    frame->mnuFileOpen->trigger();
    chooseType(kTable);
    frame->mnuFileNew->trigger();
    EXPECT_EQ(callsOf("save").last().dir, path("shop/data")) << "the folder database used last";

    userSettings().clear();
    Forms::unloadAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MainMod::CurDbDir.clear();
    frame = start();
    chooseType(kSQLite);
    frame->mnuFileOpen->trigger();
    EXPECT_EQ(callsOf("open").last().dir, QDir::homePath());
}

TEST_F(FrameTest, HelpAndAbout)
{
    MDIMain *frame = start();
    frame->mnuDMHelp->trigger();
    ASSERT_NE(Help::Window(), nullptr);
    EXPECT_EQ(Help::CurrentTopic().fileName(), Help::TopicFile(Help::Contents));

    QString aboutTitle;
    QWidget *aboutParent = nullptr;
    prompts->onModal([&](QWidget *w) {
        auto *about = qobject_cast<frmAbout *>(w);
        ASSERT_NE(about, nullptr);
        aboutTitle = about->lblTitle->text();
        aboutParent = about->parentWidget();
        about->cmdOK->click();
    });
    frame->mnuAbout->trigger();
    EXPECT_EQ(aboutTitle, "Database Manager");
    EXPECT_EQ(aboutParent, frame) << "the frame owns the About box";
    EXPECT_EQ(Forms::find<frmAbout>(), nullptr);
}

TEST_F(FrameTest, BrowseForDbFolderIsOwnedByTheFrameAndReturnsTheChoice)
{
    prompts->choosePath(path(""));
    EXPECT_EQ(BrowseForDbFolder(), path(""));
    EXPECT_NE(Forms::find<MDIMain>(), nullptr) << "the frame is made first when it does not exist";
    EXPECT_EQ(BrowseForDbFolder(), "") << "cancelled";
    ASSERT_EQ(callsOf("folder").size(), 2);
    EXPECT_EQ(callsOf("folder")[0].title, "Select Db Folder Name");
}

TEST_F(FrameTest, F1OpensTheTopicOfTheWindowInUseAndTheContentsElsewhere)
{
    MDIMain *frame = start();
    TableEdit *editor = openDbaseTable(frame);
    ASSERT_NE(editor, nullptr);
    QApplication::setActiveWindow(frame);

    editor->lvFieldsView->setFocus();
    QTest::keyClick(editor->lvFieldsView, Qt::Key_F1);
    ASSERT_NE(Help::Window(), nullptr);
    EXPECT_EQ(Help::CurrentTopic().fileName(), Help::TopicFile(TableEdit::HelpWindow));

    DBEdit *tree = Forms::find<DBEdit>();
    tree->DBTree->setFocus();
    QTest::keyClick(tree->DBTree, Qt::Key_F1);
    EXPECT_EQ(Help::CurrentTopic().fileName(), Help::TopicFile(Help::DatabaseTables));

    frame->mdiArea()->setFocus();
    QTest::keyClick(frame->mdiArea(), Qt::Key_F1);
    EXPECT_EQ(Help::CurrentTopic().fileName(), Help::TopicFile(Help::Contents));
}
