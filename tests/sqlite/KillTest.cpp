// A build killed halfway leaves the old table whole. The build runs in a
// child process (this test program, started again for one helper test)
// that kills itself with SIGKILL from the progress callback.
#include "SqliteFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <unistd.h>

namespace {
const char *kEnv = "VODB_KILL_TEST_DB";
const FieldRows kNewFields{F("ID", 3), F("NAME", 1, 60), F("AMOUNT", 2, 12, 2), F("EXTRA", 3)};
}

TEST(SqliteKillHelper, BuildsUntilKilled)
{
    const QString db = qEnvironmentVariable(kEnv);
    if (db.isEmpty())
        GTEST_SKIP() << "runs only as the child of SqliteTest.KilledBuildLeavesTheOldTableWhole";
    SqliteDriver drv;
    ASSERT_EQ(drv.OpenDatabase(db, QStringLiteral("SQLite Database")), DbStatus::OK);
    ASSERT_EQ(drv.SelectTable(QStringLiteral("BIG")), DbStatus::OK);
    ASSERT_EQ(drv.SetFieldList(kNewFields), DbStatus::OK);
    ASSERT_EQ(drv.SetIndexList(IndexRows{{"NAME", true}}), DbStatus::OK);
    drv.SetProgressCallback([](qint64 done, qint64 total) {
        if (total > 0 && done >= total / 2)
            ::kill(::getpid(), SIGKILL);
    });
    drv.BuildTable(QStringLiteral("BIG"));
    FAIL() << "the build finished before it could be killed";
}

TEST_F(SqliteTest, KilledBuildLeavesTheOldTableWhole)
{
    sql("CREATE TABLE big (id INTEGER PRIMARY KEY, name VARCHAR(40), amount NUMERIC(12,2));"
        "CREATE INDEX big_name ON big (name);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)"
        " INSERT INTO big SELECT i, 'name ' || i, i * 1.5 FROM n;");
    const QString check = QStringLiteral("SELECT count(*), sum(id), sum(length(name)), sum(amount) FROM big");
    const QString before = one(check);
    const QString ddl = schemaOf("big");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kEnv), path);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SqliteKillHelper.*")});
    ASSERT_TRUE(child.waitForFinished(300000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    EXPECT_TRUE(QFile::exists(path + "-journal")) << "the kill should have struck inside the transaction";
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(check), before);
    EXPECT_EQ(schemaOf("big"), ddl);
    EXPECT_EQ(rows("SELECT name FROM sqlite_schema ORDER BY name"), (QStringList{"big", "big_name"}));
}
