#pragma once

#include "engine/EngineTypes.h"

#include <functional>
#include <optional>

// What a driver is handed for the table it edits before a build, kept the
// same way by every driver: which table (one that exists, or a new one),
// and the fields, index and renames given for it. The checks that do not
// depend on the database type (the order of the calls, an index naming a
// field that is not there or a field twice, renames that cannot stand
// together) are made here, in the same sentences for every type; a driver
// checks the fields by its own rules before it hands them over.
class EditState {
public:
    enum class Kind { None, Existing, New };

    // Why a call is refused: the status and the sentence the driver gives.
    struct Refusal {
        qint16 status;
        QString text;
    };

    Kind kind() const { return kind_; }
    bool editing() const { return kind_ != Kind::None; }
    bool existing() const { return kind_ == Kind::Existing; }
    bool isNew() const { return kind_ == Kind::New; }
    // The exact name of the table that exists, or the new table's name.
    const QString &table() const { return table_; }
    const std::optional<FieldRows> &fields() const { return fields_; }
    // SetIndexList was called: the table's index becomes `index()` (none
    // for no index). Otherwise a build keeps the index the table has.
    bool indexGiven() const { return indexGiven_; }
    const std::optional<IndexRows> &index() const { return index_; }
    const FieldRenames &renames() const { return renames_; }

    // From now on `table` is edited: one that exists, or a new one. What
    // was handed over before is forgotten.
    void SelectExisting(const QString &table);
    void CreateNew(const QString &table);
    // Nothing is edited (the database was closed, the table deleted).
    void Clear();
    // The build went through: the table exists under `table`, with its
    // fields renamed. The fields and the index stay given.
    void Built(const QString &table);
    // The renames are made, or there was nothing to build.
    void ClearRenames() { renames_.clear(); }

    // SetFieldList: whether a table is edited. The driver checks the fields
    // by its rules, then hands them to SetFields.
    std::optional<Refusal> CanTakeFields() const;
    void SetFields(const FieldRows &fields) { fields_ = fields; }
    // SetIndexList: each row names a field of the list given (by Names::Find),
    // and none twice; no list, or an empty one, is no index.
    std::optional<Refusal> SetIndex(const std::optional<IndexRows> &index);
    // SetRenameList: renames only in a table that exists; each names both
    // fields, no field is renamed twice and no two get one name, names
    // compared under `key`. An empty list is always taken.
    std::optional<Refusal> SetRenames(const FieldRenames &renames, const std::function<QString(const QString &)> &key);
    // BuildTable and PlanBuild of `target`: a table is edited and its fields
    // were given.
    std::optional<Refusal> CheckBuildable(const QString &target) const;

private:
    // What was handed over for the table; forgotten together.
    void forgetGiven();

    Kind kind_ = Kind::None;
    QString table_;
    std::optional<FieldRows> fields_;
    bool indexGiven_ = false;
    std::optional<IndexRows> index_;
    FieldRenames renames_;
};
