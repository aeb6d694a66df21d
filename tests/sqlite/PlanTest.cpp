// Plans (what a build would do, found without writing), renamed fields,
// and the changes made in place, which must keep what the rebuild keeps.
#include "SqliteFixture.h"

#include "engine/sqlite/SqlText.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

using K = PlanChange::Kind;
using S = BuildPlan::Strategy;

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A table's CREATE statement as its tokens: how the text is laid out, and
// whether a CHECK names its own table (which means the same), do not count.
QString tokensOf(const QString &sql, const QString &table)
{
    const QString s = SqlText::WithoutQualifier(sql, table);
    QStringList parts;
    for (const SqlText::Token &t : SqlText::Tokenize(s))
        parts << (t.kind == SqlText::Kind::Quoted ? SqlText::IdentValue(s, t) : SqlText::TokenText(s, t));
    return parts.join(QLatin1Char(' '));
}

QList<QStringList> query(sqlite3 *db, const QString &sql, const QStringList &args = {})
{
    QList<QStringList> out;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql.toStdString();
        return out;
    }
    QList<QByteArray> bound;
    for (int i = 0; i < args.size(); ++i) {
        bound << args[i].toUtf8();
        sqlite3_bind_text(s, i + 1, bound.last().constData(), -1, SQLITE_STATIC);
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(s); ++c)
            row << (sqlite3_column_type(s, c) == SQLITE_NULL
                        ? QStringLiteral("NULL")
                        : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, c))));
        out << row;
    }
    sqlite3_finalize(s);
    return out;
}

QString ident(const QString &name)
{
    return SqlText::QuoteIdent(name);
}

// Everything a build could change: the schema, the fields, indexes and keys
// of every table, and every row of every table and view with its record number.
QStringList dump(const QString &file)
{
    QStringList out;
    sqlite3 *db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    QStringList tables, views;
    for (QStringList r : query(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name")) {
        if (r[0] == "table") {
            tables << r[1];
            r[3] = tokensOf(r[3], r[1]);
        }
        if (r[0] == "view")
            views << r[1];
        out << r.join('|');
    }
    for (const QString &t : tables) {
        for (const auto &r : query(db, "SELECT * FROM pragma_table_xinfo(?1)", {t}))
            out << t + ": " + r.join('|');
        for (const auto &r : query(db, "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)", {t})) {
            out << t + " index: " + r.join('|');
            for (const auto &k : query(db, "SELECT * FROM pragma_index_xinfo(?1)", {r[0]}))
                out << r[0] + ": " + k.join('|');
        }
        for (const auto &r : query(db, "SELECT * FROM pragma_foreign_key_list(?1)", {t}))
            out << t + " key: " + r.join('|');
        // SQLite's own tables are rewritten by a rebuild; only what they hold counts.
        const bool rowid = !t.startsWith("sqlite_")
                           && query(db, "SELECT wr FROM pragma_table_list WHERE name = ?1", {t}).value(0).value(0) == "0";
        QStringList data;
        for (const auto &r : query(db, QStringLiteral("SELECT %1* FROM %2").arg(rowid ? "rowid, " : "", ident(t))))
            data << r.join('|');
        data.sort();
        out << t + " rows: " + data.join(" / ");
    }
    for (const QString &v : views) {
        QStringList data;
        for (const auto &r : query(db, "SELECT * FROM " + ident(v)))
            data << r.join('|');
        data.sort();
        out << v + " shows: " + data.join(" / ");
    }
    sqlite3_close(db);
    return out;
}

} // namespace

