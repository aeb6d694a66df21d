// The built vodbdef command on a PostgreSQL database: a connection string as
// LOCATION for every command, and a password asked for on the terminal.
#include "tests/postgres/PgFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

namespace {

const char *const kVodbdef = VODB_BIN_DIR "/vodbdef";

struct Result {
    int code = -1;
    QString out;
    QString err;
};

Result run(const QStringList &args)
{
    QProcess p;
    p.start(QString::fromLatin1(kVodbdef), args);
    p.closeWriteChannel();
    Result r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Runs vodbdef on a pseudo-terminal, answers its first prompt with
// `answer`, and gives back everything the terminal showed.
Result runOnTerminal(const QStringList &args, const QByteArray &answer)
{
    std::vector<QByteArray> argv8{QByteArray(kVodbdef)};
    for (const QString &a : args)
        argv8.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argv8)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    if (pid < 0)
        return r;
    QByteArray seen;
    bool answered = false;
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 1200 && !ended;) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ++waited;
            ended = waitpid(pid, &status, WNOHANG) == pid;
            continue;
        }
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        seen.append(buf, n);
        if (!answered && seen.contains("Password for")) {
            answered = true;
            const QByteArray line = answer + '\n';
            if (write(master, line.constData(), size_t(line.size())) != line.size())
                break;
        }
    }
    if (!ended && waitpid(pid, &status, WNOHANG) != pid) {
        // A child that still waits is stopped, so a fault fails the test instead of hanging it.
        for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) != pid; ++i)
            usleep(100000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    close(master);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = QString::fromUtf8(seen);
    return r;
}

class VodbdefPg : public PgTest {
protected:
    const QString type = QStringLiteral("PostgreSQL Database");
};

}

