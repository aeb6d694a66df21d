// The definition object against the fake driver: the statuses and engine
// answers that real files cannot produce on demand.

#include "tests/dbdef/RecordingTree.h"

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "model/VbError.h"
#include "tests/support/DefinitionsBuilder.h"
#include "tests/support/FakeDriver.h"
#include "engine/DriverRegistry.h"
#include "tests/support/ScriptedPrompts.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {
using Table = TableDefinition;

// Type codes of the fake's catalogue.
constexpr int Char = 1, Num = 2, Int = 5;

// Members are built in declaration order, so the prompts and the driver scope exist before the
// tree and the definition object. TearDown drops the definition object and MainMod's shared
// collections before the members go.
class DbDefFake : public ::testing::Test {
protected:
    ScriptedPromptsScope prompts;
    FakeDriverScope fake;
    RecordingTree tree;
    std::unique_ptr<DBDefClass> db;
    // Every value passed to the close-menu hook, in order.
    QList<bool> closeMenu;

    void SetUp() override
    {
        db = std::make_unique<DBDefClass>();
        db->SetTreeProvider([this] { return &tree; });
        db->SetCloseMenuHook([this](bool on) { closeMenu << on; });
        // Three tables: Customers, with a lower-case field name and index name; Broken, with no
        // field rows, which makes the opening report it as unreadable; and Orders, with no index
        // rows.
        fake.engine.defs = defsOf({
            {"Customers", FieldRows{{"NAME", Char, 30, 0}, {"id", Int, 4, 0}}, IndexRows{{"name", true}}},
            {"Broken", std::nullopt, std::nullopt},
            {"Orders", FieldRows{{"QTY", Num, 8, 2}}, std::nullopt},
        });
    }

    // The MainMod collections outlive each test, so they are reset here to keep one test's load
    // from reaching the next.
    void TearDown() override
    {
        db.reset();
        MainMod::CurTableFields.reset();
        MainMod::IndexFields.reset();
        MainMod::TableFieldSets.reset();
        MainMod::FieldTypes.reset();
    }

    bool open(const QString &name = QStringLiteral("/db/one.db"))
    {
        return db->OpenExistingDB(name, FakeDriverScope::Type);
    }

    // Opens and forgets what the opening asked of the engine.
    void openClean()
    {
        // An ASSERT in a helper returns only from the helper; the calling test still runs.
        ASSERT_TRUE(open());
        // Clears the engine calls and the message about Broken made by opening, so later checks
        // see only what follows.
        fake.engine.calls.clear();
        prompts->calls.clear();
    }
};
}

TEST_F(DbDefFake, OpenRunsTheEngineInOrderAndOnlyOncePerName)
{
    ASSERT_TRUE(open());
    // The engine is opened before the type catalogue is asked for, and the catalogue is asked for
    // before the definitions are read.
    EXPECT_EQ(fake.engine.calls, QStringList({"OpenDatabase:/db/one.db|SQLite Database",
                                              "GetFieldTypes:SQLite Database", "ReadDefinitions"}));
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(db->dBName(), "/db/one.db");
    EXPECT_EQ(db->dBType(), "SQLite Database");
    // The wait cursor was shown during the read and removed afterwards.
    EXPECT_TRUE(fake.engine.busyWhileReading);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The same name, whatever the type: nothing happens.
    fake.engine.calls.clear();
    // Returns true with no engine call, even though dBASE Folder is another type.
    EXPECT_TRUE(db->OpenExistingDB("/db/one.db", "dBASE Folder"));
    EXPECT_TRUE(fake.engine.calls.isEmpty());

    // Another letter case is another name.
    EXPECT_TRUE(open("/DB/ONE.db"));
    // Names are compared case-sensitively, so "/DB/ONE.db" is opened afresh.
    EXPECT_EQ(fake.engine.calls.value(0), "OpenDatabase:/DB/ONE.db|SQLite Database");
    EXPECT_EQ(db->dBName(), "/DB/ONE.db");
}

