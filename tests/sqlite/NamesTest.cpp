// Names and schema text that SQLite accepts survive a rebuild: which stored
// column a field is, which table a name means, type words, bytes that are
// no UTF-8, and the widest table SQLite allows.
#include "SqliteFixture.h"

TEST_F(SqliteTest, EachFieldIsTheStoredColumnOfThatNameByOneRule)
{
    struct Case {
        const char *what;
        QString schema; // table t, one record
        FieldRows fields;
        qint16 status;
        QString columns; // the columns afterwards, in order
        QString values;  // the record afterwards
    };
    const Case cases[] = {
        // Capitals one character at a time: ß, ı, ﬁ and ŉ have no capital of one character and stay.
        {"sharp s", "CREATE TABLE t(id INTEGER PRIMARY KEY, straße TEXT); INSERT INTO t VALUES (1, 'x');",
         {F("ID", 3), F("STRAßE", 8)}, DbStatus::OK, "id,straße", "1|x"},
        {"dotless i, ligature, n with apostrophe",
         "CREATE TABLE t(ıd INT, ﬁle TEXT, ŉame TEXT); INSERT INTO t VALUES (1, 'f', 'n');",
         {F("ŉAME", 8), F("ﬁLE", 8), F("ID", 3)}, DbStatus::OK, "ŉame,ﬁle,ıd", "n|f|1"},
        // é and É are two columns to SQLite: the exact spelling decides.
        {"exact small", "CREATE TABLE t(é INT, \"É\" TEXT, a INT); INSERT INTO t VALUES (1, 2, 3);",
         {F("a", 3), F("é", 3)}, DbStatus::OK, "a,é", "3|1"},
        {"exact capital", "CREATE TABLE t(é INT, \"É\" TEXT, a INT); INSERT INTO t VALUES (1, 2, 3);",
         {F("a", 3), F("É", 3)}, DbStatus::OK, "a,É", "3|2"},
        // A column another field names exactly is not a candidate: "É" is then a new column.
        {"claimed", "CREATE TABLE t(é INT); INSERT INTO t VALUES (1);", {F("É", 3), F("é", 3)}, DbStatus::OK,
         "É,é", "NULL|1"},
        // Two columns fold alike and neither is spelled so: refused, never guessed.
        {"ambiguous", "CREATE TABLE t(éa TEXT, \"Éa\" TEXT); INSERT INTO t VALUES ('a', 'b');", {F("ÉA", 8)},
         DbStatus::BadField, "éa,Éa", "a|b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        sql(c.schema);
        open();
        EXPECT_EQ(build("t", "T", c.fields), c.status) << err(c.status);
        if (c.status == DbStatus::BadField) {
            const QString text = drv.GetErrorText(c.status);
            EXPECT_TRUE(text.contains("\"éa\"") && text.contains("\"Éa\"")) << text.toStdString();
        }
        drv.CloseDatabase();
        EXPECT_EQ(rows("SELECT name FROM pragma_table_info('t')").join(','), c.columns);
        EXPECT_EQ(one("SELECT * FROM t"), c.values);
    }
}

TEST_F(SqliteTest, EachTableNameMeansOneTable)
{
    sql("CREATE TABLE ü (a INT); INSERT INTO ü VALUES (1);"
        "CREATE TABLE éa (a INT); CREATE TABLE \"Éa\" (a INT);");
    open();
    // Selected in capitals and built under the same capitals: the table keeps its name.
    ASSERT_EQ(build("Ü", "Ü", {F("A", 3), F("B", 8)}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT group_concat(name) FROM pragma_table_info('ü')"), "a,B");
    EXPECT_EQ(one("SELECT a FROM ü"), "1");
    EXPECT_EQ(drv.SelectTable("ÉA"), DbStatus::BadName);
    // A new name that differs from a table's in letter case only is refused:
    // the program could not tell the two apart.
    EXPECT_EQ(drv.CreateTable("ÉA"), DbStatus::AlreadyExists);
    EXPECT_EQ(drv.CreateTable("Ü"), DbStatus::AlreadyExists);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::AlreadyExists).contains("\"ü\"")) << err(DbStatus::AlreadyExists);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::BadName).contains("\"Éa\"")) << err(DbStatus::BadName);
    // A spelling that is exactly one table's is that table.
    EXPECT_EQ(build("Éa", "Éa", {F("a", 3), F("X", 3)}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT group_concat(name) FROM pragma_table_info('éa')"), "a");
    EXPECT_EQ(drv.DeleteTable("Éa"), DbStatus::OK);
    EXPECT_EQ(rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"), (QStringList{"éa", "ü"}));
    // The table "ü" selected, a build under the exact name of another table is a rename that is refused.
    sql("CREATE TABLE \"Ü\" (z INT)");
    ASSERT_EQ(drv.SelectTable("ü"), DbStatus::OK);
    ASSERT_EQ(drv.SetFieldList({F("a", 3), F("B", 8)}), DbStatus::OK);
    ASSERT_EQ(drv.SetIndexList(std::nullopt), DbStatus::OK);
    EXPECT_EQ(drv.BuildTable("Ü"), DbStatus::AlreadyExists);
}

TEST_F(SqliteTest, TypeWordsAndNamesAreReadAsSqliteReadsThem)
{
    struct Case {
        const char *what;
        const char *column; // the definition of the column "a" (or its name) before ", b INT"
        QString name;       // the stored name
    };
    const Case cases[] = {
        {"GENERATED as a type", "a generated", "a"},
        {"GENERATED after a type", "a INT generated", "a"},
        {"GENERATED ALWAYS without AS", "a generated always", "a"},
        {"a name starting with a non-ASCII digit as a type", "a ٣x", "a"},
        {"no-break space starts a name", "\u00a0a INT", "\u00a0a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        sql(QStringLiteral("CREATE TABLE t(%1, b INT); INSERT INTO t VALUES ('7', 2);").arg(QString::fromUtf8(c.column)));
        open();
        const FieldRows before = fieldsOf("t");
        ASSERT_EQ(before.size(), 2);
        EXPECT_EQ(before[0].name, c.name);
        // Its type changes and it moves behind b.
        EXPECT_EQ(build("t", "T", {F("B", 3), F(c.name, 1, 5)}), DbStatus::OK) << err(DbStatus::BadField);
        drv.CloseDatabase();
        EXPECT_EQ(rows("SELECT name || ' ' || type FROM pragma_table_info('t')"),
                  (QStringList{"b INT", c.name + " VARCHAR(5)"}));
        EXPECT_EQ(one("SELECT b || ',' || \"" + c.name + "\" FROM t"), "2,7");
    }
}

TEST_F(SqliteTest, NamesThatAreNoUtf8KeepTheirColumns)
{
    // Written with raw bytes: SQLite keeps names as bytes.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t(\"a\xff\" INT, b INT); INSERT INTO t VALUES (1, 2);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    open();
    const FieldRows read = fieldsOf("t");
    ASSERT_EQ(read.size(), 2);
    // The name as the driver hands it back, and as a person sees it (U+FFFD).
    for (const QString &name : {read[0].name, QStringLiteral("a\ufffd")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(build("t", "T", {F("B", 3), F(name, 3)}), DbStatus::OK) << err(1);
        ASSERT_EQ(build("t", "T", {F(name, 3), F("B", 3)}), DbStatus::OK) << err(1);
        EXPECT_EQ(rows("SELECT * FROM t"), QStringList{"1|2"}) << "the values, not the name as a string";
    }
    EXPECT_EQ(one("SELECT count(*) FROM pragma_table_info('t') WHERE name = CAST(X'61FF' AS TEXT)"), "1");
}

TEST_F(SqliteTest, TheWidestTableSqliteAllowsCanBeRebuilt)
{
    // 2,000 columns, the first NOT NULL, records with gaps in their rowids;
    // the last column moves second.
    QStringList cols{"c0 INT NOT NULL"};
    FieldRows fields;
    for (int i = 1; i < 2000; ++i)
        cols << QStringLiteral("c%1 INT").arg(i);
    sql(QStringLiteral("CREATE TABLE w(%1);").arg(cols.join(',')));
    sql("INSERT INTO w (rowid, c0, c1, c1999) VALUES (3, 0, 1, 1999), (10, 5, 6, 7);");
    open();
    fields << F("C0", 3) << F("C1999", 3);
    for (int i = 1; i < 1999; ++i)
        fields << F(QStringLiteral("C%1").arg(i), 3);
    ASSERT_EQ(build("w", "W", fields), DbStatus::OK) << err(1);
    EXPECT_EQ(rows("SELECT rowid, c0, c1, c1999 FROM w ORDER BY rowid"), (QStringList{"3|0|1|1999", "10|5|6|7"}));
    EXPECT_EQ(rows("SELECT name FROM pragma_table_info('w') WHERE cid < 3"), (QStringList{"c0", "c1999", "c1"}));
}
