// Creating and changing tables on the server: ALTER TABLE where it can,
// a new table for a new order, and in both cases every row and everything
// around the table kept, or a refusal that names what is in the way.
#include "PgFixture.h"

#include "engine/postgres/PgTypes.h"

TEST_F(PgTest, NewTableWithIndexReadsBackAsBuilt)
{
    open();
    const FieldRows fields{F("ID", 3), F("NAME", 1, 40), F("PRICE", 2, 9, 2), F("BORN", 5), F("AT", 6),
                           F("OK", 7),  F("NOTE", 8),    F("PIC", 9),         F("RATE", 4)};
    const IndexRows index{{"NAME", true}, {"ID", false}};
    ASSERT_EQ(build("ITEMS", "ITEMS", fields, index, true), DbStatus::OK) << err(1);
    FieldRows want = fields;
    for (FieldRow &f : want)
        f = PgTypes::Normalized(f);
    EXPECT_EQ(fieldsOf("ITEMS"), want);
    EXPECT_EQ(indexOf("ITEMS"), index);
    EXPECT_EQ(describe("ITEMS"),
              (QStringList{"ID integer", "NAME character varying(40)", "PRICE numeric(9,2)", "BORN date",
                           "AT timestamp without time zone", "OK boolean", "NOTE text", "PIC bytea",
                           "RATE double precision"}));
    EXPECT_EQ(one("SELECT indexname FROM pg_indexes WHERE tablename = 'ITEMS'"), "ITEMS_idx");

    EXPECT_EQ(build("ITEMS", "ITEMS", fields, index, true), DbStatus::AlreadyExists);
    EXPECT_EQ(build("items", "items", fields, index, true), DbStatus::AlreadyExists)
        << "names that differ only in letter case would be one name to the editor";
}

TEST_F(PgTest, InPlaceChangesKeepTheRowsAndWhatSurroundsTheTable)
{
    sql("CREATE TABLE t (id serial PRIMARY KEY, name varchar(10) NOT NULL DEFAULT 'x', qty int CHECK (qty >= 0),"
        " note text, gone text);"
        "CREATE INDEX t_name ON t (name); CREATE INDEX t_note ON t (note); COMMENT ON INDEX t_note IS 'by note';"
        "CREATE VIEW v AS SELECT id, note FROM t;"
        "INSERT INTO t (name, qty, note, gone) VALUES ('ann', 3, 'a', 'g1'), ('bob', 4, 'b', 'g2');");
    open();
    const QString file = one("SELECT pg_relation_filenode('t')");
    // A field added at the end is ALTER TABLE ADD COLUMN: the table's file is not rewritten.
    ASSERT_EQ(build("t", "T", {F("ID", 3), F("NAME", 1, 10), F("QTY", 3), F("NOTE", 8), F("GONE", 8), F("CITY", 1, 30)},
                    IndexRows{{"NAME", true}}),
              DbStatus::OK)
        << err(1);
    EXPECT_EQ(one("SELECT pg_relation_filenode('t')"), file);
    EXPECT_EQ(one("SELECT count(*) FROM t WHERE \"CITY\" IS NULL"), "2");

    // Widening, retyping, removing and a new index in one build.
    ASSERT_EQ(build("t", "T", {F("ID", 3), F("NAME", 1, 20), F("QTY", 2, 12, 2), F("NOTE", 8), F("CITY", 1, 30)},
                    IndexRows{{"QTY", false}}),
              DbStatus::OK)
        << err(1);
    EXPECT_EQ(describe("t"), (QStringList{"id integer not null", "name character varying(20) not null",
                                          "qty numeric(12,2)", "note text", "CITY character varying(30)"}));
    EXPECT_EQ(rows("SELECT id, name, qty, note FROM t ORDER BY id"), (QStringList{"1|ann|3.00|a", "2|bob|4.00|b"}));
    EXPECT_EQ(rows("SELECT * FROM v ORDER BY id"), (QStringList{"1|a", "2|b"})) << "the view was never in the way";
    EXPECT_EQ(one("SELECT indexdef FROM pg_indexes WHERE indexname = 't_name'"),
              "CREATE INDEX t_name ON public.t USING btree (qty DESC)")
        << "the editor's index keeps its name";
    EXPECT_EQ(indexOf("t"), (IndexRows{{"qty", false}})) << "and stays the first plain index, the one the editor sees";
    EXPECT_EQ(one("SELECT obj_description('t_note'::regclass, 'pg_class')"), "by note");
    sql("INSERT INTO t (qty) VALUES (1)");
    EXPECT_EQ(one("SELECT name FROM t WHERE id = 3"), "x") << "the default is kept";
    db->sql("INSERT INTO t (qty) VALUES (-1)", true);
    EXPECT_EQ(one("SELECT count(*) FROM t"), "3") << "the check is kept";
    EXPECT_NE(one("SELECT count(*) FROM pg_stats WHERE tablename = 't' AND attname = 'qty'"), "0")
        << "statistics are gathered again";
}

