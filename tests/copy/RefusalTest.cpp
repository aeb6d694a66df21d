// What a copy refuses, and that a refused, failed or cancelled copy leaves
// the destination as it was: a field nothing holds, values that would
// change, tables that exist, a cancel, a copy into its own source.
#include "tests/copy/CopyFixture.h"
#include "tests/dbase/DbfTestUtil.h"

#include <QUrl>

namespace {

using namespace copytest;

class CopyRefusals : public CopyTest {
protected:
    QString sqliteSource(const QString &sql)
    {
        const QString file = path(QStringLiteral("src.db"));
        sqliteExec(file, sql);
        return file;
    }

    // Nothing but the source is left in the temporary folder.
    void expectNothingWritten(const QString &keep)
    {
        EXPECT_EQ(filesIn(tmp.path()), QStringList{keep});
        EXPECT_TRUE(rows(QStringLiteral("SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace"))
                        .isEmpty());
    }
};

TEST_F(CopyRefusals, AFieldNoDestinationTypeHoldsIsNamed)
{
    const QString src = sqliteSource(QStringLiteral("CREATE TABLE PICS (NAME VARCHAR(10), DATA BLOB); "
                                                    "INSERT INTO PICS VALUES ('a', x'00ff')"));
    const auto r = copy(Sqlite, src, Folder, path(QStringLiteral("out")));
    EXPECT_EQ(r.status, DbStatus::BadField);
    EXPECT_TRUE(r.error.contains(QLatin1String("\"DATA\""))) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(QLatin1String("binary"))) << r.error.toStdString();
    expectNothingWritten(QStringLiteral("src.db"));
}

// A dBASE table with records and no fields (a shapefile's attribute table)
// is refused in words by every destination, before anything is written.
TEST_F(CopyRefusals, ATableWithNoFieldsIsRefusedInWords)
{
    const QString src = path(QStringLiteral("src"));
    QDir().mkpath(src);
    dbtest::writeFile(src + QStringLiteral("/ATTRS.dbf"), dbtest::makeDbf({}, {dbtest::Rec{}, dbtest::Rec{}}));
    for (const QString &dstType : {Sqlite, Postgres, Folder}) {
        SCOPED_TRACE(dstType.toStdString());
        const QString dst = dstType == Postgres ? location : path(QStringLiteral("out"));
        const auto r = copy(Folder, src, dstType, dst);
        EXPECT_EQ(r.status, DbStatus::BadField);
        EXPECT_EQ(r.error, "The table \"ATTRS\" cannot be copied: it has no fields, and a table in the destination "
                           "needs at least one. Give it a field first, or leave it out. Nothing was written.");
        expectNothingWritten(QStringLiteral("src"));
    }
}

struct ValueCase {
    const char *destination;
    const char *declared; // the SQLite column
    const char *values;   // rows to insert
    const char *said;     // a part of the refusal
};

