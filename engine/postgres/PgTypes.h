#pragma once

#include "engine/EngineTypes.h"

// The field types of "PostgreSQL Database" and how column types map onto
// them. Codes are 1..N in catalogue order, as for the other types.
namespace PgTypes {

enum Code : qint16 {
    Character = 1, // character varying(n)
    Numeric,       // numeric(p,s)
    Integer,       // integer; bigint and smallint read as Integer
    Float,         // double precision; real reads as Float
    Date,          // date
    DateTime,      // timestamp, with or without time zone
    Logical,       // boolean
    Text,          // text
    Binary,        // bytea
};
constexpr qint16 kFirst = Character;
constexpr qint16 kLast = Binary;
constexpr qint32 kMaxCharacter = 32767;
constexpr qint32 kMaxPrecision = 38;

// The catalogue rows, without the closing row.
FieldTypeRows Catalogue();
const FieldTypeRow *Find(qint16 code);

// A column's type as the server describes it: the base type (a domain's
// underlying type), its type modifier and its type category.
struct ColumnType {
    QString baseName; // pg_catalog type name of the base type, empty for others
    qint32 typmod = -1;
    QString category; // pg_type.typcategory of the base type
};

// The field a column reads as; a type without its own field type gets
// the closest one.
FieldRow FromColumn(const QString &name, const ColumnType &t);

// A field made canonical: sizes only where its type has them.
FieldRow Normalized(const FieldRow &f);

// The type to declare for a new or changed field. `previousBase` is the
// column's base type when the field keeps its type code, so a
// character(10) grown to 20 stays character(20). Fixed types have one
// spelling each: a field that keeps one of them is not changed at all.
QString Declare(const FieldRow &f, const QString &previousBase = QString());

// "Character(40)", "Numeric(10,2)", "Date": how a plan and a refusal name a field's type.
QString TypeText(const FieldRow &f);

}