TEST_F(PgTest, ANewOrderKeepsEverythingTheTableHadAndEverythingPointingAtIt)
{
    const QString owner = role("owner", "NOLOGIN");
    const QString reader = role("reader", "NOLOGIN");
    sql(QStringLiteral(
            "CREATE TABLE parent (id serial PRIMARY KEY, code varchar(10) UNIQUE NOT NULL,"
            " price numeric(10,2) DEFAULT 1 CHECK (price > 0), qty int,"
            " total numeric GENERATED ALWAYS AS (price * qty) STORED,"
            " ident bigint GENERATED ALWAYS AS IDENTITY (START 100), note text COLLATE \"C\");"
            "CREATE INDEX parent_qty ON parent (qty);"
            "CREATE INDEX parent_lower ON parent (lower(code));"
            "CREATE TABLE child (id int PRIMARY KEY, pid int REFERENCES parent (id) ON DELETE CASCADE);"
            "CREATE TABLE log (what text);"
            "CREATE FUNCTION logit() RETURNS trigger LANGUAGE plpgsql AS"
            " $$BEGIN INSERT INTO log VALUES (TG_OP || ' ' || NEW.code); RETURN NEW; END$$;"
            "CREATE TRIGGER parent_log AFTER INSERT ON parent FOR EACH ROW EXECUTE FUNCTION logit();"
            "CREATE TRIGGER parent_off AFTER UPDATE ON parent FOR EACH ROW EXECUTE FUNCTION logit();"
            "ALTER TABLE parent DISABLE TRIGGER parent_off;"
            "COMMENT ON TABLE parent IS 'the parents'; COMMENT ON COLUMN parent.code IS 'its code';"
            "COMMENT ON INDEX parent_qty IS 'by quantity';"
            "GRANT SELECT ON parent TO %1; GRANT UPDATE (qty) ON parent TO %1;"
            "ALTER TABLE parent ENABLE ROW LEVEL SECURITY; CREATE POLICY positive ON parent USING (qty >= 0);"
            "CREATE STATISTICS parent_st ON price, qty FROM parent;"
            "CREATE RULE parent_keep AS ON DELETE TO parent WHERE old.code = 'keep' DO INSTEAD NOTHING;"
            "ALTER TABLE parent SET (fillfactor = 70); ALTER TABLE parent ALTER COLUMN note SET STATISTICS 500;"
            "INSERT INTO parent (code, price, qty, note) VALUES ('a', 2, 3, 'x'), ('b', 1.5, 4, 'y'), ('keep', 1, 1, 'z');"
            "SELECT nextval('parent_id_seq');"
            "INSERT INTO child VALUES (1, 1), (2, 2);"
            "ALTER TABLE parent OWNER TO %2;"
            // Rights a new table gets on its own must not come with the rewrite.
            "GRANT USAGE ON SEQUENCE parent_ident_seq TO %1; COMMENT ON SEQUENCE parent_ident_seq IS 'numbers';"
            "ALTER DEFAULT PRIVILEGES GRANT DELETE ON TABLES TO %1;"
            "ALTER DEFAULT PRIVILEGES GRANT SELECT ON SEQUENCES TO %1;")
            .arg(reader, owner));
    const QString acl = QStringLiteral("SELECT string_agg(relname || relacl::text || coalesce(obj_description(oid, "
                                       "'pg_class'), ''), ', ' ORDER BY relname) FROM pg_class WHERE relname IN "
                                       "('parent', 'parent_ident_seq')");
    const QString aclBefore = one(acl);
    const QString data = QStringLiteral("SELECT id, code, price, qty, total, ident, note FROM parent ORDER BY id");
    const QStringList before = rows(data);
    const QString objects = QStringLiteral(
        "SELECT (SELECT string_agg(conname || ':' || pg_get_constraintdef(oid), ', ' ORDER BY conname) FROM pg_constraint"
        " WHERE conrelid = 'parent'::regclass), (SELECT string_agg(indexdef, ', ' ORDER BY indexname) FROM pg_indexes"
        " WHERE tablename = 'parent'), (SELECT string_agg(tgname || tgenabled::text, ', ' ORDER BY tgname) FROM pg_trigger"
        " WHERE tgrelid = 'parent'::regclass AND NOT tgisinternal), obj_description('parent'::regclass, 'pg_class'),"
        " (SELECT col_description(attrelid, attnum) FROM pg_attribute WHERE attrelid = 'parent'::regclass AND attname ="
        " 'code'), obj_description('parent_qty'::regclass, 'pg_class'),"
        " (SELECT tableowner FROM pg_tables WHERE tablename = 'parent'), (SELECT reloptions FROM pg_class WHERE oid ="
        " 'parent'::regclass), (SELECT relrowsecurity FROM pg_class WHERE oid = 'parent'::regclass),"
        " (SELECT count(*) FROM pg_policy WHERE polrelid = 'parent'::regclass), (SELECT count(*) FROM"
        " pg_statistic_ext WHERE stxrelid = 'parent'::regclass), (SELECT count(*) FROM pg_rules WHERE tablename ="
        " 'parent'), (SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = 'child'::regclass AND"
        " contype = 'f')");
    const QString kept = one(objects);
    open();

    // NOTE moves to the front, CODE to the end.
    FieldRows fields = fieldsOf("parent");
    ASSERT_EQ(fields.size(), 7);
    const FieldRows order{fields[6], fields[0], fields[2], fields[3], fields[4], fields[5], fields[1]};
    const BuildPlan p = plan("parent", "PARENT", order, indexOf("parent"));
    EXPECT_EQ(p.strategy, BuildPlan::Strategy::Rebuild) << (p.refusal ? p.refusal->toStdString() : "");
    EXPECT_EQ(p.records, 3);
    ASSERT_EQ(build("parent", "PARENT", order, indexOf("parent")), DbStatus::OK) << err(1) << err(14) << err(12);

    EXPECT_EQ(describe("parent"),
              (QStringList{"note text", "id integer not null", "price numeric(10,2)", "qty integer", "total numeric",
                           "ident bigint not null", "code character varying(10) not null"}));
    EXPECT_EQ(rows(data), before);
    EXPECT_EQ(one(objects), kept);
    EXPECT_EQ(indexOf("parent"), (IndexRows{{"qty", true}})) << "the editor's index is still the first plain one";
    EXPECT_EQ(one("SELECT collation_name FROM information_schema.columns WHERE table_name = 'parent' AND column_name "
                  "= 'note'"),
              "C");
    EXPECT_EQ(one("SELECT attstattarget FROM pg_attribute WHERE attrelid = 'parent'::regclass AND attname = 'note'"),
              "500");
    EXPECT_EQ(one(QStringLiteral("SELECT has_table_privilege('%1', 'parent', 'SELECT')::text || "
                                 "has_column_privilege('%1', 'parent', 'qty', 'UPDATE')::text || "
                                 "has_table_privilege('%1', 'parent', 'INSERT')::text")
                      .arg(reader)),
              "truetruefalse");
    EXPECT_EQ(one(acl), aclBefore);
    EXPECT_EQ(one("SELECT count(*) FROM pg_class WHERE relname LIKE 'vodb%'"), "0");

    // It still behaves as before: counters go on, triggers fire, rules and keys act.
    sql("INSERT INTO parent (code, qty) VALUES ('new', 2)");
    EXPECT_EQ(one("SELECT id || '/' || ident || '/' || total FROM parent WHERE code = 'new'"), "5/103/2.00");
    EXPECT_EQ(rows("SELECT what FROM log"), (QStringList{"INSERT a", "INSERT b", "INSERT keep", "INSERT new"}));
    sql("DELETE FROM parent WHERE code IN ('a', 'keep')");
    EXPECT_EQ(rows("SELECT code FROM parent ORDER BY id"), (QStringList{"b", "keep", "new"}));
    EXPECT_EQ(rows("SELECT id FROM child"), QStringList{"2"}) << "the foreign key still cascades";
    db->sql("INSERT INTO child VALUES (9, 99)", true);
    EXPECT_EQ(one("SELECT count(*) FROM child"), "1") << "and still refuses what has no parent";
}

