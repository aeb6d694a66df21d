// PostgreSQL values without a plain form elsewhere: money, dates before the
// common era and infinity go into SQLite and come back unchanged; dBASE
// refuses the dates. And the database a killed copy made and left behind,
// which the next copy takes as if it had made it.
#include "tests/copy/CopyFixture.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace copytest;

class PgValues : public CopyTest {
protected:
    // The table T of the test's database: money, a date, a timestamp and
    // one with time zone, a row for each case.
    void makeTable(const QStringList &rows)
    {
        sql(QStringLiteral("CREATE TABLE \"T\" (\"M\" money, \"D\" date, \"TS\" timestamp, \"TZ\" timestamptz); "
                           "INSERT INTO \"T\" VALUES ")
            + rows.join(QStringLiteral(", ")));
    }

    // Whether the server takes `text` as a `type`, and how it writes it back.
    std::optional<QString> serverReads(const QString &text, const char *type) const
    {
        const QByteArray value = text.toUtf8();
        const char *params[] = {value.constData()};
        PGresult *r = PQexecParams(db->handle(),
                                   QStringLiteral("SELECT $1::%1::text").arg(QLatin1String(type)).toUtf8().constData(),
                                   1, nullptr, params, nullptr, nullptr, 0);
        std::optional<QString> out;
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            out = QString::fromUtf8(PQgetvalue(r, 0, 0));
        PQclear(r);
        return out;
    }
};

TEST_F(PgValues, MoneyEarlyDatesAndInfinityGoThroughSqliteAndBack)
{
    sql(QStringLiteral("SET TimeZone = 'UTC'"));
    makeTable({
        QStringLiteral("(12.34, '0044-03-15 BC', '0044-03-15 10:00:00 BC', '0044-03-15 10:00:00.5+00 BC')"),
        QStringLiteral("(-5, 'infinity', '-infinity', 'infinity')"),
        QStringLiteral("(1234567.89, '4714-11-24 BC', '0001-12-31 23:59:59.999999 BC', '-infinity')"),
        QStringLiteral("(0.01, '0001-02-29 BC', '2001-02-03 04:05:06', '2001-02-03 04:05:06+00')"),
        QStringLiteral("(NULL, NULL, NULL, NULL)"),
    });
    const QStringList values{
        QStringLiteral("12.34|0044-03-15 BC|0044-03-15 10:00:00 BC|0044-03-15 10:00:00.5 BC"),
        QStringLiteral("-5|infinity|-infinity|infinity"),
        QStringLiteral("1234567.89|4714-11-24 BC|0001-12-31 23:59:59.999999 BC|-infinity"),
        QStringLiteral("0.01|0001-02-29 BC|2001-02-03 04:05:06|2001-02-03 04:05:06"),
        QStringLiteral("NULL|NULL|NULL|NULL"),
    };
    const QString file = path(QStringLiteral("t.db"));
    auto r = copy(Postgres, location, Sqlite, file);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    // money is its amount, in a number field; the dates keep PostgreSQL's words.
    EXPECT_EQ(definitions(Sqlite, file).value(QStringLiteral("T")),
              (QStringList{"M Numeric(19,2)", "D Date", "TS DateTime", "TZ DateTime"}));
    EXPECT_EQ(records(Sqlite, file, QStringLiteral("T")), values);

    // Back into PostgreSQL: dates and times, not text.
    const QString back = secondDatabase();
    r = copy(Sqlite, file, Postgres, back);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(records(Postgres, back, QStringLiteral("T")), values);
    PgTesting::Session s(back);
    EXPECT_EQ(s.rows(QStringLiteral("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                                    "'\"T\"'::regclass AND attnum > 0 ORDER BY attnum")),
              (QStringList{"numeric(19,2)", "date", "timestamp without time zone", "timestamp without time zone"}));

    // Between PostgreSQL databases money stays money.
    r = copy(Postgres, location, Postgres, back, {}, true);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(s.rows(QStringLiteral("SELECT \"M\"::numeric, \"TZ\" FROM \"T\" ORDER BY \"M\"")),
              (QStringList{"-5.00|infinity", "0.01|2001-02-03 04:05:06+00", "12.34|0044-03-15 10:00:00.5+00 BC",
                           "1234567.89|-infinity", "NULL|NULL"}));
    EXPECT_EQ(s.one(QStringLiteral("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                                   "'\"T\"'::regclass AND attname = 'M'")),
              QStringLiteral("money"));

    // More digits than a SQLite number keeps are refused, as any number's.
    sql(QStringLiteral("UPDATE \"T\" SET \"M\" = 92233720368547758.07 WHERE \"M\" = 0.01::money"));
    r = copy(Postgres, location, Sqlite, path(QStringLiteral("u.db")));
    EXPECT_EQ(r.status, DbStatus::DataLoss) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(QLatin1String("\"M\" cannot become Numeric(19,2)"))) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(QLatin1String("\"92233720368547758.07\""))) << r.error.toStdString();
}

TEST_F(PgValues, DbaseRefusesDatesItCannotHold)
{
    for (const char *date : {"0044-03-15 BC", "infinity", "-infinity"}) {
        SCOPED_TRACE(date);
        sql(QStringLiteral("DROP TABLE IF EXISTS \"T\""));
        makeTable({QStringLiteral("(1, '2001-02-03', NULL, NULL)"),
                   QStringLiteral("(2, '%1', NULL, NULL)").arg(QLatin1String(date))});
        const auto r = copy(Postgres, location, Folder, path(QStringLiteral("out")));
        EXPECT_EQ(r.status, DbStatus::DataLoss) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QStringLiteral("the field \"D\" cannot become Date: 1 record holds values that "
                                                    "would not fit (for example \"%1\")")
                                         .arg(QLatin1String(date))))
            << r.error.toStdString();
        EXPECT_EQ(filesIn(tmp.path()), QStringList());
    }
}

