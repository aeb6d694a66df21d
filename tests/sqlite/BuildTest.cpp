// Creating and rebuilding tables: records, rowids and everything the
// editor does not show survive; renames keep references working.
#include "SqliteFixture.h"

TEST_F(SqliteTest, NewTableWithIndexReadsBackAsBuilt)
{
    ASSERT_EQ(drv.CreateDatabase(path, kType), DbStatus::OK);
    const FieldRows fields{F("ID", 3), F("NAME", 1, 40), F("PRICE", 2, 9, 2), F("BORN", 5), F("AT", 6),
                           F("OK", 7),  F("NOTE", 8),    F("PIC", 9),         F("RATE", 4)};
    const IndexRows index{{"NAME", true}, {"ID", false}};
    ASSERT_EQ(build("ITEMS", "ITEMS", fields, index, true), DbStatus::OK) << err(1);
    FieldRows want = fields;
    want[0].length = 8;
    want[3].length = 10;
    want[4].length = 19;
    want[5].length = 1;
    want[8].length = 8;
    EXPECT_EQ(fieldsOf("ITEMS"), want);
    EXPECT_EQ(indexOf("ITEMS"), index);
    EXPECT_TRUE(schemaOf("ITEMS").contains("\"NAME\" VARCHAR(40)"));
    EXPECT_TRUE(schemaOf("ITEMS").contains("\"PRICE\" NUMERIC(9,2)"));
    EXPECT_EQ(one("SELECT name FROM sqlite_schema WHERE type = 'index'"), "ITEMS_idx");

    EXPECT_EQ(build("ITEMS", "ITEMS", fields, index, true), DbStatus::AlreadyExists);
}

TEST_F(SqliteTest, RebuildKeepsRecordsRowidsAndUnchangedColumnText)
{
    sql("CREATE TABLE people (\n"
        "  \"Name\"  nvarchar ( 10 ) NOT NULL DEFAULT 'x' COLLATE NOCASE,\n"
        "  age INT CHECK (age >= 0),\n"
        "  notes TEXT,\n"
        "  UNIQUE (\"Name\", age)\n"
        ");"
        "INSERT INTO people (rowid, Name, age, notes) VALUES (5, 'ann', 30, 'a'), (9, 'bob', 41, 'b'), (12, 'cy', 7, 'c');");
    open();
    // Names come in capitals, as the editor keeps them; notes is dropped, city is new, age grows to Numeric.
    ASSERT_EQ(build("people", "PEOPLE", {F("NAME", 1, 10), F("CITY", 1, 30), F("AGE", 2, 5)}), DbStatus::OK) << err(1);
    EXPECT_EQ(rows("SELECT rowid, Name, age, CITY FROM people ORDER BY rowid"),
              (QStringList{"5|ann|30|NULL", "9|bob|41|NULL", "12|cy|7|NULL"}));
    const QString ddl = schemaOf("people");
    EXPECT_TRUE(ddl.contains("\"Name\"  nvarchar ( 10 ) NOT NULL DEFAULT 'x' COLLATE NOCASE")) << ddl.toStdString();
    EXPECT_TRUE(ddl.contains("age NUMERIC(5) CHECK (age >= 0)")) << ddl.toStdString();
    EXPECT_TRUE(ddl.contains("UNIQUE (\"Name\", age)"));
    EXPECT_FALSE(ddl.contains("notes"));
    EXPECT_TRUE(ddl.startsWith("CREATE TABLE \"people\"")) << "the table keeps its exact name";
    // The kept constraints still hold.
    EXPECT_EQ(one("SELECT count(*) FROM people WHERE Name = 'ANN'"), "1") << "NOCASE collation kept";
    EXPECT_TRUE(one("SELECT count(*) FROM sqlite_schema WHERE name LIKE '\\_vodb%' ESCAPE '\\'") == "0");

    // A build with nothing changed leaves the table as it is.
    const QString before = schemaOf("people");
    ASSERT_EQ(build("people", "PEOPLE", fieldsOf("people")), DbStatus::OK);
    EXPECT_EQ(schemaOf("people"), before);
}

