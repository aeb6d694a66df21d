#pragma once

// The PostgreSQL server that the test command starts (scripts/test) and
// names in VODB_PG_TEST. Tests never skip without it: they fail, saying
// how to get one. Each test works in a database of its own, so test
// programs can run side by side.

#include "engine/DbStatus.h"
#include "engine/postgres/PgConnInfo.h"
#include "engine/postgres/PostgresDriver.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

namespace PgTesting {

// The maintenance database of the test server, as a superuser.
inline QString ServerConnInfo()
{
    return qEnvironmentVariable("VODB_PG_TEST");
}

inline QString WithOption(const QString &conninfo, const QString &key, const QString &value)
{
    const PgConnInfo::Parsed p = PgConnInfo::Parse(conninfo);
    QList<QPair<QString, QString>> opts;
    for (const auto &o : p.options)
        if (o.first != key)
            opts << o;
    opts.append({key, value});
    return PgConnInfo::Compose(opts);
}

// A connection of the test's own: sets things up and looks at them afterwards.
class Session {
public:
    explicit Session(const QString &conninfo)
    {
        c_ = PQconnectdb(conninfo.toUtf8().constData());
        if (PQstatus(c_) != CONNECTION_OK)
            ADD_FAILURE() << "cannot reach the test server: " << PQerrorMessage(c_);
        PQsetNoticeProcessor(c_, [](void *, const char *) {}, nullptr);
    }
    ~Session() { PQfinish(c_); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Runs statements (several may be given); a failure fails the test.
    void sql(const QString &statements, bool mayFail = false) const
    {
        PGresult *r = PQexec(c_, statements.toUtf8().constData());
        const ExecStatusType st = PQresultStatus(r);
        if (!mayFail && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            ADD_FAILURE() << PQresultErrorMessage(r) << "\n" << statements.toStdString();
        PQclear(r);
    }

    // Every row, columns joined by '|'; NULL reads "NULL".
    QStringList rows(const QString &query) const
    {
        QStringList out;
        PGresult *r = PQexec(c_, query.toUtf8().constData());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            ADD_FAILURE() << PQresultErrorMessage(r) << "\n" << query.toStdString();
            PQclear(r);
            return out;
        }
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList cols;
            for (int k = 0; k < PQnfields(r); ++k)
                cols << (PQgetisnull(r, i, k) ? QStringLiteral("NULL") : QString::fromUtf8(PQgetvalue(r, i, k)));
            out << cols.join(QLatin1Char('|'));
        }
        PQclear(r);
        return out;
    }

    QString one(const QString &query) const
    {
        const QStringList r = rows(query);
        return r.isEmpty() ? QString() : r.first();
    }

    PGconn *handle() const { return c_; }

private:
    PGconn *c_ = nullptr;
};

// A name of this run for databases and roles, which the whole server shares.
inline QString RunName(const QString &what)
{
    return QStringLiteral("vodb_%1_%2").arg(what).arg(::getpid());
}

}

inline FieldRow F(const QString &name, qint32 type, qint32 length = 0, qint32 decimals = 0)
{
    return {name, type, length, decimals};
}

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const FieldRow &f, std::ostream *os)
{
    *os << f.name.toStdString() << ":" << f.type << ":" << f.length << ":" << f.decimals;
}

inline void PrintTo(const IndexRow &r, std::ostream *os)
{
    *os << r.field.toStdString() << (r.ascending ? "" : " DESC");
}

class PgTest : public ::testing::Test {
protected:
    static inline const QString kType = QStringLiteral("PostgreSQL Database");

    QString server;   // the maintenance database, as a superuser
    QString dbName;   // this test's own database
    QString location; // its connection string
    QStringList roles; // made by the test, dropped with its database
    std::unique_ptr<PgTesting::Session> admin;
    std::unique_ptr<PgTesting::Session> db;
    PostgresDriver drv;

