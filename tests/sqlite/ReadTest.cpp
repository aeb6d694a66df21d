// Opening, creating and reading SQLite files: the type catalogue, how
// declared types read, which index the editor sees.
#include "SqliteFixture.h"

#include <QFile>

// The loop stops one row short, so rows 0 to 8 must carry codes 1 to 9 in catalogue order and the
// tenth, closing row is not held to a code. Asking for any type other than kType gets no catalogue
// at all.
TEST_F(SqliteTest, FieldTypesAreCodedInCatalogueOrderWithAClosingRow)
{
    const auto rows = drv.GetFieldTypes(kType);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 10);
    QStringList names;
    for (int i = 0; i < rows->size() - 1; ++i) {
        EXPECT_EQ(rows->at(i).code, i + 1);
        names << rows->at(i).description;
    }
    EXPECT_EQ(names.join(','), "Character,Numeric,Integer,Float,Date,DateTime,Logical,Text,Binary");
    EXPECT_TRUE(rows->at(0).varyingSize);
    EXPECT_TRUE(rows->at(1).decimalPoint);
    EXPECT_FALSE(rows->at(2).varyingSize);
    EXPECT_LE(rows->at(0).maxSize, 32767);
    EXPECT_FALSE(drv.GetFieldTypes(QStringLiteral("dBASE Folder")));
}

// Each case becomes one column cN of a single table, so got[k] is compared with case k once its
// name is filled in. The expected rows show the reading rules. A sized character type keeps its
// size, but VARCHAR(99999) is capped at 32767. A bare VARCHAR becomes type 8 with no length, and
// an empty declared type reads as type 9. FLOATING POINT reads as type 3, like INT, rather than
// type 4.
TEST_F(SqliteTest, DeclaredTypesReadAsTheNearestFieldType)
{
    struct Case {
        const char *declared;
        FieldRow expected;
    };
    const Case cases[] = {
        {"VARCHAR(20)", F("", 1, 20)},       {"nvarchar ( 12 )", F("", 1, 12)},  {"CHAR(3)", F("", 1, 3)},
        {"NUMERIC(10,2)", F("", 2, 10, 2)},  {"DECIMAL(5)", F("", 2, 5)},        {"MONEY", F("", 2, 10)},
        {"INT", F("", 3, 8)},                {"BIGINT", F("", 3, 8)},            {"FLOATING POINT", F("", 3, 8)},
        {"DOUBLE PRECISION", F("", 4, 8)},   {"REAL", F("", 4, 8)},              {"DATE", F("", 5, 10)},
        {"DATETIME", F("", 6, 19)},          {"TIMESTAMP", F("", 6, 19)},        {"BOOLEAN", F("", 7, 1)},
        {"TEXT", F("", 8)},                  {"VARCHAR", F("", 8)},              {"CLOB", F("", 8)},
        {"BLOB", F("", 9)},                  {"", F("", 9)},                     {"VARCHAR(99999)", F("", 1, 32767)},
        // SQLite folds ASCII letters only: these are NUMERIC, not INT and REAL.
        {"ınt", F("", 2, 10)},               {"ﬂoat", F("", 2, 10)},
    };
    QStringList cols;
    int i = 0;
    for (const auto &c : cases)
        cols << QStringLiteral("c%1 %2").arg(i++).arg(QString::fromUtf8(c.declared));
    // The table is written through the test's own connection before the driver opens the file, so
    // the driver reads a schema it did not create.
    sql(QStringLiteral("CREATE TABLE t (%1)").arg(cols.join(", ")));
    open();
    const FieldRows got = fieldsOf("t");
    ASSERT_EQ(got.size(), int(std::size(cases)));
    for (int k = 0; k < got.size(); ++k) {
        FieldRow want = cases[k].expected;
        want.name = QStringLiteral("c%1").arg(k);
        // The streamed text, shown only on failure, gives the type, length and decimals that were
        // actually read.
        EXPECT_EQ(got[k], want) << cases[k].declared << " read as " << got[k].type << "/" << got[k].length << "/"
                                << got[k].decimals;
    }
}

// NotFound and BadFile are checked against the wording GetErrorText gives them as well as against
// the status. The 4096 bytes of 'x' make a file that exists but has no SQLite header. The last
// check shows that after all these refusals ReadDefinitions still has no table list.
TEST_F(SqliteTest, OpenAndCreateRefuseWhatTheyCannotUse)
{
    EXPECT_EQ(drv.OpenDatabase(path, kType), DbStatus::NotFound);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::NotFound).contains("does not exist"));

    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(4096, 'x'));
    text.close();
    EXPECT_EQ(drv.OpenDatabase(path, kType), DbStatus::BadFile);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::BadFile).contains("not a SQLite database"));
    EXPECT_EQ(drv.CreateDatabase(path, kType), DbStatus::AlreadyExists);
    EXPECT_EQ(drv.CreateDatabase(dir.filePath("no/such/folder.db"), kType), DbStatus::NotFound);
    EXPECT_EQ(drv.OpenDatabase(path, QStringLiteral("dBASE Table")), DbStatus::Unsupported);
    EXPECT_FALSE(drv.ReadDefinitions().tableNames);
}

