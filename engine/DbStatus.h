#pragma once

#include <QtGlobal>

// Engine statuses. 0 is success, 15 a build that succeeded with a warning;
// every other value is an error whose text GetErrorText returns.
namespace DbStatus {
constexpr qint16 OK = 0;
constexpr qint16 Failed = 1;          // general failure, see the error text
constexpr qint16 NotOpen = 2;         // no database is open
constexpr qint16 NotFound = 3;        // database or table does not exist
constexpr qint16 AlreadyExists = 4;   // database or table exists already
constexpr qint16 BadName = 5;         // a name the backend cannot hold
constexpr qint16 BadField = 6;        // a field definition the backend refuses
constexpr qint16 DataLoss = 7;        // the change would cut or spoil stored values
constexpr qint16 Busy = 8;            // locked by another program
constexpr qint16 ReadOnly = 9;        // cannot be written
constexpr qint16 IoError = 10;        // reading or writing a file failed
constexpr qint16 NoTable = 11;        // no table was selected or created
constexpr qint16 Unsupported = 12;    // not possible for this database type
constexpr qint16 BadFile = 13;        // a file that cannot be read as a table
constexpr qint16 InUse = 14;          // a view, trigger, key or constraint still needs it
constexpr qint16 Warning = 15;        // built, with a warning worth showing
}
