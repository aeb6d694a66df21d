// Opening and creating databases on the server, and reading their tables:
// the field types, the editor's index and the schema the tables come from.
#include "PgFixture.h"

#include "engine/postgres/PgConnInfo.h"

TEST_F(PgTest, EveryColumnTypeReadsAsItsFieldTypeOrTheClosestOne)
{
    // Plain types, a domain over varchar(12), an enum, an array, a serial and an over-long
    // varchar, so every kind of column must map to some field type.
    sql("CREATE DOMAIN code12 AS varchar(12) CHECK (VALUE <> '');"
        "CREATE TYPE mood AS ENUM ('sad', 'happy');"
        "CREATE TABLE t (a varchar(40), b char(5), c varchar, d text, e numeric(9,2), f numeric, g numeric(50,3),"
        " h smallint, i integer, j bigint, k real, l double precision, m date, n timestamp, o timestamptz,"
        " p boolean, q bytea, r uuid, s json, u integer[], v time, w interval, x money, y code12, z mood,"
        " aa serial, ab varchar(40000))");
    open();
    // Expected rows in column order: the domain y reads as its base with length 12, unconstrained
    // numeric and money read with length 38, numeric(50,3) keeps scale 3 at length 38, and
    // varchar(40000) reads like c and d with length 0.
    const FieldRows want{F("a", 1, 40),  F("b", 1, 5),    F("c", 8, 0),  F("d", 8, 0),  F("e", 2, 9, 2),
                         F("f", 2, 38),  F("g", 2, 38, 3), F("h", 3, 8),  F("i", 3, 8),  F("j", 3, 8),
                         F("k", 4, 8),   F("l", 4, 8),    F("m", 5, 10), F("n", 6, 19), F("o", 6, 19),
                         F("p", 7, 1),   F("q", 9, 0),    F("r", 8, 0),  F("s", 8, 0),  F("u", 8, 0),
                         F("v", 8, 0),   F("w", 8, 0),    F("x", 2, 38),  F("y", 1, 12), F("z", 8, 0),
                         F("aa", 3, 8),  F("ab", 8, 0)};
    const FieldRows got = fieldsOf("t");
    // Sizes are compared first, so the loop below never indexes past the end of got.
    ASSERT_EQ(got.size(), want.size());
    for (int i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]);

    // A build that changes nothing keeps every one of those types exactly.
    const QStringList before = describe("t");
    // Building from exactly the fields read back must leave every column's format_type text
    // unchanged, even for types that were read only as the closest field type; the target is given
    // as T, yet the table is still found as t afterwards.
    ASSERT_EQ(build("t", "T", got), DbStatus::OK) << err(1);
    EXPECT_EQ(describe("t"), before);
}

TEST_F(PgTest, TheEditorsIndexIsTheFirstPlainOne)
{
    // Every index before t_plain is unique, partial, on an expression, with an operator class,
    // with NULLS LAST, hash, or with INCLUDE; t_later is plain too but comes after t_plain.
    sql("CREATE TABLE t (a int, b text, c int);"
        "CREATE UNIQUE INDEX t_u ON t (a);"
        "CREATE INDEX t_part ON t (a) WHERE c > 0;"
        "CREATE INDEX t_expr ON t (lower(b));"
        "CREATE INDEX t_pattern ON t (b text_pattern_ops);"
        "CREATE INDEX t_nulls ON t (c DESC NULLS LAST);"
        "CREATE INDEX t_hash ON t USING hash (c);"
        "CREATE INDEX t_incl ON t (a) INCLUDE (c);"
        "CREATE INDEX t_plain ON t (c DESC, b);"
        "CREATE INDEX t_later ON t (a);"
        "CREATE TABLE plain (a int)");
    open();
    // Column order and direction are both kept: c descending, then b ascending.
    EXPECT_EQ(indexOf("t"), (IndexRows{{"c", false}, {"b", true}}));
    // A table without indexes reads as nullopt, not as an empty list.
    EXPECT_EQ(indexOf("plain"), std::nullopt);
}

TEST_F(PgTest, TablesComeFromTheFirstSchemaOnTheSearchPath)
{
    // shop holds a table, a view and a partitioned table with a mixed-case name; public holds a
    // table of its own.
    sql("CREATE SCHEMA shop; CREATE TABLE shop.orders (id int); CREATE TABLE public.other (x int);"
        "CREATE VIEW shop.v AS SELECT 1 AS one; CREATE TABLE shop.\"Parts\" (id int) PARTITION BY RANGE (id)");
    // nosuch is first on the path but does not exist, so shop is the first schema that does.
    const QString inShop = PgTesting::WithOption(location, "options", "-c search_path=nosuch,shop,public");
    ASSERT_EQ(drv.OpenDatabase(inShop, kType), DbStatus::OK) << err(DbStatus::IoError);
    const Definitions defs = drv.ReadDefinitions();
    ASSERT_TRUE(defs.tableNames);
    // The view and public.other are left out; the partitioned table is listed under its exact
    // case.
    EXPECT_EQ(*defs.tableNames, (QStringList{"orders", "Parts"}));
    // The added QTY column must appear in shop, the schema the table was read from.
    ASSERT_EQ(build("orders", "ORDERS", {F("ID", 3), F("QTY", 3)}), DbStatus::OK) << err(1);
    EXPECT_EQ(one("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'shop' AND column_name = 'QTY'"),
              "1");

    // A separate driver keeps this failed open away from drv.
    PostgresDriver none;
    const QString nowhere = PgTesting::WithOption(location, "options", "-c search_path=nosuch");
    // With no existing schema on the path, opening fails and the message names the schema asked
    // for.
    EXPECT_EQ(none.OpenDatabase(nowhere, kType), DbStatus::NotFound);
    EXPECT_TRUE(none.GetErrorText(DbStatus::NotFound).contains("nosuch")) << none.GetErrorText(DbStatus::NotFound).toStdString();
}

