// A build that fails while it writes (a full disk, a folder that cannot be
// written) says why and leaves the file as it was when the call returns; a
// build that meets another program's lock waits no longer than the limit.
#include "FaultVfs.h"
#include "SqliteFixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

namespace {
const char *kBig = "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                   "CREATE INDEX big_name ON big (name);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                   " INSERT INTO big SELECT i, 'name ' || i, printf('%.100c', 'x') FROM n;";
const QString kContent = QStringLiteral("SELECT count(*), sum(id), sum(length(name || note)) FROM big");

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
                                       : QByteArray();
}

// A journal that the next reader would have to play back.
bool hotJournal(const QString &db)
{
    QFile j(db + "-journal");
    return j.open(QIODevice::ReadOnly) && j.read(8) == QByteArray::fromHex("d9d505f920a163d7");
}
}

TEST_F(SqliteTest, AFailedWriteLeavesTheFileAsItWasAndSaysWhy)
{
    struct Case {
        const char *what;
        const char *journal;
        sqlite3_int64 room;
        bool folderReadOnly;
        qint16 status;
        QStringList said;
    };
    const Case cases[] = {
        {"disk full", "DELETE", 400000, false, DbStatus::IoError, {"disk", "is full", "Nothing was changed"}},
        {"disk full in WAL mode", "WAL", 400000, false, DbStatus::IoError, {"disk", "is full", "Nothing was changed"}},
        {"folder read-only", "DELETE", -1, true, DbStatus::ReadOnly, {"folder", "cannot be written", "journal"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FaultVfs vfs;
        QFile::remove(path);
        sql(QStringLiteral("PRAGMA journal_mode = %1;").arg(QLatin1String(c.journal)) + QLatin1String(kBig));
        open();
        const QString content = one(kContent);
        const QString schema = rows("SELECT sql FROM sqlite_schema ORDER BY name").join('\n');
        const QByteArray bytes = bytesOf(path);

        FaultVfs::room = c.room;
        FaultVfs::folderReadOnly = c.folderReadOnly;
        const qint16 st = build("big", "BIG", {F("NOTE", 8), F("NAME", 1, 60), F("ID", 3), F("MORE", 3)});
        EXPECT_EQ(st, c.status) << err(st);
        const QString text = drv.GetErrorText(st);
        for (const QString &piece : c.said)
            EXPECT_TRUE(text.contains(piece)) << piece.toStdString() << " in " << text.toStdString();
        // As it was before anyone else opens the file.
        EXPECT_FALSE(hotJournal(path));
        if (QLatin1String(c.journal) == QLatin1String("DELETE")) {
            EXPECT_EQ(bytesOf(path), bytes) << "byte for byte";
        }

        FaultVfs::room = -1;
        FaultVfs::folderReadOnly = false;
        EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(one(kContent), content);
        EXPECT_EQ(rows("SELECT sql FROM sqlite_schema ORDER BY name").join('\n'), schema);
        // The driver goes on working once there is room again.
        EXPECT_EQ(build("big", "BIG", {F("NOTE", 8), F("NAME", 1, 60), F("ID", 3), F("MORE", 3)}), DbStatus::OK)
            << err(st);
        drv.CloseDatabase();
    }
}

TEST_F(SqliteTest, AFullDiskIsCalledFullInWalModeToo)
{
    FaultVfs vfs;
    sql("PRAGMA journal_mode = WAL; CREATE TABLE t (a INT);");
    FaultVfs::room = 0; // no room for the shared memory file WAL mode needs
    EXPECT_EQ(drv.OpenDatabase(path, kType), DbStatus::IoError);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::IoError).contains("is full")) << err(DbStatus::IoError);
}

TEST_F(SqliteTest, AReaderMakesABuildWaitNoLongerThanTheLimitInAll)
{
    // Big enough that the copy, the index and the commit each ask for the lock.
    sql(kBig);
    drv.SetBusyTimeout(2000);
    open();
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM big;", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer timer;
    timer.start();
    const qint16 st = build("big", "BIG", {F("NOTE", 8), F("NAME", 1, 60), F("ID", 3), F("MORE", 3)},
                            IndexRows{{"NOTE", true}});
    const qint64 waited = timer.elapsed();
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(st, DbStatus::Busy) << err(st);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::Busy).contains("locked by another program")) << err(DbStatus::Busy);
    // One allowance for the whole build, not one for each statement that meets the lock.
    EXPECT_LT(waited, 2 * 2000);
    EXPECT_FALSE(hotJournal(path));
    EXPECT_EQ(fieldsOf("big").size(), 3);
}
