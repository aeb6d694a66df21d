#include "engine/postgres/PostgresDriver.h"

#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/postgres/PgConnInfo.h"
#include "engine/postgres/PgImpl.h"

#include <QSet>

#include <libpq-fe.h>

using PgDrv::quoted;
using PgDrv::Refusal;

namespace {

QString capitalized(QString s)
{
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// Wipes a password kept for the second connection of one step.
struct Forget {
    QByteArray &secret;
    ~Forget()
    {
        secret.fill('\0');
        secret.clear();
    }
};

}

QString PgDrv::quoted(const QString &name)
{
    return Messages::Quoted(name);
}

void PostgresDriver::Impl::close()
{
    conn.close();
    maker.reset();
    made.clear();
    marked = false;
    edit.Clear();
    schema.clear();
    schemaOid.clear();
}

bool PostgresDriver::Impl::typeIsOurs(const QString &dbType)
{
    if (dbType.compare(QLatin1String(kTypeName), Qt::CaseInsensitive) == 0)
        return true;
    fail(DbStatus::Unsupported,
         QStringLiteral("The PostgreSQL driver does not handle databases of type %1.").arg(quoted(dbType)));
    return false;
}

void PostgresDriver::Impl::setUpSession()
{
    // An empty search path makes the server write every name it hands back
    // with its schema, so definitions read here mean the same when run again.
    // With row security off, a table whose policies would hide rows from
    // this user makes the server refuse instead of handing over a part of
    // the table: a check, a rewrite or a copy sees every row or none.
    conn.exec(QStringLiteral("SELECT pg_catalog.set_config('search_path', '', false), "
                             "pg_catalog.set_config('DateStyle', 'ISO', false), "
                             "pg_catalog.set_config('row_security', 'off', false), "
                             "pg_catalog.set_config('lock_timeout', $1, false)"),
              {QString::number(lockMs)});
}

void PostgresDriver::Impl::ensureConnected()
{
    if (!conn.isOpen())
        throw Refusal{DbStatus::NotOpen, QStringLiteral("No database is open.")};
    if (!conn.lost())
        return;
    if (!conn.reconnect())
        throw Refusal{DbStatus::IoError,
                      QStringLiteral("The connection to %1 was lost and could not be made again.").arg(where)};
    setUpSession();
}

qint16 PostgresDriver::Impl::open(const QString &conninfo, QByteArray *remembered)
{
    close();
    const PgConnInfo::Parsed parsed = PgConnInfo::Parse(conninfo);
    if (!parsed.ok)
        return fail(DbStatus::BadName,
                    QStringLiteral("The connection string could not be read: %1.").arg(parsed.error));
    const QString desc =
        PgConnInfo::Describe(parsed.value(QStringLiteral("dbname")), parsed.value(QStringLiteral("host")));
    try {
        conn.connect(conninfo, passwordPrompt ? passwordPrompt() : PasswordCallback{}, remembered);
    } catch (const Pg::Error &e) {
        return fail(DbStatus::IoError, QStringLiteral("%1 could not be opened: %2.").arg(capitalized(desc), e.message));
    }
    where = PgConnInfo::Describe(conn.database(), conn.host());
    if (conn.serverVersion() < 100000) {
        const int v = conn.serverVersion();
        close();
        return fail(DbStatus::Unsupported,
                    QStringLiteral("%1 runs PostgreSQL %2; the editor needs version 10 or later.")
                        .arg(capitalized(where))
                        .arg(v / 10000));
    }
    try {
        const Pg::Result r = conn.exec(QStringLiteral(
            "SELECT s, (SELECT n.oid FROM pg_catalog.pg_namespace n WHERE n.nspname = s), "
            "pg_catalog.current_setting('search_path') FROM (SELECT pg_catalog.current_schema() AS s) AS x"));
        if (r.isNull(0, 0) || r.isNull(0, 1)) {
            const QString path = r.text(0, 2);
            close();
            return fail(DbStatus::NotFound,
                        QStringLiteral("%1 has no schema for its tables: none of the schemas on its "
                                       "search path (%2) exists.")
                            .arg(capitalized(where), path));
        }
        schema = r.text(0, 0);
        schemaOid = r.text(0, 1);
        if (schema == QLatin1String("pg_catalog") || schema == QLatin1String("information_schema")
            || schema.startsWith(QLatin1String("pg_temp")) || schema.startsWith(QLatin1String("pg_toast"))) {
            const QString s = schema;
            close();
            return fail(DbStatus::Unsupported, QStringLiteral("The first schema on the search path of %1 is %2, which "
                                                              "holds the server's own tables.")
                                                   .arg(where, quoted(s)));
        }
        setUpSession();
    } catch (const Pg::Error &e) {
        close();
        return fail(DbStatus::IoError, QStringLiteral("%1 could not be read: %2.").arg(capitalized(where), e.message));
    }
    return DbStatus::OK;
}

qint16 PostgresDriver::Impl::create(const QString &conninfo)
{
    const PgConnInfo::Parsed parsed = PgConnInfo::Parse(conninfo);
    if (!parsed.ok)
        return fail(DbStatus::BadName,
                    QStringLiteral("The connection string could not be read: %1.").arg(parsed.error));
    const QString name = parsed.value(QStringLiteral("dbname"));
    if (name.isEmpty())
        return fail(DbStatus::BadName, QStringLiteral("A new database needs its name in the connection string, for "
                                                      "example \"dbname=shop\"."));
    if (const QString p = nameProblem(name, false); !p.isEmpty())
        return fail(DbStatus::BadName, QStringLiteral("The database %1 cannot be created: %2.").arg(quoted(name), p));
    const QString desc = PgConnInfo::Describe(name, parsed.value(QStringLiteral("host")));

    QByteArray remembered;
    Forget forget{remembered};
    // A database that exists already is opened when its schema holds no tables.
    if (open(conninfo, &remembered) == DbStatus::OK) {
        try {
            const qint64 n = conn.count(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class WHERE relnamespace = "
                                                       "$1::oid AND relkind IN ('r', 'p')"),
                                        {schemaOid});
            if (n == 0)
                return DbStatus::OK;
        } catch (const Pg::Error &e) {
            close();
            return fail(DbStatus::IoError,
                        QStringLiteral("%1 could not be read: %2.").arg(capitalized(where), e.message));
        }
        close();
        return fail(DbStatus::AlreadyExists, QStringLiteral("%1 exists already and holds tables; open it instead or "
                                                            "choose another name.")
                                                 .arg(capitalized(desc)));
    }
    const QString openError = errors.value(DbStatus::IoError);