TEST_F(VodbdefPg, EveryCommandTakesAConnectionString)
{
    const Result types = run({"types"});
    EXPECT_TRUE(types.out.contains("PostgreSQL Database: a database on a server")) << types.out.toStdString();

    const QString name = PgTesting::RunName("cli");
    admin->sql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    const QString where = PgTesting::WithOption(server, "dbname", name) + QStringLiteral(" password=hunter2");
    Result r = run({"create", type, where});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // Made already, and empty: said, and left as it is.
    r = run({"create", type, where});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("warning: the database \"")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(name) && r.err.contains("exists already and holds no tables; it is left as it is."))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("hunter2"));
    r = run({"build", type, where, "items", "--field", "id:Integer", "--field", "name:character:30", "--index", "name"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = run({"create", type, where});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("exists already and holds tables")) << r.err.toStdString();
    {
        PgTesting::Session s(PgTesting::WithOption(server, "dbname", name));
        s.sql("INSERT INTO \"ITEMS\" VALUES (1, 'pen'), (2, 'ink')");
    }
    // A rename, a new order and a wider field in one build; the index stays.
    r = run({"build", type, where, "goods", "--from", "items", "--field", "name:1:40", "--field", "id:3"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = run({"show", type, where, "--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("hunter2")) << "the location is shown without its password";
    const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(doc["type"].toString(), type);
    EXPECT_TRUE(doc["location"].toString().contains(name));
    const QJsonArray tables = doc["tables"].toArray();
    ASSERT_EQ(tables.size(), 1);
    EXPECT_EQ(tables[0].toObject()["name"].toString(), "GOODS");
    EXPECT_EQ(tables[0].toObject()["fields"].toArray()[0].toObject(),
              (QJsonObject{{"name", "NAME"}, {"type", "Character"}, {"typeCode", 1}, {"size", 40}, {"decimals", 0},
                           {"required", false}, {"default", QJsonValue::Null}}));
    EXPECT_EQ(tables[0].toObject()["index"].toArray(), (QJsonArray{QJsonObject{{"field", "NAME"}, {"ascending", true}}}));
    {
        PgTesting::Session s(PgTesting::WithOption(server, "dbname", name));
        EXPECT_EQ(s.rows("SELECT * FROM \"GOODS\" ORDER BY \"ID\""), (QStringList{"pen|1", "ink|2"}));
    }
    // A rename keeps the values; planned first, in place.
    const QStringList rename{"goods", "--rename", "name:title", "--field", "title:1:40", "--field", "id:3"};
    r = run(QStringList{"plan", type, where} + rename + QStringList{"--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()["strategy"].toString(), "in place") << r.out.toStdString();
    r = run(QStringList{"build", type, where} + rename);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    {
        PgTesting::Session s(PgTesting::WithOption(server, "dbname", name));
        EXPECT_EQ(s.rows("SELECT \"TITLE\", \"ID\" FROM \"GOODS\" ORDER BY \"ID\""), (QStringList{"pen|1", "ink|2"}));
    }
    // What show --json prints plans "none"; the index followed the rename.
    QStringList same{"plan", type, where, "goods", "--json"};
    r = run({"show", type, where, "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()["tables"].toArray()[0].toObject()["index"].toArray(),
              (QJsonArray{QJsonObject{{"field", "TITLE"}, {"ascending", true}}}));
    for (const QJsonValue &f : QJsonDocument::fromJson(r.out.toUtf8()).object()["tables"].toArray()[0].toObject()["fields"].toArray())
        same << "--field"
             << QStringLiteral("%1:%2:%3:%4")
                    .arg(f["name"].toString(), f["type"].toString())
                    .arg(f["size"].toInt())
                    .arg(f["decimals"].toInt());
    r = run(same);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()["strategy"].toString(), "none") << r.out.toStdString();

    // Views that read a field made wider are made again around the change; the plan names them.
    {
        PgTesting::Session s(PgTesting::WithOption(server, "dbname", name));
        s.sql("CREATE VIEW titles AS SELECT \"TITLE\" FROM \"GOODS\";"
              "CREATE MATERIALIZED VIEW counted AS SELECT count(\"TITLE\") AS n FROM \"GOODS\"");
    }
    const QStringList wider{"goods", "--field", "title:1:60", "--field", "id:3"};
    r = run(QStringList{"plan", type, where} + wider);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("  view \"titles\" made again\n  view \"counted\" (materialized) made again and filled\n"))
        << r.out.toStdString();
    r = run(QStringList{"plan", type, where} + wider + QStringList{"--json"});
    const QJsonArray changes = QJsonDocument::fromJson(r.out.toUtf8()).object()["changes"].toArray();
    ASSERT_EQ(changes.size(), 3) << r.out.toStdString();
    EXPECT_EQ(changes[1].toObject(), (QJsonObject{{"kind", "view"}, {"from", "titles"}}));
    EXPECT_EQ(changes[2].toObject(), (QJsonObject{{"kind", "view"}, {"from", "counted"}, {"to", "materialized view"}}));
    r = run(QStringList{"build", type, where} + wider);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    {
        PgTesting::Session s(PgTesting::WithOption(server, "dbname", name));
        EXPECT_EQ(s.one("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'titles'::regclass"),
                  "character varying(60)");
        EXPECT_EQ(s.one("SELECT n FROM counted"), "2");
        s.sql("DROP VIEW titles; DROP MATERIALIZED VIEW counted");
    }

    r = run({"build", type, where, "goods", "--field", "title:1:2", "--field", "id:3"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("\"TITLE\"") && r.err.contains("2 records hold")) << r.err.toStdString();
    // A field that holds values goes only when named.
    r = run({"build", type, where, "goods", "--field", "id:3"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("\"TITLE\" with the values of 2 records; give --drop TITLE")) << r.err.toStdString();
    r = run({"build", type, where, "goods", "--field", "id:3", "--drop", "title"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    {
        PgTesting::Session s(PgTesting::WithOption(server, "dbname", name));
        EXPECT_EQ(s.rows("SELECT * FROM \"GOODS\" ORDER BY \"ID\""), (QStringList{"1", "2"}));
        EXPECT_EQ(s.rows("SELECT count(*) FROM pg_indexes WHERE tablename = 'GOODS'"), QStringList{"0"})
            << "an index whose fields are all gone goes";
    }

    EXPECT_EQ(run({"delete", type, where, "goods"}).code, 0);
    r = run({"delete", type, where, "goods"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("does not exist"));
    admin->sql(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
}

TEST_F(VodbdefPg, APasswordIsAskedForOnTheTerminalWithoutEcho)
{
    const QByteArray secret = "sesame-42";
    const QString user = role("clipw", QStringLiteral("LOGIN PASSWORD '%1' IN ROLE vodb_password").arg(QString::fromLatin1(secret)));
    sql(QStringLiteral("CREATE TABLE kept (a int); GRANT SELECT ON kept TO %1").arg(user));
    const QString where = PgTesting::WithOption(location, "user", user);

    const Result shown = runOnTerminal({"show", type, where}, secret);
    EXPECT_EQ(shown.code, 0) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("Password for the user \"" + user + "\"")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("Table kept")) << shown.out.toStdString();
    EXPECT_FALSE(shown.out.contains(QString::fromLatin1(secret))) << "the password was echoed";

    // Without a terminal nobody is asked.
    const Result piped = run({"show", type, where});
    EXPECT_EQ(piped.code, 1);
    EXPECT_FALSE(piped.err.contains("Password for")) << piped.err.toStdString();
    EXPECT_TRUE(piped.err.contains("password")) << piped.err.toStdString();
}
