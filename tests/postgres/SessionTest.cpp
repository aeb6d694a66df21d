// The driver among other sessions of the server: locks held by others, a
// connection cut during a build, a user without rights, and passwords.
#include "PgFixture.h"

#include <QElapsedTimer>

TEST_F(PgTest, ALockHeldByAnotherSessionIsReportedAndNothingChanges)
{
    sql("CREATE TABLE t (a int, b text); INSERT INTO t VALUES (1, 'x')");
    open();
    // A short lock timeout, so the blocked build gives up well inside the 5000 ms checked below.
    drv.SetLockTimeout(300);
    PgTesting::Session other(location);
    // The open transaction keeps its read lock on t until COMMIT, which blocks any ALTER of t.
    other.sql("BEGIN; SELECT * FROM t");

    QElapsedTimer timer;
    timer.start();
    // Adding C changes the table, so the build waits on the lock and then reports Busy.
    EXPECT_EQ(build("t", "T", {F("a", 3), F("b", 8), F("C", 3)}), DbStatus::Busy);
    EXPECT_LT(timer.elapsed(), 5000) << "the build gives up after its lock timeout";
    const QString text = drv.GetErrorText(DbStatus::Busy);
    EXPECT_TRUE(text.contains("locked by another program") && text.contains("Nothing was changed")) << text.toStdString();
    // After Busy, the columns are exactly as before.
    EXPECT_EQ(describe("t"), (QStringList{"a integer", "b text"}));
    // A save that changes nothing needs no lock.
    EXPECT_EQ(build("t", "T", {F("a", 3), F("b", 8)}), DbStatus::OK) << err(DbStatus::Busy);

    other.sql("COMMIT");
    // Once COMMIT releases the lock, the same change goes through.
    EXPECT_EQ(build("t", "T", {F("a", 3), F("b", 8), F("C", 3)}), DbStatus::OK) << err(DbStatus::Busy);
}

TEST_F(PgTest, AConnectionCutDuringABuildLeavesTheTableAsItWas)
{
    // 60000 rows of about 200 characters each, so the copy reports progress in several steps and
    // can be cut partway.
    sql("CREATE TABLE t (a int PRIMARY KEY, b text);"
        "INSERT INTO t SELECT i, repeat('x', 200) || i FROM generate_series(1, 60000) i");
    // Row count and two sums serve as a fingerprint of the data, compared after the cut and after
    // the rebuild.
    const QString check = QStringLiteral("SELECT count(*), sum(a), sum(length(b)) FROM t");
    const QString before = one(check);
    open();
    PgTesting::Session killer(location);
    bool cut = false;
    // On the first report strictly between start and end, the other session ends the driver's
    // backends, found by application name; cut keeps this to one time.
    drv.SetProgressCallback([&](qint64 done, qint64 total) {
        if (!cut && done > 0 && done < total) {
            killer.sql("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = current_database() "
                       "AND pid <> pg_backend_pid() AND application_name = 'vodbeditor'");
            cut = true;
        }
    });
    // Putting b before a changes the order, so the build copies rows and the cut lands during the
    // copy.
    EXPECT_EQ(build("t", "T", {F("b", 8), F("a", 3)}), DbStatus::IoError);
    EXPECT_TRUE(cut) << "the table is too small to be copied in steps";
    const QString text = drv.GetErrorText(DbStatus::IoError);
    EXPECT_TRUE(text.contains("connection to the server was lost") && text.contains("the table is as it was"))
        << text.toStdString();
    EXPECT_EQ(one(check), before);
    // Original order and types remain, the primary key showing as not null.
    EXPECT_EQ(describe("t"), (QStringList{"a integer not null", "b text"}));
    // No relation whose name starts with vodb is left behind.
    EXPECT_EQ(one("SELECT count(*) FROM pg_class WHERE relname LIKE 'vodb%'"), "0");

    // The next call makes the connection again.
    drv.SetProgressCallback({});
    // Reading definitions works again, so the driver reconnects without being reopened.
    EXPECT_EQ(fieldsOf("t").size(), 2);
    EXPECT_EQ(build("t", "T", {F("b", 8), F("a", 3)}), DbStatus::OK) << err(DbStatus::IoError);
    // The reordering build keeps every row and value.
    EXPECT_EQ(one(check), before);
}

