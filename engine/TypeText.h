#pragma once

#include "engine/EngineTypes.h"

// How a field's type reads wherever it is shown, written once: the type's
// description, followed by the size in parentheses for a varying-size type
// ("Character(30)", "Date"). Where the decimal places are shown as well
// (vodbdef, the drivers' messages) a type with a decimal point reads
// "Numeric(12,2)"; the editor's field list and tree show the size only.
namespace TypeText {

QString Sized(const QString &description, bool varyingSize, qint32 size);

// With the decimal places of a type that has them; "type 7" when the code is
// not a type of the database (type is null).
QString Full(const FieldTypeRow *type, const FieldRow &field);
// The same with the type looked up by its code in a catalogue.
QString Full(const FieldTypeRows &types, const FieldRow &field);

}