TEST_F(DbDefFake, OpenFailureIsReportedAndChangesNothing)
{
    ASSERT_TRUE(open());
    DbDefDriver *before = db->Driver();
    prompts->calls.clear(); // (the unreadable table's message)
    // Status 3 fails the open, and its GetErrorText becomes the message text.
    fake.engine.openStatus = 3;
    EXPECT_FALSE(open("/db/two.db"));
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "fake error 3");
    // The title and the button style are fixed for this failure.
    EXPECT_EQ(prompts->lastMessage().title, "DB Open Failure");
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::OKOnly);
    // The old driver, name and open state all survive the failed open.
    EXPECT_EQ(db->Driver(), before);
    EXPECT_EQ(db->dBName(), "/db/one.db");
    EXPECT_TRUE(db->IsOpen());
}

TEST_F(DbDefFake, FieldTypesLeaveOutTheClosingRow)
{
    ASSERT_TRUE(open());
    EXPECT_EQ(MainMod::FieldTypes->Count(), 5);
    EXPECT_EQ(MainMod::FieldTypes->Item(QStringLiteral("(closing row)")), nullptr);
    EXPECT_TRUE(MainMod::FieldTypes->Item(QStringLiteral("Numeric"))->fDecimalPoint);

    // A catalogue holding only the closing row leaves an empty FieldTypes collection.
    fake.engine.fieldTypes = FieldTypeRows{{0, "(closing row)", 0, 0, false, false}};
    fake.engine.defs = defsOf({});
    ASSERT_TRUE(open("/db/two.db"));
    EXPECT_EQ(MainMod::FieldTypes->Count(), 0);

    // An answer that holds no rows at all is a run-time error for the caller.
    fake.engine.fieldTypes = std::nullopt;
    // nullopt comes back as a VbError thrown out of OpenExistingDB.
    EXPECT_THROW(open("/db/three.db"), VbError);
}

TEST_F(DbDefFake, TreeShowsTablesFieldsAndTypesAndSkipsUnreadableTables)
{
    ASSERT_TRUE(open());
    // Said once, with the reason when the engine gives none.
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_TRUE(prompts->lastMessage().text.endsWith(": its fields could not be read"));
    EXPECT_EQ(tree.roots(), QStringList({"Customers", "Orders"}));
    // Field names in capitals; the index row names the field in other letters.
    EXPECT_EQ(tree.childTexts("Customers"), QStringList({"*NAME", "ID"}));
    // A field node's key joins the table name and the upper-cased field name: "Customers" + "ID"
    // gives "CustomersID". A type node appends the type name, giving "CustomersIDInteger".
    EXPECT_EQ(tree.childTexts("CustomersNAME"), QStringList({"Character(30)"}));
    EXPECT_EQ(tree.childTexts("CustomersID"), QStringList({"Integer"}));
    // A Numeric field of length 8 with 2 decimals shows only its length.
    EXPECT_EQ(tree.childTexts("OrdersQTY"), QStringList({"Numeric(8)"}));
    const auto node = [&](const char *key) { return tree.nodes.at(tree.byKey.value(key)); };
    // Table, field and type nodes carry different images.
    EXPECT_EQ(node("Customers").image, TreeImage::Table);
    EXPECT_EQ(node("CustomersID").image, TreeImage::Field);
    EXPECT_EQ(node("CustomersIDInteger").image, TreeImage::Property);
    // Each table node is collapsed, and the first node, Customers, is selected.
    EXPECT_EQ(tree.collapsed, QSet<QString>({"Customers", "Orders"}));
    EXPECT_EQ(tree.selected, "Customers");
    EXPECT_TRUE(tree.editButtons);

    // The skipped table is in neither collection, and the pairing holds.
    ASSERT_EQ(MainMod::TableFieldSets->Count(), 2);
    // Items are numbered from 1. With Broken skipped, Orders is the second.
    EXPECT_EQ(MainMod::TableFieldSets->Item(2)->Tablename(), "Orders");
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    // Orders had no index rows, so its index collection is empty; Customers' single index keeps
    // its lower-case name.
    EXPECT_EQ(MainMod::IndexFields->Count(), 0);
    ASSERT_TRUE(db->EditExistingTable("Customers"));
    ASSERT_EQ(MainMod::IndexFields->Count(), 1);
    EXPECT_EQ(MainMod::IndexFields->Item(1)->Name(), "name");
    EXPECT_TRUE(MainMod::IndexFields->Item(1)->Ascending());
}