TEST_F(SqliteTest, PlansSayWhatABuildWouldDoAndWriteNothing)
{
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10), note TEXT, qty INT, code TEXT);"
        "CREATE INDEX t_id ON t (id); CREATE UNIQUE INDEX t_code ON t (code); CREATE VIEW v AS SELECT name FROM t;"
        "CREATE TABLE u (zone TEXT); CREATE VIEW w AS SELECT zone FROM t, u;"
        "INSERT INTO t VALUES (1, 'ann', 'x', 1, 'a'), (2, 'bob', '', 2, 'b'), (3, 'cy', NULL, 3, 'c');");
    open();
    const FieldRows same = fieldsOf("t");
    const IndexRows ix{{"id", true}};
    const struct {
        const char *what;
        QString target;
        FieldRows fields;
        std::optional<IndexRows> index;
        FieldRenames renames;
        S strategy;
        QList<QPair<K, QString>> changes; // kind and field
        qint64 values;                    // of the first change
        qint16 status;
        const char *said; // in the refusal or a warning
    } cases[] = {
        {"unchanged", "T", same, ix, {}, S::None, {}, -1, DbStatus::OK, ""},
        {"added at the end", "T", same + FieldRows{F("CITY", 1, 20)}, ix, {}, S::InPlace, {{K::Add, "CITY"}}, -1,
         DbStatus::OK, ""},
        {"removed, with its values", "T", {same[0], same[1], same[3], same[4]}, ix, {}, S::Rebuild, {{K::Drop, "note"}},
         1, DbStatus::OK, ""},
        {"renamed", "T", {same[0], same[1], F("MEMO", 8), same[3], same[4]}, ix, {{"note", "MEMO"}}, S::InPlace,
         {{K::Rename, "MEMO"}}, -1, DbStatus::OK, ""},
        {"widened", "T", {same[0], F("name", 1, 20), same[2], same[3], same[4]}, ix, {}, S::Rebuild,
         {{K::Resize, "name"}}, -1, DbStatus::OK, ""},
        {"narrowed too far", "T", {same[0], F("name", 1, 2), same[2], same[3], same[4]}, ix, {}, S::Rebuild,
         {{K::Resize, "name"}}, 2, DbStatus::DataLoss, "2 records hold"},
        {"retyped", "T", {same[0], same[1], same[2], F("qty", 2, 8, 2), same[4]}, ix, {}, S::Rebuild,
         {{K::Retype, "qty"}}, -1, DbStatus::OK, ""},
        {"moved", "T", {same[1], same[0], same[2], same[3], same[4]}, ix, {}, S::Rebuild, {{K::Move, "name"}}, -1,
         DbStatus::OK, ""},
        {"two swapped around one that keeps its place", "T", {same[0], same[3], same[2], same[1], same[4]}, ix, {},
         S::Rebuild, {{K::Move, "qty"}, {K::Move, "name"}}, -1, DbStatus::OK, ""},
        {"new field first", "T", FieldRows{F("NEW", 3)} + same, ix, {}, S::Rebuild, {{K::Add, "NEW"}}, -1,
         DbStatus::OK, ""},
        {"index changed", "T", same, IndexRows{{"name", false}}, {}, S::InPlace, {{K::Index, ""}}, -1, DbStatus::OK, ""},
        {"table renamed", "PEOPLE", same, ix, {}, S::InPlace, {{K::RenameTable, ""}}, -1, DbStatus::OK, ""},
        {"removed with its uniqueness rule", "T", {same[0], same[1], same[2], same[3]}, ix, {}, S::Rebuild,
         {{K::Drop, "code"}}, 3, DbStatus::Warning, "\"t_code\""},
        {"removed, but a view uses it", "T", {same[0], same[2], same[3], same[4]}, ix, {}, S::Rebuild,
         {{K::Drop, "name"}}, 3, DbStatus::InUse, "\"v\""},
        {"added, but a view's name would be ambiguous", "T", same + FieldRows{F("ZONE", 8)}, ix, {}, S::InPlace,
         {{K::Add, "ZONE"}}, -1, DbStatus::InUse, "\"w\""},
    };
    const QString copy = dir.filePath("copy.db");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = bytesOf(path);
        const BuildPlan p = plan("t", c.target, c.fields, c.index, false, c.renames);
        EXPECT_EQ(bytesOf(path), before) << "a plan writes nothing";
        EXPECT_FALSE(QFile::exists(path + "-journal"));
        EXPECT_EQ(p.strategy, c.strategy);
        EXPECT_EQ(p.status, c.status) << (p.refusal ? p.refusal->toStdString() : "");
        EXPECT_EQ(p.refusal.has_value(), c.status != DbStatus::OK && c.status != DbStatus::Warning);
        const QString said = p.refusal.value_or(p.warnings.join(' '));
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
        EXPECT_EQ(p.records, 3);
        EXPECT_EQ(p.from, "t");
        ASSERT_EQ(p.changes.size(), c.changes.size());
        for (int i = 0; i < c.changes.size(); ++i) {
            EXPECT_EQ(p.changes[i].kind, c.changes[i].first);
            EXPECT_EQ(p.changes[i].field, c.changes[i].second);
        }
        if (!c.changes.isEmpty()) {
            EXPECT_EQ(p.changes[0].values, c.values);
        }

        // The build, on a copy, does what the plan said and answers the same.
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(path, copy));
        SqliteDriver other;
        ASSERT_EQ(other.OpenDatabase(copy, kType), DbStatus::OK);
        ASSERT_EQ(give(other, "t", c.fields, c.index, false, c.renames), DbStatus::OK);
        const qint16 built = other.BuildTable(c.target);
        EXPECT_EQ(built, p.status) << other.GetErrorText(built).toStdString();
        if (p.refusal) {
            EXPECT_EQ(other.GetErrorText(built), *p.refusal);
        }
        // The same warnings: each names what it is about first.
        for (const QString &w : p.warnings)
            EXPECT_TRUE(other.GetErrorText(built).contains(w.section('"', 0, 1) + '"')) << w.toStdString();
    }
    const BuildPlan renamed = plan("t", "PEOPLE", same, ix);
    EXPECT_EQ(renamed.table, "PEOPLE");
    EXPECT_EQ(renamed.changes[0].from, "t");
    const BuildPlan moved = plan("t", "T", {same[1], same[0], same[2], same[3], same[4]}, ix);
    EXPECT_EQ(moved.changes[0].from, "2");
    EXPECT_EQ(moved.changes[0].to, "1");
    const BuildPlan resized = plan("t", "T", {same[0], F("name", 1, 20), same[2], same[3], same[4]}, ix);
    EXPECT_EQ(resized.changes[0].from, "Character(10)");
    EXPECT_EQ(resized.changes[0].to, "Character(20)");

    const QByteArray before = bytesOf(path);
    const BuildPlan fresh = plan("FRESH", "FRESH", {F("A", 3), F("B", 1, 5)}, IndexRows{{"A", true}}, true);
    EXPECT_EQ(fresh.strategy, S::Create);
    EXPECT_EQ(fresh.status, DbStatus::OK) << (fresh.refusal ? fresh.refusal->toStdString() : "");
    EXPECT_EQ(fresh.records, 0);
    ASSERT_EQ(fresh.changes.size(), 3);
    EXPECT_EQ(fresh.changes[1].to, "Character(5)");
    EXPECT_EQ(fresh.changes[2].kind, K::Index);
    EXPECT_EQ(bytesOf(path), before);
}

