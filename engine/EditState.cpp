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
    design_.reset();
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
    if (design_) {
        // The design's editor index follows.
        QList<IndexDesign> others;
        QString name;
        for (const IndexDesign &i : design_->indexes) {
            if (i.editor)
                name = i.name;
            else
                others << i;
        }
        if (rows) {
            IndexDesign e;
            e.name = name;
            e.fields = *rows;
            e.editor = true;
            others.prepend(e);
        }
        design_->indexes = others;
    }
    return std::nullopt;
}

std::optional<EditState::Refusal> EditState::SetDesign(const TableDesign &design,
                                                       const std::function<QString(const QString &)> &key,
                                                       qint32 dateType, qint32 dateTimeType)
{
    if (!editing())
        return Refusal{DbStatus::NoTable, QStringLiteral("No table was selected or created before its design was given.")};
    if (!fields_)
        return Refusal{DbStatus::NoTable, QStringLiteral("The design of the table %1 was given before its fields.")
                                              .arg(Quoted(table_))};
    QStringList given;
    for (const FieldRow &f : *fields_)
        given << f.name;
    auto refuse = [this](const QString &what) {
        return Refusal{DbStatus::BadField, QStringLiteral("The table %1: %2").arg(Quoted(table_), what)};
    };
    std::optional<Refusal> bad;
    // A field the design names, as the field list names it.
    auto field = [&](const QString &name, const QString &role) -> QString {
        const Names::Match m = Names::Find(given, name);
        if (m.index < 0 && !bad)
            bad = refuse(QStringLiteral("%1 names the field %2, which the table does not have.").arg(role, Quoted(name)));
        return m.index < 0 ? name : given[m.index];
    };
    TableDesign out;
    out.keyName = design.keyName;
    out.kept = design.kept;
    QSet<QString> seen;
    for (const QString &f : design.required) {
        const QString n = field(f, QStringLiteral("the list of required fields"));
        if (!seen.contains(n))
            out.required << n;
        seen.insert(n);
    }
    for (auto it = design.defaults.cbegin(); it != design.defaults.cend(); ++it) {
        if (it.value().kind == FieldDefault::Kind::None)
            continue;
        const QString n = field(it.key(), QStringLiteral("a default"));
        const Names::Match m = Names::Find(given, n);
        const qint32 type = m.index >= 0 ? (*fields_)[m.index].type : 0;
        if (!bad && ((it.value().kind == FieldDefault::Kind::CurrentDate && type != dateType)
                     || (it.value().kind == FieldDefault::Kind::CurrentDateTime && type != dateTimeType)))
            bad = refuse(QStringLiteral("the field %1 cannot default to the %2: it is not a %3 field.")
                             .arg(Quoted(n),
                                  it.value().kind == FieldDefault::Kind::CurrentDate ? QStringLiteral("current date")
                                                                                     : QStringLiteral("current date-time"),
                                  it.value().kind == FieldDefault::Kind::CurrentDate ? QStringLiteral("Date")
                                                                                     : QStringLiteral("DateTime")));
        out.defaults.insert(n, it.value());
    }
    seen.clear();
    for (const QString &f : design.key) {
        const QString n = field(f, QStringLiteral("the primary key"));
        if (seen.contains(n) && !bad)
            bad = refuse(QStringLiteral("the primary key names the field %1 twice.").arg(Quoted(n)));
        seen.insert(n);
        out.key << n;
    }
    QSet<QString> names;
    bool editorSeen = false;
    for (const IndexDesign &i : design.indexes) {
        IndexDesign d = i;
        if (!bad && i.name.trimmed().isEmpty() && !i.editor)
            bad = refuse(QStringLiteral("an index has no name."));
        if (!i.name.isEmpty()) {
            if (!bad && names.contains(key(i.name)))
                bad = refuse(QStringLiteral("two indexes are named %1.").arg(Quoted(i.name)));
            names.insert(key(i.name));
        }
        if (!bad && !i.kept && i.fields.isEmpty())
            bad = refuse(QStringLiteral("the index %1 names no field.").arg(Quoted(i.name)));
        if (!bad && i.editor && (editorSeen || i.unique || i.kept))
            bad = refuse(QStringLiteral("the index %1 cannot be the editor's index: %2.")
                             .arg(Quoted(i.name), editorSeen ? QStringLiteral("another one is")
                                                             : QStringLiteral("it is unique or kept as it is")));
        editorSeen = editorSeen || i.editor;
        seen.clear();
        for (IndexRow &r : d.fields) {
            r.field = field(r.field, QStringLiteral("the index %1").arg(Quoted(i.name)));
            if (seen.contains(r.field) && !bad)
                bad = refuse(QStringLiteral("the index %1 names the field %2 twice.").arg(Quoted(i.name), Quoted(r.field)));
            seen.insert(r.field);
        }
        out.indexes << d;
    }
    if (bad)
        return bad;
    design_ = out;
    index_.reset();
    if (const IndexDesign *e = out.editorIndex())
        index_ = e->fields;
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