TEST_F(DbDefFake, NoTablesLeaveTheEditButtonsOff)
{
    // Both an empty table list and a default Definitions leave no nodes.
    for (const Definitions &defs : {defsOf({}), Definitions{}}) {
        fake.engine.defs = defs;
        // Set beforehand so the check proves that opening turns the buttons off.
        tree.editButtons = true;
        // Reopening a name that is already open does nothing, so the name is built from
        // tree.resets to give each pass one that is not open yet.
        ASSERT_TRUE(open(QStringLiteral("/db/%1.db").arg(tree.resets)));
        EXPECT_EQ(tree.NodeCount(), 0);
        EXPECT_FALSE(tree.editButtons);
        EXPECT_EQ(MainMod::TableFieldSets->Count(), 0);
    }
}

TEST_F(DbDefFake, DuplicateNamesKeepTheFirst)
{
    fake.engine.defs = defsOf({
        {"T1", FieldRows{{"A", Char, 5, 0}}, IndexRows{{"A", true}, {"a", false}}},
        // Spelled differently, so another table to the database.
        {"t1", FieldRows{{"B", Char, 5, 0}}, std::nullopt},
        // The same name again: the first stays.
        {"T1", FieldRows{{"D", Char, 5, 0}}, IndexRows{{"D", true}}},
        {"T2", FieldRows{{"C", Char, 5, 0}}, std::nullopt},
        // Two fields to the database, an index on both, a field named twice.
        {"T3", FieldRows{{"é", Char, 5, 0}, {"É", Char, 5, 0}}, IndexRows{{"é", true}, {"É", false}, {"é", true}}},
    });
    ASSERT_TRUE(open());
    // Four roots come from five entries; only the repeated "T1" is left out.
    EXPECT_EQ(tree.roots(), QStringList({"T1", "t1", "T2", "T3"}));
    ASSERT_EQ(MainMod::TableFieldSets->Count(), 4);
    ASSERT_TRUE(db->EditExistingTable("T3"));
    // T3's third index row repeats "é" and is dropped, leaving "é" then "É".
    ASSERT_EQ(MainMod::IndexFields->Count(), 2);
    EXPECT_EQ(MainMod::IndexFields->Item(2)->Name(), "É");
    ASSERT_TRUE(db->EditExistingTable("T1"));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("A"));
    // T1 keeps the first entry's fields, so D from the repeat is absent.
    EXPECT_FALSE(MainMod::CurTableFields->FieldExists("D"));
    // T1's index rows "A" and "a" leave one: the first, which is ascending.
    ASSERT_EQ(MainMod::IndexFields->Count(), 1);
    EXPECT_TRUE(MainMod::IndexFields->Item(1)->Ascending());
    ASSERT_TRUE(db->EditExistingTable("t1"));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("B"));
    EXPECT_EQ(MainMod::IndexFields->Count(), 0);
    // The pairing of field sets and index collections still holds after the skip.
    ASSERT_TRUE(db->EditExistingTable("T2"));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("C"));
    EXPECT_EQ(MainMod::IndexFields->Count(), 0);
}

TEST_F(DbDefFake, EditExistingTableFindsTheTableWhateverItsLetterCase)
{
    fake.engine.defs = defsOf({{"orders", FieldRows{{"QTY", Int, 4, 0}}, std::nullopt},
                               {"Parts", FieldRows{{"NO", Int, 4, 0}}, std::nullopt}});
    openClean();
    // Each spelling finds the table, and the field set keeps the stored name "orders".
    for (const char *name : {"orders", "ORDERS", "Orders"}) {
        // Reset on each pass so that a set left by the previous pass cannot satisfy the check.
        MainMod::CurTableFields.reset();
        ASSERT_TRUE(db->EditExistingTable(name)) << name;
        EXPECT_EQ(MainMod::CurTableFields->Tablename(), "orders");
    }
    // The engine is asked for the stored spelling, not the one passed in.
    EXPECT_EQ(fake.engine.calls.value(0), "SelectTable:orders");

    // The engine knows a table that was not loaded: no editing, and the
    // table being edited stays what it was.
    const auto before = MainMod::CurTableFields;
    EXPECT_FALSE(db->EditExistingTable("ghost"));
    EXPECT_EQ(MainMod::CurTableFields, before);
    EXPECT_TRUE(prompts->messages().isEmpty());

    fake.engine.selectStatus = 3;
    // Here the table is loaded but SelectTable fails: a titled message appears, and the edit is
    // again unchanged.
    EXPECT_FALSE(db->EditExistingTable("Parts"));
    EXPECT_EQ(prompts->lastMessage().title, "Table Select Failure");
    EXPECT_EQ(prompts->lastMessage().text, "fake error 3");
    EXPECT_EQ(MainMod::CurTableFields, before);
}

