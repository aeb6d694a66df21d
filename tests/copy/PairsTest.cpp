// One table with every kind of value copied between each pair of database
// types: types mapped, NULLs and empty values, memo text, dates, logicals,
// numbers, deleted dBASE records left out, the index where there is one.
#include "tests/copy/CopyFixture.h"
#include "tests/dbase/DbfTestUtil.h"

namespace {

using namespace copytest;

// Each instance copies one table between a (source type, destination type) pair; makeSource builds
// that table in the source's type and destination answers where the copy should go, so both must
// run before copy.
class CopyPairs : public CopyTest, public ::testing::WithParamInterface<std::tuple<QString, QString>> {
protected:
    // The same table in the source's type; answers its location.
    QString makeSource(const QString &type)
    {
        // dBASE sources, folder or single table, share one folder; the single type is answered
        // with the .dbf path inside it.
        if (type == Folder || type == Single) {
            const QString dir = path(QStringLiteral("src"));
            QDir().mkpath(dir);
            const QList<dbtest::TF> fields{{"NAME", 'C', 10}, {"QTY", 'N', 9, 2}, {"BORN", 'D', 8},
                                           {"ACTIVE", 'L', 1}, {"NOTE", 'M', 10}};
            // Five records, the third flagged deleted (its second field is true), so it and its
            // memo text "gone" must not arrive; "?" is an unknown logical and the UTF-8 name
            // matches the .cpg code page.
            const QList<dbtest::Rec> recs{
                {{"Ann", "12.50", "20010203", "T", "1"}},
                {{"", "", "", "", ""}},
                {{"Gone", "1.00", "20200101", "T", "2"}, true},
                {{"B\xc3\xb6", "-0.50", "19991231", "F", "3"}},
                {{"", "0.00", "", "?", ""}},
            };
            dbtest::writeFile(dir + QStringLiteral("/PEOPLE.dbf"), dbtest::makeDbf(fields, recs, 0x83));
            dbtest::writeFile(dir + QStringLiteral("/PEOPLE.dbt"),
                              dbtest::makeDbt({"first\nline", "gone", "\xc3\xbcmlaut"}));
            dbtest::writeFile(dir + QStringLiteral("/PEOPLE.cpg"), "UTF-8");
            return type == Folder ? dir : dir + QStringLiteral("/PEOPLE.dbf");
        }
        // Four rows, the same values as the live dBASE records, with the logical literals filled
        // in per engine: 1 and 0 for SQLite, true and false for PostgreSQL.
        const QString rows = QStringLiteral("('Ann', 12.5, '2001-02-03', %1, 'first\nline'), "
                                            "(NULL, NULL, NULL, NULL, NULL), "
                                            "('Bö', -0.5, '1999-12-31', %2, 'ümlaut'), ('', 0, NULL, NULL, '')");
        if (type == Sqlite) {
            const QString file = path(QStringLiteral("src.db"));
            sqliteExec(file, QStringLiteral("CREATE TABLE PEOPLE (NAME VARCHAR(10), QTY NUMERIC(8,2), BORN DATE, "
                                            "ACTIVE BOOLEAN, NOTE TEXT); CREATE INDEX PEOPLE_I ON PEOPLE (NAME); "
                                            "INSERT INTO PEOPLE VALUES ")
                                 + rows.arg(1).arg(0));
            return file;
        }
        // With a PostgreSQL destination the source moves to a second database, since destination
        // answers the test's own database and source and target must differ.
        QString where = location;
        if (std::get<1>(GetParam()) == Postgres)
            where = secondDatabase();
        PgTesting::Session s(where);
        s.sql(QStringLiteral("CREATE TABLE \"PEOPLE\" (\"NAME\" varchar(10), \"QTY\" numeric(8,2), \"BORN\" date, "
                             "\"ACTIVE\" boolean, \"NOTE\" text); CREATE INDEX \"PEOPLE_I\" ON \"PEOPLE\" (\"NAME\"); "
                             "INSERT INTO \"PEOPLE\" VALUES ")
              + rows.arg(QStringLiteral("true"), QStringLiteral("false")));
        return where;
    }