TEST_F(CopyRefusals, AValueThatWouldChangeIsRefusedWithItsFieldAndCount)
{
    const ValueCase cases[] = {
        {"pg", "VARCHAR(5)", "('abcdefgh'), ('ok'), ('ijklmnop')",
         "the field \"V\" cannot become Character(5): 2 records hold values that would not fit (for example \"abcdefgh\")"},
        {"pg", "INTEGER", "(1), ('abc')", "cannot become Integer: 1 record holds values that would not fit (for example \"abc\")"},
        // A fraction would be cut off, not stored.
        {"pg", "INTEGER", "(1), (1.5)", "cannot become Integer: 1 record holds values that would not fit (for "
                                        "example \"1.5\")"},
        {"pg", "BOOLEAN", "(1), (2)", "cannot become Logical: 1 record holds values that would not fit"},
        {"pg", "TEXT", "(CAST(x'41ff42' AS TEXT))", "text with characters that the field cannot store"},
        {"pg", "TEXT", "(x'41ff42')", "cannot become Text: 1 record holds values that would not fit"},
        {"folder", "NUMERIC(5,2)", "(1.5), (1e25)", "cannot become Numeric(20,1): 1 record holds values "
                                                    "that would not fit (for example \"1e+25\")"},
        {"folder", "VARCHAR(10)", "('ab  ')", "text ending in blanks"},
        {"folder", "DATE", "('2024-02-30')", "cannot become Date: 1 record holds values that would not fit"},
        {"folder", "TEXT", "('a' || char(26) || 'b')", "text with characters that the field cannot store"},
        {"sqlite-from-pg", "numeric(30,10)", "(12345678901234567890.123)", "values that would not fit"},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " " + c.declared);
        const QString kind = QString::fromLatin1(c.destination);
        QString srcType = Sqlite, src;
        QFile::remove(path(QStringLiteral("src.db")));
        if (kind == QLatin1String("sqlite-from-pg")) {
            sql(QStringLiteral("DROP TABLE IF EXISTS \"T\"; CREATE TABLE \"T\" (\"V\" %1); INSERT INTO \"T\" VALUES %2")
                    .arg(QLatin1String(c.declared), QLatin1String(c.values)));
            srcType = Postgres;
            src = location;
        } else {
            src = sqliteSource(QStringLiteral("CREATE TABLE T (V %1); INSERT INTO T VALUES %2")
                                   .arg(QLatin1String(c.declared), QLatin1String(c.values)));
        }
        const QString dstType = kind == QLatin1String("pg") ? Postgres : kind == QLatin1String("folder") ? Folder : Sqlite;
        const QString dst = dstType == Postgres ? location : path(QStringLiteral("out"));
        const auto r = copy(srcType, src, dstType, dst);
        EXPECT_EQ(r.status, DbStatus::DataLoss);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.said))) << r.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
        if (dstType == Postgres) {
            EXPECT_EQ(one(QStringLiteral("SELECT count(*) FROM pg_class WHERE relname = 'T'")), QStringLiteral("0"));
        }
        EXPECT_TRUE(filesIn(tmp.path()).filter(QStringLiteral("vodbtmp")).isEmpty());
    }
}

// A destination of each type that holds PEOPLE (with a memo in dBASE) and OTHER.
class ExistingTables : public CopyTest, public ::testing::WithParamInterface<QString> {
protected:
    QString src;
    QString dst;

    void SetUp() override
    {
        CopyTest::SetUp();
        src = path(QStringLiteral("src.db"));
        sqliteExec(src, QStringLiteral("CREATE TABLE PEOPLE (NAME VARCHAR(10), N INTEGER); "
                                       "INSERT INTO PEOPLE VALUES ('new', 1), ('newer', 2); "
                                       "CREATE TABLE MORE (X INTEGER); INSERT INTO MORE VALUES (7)"));
        const QString type = GetParam();
        if (type == Folder) {
            dst = path(QStringLiteral("dst"));
            QDir().mkpath(dst);
            dbtest::writeFile(dst + QStringLiteral("/PEOPLE.dbf"),
                              dbtest::makeDbf({{"OLD", 'C', 5}, {"NOTE", 'M', 10}}, {{{"old", "1"}}}, 0x83));
            dbtest::writeFile(dst + QStringLiteral("/PEOPLE.dbt"), dbtest::makeDbt({"memo"}));
            dbtest::writeFile(dst + QStringLiteral("/OTHER.dbf"), dbtest::makeDbf({{"A", 'C', 3}}, {{{"abc"}}}));
        } else if (type == Sqlite) {
            dst = path(QStringLiteral("dst.db"));
            sqliteExec(dst, QStringLiteral("CREATE TABLE PEOPLE (OLD VARCHAR(5), NOTE TEXT); "
                                           "INSERT INTO PEOPLE VALUES ('old', 'memo'); "
                                           "CREATE TABLE OTHER (A VARCHAR(3)); INSERT INTO OTHER VALUES ('abc')"));
        } else {
            dst = location;
            sql(QStringLiteral("CREATE TABLE \"PEOPLE\" (\"OLD\" varchar(5), \"NOTE\" text); "
                               "INSERT INTO \"PEOPLE\" VALUES ('old', 'memo'); "
                               "CREATE TABLE \"OTHER\" (\"A\" varchar(3)); INSERT INTO \"OTHER\" VALUES ('abc')"));
        }
    }

    void expectAsItWas()
    {
        EXPECT_EQ(records(GetParam(), dst, QStringLiteral("PEOPLE")), QStringList{QStringLiteral("old|memo")});
        EXPECT_EQ(records(GetParam(), dst, QStringLiteral("OTHER")), QStringList{QStringLiteral("abc")});
        EXPECT_FALSE(definitions(GetParam(), dst).contains(QStringLiteral("MORE")));
        if (GetParam() == Folder) {
            EXPECT_EQ(filesIn(dst), (QStringList{"OTHER.dbf", "PEOPLE.dbf", "PEOPLE.dbt"}));
        }
    }
};