TEST_F(SqliteTest, RenamedFieldsKeepTheirValuesAndTheirReferences)
{
    sql("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, c VARCHAR(5), gone INT); CREATE INDEX t_a ON t (a);"
        "CREATE TABLE child (x REFERENCES t (a)); CREATE VIEW v AS SELECT a, c FROM t;"
        "CREATE TABLE log (what); CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.c); END;"
        "INSERT INTO t VALUES (1, 'x', 'abc', 9), (2, 'y', 'de', 8); INSERT INTO child VALUES (2);");
    open();
    // A rename onto a removed field's name, with a new size: a rebuild.
    const FieldRows first{F("A", 3), F("B", 8), F("GONE", 1, 10)};
    EXPECT_EQ(plan("t", "T", first, IndexRows{{"A", true}}, false, {{"c", "GONE"}}).strategy, S::Rebuild);
    ASSERT_EQ(build("t", "T", first, IndexRows{{"A", true}}, false, {{"c", "GONE"}}), DbStatus::OK) << err(6);
    EXPECT_EQ(rows("SELECT a, b, \"GONE\" FROM t ORDER BY a"), (QStringList{"1|x|abc", "2|y|de"}));
    EXPECT_EQ(fieldsOf("t"), (FieldRows{F("a", 3, 8), F("b", 8), F("GONE", 1, 10)}));
    // Two fields that swap their names: in place.
    const FieldRows swapped{F("b", 3), F("a", 8), F("GONE", 1, 10)};
    const FieldRenames swap{{"a", "b"}, {"b", "a"}};
    EXPECT_EQ(plan("t", "T", swapped, IndexRows{{"b", true}}, false, swap).strategy, S::InPlace);
    ASSERT_EQ(build("t", "T", swapped, IndexRows{{"b", true}}, false, swap), DbStatus::OK) << err(6);
    EXPECT_EQ(rows("SELECT b, a FROM t ORDER BY b"), (QStringList{"1|x", "2|y"}));
    // The names follow into the index, the view, the trigger and the other table's key.
    EXPECT_EQ(indexOf("t"), (IndexRows{{"b", true}}));
    EXPECT_EQ(one("SELECT name FROM sqlite_schema WHERE type = 'index'"), "t_a");
    EXPECT_EQ(rows("SELECT * FROM v"), (QStringList{"1|abc", "2|de"}));
    EXPECT_EQ(one("SELECT \"to\" FROM pragma_foreign_key_list('child')"), "b");
    sql("INSERT INTO t (b, a, GONE) VALUES (3, 'z', 'new'); PRAGMA foreign_keys = ON; INSERT INTO child VALUES (3);");
    EXPECT_EQ(rows("SELECT what FROM log"), (QStringList{"abc", "de", "new"}));
    EXPECT_TRUE(rows("PRAGMA foreign_key_check").isEmpty());
    EXPECT_EQ(one("SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%vodb%'"), "0");

    // A trigger of a view that reads the view's field by its name.
    sql("CREATE VIEW va AS SELECT a FROM t;"
        "CREATE TRIGGER vai INSTEAD OF INSERT ON va BEGIN INSERT INTO log VALUES (new.a); END;");
    const struct {
        FieldRenames renames;
        FieldRows fields;
        qint16 status;
        const char *said;
    } bad[] = {
        {{{"nosuch", "Z"}}, {F("b", 3), F("Z", 8), F("GONE", 1, 10)}, DbStatus::BadField, "\"nosuch\" to be renamed is not"},
        {{{"a", "Z"}}, {F("b", 3), F("a", 8), F("GONE", 1, 10)}, DbStatus::BadField, "which is not in its list of fields"},
        {{{"a", "Z"}, {"A", "Y"}}, {F("b", 3), F("Z", 8), F("GONE", 1, 10)}, DbStatus::BadField, "renamed twice"},
        {{{"a", "Z"}, {"b", "z"}}, {F("Z", 3), F("GONE", 1, 10)}, DbStatus::BadField, "are renamed to"},
        {{{"a", "Z"}}, {F("b", 3), F("Z", 8), F("GONE", 1, 10)}, DbStatus::InUse, "trigger vai"},
    };
    const QString schema = one("SELECT group_concat(sql, ';') FROM sqlite_schema");
    for (const auto &c : bad) {
        EXPECT_EQ(build("t", "T", c.fields, std::nullopt, false, c.renames), c.status);
        EXPECT_TRUE(drv.GetErrorText(c.status).contains(c.said)) << err(c.status);
        EXPECT_EQ(one("SELECT group_concat(sql, ';') FROM sqlite_schema"), schema);
    }
    ASSERT_EQ(drv.CreateTable("NEW"), DbStatus::OK);
    EXPECT_EQ(drv.SetRenameList({{"a", "b"}}), DbStatus::NoTable);
}

