#pragma once

#include "engine/EngineTypes.h"

// Words for a table's design (required fields, defaults, key, indexes) that
// plans, messages and vodbdef share.
namespace TableDesigns {

// A default as plans and messages write it: the value, "current date",
// "current date-time", or the kept SQL; empty for none.
QString DefaultText(const FieldDefault &d);
// "A, B"; empty for no key.
QString KeyText(const QStringList &key);
// An index's fields, "A, B DESC", after "unique " for a unique one; a kept
// index is its SQL text.
QString IndexText(const IndexDesign &index);

// The design a table keeps when its fields change: a renamed field by its new
// name, a removed field out of the required fields, the defaults and the
// key, and an index over a removed field dropped. `newNameOf` answers a
// stored field's name in the new list, or an empty string when it goes.
TableDesign Follow(const TableDesign &design, const std::function<QString(const QString &)> &newNameOf);

} // namespace TableDesigns