TEST_F(PgTest, ANewOrderIsRefusedWhenSomethingElseDependsOnTheTable)
{
    sql("CREATE TABLE t (a int, b text); INSERT INTO t VALUES (1, 'x');"
        "CREATE VIEW v AS SELECT a FROM t;"
        "CREATE TABLE u (a int, b text);"
        "CREATE FUNCTION f(u) RETURNS int LANGUAGE sql AS 'SELECT 1';"
        "CREATE TABLE p (a int, b text) PARTITION BY RANGE (a);"
        // Triggers that write by position: a whole record handed on, and an INSERT without field names.
        "CREATE TABLE audited (a int, b text); CREATE TABLE audited_old (a int, b text);"
        "CREATE FUNCTION keep_old() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN INSERT INTO audited_old SELECT OLD.*; RETURN OLD; END$$;"
        "CREATE TRIGGER audited_keep BEFORE DELETE ON audited FOR EACH ROW EXECUTE FUNCTION keep_old();"
        "CREATE TABLE fed (a int, b text); CREATE TABLE feeder (x int);"
        "CREATE FUNCTION feed() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN INSERT INTO public.fed VALUES (NEW.x, 'from feeder'); RETURN NEW; END$$;"
        "CREATE TRIGGER feeder_feed AFTER INSERT ON feeder FOR EACH ROW EXECUTE FUNCTION feed();");
    open();
    const struct {
        const char *table;
        qint16 status;
        const char *says;
    } cases[] = {
        {"u", DbStatus::InUse, "function public.f(public.u)"},
        {"p", DbStatus::Unsupported, "partitioned"},
        {"audited", DbStatus::InUse, "the trigger \"audited_keep\" on the table \"audited\" (the function public.keep_old())"},
        {"fed", DbStatus::InUse, "the trigger \"feeder_feed\" on the table \"feeder\""},
    };
    for (const auto &c : cases) {
        const QStringList before = describe(c.table);
        EXPECT_EQ(build(c.table, c.table, {F("B", 8), F("A", 3)}), c.status) << c.table;
        const QString text = drv.GetErrorText(c.status);
        EXPECT_TRUE(text.contains(QLatin1String(c.says)) && text.contains("new order")) << text.toStdString();
        EXPECT_EQ(describe(c.table), before);
    }
    // Changes that need no new order go ahead beside the view.
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 8), F("C", 5)}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT * FROM v"), "1");
}