// Each change made in place (fields added at the end, renamed fields) is
// made once in place and once by the full rebuild, on two copies of the
// same file: the two files must hold the same schema, fields, keys and
// records, answer the same, and behave the same afterwards.
TEST_F(SqliteTest, ChangesInPlaceKeepWhatTheRebuildKeeps)
{
    struct Case {
        const char *what;
        const char *schema;
        QString table;
        FieldRows fields;
        std::optional<IndexRows> index;
        FieldRenames renames;
        const char *probe; // run on both files afterwards
    };
    const char *people = "CREATE TABLE t (\n  \"Name\"  nvarchar ( 10 ) NOT NULL DEFAULT 'x' COLLATE NOCASE,\n"
                         "  age INT CHECK (age >= 0), -- years\n  notes TEXT,\n  UNIQUE (\"Name\", age)\n);"
                         "INSERT INTO t (rowid, Name, age, notes) VALUES (5, 'ann', 30, 'a'), (9, 'bob', 41, 'b');";
    const char *keys = "CREATE TABLE t (id INTEGER PRIMARY KEY, code TEXT UNIQUE);"
                       "CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES t(id) ON DELETE CASCADE, "
                       "pcode TEXT REFERENCES t(code));"
                       "INSERT INTO t VALUES (1, 'one'), (2, 'two'); INSERT INTO child VALUES (10, 1, 'one'), (11, 2, 'two');";
    const char *positional = "CREATE TABLE t (a, b, c); CREATE TABLE src (x, y, z);"
                             "CREATE TRIGGER s_ins AFTER INSERT ON src BEGIN INSERT INTO t VALUES (new.x, new.y, new.z); END;"
                             "CREATE VIEW v AS SELECT a, b, c FROM t;"
                             "CREATE TRIGGER vi INSTEAD OF INSERT ON v BEGIN INSERT INTO t VALUES (new.a, new.b, new.c); END;"
                             "CREATE TRIGGER t_copy AFTER UPDATE ON t BEGIN INSERT INTO t SELECT old.a, old.b, old.c; END;"
                             "CREATE TRIGGER t_two AFTER UPDATE ON t BEGIN SELECT 1; END;";
    const char *positionalNoView = "CREATE TABLE t (a, b, c); CREATE TABLE src (x, y, z);"
                                   "CREATE TRIGGER s_ins AFTER INSERT ON src BEGIN INSERT INTO t VALUES (new.x, new.y, "
                                   "new.z); END;"
                                   "CREATE TRIGGER t_copy AFTER UPDATE ON t BEGIN INSERT INTO t SELECT old.a, old.b, "
                                   "old.c; END;";
    const QString quoted = QStringLiteral("O\"Brien's; DROP TABLE x; --");
    const Case cases[] = {
        {"constraints, defaults, collations, a uniqueness rule, a comment", people, "t",
         {F("Name", 1, 10), F("age", 3), F("notes", 8), F("CITY", 1, 30)}, std::nullopt, {},
         "INSERT INTO t (age) VALUES (3); INSERT INTO t (Name, age) VALUES ('ANN', 4)"},
        {"the same, a field renamed", people, "t", {F("Name", 1, 10), F("YEARS", 3), F("notes", 8)}, std::nullopt,
         {{"age", "YEARS"}}, "INSERT INTO t (YEARS) VALUES (3)"},
        {"foreign keys both ways", keys, "t", {F("ID", 3), F("KOD", 8), F("EXTRA", 3)}, std::nullopt, {{"code", "KOD"}},
         "PRAGMA foreign_keys = ON; DELETE FROM t WHERE id = 1; INSERT INTO child VALUES (12, 2, 'two')"},
        {"views and triggers",
         "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INT); CREATE TABLE log (what TEXT);"
         "CREATE VIEW big AS SELECT id, qty FROM t WHERE qty > 5;"
         "CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN INSERT INTO log VALUES ('ins ' || new.qty); END;"
         "INSERT INTO t (qty) VALUES (3), (8);",
         "t", {F("ID", 3), F("AMOUNT", 3), F("MORE", 8)}, std::nullopt, {{"qty", "AMOUNT"}},
         "INSERT INTO t (AMOUNT, MORE) VALUES (9, 'm')"},
        {"AUTOINCREMENT",
         "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
         "INSERT INTO t (v) VALUES ('x'), ('y'), ('z'); DELETE FROM t WHERE id = 3;",
         "t", {F("ID", 3), F("V", 8), F("W", 3)}, std::nullopt, {}, "INSERT INTO t (v) VALUES ('w')"},
        {"WITHOUT ROWID", "CREATE TABLE t (k TEXT PRIMARY KEY, v INT) WITHOUT ROWID; INSERT INTO t VALUES ('b', 2);",
         "t", {F("K", 8), F("VAL", 3), F("N", 1, 5)}, std::nullopt, {{"v", "VAL"}},
         "INSERT INTO t VALUES ('a', 1, 'n')"},
        {"STRICT, generated fields, a size it cannot keep",
         "CREATE TABLE t (id INTEGER PRIMARY KEY, price REAL, qty INT, total REAL GENERATED ALWAYS AS (price * qty) "
         "STORED, half REAL AS (price / 2)) STRICT; INSERT INTO t (price, qty) VALUES (2.5, 4);",
         "t", {F("ID", 3), F("PRICE", 4), F("QTY", 3), F("TOTAL", 4), F("HALF", 4), F("MEMO", 1, 9)}, std::nullopt, {},
         "INSERT INTO t (price, qty, MEMO) VALUES (1, 2, 'm')"},
        {"triggers that insert by position", positional, "t", {F("a", 9), F("b", 9), F("c", 9), F("D", 3)},
         std::nullopt, {},
         "INSERT INTO src VALUES (1, 2, 3); INSERT INTO v VALUES (4, 5, 6); UPDATE t SET D = 7 WHERE a = 4"},
        {"the same without the view, a field renamed", positionalNoView, "t", {F("A2", 9), F("b", 9), F("c", 9)},
         std::nullopt, {{"a", "A2"}}, "INSERT INTO src VALUES (1, 2, 3); UPDATE t SET b = 7"},
        {"views of every field",
         "CREATE TABLE t (a INT, b INT); INSERT INTO t VALUES (1, 2); CREATE VIEW every AS SELECT * FROM t;"
         "CREATE VIEW onTop AS SELECT * FROM every;",
         "t", {F("A", 3), F("B", 3), F("C", 3)}, std::nullopt, {}, "UPDATE t SET c = 3"},
        {"a CHECK and an index that name the table",
         "CREATE TABLE t (a INTEGER CHECK (main.t.a > 0), b TEXT, CHECK (t.b <> ''));"
         "CREATE INDEX t_part ON t (a) WHERE t.b > 'a'; INSERT INTO t VALUES (1, 'x');",
         "t", {F("A", 3), F("BB", 8), F("C", 3)}, std::nullopt, {{"b", "BB"}}, "INSERT INTO t VALUES (2, 'y', 3)"},
        {"statistics and the editor's index",
         "CREATE TABLE t (a INT, b INT); CREATE INDEX t_a ON t (a); CREATE INDEX t_b ON t (b);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO t SELECT i, i % 5 "
         "FROM n; ANALYZE;",
         "t", {F("X", 3), F("B", 3), F("C", 3)}, IndexRows{{"X", true}}, {{"a", "X"}}, "INSERT INTO t VALUES (1, 2, 3)"},
        {"comments beside the fields",
         "CREATE TABLE t -- what was said\n(\n  id INTEGER PRIMARY KEY, -- the key\n  /* the words */ body TEXT,\n"
         "  at DATETIME -- or NULL\n); INSERT INTO t VALUES (1, 'hi', '2024-01-01');",
         "t", {F("ID", 3), F("WORDS", 8), F("AT", 6), F("EXTRA", 3)}, std::nullopt, {{"body", "WORDS"}}, ""},
        {"names that are data",
         "CREATE TABLE \"O\"\"Brien's; DROP TABLE x; --\" (\"it's \"\"q\"\"\" VARCHAR(10)); CREATE TABLE x (a);"
         "INSERT INTO \"O\"\"Brien's; DROP TABLE x; --\" VALUES ('v');",
         quoted, {F("NEW \"q\"", 1, 10), F("it's", 3)}, IndexRows{{"NEW \"q\"", false}}, {{"it's \"q\"", "NEW \"q\""}},
         ""},
    };
    const QString inPlace = dir.filePath("inplace.db"), rebuilt = dir.filePath("rebuilt.db");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(inPlace);
        QFile::remove(rebuilt);
        path = inPlace;
        sql(QString::fromUtf8(c.schema));
        ASSERT_TRUE(QFile::copy(inPlace, rebuilt));
        SqliteDriver fast, full;
        full.SetChangesInPlace(false);
        QList<qint16> statuses;
        QStringList texts;
        for (SqliteDriver *d : {&fast, &full}) {
            ASSERT_EQ(d->OpenDatabase(d == &fast ? inPlace : rebuilt, kType), DbStatus::OK);
            ASSERT_EQ(give(*d, c.table, c.fields, c.index, false, c.renames), DbStatus::OK)
                << d->GetErrorText(DbStatus::BadField).toStdString();
            EXPECT_EQ(d->PlanBuild(c.table).strategy, d == &fast ? S::InPlace : S::Rebuild);
            statuses << d->BuildTable(c.table);
            texts << d->GetErrorText(statuses.last());
            d->CloseDatabase();
        }
        EXPECT_EQ(statuses[0], statuses[1]) << texts[0].toStdString() << "\n" << texts[1].toStdString();
        ASSERT_TRUE(statuses[0] == DbStatus::OK || statuses[0] == DbStatus::Warning) << texts[0].toStdString();
        EXPECT_EQ(texts[0], texts[1]);
        EXPECT_EQ(dump(inPlace), dump(rebuilt));
        if (*c.probe) {
            for (const QString &file : {inPlace, rebuilt}) {
                path = file;
                sql(QString::fromUtf8(c.probe));
            }
            EXPECT_EQ(dump(inPlace), dump(rebuilt)) << "after: " << c.probe;
        }
    }
}