// A new database must already have a size on disk, an empty table list rather than none, and no
// single table name. The schema_version of 0 is read over a separate connection after closing, and
// shows that nothing was added to the schema.
TEST_F(SqliteTest, CreatedDatabaseIsARealFileWithNoTables)
{
    ASSERT_EQ(drv.CreateDatabase(path, kType), DbStatus::OK);
    EXPECT_TRUE(QFileInfo(path).size() > 0);
    const Definitions defs = drv.ReadDefinitions();
    ASSERT_TRUE(defs.tableNames);
    EXPECT_TRUE(defs.tableNames->isEmpty());
    EXPECT_EQ(drv.GetSingleTableName(), QString());
    EXPECT_EQ(drv.CloseDatabase(), DbStatus::OK);
    EXPECT_EQ(one("PRAGMA schema_version"), "0");
}

// The AUTOINCREMENT insert makes SQLite create sqlite_sequence, ANALYZE makes sqlite_stat1, and
// fts5 adds its own shadow tables. None of these, nor the view, may appear. alpha sorts before
// Beta regardless of case, and Beta keeps its capital. The fts5 table is listed with its column
// body read as a field.
TEST_F(SqliteTest, ListsUserTablesOnlyAndKeepsTheirExactNames)
{
    sql("CREATE TABLE Beta (a INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO Beta DEFAULT VALUES;"
        "CREATE TABLE alpha (x TEXT); CREATE VIEW v AS SELECT * FROM alpha;"
        "CREATE VIRTUAL TABLE docs USING fts5(body); ANALYZE;");
    open();
    const Definitions defs = drv.ReadDefinitions();
    ASSERT_TRUE(defs.tableNames);
    EXPECT_EQ(defs.tableNames->join(','), "alpha,Beta,docs");
    ASSERT_EQ(defs.fields.size(), 3);
    ASSERT_TRUE(defs.fields[2]);
    EXPECT_EQ(defs.fields[2]->first().name, "body");
}

// The expression index, the partial index and the UNIQUE index on t are passed over. t_main is
// then chosen over t_later because it was created first, and its DESC column reads as ascending
// false.
TEST_F(SqliteTest, TheIndexIsTheFirstPlainOneInCreationOrder)
{
    sql("CREATE TABLE t (a INT, b TEXT, c REAL);"
        "CREATE INDEX t_expr ON t (lower(b));"
        "CREATE INDEX t_part ON t (a) WHERE a > 0;"
        "CREATE UNIQUE INDEX t_rule ON t (c);"
        "CREATE INDEX t_main ON t (b DESC, a);"
        "CREATE INDEX t_later ON t (c);"
        "CREATE TABLE u (a INT UNIQUE, b INT);");
    open();
    const auto ix = indexOf("t");
    ASSERT_TRUE(ix);
    EXPECT_EQ(*ix, (IndexRows{{"b", false}, {"a", true}}));
    EXPECT_FALSE(indexOf("u")) << "a UNIQUE constraint's own index is not the table's index";
    // v is created after open(), so this check also relies on ReadDefinitions rereading the schema
    // on each call.
    sql("CREATE TABLE v (a INT); CREATE UNIQUE INDEX v_rule ON v (a);");
    EXPECT_FALSE(indexOf("v")) << "nor is a UNIQUE index: it is a rule, not the editor's index";
}

// A table SQLite cannot describe is left out with SQLite's reason, and the
// others are read.
TEST_F(SqliteTest, ATableThatCannotBeReadSaysWhy)
{
    // writable_schema lets the test insert a schema row for a virtual table whose module does not
    // exist. SQLite then cannot describe vt, while a stays readable.
    sql("CREATE TABLE a (x INT); PRAGMA writable_schema = ON;"
        "INSERT INTO sqlite_schema VALUES ('table', 'vt', 'vt', 0, 'CREATE VIRTUAL TABLE vt USING nosuchmod(a)');");
    open();
    const Definitions d = drv.ReadDefinitions();
    ASSERT_TRUE(d.tableNames);
    // Positions are looked up by name, and errors is read at the same position as fields.
    const int vt = int(d.tableNames->indexOf(QStringLiteral("vt")));
    const int a = int(d.tableNames->indexOf(QStringLiteral("a")));
    ASSERT_GE(vt, 0);
    ASSERT_GE(a, 0);
    EXPECT_FALSE(d.fields[vt].has_value());
    EXPECT_TRUE(d.errors.value(vt).contains(QLatin1String("nosuchmod"))) << d.errors.value(vt).toStdString();
    EXPECT_TRUE(d.fields[a].has_value());
    EXPECT_TRUE(d.errors.value(a).isEmpty());
}
