#include "engine/dbase/DbaseDriver.h"

#include "engine/DbStatus.h"

// Placeholder until the driver is written.
DbaseDriver::DbaseDriver(Mode mode) : mode_(mode) {}
DbaseDriver::~DbaseDriver() = default;
qint16 DbaseDriver::OpenDatabase(const QString &, const QString &) { return DbStatus::Unsupported; }
qint16 DbaseDriver::CreateDatabase(const QString &, const QString &) { return DbStatus::Unsupported; }
std::optional<FieldTypeRows> DbaseDriver::GetFieldTypes(const QString &) { return FieldTypeRows{FieldTypeRow{}}; }
Definitions DbaseDriver::ReadDefinitions() { return {}; }
QString DbaseDriver::GetSingleTableName() { return {}; }
qint16 DbaseDriver::SelectTable(const QString &) { return DbStatus::Unsupported; }
qint16 DbaseDriver::CreateTable(const QString &) { return DbStatus::Unsupported; }
qint32 DbaseDriver::SetFieldList(const FieldRows &) { return DbStatus::Unsupported; }
qint16 DbaseDriver::SetIndexList(const std::optional<IndexRows> &) { return DbStatus::Unsupported; }
qint16 DbaseDriver::BuildTable(const QString &) { return DbStatus::Unsupported; }
qint16 DbaseDriver::DeleteTable(const QString &) { return DbStatus::Unsupported; }
qint16 DbaseDriver::CloseDatabase() { return DbStatus::OK; }
QString DbaseDriver::GetErrorText(qint16) { return QStringLiteral("Not available yet."); }
