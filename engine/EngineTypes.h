#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

// Rows exchanged between the program and the definition engine.

// One field type of a database type, as GetFieldTypes lists it.
struct FieldTypeRow {
    qint16 code = 0;
    QString description;
    qint32 defaultSize = 0;
    qint32 maxSize = 0;
    bool varyingSize = false;
    bool decimalPoint = false;
};

// One field of a table, in the order the table is written.
struct FieldRow {
    QString name;
    qint32 type = 0;
    qint32 length = 0;
    qint32 decimals = 0;
    bool operator==(const FieldRow &) const = default;
};

// One field of a table's index, in index order.
struct IndexRow {
    QString field;
    bool ascending = true;
    bool operator==(const IndexRow &) const = default;
};

using FieldTypeRows = QList<FieldTypeRow>;
using FieldRows = QList<FieldRow>;
using IndexRows = QList<IndexRow>;

// Everything ReadDefinitions hands back. A table whose fields could not be
// read has no field rows (the program skips it); a table without an index
// has no index rows. `tableNames` is empty when the database could not be
// read at all.
struct Definitions {
    std::optional<QStringList> tableNames;
    QList<std::optional<FieldRows>> fields;
    QList<std::optional<IndexRows>> indexes;
    QVariant extra; // the fourth output: callers never read it
};

// Called while a table is rebuilt: rows copied so far, rows in all.
using ProgressCallback = std::function<void(qint64 done, qint64 total)>;