TEST_F(DbDefFake, ClosedDatabaseRefusesEditsWithoutAskingTheEngine)
{
    EXPECT_FALSE(db->EditNewTable());
    EXPECT_FALSE(db->EditExistingTable("Orders"));
    EXPECT_FALSE(db->DeleteTable("Orders"));
    EXPECT_FALSE(db->CloseDB());
    EXPECT_TRUE(fake.engine.calls.isEmpty());
    EXPECT_TRUE(prompts->messages().isEmpty());
}

TEST_F(DbDefFake, NewTableIsCreatedSetAndBuilt)
{
    openClean();
    ASSERT_TRUE(db->EditNewTable());
    ASSERT_EQ(MainMod::CurTableFields->FieldCount(), 0);
    ASSERT_EQ(MainMod::IndexFields->Count(), 0);
    QString a = "a", b = "b";
    MainMod::CurTableFields->AddTableField(a, Char, 12, 0);
    MainMod::CurTableFields->AddTableField(b, Num, 9, 2);
    const IndexRows index{{"A", false}};

    ASSERT_TRUE(db->SetFields("NEWT", index));
    // Another attempt on the same new table creates it again.
    ASSERT_TRUE(db->SetFields("NEWT", index));
    // Each SetFields on a new table runs CreateTable, SetFieldList and SetIndexList, in that
    // order.
    EXPECT_EQ(fake.engine.calls, QStringList({"CreateTable:NEWT", "SetFieldList", "SetIndexList", "CreateTable:NEWT",
                                              "SetFieldList", "SetIndexList"}));
    // Names reach the engine upper-cased: "a" and "b" become "A" and "B".
    EXPECT_EQ(fake.engine.lastFields, FieldRows({{"A", Char, 12, 0}, {"B", Num, 9, 2}}));
    EXPECT_EQ(fake.engine.lastIndex, index);

    fake.engine.calls.clear();
    ASSERT_TRUE(db->SaveTable("NEWT"));
    EXPECT_EQ(fake.engine.calls, QStringList({"BuildTable:NEWT", "ReadDefinitions"}));
    EXPECT_EQ(prompts->lastMessage().text, "Build Table succeeded");
    EXPECT_EQ(prompts->lastMessage().title, Prompts::appTitle());
    // A successful build ends the edit and reloads the definitions, and the wait cursor is gone
    // afterwards.
    EXPECT_EQ(MainMod::CurTableFields, nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Building needs fields set since the last build.
    fake.engine.calls.clear();
    EXPECT_FALSE(db->SaveTable("NEWT"));
    EXPECT_TRUE(fake.engine.calls.isEmpty());
}

TEST_F(DbDefFake, ExistingTableIsNotCreatedAgain)
{
    openClean();
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    ASSERT_TRUE(db->SetFields("Orders", std::nullopt));
    // An existing table being edited is selected again rather than created, and an absent index is
    // handed on as nullopt.
    EXPECT_EQ(fake.engine.calls, QStringList({"SelectTable:Orders", "SetFieldList", "SetIndexList"}));
    EXPECT_EQ(fake.engine.lastIndex, std::nullopt);
}

TEST_F(DbDefFake, SetFieldsFailureAtEachStep)
{
    struct Case {
        const char *name;
        std::function<void(FakeEngine &)> fail;
        QStringList calls;
    };
    // Each case fails one step, and its expected calls stop at that step.
    const QList<Case> cases{
        {"create", [](FakeEngine &e) { e.createTableStatus = 4; }, {"CreateTable:NEWT"}},
        {"fields", [](FakeEngine &e) { e.fieldListStatus = 6; }, {"CreateTable:NEWT", "SetFieldList"}},
        {"index", [](FakeEngine &e) { e.indexStatus = 5; }, {"CreateTable:NEWT", "SetFieldList", "SetIndexList"}},
    };
    openClean();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case clears the calls and every status the previous case set.
        fake.engine = FakeEngine{};
        c.fail(fake.engine);
        // Each case begins a new table, so SetFields starts with CreateTable.
        ASSERT_TRUE(db->EditNewTable());
        QString f = "F";
        MainMod::CurTableFields->AddTableField(f, Char, 5, 0);
        // SetFields stops at the first failing step; the recorded calls show where.
        EXPECT_FALSE(db->SetFields("NEWT", std::nullopt));
        EXPECT_EQ(fake.engine.calls, c.calls);
        EXPECT_EQ(prompts->lastMessage().title, "Field Definition Error");
        // The text is the failing step's GetErrorText, e.g. "fake error 6" for the field list.
        EXPECT_TRUE(prompts->lastMessage().text.startsWith("fake error "));
        // Nothing is built after a failed SetFields.
        EXPECT_FALSE(db->SaveTable("NEWT"));
        EXPECT_FALSE(fake.engine.calls.contains("BuildTable:NEWT"));
    }
}

