// A table's design (required fields, defaults, key, indexes): read, set,
// changed and cleared; the refusals that keep every rule true leave the
// file as it was.
#include "SqliteFixture.h"

#include "engine/TableDesign.h"

#include <QFile>

namespace {
using K = FieldDefault::Kind;

IndexDesign Ix(const char *name, IndexRows rows, bool unique = false, bool editor = false)
{
    IndexDesign i;
    i.name = QString::fromUtf8(name);
    i.fields = rows;
    i.unique = unique;
    i.editor = editor;
    return i;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class SqliteDesignTest : public SqliteTest {
protected:
    // The shop table: a key, a required field with a default, a date
    // defaulting to today, a unique index, the editor's index and one kept
    // as it is (an expression).
    void shop()
    {
        sql("CREATE TABLE items (\n"
            "  id INTEGER PRIMARY KEY,\n"
            "  code TEXT NOT NULL DEFAULT 'x',\n"
            "  qty NUMERIC(5,2) DEFAULT -1.5,\n"
            "  day DATE DEFAULT CURRENT_DATE,\n"
            "  ok BOOLEAN DEFAULT 1,\n"
            "  note TEXT DEFAULT (lower('A')) CHECK (length(note) < 100)\n"
            ");"
            "CREATE INDEX by_day ON items (day DESC);"
            "CREATE UNIQUE INDEX u_code ON items (code);"
            "CREATE INDEX low_note ON items (lower(note));"
            "INSERT INTO items VALUES (1, 'a', 2, '2024-01-02', 1, 'n'), (2, 'b', NULL, NULL, 0, NULL),"
            " (3, 'c', NULL, '2024-01-03', NULL, 'n');");
        open();
    }

    FieldRows shopFields() { return fieldsOf("items"); }

    // Selects the table, gives its fields as they are and the design.
    qint16 give(const TableDesign &design, const FieldRows &fields = {})
    {
        if (const qint16 st = drv.SelectTable("items"); st != DbStatus::OK)
            return st;
        if (const qint32 st = drv.SetFieldList(fields.isEmpty() ? shopFields() : fields); st != DbStatus::OK)
            return qint16(st);
        return drv.SetTableDesign(design);
    }

    TableDesign stored()
    {
        EXPECT_EQ(drv.SelectTable("items"), DbStatus::OK);
        const auto d = drv.GetTableDesign();
        EXPECT_TRUE(d);
        return d.value_or(TableDesign{});
    }
};

TEST_F(SqliteDesignTest, ReadsEveryPropertyAndKeepsWhatItCannotEdit)
{
    shop();
    const TableDesign d = stored();
    EXPECT_EQ(d.required, QStringList({"code"}));
    EXPECT_EQ(d.key, QStringList({"id"}));
    EXPECT_EQ(d.defaultOf("code"), (FieldDefault{K::Value, "x"}));
    EXPECT_EQ(d.defaultOf("qty"), (FieldDefault{K::Value, "-1.5"}));
    EXPECT_EQ(d.defaultOf("day"), (FieldDefault{K::CurrentDate, {}}));
    EXPECT_EQ(d.defaultOf("ok"), (FieldDefault{K::Value, "true"}));
    EXPECT_EQ(d.defaultOf("note"), (FieldDefault{K::Kept, "lower('A')"}));
    ASSERT_EQ(d.indexes.size(), 3);
    EXPECT_EQ(d.indexes[0], Ix("by_day", {{"day", false}}, false, true));
    EXPECT_EQ(d.indexes[1], Ix("u_code", {{"code", true}}, true));
    EXPECT_EQ(d.indexes[2].name, "low_note");
    EXPECT_EQ(d.indexes[2].kept, QString("CREATE INDEX low_note ON items (lower(note))"));
    EXPECT_EQ(d.kept, QStringList({"note TEXT DEFAULT (lower('A')) CHECK (length(note) < 100)"}));

    // ReadDefinitions gives the same, beside the fields.
    const Definitions defs = drv.ReadDefinitions();
    ASSERT_EQ(defs.designs.size(), 1);
    EXPECT_EQ(defs.designs[0], d);
}

// A table given back with its own design plans none and leaves the file
// byte for byte.
TEST_F(SqliteDesignTest, ItsOwnDesignGivenBackChangesNothing)
{
    shop();
    drv.CloseDatabase();
    const QByteArray before = bytesOf(path);
    open();
    const TableDesign d = stored();
    ASSERT_EQ(give(d), DbStatus::OK) << err(1);
    const BuildPlan p = drv.PlanBuild("items");
    EXPECT_EQ(p.strategy, BuildPlan::Strategy::None);
    EXPECT_TRUE(p.changes.isEmpty());
    ASSERT_EQ(drv.BuildTable("items"), DbStatus::OK) << err(1);
    drv.CloseDatabase();
    EXPECT_EQ(bytesOf(path), before);
}

// Each property set, changed and cleared: what the plan says, how the
// build goes, and what reads back.
TEST_F(SqliteDesignTest, SetChangedAndCleared)
{
    const struct Case {
        const char *what;
        std::function<void(TableDesign &)> change;
        BuildPlan::Strategy strategy;
        PlanChange::Kind kind;
        const char *from;
        const char *to;
        const char *schemaHas; // in the new CREATE TABLE or its indexes
    } cases[] = {
        {"required set with a default", [](TableDesign &d) { d.required << "qty"; }, BuildPlan::Strategy::Rebuild,
         PlanChange::Kind::Required, "", "required", "qty NUMERIC(5,2) DEFAULT -1.5 NOT NULL"},
        {"required cleared", [](TableDesign &d) { d.required.clear(); }, BuildPlan::Strategy::Rebuild,
         PlanChange::Kind::Required, "", "", "code TEXT DEFAULT 'x'"},
        {"default changed", [](TableDesign &d) { d.defaults["code"] = {K::Value, "it's"}; },
         BuildPlan::Strategy::Rebuild, PlanChange::Kind::Default, "x", "it's", "code TEXT NOT NULL DEFAULT 'it''s'"},
        {"default removed", [](TableDesign &d) { d.defaults.remove("day"); }, BuildPlan::Strategy::Rebuild,
         PlanChange::Kind::Default, "current date", "", "day DATE,"},
        {"logical default set", [](TableDesign &d) { d.defaults["ok"] = {K::Value, "false"}; },
         BuildPlan::Strategy::Rebuild, PlanChange::Kind::Default, "true", "false", "ok BOOLEAN DEFAULT 0"},
        {"key changed", [](TableDesign &d) { d.key = {"code", "id"}; }, BuildPlan::Strategy::Rebuild,
         PlanChange::Kind::Key, "id", "code, id", "PRIMARY KEY (\"code\", \"id\")"},
        {"key removed", [](TableDesign &d) { d.key.clear(); }, BuildPlan::Strategy::Rebuild, PlanChange::Kind::Key,
         "id", "", "id INTEGER,"},
        {"index added", [](TableDesign &d) { d.indexes << Ix("by_qty", {{"qty", true}, {"id", false}}, true); },
         BuildPlan::Strategy::InPlace, PlanChange::Kind::AddIndex, "", "unique qty, id DESC",
         "CREATE UNIQUE INDEX \"by_qty\" ON \"items\" (\"qty\", \"id\" DESC)"},
        {"index removed", [](TableDesign &d) { d.indexes.removeAt(1); }, BuildPlan::Strategy::InPlace,
         PlanChange::Kind::DropIndex, "unique code", "", "CREATE INDEX by_day"},
        {"index changed", [](TableDesign &d) { d.indexes[1].unique = false; }, BuildPlan::Strategy::InPlace,
         PlanChange::Kind::ChangeIndex, "unique code", "code", "CREATE INDEX \"u_code\" ON \"items\" (\"code\")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path.toUtf8().constData());
        drv.CloseDatabase();
        shop();
        TableDesign d = stored();
        c.change(d);
        ASSERT_EQ(give(d), DbStatus::OK) << err(1);
        const BuildPlan p = drv.PlanBuild("items");
        ASSERT_EQ(p.status, DbStatus::OK) << p.refusal.value_or("").toStdString();
        EXPECT_EQ(p.strategy, c.strategy);
        ASSERT_EQ(p.changes.size(), 1);
        EXPECT_EQ(p.changes[0].kind, c.kind);
        EXPECT_EQ(p.changes[0].from, c.from);
        EXPECT_EQ(p.changes[0].to, c.to);
        if (c.kind == PlanChange::Kind::Required && !QString(c.to).isEmpty()) {
            EXPECT_EQ(p.changes[0].values, 2) << "the records that get the default";
        }
        ASSERT_EQ(drv.BuildTable("items"), DbStatus::OK) << err(1);
        const QString schema = rows("SELECT group_concat(sql, ';') FROM sqlite_schema").join("");
        EXPECT_TRUE(schema.contains(c.schemaHas)) << schema.toStdString();
        // What was set reads back, the rest as it was.
        TableDesign back = stored();
        EXPECT_EQ(back.required, d.required);
        EXPECT_EQ(back.defaults, d.defaults);
        EXPECT_EQ(back.key, d.key);
        EXPECT_EQ(back.indexes.size(), d.indexes.size());
        EXPECT_EQ(rows("SELECT id, code FROM items ORDER BY id"), QStringList({"1|a", "2|b", "3|c"}));
        EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(SqliteDesignTest, RequiredFillsFromTheDefaultAndANewTableTakesItAll)
{
    shop();
    TableDesign d = stored();
    d.required << "day" << "qty";
    ASSERT_EQ(give(d), DbStatus::OK);
    ASSERT_EQ(drv.BuildTable("items"), DbStatus::OK) << err(1);
    EXPECT_EQ(rows("SELECT qty, day = date('now') FROM items WHERE id = 2"), QStringList({"-1.5|1"}));

    // A new table with every property.
    ASSERT_EQ(drv.CreateTable("orders"), DbStatus::OK);
    ASSERT_EQ(drv.SetFieldList({F("NO", 3), F("AT", 6), F("WHO", 1, 10)}), DbStatus::OK);
    TableDesign n;
    n.required = {"WHO"};
    n.defaults.insert("AT", {K::CurrentDateTime, {}});
    n.defaults.insert("WHO", {K::Value, "me"});
    n.key = {"NO"};
    n.indexes = {Ix("orders_who", {{"WHO", true}}, false, true), Ix("u_at", {{"AT", true}, {"WHO", true}}, true)};
    ASSERT_EQ(drv.SetTableDesign(n), DbStatus::OK) << err(1);
    const BuildPlan p = drv.PlanBuild("orders");
    EXPECT_EQ(p.strategy, BuildPlan::Strategy::Create);
    ASSERT_EQ(drv.BuildTable("orders"), DbStatus::OK) << err(1);
    sql("INSERT INTO orders (NO) VALUES (7)");
    EXPECT_EQ(rows("SELECT NO, WHO, AT IS NOT NULL FROM orders"), QStringList({"7|me|1"}));
    ASSERT_EQ(drv.SelectTable("orders"), DbStatus::OK);
    EXPECT_EQ(drv.GetTableDesign(), n);
}

// Item by item, what would make a rule untrue is refused in words, and the
// file stays as it was, plan and build alike.
TEST_F(SqliteDesignTest, RefusalsLeaveTheFileAsItWas)
{
    shop();
    sql("CREATE TABLE refs (id INTEGER PRIMARY KEY, item INTEGER REFERENCES items)");
    const struct Case {
        const char *what;
        std::function<void(TableDesign &)> change;
        const char *said;
    } cases[] = {
        {"required over empty values without a default",
         [](TableDesign &d) { d.required << "note"; d.defaults.remove("note"); },
         "The field \"note\" of the table \"items\" cannot be made required: 1 record holds no value in it; give a "
         "default for them. Nothing was changed."},
        {"a key another table's foreign key needs", [](TableDesign &d) { d.key = {"ok"}; },
         "The primary key of the table \"items\" cannot be removed or changed: a foreign key of the table \"refs\" "
         "needs it. Nothing was changed."},
        {"a unique index over repeated values", [](TableDesign &d) { d.indexes << Ix("u_note", {{"note", true}}, true); },
         "The unique index \"u_note\" cannot be made on the table \"items\": 1 value is held by more than one record "
         "(for example \"n\"). Nothing was changed."},
        {"an index name another table holds", [](TableDesign &d) { d.indexes << Ix("refs", {{"note", true}}); },
         "The index \"refs\" of the table \"items\" cannot be made: the database already holds an object of that "
         "name. Nothing was changed."},
        {"a kept index changed", [](TableDesign &d) { d.indexes[2].kept = "CREATE INDEX low_note ON items (1)"; },
         "The index \"low_note\" of the table \"items\" is kept as it is written and cannot be made or changed here. "
         "Nothing was changed."},
    };
    drv.CloseDatabase();
    const QByteArray before = bytesOf(path);
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableDesign d = stored();
        c.change(d);
        ASSERT_EQ(give(d), DbStatus::OK) << err(1);
        const BuildPlan p = drv.PlanBuild("items");
        EXPECT_EQ(p.refusal.value_or(""), c.said);
        const qint16 st = drv.BuildTable("items");
        EXPECT_NE(st, DbStatus::OK);
        EXPECT_EQ(drv.GetErrorText(st), c.said);
    }
    drv.CloseDatabase();
    EXPECT_EQ(bytesOf(path), before);
    open();

    // Repeated values under a key, with no foreign key in the way.
    sql("DROP TABLE refs");
    TableDesign d = stored();
    d.key = {"note"};
    ASSERT_EQ(give(d), DbStatus::OK);
    EXPECT_EQ(drv.PlanBuild("items").refusal.value_or(""),
              "The table \"items\" cannot get the primary key note: 1 value is held by more than one record (for "
              "example \"n\"). Nothing was changed.");

    // A default that does not fit its field is refused when given.
    const struct {
        const char *field;
        FieldDefault d;
        const char *said;
    } unfit[] = {
        {"qty", {K::Value, "1234.5"}, "The default \"1234.5\" does not fit the field \"qty\" of the table \"items\": a "
                                      "Numeric(5,2) field holds at most 3 whole digits and 2 decimal places."},
        {"day", {K::Value, "soon"}, "The default \"soon\" does not fit the field \"day\" of the table \"items\": a "
                                    "Date field takes a date written YYYY-MM-DD."},
        {"ok", {K::Value, "maybe"}, "The default \"maybe\" does not fit the field \"ok\" of the table \"items\": a "
                                    "Logical field takes true or false."},
        {"id", {K::Value, "1.5"}, "The default \"1.5\" does not fit the field \"id\" of the table \"items\": an "
                                  "Integer field takes a whole number from -9223372036854775808 to "
                                  "9223372036854775807."},
    };
    for (const auto &c : unfit) {
        SCOPED_TRACE(c.field);
        TableDesign bad = stored();
        bad.defaults[c.field] = c.d;
        const qint16 st = give(bad);
        EXPECT_EQ(st, DbStatus::BadField);
        EXPECT_EQ(drv.GetErrorText(st), c.said);
    }
    FieldRows narrow = shopFields();
    narrow[1] = F("code", 1, 2); // Character(2)
    TableDesign longer = stored();
    longer.defaults["code"] = {K::Value, "abc"};
    EXPECT_EQ(drv.GetErrorText(give(longer, narrow)),
              "The default \"abc\" does not fit the field \"code\" of the table \"items\": it has 3 characters, the "
              "field holds 2.");
}

// Without a design a build keeps the design exactly as it is.
TEST_F(SqliteDesignTest, WithoutADesignABuildKeepsIt)
{
    shop();
    const TableDesign before = stored();
    FieldRows fields = shopFields();
    fields.move(0, 2); // a rebuild
    ASSERT_EQ(build("items", "items", fields, IndexRows{{"day", false}}), DbStatus::OK) << err(1);
    TableDesign after = stored();
    EXPECT_EQ(after, before);
}
