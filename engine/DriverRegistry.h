#pragma once

#include "engine/ConnectionOptions.h"
#include "engine/DbDefDriver.h"

#include <QString>
#include <functional>
#include <memory>

// What a database type can do, asked before a call rather than learnt from
// an Unsupported answer.
enum class DbFeature : quint32 {
    Index = 1u << 0,           // a table has the editor's index
    SeveralIndexes = 1u << 1,  // a table has more indexes than the editor's
    KeysAndDefaults = 1u << 2, // primary keys, required fields and defaults
    RenameFields = 1u << 3,    // a field keeps its values under a new name
    RenameTable = 1u << 4,     // a build may give the table another name
    Transactions = 1u << 5,    // a build or a copy is one transaction
    OneTable = 1u << 6,        // the database is one table
    Plans = 1u << 7,           // a build can be planned without writing
};

// The families a copy between databases tells apart: the types of one
// family store values alike (both dBASE types are one).
enum class CopyFamily { SQLite, PostgreSQL, Dbase };

// Where a database of a type is (DbTypeInfo::LocationKind keeps its numbers).
enum class DbLocation { Folder = 1, File = 2, Server = 3 };

// One database type, described once: everything the catalogue, the
// factory, the copy, the windows and vodbdef need to know of it. A driver
// folder gives its types' registrations; DriverRegistry lists them.
struct DbTypeRegistration {
    QString typeName;   // as the catalogue lists it and settings store it
    DbLocation location = DbLocation::File;
    QString fileFilter; // a Qt name filter for the file dialog (file types)
    QString progId;     // the driver's class name, as the factory knows it
    quint32 features = 0;
    CopyFamily family = CopyFamily::SQLite;
    std::function<std::unique_ptr<DbDefDriver>()> makeDriver;
    // The location as it may be shown, stored or logged (without a
    // password); empty: the location itself.
    std::function<QString(const QString &)> shownLocation;
    // A server type's connection string as options, and back.
    std::function<ConnectionOptions(const QString &)> parseLocation;
    std::function<QString(const QList<QPair<QString, QString>> &)> composeLocation;

    bool has(DbFeature f) const { return (features & quint32(f)) != 0; }
};

namespace DriverRegistry {

// Every type, in the catalogue's order.
const QList<DbTypeRegistration> &Types();
// By name, compared without regard to letter case; nullptr when unknown.
const DbTypeRegistration *Find(const QString &typeName);
// By the driver's class name; nullptr when no type has it.
const DbTypeRegistration *FindByProgId(const QString &progId);

}
