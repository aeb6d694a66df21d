/*
 * Test driver whose every answer comes from a FakeEngine the test presets and then inspects. Calls
 * are logged as "operation:argument", and each returns the preset status. BuildTable and
 * DeleteTable change the engine's table list much as a database would. The engine keeps its
 * definitions as three parallel lists of names, fields and indexes, kept aligned by put and
 * DeleteTable, and it finds names without regard to case. FakeDriverScope points the SQLite
 * factory entry at FakeDrivers over its engine and puts the earlier entry back when it is
 * destroyed.
 */
#include "tests/support/FakeDriver.h"

#include "engine/DriverRegistry.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

namespace {
bool busyPointer()
{
    const QCursor *c = QGuiApplication::overrideCursor();
    // True only while an application-wide override cursor is set and it is the wait cursor.
    return c && c->shape() == Qt::WaitCursor;
}
}

int FakeEngine::find(const QString &name) const
{
    if (defs.tableNames)
        for (int i = 0; i < defs.tableNames->size(); ++i)
            if (defs.tableNames->at(i).compare(name, Qt::CaseInsensitive) == 0)
                return i;
    return -1;
}

// The first call creates the list. A name already present in any case is replaced in place,
// keeping its position and spelling; otherwise the table is appended.
void FakeEngine::put(const QString &name, FieldRows fields, std::optional<IndexRows> index)
{
    if (!defs.tableNames)
        defs.tableNames = QStringList();
    const int at = find(name);
    if (at < 0) {
        defs.tableNames->append(name);
        defs.fields.append(std::move(fields));
        defs.indexes.append(std::move(index));
        return;
    }
    defs.fields[at] = std::move(fields);
    defs.indexes[at] = std::move(index);
}

bool FakeEngine::has(const QString &name) const
{
    return find(name) >= 0;
}

FakeEngine::Table FakeEngine::table(const QString &name) const
{
    const int at = find(name);
    if (at < 0)
        return {};
    // An unknown name gives an empty Table, and a table whose fields are absent gives an empty
    // field list.
    return {defs.fields.value(at).value_or(FieldRows()), defs.indexes.value(at)};
}

qint16 FakeDriver::log(const char *operation, const QString &argument, qint16 status)
{
    e_.calls << QString::fromLatin1(operation) + QLatin1Char(':') + argument;
    // Only failures overwrite lastFailure_, so it keeps the latest failure through later
    // successes.
    if (status != DbStatus::OK)
        lastFailure_ = status;
    return status;
}

qint16 FakeDriver::OpenDatabase(const QString &dbName, const QString &dbType)
{
    return log("OpenDatabase", dbName + QLatin1Char('|') + dbType, e_.openStatus);
}

qint16 FakeDriver::CreateDatabase(const QString &dbName, const QString &dbType)
{
    return log("CreateDatabase", dbName + QLatin1Char('|') + dbType, e_.createDbStatus);
}

std::optional<FieldTypeRows> FakeDriver::GetFieldTypes(const QString &dbType)
{
    e_.calls << QStringLiteral("GetFieldTypes:") + dbType;
    return e_.fieldTypes;
}

Definitions FakeDriver::ReadDefinitions()
{
    e_.calls << QStringLiteral("ReadDefinitions");
    e_.busyWhileReading = busyPointer();
    // Reading definitions forgets the last failure, so with forgetsErrors set it turns every
    // status's text generic.
    lastFailure_ = 0;
    return e_.defs;
}

QString FakeDriver::GetSingleTableName()
{
    e_.calls << QStringLiteral("GetSingleTableName");
    return e_.singleTable;
}

qint16 FakeDriver::SelectTable(const QString &tableName)
{
    // The selection is kept even if the preset status fails, because BuildTable relies on
    // selected_ and newTable_.
    selected_ = tableName;
    newTable_ = false;
    return log("SelectTable", tableName, e_.selectStatus);
}

qint16 FakeDriver::CreateTable(const QString &tableName)
{
    selected_ = tableName;
    newTable_ = true;
    return log("CreateTable", tableName, e_.createTableStatus);
}

qint32 FakeDriver::SetFieldList(const FieldRows &fields)
{
    e_.calls << QStringLiteral("SetFieldList");
    e_.lastFields = fields;
    return e_.fieldListStatus;
}

qint16 FakeDriver::SetIndexList(const std::optional<IndexRows> &index)
{
    e_.calls << QStringLiteral("SetIndexList");
    e_.lastIndex = index;
    return e_.indexStatus;
}

