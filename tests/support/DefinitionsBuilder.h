#pragma once

#include "engine/EngineTypes.h"

#include <tuple>

// What a fake driver's ReadDefinitions answers: one entry a table.
using TableDefinition = std::tuple<QString, std::optional<FieldRows>, std::optional<IndexRows>>;

inline Definitions defsOf(const QList<TableDefinition> &tables)
{
    Definitions d;
    d.tableNames = QStringList();
    for (const auto &[name, fields, index] : tables) {
        d.tableNames->append(name);
        d.fields.append(fields);
        d.indexes.append(index);
    }
    return d;
}
