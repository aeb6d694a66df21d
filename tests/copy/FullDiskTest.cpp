// A copy into a SQLite file that fails while it writes (a full disk) leaves
// the file exactly as it was before the copy returns: the same bytes, no
// journal for the next reader to play back, readable by a read-only reader.
#include "tests/copy/CopyFixture.h"
#include "tests/sqlite/FaultVfs.h"

#include <QCryptographicHash>

namespace {

using namespace copytest;

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                                       : QByteArray();
}

// What a read-only reader finds: the schema and the records of OLD.
QStringList readOnly(const QString &file)
{
    QStringList out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema UNION ALL SELECT count(*) FROM OLD", -1, &s, nullptr)
        == SQLITE_OK) {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        if (rc != SQLITE_DONE)
            out << QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        out << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

}

TEST(CopyFullDisk, AFailedCopyLeavesAnExistingSqliteFileAsItWas)
{
    struct Case {
        const char *what;
        const char *journal;
        int records;          // in the source; 6,000 fill more than SQLite's page cache holds
        sqlite3_int64 room;   // bytes the files may grow by
        bool replace;         // the copy replaces a table of the file
        bool open;            // the destination is handed over open, as the editor does
    };
    const Case cases[] = {
        {"records spill to the file", "DELETE", 6000, 1000000, false, false},
        {"records spill, destination open", "DELETE", 6000, 1000000, false, true},
        {"the commit writes the file", "DELETE", 600, 60000, false, false},
        {"removing the replaced table", "DELETE", 600, 0, true, false},
        {"WAL mode", "WAL", 6000, 1000000, false, false},
        {"WAL mode, destination open", "WAL", 6000, 1000000, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString src = tmp.filePath(QStringLiteral("src.db"));
        const QString dst = tmp.filePath(QStringLiteral("dst.db"));
        sqliteExec(src, QStringLiteral("CREATE TABLE BIG (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), NOTE TEXT); "
                                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                       "INSERT INTO BIG SELECT i, 'name ' || i, printf('%.1000c', 'x') FROM n;")
                            .arg(c.records));
        sqliteExec(dst, QStringLiteral("PRAGMA journal_mode = %1; CREATE TABLE OLD (A INTEGER); "
                                       "INSERT INTO OLD VALUES (1), (2); %2")
                            .arg(QLatin1String(c.journal), c.replace ? QStringLiteral("CREATE TABLE BIG (A INTEGER);")
                                                                     : QString()));
        const QStringList asItWas = c.replace ? QStringList{"OLD", "BIG", "2"} : QStringList{"OLD", "2"};
        const QByteArray before = bytesOf(dst);
        const qint64 size = QFileInfo(dst).size();

        FaultVfs vfs;
        auto source = openDriver(Sqlite, src);
        std::unique_ptr<DbDefDriver> open = c.open ? openDriver(Sqlite, dst) : nullptr;
        DatabaseCopy::Request r;
        r.source = source.get();
        r.sourceType = Sqlite;
        r.tables = {QStringLiteral("BIG")};
        r.destinationType = Sqlite;
        r.destinationLocation = dst;
        r.destination = open.get();
        r.replace = c.replace;
        FaultVfs::room = c.room;
        const DatabaseCopy::Result result = DatabaseCopy::Run(r);
        FaultVfs::room = -1;

        EXPECT_EQ(result.status, DbStatus::IoError) << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(QLatin1String("is full"))) << result.error.toStdString();
        // As it was while the destination may still be open.
        EXPECT_FALSE(QFile::exists(dst + QStringLiteral("-journal")));
        EXPECT_EQ(QFileInfo(dst).size(), size);
        EXPECT_EQ(bytesOf(dst), before) << "byte for byte";
        EXPECT_EQ(readOnly(dst), asItWas);

        // With room again, the same copy goes through.
        r.replace = true;
        const DatabaseCopy::Result again = DatabaseCopy::Run(r);
        ASSERT_EQ(again.status, DbStatus::OK) << again.error.toStdString();
        if (open)
            open->CloseDatabase();
        EXPECT_EQ(sqliteRows(dst, QStringLiteral("SELECT count(*) FROM BIG")), QStringList{QString::number(c.records)});
    }
}