    void SetUp() override
    {
        server = PgTesting::ServerConnInfo();
        ASSERT_FALSE(server.isEmpty())
            << "VODB_PG_TEST does not name a PostgreSQL server. ./scripts/test starts a throwaway one; to run a test "
               "program alone, start one with scripts/pg-throwaway and export the connection string it prints.";
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dbName = PgTesting::RunName(QString::fromLatin1(info->name()).toLower().left(40));
        admin = std::make_unique<PgTesting::Session>(server);
        ASSERT_EQ(PQstatus(admin->handle()), CONNECTION_OK);
        admin->sql(QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(dbName));
        admin->sql(QStringLiteral("CREATE DATABASE \"%1\" STRATEGY FILE_COPY").arg(dbName), true);
        admin->sql(QStringLiteral("CREATE DATABASE \"%1\"").arg(dbName), true);
        location = PgTesting::WithOption(server, QStringLiteral("dbname"), dbName);
        db = std::make_unique<PgTesting::Session>(location);
        ASSERT_EQ(PQstatus(db->handle()), CONNECTION_OK);
    }

    void TearDown() override
    {
        drv.CloseDatabase();
        db.reset();
        if (!admin)
            return;
        admin->sql(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(dbName), true);
        for (const QString &r : roles)
            admin->sql(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(r), true);
    }

    // A role for this test; `options` as CREATE ROLE takes them.
    QString role(const QString &what, const QString &options = QStringLiteral("LOGIN"))
    {
        const QString name = PgTesting::RunName(what);
        admin->sql(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(name), true);
        admin->sql(QStringLiteral("CREATE ROLE \"%1\" %2").arg(name, options));
        roles << name;
        return name;
    }

    void sql(const QString &s) const { db->sql(s); }
    QStringList rows(const QString &q) const { return db->rows(q); }
    QString one(const QString &q) const { return db->one(q); }

    void open()
    {
        const qint16 st = drv.OpenDatabase(location, kType);
        ASSERT_EQ(st, DbStatus::OK) << drv.GetErrorText(st).toStdString();
    }

    // Selects an existing table, or creates a new one, and builds it.
    qint16 build(const QString &selectOrNew, const QString &target, const FieldRows &fields,
                 const std::optional<IndexRows> &index = std::nullopt, bool isNew = false,
                 const FieldRenames &renames = {})
    {
        const qint16 sel = isNew ? drv.CreateTable(selectOrNew) : drv.SelectTable(selectOrNew);
        if (sel != DbStatus::OK)
            return sel;
        if (const qint32 f = drv.SetFieldList(fields); f != DbStatus::OK)
            return qint16(f);
        if (const qint16 i = drv.SetIndexList(index); i != DbStatus::OK)
            return i;
        if (const qint16 r = drv.SetRenameList(renames); r != DbStatus::OK)
            return r;
        return drv.BuildTable(target);
    }

    BuildPlan plan(const QString &select, const QString &target, const FieldRows &fields,
                   const std::optional<IndexRows> &index = std::nullopt, const FieldRenames &renames = {})
    {
        EXPECT_EQ(drv.SelectTable(select), DbStatus::OK) << err(DbStatus::NotFound);
        EXPECT_EQ(drv.SetFieldList(fields), DbStatus::OK) << err(DbStatus::BadField);
        EXPECT_EQ(drv.SetIndexList(index), DbStatus::OK);
        EXPECT_EQ(drv.SetRenameList(renames), DbStatus::OK);
        return drv.PlanBuild(target);
    }

    std::string err(qint16 status) { return drv.GetErrorText(status).toStdString(); }

    FieldRows fieldsOf(const QString &table)
    {
        const Definitions defs = drv.ReadDefinitions();
        const int i = defs.tableNames ? int(defs.tableNames->indexOf(table)) : -1;
        if (i < 0 || !defs.fields[i])
            return {};
        return *defs.fields[i];
    }

    std::optional<IndexRows> indexOf(const QString &table)
    {
        const Definitions defs = drv.ReadDefinitions();
        const int i = defs.tableNames ? int(defs.tableNames->indexOf(table)) : -1;
        if (i < 0)
            return std::nullopt;
        return defs.indexes[i];
    }

    // A table of the public schema in a query of the test's own, by its exact name.
    static QString rel(const QString &table)
    {
        return QStringLiteral("(SELECT c.oid FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace AND "
                              "c.relname = '%1')")
            .arg(QString(table).replace(QLatin1Char('\''), QLatin1String("''")));
    }

    // The table's fields with their exact types, in order.
    QStringList describe(const QString &table) const
    {
        return rows(QStringLiteral("SELECT a.attname || ' ' || format_type(a.atttypid, a.atttypmod) || "
                                   "CASE WHEN a.attnotnull THEN ' not null' ELSE '' END FROM pg_attribute a "
                                   "WHERE a.attrelid = %1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum")
                        .arg(rel(table)));
    }
};