TEST_F(SqliteTest, ForeignKeysWithCascadingDeletesSurviveRebuildingParentAndChild)
{
    sql("CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES parent(id) ON DELETE CASCADE, v TEXT);"
        "INSERT INTO parent VALUES (1, 'one'), (2, 'two');"
        "INSERT INTO child VALUES (10, 1, 'a'), (11, 1, 'b'), (12, 2, 'c');");
    open();
    ASSERT_EQ(build("parent", "PARENT", {F("ID", 3), F("NAME", 1, 20), F("EXTRA", 3)}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT count(*) FROM child"), "3") << "dropping the old parent must not cascade";
    ASSERT_EQ(build("child", "CHILD", {F("ID", 3), F("PID", 3), F("V", 1, 5)}), DbStatus::OK) << err(1);
    EXPECT_EQ(rows("SELECT \"table\", \"from\", on_delete FROM pragma_foreign_key_list('child')"),
              QStringList{"parent|pid|CASCADE"});
    sql("PRAGMA foreign_keys = ON; DELETE FROM parent WHERE id = 1;");
    EXPECT_EQ(rows("SELECT id FROM child"), QStringList{"12"});
    EXPECT_TRUE(rows("PRAGMA foreign_key_check").isEmpty());
}

TEST_F(SqliteTest, ViewsAndTriggersKeepWorkingAfterRebuild)
{
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY, qty INT, gone TEXT);"
        "CREATE TABLE log (what TEXT);"
        "CREATE VIEW big AS SELECT id, qty FROM t WHERE qty > 5;"
        "CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN INSERT INTO log VALUES ('ins ' || new.qty); END;"
        "INSERT INTO t (qty) VALUES (3), (8);");
    open();
    ASSERT_EQ(build("t", "T", {F("ID", 3), F("QTY", 3), F("MORE", 8)}), DbStatus::OK) << err(1);
    EXPECT_EQ(rows("SELECT * FROM big"), QStringList{"2|8"});
    sql("INSERT INTO t (qty) VALUES (9)");
    EXPECT_EQ(rows("SELECT what FROM log"), (QStringList{"ins 3", "ins 8", "ins 9"}));
    EXPECT_EQ(rows("SELECT * FROM big"), (QStringList{"2|8", "3|9"}));
}

TEST_F(SqliteTest, AutoincrementCounterIsKept)
{
    sql("CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
        "INSERT INTO a (v) VALUES ('x'), ('y'), ('z'); DELETE FROM a WHERE id = 3;");
    open();
    ASSERT_EQ(build("a", "A", {F("ID", 3), F("V", 1, 10)}), DbStatus::OK) << err(1);
    EXPECT_TRUE(schemaOf("a").contains("AUTOINCREMENT"));
    EXPECT_EQ(one("SELECT seq FROM sqlite_sequence WHERE name = 'a'"), "3");
    sql("INSERT INTO a (v) VALUES ('w')");
    EXPECT_EQ(one("SELECT max(id) FROM a"), "4");
}

TEST_F(SqliteTest, WithoutRowidStrictAndGeneratedColumnsAreKept)
{
    sql("CREATE TABLE w (k TEXT PRIMARY KEY, v INT) WITHOUT ROWID;"
        "INSERT INTO w VALUES ('b', 2), ('a', 1);"
        "CREATE TABLE s (id INTEGER PRIMARY KEY, price REAL, qty INT,"
        "  total REAL GENERATED ALWAYS AS (price * qty) STORED, half REAL AS (price / 2)) STRICT;"
        "INSERT INTO s (price, qty) VALUES (2.5, 4);");
    open();
    ASSERT_EQ(build("w", "W", {F("K", 8), F("V", 3), F("N", 1, 5)}), DbStatus::OK) << err(1);
    EXPECT_TRUE(schemaOf("w").endsWith("WITHOUT ROWID"));
    EXPECT_EQ(rows("SELECT k, v FROM w"), (QStringList{"a|1", "b|2"}));

    // A STRICT table keeps no sizes: the Character(9) asked for is stored as TEXT, with a warning.
    ASSERT_EQ(build("s", "S", {F("ID", 3), F("PRICE", 4), F("QTY", 3), F("TOTAL", 4), F("HALF", 4), F("MEMO", 1, 9)}),
              DbStatus::Warning)
        << err(1);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::Warning).contains("STRICT")) << err(DbStatus::Warning);
    const QString ddl = schemaOf("s");
    EXPECT_TRUE(ddl.endsWith("STRICT"));
    EXPECT_TRUE(ddl.contains("\"MEMO\" TEXT")) << "a STRICT table gets one of its own types";
    EXPECT_TRUE(ddl.contains("GENERATED ALWAYS AS (price * qty) STORED"));
    EXPECT_EQ(one("SELECT total || ',' || half FROM s"), "10.0,1.25");
}