TEST_F(PgTest, ChangesThatWouldLoseValuesOrBreakOtherObjectsAreRefused)
{
    sql("CREATE TABLE other (x int);"
        "CREATE TABLE t (id int PRIMARY KEY, name varchar(20), code text, price numeric(10,2), at timestamp,"
        " shown int, pair1 int, pair2 int, base int, twice int GENERATED ALWAYS AS (base * 2) STORED, UNIQUE (pair1, pair2));"
        "CREATE VIEW v AS SELECT shown FROM t;"
        "CREATE TABLE child (pid int REFERENCES t (id));"
        "INSERT INTO t (id, name, code, price, at, base) VALUES"
        " (1, 'hello world', 'abc', 1.25, '2024-01-02 10:30', 1), (2, 'hi', '12', 2.5, '2024-01-03', 2),"
        " (3, 'yo', '007', NULL, NULL, 3)");
    open();
    const FieldRows all = fieldsOf("t");
    auto with = [&](const QString &name, const FieldRow &f) {
        FieldRows out;
        for (const FieldRow &g : all)
            out << (g.name == name ? f : g);
        return out;
    };
    auto without = [&](const QString &name) {
        FieldRows out;
        for (const FieldRow &g : all)
            if (g.name != name)
                out << g;
        return out;
    };
    const struct {
        FieldRows fields;
        qint16 status;
        QStringList says;
    } cases[] = {
        {with("name", F("name", 1, 5)), DbStatus::DataLoss,
         {"In the table \"t\", the field \"name\" cannot become Character(5): 1 record holds values that would not fit "
          "(for example \"hello world\")."}},
        {with("code", F("code", 3)), DbStatus::DataLoss, {"\"code\"", "Integer", "2 records hold"}},
        {with("price", F("price", 2, 10, 1)), DbStatus::DataLoss, {"Numeric(10,1)", "1 record holds", "\"1.25\""}},
        {with("at", F("at", 5)), DbStatus::DataLoss, {"\"at\"", "Date", "1 record holds"}},
        {without("shown"), DbStatus::InUse, {"\"shown\"", "cannot be removed", "the view \"v\""}},
        {without("id"), DbStatus::InUse, {"\"id\"", "the foreign key \"child_pid_fkey\" of the table \"child\""}},
        {without("pair1"), DbStatus::InUse, {"\"pair1\"", "the constraint \"t_pair1_pair2_key\""}},
        {without("base"), DbStatus::InUse, {"\"base\"", "the field \"twice\", which is computed from it"}},
    };
    const QString data = QStringLiteral("SELECT * FROM t ORDER BY id");
    const QStringList before = rows(data), shape = describe("t");
    for (const auto &c : cases) {
        EXPECT_EQ(build("t", "T", c.fields), c.status) << c.says.first().toStdString();
        const QString text = drv.GetErrorText(c.status);
        for (const QString &s : c.says)
            EXPECT_TRUE(text.contains(s)) << s.toStdString() << " not in: " << text.toStdString();
        EXPECT_TRUE(text.endsWith("Nothing was changed.")) << text.toStdString();
        EXPECT_EQ(rows(data), before);
        EXPECT_EQ(describe("t"), shape);
    }
    // What fits goes ahead: the same changes with values that survive.
    ASSERT_EQ(build("t", "T", with("name", F("name", 1, 11))), DbStatus::OK) << err(7);
    sql("UPDATE t SET code = '5' WHERE id <> 2");
    ASSERT_EQ(build("t", "T", with("code", F("code", 3))), DbStatus::OK) << err(7);
    EXPECT_EQ(rows("SELECT code FROM t ORDER BY id"), (QStringList{"5", "12", "5"}));
}

