#pragma once

#include "engine/DbDefDriver.h"
#include "engine/DriverRegistry.h"

#include <memory>

// The "SQLite Database" type: one file holding any number of tables.
//
// A build that only adds fields at the end or renames fields changes the
// table in place (ALTER TABLE ADD COLUMN, RENAME COLUMN); any other change
// of the columns follows SQLite's procedure for general table changes: new
// table, copy by column name, drop, rename, then the indexes and triggers
// again. Either way it runs in one transaction. Whatever the editor does not show
// (constraints, defaults, collations, keys, other indexes, triggers, views,
// AUTOINCREMENT, WITHOUT ROWID, STRICT, generated columns) is kept, and an
// unchanged column keeps its definition text exactly. A design given with
// SetTableDesign rebuilds the table when a field's required flag or default,
// or the key, changes; indexes alone change in place.
class SqliteDriver : public DbDefDriver {
public:
    SqliteDriver();
    // The "SQLite Database" type, as the registry lists it.
    static DbTypeRegistration Registration();
    ~SqliteDriver() override;

    qint16 OpenDatabase(const QString &dbName, const QString &dbType) override;
    qint16 CreateDatabase(const QString &dbName, const QString &dbType) override;
    std::optional<FieldTypeRows> GetFieldTypes(const QString &dbType) override;
    Definitions ReadDefinitions() override;
    QString GetSingleTableName() override;
    qint16 SelectTable(const QString &tableName) override;
    qint16 CreateTable(const QString &tableName) override;
    qint32 SetFieldList(const FieldRows &fields) override;
    qint16 SetIndexList(const std::optional<IndexRows> &index) override;
    QString CheckField(const FieldRow &field, const QString &tableName) override;
    qint16 BuildTable(const QString &tableName) override;
    qint16 SetRenameList(const FieldRenames &renames) override;
    std::optional<TableDesign> GetTableDesign() override;
    qint16 SetTableDesign(const TableDesign &design) override;
    BuildPlan PlanBuild(const QString &tableName) override;
    qint16 DeleteTable(const QString &tableName) override;
    qint16 OpenRecordSource(std::unique_ptr<RecordSource> *source) override;
    qint16 OpenRecordSink(std::unique_ptr<RecordSink> *sink) override;
    qint16 CloseDatabase() override;
    QString GetErrorText(qint16 status) override;

    // How long an operation waits for another program's lock before it
    // gives up with DbStatus::Busy. Takes effect at the next open.
    void SetBusyTimeout(int milliseconds);
    // Open databases for reading only; changes then fail with DbStatus::ReadOnly.
    void SetReadOnly(bool readOnly);
    // Off: a build that only adds fields at the end or renames fields copies
    // the records as every other change does (for comparing the two ways);
    // renames are still made first, so references follow them.
    void SetChangesInPlace(bool inPlace);

    static constexpr const char *kTypeName = "SQLite Database";

private:
    struct Impl;
    class CopySource; // engine/sqlite/SqliteCopy.cpp
    class CopySink;
    std::unique_ptr<Impl> d;
};
