/*
 * Describes the SQLite engine for the program's database-type registry: file-based, with its
 * open-dialog filter, feature bits, copy family and a factory for drivers.
 */
#include "engine/sqlite/SqliteDriver.h"

DbTypeRegistration SqliteDriver::Registration()
{
    DbTypeRegistration r;
    r.typeName = QStringLiteral("SQLite Database");
    r.location = DbLocation::File;
    r.fileFilter = QStringLiteral("SQLite databases (*.db *.sqlite *.sqlite3 *.db3);;All files (*)");
    r.progId = QStringLiteral("VODBEngine.SQLiteDriver");
    r.features = quint32(DbFeature::Index) | quint32(DbFeature::RenameFields) | quint32(DbFeature::RenameTable)
                 | quint32(DbFeature::Transactions) | quint32(DbFeature::Plans);
    r.family = CopyFamily::SQLite;
    // Each call builds a new driver.
    r.makeDriver = [] { return std::make_unique<SqliteDriver>(); };
    return r;
}