    // Folder is answered without being made, while the single table's folder is made first and its
    // .dbf path answered.
    QString destination(const QString &type)
    {
        if (type == Folder)
            return path(QStringLiteral("dst"));
        if (type == Single) {
            QDir().mkpath(path(QStringLiteral("dst")));
            return path(QStringLiteral("dst/PEOPLE.dbf"));
        }
        if (type == Sqlite)
            return path(QStringLiteral("dst.db"));
        return location;
    }
};

TEST_P(CopyPairs, Copies)
{
    const auto [srcType, dstType] = GetParam();
    const QString src = makeSource(srcType);
    const QString dst = destination(dstType);

    const DatabaseCopy::Result r = copy(srcType, src, dstType, dst);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();

    const bool fromDbase = srcType == Folder || srcType == Single;
    const bool toDbase = dstType == Folder || dstType == Single;
    ASSERT_EQ(r.tables.size(), 1);
    const DatabaseCopy::TableSummary &t = r.tables[0];
    EXPECT_EQ(t.source, QStringLiteral("PEOPLE"));
    EXPECT_EQ(t.destination, QStringLiteral("PEOPLE"));
    // Four in every pair: dBASE sources hold five records with one deleted, SQL sources four rows.
    EXPECT_EQ(t.copied, 4);
    // Only dBASE has deleted records, so only a dBASE source leaves one out, with the reason
    // "deleted".
    EXPECT_EQ(t.leftOut, fromDbase ? 1 : 0);
    EXPECT_EQ(t.leftOutReason, fromDbase ? QStringLiteral("deleted") : QString());

    // Into dBASE a dBASE source keeps Numeric(9,2) while SQL NUMERIC(8,2) becomes Numeric(10,2);
    // into SQL both give Numeric(8,2), and memo and text swap as Memo and Text.
    QStringList fields = toDbase ? QStringList{QStringLiteral("NAME Character(10)"),
                                               fromDbase ? QStringLiteral("QTY Numeric(9,2)") : QStringLiteral("QTY Numeric(10,2)"),
                                               QStringLiteral("BORN Date"), QStringLiteral("ACTIVE Logical"),
                                               QStringLiteral("NOTE Memo")}
                                 : QStringList{QStringLiteral("NAME Character(10)"), QStringLiteral("QTY Numeric(8,2)"),
                                               QStringLiteral("BORN Date"), QStringLiteral("ACTIVE Logical"),
                                               QStringLiteral("NOTE Text")};
    // The dBASE source has no index file and dBASE destinations expect none, so only SQL-to-SQL
    // copies list PEOPLE_I as "index NAME".
    if (!toDbase && !fromDbase)
        fields << QStringLiteral("index NAME");
    EXPECT_EQ(definitions(dstType, dst).value(QStringLiteral("PEOPLE")), fields);
    EXPECT_EQ(!toDbase && !fromDbase, t.index.has_value());

    // NULL stays NULL where both sides hold it; dBASE text has none.
    const QString empty = !fromDbase && !toDbase ? QStringLiteral("NULL|NULL|NULL|NULL|NULL") : QStringLiteral("|NULL|NULL|NULL|");
    // Rows arrive in source order without the deleted one; the last shows a zero number as 0 and
    // the "?" logical and blank date as NULL.
    EXPECT_EQ(records(dstType, dst, QStringLiteral("PEOPLE")),
              (QStringList{QStringLiteral("Ann|12.5|2001-02-03|true|first\nline"), empty,
                           QStringLiteral("Bö|-0.5|1999-12-31|false|ümlaut"), QStringLiteral("|0|NULL|NULL|")}));

    if (toDbase) {
        // Another reader reads the table, its memo file and its code page alike.
        const QString file = dstType == Single ? dst : dst + QStringLiteral("/PEOPLE.dbf");
        const dbtest::Read read = dbtest::dbfread(file);
        ASSERT_TRUE(read.ok) << read.error.toStdString();
        ASSERT_EQ(read.records.size(), 4);
        EXPECT_EQ(read.records[0], (QStringList{"Ann", "12.5", "2001-02-03", "T", "first\nline"}));
        // Turning the read value back into bytes and decoding them as UTF-8 checks that the stored
        // bytes are the UTF-8 of the name.
        EXPECT_EQ(QString::fromUtf8(read.records[2][0].toLatin1()), QStringLiteral("Bö"));
        EXPECT_EQ(QString::fromUtf8(read.records[2][4].toLatin1()), QStringLiteral("ümlaut"));
        EXPECT_EQ(dbtest::readFile(QFileInfo(file).path() + QStringLiteral("/PEOPLE.cpg")), QByteArray("UTF-8"));
        // No file whose name contains "vodb" may remain beside the table; on failure the folder's
        // files are listed.
        EXPECT_TRUE(filesIn(QFileInfo(file).path()).filter(QStringLiteral("vodb")).isEmpty())
            << filesIn(QFileInfo(file).path()).join(u' ').toStdString();
    }
}

// All sixteen pairs run, same-type ones included.
INSTANTIATE_TEST_SUITE_P(Types, CopyPairs,
                         ::testing::Combine(::testing::Values(Folder, Single, Sqlite, Postgres),
                                            ::testing::Values(Folder, Single, Sqlite, Postgres)),
                         [](const auto &info) {
                             auto name = [](const QString &t) {
                                 return t == Folder ? "Folder" : t == Single ? "Table" : t == Sqlite ? "SQLite" : "PostgreSQL";
                             };
                             // Names such as "FolderToSQLite" or "TableToPostgreSQL"; the single
                             // type is called "Table".
                             return std::string(name(std::get<0>(info.param))) + "To" + name(std::get<1>(info.param));
                         });

}