TEST_F(PgTest, OpeningFailuresSayWhyAndNeverShowThePassword)
{
    // Each location has its expected status and a phrase its message must hold; several carry the
    // password hunter2, which the message must never show.
    const struct {
        QString location;
        qint16 status;
        const char *says;
    } cases[] = {
        {PgTesting::WithOption(location, "dbname", "vodb_no_such_db"), DbStatus::IoError, "vodb_no_such_db"},
        {QStringLiteral("host=/nonexistent dbname=x password=hunter2"), DbStatus::IoError, "could not be opened"},
        {QStringLiteral("postgresql://u:hunter2@/x?bogus=1"), DbStatus::BadName, "could not be read"},
        {QStringLiteral("dbname=x password='hunter2 and more"), DbStatus::BadName, "could not be read"},
        {QStringLiteral("/home/user/shop.db"), DbStatus::BadName, "could not be read"},
    };
    // A new driver per case, so no error text carries over from the case before.
    for (const auto &c : cases) {
        PostgresDriver d;
        EXPECT_EQ(d.OpenDatabase(c.location, kType), c.status) << c.location.toStdString();
        const QString text = d.GetErrorText(c.status);
        EXPECT_TRUE(text.contains(QLatin1String(c.says))) << text.toStdString();
        EXPECT_FALSE(text.contains("hunter2")) << text.toStdString();
    }
    // Even with a good location, only this driver's type name is accepted.
    EXPECT_EQ(drv.OpenDatabase(location, "SQLite Database"), DbStatus::Unsupported);

    // What may be shown or stored of a location.
    EXPECT_EQ(PgConnInfo::WithoutPassword("host=h dbname=d"), "host=h dbname=d");
    // Key/value, URI, unterminated quoted and sslpassword forms must all lose the secret.
    for (const QString &secret : {QStringLiteral("host=h password=hunter2 dbname=d"),
                                  QStringLiteral("postgresql://u:hunter2@h/d"), QStringLiteral("password='hunter2"),
                                  QStringLiteral("host=h sslpassword=hunter2")}) {
        const QString shown = PgConnInfo::WithoutPassword(secret);
        EXPECT_FALSE(shown.contains("hunter2")) << shown.toStdString();
    }
    // Dropping the password from a URI leaves a location that still parses back to its host, port,
    // database and user.
    const PgConnInfo::Parsed back = PgConnInfo::Parse(PgConnInfo::WithoutPassword("postgresql://u:pw@h:5433/d"));
    EXPECT_EQ(back.value("host"), "h");
    EXPECT_EQ(back.value("port"), "5433");
    EXPECT_EQ(back.value("dbname"), "d");
    EXPECT_EQ(back.value("user"), "u");
}

TEST_F(PgTest, CreateMakesTheDatabaseWhenTheUserMayAndSaysWhyWhenNot)
{
    const QString name = PgTesting::RunName("created");
    const QString role = PgTesting::RunName("nocreate");
    // Dropped first, since the name depends only on the process id and an earlier run may have
    // left it.
    admin->sql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    const QString newDb = PgTesting::WithOption(server, "dbname", name);
    PostgresDriver made;
    ASSERT_EQ(made.CreateDatabase(newDb, kType), DbStatus::OK) << made.GetErrorText(DbStatus::IoError).toStdString();
    ASSERT_EQ(made.CreateTable("T"), DbStatus::OK);
    ASSERT_EQ(made.SetFieldList({F("A", 3)}), DbStatus::OK);
    ASSERT_EQ(made.SetIndexList(std::nullopt), DbStatus::OK);
    // The built table makes the database non-empty for the create attempted next.
    ASSERT_EQ(made.BuildTable("T"), DbStatus::OK);
    made.CloseDatabase();

    // Existing: opened when it holds no tables, refused when it does.
    PostgresDriver again;
    // newDb now holds table T, so creating it again is refused and the message names it.
    EXPECT_EQ(again.CreateDatabase(newDb, kType), DbStatus::AlreadyExists);
    EXPECT_TRUE(again.GetErrorText(DbStatus::AlreadyExists).contains(name));
    // location is an existing, empty database, which CreateDatabase opens instead of refusing.
    EXPECT_EQ(again.CreateDatabase(location, kType), DbStatus::OK) << "the test's own database is empty";
    again.CloseDatabase();
    admin->sql(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));

    // Made by hand rather than through role(), so it is also dropped by hand below.
    admin->sql(QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN NOCREATEDB").arg(role));
    PostgresDriver plain;
    // The database name was dropped above, so this is a real create, refused for lack of the
    // right.
    EXPECT_EQ(plain.CreateDatabase(PgTesting::WithOption(newDb, "user", role), kType), DbStatus::ReadOnly);
    const QString why = plain.GetErrorText(DbStatus::ReadOnly);
    EXPECT_TRUE(why.contains(role) && why.contains("may not create databases")) << why.toStdString();
    // The refusal must leave no database behind.
    EXPECT_EQ(admin->one(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(name)), "0");
    admin->sql(QStringLiteral("DROP ROLE %1").arg(role));

    // An empty dbname is refused as a bad name.
    EXPECT_EQ(plain.CreateDatabase(PgTesting::WithOption(server, "dbname", ""), kType), DbStatus::BadName);
}