TEST_F(DbDefFake, BuildStatusesDecideTheMessagesAndResult)
{
    struct Case {
        qint16 status;
        bool result;
        QStringList texts, titles;
    };
    // Status 0 shows only the success note. Status 15 shows its error text and still counts as
    // built, ending the edit. Status 10 fails and keeps the edit.
    const QList<Case> cases{
        {0, true, {"Build Table succeeded"}, {Prompts::appTitle()}},
        {15, true, {"fake error 15", "Build Table succeeded"}, {"Build Table Error", Prompts::appTitle()}},
        {10, false, {"fake error 10"}, {"Build Table Error"}},
    };
    openClean();
    // The sentence shown is the build's own, though the reload after it succeeds.
    fake.engine.forgetsErrors = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        prompts->calls.clear();
        fake.engine.calls.clear();
        fake.engine.buildStatus = c.status;
        ASSERT_TRUE(db->EditExistingTable("Orders"));
        // Kept so that, after a failure, the test can check the same object is still the edit.
        const auto edited = MainMod::CurTableFields;
        QString added = "NOTE";
        edited->AddTableField(added, Char, 5, 0);
        ASSERT_TRUE(db->SetFields("Orders", std::nullopt));
        EXPECT_EQ(db->SaveTable("Orders"), c.result);
        QStringList texts, titles;
        for (const auto &m : prompts->messages()) {
            texts << m.text;
            titles << m.title;
            EXPECT_EQ(m.buttons, Msg::OKOnly);
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(titles, c.titles);
        // Whatever the status, the definitions are read again. A built table
        // ends the edit; one that was not built keeps it, edits and all.
        EXPECT_EQ(fake.engine.calls.last(), "ReadDefinitions");
        if (c.result) {
            EXPECT_EQ(MainMod::CurTableFields, nullptr);
        } else {
            EXPECT_EQ(MainMod::CurTableFields, edited);
            EXPECT_TRUE(edited->FieldExists("NOTE"));
            // The reload built a new set for Orders, so the kept edit is no longer the one in the
            // collection.
            EXPECT_NE(MainMod::TableFieldSets->Item("Orders"), edited);
        }
    }
}

