#pragma once

#include "engine/DbDefDriver.h"

#include <memory>

// The "SQLite Database" type: one file holding any number of tables.
//
// A build that changes columns follows SQLite's procedure for general table
// changes in one transaction: new table, copy by column name, drop, rename,
// then the indexes and triggers again. Whatever the editor does not show
// (constraints, defaults, collations, keys, other indexes, triggers, views,
// AUTOINCREMENT, WITHOUT ROWID, STRICT, generated columns) is kept, and an
// unchanged column keeps its definition text exactly.
class SqliteDriver : public DbDefDriver {
public:
    SqliteDriver();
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

    static constexpr const char *kTypeName = "SQLite Database";

private:
    struct Impl;
    class CopySource; // engine/sqlite/SqliteCopy.cpp
    class CopySink;
    std::unique_ptr<Impl> d;
};