TEST_F(SqliteTest, NamesWithQuotesAreDataNotSql)
{
    ASSERT_EQ(drv.CreateDatabase(path, kType), DbStatus::OK);
    const QString table = QStringLiteral("O\"Brien's; DROP TABLE x; --");
    const QString field = QStringLiteral("it's \"q\"");
    sql("CREATE TABLE x (a)");
    ASSERT_EQ(build(table, table, {F(field, 1, 10)}, IndexRows{{field, true}}, true), DbStatus::OK) << err(1);
    const QString quotedTable = "\"" + QString(table).replace("\"", "\"\"") + "\"";
    sql("INSERT INTO " + quotedTable + " VALUES ('v')");
    ASSERT_EQ(build(table, table, {F(field, 1, 20), F("B", 3)}, IndexRows{{field, false}}), DbStatus::OK) << err(1);
    EXPECT_EQ(fieldsOf(table), (FieldRows{F(field, 1, 20), F("B", 3, 8)}));
    EXPECT_EQ(indexOf(table), (IndexRows{{field, false}}));
    const QString renamed = QStringLiteral("new \"name\"");
    ASSERT_EQ(build(table, renamed, {F(field, 1, 20), F("B", 3)}, IndexRows{{field, false}}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT count(*) FROM \"new \"\"name\"\"\""), "1");
    EXPECT_EQ(one("SELECT count(*) FROM sqlite_schema WHERE name = 'x'"), "1");
    EXPECT_EQ(drv.DeleteTable(renamed), DbStatus::OK) << err(14);
    EXPECT_EQ(one("SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), "1");
}

TEST_F(SqliteTest, RenameKeepsForeignKeysViewsAndTriggersPointingAtTheTable)
{
    sql("CREATE TABLE cust (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, cid INT REFERENCES cust(id));"
        "CREATE VIEW names AS SELECT name FROM cust;"
        "CREATE TRIGGER cust_del AFTER DELETE ON cust BEGIN DELETE FROM orders WHERE cid = old.id; END;"
        "INSERT INTO cust VALUES (1, 'ann'); INSERT INTO orders VALUES (7, 1);");
    open();
    // A rename alone, and a rename together with a structure change.
    ASSERT_EQ(build("cust", "CLIENTS", {F("ID", 3), F("NAME", 8)}), DbStatus::OK) << err(1);
    ASSERT_EQ(build("CLIENTS", "KUNDEN", {F("ID", 3), F("NAME", 1, 30)}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT \"table\" FROM pragma_foreign_key_list('orders')"), "KUNDEN");
    EXPECT_EQ(one("SELECT * FROM names"), "ann");
    sql("DELETE FROM KUNDEN");
    EXPECT_EQ(one("SELECT count(*) FROM orders"), "0");
    EXPECT_EQ(build("KUNDEN", "ORDERS", {F("ID", 3), F("NAME", 1, 30)}), DbStatus::AlreadyExists);
}

TEST_F(SqliteTest, EditorIndexKeepsItsNameAndPlaceOtherIndexesStay)
{
    sql("CREATE TABLE t (a INT, b TEXT, c INT);"
        "CREATE UNIQUE INDEX t_ab ON t (a, b);"
        "CREATE INDEX t_c ON t (c);"
        "CREATE INDEX t_expr ON t (a + c);"
        "CREATE INDEX t_later ON t (b);"
        "INSERT INTO t VALUES (1, 'x', 5), (2, 'y', 6);");
    open();
    const QString uniqueRule = one("SELECT sql FROM sqlite_schema WHERE name = 't_ab'");
    const FieldRows fields{F("A", 3), F("B", 8), F("C", 3)};
    ASSERT_EQ(build("t", "T", fields, IndexRows{{"B", false}}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 't_c'"), "CREATE INDEX \"t_c\" ON \"t\" (\"b\" DESC)");
    EXPECT_EQ(indexOf("t"), (IndexRows{{"b", false}})) << "the changed index is still the one the editor sees";
    EXPECT_EQ(one("SELECT count(*) FROM sqlite_schema WHERE name IN ('t_expr', 't_later')"), "2");

    // The same with a rebuild of the columns.
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 1, 9), F("C", 3)}, IndexRows{{"A", true}, {"C", true}}), DbStatus::OK)
        << err(1);
    EXPECT_EQ(indexOf("t"), (IndexRows{{"a", true}, {"c", true}}));

    // No index: the editor's one goes, the others stay.
    ASSERT_EQ(build("t", "T", fields, std::nullopt), DbStatus::OK) << err(1);
    EXPECT_EQ(rows("SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
              (QStringList{"t_ab", "t_expr", "t_later"}));
    EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 't_ab'"), uniqueRule) << "a uniqueness rule is never edited";
}

TEST_F(SqliteTest, NewIndexGetsAnUnclashingName)
{
    sql("CREATE TABLE t (a INT); CREATE TABLE t_idx (z INT);");
    open();
    ASSERT_EQ(build("t", "T", {F("A", 3)}, IndexRows{{"A", true}}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT name FROM sqlite_schema WHERE type = 'index'"), "t_idx_2");
}

TEST_F(SqliteTest, ProgressCountsTheCopiedRecords)
{
    sql("CREATE TABLE t (a INT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO t SELECT i FROM n;");
    open();
    QList<QPair<qint64, qint64>> seen;
    drv.SetProgressCallback([&](qint64 done, qint64 total) { seen.append({done, total}); });
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 3)}), DbStatus::OK) << err(1);
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), (QPair<qint64, qint64>(0, 10000)));
    EXPECT_EQ(seen.last(), (QPair<qint64, qint64>(10000, 10000)));
    for (int i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].first, seen[i - 1].first);
}