// After a failed build the same edit is saved again: the engine is pointed at
// the table once more, then handed the fields that were kept.
TEST_F(DbDefFake, AFailedBuildCanBeSavedAgain)
{
    openClean();
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    QString added = "NOTE";
    MainMod::CurTableFields->AddTableField(added, Char, 5, 0);
    fake.engine.buildStatus = DbStatus::DataLoss;
    // The failed build keeps the edit with NOTE, so SetFields can hand it on again.
    ASSERT_TRUE(db->SetFields("Orders", std::nullopt));
    ASSERT_FALSE(db->SaveTable("Orders"));

    fake.engine.buildStatus = DbStatus::OK;
    fake.engine.calls.clear();
    ASSERT_TRUE(db->SetFields("Orders", std::nullopt));
    EXPECT_TRUE(db->SaveTable("Orders"));
    EXPECT_EQ(fake.engine.calls.mid(0, 4),
              (QStringList{"SelectTable:Orders", "SetFieldList", "SetIndexList", "BuildTable:Orders"}));
    // The fake's stored table shows the kept edit: QTY from the load, plus NOTE.
    EXPECT_EQ(fake.engine.table("Orders").fields,
              (FieldRows{{"QTY", Num, 8, 2}, {"NOTE", Char, 5, 0}}));

    // A new table is created again instead.
    ASSERT_TRUE(db->EditNewTable());
    QString only = "ID";
    MainMod::CurTableFields->AddTableField(only, Int, 4, 0);
    fake.engine.buildStatus = DbStatus::IoError;
    ASSERT_TRUE(db->SetFields("NEWT", std::nullopt));
    ASSERT_FALSE(db->SaveTable("NEWT"));
    fake.engine.buildStatus = DbStatus::OK;
    fake.engine.calls.clear();
    ASSERT_TRUE(db->SetFields("NEWT", std::nullopt));
    EXPECT_TRUE(db->SaveTable("NEWT"));
    // The retry's first call is CreateTable, and afterwards the fake holds NEWT.
    EXPECT_EQ(fake.engine.calls.first(), "CreateTable:NEWT");
    EXPECT_TRUE(fake.engine.has("NEWT"));
}

TEST_F(DbDefFake, SaveTableTrapsRunTimeErrors)
{
    openClean();
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    // The reload after the build meets a type the catalogue does not know.
    QString odd = "ODD";
    MainMod::CurTableFields->AddTableField(odd, 99, 4, 0);
    ASSERT_TRUE(db->SetFields("Orders", std::nullopt));
    // SaveTable traps the error: it returns false, shows no message box, and restores the wait
    // cursor.
    EXPECT_FALSE(db->SaveTable("Orders"));
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    fake.engine.calls.clear();
    // The trapped error leaves nothing pending, so a second save asks the engine for nothing.
    EXPECT_FALSE(db->SaveTable("Orders"));
    EXPECT_TRUE(fake.engine.calls.isEmpty());
}

TEST_F(DbDefFake, DeleteTableReportsEitherWay)
{
    openClean();
    // Set before deleting, so the reload after DeleteTable shows Orders gone.
    fake.engine.defs = defsOf({{"Customers", FieldRows{{"NAME", Char, 30, 0}}, std::nullopt}});
    ASSERT_TRUE(db->DeleteTable("Orders"));
    EXPECT_EQ(fake.engine.calls, QStringList({"DeleteTable:Orders", "ReadDefinitions"}));
    EXPECT_EQ(prompts->lastMessage().text, "Orders deleted");
    EXPECT_EQ(prompts->lastMessage().title, "File Delete Success");
    EXPECT_EQ(tree.roots(), QStringList({"Customers"}));

    fake.engine.calls.clear();
    fake.engine.deleteStatus = 9;
    EXPECT_FALSE(db->DeleteTable("Customers"));
    // A failed delete reads no definitions, and the tree keeps its table.
    EXPECT_EQ(fake.engine.calls, QStringList({"DeleteTable:Customers"}));
    // The failure text joins the table name, "not deleted; " and GetErrorText.
    EXPECT_EQ(prompts->lastMessage().text, "Customers not deleted; fake error 9");
    EXPECT_EQ(prompts->lastMessage().title, "File Delete Failure");
    EXPECT_EQ(tree.roots(), QStringList({"Customers"}));
}

TEST_F(DbDefFake, CancelEditsReloadsTheDefinitions)
{
    openClean();
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    QString extra = "EXTRA";
    MainMod::CurTableFields->AddTableField(extra, Int, 4, 0);
    // CancelEdits reloads the definitions, so reopening Orders finds no EXTRA and the tree shows
    // only QTY.
    db->CancelEdits();
    EXPECT_EQ(fake.engine.calls.last(), "ReadDefinitions");
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    EXPECT_FALSE(MainMod::CurTableFields->FieldExists("EXTRA"));
    EXPECT_EQ(tree.childTexts("Orders"), QStringList({"QTY"}));
}

