// FoxBASE, FoxPro 2, Visual FoxPro and dBASE 7 tables copied into SQLite
// and PostgreSQL: every value as the bytes hold it, each type mapped as the
// README's table says, NULLs as NULL, deleted records left out and counted.
#include "tests/copy/CopyFixture.h"
#include "tests/dbase/DbfFamily.h"
#include "tests/dbase/DbfTestUtil.h"

namespace {

using namespace copytest;

class DbaseFamilyCopy : public CopyTest {
protected:
    QString src;
    QMap<QString, QStringList> expected;

    void SetUp() override
    {
        CopyTest::SetUp();
        src = path(QStringLiteral("family"));
        QDir().mkpath(src);
        family::writeFamily(src, &expected);
    }

    // Each copied field as "NAME Type -> Type".
    static QMap<QString, QStringList> mapped(const DatabaseCopy::Result &r)
    {
        QMap<QString, QStringList> out;
        for (const DatabaseCopy::TableSummary &t : r.tables)
            for (const DatabaseCopy::FieldSummary &f : t.fields)
                out[t.source] << f.name + QLatin1Char(' ') + f.from + QStringLiteral(" -> ") + f.to;
        return out;
    }
};

const QMap<QString, QStringList> kSqliteTypes = {
    {"DB7",
     {"ID Autoincrement -> Integer", "CUSTOMER_NAME_OF_THIRTY_ONE_CHR Character(12) -> Character(12)",
      "AMOUNT Double -> Float", "COUNT Long -> Integer", "STAMP Timestamp -> DateTime", "NOTE Memo -> Text",
      "OK Logical -> Logical"}},
    {"FOXBASE", {"NAME Character(8) -> Character(8)", "QTY Numeric(5,0) -> Numeric(5,0)", "ON Date -> Date",
                 "OK Logical -> Logical"}},
    {"FOXPRO", {"ID Numeric(4,0) -> Numeric(4,0)", "NOTE Memo -> Text", "PIC Picture -> Binary"}},
    {"VFP",
     {"ID Integer -> Integer", "NAME Character(10) -> Character(10)", "PRICE Currency -> Numeric(19,4)",
      "WHEN DateTime -> DateTime", "RATIO Double -> Float", "NICK Varchar(10) -> Character(10)",
      "BLOB Varbinary(6) -> Binary", "NOTE Memo -> Text", "PHOTO General -> Binary"}},
};

} // namespace

TEST_F(DbaseFamilyCopy, EveryValueArrivesInSqlite)
{
    const QString db = path(QStringLiteral("family.db"));
    const auto r = copy(Folder, src, Sqlite, db);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(mapped(r), kSqliteTypes);
    for (const DatabaseCopy::TableSummary &t : r.tables) {
        SCOPED_TRACE(t.source.toStdString());
        EXPECT_EQ(t.leftOut, 1);
        EXPECT_EQ(t.leftOutReason, QStringLiteral("deleted"));
        EXPECT_EQ(records(Sqlite, db, t.destination), expected[t.source]);
    }
    // NULL is NULL in the file, not an empty value.
    EXPECT_EQ(sqliteRows(db, QStringLiteral("SELECT NAME IS NULL, \"WHEN\" IS NULL, NICK IS NULL, typeof(BLOB) FROM VFP")),
              QStringList({"0|0|0|blob", "1|1|1|blob"}));
}

TEST_F(DbaseFamilyCopy, EveryValueArrivesInPostgres)
{
    const auto r = copy(Folder, src, Postgres, location);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    for (const DatabaseCopy::TableSummary &t : r.tables) {
        SCOPED_TRACE(t.source.toStdString());
        EXPECT_EQ(t.leftOut, 1);
        EXPECT_EQ(records(Postgres, location, t.destination), expected[t.source]);
    }
    EXPECT_EQ(rows(QStringLiteral("SELECT \"PRICE\"::text, \"WHEN\"::text, \"ID\"::text FROM \"VFP\" ORDER BY \"ID\" DESC")),
              QStringList({"12.3400|2024-02-29 13:45:30.25|1", "-0.0001|NULL|-7"}));
    EXPECT_EQ(one(QStringLiteral("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                                 "WHERE attrelid = '\"VFP\"'::regclass AND attname = 'PRICE'")),
              QStringLiteral("numeric(19,4)"));
}

// Into another dBASE folder the types of the family become dBASE III
// types that hold their values; binary data has no such type, nor a name
// longer than ten characters a place.
TEST_F(DbaseFamilyCopy, IntoDbaseTheValuesTakeDbaseThreeTypesAndBytesAreRefused)
{
    using family::FF;
    dbtest::writeFile(src + QStringLiteral("/D7.dbf"),
                      family::makeTable(0x04, {{"ID", '+', 4}, {"AMOUNT", 'O', 8}, {"STAMP", '@', 8}, {"PRICE", 'Y', 8}},
                                        {" " + family::dbase7Long(-12345) + family::dbase7Double(-2.75)
                                             + family::dbase7Timestamp(730348, 62501310) + QByteArray(8, '\0')}));
    EXPECT_TRUE(copytest::definitions(Folder, src).value(QStringLiteral("D7")).isEmpty()); // Y is no dBASE 7 type
    dbtest::writeFile(src + QStringLiteral("/D7.dbf"),
                      family::makeTable(0x04, {{"ID", '+', 4}, {"AMOUNT", 'O', 8}, {"STAMP", '@', 8}},
                                        {" " + family::dbase7Long(-12345) + family::dbase7Double(-2.75)
                                             + family::dbase7Timestamp(730348, 62501310)}));
    auto r = copy(Folder, src, Folder, path(QStringLiteral("out")), {QStringLiteral("D7"), QStringLiteral("FOXBASE")});
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(mapped(r)[QStringLiteral("D7")],
              QStringList({"ID Autoincrement -> Numeric(10,0)", "AMOUNT Double -> Float(10,2)",
                           "STAMP Timestamp -> Character(22)"}));
    EXPECT_EQ(records(Folder, path(QStringLiteral("out")), QStringLiteral("D7")),
              QStringList({"-12345|-2.75|2000-08-16 17:21:41.31"}));
    EXPECT_EQ(records(Folder, path(QStringLiteral("out")), QStringLiteral("FOXBASE")), expected["FOXBASE"]);

    for (const char *table : {"VFP", "DB7"}) {
        r = copy(Folder, src, Folder, path(QStringLiteral("out2")), {QString::fromLatin1(table)});
        EXPECT_NE(r.status, DbStatus::OK);
        EXPECT_TRUE(r.error.contains(QLatin1String(*table == 'V' ? "binary data" : "holds 1 to 10")))
            << r.error.toStdString();
    }
}
