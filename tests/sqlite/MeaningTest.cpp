// A rebuild keeps what the schema means, not only its text: triggers that
// insert by position, views that show every field, uniqueness rules,
// constraints that name their table, STRICT tables, statistics, comments.
#include "SqliteFixture.h"

TEST_F(SqliteTest, TriggersThatInsertByPositionKeepFillingTheSameColumns)
{
    struct Case {
        const char *what;
        const char *schema; // besides CREATE TABLE t(a, b, c)
        const char *fire;   // a statement that fires the trigger, writing 1, 2, 3
        FieldRows fields;
    };
    const Case cases[] = {
        {"VALUES from another table's trigger",
         "CREATE TABLE src(x, y, z); CREATE TRIGGER s_ins AFTER INSERT ON src BEGIN INSERT INTO t VALUES "
         "(new.x, new.y, new.z); END;",
         "INSERT INTO src VALUES (1, 2, 3)", {F("C", 9), F("A", 9), F("B", 9)}},
        {"SELECT, OR IGNORE, two statements",
         "CREATE TABLE src(x, y, z); CREATE TRIGGER s_ins AFTER INSERT ON src BEGIN SELECT 1; INSERT OR IGNORE INTO "
         "\"T\" SELECT new.x, new.y, new.z; END;",
         "INSERT INTO src VALUES (1, 2, 3)", {F("B", 9), F("C", 9), F("A", 9)}},
        {"INSTEAD OF trigger of a view, a field added",
         "CREATE VIEW v AS SELECT a, b, c FROM t; CREATE TRIGGER vi INSTEAD OF INSERT ON v BEGIN INSERT INTO t "
         "VALUES (new.a, new.b, new.c); END;",
         "INSERT INTO v VALUES (1, 2, 3)", {F("A", 9), F("NEW", 9), F("B", 9), F("C", 9)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        sql(QStringLiteral("CREATE TABLE t(a, b, c);") + QString::fromUtf8(c.schema));
        open();
        ASSERT_EQ(build("t", "T", c.fields), DbStatus::OK) << err(DbStatus::InUse);
        drv.CloseDatabase();
        sql(QString::fromUtf8(c.fire));
        EXPECT_EQ(rows("SELECT a, b, c FROM t"), QStringList{"1|2|3"});
    }
}

TEST_F(SqliteTest, ViewsThatShowEveryFieldWarnWhenTheirColumnsMove)
{
    sql("CREATE TABLE t(a INT, b INT); INSERT INTO t VALUES (1, 2);"
        "CREATE VIEW every AS SELECT * FROM t; CREATE VIEW chosen AS SELECT a, b FROM t;"
        "CREATE VIEW onTop AS SELECT * FROM every;");
    open();
    // A field added at the end moves nothing.
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 3), F("C", 3)}), DbStatus::OK) << err(DbStatus::Warning);
    ASSERT_EQ(build("t", "T", {F("C", 3), F("A", 3), F("B", 3)}), DbStatus::Warning);
    const QString text = drv.GetErrorText(DbStatus::Warning);
    EXPECT_TRUE(text.contains("\"every\"") && text.contains("\"onTop\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("\"chosen\"")) << text.toStdString();
    EXPECT_EQ(one("SELECT * FROM chosen"), "1|2");

    // Over a join, a field added at the end of the first table lands in the
    // middle of the view's columns; adding it in place warns as a rebuild does.
    sql("CREATE TABLE u(x INT); INSERT INTO u VALUES (9); CREATE VIEW joined AS SELECT * FROM t, u;");
    ASSERT_EQ(build("t", "T", {F("C", 3), F("A", 3), F("B", 3), F("D", 3)}), DbStatus::Warning);
    const QString added = drv.GetErrorText(DbStatus::Warning);
    EXPECT_TRUE(added.contains("\"joined\"")) << added.toStdString();
}

TEST_F(SqliteTest, AUniqueIndexIsARuleThatStaysOnItsFields)
{
    sql("CREATE TABLE items(id INTEGER PRIMARY KEY, code TEXT, name TEXT);"
        "CREATE UNIQUE INDEX ux_code ON items(code); INSERT INTO items VALUES (1, 'a', 'n');");
    open();
    const QString rule = one("SELECT sql FROM sqlite_schema WHERE name = 'ux_code'");
    ASSERT_EQ(build("items", "ITEMS", {F("ID", 3), F("CODE", 8), F("NAME", 8)}, IndexRows{{"NAME", true}}),
              DbStatus::OK)
        << err(1);
    EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 'ux_code'"), rule);
    EXPECT_EQ(indexOf("items"), (IndexRows{{"name", true}}));
    drv.CloseDatabase();
    sql("INSERT INTO items VALUES (2, 'b', 'n')"); // a name twice is fine
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO items VALUES (3, 'a', 'x')", nullptr, nullptr, nullptr) & 0xff,
              SQLITE_CONSTRAINT)
        << "a code twice is not";
    sqlite3_close(db);

    // A removed field takes its rule along only with a warning that says so.
    open();
    ASSERT_EQ(build("items", "ITEMS", {F("ID", 3), F("NAME", 8)}, IndexRows{{"NAME", true}}), DbStatus::Warning);
    const QString text = drv.GetErrorText(DbStatus::Warning);
    EXPECT_TRUE(text.contains("unique index \"ux_code\"") && text.contains("rule")) << text.toStdString();
}