// A date or time before the common era or an infinity is taken exactly as
// PostgreSQL writes it, and only when PostgreSQL takes it: what the copy
// takes, the server reads as the same text.
TEST_F(PgValues, EarlyDatesAreTakenExactlyAsPostgresqlWritesThem)
{
    struct Case {
        const char *text;
        bool date;   // ToDate takes it
        bool time;   // ToDateTime takes it
        bool server; // the server takes it as a date (or, with a time, as a timestamp)
    };
    const Case cases[] = {
        {"0044-03-15 BC", true, false, true},
        {"0001-02-29 BC", true, false, true}, // 1 BC is a leap year, as are 5 BC and 401 BC
        {"0005-02-29 BC", true, false, true},
        {"0401-02-29 BC", true, false, true},
        {"0002-02-29 BC", false, false, false},
        {"0101-02-29 BC", false, false, false},
        {"4714-11-24 BC", true, false, true},
        {"4714-11-23 BC", false, false, false},
        {"0000-01-01 BC", false, false, false},
        {"0044-13-01 BC", false, false, false},
        {"infinity", true, true, true},
        {"-infinity", true, true, true},
        {"0044-03-15 10:00:00 BC", false, true, true},
        {"0044-03-15 10:00:00.123456 BC", false, true, true},
        {"4714-11-24 00:00:00 BC", false, true, true},
        {"4714-11-23 23:59:59 BC", false, false, false},
        {"0044-03-15 24:00:01 BC", false, false, false},
        // Forms the server reads too, but does not write: refused.
        {"Infinity", false, false, true},
        {"0044-03-15 bc", false, false, true},
        {"044-03-15 BC", false, false, true},
        {"0044-03-15 10:00 BC", false, false, true},
        {"0044-03-15T10:00:00 BC", false, false, true},
        {"0044-03-15 10:00:00+00 BC", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CopyValue v;
        v.setText(CopyValue::Kind::Text, c.text, std::strlen(c.text));
        std::string out;
        EXPECT_EQ(CopyValues::ToDate(v, &out), c.date);
        if (c.date) {
            EXPECT_EQ(serverReads(QString::fromLatin1(c.text), "date"), QString::fromLatin1(out.c_str()));
            EXPECT_EQ(CopyValues::InCommonEra(out), false);
        }
        EXPECT_EQ(CopyValues::ToDateTime(v, &out), c.time);
        if (c.time) {
            EXPECT_EQ(serverReads(QString::fromLatin1(c.text), "timestamp"), QString::fromLatin1(out.c_str()));
        }
        const bool withTime = QByteArray(c.text).contains(':');
        EXPECT_EQ(serverReads(QString::fromLatin1(c.text), withTime ? "timestamp" : "date").has_value(), c.server);
    }
    std::string out;
    CopyValue plain;
    plain.setText(CopyValue::Kind::Date, "2001-02-03", 10);
    ASSERT_TRUE(CopyValues::ToDate(plain, &out));
    EXPECT_TRUE(CopyValues::InCommonEra(out));
}

// A copy that makes its database and is killed leaves it, empty, with a
// mark; the next copy takes it as its own: made anew in effect, removed
// again when that copy is not saved, the user's once one is. A marked
// database that has come to hold something stays.
TEST_F(PgValues, ADatabaseAKilledCopyLeftIsTakenAsMadeByTheNext)
{
    const QString src = path(QStringLiteral("src.db"));
    sqliteExec(src, QStringLiteral("CREATE TABLE T (V VARCHAR(3)); INSERT INTO T VALUES ('abcdef')"));
    const QString name = dbName + QStringLiteral("_left");
    extraDatabases << name;
    const QString where = PgTesting::WithOption(server, QStringLiteral("dbname"), name);
    const QString exists = QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(name);
    const QString mark =
        QStringLiteral("SELECT shobj_description(oid, 'pg_database') IS NOT NULL FROM pg_database WHERE datname = '%1'")
            .arg(name);

    // A copy that makes the database and is killed while it copies.
    const auto killedCopy = [&] {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            auto source = openDriver(Sqlite, src);
            DatabaseCopy::Request r;
            r.source = source.get();
            r.sourceType = Sqlite;
            r.destinationType = Postgres;
            r.destinationLocation = where;
            r.progress = [](const DatabaseCopy::Progress &p) {
                if (!p.measuring)
                    ::raise(SIGKILL);
                return true;
            };
            DatabaseCopy::Run(r);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Until the server has seen the connection go.
        for (int i = 0; i < 200 && admin->one(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname "
                                                             "= '%1'")
                                                  .arg(name))
                                       != QLatin1String("0");
             ++i)
            ::usleep(25000);
        ASSERT_EQ(admin->one(exists), QStringLiteral("1"));
        ASSERT_EQ(admin->one(mark), QStringLiteral("t"));
        PgTesting::Session left(where);
        ASSERT_EQ(left.one(QStringLiteral("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace")),
                  QStringLiteral("0"));
    };

    // Refused: the database goes again, and the error says so; by its
    // location or open, as the editor hands it over.
    for (const bool handedOpen : {false, true}) {
        SCOPED_TRACE(handedOpen ? "handed over open" : "by its location");
        killedCopy();
        auto source = openDriver(Sqlite, src);
        std::unique_ptr<DbDefDriver> open = handedOpen ? openDriver(Postgres, where) : nullptr;
        DatabaseCopy::Request r;
        r.source = source.get();
        r.sourceType = Sqlite;
        r.destinationType = Postgres;
        r.destinationLocation = where;
        r.destination = open.get();
        const auto result = DatabaseCopy::Run(r);
        EXPECT_EQ(result.status, DbStatus::DataLoss) << result.error.toStdString();
        EXPECT_TRUE(result.error.endsWith(QStringLiteral("The database \"%1\" on \"%2\", which an earlier copy made "
                                                         "and left empty, has been removed again.")
                                              .arg(name, PgConnInfo::Parse(server).value(QStringLiteral("host")))))
            << result.error.toStdString();
        EXPECT_EQ(admin->one(exists), QStringLiteral("0"));
    }

    // Something of its own keeps it: it is no longer only what a copy left.
    killedCopy();
    PgTesting::Session(where).sql(QStringLiteral("CREATE TABLE mine (a int)"));
    auto r = copy(Sqlite, src, Postgres, where);
    EXPECT_EQ(r.status, DbStatus::DataLoss);
    EXPECT_FALSE(r.error.contains(QLatin1String("removed"))) << r.error.toStdString();
    EXPECT_EQ(admin->one(exists), QStringLiteral("1"));
    admin->sql(QStringLiteral("DROP DATABASE \"%1\" WITH (FORCE)").arg(name));

    // Saved: the database is the user's, without the mark, and a later
    // copy that fails leaves it.
    killedCopy();
    sqliteExec(src, QStringLiteral("UPDATE T SET V = 'abc'"));
    r = copy(Sqlite, src, Postgres, where);
    ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
    EXPECT_EQ(admin->one(mark), QStringLiteral("f"));
    EXPECT_EQ(records(Postgres, where, QStringLiteral("T")), QStringList{"abc"});
    r = copy(Sqlite, src, Postgres, where);
    EXPECT_EQ(r.status, DbStatus::AlreadyExists);
    EXPECT_EQ(admin->one(exists), QStringLiteral("1"));
}

}