TEST_F(PgTest, AUserWithoutTheRightToChangeATableGetsTheServersReason)
{
    const QString clerk = role("clerk");
    // clerk may read t but not change it.
    sql(QStringLiteral("CREATE TABLE t (a int); GRANT SELECT ON t TO %1").arg(clerk));
    PostgresDriver d;
    ASSERT_EQ(d.OpenDatabase(PgTesting::WithOption(location, "user", clerk), kType), DbStatus::OK)
        << d.GetErrorText(DbStatus::IoError).toStdString();
    ASSERT_EQ(d.SelectTable("T"), DbStatus::OK);
    ASSERT_EQ(d.SetFieldList({F("a", 3), F("B", 3)}), DbStatus::OK);
    ASSERT_EQ(d.SetIndexList(std::nullopt), DbStatus::OK);
    // Adding B needs the right to alter t, which clerk lacks.
    EXPECT_EQ(d.BuildTable("T"), DbStatus::ReadOnly);
    const QString text = d.GetErrorText(DbStatus::ReadOnly);
    EXPECT_TRUE(text.contains("the server refused (permission denied for table t)") && text.contains("Nothing was changed"))
        << text.toStdString();

    // Creating NEW needs CREATE on schema public, which clerk also lacks.
    ASSERT_EQ(d.CreateTable("NEW"), DbStatus::OK);
    ASSERT_EQ(d.SetFieldList({F("A", 3)}), DbStatus::OK);
    ASSERT_EQ(d.SetIndexList(std::nullopt), DbStatus::OK);
    EXPECT_EQ(d.BuildTable("NEW"), DbStatus::ReadOnly);
    EXPECT_TRUE(d.GetErrorText(DbStatus::ReadOnly).contains("permission denied for schema public"));
    // t is untouched by either refusal.
    EXPECT_EQ(describe("t"), QStringList{"a integer"});
}

// Rows that a policy hides from the table's own user are never left out:
// a rewrite, a size change and a copy see every row or refuse.
TEST_F(PgTest, RowsHiddenByRowSecurityAreNeverLeftOut)
{
    const QString owner = role("rls");
    // FORCE makes the policy bind the owner too, so the owner's session sees only row 1 and row 2
    // is hidden from it.
    sql(QStringLiteral("GRANT CREATE ON SCHEMA public TO %1;"
                       "CREATE TABLE docs (id int, tenant text, body varchar(20));"
                       "INSERT INTO docs VALUES (1, 'a', 'one'), (2, 'b', 'three');"
                       "ALTER TABLE docs OWNER TO %1; ALTER TABLE docs ENABLE ROW LEVEL SECURITY;"
                       "ALTER TABLE docs FORCE ROW LEVEL SECURITY;"
                       "CREATE POLICY only_a ON docs USING (tenant = 'a')")
            .arg(owner));
    PostgresDriver d;
    ASSERT_EQ(d.OpenDatabase(PgTesting::WithOption(location, "user", owner), kType), DbStatus::OK)
        << d.GetErrorText(DbStatus::IoError).toStdString();
    const QList<FieldRows> changes{
        {F("body", 1, 20), F("id", 3), F("tenant", 8)}, // a new order: a rewrite
        {F("id", 3), F("tenant", 8), F("body", 1, 3)},  // a size the hidden row does not fit
    };
    // Each change is tried on its own, selecting docs afresh each time.
    for (const FieldRows &fields : changes) {
        ASSERT_EQ(d.SelectTable("docs"), DbStatus::OK);
        ASSERT_EQ(d.SetFieldList(fields), DbStatus::OK);
        ASSERT_EQ(d.SetIndexList(std::nullopt), DbStatus::OK);
        const qint16 st = d.BuildTable("docs");
        EXPECT_NE(st, DbStatus::OK);
        EXPECT_TRUE(d.GetErrorText(st).contains("row-level security")) << d.GetErrorText(st).toStdString();
    }
    // Both rows remain, read through the test's superuser session, which row security does not
    // filter.
    EXPECT_EQ(rows("SELECT id || body FROM docs ORDER BY id"), QStringList({"1one", "2three"}));
    EXPECT_EQ(describe("docs"), QStringList({"id integer", "tenant text", "body character varying(20)"}));

    std::unique_ptr<RecordSource> source;
    ASSERT_EQ(d.OpenRecordSource(&source), DbStatus::OK);
    std::unique_ptr<RecordReader> reader;
    const qint16 st = source->Open("docs", &reader);
    // next starts as the open's status, so a refused open is what the final check sees.
    qint16 next = st;
    if (st == DbStatus::OK) {
        CopyRow row;
        // Next returns 1 for each row; the loop drains until it returns anything else.
        while ((next = reader->Next(row)) == 1) {
        }
    }
    // Refused at the open or on the way, never an end after the visible row alone.
    EXPECT_NE(next, 0);
}

