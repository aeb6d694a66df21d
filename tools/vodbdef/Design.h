#pragma once

// A table's design (required fields, defaults, key, indexes) on vodbdef's
// command line: as 'show --json' prints it, as --definition takes it back,
// and as --required, --default, --key and --add-index change it.

#include "engine/EngineTypes.h"

#include <QStringList>

namespace VodbDef {

// The members 'show --json' adds to a field: "required", "default" and,
// with a default, "defaultKind".
QList<QPair<QString, QString>> FieldDesignJson(const std::optional<TableDesign> &design, const QString &field);
// The table's "key" and "indexes", their entries indented under `indent`.
QList<QPair<QString, QString>> TableDesignJson(const std::optional<TableDesign> &design, const QString &indent);

// One table object as 'show --json' prints it, read from a file or, for
// "-", standard input: its fields as --field takes them and its design.
struct Definition {
    QStringList fields; // NAME:TYPECODE:SIZE:DECIMALS
    TableDesign design;
};
Definition ReadDefinition(const QString &fileOrDash);

// The options that change a design, as given.
struct DesignOptions {
    QStringList required, defaults, addIndexes;
    QString key;
    bool given() const { return !required.isEmpty() || !defaults.isEmpty() || !addIndexes.isEmpty() || !key.isEmpty(); }
};
// `design` with the options applied; fields are named as `fields` names
// them (a Date or DateTime field takes "current date" or "current
// date-time" as its default).
TableDesign WithOptions(TableDesign design, const DesignOptions &options, const FieldRows &fields,
                        qint32 dateType, qint32 dateTimeType);

}
