#pragma once

#include "engine/EngineTypes.h"

// The field types of "SQLite Database" and how declared column types map
// onto them. Codes are 1..N in catalogue order.
namespace SqliteTypes {

enum Code : qint16 {
    Character = 1, // VARCHAR(n)
    Numeric,       // NUMERIC(p,s)
    Integer,       // INTEGER
    Float,         // REAL
    Date,          // DATE
    DateTime,      // DATETIME
    Logical,       // BOOLEAN
    Text,          // TEXT
    Binary,        // BLOB
};
constexpr qint16 kFirst = Character;
constexpr qint16 kLast = Binary;
constexpr qint32 kMaxCharacter = 32767;
constexpr qint32 kMaxPrecision = 38;

// The catalogue rows, without the closing row.
FieldTypeRows Catalogue();
const FieldTypeRow *Find(qint16 code);

// The field a declared type reads as: SQLite's affinity rules pick the
// family, sizes come from "(n)" and "(n,m)".
struct Mapped {
    qint16 code;
    qint32 length;
    qint32 decimals;
    bool sized; // the declaration carried a size
};
Mapped FromDeclared(const QString &declared, bool strictTable);

// A field made canonical: sizes only where its type has them.
FieldRow Normalized(const FieldRow &f);

// The declared type to write for a field. `previous` is the column's
// declared type when it already existed with the same field type, so
// "NVARCHAR(10)" grown to 20 becomes "NVARCHAR(20)".
QString Declare(const FieldRow &f, bool strictTable, const QString &previous = QString());

enum class Affinity { Integer, Text, Blob, Real, Numeric };
Affinity AffinityOf(const QString &declared, bool strictTable);

}