TEST_F(DbDefFake, CloseDB)
{
    openClean();
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    ASSERT_TRUE(db->CloseDB());
    // After closing, the type is cleared but the name is kept; the edit ends, the tree is emptied,
    // and the menu hook hears false once.
    EXPECT_EQ(fake.engine.calls.last(), "CloseDatabase:");
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(db->dBType(), "");
    EXPECT_EQ(db->dBName(), "/db/one.db");
    EXPECT_EQ(MainMod::CurTableFields, nullptr);
    EXPECT_EQ(tree.NodeCount(), 0);
    EXPECT_EQ(closeMenu, QList<bool>({false}));
    // A second close finds nothing open.
    EXPECT_FALSE(db->CloseDB());

    // An engine failure is silent, and the database counts as closed all the same.
    ASSERT_TRUE(open("/db/two.db"));
    fake.engine.closeStatus = 2;
    prompts->calls.clear();
    // Status 2 makes CloseDB return false, yet the database is shut: no message, no longer open,
    // the type kept, and the hook not called again.
    EXPECT_FALSE(db->CloseDB());
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(db->dBType(), "SQLite Database");
    EXPECT_EQ(closeMenu.size(), 1);
}

TEST_F(DbDefFake, NewDBReadsNoDefinitions)
{
    ASSERT_TRUE(open());
    fake.engine.calls.clear();
    ASSERT_TRUE(db->NewDB("/db/new.db", FakeDriverScope::Type));
    // Creating calls CreateDatabase and GetFieldTypes only; with no ReadDefinitions, the tree
    // stays empty.
    EXPECT_EQ(fake.engine.calls,
              QStringList({"CreateDatabase:/db/new.db|SQLite Database", "GetFieldTypes:SQLite Database"}));
    EXPECT_EQ(tree.NodeCount(), 0);
    EXPECT_EQ(db->dBName(), "/db/new.db");
    // The last load stays until the next one.
    EXPECT_EQ(MainMod::TableFieldSets->Count(), 2);

    fake.engine.createDbStatus = 4;
    // A failed create shows "New DB Failure" and keeps the previous name.
    EXPECT_FALSE(db->NewDB("/db/other.db", FakeDriverScope::Type));
    EXPECT_EQ(prompts->lastMessage().title, "New DB Failure");
    EXPECT_EQ(prompts->lastMessage().text, "fake error 4");
    EXPECT_EQ(db->dBName(), "/db/new.db");
}

TEST_F(DbDefFake, UnknownTypeOrDriverIsARunTimeError)
{
    try {
        open();
        // An unknown type throws VbError InvalidCall out of OpenExistingDB.
        db->OpenExistingDB("/db/x.db", "No Such Type");
        FAIL() << "no error";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), VbError::InvalidCall);
    }
    // With the factory for the SQLite type removed, NewDB throws.
    DriverFactory::Unregister(DriverRegistry::Find(QStringLiteral("SQLite Database"))->progId);
    EXPECT_THROW(db->NewDB("/db/y.db", FakeDriverScope::Type), VbError);
    // The failed NewDB leaves the last opened name in place.
    EXPECT_EQ(db->dBName(), "/db/one.db");
}

TEST_F(DbDefFake, DriverHelpersPassThrough)
{
    QList<qint64> progress;
    // Set before opening; the build later reports through it.
    db->SetProgressCallback([&](qint64 done, qint64 total) { progress << done << total; });
    openClean();
    fake.engine.singleTable = "ONLY";
    // GetSingleTableName passes the engine's answer straight through.
    EXPECT_EQ(db->GetSingleTableName(), "ONLY");

    // The index handed on directly; its status is not looked at.
    fake.engine.indexStatus = 5;
    db->SetIndices(IndexRows{{"QTY", true}});
    EXPECT_EQ(fake.engine.lastIndex, IndexRows({{"QTY", true}}));
    EXPECT_TRUE(prompts->messages().isEmpty());

    fake.engine.indexStatus = 0;
    fake.engine.buildRows = 2;
    ASSERT_TRUE(db->EditExistingTable("Orders"));
    ASSERT_TRUE(db->SetFields("Orders", std::nullopt));
    ASSERT_TRUE(db->SaveTable("Orders"));
    // Two reports reach the callback, each appended as done then total: 1 of 2, then 2 of 2.
    EXPECT_EQ(progress, QList<qint64>({1, 2, 2, 2}));
    // No transaction is left open after the build.
    EXPECT_FALSE(db->TransOutstanding());
}
