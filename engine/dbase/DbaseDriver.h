#pragma once

#include "engine/DbDefDriver.h"

// "dBASE Folder" (a folder of .dbf tables) and "dBASE Table" (one .dbf file).
class DbaseDriver : public DbDefDriver {
public:
    enum class Mode { Folder, SingleTable };
    explicit DbaseDriver(Mode mode);
    ~DbaseDriver() override;

    qint16 OpenDatabase(const QString &dbName, const QString &dbType) override;
    qint16 CreateDatabase(const QString &dbName, const QString &dbType) override;
    std::optional<FieldTypeRows> GetFieldTypes(const QString &dbType) override;
    Definitions ReadDefinitions() override;
    QString GetSingleTableName() override;
    qint16 SelectTable(const QString &tableName) override;
    qint16 CreateTable(const QString &tableName) override;
    qint32 SetFieldList(const FieldRows &fields) override;
    qint16 SetIndexList(const std::optional<IndexRows> &index) override;
    qint16 BuildTable(const QString &tableName) override;
    qint16 DeleteTable(const QString &tableName) override;
    qint16 CloseDatabase() override;
    QString GetErrorText(qint16 status) override;

private:
    Mode mode_;
};
