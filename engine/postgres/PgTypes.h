#pragma once

#include "engine/SqlFieldTypes.h"

// The field types of "PostgreSQL Database" and how column types map onto
// them. Codes are 1..N in catalogue order, as for the other types.
namespace PgTypes {

// The catalogue is the one shared with SQLite.
using namespace SqlFieldTypes;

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

// The type to declare for a new or changed field. `previousBase` is the
// column's base type when the field keeps its type code, so a
// character(10) grown to 20 stays character(20). Fixed types have one
// spelling each: a field that keeps one of them is not changed at all.
QString Declare(const FieldRow &f, const QString &previousBase = QString());

}