    // Otherwise a database the user may reach on the same server makes it.
    QString adminError;
    std::unique_ptr<Pg::Conn> adminConn = maintenance(parsed.options, &remembered, &adminError);
    if (!adminConn)
        return fail(DbStatus::IoError, QStringLiteral("%1 could not be created: the server could not be reached (%2).")
                                           .arg(capitalized(desc), adminError));
    Pg::Conn &admin = *adminConn;
    try {
        if (admin.count(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_database WHERE datname = $1"), {name}) > 0)
            return fail(DbStatus::IoError,
                        openError.isEmpty() ? QStringLiteral("%1 exists already.").arg(capitalized(desc)) : openError);
        const bool may = admin.one(QStringLiteral("SELECT rolcreatedb OR rolsuper FROM pg_catalog.pg_roles WHERE "
                                                  "rolname = CURRENT_USER"))
                         == QLatin1String("t");
        if (!may)
            return fail(DbStatus::ReadOnly, QStringLiteral("%1 cannot be created: the user %2 may not create databases "
                                                           "on this server. Ask its administrator to create it or to "
                                                           "give the user the right to create databases (CREATEDB).")
                                                .arg(capitalized(desc), quoted(admin.user())));
        admin.run(QStringLiteral("CREATE DATABASE ") + admin.ident(name));
    } catch (const Pg::Error &e) {
        return fail(
            e.sqlState == QLatin1String("42501") ? DbStatus::ReadOnly : DbStatus::Failed,
            QStringLiteral("%1 could not be created: the server refused (%2).").arg(capitalized(desc), e.message));
    }
    const qint16 opened = open(conninfo, &remembered);
    if (opened == DbStatus::OK) {
        maker = std::move(adminConn);
        made = name;
    }
    return opened;
}

std::unique_ptr<Pg::Conn> PostgresDriver::Impl::maintenance(QList<QPair<QString, QString>> options,
                                                            QByteArray *remembered, QString *error)
{
    options.removeIf([](const QPair<QString, QString> &o) { return o.first == QLatin1String("dbname"); });
    auto admin = std::make_unique<Pg::Conn>();
    for (const char *db : {"postgres", "template1"}) {
        QList<QPair<QString, QString>> withDb = options;
        withDb.append({QStringLiteral("dbname"), QString::fromLatin1(db)});
        try {
            admin->connect(PgConnInfo::Compose(withDb), passwordPrompt ? passwordPrompt() : PasswordCallback{},
                           remembered);
            return admin;
        } catch (const Pg::Error &e) {
            if (error->isEmpty())
                *error = e.message;
        }
    }
    return nullptr;
}

namespace {

// The comment a database made for a copy carries until the copy is saved.
const QString kCopyMark = QStringLiteral("vodbeditor: made for a copy that has not been saved");

// Whether the named database still carries the mark, asked from any
// database of the server.
bool carriesMark(Pg::Conn &c, const QString &database)
{
    return c.one(QStringLiteral("SELECT pg_catalog.shobj_description(oid, 'pg_database') = $2 "
                                "FROM pg_catalog.pg_database WHERE datname = $1"),
                 {database, kCopyMark})
           == QLatin1String("t");
}

}

DbDefDriver::CopyOwnership PostgresDriver::Impl::claimForCopy(QString *name)
{
    using Own = DbDefDriver::CopyOwnership;
    if (!conn.isOpen())
        return Own::NotOwn;
    *name = where;
    const QString database = conn.database();
    if (maker && made == database) {
        // Marked before anything is written; a copy killed before this
        // leaves an empty database that nothing knows as a copy's.
        try {
            conn.run(QStringLiteral("COMMENT ON DATABASE %1 IS %2").arg(conn.ident(made), conn.literal(kCopyMark)));
            marked = true;
        } catch (const Pg::Error &) {
        }
        return Own::Made;
    }
    try {
        // Left by a killed copy: the mark, a database this user owns, and
        // nothing of its own since (objects beyond those of every new
        // database have numbers from 16384 on).
        if (!carriesMark(conn, database)
            || conn.one(QStringLiteral("SELECT pg_catalog.pg_has_role(datdba, 'USAGE') FROM pg_catalog.pg_database "
                                       "WHERE datname = pg_catalog.current_database()"))
                   != QLatin1String("t"))
            return Own::NotOwn;
        const qint64 objects = conn.count(QStringLiteral(
            "SELECT (SELECT count(*) FROM pg_catalog.pg_class WHERE oid >= 16384) "
            "+ (SELECT count(*) FROM pg_catalog.pg_namespace WHERE oid >= 16384) "
            "+ (SELECT count(*) FROM pg_catalog.pg_proc WHERE oid >= 16384) "
            "+ (SELECT count(*) FROM pg_catalog.pg_type WHERE oid >= 16384) "
            "+ (SELECT count(*) FROM pg_catalog.pg_extension WHERE oid >= 16384) "
            "+ (SELECT count(*) FROM pg_catalog.pg_largeobject_metadata) "
            "+ (SELECT count(*) FROM pg_catalog.pg_event_trigger)"));
        if (objects > 0)
            return Own::NotOwn;
    } catch (const Pg::Error &) {
        return Own::NotOwn;
    }
    // Removing it needs a connection elsewhere, made now with the options
    // (and password) of this one, so that no one is asked later.
    QList<QPair<QString, QString>> options;
    if (PQconninfoOption *opts = PQconninfo(conn.handle())) {
        for (PQconninfoOption *o = opts; o->keyword; ++o)
            if (o->val && *o->val)
                options.append({QString::fromUtf8(o->keyword), QString::fromUtf8(o->val)});
        PQconninfoFree(opts);
    }
    QByteArray remembered;
    Forget forget{remembered};
    QString error;
    std::unique_ptr<Pg::Conn> admin = maintenance(options, &remembered, &error);
    if (!admin)
        return Own::NotOwn;
    maker = std::move(admin);
    made = database;
    marked = true;
    return Own::LeftByACopy;
}

qint16 PostgresDriver::Impl::dropMade()
{
    if (!maker || made.isEmpty()) {
        close();
        return fail(DbStatus::Unsupported, QStringLiteral("No database was made in this session."));
    }
    const std::unique_ptr<Pg::Conn> by = std::move(maker);
    const QString name = made;
    const QString what = where;
    const bool mark = marked;
    close();
    try {
        // A copy saved after all (a connection lost while it committed)
        // cleared the mark with its tables: the database stays.
        if (mark && !carriesMark(*by, name))
            return fail(DbStatus::InUse, QStringLiteral("%1 was made for the copy and is kept: it no longer carries "
                                                        "the mark of an unsaved copy, so the copy may have been saved "
                                                        "in it or another program has come to use it.")
                                             .arg(capitalized(what)));
        // Without FORCE: a database someone else has come to use stays.
        by->run(QStringLiteral("DROP DATABASE ") + by->ident(name));
    } catch (const Pg::Error &e) {
        return fail(DbStatus::Failed, QStringLiteral("%1 was made for the copy and could not be removed again (%2).")
                                          .arg(capitalized(what), e.message));
    }
    return DbStatus::OK;
}

PostgresDriver::PostgresDriver() : d(std::make_unique<Impl>())
{
    d->progress = [this](qint64 done, qint64 total) { reportProgress(done, total); };
    d->watched = [this] { return hasProgressCallback(); };
    d->passwordPrompt = [this] { return passwordCallback(); };
}

PostgresDriver::~PostgresDriver() = default;

void PostgresDriver::SetLockTimeout(int milliseconds)
{
    d->lockMs = milliseconds;
    if (d->conn.isOpen() && !d->conn.lost()) {
        try {
            d->setUpSession();
        } catch (const Pg::Error &) {
            // takes effect when the connection is made again
        }
    }
}

qint16 PostgresDriver::OpenDatabase(const QString &dbName, const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return DbStatus::Unsupported;
    if (dbName.trimmed().isEmpty())
        return d->fail(DbStatus::NotFound, QStringLiteral("A PostgreSQL database is opened with a connection string, "
                                                          "for example \"host=localhost dbname=shop\"."));
    return d->open(dbName);
}

qint16 PostgresDriver::CreateDatabase(const QString &dbName, const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return DbStatus::Unsupported;
    return d->create(dbName);
}

std::optional<FieldTypeRows> PostgresDriver::GetFieldTypes(const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return std::nullopt;
    FieldTypeRows rows = PgTypes::Catalogue();
    rows.append(FieldTypeRow{});
    return rows;
}

Definitions PostgresDriver::ReadDefinitions()
{
    return d->readDefinitions();
}

QString PostgresDriver::GetSingleTableName()
{
    return {};
}

qint16 PostgresDriver::SelectTable(const QString &tableName)
{
    try {
        d->ensureConnected();
        const auto exact = d->exactTableName(tableName);
        if (!exact)
            return d->fail(DbStatus::NotFound,
                           QStringLiteral("The table %1 does not exist in %2.").arg(quoted(tableName), d->where));
        d->edit.SelectExisting(*exact);
    } catch (const Refusal &r) {
        return d->fail(r.status, r.text);
    } catch (const Pg::Error &e) {
        return d->fail(e.connectionLost ? DbStatus::IoError : DbStatus::Failed,
                       QStringLiteral("The table %1 could not be selected: %2.").arg(quoted(tableName), e.message));
    }
    return DbStatus::OK;
}

qint16 PostgresDriver::CreateTable(const QString &tableName)
{
    if (const QString p = Impl::nameProblem(tableName, false); !p.isEmpty())
        return d->fail(DbStatus::BadName,
                       QStringLiteral("The table %1 cannot be created: %2.").arg(quoted(tableName), p));
    try {
        d->ensureConnected();
        if (d->nameTaken(tableName))
            return d->fail(DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be created: %2 already holds a "
                                                                   "table or another object of that name.")
                                                        .arg(quoted(tableName), d->where));
    } catch (const Refusal &r) {
        return d->fail(r.status, r.text);
    } catch (const Pg::Error &e) {
        return d->fail(e.connectionLost ? DbStatus::IoError : DbStatus::Failed,
                       QStringLiteral("The table %1 cannot be created: %2.").arg(quoted(tableName), e.message));
    }
    d->edit.CreateNew(tableName);
    return DbStatus::OK;
}

qint32 PostgresDriver::SetFieldList(const FieldRows &fields)
{
    if (const auto r = d->edit.CanTakeFields())
        return d->fail(r->status, r->text);
    FieldRows out;
    // PostgreSQL tells "Name", "NAME" and "name" apart (the driver quotes
    // every name): a field is given twice only when spelled exactly so.
    const auto exact = [](const QString &name) { return name; };
    const QString problem = SqlFieldTypes::CheckFieldList(fields, d->edit.table(), exact, &out);
    if (!problem.isEmpty())
        return d->fail(DbStatus::BadField, problem);
    d->edit.SetFields(out);
    return DbStatus::OK;
}

QString PostgresDriver::CheckField(const FieldRow &field, const QString &tableName)
{
    if (QString problem = SqlFieldTypes::FieldProblem(field, tableName, 0); !problem.isEmpty())
        return problem;
    // A stored field's name always passes: the server holds it already.
    if (const QString problem = Impl::nameProblem(field.name, true); !problem.isEmpty())
        return tableName.isEmpty()
                   ? QStringLiteral("The field %1 cannot be created: %2.").arg(quoted(field.name), problem)
                   : QStringLiteral("The field %1 cannot be added to the table %2: %3.")
                         .arg(quoted(field.name), quoted(tableName), problem);
    return {};
}

qint16 PostgresDriver::SetIndexList(const std::optional<IndexRows> &index)
{
    if (const auto r = d->edit.SetIndex(index))
        return d->fail(r->status, r->text);
    return DbStatus::OK;
}

qint16 PostgresDriver::SetRenameList(const FieldRenames &renames)
{
    if (const auto r = d->edit.SetRenames(renames, Names::Upper))
        return d->fail(r->status, r->text);
    return DbStatus::OK;
}

std::optional<TableDesign> PostgresDriver::GetTableDesign()
{
    return d->tableDesign();
}

qint16 PostgresDriver::SetTableDesign(const TableDesign &design)
{
    return d->setDesign(design);
}

BuildPlan PostgresDriver::PlanBuild(const QString &tableName)
{
    return d->plan(tableName);
}

qint16 PostgresDriver::BuildTable(const QString &tableName)
{
    return d->build(tableName);
}

qint16 PostgresDriver::DeleteTable(const QString &tableName)
{
    return d->deleteTable(tableName);
}

DbDefDriver::CopyOwnership PostgresDriver::ClaimForCopy(QString *name)
{
    return d->claimForCopy(name);
}

qint16 PostgresDriver::DropCreatedDatabase()
{
    return d->dropMade();
}

qint16 PostgresDriver::CloseDatabase()
{
    d->close();
    return DbStatus::OK;
}

QString PostgresDriver::GetErrorText(qint16 status)
{
    if (status == DbStatus::OK)
        return {};
    const auto it = d->errors.constFind(status);
    if (it != d->errors.constEnd())
        return *it;
    return QStringLiteral("The PostgreSQL driver reported status %1.").arg(status);
}
