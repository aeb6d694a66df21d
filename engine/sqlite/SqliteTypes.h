#pragma once

#include "engine/SqlFieldTypes.h"

// The field types of "SQLite Database" and how declared column types map
// onto them. Codes are 1..N in catalogue order.
namespace SqliteTypes {

// The catalogue is the one shared with PostgreSQL.
using namespace SqlFieldTypes;

// The field a declared type reads as: SQLite's affinity rules pick the
// family, sizes come from "(n)" and "(n,m)".
struct Mapped {
    qint16 code;
    qint32 length;
    qint32 decimals;
    bool sized; // the declaration carried a size
};
Mapped FromDeclared(const QString &declared, bool strictTable);

// The declared type to write for a field. `previous` is the column's
// declared type when it already existed with the same field type, so
// "NVARCHAR(10)" grown to 20 becomes "NVARCHAR(20)".
QString Declare(const FieldRow &f, bool strictTable, const QString &previous = QString());

enum class Affinity { Integer, Text, Blob, Real, Numeric };
Affinity AffinityOf(const QString &declared, bool strictTable);

// The geometry types of GeoPackage and SpatiaLite ("POINT", "MULTIPOLYGON",
// "GEOMETRYZ"): blobs, whatever affinity SQLite gives their names.
bool IsGeometry(const QString &declared);

// Whether the declared type names what its values are, in the words SQL
// types are written with ("INTEGER", "VARCHAR(20)", "DOUBLE PRECISION",
// "DATE"). SQLite gives any other name ("STRING", "JSON", "UUID", none at
// all) an affinity that says nothing of what the column holds.
bool SaysWhatItHolds(const QString &declared, bool strictTable);

}
