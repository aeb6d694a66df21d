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
// read has no field rows (the program skips it) and says why in `errors`; a
// table without an index has no index rows. `tableNames` is empty when the
// database could not be read at all.
struct Definitions {
    std::optional<QStringList> tableNames;
    QList<std::optional<FieldRows>> fields;
    QList<std::optional<IndexRows>> indexes;
    QVariant extra; // the fourth output: callers never read it
    // Parallel to `fields`: why a table's fields could not be read, empty
    // for a table that was read. A driver may leave it shorter than `fields`.
    QStringList errors;
};

// A field that the next build renames: `from` is the stored name of a field
// of the selected table, `to` the name it has in the field list. Its values
// move with it.
struct FieldRename {
    QString from;
    QString to;
    bool operator==(const FieldRename &) const = default;
};
using FieldRenames = QList<FieldRename>;

// One change a build would make, as a plan lists it.
struct PlanChange {
    // View: a view that reads the table is made again around the change
    // (from: its name; to: "materialized view" for one).
    enum class Kind { Add, Drop, Rename, Resize, Retype, Move, Index, RenameTable, View };
    Kind kind = Kind::Add;
    QString field; // the field (its new name after a rename); empty for the index and the table
    QString from;  // what it was: a name, a type text, a position
    QString to;    // what it becomes
    // Drop: records whose value is not empty. Resize and Retype: records that
    // would not fit (only when the change is refused). -1 when not counted.
    qint64 values = -1;
};

// What BuildTable would do with the same inputs, found without writing.
struct BuildPlan {
    enum class Strategy { None, Create, InPlace, Rebuild };
    qint16 status = 0; // what BuildTable would answer: 0, 15 (warnings) or the refusal's status
    QString table;     // the table as it will be named
    QString from;      // the table it is built from; empty for a new table
    Strategy strategy = Strategy::None;
    qint64 records = 0;
    QList<PlanChange> changes;
    QStringList warnings;
    std::optional<QString> refusal; // the sentence BuildTable would refuse with
};

// Called while a table is rebuilt: rows copied so far, rows in all.
using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

// Asked for a password with a prompt naming the user and the database;
// answers std::nullopt when the user declines.
using PasswordCallback = std::function<std::optional<QString>(const QString &prompt)>;