TEST_F(SqliteTest, ConstraintsNamingTheirOwnTableHoldAfterARebuild)
{
    sql("CREATE TABLE t1(a INTEGER CHECK(main.t1.a > 0), b TEXT, CHECK(t1.b <> ''));"
        "CREATE INDEX t1_part ON t1(a) WHERE t1.b > 'a'; INSERT INTO t1 VALUES (1, 'x');");
    const QString index = schemaOf("t1_part");
    open();
    ASSERT_EQ(build("t1", "T1", {F("B", 8), F("A", 3)}), DbStatus::OK) << err(DbStatus::Failed);
    EXPECT_EQ(one("SELECT b || a FROM t1"), "x1");
    // The rule names the column alone now: in a CHECK, "t1.b" and "b" are the same.
    EXPECT_TRUE(schemaOf("t1").contains("CHECK(b <> '')") && schemaOf("t1").contains("CHECK(a > 0)"))
        << schemaOf("t1").toStdString();
    EXPECT_EQ(schemaOf("t1_part"), index);
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t1 VALUES ('', 2)", nullptr, nullptr, nullptr) & 0xff, SQLITE_CONSTRAINT);
    sqlite3_close(db);
}

TEST_F(SqliteTest, StrictTablesNameTheFieldCountTheRecordsAndKeepNoSizes)
{
    sql("CREATE TABLE s(id INTEGER PRIMARY KEY, a TEXT, n TEXT) STRICT;"
        "INSERT INTO s VALUES (1, 'abc', '1'), (2, '12', '2'), (3, 'x', '3');");
    open();
    struct Case {
        FieldRows fields;
        qint16 status;
        QStringList said; // pieces of the sentence
    };
    const Case cases[] = {
        {{F("ID", 3), F("A", 3), F("N", 8)}, DbStatus::DataLoss, {"\"a\"", "2 records hold", "STRICT", "\"abc\""}},
        {{F("ID", 3), F("A", 8), F("N", 3)}, DbStatus::OK, {}},
        {{F("ID", 3), F("A", 8), F("N", 3), F("MEMO", 1, 20), F("PRICE", 2, 9, 2)},
         DbStatus::Warning,
         {"STRICT", "\"MEMO\"", "Character(20)", "\"PRICE\"", "Numeric(9,2)"}},
    };
    for (const Case &c : cases) {
        const qint16 st = build("s", "S", c.fields);
        EXPECT_EQ(st, c.status) << err(st);
        const QString text = drv.GetErrorText(st);
        for (const QString &piece : c.said)
            EXPECT_TRUE(text.contains(piece)) << piece.toStdString() << " in " << text.toStdString();
        EXPECT_FALSE(text.contains("_vodb")) << text.toStdString();
    }
    EXPECT_EQ(rows("SELECT a, typeof(n) FROM s ORDER BY id"), (QStringList{"abc|integer", "12|integer", "x|integer"}));
}

TEST_F(SqliteTest, StatisticsAreGatheredAgain)
{
    sql("CREATE TABLE t(a INT, b INT); CREATE INDEX t_a ON t(a); CREATE INDEX t_b ON t(b);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO t SELECT i, i % 5 "
        "FROM n; ANALYZE;");
    open();
    const QString stats = QStringLiteral("SELECT tbl || ' ' || idx || ' ' || stat FROM sqlite_stat1 ORDER BY 1");
    ASSERT_EQ(rows(stats), (QStringList{"t t_a 50 1", "t t_b 50 10"}));
    // A rebuild, a change of the editor's index alone, a rename.
    ASSERT_EQ(build("t", "T", {F("B", 3), F("A", 3), F("C", 3)}, IndexRows{{"A", true}}), DbStatus::OK) << err(1);
    EXPECT_EQ(rows(stats), (QStringList{"t t_a 50 1", "t t_b 50 10"}));
    ASSERT_EQ(build("t", "T", {F("B", 3), F("A", 3), F("C", 3)}, IndexRows{{"B", true}}), DbStatus::OK) << err(1);
    EXPECT_EQ(rows(stats), (QStringList{"t t_a 50 10", "t t_b 50 10"}));
    ASSERT_EQ(build("t", "U", {F("B", 3), F("A", 3), F("C", 3)}, IndexRows{{"B", true}}), DbStatus::OK) << err(1);
    EXPECT_EQ(rows(stats), (QStringList{"U t_a 50 10", "U t_b 50 10"}));
}