TEST_P(ExistingTables, AreRefusedUnlessReplaced)
{
    auto r = copy(Sqlite, src, GetParam(), dst);
    EXPECT_EQ(r.status, DbStatus::AlreadyExists);
    EXPECT_TRUE(r.error.contains(QLatin1String("\"PEOPLE\" exists already"))) << r.error.toStdString();
    expectAsItWas();

    r = copy(Sqlite, src, GetParam(), dst, {}, true);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    ASSERT_EQ(r.tables.size(), 2);
    EXPECT_TRUE(r.tables[1].replaced);
    EXPECT_FALSE(r.tables[0].replaced);
    EXPECT_EQ(records(GetParam(), dst, QStringLiteral("PEOPLE")), (QStringList{"new|1", "newer|2"}));
    EXPECT_EQ(records(GetParam(), dst, QStringLiteral("MORE")), QStringList{"7"});
    EXPECT_EQ(records(GetParam(), dst, QStringLiteral("OTHER")), QStringList{QStringLiteral("abc")});
    if (GetParam() == Folder) { // the replaced table's memo file goes with it
        EXPECT_EQ(filesIn(dst), (QStringList{"MORE.cpg", "MORE.dbf", "OTHER.dbf", "PEOPLE.cpg", "PEOPLE.dbf"}));
    }
}

