// Views that read a table a build changes: made again in the build's
// transaction with everything they had, or the build refused naming the
// view that could not be.
#include "PgFixture.h"

namespace {

// What a view is besides its rows: its kind, owner, options, rights on it
// and on its fields, comments, defaults, rules, triggers and indexes.
QString viewState(const PgTesting::Session &s, const QString &view)
{
    const QString oid = QStringLiteral("'%1'::regclass").arg(view);
    return s.one(QStringLiteral(
                     "SELECT c.relkind::text || '|' || pg_get_userbyid(c.relowner) || '|' || coalesce(c.reloptions::text, '')"
                     " || '|' || coalesce(c.relacl::text, '') || '|' || coalesce(obj_description(c.oid, 'pg_class'), '')"
                     " || '|' || (SELECT coalesce(string_agg(attname || ':' || coalesce(attacl::text, '') || ':' ||"
                     " coalesce(col_description(attrelid, attnum), '') || ':' || coalesce(pg_get_expr(ad.adbin,"
                     " ad.adrelid), ''), ',' ORDER BY attnum), '') FROM pg_attribute a LEFT JOIN pg_attrdef ad ON"
                     " ad.adrelid = a.attrelid AND ad.adnum = a.attnum WHERE attrelid = c.oid AND attnum > 0)"
                     " || '|' || (SELECT coalesce(string_agg(pg_get_ruledef(r.oid) || coalesce(obj_description(r.oid,"
                     " 'pg_rewrite'), ''), ','), '') FROM pg_rewrite r WHERE ev_class = c.oid AND rulename <> '_RETURN')"
                     " || '|' || (SELECT coalesce(string_agg(pg_get_triggerdef(g.oid) || coalesce(obj_description(g.oid,"
                     " 'pg_trigger'), ''), ','), '') FROM pg_trigger g WHERE tgrelid = c.oid)"
                     " || '|' || (SELECT coalesce(string_agg(pg_get_indexdef(i.indexrelid) || coalesce(obj_description("
                     "i.indexrelid, 'pg_class'), ''), ','), '') FROM pg_index i WHERE i.indrelid = c.oid)"
                     " || '|' || c.relispopulated FROM pg_class c WHERE c.oid = %1")
                     .arg(oid));
}

}