TEST_F(SqliteTest, CommentsBesideKeptColumnsStay)
{
    sql("CREATE TABLE notes -- what was said\n"
        "(\n"
        "  id INTEGER PRIMARY KEY, -- the key\n"
        "  /* the words */ body TEXT,\n"
        "  -- when, local time\n"
        "  at DATETIME, -- or NULL\n"
        "  gone TEXT -- goes away\n"
        ");"
        "INSERT INTO notes VALUES (1, 'hi', '2024-01-01', 'x');");
    open();
    ASSERT_EQ(build("notes", "NOTES", {F("AT", 6), F("ID", 3), F("BODY", 8), F("EXTRA", 3)}), DbStatus::OK) << err(1);
    const QString ddl = schemaOf("notes");
    for (const char *kept : {"-- what was said\n(", "id INTEGER PRIMARY KEY, -- the key", "/* the words */ body TEXT",
                             "-- when, local time\n  at DATETIME, -- or NULL"})
        EXPECT_TRUE(ddl.contains(QString::fromUtf8(kept))) << kept << " in\n" << ddl.toStdString();
    EXPECT_FALSE(ddl.contains("goes away")) << ddl.toStdString();
    EXPECT_EQ(one("SELECT at || ' ' || id || ' ' || body FROM notes"), "2024-01-01 1 hi");
}

// SQLite follows no change into a full-text table that reads the table
// (content='docs'); a change that would leave it unable to read is refused,
// as the plan says, and one that keeps what it reads goes through.
TEST_F(SqliteTest, AFullTextTableThatReadsTheTableIsNeverLeftBroken)
{
    struct Case {
        const char *what;
        const char *target;
        FieldRows fields;
        FieldRenames renames;
        qint16 status;
    };
    const Case cases[] = {
        {"a field it reads renamed", "docs", {F("id", 3), F("HEADING", 8), F("body", 8)}, {{"title", "HEADING"}},
         DbStatus::InUse},
        {"the table renamed", "ARTICLES", {F("id", 3), F("title", 8), F("body", 8)}, {}, DbStatus::InUse},
        {"a field it reads removed", "docs", {F("id", 3), F("body", 8)}, {}, DbStatus::InUse},
        {"a new order and a new field", "docs", {F("body", 8), F("id", 3), F("title", 8), F("X", 8)}, {},
         DbStatus::OK},
    };
    const QString search = QStringLiteral("SELECT title || body FROM docs_fts WHERE docs_fts MATCH 'hello' "
                                          "AND rowid = 1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drv.CloseDatabase();
        QFile::remove(path);
        sql("CREATE TABLE docs(id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
            "CREATE VIRTUAL TABLE docs_fts USING fts5(title, body, content='docs', content_rowid='id');"
            "INSERT INTO docs VALUES (1, 'hello', 'world'); INSERT INTO docs_fts(docs_fts) VALUES ('rebuild');");
        open();
        EXPECT_EQ(plan("docs", c.target, c.fields, std::nullopt, false, c.renames).status, c.status);
        ASSERT_EQ(build("docs", c.target, c.fields, std::nullopt, false, c.renames), c.status) << err(c.status);
        if (c.status != DbStatus::OK) {
            EXPECT_NE(err(c.status).find("the virtual table \"docs_fts\""), std::string::npos) << err(c.status);
        }
        drv.CloseDatabase();
        EXPECT_EQ(rows(search), QStringList{"helloworld"});
    }
    open();
    EXPECT_EQ(drv.DeleteTable("docs"), DbStatus::InUse);
    EXPECT_NE(err(DbStatus::InUse).find("the virtual table \"docs_fts\""), std::string::npos) << err(DbStatus::InUse);
}

// The editor's index shows fields and directions only; a field that stays
// in it keeps the collation it had there, also through a rename and a rebuild.
TEST_F(SqliteTest, TheEditorsIndexKeepsTheCollationsOfTheFieldsItKeeps)
{
    sql("CREATE TABLE t(a TEXT, b INT, c TEXT); CREATE INDEX t_ix ON t(a COLLATE NOCASE, b DESC);"
        "INSERT INTO t VALUES ('X', 1, 'y')");
    open();
    ASSERT_EQ(build("t", "T", {F("a", 8), F("b", 3), F("c", 8)}, IndexRows{{"a", true}, {"c", true}}), DbStatus::OK)
        << err(1);
    EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 't_ix'"),
              "CREATE INDEX \"t_ix\" ON \"t\" (\"a\" COLLATE \"NOCASE\", \"c\")");
    ASSERT_EQ(build("t", "T", {F("c", 8), F("AA", 8), F("b", 3)}, IndexRows{{"AA", false}}, false, {{"a", "AA"}}),
              DbStatus::OK)
        << err(1);
    EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 't_ix'"),
              "CREATE INDEX \"t_ix\" ON \"t\" (\"AA\" COLLATE \"NOCASE\" DESC)");
    EXPECT_EQ(one("SELECT \"AA\" FROM t"), "X");
}
