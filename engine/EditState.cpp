#include "engine/EditState.h"

#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/Names.h"

#include <QSet>

using Messages::Quoted;

void EditState::SelectExisting(const QString &table)
{
    kind_ = Kind::Existing;
    table_ = table;
    forgetGiven();
}

void EditState::CreateNew(const QString &table)
{
    kind_ = Kind::New;
    table_ = table;
    forgetGiven();
}

void EditState::Clear()
{
    kind_ = Kind::None;
    table_.clear();
    forgetGiven();
}

void EditState::Built(const QString &table)
{
    kind_ = Kind::Existing;
    table_ = table;
    renames_.clear();
}

void EditState::forgetGiven()
{
    fields_.reset();
    indexGiven_ = false;
    index_.reset();
    renames_.clear();
}

std::optional<EditState::Refusal> EditState::CanTakeFields() const
{
    if (!editing())
        return Refusal{DbStatus::NoTable,
                       QStringLiteral("No table was selected or created before its fields were given.")};
    return std::nullopt;
}

std::optional<EditState::Refusal> EditState::SetIndex(const std::optional<IndexRows> &index)
{
    if (!editing())
        return Refusal{DbStatus::NoTable, QStringLiteral("No table was selected or created before its index was given.")};
    std::optional<IndexRows> rows = index;
    if (rows && rows->isEmpty())
        rows.reset();
    if (rows) {
        QStringList given;
        if (fields_)
            for (const FieldRow &f : *fields_)
                given << f.name;
        // Which field a row names, by the one rule for names; before the
        // fields are given, a name is only its own.
        QSet<QString> seen;
        for (const IndexRow &r : *rows) {
            const Names::Match m = fields_ ? Names::Find(given, r.field) : Names::Match{};
            if (r.field.isEmpty() || (fields_ && m.index < 0))
                return Refusal{DbStatus::BadField, QStringLiteral("The index of the table %1 names the field %2, which "
                                                                  "the table does not have.")
                                                       .arg(Quoted(table_), Quoted(r.field))};
            const QString key = fields_ ? QString::number(m.index) : r.field;
            if (seen.contains(key))
                return Refusal{DbStatus::BadField, QStringLiteral("The index of the table %1 names the field %2 twice.")
                                                       .arg(Quoted(table_), Quoted(r.field))};
            seen.insert(key);
        }
    }
    index_ = rows;
    indexGiven_ = true;
    return std::nullopt;
}

std::optional<EditState::Refusal> EditState::SetRenames(const FieldRenames &renames,
                                                        const std::function<QString(const QString &)> &key)
{
    if (renames.isEmpty()) {
        renames_.clear();
        return std::nullopt;
    }
    if (!existing())
        return Refusal{DbStatus::NoTable,
                       QStringLiteral("Fields can be renamed only in a table that exists; select it first.")};
    QSet<QString> froms, tos;
    for (const FieldRename &r : renames) {
        if (r.from.isEmpty() || r.to.trimmed().isEmpty() || r.to.contains(QChar(0)))
            return Refusal{DbStatus::BadField,
                           QStringLiteral("A rename in the table %1 lacks a field name.").arg(Quoted(table_))};
        if (froms.contains(key(r.from)))
            return Refusal{DbStatus::BadField, QStringLiteral("The field %1 of the table %2 is renamed twice.")
                                                   .arg(Quoted(r.from), Quoted(table_))};
        if (tos.contains(key(r.to)))
            return Refusal{DbStatus::BadField,
                           QStringLiteral("Two fields of the table %1 are renamed to %2.").arg(Quoted(table_), Quoted(r.to))};
        froms.insert(key(r.from));
        tos.insert(key(r.to));
    }
    renames_ = renames;
    return std::nullopt;
}

std::optional<EditState::Refusal> EditState::CheckBuildable(const QString &target) const
{
    if (!editing())
        return Refusal{DbStatus::NoTable,
                       QStringLiteral("No table was selected or created before building %1.").arg(Quoted(target))};
    if (!fields_)
        return Refusal{DbStatus::NoTable,
                       QStringLiteral("The table %1 cannot be built: no fields were given.").arg(Quoted(target))};
    return std::nullopt;
}
