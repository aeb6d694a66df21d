#include "engine/sqlite/SqliteDriver.h"

#include "engine/DbStatus.h"

// Placeholder until the driver is written.
SqliteDriver::SqliteDriver() = default;
SqliteDriver::~SqliteDriver() = default;
qint16 SqliteDriver::OpenDatabase(const QString &, const QString &) { return DbStatus::Unsupported; }
qint16 SqliteDriver::CreateDatabase(const QString &, const QString &) { return DbStatus::Unsupported; }
std::optional<FieldTypeRows> SqliteDriver::GetFieldTypes(const QString &) { return FieldTypeRows{FieldTypeRow{}}; }
Definitions SqliteDriver::ReadDefinitions() { return {}; }
QString SqliteDriver::GetSingleTableName() { return {}; }
qint16 SqliteDriver::SelectTable(const QString &) { return DbStatus::Unsupported; }
qint16 SqliteDriver::CreateTable(const QString &) { return DbStatus::Unsupported; }
qint32 SqliteDriver::SetFieldList(const FieldRows &) { return DbStatus::Unsupported; }
qint16 SqliteDriver::SetIndexList(const std::optional<IndexRows> &) { return DbStatus::Unsupported; }
qint16 SqliteDriver::BuildTable(const QString &) { return DbStatus::Unsupported; }
qint16 SqliteDriver::DeleteTable(const QString &) { return DbStatus::Unsupported; }
qint16 SqliteDriver::CloseDatabase() { return DbStatus::OK; }
QString SqliteDriver::GetErrorText(qint16) { return QStringLiteral("Not available yet."); }
