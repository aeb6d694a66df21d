#pragma once

#include "engine/EngineTypes.h"

#include <functional>

// The field types that "SQLite Database" and "PostgreSQL Database" share:
// one catalogue, so a definition moves between the two unchanged. Codes
// are 1..N in catalogue order. Each driver maps its own column types onto
// them (SqliteTypes, PgTypes).
namespace SqlFieldTypes {

enum Code : qint16 {
    Character = 1,
    Numeric,
    Integer,
    Float,
    Date,
    DateTime,
    Logical,
    Text,
    Binary,
};
constexpr qint16 kFirst = Character;
constexpr qint16 kLast = Binary;
constexpr qint32 kMaxCharacter = 32767;
constexpr qint32 kMaxPrecision = 38;

// The catalogue rows, without the closing row.
FieldTypeRows Catalogue();
const FieldTypeRow *Find(qint16 code);

// A field made canonical: sizes only where its type has them.
FieldRow Normalized(const FieldRow &f);

// "Character(40)", "Numeric(10,2)", "Date": how a plan and a refusal name a field's type.
QString TypeText(const FieldRow &f);

// The refusal of a change of the field `field` of `table` to `to` that
// `records` values (one of them `example`) would not fit, as a sentence:
//   In the table "t", the field "a" cannot become Character(3): 2 records
//   hold values that would not fit (for example "Smith"). Nothing was changed.
QString ValuesWouldNotFit(const QString &table, const QString &field, const FieldRow &to, qint64 records,
                          const QString &example);

// Why one field cannot be a field of `table` ("" for a table not named
// yet), or "": its name, type and size as the catalogue allows them, for
// SetFieldList and CheckField alike. `position` (from 1) names a field
// that has no name.
QString FieldProblem(const FieldRow &f, const QString &table, int position);

// Why a default cannot be the field's (naming the field of `table`), or ""
// with the value written canonically into `*out`: a constant must be of
// the field's type and fit its size (a number in plain digits with "." for
// decimals, a date as YYYY-MM-DD, a date-time as YYYY-MM-DD HH:MM:SS, a
// logical as true or false), the current date only for a Date field and
// the current date-time only for a DateTime one. A Binary field takes no
// constant. A kept default is the driver's to check.
QString DefaultProblem(const FieldRow &f, const FieldDefault &d, const QString &table, FieldDefault *out);

// The fields of `table` checked and made canonical into `out`, or why they
// cannot be its fields. `key` gives the name under which two fields are one.
QString CheckFieldList(const FieldRows &fields, const QString &table,
                       const std::function<QString(const QString &)> &key, FieldRows *out);

}
