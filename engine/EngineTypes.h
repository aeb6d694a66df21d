#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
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

// What a table defines beyond its fields' names, types and sizes: which
// fields must be filled, what a new record holds by default, the primary
// key and the indexes. Fields are named as the field list names them (a
// renamed field by its new name).
//
// What a database holds and the program cannot set in these terms (an
// expression or partial index, a default that is another expression) is
// read as its SQL text, kept through every change, and cannot be edited.

// A field's default.
struct FieldDefault {
    enum class Kind {
        None,            // no default
        Value,           // a constant of the field's type: `text` is the value as the type writes it
        CurrentDate,     // today's date (Date fields)
        CurrentDateTime, // the moment the record is made (DateTime fields)
        Kept,            // an expression kept as it is: `text` is its SQL
    };
    Kind kind = Kind::None;
    QString text;
    bool operator==(const FieldDefault &) const = default;
};

// One index of a table.
struct IndexDesign {
    QString name;
    bool unique = false;
    IndexRows fields;
    bool editor = false; // the editor's index: the first plain one (not unique, no expressions, not partial)
    // Set for an index that is kept as it is (expressions, a WHERE): its SQL text. Such an index cannot be
    // changed here.
    std::optional<QString> kept;
    bool operator==(const IndexDesign &) const = default;
};

struct TableDesign {
    QStringList required;                 // the fields that must be filled (NOT NULL)
    QHash<QString, FieldDefault> defaults; // by field; a field not named has none
    QStringList key;                      // the primary key's fields in key order; empty: none
    QString keyName;                      // the key's constraint name where the database names it
    QList<IndexDesign> indexes;           // every index, the editor's among them, in creation order
    // What else the table holds that cannot be set here, each as its SQL
    // text (a CHECK, a generated field, a collation): shown, and kept.
    QStringList kept;
    bool operator==(const TableDesign &) const = default;

    bool isRequired(const QString &field) const { return required.contains(field); }
    FieldDefault defaultOf(const QString &field) const { return defaults.value(field); }
    // The editor's index, or nullptr.
    const IndexDesign *editorIndex() const
    {
        for (const IndexDesign &i : indexes)
            if (i.editor)
                return &i;
        return nullptr;
    }
};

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
    // Parallel to `fields`: each table's required fields, defaults, key and
    // indexes (engine/TableDesign.h). Empty for a type that holds none; a
    // driver may leave it shorter than `fields`.
    QList<std::optional<TableDesign>> designs;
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
    // Required: `to` is "required" when the field becomes required, empty
    // when it no longer is. Default: `from` and `to` are the default as
    // TableDesigns::DefaultText writes it, empty for none. Key: the key's
    // fields ("A, B") before and after, empty for none. AddIndex,
    // DropIndex, ChangeIndex: `field` is the index's name, `from`/`to` its
    // fields as TableDesigns::IndexText writes them ("unique A, B DESC").
    // View: a view that reads the table is made again around the change
    // (from: its name; to: "materialized view" for one).
    enum class Kind { Add, Drop, Rename, Resize, Retype, Move, Index, RenameTable, Required, Default, Key, AddIndex,
                      DropIndex, ChangeIndex, View };
    Kind kind = Kind::Add;
    QString field; // the field (its new name after a rename); empty for the index and the table
    QString from;  // what it was: a name, a type text, a position
    QString to;    // what it becomes
    // Drop: records whose value is not empty. Resize and Retype: records that
    // would not fit (only when the change is refused). Required: records
    // that hold no value and get the default. -1 when not counted.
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