QString FakeDriver::CheckField(const FieldRow &field, const QString &tableName)
{
    return e_.checkField ? e_.checkField(field, tableName) : QString();
}

qint16 FakeDriver::SetRenameList(const FieldRenames &renames)
{
    e_.lastRenames = renames;
    return DbStatus::OK;
}

BuildPlan FakeDriver::PlanBuild(const QString &tableName)
{
    ++e_.plans;
    // With no preset plan the base class plans; otherwise the preset plan is returned with its
    // table name replaced.
    if (!e_.plan)
        return DbDefDriver::PlanBuild(tableName);
    BuildPlan p = *e_.plan;
    p.table = tableName;
    return p;
}

qint16 FakeDriver::BuildTable(const QString &tableName)
{
    e_.calls << QStringLiteral("BuildTable:") + tableName;
    const qint64 rows = e_.buildRows;
    // Progress is reported in steps of a quarter of the rows, at least 1. With 10 rows the step is
    // 2, so this reports 2, 4, 6 and 8, and the line below reports 10. With 0 rows nothing is
    // reported.
    for (qint64 done = qMax<qint64>(1, rows / 4); done < rows; done += qMax<qint64>(1, rows / 4)) {
        reportProgress(done, rows);
        const QWidget *modal = QApplication::activeModalWidget();
        e_.sawProgressDialog = e_.sawProgressDialog || (modal && modal->objectName() == QLatin1String("SaveProgress"));
        e_.sawBusyPointer = e_.sawBusyPointer || busyPointer();
    }
    if (rows > 0)
        reportProgress(rows, rows);
    // A Warning is remembered as a failure but still builds the table.
    if (e_.buildStatus != DbStatus::OK)
        lastFailure_ = e_.buildStatus;
    if (e_.buildStatus != DbStatus::OK && e_.buildStatus != DbStatus::Warning)
        return e_.buildStatus;
    // Built under another name than the selected table: a rename, in its place.
    const int at = newTable_ ? -1 : e_.find(selected_);
    // This counts as a rename only when the selected table exists and was not newly created, and
    // the target differs from it ignoring case and is not already present. The renamed entry keeps
    // its position. Otherwise put replaces or appends the target.
    if (at >= 0 && selected_.compare(tableName, Qt::CaseInsensitive) != 0 && !e_.has(tableName)) {
        (*e_.defs.tableNames)[at] = tableName;
        e_.defs.fields[at] = e_.lastFields;
        e_.defs.indexes[at] = e_.lastIndex;
    } else {
        e_.put(tableName, e_.lastFields, e_.lastIndex);
    }
    return e_.buildStatus;
}

qint16 FakeDriver::DeleteTable(const QString &tableName)
{
    log("DeleteTable", tableName, e_.deleteStatus);
    if (e_.deleteStatus != DbStatus::OK)
        return e_.deleteStatus;
    // The search repeats until no entry matches, so every entry with this name in any case is
    // removed.
    for (int at = e_.find(tableName); at >= 0; at = e_.find(tableName)) {
        e_.defs.tableNames->removeAt(at);
        e_.defs.fields.removeAt(at);
        e_.defs.indexes.removeAt(at);
    }
    return DbStatus::OK;
}

qint16 FakeDriver::CloseDatabase()
{
    return log("CloseDatabase", QString(), e_.closeStatus);
}

QString FakeDriver::GetErrorText(qint16 status)
{
    // With forgetsErrors set, only the most recent failure gets its own text; any other status
    // gets the generic message.
    if (e_.forgetsErrors && status != lastFailure_)
        return QStringLiteral("The operation failed.");
    return QStringLiteral("fake error %1").arg(status);
}

FakeDriverScope::FakeDriverScope()
{
    // previous_ keeps whatever factory was registered for this progId. The lambda captures this,
    // so it must not run after the destructor below has replaced it.
    previous_ = DriverFactory::Register(DriverRegistry::Find(QStringLiteral("SQLite Database"))->progId,
                                        [this] { return std::make_unique<FakeDriver>(engine); });
}

FakeDriverScope::~FakeDriverScope()
{
    // The earlier factory is restored if there was one; otherwise the entry is removed.
    if (previous_)
        DriverFactory::Register(DriverRegistry::Find(QStringLiteral("SQLite Database"))->progId, previous_);
    else
        DriverFactory::Unregister(DriverRegistry::Find(QStringLiteral("SQLite Database"))->progId);
}