// A collation that only another application registers (Android's
// PHONEBOOK) on another table's index makes SQLite's last rename fail: the
// plan says so as the build does, before anything is copied; a field added
// in place still goes through.
TEST_F(SqliteTest, AnotherTablesCollationThatIsMissingIsPlannedAsTheBuildMeetsIt)
{
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &h), SQLITE_OK);
    const auto compare = [](void *, int n1, const void *a, int n2, const void *b) {
        const int c = std::memcmp(a, b, size_t(std::min(n1, n2)));
        return c != 0 ? c : n1 - n2;
    };
    ASSERT_EQ(sqlite3_create_collation(h, "PHONEBOOK", SQLITE_UTF8, nullptr, compare), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE log(id INTEGER PRIMARY KEY, msg TEXT, at TEXT);"
                           "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT COLLATE PHONEBOOK);"
                           "CREATE INDEX people_name ON people(name);"
                           "INSERT INTO log(msg, at) VALUES ('hello', 'now'); INSERT INTO people(name) VALUES ('Ann');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    open();
    const FieldRows reordered{F("at", 8), F("id", 3), F("msg", 8)};
    const BuildPlan p = plan("log", "log", reordered);
    EXPECT_EQ(p.status, DbStatus::Failed);
    ASSERT_TRUE(p.refusal);
    EXPECT_TRUE(p.refusal->contains("no such collation sequence: PHONEBOOK")) << p.refusal->toStdString();
    EXPECT_EQ(build("log", "log", reordered), p.status);
    EXPECT_EQ(drv.GetErrorText(p.status), *p.refusal);
    EXPECT_EQ(rows("SELECT * FROM log"), QStringList{"1|hello|now"});
    EXPECT_EQ(build("log", "log", {F("id", 3), F("msg", 8), F("at", 8), F("X", 8)}), DbStatus::OK) << err(1);
    // The table whose index needs it is still counted, and planned as it is.
    const BuildPlan same = plan("people", "people", {F("id", 3), F("name", 8)}, IndexRows{{"name", true}});
    EXPECT_EQ(same.status, DbStatus::OK) << (same.refusal ? same.refusal->toStdString() : "");
    EXPECT_EQ(same.strategy, BuildPlan::Strategy::None);
    EXPECT_EQ(same.records, 1);
}