TEST_F(PgTest, IndexesAndConstraintsOfRemovedFieldsGoWithAWarning)
{
    sql("CREATE TABLE t (a int, b int, gone int CHECK (gone > 0));"
        "CREATE INDEX t_ed ON t (a);"
        "CREATE INDEX t_gone ON t (gone); CREATE INDEX t_mixed ON t (b, gone);"
        "INSERT INTO t VALUES (1, 2, 3)");
    open();
    const BuildPlan p = plan("t", "T", {F("A", 3), F("B", 3)}, IndexRows{{"A", true}});
    EXPECT_EQ(p.status, DbStatus::Warning);
    EXPECT_EQ(p.warnings, (QStringList{"The constraint \"t_gone_check\" uses a removed field and will be dropped.",
                                       "The index \"t_gone\" uses a removed field and will be dropped.",
                                       "The index \"t_mixed\" uses a removed field and will be dropped."}));
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 3)}, IndexRows{{"A", true}}), DbStatus::Warning);
    const QString text = drv.GetErrorText(DbStatus::Warning);
    EXPECT_TRUE(text.startsWith("The table \"t\" was built.") && text.contains("\"t_gone\"") && text.contains("\"t_mixed\"")
                && text.contains("\"t_gone_check\""))
        << text.toStdString();
    EXPECT_EQ(rows("SELECT indexname FROM pg_indexes WHERE tablename = 't'"), QStringList{"t_ed"});
    EXPECT_EQ(rows("SELECT * FROM t"), QStringList{"1|2"});
}

TEST_F(PgTest, OddNamesAreDataNotSql)
{
    open();
    const QString table = QStringLiteral("O\"Brien's; DROP TABLE x; --");
    const QString field = QStringLiteral("it's \"q\" ü");
    sql("CREATE TABLE x (a int)");
    ASSERT_EQ(build(table, table, {F(field, 1, 10), F("B", 3)}, IndexRows{{field, true}}, true), DbStatus::OK) << err(1);
    const QString quotedTable = "\"" + QString(table).replace("\"", "\"\"") + "\"";
    sql("INSERT INTO " + quotedTable + " VALUES ('v', 1)");
    // A resize, a new order and a new index direction.
    ASSERT_EQ(build(table, table, {F("B", 3), F(field, 1, 20), F("C", 5)}, IndexRows{{field, false}}), DbStatus::OK)
        << err(1);
    EXPECT_EQ(fieldsOf(table), (FieldRows{F("B", 3, 8), F(field, 1, 20), F("C", 5, 10)}));
    EXPECT_EQ(indexOf(table), (IndexRows{{field, false}}));
    const QString renamed = QStringLiteral("new \"name\"");
    ASSERT_EQ(build(table, renamed, {F("B", 3), F(field, 1, 20), F("C", 5)}, IndexRows{{field, false}}), DbStatus::OK)
        << err(1);
    EXPECT_EQ(one("SELECT \"B\" FROM \"new \"\"name\"\"\""), "1");
    EXPECT_EQ(drv.DeleteTable(renamed), DbStatus::OK) << err(14);
    EXPECT_EQ(rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"), QStringList{"x"});

    // Names the server cannot hold as they are are refused, never cut short.
    const QString long64 = QString(64, QLatin1Char('N'));
    EXPECT_EQ(drv.CreateTable(long64), DbStatus::BadName);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::BadName).contains("63 bytes"));
    EXPECT_EQ(build("x", "X", {F("a", 3), F(QString(32, QChar(0x00FC)), 3)}), DbStatus::BadName) << "64 bytes in UTF-8";
    EXPECT_EQ(build("x", "X", {F("a", 3), F("xmin", 3)}), DbStatus::BadName);
    EXPECT_EQ(build("x", "X", {F("a", 3), F("XMIN", 3)}), DbStatus::OK) << err(5);
}

// PostgreSQL tells "Name", "NAME" and "name" apart: each is the field given
// exactly so, through a plan of nothing, a new order and the index.
TEST_F(PgTest, FieldsThatDifferInLetterCaseAreEachTheirOwn)
{
    sql("CREATE TABLE t (\"Name\" text, \"NAME\" text, name text, \"É\" int, \"é\" int);"
        "INSERT INTO t VALUES ('a', 'b', 'c', 1, 2)");
    open();
    const FieldRows asStored{F("Name", 8), F("NAME", 8), F("name", 8), F("É", 3), F("é", 3)};
    EXPECT_EQ(plan("t", "t", asStored).strategy, BuildPlan::Strategy::None) << err(DbStatus::BadField);
    ASSERT_EQ(build("t", "t", {F("é", 3), F("name", 8), F("Name", 8), F("NAME", 8), F("É", 3)},
                    IndexRows{{"NAME", true}, {"name", false}}),
              DbStatus::OK)
        << err(DbStatus::BadField);
    EXPECT_EQ(rows("SELECT \"é\" || name || \"Name\" || \"NAME\" || \"É\" FROM t"), QStringList{"2cab1"});
    EXPECT_EQ(indexOf("t"), (IndexRows{{"NAME", true}, {"name", false}}));
}

