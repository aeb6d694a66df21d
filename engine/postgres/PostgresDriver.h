#pragma once

#include "engine/DbDefDriver.h"
#include "engine/DriverRegistry.h"

#include <memory>

// The "PostgreSQL Database" type: a database on a PostgreSQL server, named
// by a libpq connection string. Its tables are those of the first schema on
// the connection's search path.
//
// A build is one transaction. Renames, removals, type and size changes and
// fields added at the end are ALTER TABLE statements; a new order of the
// fields makes the table again and carries over its rows, defaults,
// identity and serial columns, constraints, indexes, triggers, rules,
// policies, statistics objects, comments, grants and the foreign keys of
// other tables, and refuses when something else depends on the table.
class PostgresDriver : public DbDefDriver {
public:
    PostgresDriver();
    // The "PostgreSQL Database" type, as the registry lists it.
    static DbTypeRegistration Registration();
    ~PostgresDriver() override;

    qint16 OpenDatabase(const QString &dbName, const QString &dbType) override;
    // Creates the database on the server when the user may; an existing
    // database whose schema holds no tables is opened instead.
    qint16 CreateDatabase(const QString &dbName, const QString &dbType) override;
    std::optional<FieldTypeRows> GetFieldTypes(const QString &dbType) override;
    Definitions ReadDefinitions() override;
    QString GetSingleTableName() override;
    qint16 SelectTable(const QString &tableName) override;
    qint16 CreateTable(const QString &tableName) override;
    qint32 SetFieldList(const FieldRows &fields) override;
    qint16 SetIndexList(const std::optional<IndexRows> &index) override;
    QString CheckField(const FieldRow &field, const QString &tableName) override;
    qint16 SetRenameList(const FieldRenames &renames) override;
    std::optional<TableDesign> GetTableDesign() override;
    // Also refuses a default that does not fit its field's type or size.
    qint16 SetTableDesign(const TableDesign &design) override;
    BuildPlan PlanBuild(const QString &tableName) override;
    qint16 BuildTable(const QString &tableName) override;
    qint16 DeleteTable(const QString &tableName) override;
    qint16 OpenRecordSource(std::unique_ptr<RecordSource> *source) override;
    qint16 OpenRecordSink(std::unique_ptr<RecordSink> *sink) override;
    CopyOwnership ClaimForCopy(QString *name) override;
    qint16 DropCreatedDatabase() override;
    qint16 CloseDatabase() override;
    QString GetErrorText(qint16 status) override;

    // How long a build or a read waits for another session's lock before it
    // gives up with DbStatus::Busy.
    void SetLockTimeout(int milliseconds);

    static constexpr const char *kTypeName = "PostgreSQL Database";
    static constexpr int kDefaultLockTimeoutMs = 5000;

private:
    struct Impl;
    class CopySource; // engine/postgres/PgCopy.cpp
    class CopySink;
    std::unique_ptr<Impl> d;
};