TEST_F(PgTest, APasswordIsAskedForWhenNeededAndKeptNowhere)
{
    const QString secret = QStringLiteral("sesame-42");
    // Members of vodb_password must give a password to this test server.
    const QString user = role("pw", QStringLiteral("LOGIN CREATEDB PASSWORD '%1' IN ROLE vodb_password").arg(secret));
    const QString where = PgTesting::WithOption(location, "user", user);

    PostgresDriver none;
    // With no password callback, the open fails and the message says a password is needed.
    ASSERT_EQ(none.OpenDatabase(where, kType), DbStatus::IoError)
        << "the test server must ask members of vodb_password for a password (scripts/pg-throwaway sets it up)";
    EXPECT_TRUE(none.GetErrorText(DbStatus::IoError).contains("password"));

    QStringList prompts;
    // Answers are taken in order, the wrong one first; once they run out, the callback declines.
    QStringList answers{QStringLiteral("wrong-1"), secret};
    PostgresDriver d;
    d.SetPasswordCallback([&](const QString &prompt) -> std::optional<QString> {
        prompts << prompt;
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    });
    // This open gets wrong-1 and fails, and its message must not echo the answer.
    EXPECT_EQ(d.OpenDatabase(where, kType), DbStatus::IoError);
    const QString refused = d.GetErrorText(DbStatus::IoError);
    EXPECT_TRUE(refused.contains("password authentication failed")) << refused.toStdString();
    EXPECT_FALSE(refused.contains("wrong-1"));
    EXPECT_EQ(d.OpenDatabase(where, kType), DbStatus::OK) << d.GetErrorText(DbStatus::IoError).toStdString();
    // One prompt per open: a wrong answer is not asked again within the same open.
    ASSERT_EQ(prompts.size(), 2);
    // The prompt names both the user and the database.
    EXPECT_TRUE(prompts[0].contains(user) && prompts[0].contains(dbName)) << prompts[0].toStdString();
    d.CloseDatabase();

    // Declining ends it; creating a database asks once for both of its connections.
    EXPECT_EQ(d.OpenDatabase(where, kType), DbStatus::IoError);
    EXPECT_TRUE(d.GetErrorText(DbStatus::IoError).contains("none was given"));
    prompts.clear();
    answers = {secret};
    // A name of this run, since the database is outside the test's own and shared across the
    // server.
    const QString fresh = PgTesting::RunName("pwdb");
    ASSERT_EQ(d.CreateDatabase(PgTesting::WithOption(where, "dbname", fresh), kType), DbStatus::OK)
        << d.GetErrorText(DbStatus::IoError).toStdString() << d.GetErrorText(DbStatus::ReadOnly).toStdString();
    EXPECT_EQ(prompts.size(), 1);
    d.CloseDatabase();
    // Dropped by hand, as TearDown drops only the test's own database.
    admin->sql(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(fresh));
}