TEST_F(PgTest, TheIndexNamesAFieldOnceInAnyLetterCase)
{
    sql("CREATE TABLE t (code int, \"Name\" text, \"NAME\" text)");
    open();
    ASSERT_EQ(drv.SelectTable("t"), DbStatus::OK);
    ASSERT_EQ(drv.SetFieldList({F("code", 3), F("Name", 8), F("NAME", 8)}), DbStatus::OK) << err(DbStatus::BadField);
    EXPECT_EQ(drv.SetIndexList(IndexRows{{"code", true}, {"CODE", false}}), DbStatus::BadField);
    EXPECT_EQ(err(DbStatus::BadField), "The index of the table \"t\" names the field \"CODE\" twice.");
    // Fields that differ only in letter case are two fields of the index.
    EXPECT_EQ(drv.SetIndexList(IndexRows{{"Name", true}, {"NAME", true}}), DbStatus::OK) << err(DbStatus::BadField);
}

TEST_F(PgTest, RenamedFieldsKeepTheirValues)
{
    sql("CREATE TABLE t (a int, b text, c varchar(5), gone int); CREATE INDEX t_a ON t (a);"
        "INSERT INTO t VALUES (1, 'x', 'abc', 9), (2, 'y', 'de', 8)");
    open();
    // A rename, a swap, a rename onto a removed field's name and a resize of a renamed field.
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 8), F("GONE", 1, 10)}, IndexRows{{"A", true}}, false,
                    {{"c", "GONE"}}),
              DbStatus::OK)
        << err(6);
    EXPECT_EQ(rows("SELECT a, b, \"GONE\" FROM t ORDER BY a"), (QStringList{"1|x|abc", "2|y|de"}));
    ASSERT_EQ(build("t", "T", {F("b", 3), F("a", 8), F("GONE", 1, 10)}, IndexRows{{"b", true}}, false,
                    {{"a", "b"}, {"b", "a"}}),
              DbStatus::OK)
        << err(6);
    EXPECT_EQ(rows("SELECT b, a FROM t ORDER BY b"), (QStringList{"1|x", "2|y"}));
    EXPECT_EQ(one("SELECT indexdef FROM pg_indexes WHERE indexname = 't_a'"), "CREATE INDEX t_a ON public.t USING btree (b)")
        << "the index follows the renamed field";

    const struct {
        FieldRenames renames;
        FieldRows fields;
        qint16 status;
    } bad[] = {
        {{{"nosuch", "Z"}}, {F("b", 3), F("Z", 8)}, DbStatus::BadField},
        {{{"a", "Z"}}, {F("b", 3), F("a", 8)}, DbStatus::BadField},
        {{{"a", "Z"}, {"A", "Y"}}, {F("b", 3), F("Z", 8)}, DbStatus::BadField},
        {{{"a", "Z"}, {"b", "z"}}, {F("Z", 3), F("z", 8)}, DbStatus::BadField},
    };
    const QStringList shape = describe("t");
    for (const auto &c : bad) {
        EXPECT_EQ(build("t", "T", c.fields, std::nullopt, false, c.renames), c.status);
        EXPECT_EQ(describe("t"), shape);
    }
    ASSERT_EQ(drv.CreateTable("NEW"), DbStatus::OK);
    EXPECT_EQ(drv.SetRenameList({{"a", "b"}}), DbStatus::NoTable);
}

