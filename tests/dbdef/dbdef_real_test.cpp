// The definition object over the real SQLite and dBASE drivers, on files in
// a temporary folder.

#include "tests/dbdef/RecordingTree.h"

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "tests/dbase/DbfTestUtil.h"
#include "tests/support/ScriptedPrompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {
struct Kind {
    const char *name;
    const char *type;
    const char *location; // inside the temporary folder
    bool index;
};

void PrintTo(const Kind &k, std::ostream *os)
{
    *os << k.name;
}

// A database of the test's own, over the real drivers.
class DbDefBase : public ::testing::Test {
protected:
    ScriptedPromptsScope prompts;
    QTemporaryDir dir;
    RecordingTree tree;
    std::unique_ptr<DBDefClass> db;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = fresh();
    }

    void TearDown() override
    {
        if (db && db->IsOpen())
            db->CloseDB();
        db.reset();
        MainMod::CurTableFields.reset();
        MainMod::IndexFields.reset();
        MainMod::TableFieldSets.reset();
        MainMod::FieldTypes.reset();
    }

    std::unique_ptr<DBDefClass> fresh()
    {
        auto d = std::make_unique<DBDefClass>();
        d->SetTreeProvider([this] { return &tree; });
        return d;
    }

    static qint16 code(const char *description)
    {
        const auto t = MainMod::FieldTypes->Item(QString::fromLatin1(description));
        EXPECT_NE(t, nullptr) << description;
        return t ? qint16(t->fType) : 0;
    }

    // A new dBASE folder in the temporary folder holding `table`, of one field.
    QString dbaseFolderWith(const QString &table)
    {
        const QString folder = dir.filePath("shop");
        EXPECT_TRUE(db->NewDB(folder, "dBASE Folder")) << prompts->lastMessage().text.toStdString();
        EXPECT_TRUE(db->EditNewTable());
        QString name = "NAME";
        MainMod::CurTableFields->AddTableField(name, code("Character"), 20, 0);
        EXPECT_TRUE(db->SetFields(table, std::nullopt));
        EXPECT_TRUE(db->SaveTable(table));
        return folder;
    }
};

class DbDefReal : public DbDefBase, public ::testing::WithParamInterface<Kind> {
protected:
    QString location() const { return dir.filePath(QString::fromLatin1(GetParam().location)); }
    QString type() const { return QString::fromLatin1(GetParam().type); }

    // Builds a table of two fields, indexed on the second where the type can.
    void buildTable(const QString &name)
    {
        ASSERT_TRUE(db->EditNewTable());
        QString custno = "custno", amount = "amount";
        MainMod::CurTableFields->AddTableField(custno, code("Character"), 8, 0);
        MainMod::CurTableFields->AddTableField(amount, code("Numeric"), 10, 2);
        const std::optional<IndexRows> index =
            GetParam().index ? std::optional<IndexRows>(IndexRows{{"amount", false}}) : std::nullopt;
        ASSERT_TRUE(db->SetFields(name, index)) << prompts->lastMessage().text.toStdString();
        ASSERT_TRUE(db->SaveTable(name)) << prompts->lastMessage().text.toStdString();
        EXPECT_EQ(prompts->lastMessage().text, "Build Table succeeded");
    }
};
}

TEST_P(DbDefReal, TableWithSmallLettersIsBuiltFoundEditedAndDeleted)
{
    ASSERT_TRUE(db->NewDB(location(), type())) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(tree.NodeCount(), 0);
    buildTable("orders");
    EXPECT_EQ(tree.roots(), QStringList({"orders"}));
    EXPECT_TRUE(tree.editButtons);

    // A second program session opens the file and finds the table by its own name.
    db->CloseDB();
    db = fresh();
    ASSERT_TRUE(db->OpenExistingDB(location(), type())) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(tree.roots(), QStringList({"orders"}));
    EXPECT_EQ(tree.selected, "orders");
    EXPECT_TRUE(tree.collapsed.contains("orders"));
    const QString amountText = GetParam().index ? "*AMOUNT" : "AMOUNT";
    EXPECT_EQ(tree.childTexts("orders"), QStringList({"CUSTNO", amountText}));
    EXPECT_EQ(tree.childTexts("ordersCUSTNO"), QStringList({"Character(8)"}));

    ASSERT_TRUE(db->EditExistingTable("orders"));
    ASSERT_NE(MainMod::CurTableFields, nullptr);
    EXPECT_EQ(MainMod::CurTableFields->Tablename(), "orders");
    qint16 t = 0, len = 0, dec = 0;
    ASSERT_TRUE(MainMod::CurTableFields->GetField("AMOUNT", t, len, dec));
    EXPECT_EQ(t, code("Numeric"));
    EXPECT_EQ(len, 10);
    EXPECT_EQ(dec, 2);
    EXPECT_EQ(MainMod::IndexFields->Count(), GetParam().index ? 1 : 0);
    if (GetParam().index) {
        EXPECT_FALSE(MainMod::IndexFields->Item(1)->Ascending());
    }

    // A table the engine does not have is refused with its message.
    prompts->calls.clear();
    EXPECT_FALSE(db->EditExistingTable("nosuch"));
    EXPECT_EQ(prompts->lastMessage().title, "Table Select Failure");
    EXPECT_FALSE(prompts->lastMessage().text.isEmpty());

    ASSERT_TRUE(db->DeleteTable("orders"));
    EXPECT_EQ(prompts->lastMessage().text, "orders deleted");
    EXPECT_EQ(tree.NodeCount(), 0);
    EXPECT_FALSE(tree.editButtons);
    EXPECT_EQ(MainMod::TableFieldSets->Count(), 0);

    prompts->calls.clear();
    EXPECT_FALSE(db->DeleteTable("orders"));
    EXPECT_EQ(prompts->lastMessage().title, "File Delete Failure");
    EXPECT_TRUE(prompts->lastMessage().text.startsWith("orders not deleted; "));
}