TEST_F(PgTest, ViewsThatReadAChangedFieldAreMadeAgainWithEverythingTheyHad)
{
    const QString owner = role("viewowner", "NOLOGIN");
    const QString reader = role("viewreader", "NOLOGIN");
    sql(QStringLiteral(
            "CREATE TABLE t (id int PRIMARY KEY, name varchar(10), price numeric(8,2), note text);"
            "GRANT ALL ON t TO %2;"
            "INSERT INTO t VALUES (1, 'ann', 1.50, 'x'), (2, 'bob', 20, NULL);"
            // Every field, as PostgreSQL expands *; with a check option, a rule, a default and rights on one field.
            "CREATE VIEW v WITH (security_barrier) AS SELECT * FROM t WHERE id > 0 WITH CASCADED CHECK OPTION;"
            "CREATE RULE v_del AS ON DELETE TO v DO INSTEAD DELETE FROM t WHERE id = old.id;"
            "COMMENT ON RULE v_del ON v IS 'deletes';"
            "ALTER VIEW v ALTER COLUMN note SET DEFAULT 'none';"
            "COMMENT ON VIEW v IS 'all of t'; COMMENT ON COLUMN v.name IS 'who';"
            "GRANT SELECT (id, name) ON v TO %1; ALTER VIEW v OWNER TO %2;"
            // A view on the view, with a trigger that writes through it.
            "CREATE VIEW v2 WITH (security_invoker = true) AS SELECT id, upper(name) AS up, price * 2 AS twice FROM v;"
            "CREATE FUNCTION v2_ins() RETURNS trigger LANGUAGE plpgsql AS"
            " $$BEGIN INSERT INTO t (id, name) VALUES (NEW.id, NEW.up); RETURN NEW; END$$;"
            "CREATE TRIGGER v2_ins INSTEAD OF INSERT ON v2 FOR EACH ROW EXECUTE FUNCTION v2_ins();"
            "COMMENT ON TRIGGER v2_ins ON v2 IS 'inserts'; GRANT SELECT ON v2 TO %1;"
            // A materialized view with an index, and one never filled.
            "CREATE MATERIALIZED VIEW m AS SELECT name, price FROM t;"
            "CREATE UNIQUE INDEX m_name ON m (name); COMMENT ON INDEX m_name IS 'by name';"
            "CREATE MATERIALIZED VIEW empty AS SELECT name FROM t WITH NO DATA;"
            // Reads only a field that does not change: left alone.
            "CREATE VIEW ids AS SELECT id, note FROM t;")
            .arg(reader, owner));
    const QStringList names{"v", "v2", "m", "empty", "ids"};
    QStringList before;
    for (const QString &n : names)
        before << viewState(*db, n);
    const QString idsOid = one("SELECT 'ids'::regclass::oid");
    open();

    const FieldRows fields{F("id", 3), F("name", 1, 30), F("price", 2, 12, 2), F("note", 8), F("CITY", 1, 20)};
    const BuildPlan p = plan("t", "t", fields);
    EXPECT_EQ(p.status, DbStatus::OK) << (p.refusal ? p.refusal->toStdString() : "");
    QStringList made;
    for (const PlanChange &c : p.changes)
        if (c.kind == PlanChange::Kind::View)
            made << c.from + (c.to.isEmpty() ? "" : " (" + c.to + ")");
    EXPECT_EQ(made, (QStringList{"v", "m (materialized view)", "empty (materialized view)", "v2"}))
        << "every view that reads a changed field, those that read them, each after what it reads";

    ASSERT_EQ(build("t", "t", fields), DbStatus::OK) << err(DbStatus::InUse) << err(DbStatus::Failed);
    EXPECT_EQ(describe("v"), (QStringList{"id integer", "name character varying(30)", "price numeric(12,2)", "note text"}))
        << "the view takes the new types and keeps its fields: CITY is not added to its *";
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(viewState(*db, names[i]).replace("(30)", "(10)").replace("(12,2)", "(8,2)"), before[i]) << names[i].toStdString();
    EXPECT_EQ(one("SELECT 'ids'::regclass::oid"), idsOid);
    EXPECT_EQ(rows("SELECT * FROM v2 ORDER BY id"), (QStringList{"1|ANN|3.00", "2|BOB|40.00"}));
    EXPECT_EQ(rows("SELECT * FROM m ORDER BY name"), (QStringList{"ann|1.50", "bob|20.00"})) << "filled again";
    EXPECT_EQ(one("SELECT relispopulated FROM pg_class WHERE relname = 'empty'"), "f");

    // They still work as they did: the rule, the trigger, the check option and the rights.
    sql("INSERT INTO v2 (id, up) VALUES (3, 'cy'); DELETE FROM v WHERE id = 1");
    EXPECT_EQ(rows("SELECT id, name FROM t ORDER BY id"), (QStringList{"2|bob", "3|cy"}));
    db->sql("INSERT INTO v (id) VALUES (-1)", true);
    EXPECT_EQ(one("SELECT count(*) FROM t"), "2") << "the check option still refuses";
    EXPECT_EQ(one(QStringLiteral("SELECT has_column_privilege('%1', 'v', 'name', 'SELECT')::text || "
                                 "has_column_privilege('%1', 'v', 'price', 'SELECT')::text")
                      .arg(reader)),
              "truefalse");
}

TEST_F(PgTest, ANewOrderKeepsTheViewsThatReadTheTable)
{
    sql("CREATE TABLE t (a int, b text, c date); INSERT INTO t VALUES (1, 'x', '2024-01-02');"
        "CREATE VIEW every AS SELECT * FROM t; CREATE VIEW pair AS SELECT t AS whole, b FROM t;"
        "CREATE VIEW top AS SELECT count(*) AS n FROM every; COMMENT ON VIEW every IS 'all';"
        "CREATE MATERIALIZED VIEW m AS SELECT c, a FROM t; CREATE INDEX m_c ON m (c)");
    const QString state = QStringLiteral("SELECT string_agg(c.relname || ':' || pg_get_viewdef(c.oid), ',' ORDER BY relname)"
                                         " FROM pg_class c WHERE relkind IN ('v', 'm') AND relnamespace = 'public'::regnamespace");
    const QString defs = one(state);
    open();
    const FieldRows order{F("C", 5), F("a", 3), F("b", 8)};
    const BuildPlan p = plan("t", "t", order);
    EXPECT_EQ(p.strategy, BuildPlan::Strategy::Rebuild);
    EXPECT_EQ(p.status, DbStatus::OK) << (p.refusal ? p.refusal->toStdString() : "");
    ASSERT_EQ(build("t", "t", order), DbStatus::OK) << err(DbStatus::InUse) << err(DbStatus::Failed);
    EXPECT_EQ(describe("t"), (QStringList{"c date", "a integer", "b text"}));
    EXPECT_EQ(one(state), defs) << "each view reads the same fields in the same order";
    EXPECT_EQ(rows("SELECT * FROM every"), QStringList{"1|x|2024-01-02"});
    EXPECT_EQ(one("SELECT whole FROM pair"), "(2024-01-02,1,x)") << "a whole record is the table's new one";
    EXPECT_EQ(one("SELECT n FROM top"), "1");
    EXPECT_EQ(one("SELECT obj_description('every'::regclass, 'pg_class')"), "all");
    EXPECT_EQ(one("SELECT indexdef FROM pg_indexes WHERE indexname = 'm_c'"), "CREATE INDEX m_c ON public.m USING btree (c)");
}