TEST_F(PgTest, PlansSayWhatABuildWouldDoAndWriteNothing)
{
    sql("CREATE TABLE t (id int, name varchar(10), note text, qty int); CREATE INDEX t_id ON t (id);"
        "INSERT INTO t VALUES (1, 'ann', 'x', 1), (2, 'bob', '', 2), (3, 'cy', NULL, 3)");
    open();
    using K = PlanChange::Kind;
    using S = BuildPlan::Strategy;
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
        bool refused;
    } cases[] = {
        {"unchanged", "T", same, ix, {}, S::None, {}, -1, false},
        {"added at the end", "T", same + FieldRows{F("CITY", 1, 20)}, ix, {}, S::InPlace, {{K::Add, "CITY"}}, -1, false},
        {"removed, with its values", "T", {same[0], same[1], same[3]}, ix, {}, S::InPlace, {{K::Drop, "note"}}, 1, false},
        {"renamed", "T", {same[0], same[1], F("MEMO", 8), same[3]}, ix, {{"note", "MEMO"}}, S::InPlace,
         {{K::Rename, "MEMO"}}, -1, false},
        {"widened", "T", {same[0], F("name", 1, 20), same[2], same[3]}, ix, {}, S::InPlace, {{K::Resize, "name"}}, -1, false},
        {"narrowed too far", "T", {same[0], F("name", 1, 2), same[2], same[3]}, ix, {}, S::InPlace,
         {{K::Resize, "name"}}, 2, true},
        {"refused, with every change listed", "T", {F("name", 1, 2), same[0], same[2], same[3], F("CITY", 1, 20)}, ix,
         {}, S::Rebuild, {{K::Resize, "name"}, {K::Add, "CITY"}, {K::Move, "name"}}, 2, true},
        {"retyped", "T", {same[0], same[1], same[2], F("qty", 2, 8, 2)}, ix, {}, S::InPlace, {{K::Retype, "qty"}}, -1,
         false},
        {"moved", "T", {same[1], same[0], same[2], same[3]}, ix, {}, S::Rebuild, {{K::Move, "name"}}, -1, false},
        {"new field first", "T", FieldRows{F("NEW", 3)} + same, ix, {}, S::Rebuild, {{K::Add, "NEW"}}, -1, false},
        {"index changed", "T", same, IndexRows{{"name", false}}, {}, S::InPlace, {{K::Index, ""}}, -1, false},
        {"table renamed", "PEOPLE", same, ix, {}, S::InPlace, {{K::RenameTable, ""}}, -1, false},
    };
    const QString state = QStringLiteral(
        "SELECT (SELECT string_agg(attname || format_type(atttypid, atttypmod), ',' ORDER BY attnum) FROM pg_attribute "
        "WHERE attrelid = 't'::regclass AND attnum > 0 AND NOT attisdropped), (SELECT string_agg(indexdef, ',') FROM "
        "pg_indexes WHERE tablename = 't'), pg_relation_filenode('t'), (SELECT count(*) FROM t)");
    const QString before = one(state);
    for (const auto &c : cases) {
        const BuildPlan p = plan("t", c.target, c.fields, c.index, c.renames);
        EXPECT_EQ(p.strategy, c.strategy) << c.what;
        EXPECT_EQ(p.refusal.has_value(), c.refused) << c.what << ": " << (p.refusal ? p.refusal->toStdString() : "");
        EXPECT_EQ(p.status == DbStatus::OK, !c.refused) << c.what;
        EXPECT_EQ(p.records, 3) << c.what;
        EXPECT_EQ(p.from, "t");
        ASSERT_EQ(p.changes.size(), c.changes.size()) << c.what;
        for (int i = 0; i < c.changes.size(); ++i) {
            EXPECT_EQ(p.changes[i].kind, c.changes[i].first) << c.what;
            EXPECT_EQ(p.changes[i].field, c.changes[i].second) << c.what;
        }
        if (!c.changes.isEmpty()) {
            EXPECT_EQ(p.changes[0].values, c.values) << c.what;
        }
        EXPECT_EQ(one(state), before) << c.what << ": a plan writes nothing";
    }
    const BuildPlan renamed = plan("t", "PEOPLE", same, ix);
    EXPECT_EQ(renamed.table, "PEOPLE");
    EXPECT_EQ(renamed.changes[0].from, "t");
    const BuildPlan moved = plan("t", "T", {same[1], same[0], same[2], same[3]}, ix);
    EXPECT_EQ(moved.changes[0].from, "2");
    EXPECT_EQ(moved.changes[0].to, "1");

    ASSERT_EQ(drv.CreateTable("FRESH"), DbStatus::OK);
    ASSERT_EQ(drv.SetFieldList({F("A", 3)}), DbStatus::OK);
    ASSERT_EQ(drv.SetIndexList(IndexRows{{"A", true}}), DbStatus::OK);
    const BuildPlan fresh = drv.PlanBuild("FRESH");
    EXPECT_EQ(fresh.strategy, S::Create);
    EXPECT_EQ(fresh.records, 0);
    EXPECT_EQ(fresh.changes.size(), 2);
    EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE tablename = 'FRESH'"), "0");
}

TEST_F(PgTest, DeletingATableThatOthersNeedIsRefusedByName)
{
    sql("CREATE TABLE p (id int PRIMARY KEY); CREATE TABLE c (pid int REFERENCES p (id));"
        "CREATE TABLE w (a int); CREATE VIEW wv AS SELECT a FROM w; CREATE TABLE alone (a int)");
    open();
    EXPECT_EQ(drv.DeleteTable("P"), DbStatus::InUse);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::InUse).contains("constraint c_pid_fkey on table public.c"));
    EXPECT_EQ(drv.DeleteTable("w"), DbStatus::InUse);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::InUse).contains("view public.wv"));
    EXPECT_EQ(drv.DeleteTable("ALONE"), DbStatus::OK);
    EXPECT_EQ(drv.DeleteTable("alone"), DbStatus::NotFound);
    EXPECT_EQ(rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"), (QStringList{"c", "p", "w"}));
}