TEST_P(ExistingTables, ACancelOrARefusalInALaterTableLeavesThemAsTheyWere)
{
    // Cancelled once the first table is written.
    auto r = copy(Sqlite, src, GetParam(), dst, {}, true, [](const DatabaseCopy::Progress &p) {
        return !(p.tableNumber == 2 && !p.measuring);
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_NE(r.status, DbStatus::OK);
    EXPECT_EQ(r.error, QStringLiteral("The copy was cancelled; nothing was written."));
    expectAsItWas();

    // A value the second table cannot take.
    sqliteExec(src, QStringLiteral("INSERT INTO PEOPLE VALUES ('x', 'abc')"));
    r = copy(Sqlite, src, GetParam(), dst, {}, true);
    if (GetParam() != Sqlite) { // SQLite keeps text in an INTEGER field as it is
        EXPECT_EQ(r.status, DbStatus::DataLoss) << r.error.toStdString();
        expectAsItWas();
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ExistingTables, ::testing::Values(Folder, Sqlite, Postgres), [](const auto &info) {
    return std::string(info.param == Folder ? "Folder" : info.param == Sqlite ? "SQLite" : "PostgreSQL");
});

TEST_F(CopyRefusals, AReplacedTableThatOthersNeedIsRefused)
{
    const QString src = sqliteSource(QStringLiteral("CREATE TABLE PEOPLE (NAME VARCHAR(10)); "
                                                    "INSERT INTO PEOPLE VALUES ('new')"));
    // PostgreSQL: a view on it.
    sql(QStringLiteral("CREATE TABLE \"PEOPLE\" (\"OLD\" text); CREATE VIEW \"V\" AS SELECT * FROM \"PEOPLE\""));
    auto r = copy(Sqlite, src, Postgres, location, {}, true);
    EXPECT_EQ(r.status, DbStatus::InUse);
    EXPECT_TRUE(r.error.contains(QLatin1String("\"PEOPLE\" cannot be replaced"))) << r.error.toStdString();
    EXPECT_EQ(one(QStringLiteral("SELECT count(*) FROM \"V\"")), QStringLiteral("0"));

    // SQLite: a view that needs a field the copy does not have; one that
    // only needs the name works again after the copy.
    const QString dst = path(QStringLiteral("dst.db"));
    sqliteExec(dst, QStringLiteral("CREATE TABLE PEOPLE (OLD TEXT); INSERT INTO PEOPLE VALUES ('old'); "
                                   "CREATE VIEW V AS SELECT OLD FROM PEOPLE"));
    r = copy(Sqlite, src, Sqlite, dst, {}, true);
    EXPECT_EQ(r.status, DbStatus::InUse);
    EXPECT_TRUE(r.error.contains(QLatin1String("\"V\""))) << r.error.toStdString();
    EXPECT_EQ(sqliteRows(dst, QStringLiteral("SELECT * FROM V")), QStringList{"old"});
    sqliteExec(dst, QStringLiteral("DROP VIEW V; CREATE VIEW W AS SELECT count(*) FROM PEOPLE"));
    r = copy(Sqlite, src, Sqlite, dst, {}, true);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(sqliteRows(dst, QStringLiteral("SELECT * FROM W")), QStringList{"1"});
}

// A server's database that the copy made goes again when the copy does not
// finish; one that it made for a finished copy stays.
TEST_F(CopyRefusals, ADatabaseMadeForARefusedCopyIsRemovedAgain)
{
    const QString src = sqliteSource(QStringLiteral("CREATE TABLE T (V VARCHAR(3)); INSERT INTO T VALUES ('abcdef')"));
    const QString name = dbName + QStringLiteral("_made");
    extraDatabases << name;
    const QString where = PgTesting::WithOption(server, QStringLiteral("dbname"), name);
    const QString exists = QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(name);

    auto r = copy(Sqlite, src, Postgres, where);
    EXPECT_EQ(r.status, DbStatus::DataLoss) << r.error.toStdString();
    EXPECT_TRUE(r.error.endsWith(QStringLiteral("The database \"%1\" on \"%2\" was made for the copy and has been "
                                                "removed again.")
                                     .arg(name, PgConnInfo::Parse(server).value(QStringLiteral("host")))))
        << r.error.toStdString();
    EXPECT_EQ(admin->one(exists), QStringLiteral("0"));

    sqliteExec(src, QStringLiteral("UPDATE T SET V = 'abc'"));
    r = copy(Sqlite, src, Postgres, where);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(admin->one(exists), QStringLiteral("1"));
    // Saved, it carries no mark of a copy that has not been.
    EXPECT_EQ(admin->one(QStringLiteral("SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE "
                                        "datname = '%1'")
                             .arg(name)),
              QStringLiteral("NULL"));
}

TEST_F(CopyRefusals, ADatabaseIsNotCopiedIntoItself)
{
    const QString src = sqliteSource(QStringLiteral("CREATE TABLE T (A INTEGER)"));
    auto r = copy(Sqlite, src, Sqlite, src, {}, true);
    EXPECT_EQ(r.status, DbStatus::Unsupported);
    EXPECT_TRUE(r.error.contains(QLatin1String("same database"))) << r.error.toStdString();

    sql(QStringLiteral("CREATE TABLE \"T\" (\"A\" integer)"));
    r = copy(Postgres, location, Postgres, location + QStringLiteral(" application_name=other"), {}, true);
    EXPECT_EQ(r.status, DbStatus::Unsupported);
    EXPECT_EQ(one(QStringLiteral("SELECT count(*) FROM pg_class WHERE relname = 'T'")), QStringLiteral("1"));

    // One dBASE table is itself, not the other tables of its folder.
    const QString a = path(QStringLiteral("a.dbf"));
    dbtest::writeFile(a, dbtest::makeDbf({{"X", 'C', 3}}, {{{"abc"}}}));
    r = copy(Single, a, Single, a, {}, true);
    EXPECT_EQ(r.status, DbStatus::Unsupported);
    r = copy(Single, a, Single, path(QStringLiteral("b.dbf")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(records(Single, path(QStringLiteral("b.dbf")), QStringLiteral("b")), QStringList{"abc"});
}

TEST_F(CopyRefusals, ADbaseTableTakesOneTable)
{
    const QString src = sqliteSource(QStringLiteral("CREATE TABLE A (X INTEGER); CREATE TABLE B (Y INTEGER)"));
    auto r = copy(Sqlite, src, Single, path(QStringLiteral("one.dbf")));
    EXPECT_EQ(r.status, DbStatus::Unsupported);
    EXPECT_TRUE(r.error.contains(QLatin1String("one table"))) << r.error.toStdString();
    r = copy(Sqlite, src, Single, path(QStringLiteral("one.dbf")), {QStringLiteral("b")});
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(r.tables[0].destination, QStringLiteral("one"));
    EXPECT_EQ(definitions(Single, path(QStringLiteral("one.dbf"))).value(QStringLiteral("one")),
              QStringList{"Y Numeric(10,0)"});
    r = copy(Sqlite, src, Sqlite, path(QStringLiteral("x.db")), {QStringLiteral("C")});
    EXPECT_EQ(r.status, DbStatus::NotFound);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("x.db"))));
}

// A copy killed after its journal was written is finished when the folder
// is opened next: every table is put in place, the journal goes.
TEST_F(CopyRefusals, AnInterruptedDbaseCopyIsFinishedAtTheNextOpen)
{
    const QString dir = path(QStringLiteral("db"));
    QDir().mkpath(dir);
    const QByteArray table = dbtest::makeDbf({{"A", 'C', 3}}, {{{"abc"}}});
    dbtest::writeFile(dir + QStringLiteral("/T.dbf.AbCdEf.vodbtmp"), table);
    dbtest::writeFile(dir + QStringLiteral("/T.cpg.AbCdEg.vodbtmp"), "UTF-8");
    dbtest::writeFile(dir + QStringLiteral("/U.dbf"), table); // put in place before the stop
    dbtest::writeFile(dir + QStringLiteral("/.vodbcopy.AbCdEh.journal"),
                      "VODBCOPY 1\nplace " + QUrl::toPercentEncoding(dir + QStringLiteral("/U.dbf.AbCdEi.vodbtmp")) + " "
                          + QUrl::toPercentEncoding(dir + QStringLiteral("/U.dbf")) + "\nplace "
                          + QUrl::toPercentEncoding(dir + QStringLiteral("/T.cpg.AbCdEg.vodbtmp")) + " "
                          + QUrl::toPercentEncoding(dir + QStringLiteral("/T.cpg")) + "\nplace "
                          + QUrl::toPercentEncoding(dir + QStringLiteral("/T.dbf.AbCdEf.vodbtmp")) + " "
                          + QUrl::toPercentEncoding(dir + QStringLiteral("/T.dbf")) + "\n");
    EXPECT_EQ(definitions(Folder, dir).keys(), (QStringList{"T", "U"}));
    EXPECT_EQ(filesIn(dir), (QStringList{"T.cpg", "T.dbf", "U.dbf"}));
    EXPECT_EQ(records(Folder, dir, QStringLiteral("T")), QStringList{"abc"});
}


// A journal is only a file in the folder: one that would touch files
// elsewhere (as a folder from an archive could hold) is left alone.
TEST_F(CopyRefusals, AJournalReachingOutsideTheFolderIsNotReplayed)
{
    const QString dir = path(QStringLiteral("db")), outside = path(QStringLiteral("elsewhere"));
    QDir().mkpath(dir);
    QDir().mkpath(outside);
    const QByteArray table = dbtest::makeDbf({{"A", 'C', 3}}, {{{"abc"}}});
    dbtest::writeFile(dir + QStringLiteral("/T.dbf"), table);
    dbtest::writeFile(outside + QStringLiteral("/keep.dbt"), "memo");
    dbtest::writeFile(outside + QStringLiteral("/secret"), "key");
    const struct {
        const char *what;
        QByteArray line;
    } cases[] = {
        {"a memo file elsewhere removed", "remove  " + QUrl::toPercentEncoding(outside + QStringLiteral("/keep.dbt"))},
        {"a file moved into the folder", "place " + QUrl::toPercentEncoding(outside + QStringLiteral("/secret")) + " "
                                             + QUrl::toPercentEncoding(dir + QStringLiteral("/S.dbf"))},
        {"a file that is no table's", "place " + QUrl::toPercentEncoding(dir + QStringLiteral("/T.dbf")) + " "
                                          + QUrl::toPercentEncoding(dir + QStringLiteral("/run.sh"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dbtest::writeFile(dir + QStringLiteral("/.vodbcopy.AbCdEh.journal"), "VODBCOPY 1\n" + c.line + "\n");
        EXPECT_EQ(definitions(Folder, dir).keys(), QStringList{"T"});
        EXPECT_EQ(dbtest::readFile(outside + QStringLiteral("/keep.dbt")), QByteArray("memo"));
        EXPECT_EQ(dbtest::readFile(outside + QStringLiteral("/secret")), QByteArray("key"));
        EXPECT_EQ(dbtest::readFile(dir + QStringLiteral("/T.dbf")), table);
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/run.sh")));
    }
}
}