namespace {

using namespace copytest;

// dBASE IV memo files, with their own block size and a length before
// each text, read as well as dBASE III ones, whose texts may end in one
// end mark or two.
TEST_F(CopyTest, MemoTextsOfBothMemoFormatsArriveWhole)
{
    const QString dir = path(QStringLiteral("memo"));
    QDir().mkpath(dir);
    // Three records pointing at memo blocks 1 and 3 and at none.
    dbtest::writeFile(dir + QStringLiteral("/FOUR.dbf"),
                      dbtest::makeDbf({{"NOTE", 'M', 10}}, {{{"1"}}, {{"3"}}, {{""}}}, 0x8B));
    // With 64-byte blocks this header fills block 0, so the first text starts at block 1.
    QByteArray four(64, '\0');
    four[0] = 5;  // the next free block
    four[20] = 64; // blocks of 64 bytes
    // Each text gets four marker bytes, a four-byte length and zero padding to whole 64-byte
    // blocks.
    auto block = [](const QByteArray &text) {
        QByteArray b("\xff\xff\x08\x00", 4);
        // The length counts the eight header bytes as well: 70 characters give 78.
        const quint32 len = quint32(text.size()) + 8;
        // Bytes are written lowest first.
        for (int i = 0; i < 4; ++i)
            b.append(char((len >> (8 * i)) & 0xFF));
        b += text;
        // Rounds up to a multiple of 64: 78 bytes become 128, two blocks.
        b.resize(((b.size() + 63) / 64) * 64, '\0');
        return b;
    };
    // The 70-character text takes blocks 1 and 2, so the second starts at block 3, where the
    // second record points; its embedded 0x1a must survive because the length, not the mark, ends
    // it.
    four += block(QByteArray(70, 'x')) + block("short\x1a with its end mark inside"); // blocks 1-2, 3-4
    dbtest::writeFile(dir + QStringLiteral("/FOUR.dbt"), four);
    QByteArray three = dbtest::makeDbt({"two marks"});
    // Block 2 holds a text ended by a single mark, then zeros to a 512-byte block; the second
    // THREE record points at it.
    three += QByteArray("one mark\x1a", 9).leftJustified(512, '\0');
    dbtest::writeFile(dir + QStringLiteral("/THREE.dbf"), dbtest::makeDbf({{"NOTE", 'M', 10}}, {{{"1"}}, {{"2"}}}, 0x83));
    dbtest::writeFile(dir + QStringLiteral("/THREE.dbt"), three);

    const auto r = copy(Folder, dir, Sqlite, path(QStringLiteral("m.db")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    // The record without a memo pointer arrives as an empty value.
    EXPECT_EQ(sqliteRows(path(QStringLiteral("m.db")), QStringLiteral("SELECT NOTE FROM FOUR")),
              (QStringList{QString(70, QLatin1Char('x')), QStringLiteral("short\x1a with its end mark inside"), QString()}));
    EXPECT_EQ(sqliteRows(path(QStringLiteral("m.db")), QStringLiteral("SELECT NOTE FROM THREE")),
              (QStringList{"two marks", "one mark"}));

    // A record that points beyond the memo file is an error, not an empty text.
    dbtest::writeFile(dir + QStringLiteral("/THREE.dbf"), dbtest::makeDbf({{"NOTE", 'M', 10}}, {{{"9"}}}, 0x83));
    // Only THREE is copied, now pointing at block 9, past the end of THREE.dbt.
    const auto bad = copy(Folder, dir, Sqlite, path(QStringLiteral("n.db")), {QStringLiteral("THREE")});
    EXPECT_NE(bad.status, DbStatus::OK);
    EXPECT_TRUE(bad.error.contains(QLatin1String("memo block 9"))) << bad.error.toStdString();
}

// PostgreSQL's own types keep their exact type and text in another
// PostgreSQL database; elsewhere they take the closest type.
TEST_F(CopyTest, PostgreSQLTypesStayExactBetweenPostgreSQLDatabases)
{
    // A Berlin time zone makes the timestamptz input 10:00 local; the enum, generated column, long
    // numeric and NaN cover types with no plain form elsewhere.
    sql(QStringLiteral(
        "CREATE TYPE MOOD AS ENUM ('sad', 'happy'); "
        "CREATE TABLE \"T\" (s smallint, r real, tz timestamptz, c char(5), n numeric, b bytea, j json, a int[], "
        "i interval, m MOOD, g bigint GENERATED ALWAYS AS (s * 2) STORED, p numeric(6,2)); "
        "SET TimeZone = 'Europe/Berlin'; "
        "INSERT INTO \"T\" VALUES (7, 0.1, '2024-01-01 10:00', 'ab', 3.14159265358979323846, '\\x00ff', '{\"k\": [1]}', "
        "'{1,NULL}', '1 day 02:00', 'happy', DEFAULT, 'NaN'), "
        "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, DEFAULT, NULL)"));
    const QString other = secondDatabase();
    auto r = copy(Postgres, location, Postgres, other);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    PgTesting::Session o(other);
    // Types match the source except the enum, which arrives as text, and the generated column,
    // which arrives as a plain bigint.
    EXPECT_EQ(o.rows(QStringLiteral("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                                    "'\"T\"'::regclass AND attnum > 0 ORDER BY attnum")),
              (QStringList{"smallint", "real", "timestamp with time zone", "character(5)", "numeric", "bytea", "json",
                           "integer[]", "interval", "text", "bigint", "numeric(6,2)"}));
    // Both sessions use UTC so timestamptz values print alike; the source's enum is cast to text
    // to compare with the copy.
    db->sql(QStringLiteral("SET TimeZone = 'UTC'"));
    o.sql(QStringLiteral("SET TimeZone = 'UTC'"));
    EXPECT_EQ(o.rows(QStringLiteral("SELECT * FROM \"T\"")), rows(QStringLiteral("SELECT s, r, tz, c, n, b, j, a, i, m::text, g, p FROM \"T\"")));

    // Into SQLite: the time in UTC, the rest as their closest types; no
    // more digits than a SQLite number keeps.
    r = copy(Postgres, location, Sqlite, path(QStringLiteral("t.db")));
    // The unbounded numeric maps to Numeric(38,0), and 3.14159265358979323846 would lose its
    // fraction there, so the copy is refused.
    EXPECT_EQ(r.status, DbStatus::DataLoss);
    EXPECT_TRUE(r.error.contains(QLatin1String("the field \"n\" cannot become Numeric(38,0): 1 record holds values "
                                               "that would not fit (for example \"3.14159265358979323846\")")))
        << r.error.toStdString();
    // Values that fit SQLite replace the long fraction and the NaN, so the next copy can succeed.
    sql(QStringLiteral("UPDATE \"T\" SET p = 1.5, n = 3.14159 WHERE s = 7"));
    // The refused copy's file is removed so the next copy writes it anew.
    QFile::remove(path(QStringLiteral("t.db")));
    r = copy(Postgres, location, Sqlite, path(QStringLiteral("t.db")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    // Field 2 is tz, whose times are stored in UTC and so carry a note.
    EXPECT_EQ(r.tables[0].fields[2].note, QStringLiteral("times are copied in UTC"));
    // In January Berlin is one hour ahead, so 10:00 becomes 09:00; g is 7 * 2 = 14, and hex of the
    // NULL bytea is an empty string, which is why that slot is blank.
    EXPECT_EQ(sqliteRows(path(QStringLiteral("t.db")), QStringLiteral("SELECT s, r, tz, c, n, hex(b), j, a, i, m, g, p FROM T ORDER BY s DESC")),
              (QStringList{"7|0.1|2024-01-01 09:00:00|ab|3.14159|00FF|{\"k\": [1]}|{1,NULL}|1 day 02:00:00|happy|14|1.5",
                           "NULL|NULL|NULL|NULL|NULL||NULL|NULL|NULL|NULL|NULL|NULL"}));
}

}