// PostgreSQL does not follow a field into a function's text: a function that
// names a removed or renamed field is a warning, in the plan and the build.
TEST_F(PgTest, FunctionsThatNameARemovedOrRenamedFieldAreWarnedAbout)
{
    sql("CREATE TABLE addresses (id int, zip text, city text, note text);"
        "CREATE FUNCTION audit_fn() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN IF NEW.ZIP IS NULL THEN RAISE NOTICE 'no zip'; END IF; RETURN NEW; END$$;"
        "CREATE TRIGGER addresses_audit BEFORE INSERT ON addresses FOR EACH ROW EXECUTE FUNCTION audit_fn();"
        "CREATE FUNCTION count_cities() RETURNS bigint LANGUAGE sql AS 'SELECT count(\"city\") FROM public.addresses';"
        // Names neither field as a word, or does not name the table.
        "CREATE FUNCTION near_miss() RETURNS void LANGUAGE plpgsql AS $$BEGIN PERFORM zipper, city_id FROM addresses; END$$;"
        "CREATE FUNCTION elsewhere() RETURNS text LANGUAGE sql AS $$SELECT 'zip city'$$;");
    open();
    const FieldRows fields{F("id", 3), F("TOWN", 8), F("note", 8)};
    const FieldRenames renames{{"city", "TOWN"}};
    const BuildPlan p = plan("addresses", "addresses", fields, std::nullopt, renames);
    EXPECT_EQ(p.status, DbStatus::Warning);
    EXPECT_EQ(p.warnings, (QStringList{"The function \"audit_fn\" mentions the field \"zip\", which will be removed; it "
                                       "may fail when it runs.",
                                       "The function \"count_cities\" mentions the field \"city\", which will be "
                                       "renamed \"TOWN\"; it may fail when it runs."}));
    ASSERT_EQ(build("addresses", "addresses", fields, std::nullopt, false, renames), DbStatus::Warning) << err(1);
    EXPECT_EQ(err(DbStatus::Warning),
              "The table \"addresses\" was built. The function \"audit_fn\" mentions the field \"zip\", which was "
              "removed; it may fail when it runs. The function \"count_cities\" mentions the field \"city\", which was "
              "renamed \"TOWN\"; it may fail when it runs.");
    EXPECT_EQ(describe("addresses"), (QStringList{"id integer", "TOWN text", "note text"}));
}

// A partition or a child table has its inherited fields from its parent:
// the plan refuses to change them there, naming the parent, as the server would.
TEST_F(PgTest, AFieldATableHasFromItsParentIsRefusedInThePlanNamingTheParent)
{
    sql("CREATE TABLE sales (id int, region varchar(10), amount numeric(8,2)) PARTITION BY LIST (region);"
        "CREATE TABLE sales_north PARTITION OF sales FOR VALUES IN ('north');"
        "INSERT INTO sales VALUES (1, 'north', 2.5);"
        "CREATE TABLE base (id int, note text); CREATE TABLE child (extra int) INHERITS (base)");
    open();
    const struct {
        const char *table;
        FieldRows fields;
        FieldRenames renames;
        const char *says;
    } cases[] = {
        {"sales_north", {F("id", 3), F("region", 1, 10)}, {},
         "The field \"amount\" of the table \"sales_north\" cannot be removed: the table is a partition of \"sales\""},
        {"sales_north", {F("id", 3), F("region", 1, 20), F("amount", 2, 8, 2)}, {},
         "The field \"region\" of the table \"sales_north\" cannot be given another type or size: the table is a "
         "partition of \"sales\""},
        {"child", {F("id", 3), F("memo", 8), F("extra", 3)}, {{"note", "memo"}},
         "The field \"note\" of the table \"child\" cannot be renamed: the table is a child of \"base\""},
    };
    for (const auto &c : cases) {
        const QStringList before = describe(c.table);
        const BuildPlan p = plan(c.table, c.table, c.fields, std::nullopt, c.renames);
        ASSERT_TRUE(p.refusal.has_value()) << c.says;
        EXPECT_TRUE(p.refusal->startsWith(c.says)) << p.refusal->toStdString();
        EXPECT_EQ(p.status, DbStatus::Unsupported);
        EXPECT_EQ(build(c.table, c.table, c.fields, std::nullopt, false, c.renames), DbStatus::Unsupported);
        EXPECT_EQ(err(DbStatus::Unsupported), p.refusal->toStdString());
        EXPECT_EQ(describe(c.table), before);
    }
    // Its own fields are its own to change.
    EXPECT_EQ(build("child", "child", {F("id", 3), F("note", 8), F("extra", 2, 10, 0)}), DbStatus::OK) << err(1);
}

TEST_F(PgTest, TheEditorsIndexMadeAnewKeepsItsComment)
{
    sql("CREATE TABLE t (a int, b int, c int); CREATE INDEX t_ed ON t (a); COMMENT ON INDEX t_ed IS 'the one shown'");
    open();
    // In place, and with a new order of the fields.
    ASSERT_EQ(build("t", "t", {F("a", 3), F("b", 3), F("c", 3)}, IndexRows{{"b", true}}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT indexdef || ' ' || obj_description('t_ed'::regclass, 'pg_class') FROM pg_indexes WHERE "
                  "indexname = 't_ed'"),
              "CREATE INDEX t_ed ON public.t USING btree (b) the one shown");
    ASSERT_EQ(build("t", "t", {F("c", 3), F("a", 3), F("b", 3)}, IndexRows{{"c", false}}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT indexdef || ' ' || obj_description('t_ed'::regclass, 'pg_class') FROM pg_indexes WHERE "
                  "indexname = 't_ed'"),
              "CREATE INDEX t_ed ON public.t USING btree (c DESC) the one shown");
}
