// A read-only standby: a copy of the test server made with pg_basebackup -R
// and started beside it on a socket of its own. Plan and build both say
// what it is, before anything is tried.
#include "PgFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace {

QString serverBin(const QString &tool)
{
    QProcess p;
    p.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    p.waitForFinished(10000);
    const QString dir = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (!dir.isEmpty() && QFile::exists(dir + QLatin1Char('/') + tool))
        return dir + QLatin1Char('/') + tool;
    QStringList found = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    return found.isEmpty() ? tool : QStringLiteral("/usr/lib/postgresql/%1/bin/%2").arg(found.last(), tool);
}

// Runs a server tool as the user the server runs as (the system's postgres user when we are root).
int asOwner(const QString &tool, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(QStringLiteral("/"));
    if (::getuid() == 0)
        p.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", serverBin(tool)} + args);
    else
        p.start(serverBin(tool), args);
    if (!p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

}

class PgStandbyTest : public PgTest {
protected:
    QString dir;

    void TearDown() override
    {
        drv.CloseDatabase();
        if (!dir.isEmpty()) {
            asOwner(QStringLiteral("pg_ctl"), {"-D", dir + "/data", "-m", "immediate", "-w", "stop"});
            QDir(dir).removeRecursively();
        }
        PgTest::TearDown();
    }
};

TEST_F(PgStandbyTest, PlanAndBuildSayTheServerIsAReadOnlyStandby)
{
    sql("CREATE TABLE t (a int, b varchar(10)); INSERT INTO t VALUES (1, 'x')");
    QByteArray tmpl = QByteArrayLiteral("/tmp/vodb-sb.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = QString::fromLatin1(tmpl);
    if (::getuid() == 0) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {"postgres:", dir}), 0);
    }
    const PgConnInfo::Parsed primary = PgConnInfo::Parse(server);
    QString out;
    ASSERT_EQ(asOwner(QStringLiteral("pg_basebackup"),
                      {"-h", primary.value("host"), "-p", primary.value("port"), "-U", primary.value("user"), "-D",
                       dir + "/data", "-R", "-X", "stream", "--no-sync"},
                      &out),
              0)
        << out.toStdString();
    // The copy listens on a socket of its own, never on TCP.
    QFile conf(dir + "/data/postgresql.conf");
    ASSERT_TRUE(conf.open(QIODevice::Append));
    conf.write(QStringLiteral("listen_addresses = ''\nunix_socket_directories = '%1'\n").arg(dir).toUtf8());
    conf.close();
    ASSERT_EQ(asOwner(QStringLiteral("pg_ctl"), {"-D", dir + "/data", "-l", dir + "/server.log", "-w", "-t", "60", "start"},
                      &out),
              0)
        << out.toStdString();
    location = PgTesting::WithOption(location, QStringLiteral("host"), dir);
    open();

    const BuildPlan p = plan("t", "t", {F("a", 3), F("b", 1, 20)});
    ASSERT_TRUE(p.refusal.has_value());
    EXPECT_EQ(p.status, DbStatus::ReadOnly);
    EXPECT_TRUE(p.refusal->startsWith("The table \"t\" cannot be built: the database")) << p.refusal->toStdString();
    EXPECT_TRUE(p.refusal->contains("is a read-only standby")) << p.refusal->toStdString();
    EXPECT_EQ(build("t", "t", {F("a", 3), F("b", 1, 20)}), DbStatus::ReadOnly);
    EXPECT_EQ(err(DbStatus::ReadOnly), p.refusal->toStdString());
}