TEST_F(PgTest, AViewThatCouldNotBeMadeAgainIsNamedAndNothingChanges)
{
    sql("CREATE TABLE t (id int, price numeric(8,2), code varchar(5), gone int); INSERT INTO t VALUES (1, 2.5, 'a', 3);"
        "CREATE VIEW base AS SELECT id, price FROM t; CREATE VIEW top AS SELECT id, price * 2 AS twice FROM base;"
        "CREATE VIEW uses_gone AS SELECT gone FROM t;"
        "CREATE VIEW typed AS SELECT id, code FROM t; CREATE FUNCTION f(typed) RETURNS int LANGUAGE sql AS 'SELECT 1'");
    open();
    const FieldRows all{F("id", 3), F("price", 2, 8, 2), F("code", 1, 5), F("gone", 3)};
    const struct {
        const char *what;
        FieldRows fields;
        QStringList says;
    } cases[] = {
        {"a view of a view whose expression fails on the new type",
         {F("id", 3), F("price", 1, 20), F("code", 1, 5), F("gone", 3)},
         {"The table \"t\" cannot be changed so: the view \"top\" reads it and would no longer work (operator does "
          "not exist"}},
        {"a removed field a view uses", {F("id", 3), F("price", 2, 8, 2), F("code", 1, 5)},
         {"The field \"gone\" cannot be removed from the table \"t\": the view \"uses_gone\" uses it."}},
        {"a view that something else needs", {F("id", 3), F("price", 2, 8, 2), F("code", 1, 9), F("gone", 3)},
         {"the view \"typed\" reads it and would have to be made again, but function public.f(public.typed) needs it"}},
        {"a new order under that view", {F("code", 1, 5), F("id", 3), F("price", 2, 8, 2), F("gone", 3)},
         {"the view \"typed\"", "function public.f(public.typed)"}},
    };
    const QString state = QStringLiteral(
        "SELECT (SELECT string_agg(attname || format_type(atttypid, atttypmod), ',' ORDER BY attnum) FROM pg_attribute "
        "WHERE attrelid = 't'::regclass AND attnum > 0 AND NOT attisdropped), (SELECT string_agg(relname || oid, ',' "
        "ORDER BY relname) FROM pg_class WHERE relkind = 'v'), (SELECT count(*) FROM pg_class WHERE relpersistence = 't')");
    const QString before = one(state);
    for (const auto &c : cases) {
        const BuildPlan p = plan("t", "t", c.fields);
        ASSERT_TRUE(p.refusal.has_value()) << c.what;
        EXPECT_EQ(p.status, DbStatus::InUse) << c.what;
        EXPECT_EQ(build("t", "t", c.fields), DbStatus::InUse) << c.what;
        const QString text = drv.GetErrorText(DbStatus::InUse);
        for (const QString &s : c.says) {
            EXPECT_TRUE(p.refusal->contains(s)) << c.what << ": " << p.refusal->toStdString();
            EXPECT_TRUE(text.contains(s)) << c.what << ": " << text.toStdString();
        }
        EXPECT_TRUE(text.endsWith("Nothing was changed.")) << text.toStdString();
        EXPECT_EQ(one(state), before) << c.what;
    }
    EXPECT_EQ(build("t", "t", all), DbStatus::OK);
}