TEST_P(DbDefReal, ARenamedFieldIsPlannedAndSavedWithItsValues)
{
    const bool sqlite = QString::fromLatin1(GetParam().name) == QLatin1String("SQLite");
    ASSERT_TRUE(db->NewDB(location(), type())) << prompts->lastMessage().text.toStdString();
    buildTable("orders");
    if (sqlite) {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(location().toUtf8().constData(), &h), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(h, "INSERT INTO orders VALUES ('c1', 12.5)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    ASSERT_TRUE(db->EditExistingTable("orders"));
    QString name = QStringLiteral("customer");
    ASSERT_TRUE(MainMod::CurTableFields->RenameField("CUSTNO", name));
    const std::optional<IndexRows> index =
        GetParam().index ? std::optional<IndexRows>(IndexRows{{"amount", false}}) : std::nullopt;
    prompts->calls.clear();
    EXPECT_EQ(db->PlanTable("orders").status, DbStatus::NoTable) << "no fields handed over yet";
    ASSERT_TRUE(db->SetFields("orders", index)) << prompts->lastMessage().text.toStdString();

    const BuildPlan plan = db->PlanTable("orders");
    EXPECT_EQ(plan.status, DbStatus::OK) << plan.refusal.value_or(QString()).toStdString();
    EXPECT_EQ(plan.strategy, sqlite ? BuildPlan::Strategy::InPlace : BuildPlan::Strategy::Rebuild);
    ASSERT_EQ(plan.changes.size(), 1);
    EXPECT_EQ(plan.changes[0].kind, PlanChange::Kind::Rename);
    EXPECT_EQ(plan.changes[0].from, "CUSTNO");
    EXPECT_EQ(plan.changes[0].to, "CUSTOMER");
    EXPECT_TRUE(prompts->calls.isEmpty()) << "planning shows nothing";

    ASSERT_TRUE(db->SaveTable("orders")) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(tree.childTexts("orders").value(0), "CUSTOMER");
    if (sqlite) {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(location().toUtf8().constData(), &h), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT CUSTOMER || amount FROM orders", -1, &s, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "c112.5");
        sqlite3_finalize(s);
        sqlite3_close(h);
    }
}

TEST_P(DbDefReal, OpeningWhatIsNotADatabaseIsReported)
{
    const QString path = location();
    if (QString::fromLatin1(GetParam().name) == QLatin1String("dBASEFolder")) {
        // A folder type given a missing folder.
        EXPECT_FALSE(db->OpenExistingDB(path + "/missing", type()));
    } else {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2048, 'x'));
        f.close();
        EXPECT_FALSE(db->OpenExistingDB(path, type()));
    }
    EXPECT_EQ(prompts->lastMessage().title, "DB Open Failure");
    EXPECT_FALSE(prompts->lastMessage().text.isEmpty());
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(db->dBName(), "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, DbDefReal,
                         ::testing::Values(Kind{"SQLite", "SQLite Database", "shop.db", true},
                                           Kind{"dBASEFolder", "dBASE Folder", "shop", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DbDefBase, UnreadableDbaseTableIsLeftOutAndSingleTableNamesItsTable)
{
    const QString folder = dbaseFolderWith("PARTS");

    // A file with a table's name that holds no table.
    QFile junk(folder + "/JUNK.dbf");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a table");
    junk.close();
    db->CancelEdits();
    EXPECT_EQ(tree.roots(), QStringList({"PARTS"}));
    ASSERT_EQ(MainMod::TableFieldSets->Count(), 1);
    db->CloseDB();

    db = fresh();
    ASSERT_TRUE(db->OpenExistingDB(folder + "/PARTS.dbf", "dBASE Table")) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(db->GetSingleTableName().toUpper(), "PARTS");
    EXPECT_EQ(tree.roots().size(), 1);
    ASSERT_TRUE(db->EditExistingTable(db->GetSingleTableName()));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("NAME"));
}

// A dBASE table deleted with a companion file left behind (here a folder
// under its name, which nobody can unlink) is gone from the tree, and the
// user is told both.
TEST_F(DbDefBase, DbaseDeleteThatLeavesAFileBehindSaysSoAndReloads)
{
    const QString folder = dbaseFolderWith("GONE");
    ASSERT_TRUE(QDir(folder).mkpath("GONE.cpg/inside"));

    EXPECT_TRUE(db->DeleteTable("GONE"));
    EXPECT_EQ(prompts->lastMessage().title, "File Delete Success");
    EXPECT_EQ(prompts->lastMessage().text,
              "GONE deleted\n\nTable \"GONE\" was deleted, but GONE.cpg could not be removed.");
    EXPECT_TRUE(tree.roots().isEmpty());
    EXPECT_EQ(MainMod::TableFieldSets->Count(), 0);
}

// Stored field names in small letters are shown in capitals but handed back
// as stored: a dBASE table opened and saved without a change stays as it
// was, byte for byte.
TEST_F(DbDefBase, DbaseTableWithSmallLetterNamesSavedUnchangedStaysAsItWas)
{
    const QString folder = dir.filePath("shop");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray dbf = dbtest::makeDbf({{"name", 'C', 10}, {"qty", 'N', 5}, {"note", 'M', 10}},
                                           {{{"Ann", "3", "1"}}, {{"Bob", "", ""}}}, 0x83);
    const QByteArray dbt = dbtest::makeDbt({"a note"});
    dbtest::writeFile(folder + "/stock.dbf", dbf);
    dbtest::writeFile(folder + "/stock.dbt", dbt);

    ASSERT_TRUE(db->OpenExistingDB(folder, "dBASE Folder")) << prompts->lastMessage().text.toStdString();
    ASSERT_TRUE(db->EditExistingTable("stock"));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("QTY"));
    ASSERT_TRUE(db->SetFields("stock", std::nullopt)) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(db->PlanTable("stock").strategy, BuildPlan::Strategy::None);
    ASSERT_TRUE(db->SaveTable("stock")) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(dbtest::readFile(folder + "/stock.dbf"), dbf);
    EXPECT_EQ(dbtest::readFile(folder + "/stock.dbt"), dbt);
    EXPECT_EQ(dbtest::filesIn(folder), QStringList({"stock.dbf", "stock.dbt"}));
}

// SQLite folds ASCII letters only: "Ü" and "ü" are two tables, and each is
// shown and edited as itself.
TEST_F(DbDefBase, SqliteTablesThatDifferBeyondAsciiCaseAreBothShownAndEdited)
{
    const QString file = dir.filePath("u.db");
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE \"Ü\"(a INT); CREATE TABLE \"ü\"(b INT, c TEXT);"
                           "INSERT INTO \"ü\" VALUES (1, 'x');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    ASSERT_TRUE(db->OpenExistingDB(file, "SQLite Database")) << prompts->lastMessage().text.toStdString();
    EXPECT_EQ(tree.roots(), QStringList({"Ü", "ü"}));
    ASSERT_EQ(MainMod::TableFieldSets->Count(), 2);
    ASSERT_TRUE(db->EditExistingTable("ü"));
    EXPECT_EQ(MainMod::CurTableFields->Tablename(), "ü");
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("C"));

    // A field added to "ü" lands there, and "Ü" keeps its own.
    QString d = "d";
    MainMod::CurTableFields->AddTableField(d, code("Integer"), 0, 0);
    ASSERT_TRUE(db->SetFields("ü", std::nullopt)) << prompts->lastMessage().text.toStdString();
    ASSERT_TRUE(db->SaveTable("ü")) << prompts->lastMessage().text.toStdString();
    ASSERT_TRUE(db->EditExistingTable("ü"));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("D"));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("B"));
    ASSERT_TRUE(db->EditExistingTable("Ü"));
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists("A"));
    EXPECT_FALSE(MainMod::CurTableFields->FieldExists("D"));
}
