// Values as real files hold them arrive unchanged, or are refused naming
// the field: numbers in scientific notation, fields whose declared type
// says nothing of what they hold, invalid dates, logicals written as words,
// numbers wider than their declared size, and virtual tables.
#include "tests/copy/CopyFixture.h"
#include "tests/dbase/DbfTestUtil.h"

#include "engine/copy/CopySummary.h"
#include "engine/dbase/DbfFormat.h"

#include <cstdlib>

namespace {

using namespace copytest;

class RealValues : public CopyTest {
protected:
    // The numbers of a SQLite column as the C API reads them, in file order.
    QList<double> sqliteDoubles(const QString &file, const QString &query)
    {
        QList<double> out;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, query.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out << (sqlite3_column_type(s, 0) == SQLITE_FLOAT ? sqlite3_column_double(s, 0) : -999.0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    QString folder(const QString &name)
    {
        const QString dir = path(name);
        QDir().mkpath(dir);
        return dir;
    }
};

// GIS writers put real numbers into dBASE Float fields in scientific
// notation. Each arrives as the nearest double of its decimal value in
// SQLite and PostgreSQL, and as the same number in dBASE.
TEST_F(RealValues, NumbersInScientificNotationArriveAsTheNumbersTheySay)
{
    const QList<QByteArray> written{" 1.25898272739e+005", " 1.23132635370e+010", "-2.50000000000e-003",
                                    " 9.99999999999e+099"};
    QList<dbtest::Rec> recs;
    for (const QByteArray &w : written)
        recs << dbtest::Rec{{w}};
    recs << dbtest::Rec{{"*******************"}};
    const QString src = folder(QStringLiteral("gis"));
    dbtest::writeFile(src + QStringLiteral("/AREAS.dbf"), dbtest::makeDbf({{"AREA", 'F', 19, 11}}, recs));
    QList<double> expected;
    for (const QByteArray &w : written)
        expected << std::strtod(w.constData(), nullptr);

    auto r = copy(Folder, src, Sqlite, path(QStringLiteral("a.db")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(sqliteDoubles(path(QStringLiteral("a.db")), QStringLiteral("SELECT AREA FROM AREAS WHERE AREA IS NOT NULL")),
              expected);

    r = copy(Folder, src, Postgres, location);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(r.tables[0].fields[0].to, QStringLiteral("Float"));
    QList<double> fromServer;
    for (const QString &t : rows(QStringLiteral("SELECT \"AREA\"::text FROM \"AREAS\" WHERE \"AREA\" IS NOT NULL")))
        fromServer << std::strtod(t.toLatin1().constData(), nullptr);
    EXPECT_EQ(fromServer, expected);
    EXPECT_EQ(one(QStringLiteral("SELECT count(*) FROM \"AREAS\" WHERE \"AREA\" IS NULL")), QStringLiteral("1"));

    // Into dBASE the field keeps its size: what its places cannot hold
    // stays in scientific notation.
    r = copy(Folder, src, Folder, path(QStringLiteral("out")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(r.tables[0].fields[0].to, QStringLiteral("Float(19,11)"));
    QList<double> back;
    for (const QString &v : records(Folder, path(QStringLiteral("out")), QStringLiteral("AREAS")))
        if (v != QLatin1String("NULL"))
            back << std::strtod(v.toLatin1().constData(), nullptr);
    EXPECT_EQ(back, expected);

    // A rebuild that widens the field keeps every value too.
    DbaseDriver drv(DbaseDriver::Mode::Folder);
    ASSERT_OK(drv, drv.OpenDatabase(src, Folder));
    ASSERT_OK(drv, drv.SelectTable(QStringLiteral("AREAS")));
    ASSERT_OK(drv, drv.SetFieldList(FieldRows{FieldRow{QStringLiteral("AREA"), Dbf::Float, 20, 11}}));
    ASSERT_OK(drv, drv.SetIndexList(std::nullopt));
    ASSERT_OK(drv, drv.BuildTable(QStringLiteral("AREAS")));
    drv.CloseDatabase();
    back.clear();
    for (const QString &v : records(Folder, src, QStringLiteral("AREAS")))
        if (v != QLatin1String("NULL"))
            back << std::strtod(v.toLatin1().constData(), nullptr);
    EXPECT_EQ(back, expected);
}

// A SQLite field whose declared type says nothing of its values takes its
// type from what it holds: GeoPackage geometry blobs are binary, JSON and
// STRING text, a field without a type its numbers. The summary says so.
TEST_F(RealValues, SqliteFieldsTakeTheirTypeFromWhatTheyHoldWhereTheDeclarationDoesNotSay)
{
    const QString src = path(QStringLiteral("geo.gpkg"));
    sqliteExec(src, QStringLiteral(
        "CREATE TABLE parcels (fid INTEGER PRIMARY KEY, geom MULTIPOLYGON, pt POINT, attrs JSON, code STRING, "
        "n, area NUMERIC); "
        "INSERT INTO parcels VALUES (1, x'47500003e6100000', x'4750', '{\"a\": 1}', 'A-1', 5, 1.5), "
        "(2, NULL, x'00', '[]', 'B', 7, NULL)"));
    const auto r = copy(Sqlite, src, Postgres, location);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(describe(QStringLiteral("parcels")),
              (QStringList{"fid bigint", "geom bytea", "pt bytea", "attrs text", "code text", "n bigint", "area numeric"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT fid, encode(geom, 'hex'), encode(pt, 'hex'), attrs, code, n, area "
                                  "FROM parcels ORDER BY fid")),
              (QStringList{"1|47500003e6100000|4750|{\"a\": 1}|A-1|5|1.5", "2|NULL|00|[]|B|7|NULL"}));
    const QString summary = DatabaseCopy::SummaryText(r.tables);
    EXPECT_TRUE(summary.contains(QLatin1String("declared MULTIPOLYGON; holds binary data"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QLatin1String("declared without a type; holds whole numbers"))) << summary.toStdString();

    // The same file into SQLite keeps every declared type as it is.
    const auto same = copy(Sqlite, src, Sqlite, path(QStringLiteral("copy.db")));
    ASSERT_EQ(same.status, DbStatus::OK) << same.error.toStdString();
    EXPECT_EQ(sqliteRows(path(QStringLiteral("copy.db")), QStringLiteral("SELECT type FROM pragma_table_info('parcels')")),
              (QStringList{"INTEGER", "MULTIPOLYGON", "POINT", "JSON", "STRING", "", "NUMERIC"}));
    EXPECT_FALSE(DatabaseCopy::SummaryText(same.tables).contains(QLatin1String("holds")));
}

// A value that is not one of the destination field's type is refused in
// every destination, naming the field and an example; logicals written as
// words are logicals.
TEST_F(RealValues, EveryDestinationTakesOnlyValuesOfItsFieldsTypes)
{
    const QString dbf = folder(QStringLiteral("dates"));
    dbtest::writeFile(dbf + QStringLiteral("/EVENTS.dbf"),
                      dbtest::makeDbf({{"DAY", 'D', 8}}, {{{"20240105"}}, {{"NotAYear"}}, {{""}}}));
    for (const QString &dstType : {Sqlite, Postgres, Folder}) {
        SCOPED_TRACE(dstType.toStdString());
        const QString dst = dstType == Postgres ? location : path(QStringLiteral("out"));
        const auto r = copy(Folder, dbf, dstType, dst);
        EXPECT_EQ(r.status, DbStatus::DataLoss);
        EXPECT_TRUE(r.error.contains(QLatin1String("the field \"DAY\" cannot become Date: 1 record holds values that "
                                                   "would not fit (for example \"NotAYear\")")))
            << r.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
    }

    const QString src = path(QStringLiteral("flags.db"));
    sqliteExec(src, QStringLiteral("CREATE TABLE flags (id INTEGER, ok BOOLEAN); "
                                   "INSERT INTO flags VALUES (1, 'true'), (2, 'false'), (3, 1), (4, 'FALSE'), (5, NULL)"));
    auto r = copy(Sqlite, src, Postgres, location);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(rows(QStringLiteral("SELECT id, ok FROM flags ORDER BY id")),
              (QStringList{"1|t", "2|f", "3|t", "4|f", "5|NULL"}));
    r = copy(Sqlite, src, Folder, path(QStringLiteral("flags")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(records(Folder, path(QStringLiteral("flags")), QStringLiteral("flags")),
              (QStringList{"1|true", "2|false", "3|true", "4|false", "5|NULL"}));
}

// GDAL writes real numbers as N(24,15), and writes a value whose whole part
// is too wide with fewer places. Such a field is made wide enough for its
// values wherever the declared size would cut them, within what the
// destination holds, and a round trip through SQLite comes back.
TEST_F(RealValues, NumbersWiderThanTheirDeclaredSizeGetTheSizeTheirValuesNeed)
{
    const QString src = folder(QStringLiteral("gdal"));
    dbtest::writeFile(src + QStringLiteral("/ZIPS.dbf"),
                      dbtest::makeDbf({{"ZIP", 'N', 24, 15}, {"SHARE", 'N', 24, 15}},
                                      {{{"37009.000000000000000", "0.250000000000000"}},
                                       {{"2600000.123000000137836", "0.125000000000000"}},
                                       {{"123456789.12345678", "1.000000000000000"}}}));

    auto r = copy(Folder, src, Postgres, location);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(describe(QStringLiteral("ZIPS")), (QStringList{"ZIP numeric(24,15)", "SHARE numeric(23,15)"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT \"ZIP\", \"SHARE\" FROM \"ZIPS\"")),
              (QStringList{"37009.000000000000000|0.250000000000000", "2600000.123000000137836|0.125000000000000",
                           "123456789.123456780000000|1.000000000000000"}));

    r = copy(Folder, src, Sqlite, path(QStringLiteral("z.db")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    r = copy(Sqlite, path(QStringLiteral("z.db")), Folder, path(QStringLiteral("back")));
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(r.tables[0].fields[0].to, QStringLiteral("Numeric(20,10)"));
    EXPECT_EQ(records(Folder, path(QStringLiteral("back")), QStringLiteral("ZIPS")),
              (QStringList{"37009|0.25", "2600000.123|0.125", "123456789.12345678|1"}));
    r = copy(Sqlite, path(QStringLiteral("z.db")), Postgres, secondDatabase());
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
}

// Virtual tables (every GeoPackage has R*Tree indexes) hold no records of
// their own: a copy of every table leaves them and the tables their module
// keeps out, and says so; named on its own, one is copied as a plain table.
TEST_F(RealValues, VirtualTablesAreLeftOutOfAWholeCopyAndSaidSo)
{
    const QString src = path(QStringLiteral("r.gpkg"));
    sqliteExec(src, QStringLiteral("CREATE TABLE features (fid INTEGER PRIMARY KEY, name TEXT); "
                                   "INSERT INTO features VALUES (1, 'a'), (2, 'b'); "
                                   "CREATE VIRTUAL TABLE rtree_features_geom USING rtree(id, minx, maxx, miny, maxy); "
                                   "INSERT INTO rtree_features_geom VALUES (1, 0, 1, 0, 1), (2, 2.5, 3, 2, 4)"));
    for (const QString &dstType : {Sqlite, Postgres, Folder}) {
        SCOPED_TRACE(dstType.toStdString());
        const QString dst = dstType == Postgres ? location : path(QStringLiteral("out-") + QString::number(int(dstType.size())));
        const auto r = copy(Sqlite, src, dstType, dst);
        ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
        EXPECT_EQ(definitions(dstType, dst).keys(), QStringList{QStringLiteral("features")});
        const QString summary = DatabaseCopy::SummaryText(r.tables);
        EXPECT_TRUE(summary.contains(QLatin1String("Table rtree_features_geom left out: a virtual table (rtree)")))
            << summary.toStdString();
        EXPECT_FALSE(summary.contains(QLatin1String("_node"))) << summary.toStdString();
    }
    const auto named = copy(Sqlite, src, Sqlite, path(QStringLiteral("named.db")), {QStringLiteral("rtree_features_geom")});
    ASSERT_EQ(named.status, DbStatus::OK) << named.error.toStdString();
    EXPECT_EQ(sqliteRows(path(QStringLiteral("named.db")), QStringLiteral("SELECT id, minx, maxy FROM rtree_features_geom")),
              (QStringList{"1|0.0|1.0", "2|2.5|4.0"}));
}

}
