// The built vodbdef command copying between databases: its summary and
// JSON, its exit codes, and a copy killed half way, which leaves the
// destination as it was.
#include "tests/copy/CopyFixture.h"
#include "tests/dbase/DbfTestUtil.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <sys/resource.h>

namespace {

using namespace copytest;

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// `fileLimit`: the soft limit of open files the command starts with, as a
// desktop session gives it (1,024 there; lower here to keep the test small).
CliRun vodbdef(const QStringList &args, rlim_t fileLimit = 0)
{
    QProcess p;
    if (fileLimit)
        p.setChildProcessModifier([fileLimit] {
            struct rlimit lim {};
            if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_max > fileLimit) {
                lim.rlim_cur = fileLimit;
                ::setrlimit(RLIMIT_NOFILE, &lim);
            }
        });
    p.start(QStringLiteral(VODB_BIN_DIR "/vodbdef"), args);
    p.closeWriteChannel();
    CliRun r;
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class VodbdefCopy : public CopyTest {
protected:
    QString dbaseSource()
    {
        const QString dir = path(QStringLiteral("shop"));
        QDir().mkpath(dir);
        dbtest::writeFile(dir + QStringLiteral("/CUSTOMER.dbf"),
                          dbtest::makeDbf({{"NAME", 'C', 12}, {"SINCE", 'D', 8}, {"VIP", 'L', 1}},
                                          {{{"Ann", "20200101", "T"}}, {{"Gone", "20190101", "F"}, true},
                                           {{"Bob", "", "?"}}}));
        dbtest::writeFile(dir + QStringLiteral("/ORDERS.dbf"),
                          dbtest::makeDbf({{"NO", 'N', 6}, {"TOTAL", 'N', 10, 2}}, {{{"1", "9.95"}}, {{"2", "100.00"}}}));
        return dir;
    }
};

TEST_F(VodbdefCopy, CopiesAFolderIntoPostgreSQLAndSaysWhatEachTableBecame)
{
    const QString src = dbaseSource();
    const CliRun r = vodbdef({"copy", Folder, src, Postgres, location + QStringLiteral(" password=hunter2"), "--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << "no progress unless standard error is a terminal: " << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("hunter2"));
    const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(doc["source"].toObject()["type"].toString(), Folder);
    EXPECT_EQ(doc["destination"].toObject()["type"].toString(), Postgres);
    const QJsonArray tables = doc["tables"].toArray();
    ASSERT_EQ(tables.size(), 2);
    const QJsonObject customer = tables[0].toObject();
    EXPECT_EQ(customer["name"].toString(), "CUSTOMER");
    EXPECT_EQ(customer["records"].toInt(), 2);
    EXPECT_EQ(customer["leftOut"].toInt(), 1);
    EXPECT_EQ(customer["leftOutReason"].toString(), "deleted");
    EXPECT_EQ(customer["fields"].toArray()[1].toObject(),
              (QJsonObject{{"name", "SINCE"}, {"from", "Date"}, {"to", "Date"}, {"note", ""}}));
    EXPECT_EQ(tables[1].toObject()["fields"].toArray()[1].toObject()["to"].toString(), "Numeric(9,2)");
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM \"CUSTOMER\"")),
              (QStringList{"Ann|2020-01-01|t", "Bob|NULL|NULL"}));

    // Once more: the tables exist, and the refusal names the option that lets
    // it through; --replace replaces them, one named table alone.
    CliRun again = vodbdef({"copy", Folder, src, Postgres, location});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("exist already in the destination")) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("Give --replace to replace")) << again.err.toStdString();
    again = vodbdef({"copy", Folder, src, Postgres, location, "--table", "orders", "--replace"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.startsWith("Table ORDERS (replaced)\n")) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("  TOTAL  Numeric(10,2) -> Numeric(9,2)\n")) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("  Records: 2 copied\n")) << again.out.toStdString();
}

