#include "engine/sqlite/SqliteDriver.h"

#include "engine/sqlite/SqliteImpl.h"

#include "engine/Names.h"

#include <QDir>

using namespace SqliteImpl;

SqliteDriver::SqliteDriver() : d(std::make_unique<Impl>())
{
    d->progress = [this](qint64 done, qint64 total) { reportProgress(done, total); };
    d->watched = [this] { return hasProgressCallback(); };
}

SqliteDriver::~SqliteDriver() = default;

void SqliteDriver::SetBusyTimeout(int milliseconds)
{
    d->busyMs = milliseconds;
}

void SqliteDriver::SetReadOnly(bool readOnly)
{
    d->readOnly = readOnly;
}

void SqliteDriver::SetChangesInPlace(bool inPlace)
{
    d->inPlace = inPlace;
}

qint16 SqliteDriver::OpenDatabase(const QString &dbName, const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return DbStatus::Unsupported;
    const QFileInfo fi(dbName);
    if (dbName.isEmpty() || !fi.exists())
        return d->fail(DbStatus::NotFound,
                       QStringLiteral("The database file %1 does not exist.").arg(Quoted(fi.absoluteFilePath())));
    if (!fi.isFile())
        return d->fail(DbStatus::BadFile, QStringLiteral("%1 is not a file.").arg(Quoted(fi.absoluteFilePath())));
    d->startOperation();
    return d->open(dbName, false);
}

qint16 SqliteDriver::CreateDatabase(const QString &dbName, const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return DbStatus::Unsupported;
    const QFileInfo fi(dbName);
    if (dbName.isEmpty())
        return d->fail(DbStatus::BadName, QStringLiteral("A new database needs a file name."));
    // An empty file is an empty database; anything else would be overwritten.
    if (fi.exists() && (!fi.isFile() || fi.size() > 0))
        return d->fail(DbStatus::AlreadyExists, QStringLiteral("The file %1 exists already; open it instead or choose "
                                                               "another name.")
                                                    .arg(Quoted(fi.absoluteFilePath())));
    if (!fi.absoluteDir().exists())
        return d->fail(DbStatus::NotFound,
                       QStringLiteral("The folder %1 does not exist.").arg(Quoted(fi.absolutePath())));
    if (d->readOnly)
        return d->fail(DbStatus::ReadOnly, QStringLiteral("A database cannot be created while the driver is set "
                                                          "to read only."));
    d->startOperation();
    return d->open(dbName, true);
}

std::optional<FieldTypeRows> SqliteDriver::GetFieldTypes(const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return std::nullopt;
    FieldTypeRows rows = SqliteTypes::Catalogue();
    rows.append(FieldTypeRow{});
    return rows;
}

Definitions SqliteDriver::ReadDefinitions()
{
    d->startOperation();
    return d->readDefinitions();
}

QString SqliteDriver::GetSingleTableName()
{
    return {};
}

qint16 SqliteDriver::SelectTable(const QString &tableName)
{
    if (!d->db)
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    d->startOperation();
    try {
        const auto exact = d->resolveTable(tableName);
        if (!exact)
            return d->fail(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                   .arg(Quoted(tableName), Quoted(d->fileName())));
        if (exact->startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            return d->fail(DbStatus::Unsupported,
                           QStringLiteral("The table %1 belongs to SQLite itself and cannot be edited.").arg(Quoted(*exact)));
        d->edit.SelectExisting(*exact);
    } catch (const Refusal &r) {
        return d->fail(r.status, r.text);
    } catch (const SqlError &e) {
        return d->fail(statusOf(e.code), QStringLiteral("The table %1 could not be selected: %2.")
                                             .arg(Quoted(tableName), e.message));
    }
    return DbStatus::OK;
}

qint16 SqliteDriver::CreateTable(const QString &tableName)
{
    if (!d->db)
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    d->startOperation();
    try {
        d->checkNewTable(tableName);
    } catch (const Refusal &r) {
        return d->fail(r.status, r.text);
    } catch (const SqlError &e) {
        return d->fail(statusOf(e.code), QStringLiteral("The table %1 cannot be created: %2.")
                                             .arg(Quoted(tableName), e.message));
    }
    d->edit.CreateNew(tableName);
    return DbStatus::OK;
}

qint32 SqliteDriver::SetFieldList(const FieldRows &fields)
{
    if (const auto r = d->edit.CanTakeFields())
        return d->fail(r->status, r->text);
    FieldRows out;
    const QString problem = SqlFieldTypes::CheckFieldList(fields, d->edit.table(), SqlText::IdentKey, &out);
    if (!problem.isEmpty())
        return d->fail(DbStatus::BadField, problem);
    d->edit.SetFields(out);
    return DbStatus::OK;
}

QString SqliteDriver::CheckField(const FieldRow &field, const QString &tableName)
{
    return SqlFieldTypes::FieldProblem(field, tableName, 0);
}

qint16 SqliteDriver::SetIndexList(const std::optional<IndexRows> &index)
{
    if (const auto r = d->edit.SetIndex(index))
        return d->fail(r->status, r->text);
    return DbStatus::OK;
}

qint16 SqliteDriver::BuildTable(const QString &tableName)
{
    d->startOperation();
    return d->build(tableName);
}

qint16 SqliteDriver::SetRenameList(const FieldRenames &renames)
{
    if (const auto r = d->edit.SetRenames(renames, SqlText::IdentKey))
        return d->fail(r->status, r->text);
    return DbStatus::OK;
}

std::optional<TableDesign> SqliteDriver::GetTableDesign()
{
    return d->tableDesign();
}

qint16 SqliteDriver::SetTableDesign(const TableDesign &design)
{
    return d->setDesign(design);
}

BuildPlan SqliteDriver::PlanBuild(const QString &tableName)
{
    d->startOperation();
    return d->plan(tableName);
}

qint16 SqliteDriver::DeleteTable(const QString &tableName)
{
    d->startOperation();
    return d->deleteTable(tableName);
}

qint16 SqliteDriver::CloseDatabase()
{
    d->close();
    return DbStatus::OK;
}

QString SqliteDriver::GetErrorText(qint16 status)
{
    if (status == DbStatus::OK)
        return {};
    const auto it = d->errors.constFind(status);
    if (it != d->errors.constEnd())
        return *it;
    return QStringLiteral("The SQLite driver reported status %1.").arg(status);
}