TEST_F(VodbdefCopy, BadArgumentsExitWithTwoAndRefusalsWithOne)
{
    const QString src = dbaseSource();
    const QList<QStringList> bad{
        {"copy"},
        {"copy", Folder, src, Sqlite},
        {"copy", Folder, src, Sqlite, path("x.db"), "--tables", "A"},
        {"copy", Folder, src, Sqlite, path("x.db"), "--table"},
        {"copy", "Paradox", src, Sqlite, path("x.db")},
        {"copy", Folder, src, Sqlite, ""},
    };
    for (const QStringList &args : bad) {
        const CliRun r = vodbdef(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("vodbdef --help")) << r.err.toStdString();
    }
    const CliRun help = vodbdef({"--help"});
    EXPECT_TRUE(help.out.contains("vodbdef copy SRC_TYPE SRC_LOCATION DST_TYPE DST_LOCATION [--table NAME]... [--replace]"));

    CliRun r = vodbdef({"copy", Folder, src, Sqlite, path("x.db"), "--table", "NOPE"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("The source has no table \"NOPE\"")) << r.err.toStdString();
    r = vodbdef({"copy", Folder, path("missing"), Sqlite, path("x.db")});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(QFileInfo::exists(path("x.db")));

    // Two tables that would take one name: --replace would not help, and is not offered.
    const QString twins = path(QStringLiteral("twins"));
    QDir().mkpath(twins);
    for (const char *name : {"/t.dbf", "/T.dbf"})
        dbtest::writeFile(twins + QLatin1String(name), dbtest::makeDbf({{"A", 'C', 3}}, {{{"abc"}}}));
    sqliteExec(path("y.db"), QStringLiteral("CREATE TABLE T (A VARCHAR(3))"));
    r = vodbdef({"copy", Folder, twins, Sqlite, path("y.db")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("would have one name")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("--replace")) << r.err.toStdString();
    r = vodbdef({"copy", Folder, twins, Sqlite, path("y.db"), "--table", "t"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Give --replace to replace, or name only the other tables with --table."))
        << r.err.toStdString();
}

// A folder of more tables than the soft limit of open files allows for the
// files a dBASE destination holds open until the end.
TEST_F(VodbdefCopy, AFolderOfManyTablesIsCopiedIntoDbaseWhateverTheSoftFileLimit)
{
    const QString src = path(QStringLiteral("many"));
    QDir().mkpath(src);
    constexpr int kTables = 60;
    for (int i = 1; i <= kTables; ++i)
        dbtest::writeFile(src + QStringLiteral("/T%1.dbf").arg(i),
                          dbtest::makeDbf({{"NAME", 'C', 8}}, {{{QByteArray::number(i)}}}));
    const CliRun r = vodbdef({"copy", Folder, src, Folder, path(QStringLiteral("out"))}, 96);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("Records: 1 copied")), kTables);
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList({QStringLiteral("*.dbf")}, QDir::Files).size(), kTables);
}

// A large table copied by vodbdef, killed once it writes: the destination
// is as it was, and what the killed copy left goes at the next copy.
class KilledCopy : public CopyTest, public ::testing::WithParamInterface<const char *> {
protected:
    static constexpr int kRecords = 300000;
};

TEST_P(KilledCopy, LeavesTheDestinationAsItWas)
{
    const QString kind = QString::fromLatin1(GetParam());
    const QString src = path(QStringLiteral("big.db"));
    sqliteExec(src, QStringLiteral("CREATE TABLE PEOPLE (NAME VARCHAR(30), N INTEGER, NOTE TEXT); "
                                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                                   "INSERT INTO PEOPLE SELECT 'name ' || x, x, 'a note on ' || x FROM c")
                        .arg(kRecords));
    QString type, dst;
    std::function<bool()> writing; // whether the copy has started to write
    const QString folder = path(QStringLiteral("dst"));
    if (kind == QLatin1String("folder")) {
        type = Folder;
        dst = folder;
        QDir().mkpath(dst);
        dbtest::writeFile(dst + QStringLiteral("/OTHER.dbf"), dbtest::makeDbf({{"A", 'C', 3}}, {{{"abc"}}}));
        writing = [&] {
            for (const QFileInfo &f : QDir(dst).entryInfoList(QDir::Files))
                if (f.fileName().endsWith(QLatin1String(".vodbtmp")) && f.size() > 1000000)
                    return true;
            return false;
        };
    } else if (kind == QLatin1String("sqlite") || kind == QLatin1String("new sqlite")) {
        type = Sqlite;
        QDir().mkpath(folder);
        dst = folder + QStringLiteral("/dst.db");
        if (kind == QLatin1String("sqlite"))
            sqliteExec(dst, QStringLiteral("CREATE TABLE OTHER (A VARCHAR(3)); INSERT INTO OTHER VALUES ('abc')"));
        writing = [&] {
            for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files))
                if (f.fileName().endsWith(QLatin1String("-journal")) || (f.fileName().endsWith(".vodbtmp") && f.size() > 1000000))
                    return true;
            return false;
        };
    } else {
        type = Postgres;
        dst = location;
        sql(QStringLiteral("CREATE TABLE \"OTHER\" (\"A\" varchar(3)); INSERT INTO \"OTHER\" VALUES ('abc')"));
        writing = [&] {
            return admin->one(QStringLiteral("SELECT count(*) FROM pg_stat_progress_copy p JOIN pg_database d ON "
                                             "d.oid = p.datid WHERE d.datname = '%1' AND p.tuples_processed > 1000")
                                  .arg(dbName))
                   != QStringLiteral("0");
        };
    }

    QProcess p;
    p.start(QStringLiteral(VODB_BIN_DIR "/vodbdef"), {"copy", Sqlite, src, type, dst});
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    bool seen = false;
    while (!seen && p.state() == QProcess::Running && clock.elapsed() < 120000) {
        seen = writing();
        if (!seen)
            p.waitForFinished(20);
    }
    ASSERT_TRUE(seen && p.state() == QProcess::Running) << "the copy ended before it could be killed: "
                                                         << p.readAllStandardError().toStdString();
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished();

    if (type == Postgres) // the server notices the lost client and undoes its work
        for (int i = 0; i < 100 && admin->one(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1' "
                                                             "AND backend_type = 'client backend'")
                                                  .arg(dbName))
                                        != QStringLiteral("1");
             ++i)
            QThread::msleep(50);
    if (kind == QLatin1String("new sqlite")) {
        EXPECT_FALSE(QFileInfo::exists(dst));
    } else {
        EXPECT_EQ(definitions(type, dst).keys(), QStringList{"OTHER"});
        EXPECT_EQ(records(type, dst, QStringLiteral("OTHER")), QStringList{"abc"});
    }

    // The next copy goes through and takes away what the killed one left.
    const CliRun r = vodbdef({"copy", Sqlite, src, type, dst});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Records: 300,000 copied"))) << r.out.toStdString();
    if (type != Postgres) {
        const QStringList left = filesIn(folder).filter(QStringLiteral("vodbtmp"));
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, KilledCopy, ::testing::Values("folder", "sqlite", "new sqlite", "postgresql"),
                         [](const auto &info) {
                             QString n = QString::fromLatin1(info.param);
                             return n.replace(' ', '_').toStdString();
                         });

}
