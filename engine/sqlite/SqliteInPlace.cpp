// Changing a table in place: renamed fields with ALTER TABLE RENAME COLUMN,
// which also follows the name into indexes, views, triggers and the foreign
// keys of other tables; fields added at the end with ALTER TABLE ADD COLUMN.
// Both take the same time however many records the table holds. A new
// table is made here too.
#include "engine/sqlite/SqliteImpl.h"

using namespace SqliteImpl;

namespace {
bool sameAsAny(const QString &name, const QList<QPair<QString, QString>> &renames, bool from)
{
    for (const auto &[old, now] : renames)
        if (SqlText::SameIdent(from ? old : now, name))
            return true;
    return false;
}
}

// A removed field whose name a rename takes steps aside under a scratch
// name first (the rebuild that follows removes it); renames that take each
// other's names (a to b, b to a) go through scratch names.
void SqliteDriver::Impl::renameColumns(const Decision &d, const TableInfo &t)
{
    const QString table = q(t.name);
    auto rename = [&](const QString &from, const QString &to, const QString &shownAs) {
        step = QStringLiteral("renaming the field %1 to %2").arg(Quoted(shownAs), Quoted(to));
        try {
            // The schema's statements are parsed again, as every program reads them.
            createStored(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(table, q(from), q(to)));
        } catch (const SqlError &e) {
            if ((e.code & 0xff) != SQLITE_ERROR)
                throw;
            // SQLite follows the name everywhere and refuses when a view or
            // trigger would then no longer work (a trigger that reads a view's
            // field by its old name): its message names it.
            throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 of the table %2 cannot be renamed to %3: %4. "
                                                          "Nothing was changed.")
                                               .arg(Quoted(shownAs), Quoted(t.name), Quoted(to), e.message)};
        }
    };
    setLegacyAlter(false);
    for (const Column &c : t.columns)
        if (!sameAsAny(c.name, d.columnRenames, true) && sameAsAny(c.name, d.columnRenames, false))
            rename(c.name, scratchName("field", c.name), c.name);
    bool clash = false;
    for (const auto &[from, to] : d.columnRenames)
        for (const auto &[otherFrom, otherTo] : d.columnRenames)
            clash = clash || (from != otherFrom && SqlText::SameIdent(to, otherFrom));
    QList<QPair<QString, QString>> renames = d.columnRenames;
    if (clash)
        for (auto &[from, to] : renames) {
            const QString aside = scratchName("field", from);
            rename(from, aside, from);
            from = aside;
        }
    for (const auto &[from, to] : renames)
        rename(from, to, scratch.value(from, from));
}

// The new fields at the end. What the rebuild would do besides is done
// here as well: triggers that insert into the table by position get the
// list of the fields they filled until now, and a view or trigger that the
// new fields would break (a name that becomes ambiguous) is refused.
void SqliteDriver::Impl::addColumns(const TableInfo &t, const RebuildPlan &plan, const Decision &d)
{
    const Dependents deps = dependentsWithOwn(t);
    step = QStringLiteral("checking the views and triggers");
    const Breakage before = broken(deps);
    for (int i : d.added) {
        const PlanColumn &p = plan.columns[i];
        step = QStringLiteral("adding the field %1").arg(Quoted(p.name));
        createStored(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(q(t.name), p.itemText));
    }
    bool ownChanged = false;
    for (int i = 0; i < plan.ownTriggers.size(); ++i)
        ownChanged = ownChanged || plan.ownTriggers[i].sql != t.triggers[i].sql;
    if (ownChanged) {
        // All of them again, in their order: the order they fire in stays.
        for (const TriggerInfo &tr : t.triggers) {
            step = QStringLiteral("making the trigger %1 again").arg(Quoted(tr.name));
            exec(QStringLiteral("DROP TRIGGER ") + q(tr.name));
        }
        for (const TriggerInfo &tr : plan.ownTriggers) {
            step = QStringLiteral("making the trigger %1 again").arg(Quoted(tr.name));
            createStored(tr.sql);
        }
    }
    remakeOtherTriggers(plan);
    step = QStringLiteral("checking the views and triggers");
    refuseNewlyBroken(before, broken(deps), deps, t.name, {}, false);
}

void SqliteDriver::Impl::createNew(const QString &target)
{
    QList<PlanColumn> plan;
    const std::optional<TableDesign> &design = edit.design();
    for (const FieldRow &f : *edit.fields()) {
        PlanColumn p;
        p.name = f.name;
        p.field = SqliteTypes::Normalized(f);
        p.itemText = q(f.name) + QLatin1Char(' ') + SqliteTypes::Declare(p.field, false);
        if (design && design->isRequired(f.name))
            p.itemText += QStringLiteral(" NOT NULL");
        if (const FieldDefault d = design ? design->defaultOf(f.name) : FieldDefault{};
            d.kind != FieldDefault::Kind::None) {
            if (d.kind == FieldDefault::Kind::Kept)
                throw Refusal{DbStatus::BadField,
                              QStringLiteral("The default of the field %1 of the table %2 is kept as it is written and "
                                             "cannot be set here. Nothing was changed.")
                                  .arg(Quoted(f.name), Quoted(target))};
            p.itemText += QStringLiteral(" DEFAULT ") + DefaultSql(d, qint16(p.field.type));
        }
        p.layout.lead = QStringLiteral("\n  ");
        plan << p;
    }
    SqlText::CreateTable parsed;
    if (design && !design->key.isEmpty()) {
        QStringList cols;
        for (const QString &k : design->key)
            cols << q(k);
        parsed.constraints.append({QStringLiteral("PRIMARY KEY (%1)").arg(cols.join(u", ")), {QStringLiteral("\n  "), {}, {}}});
    }
    step = QStringLiteral("creating the table");
    exec(createTableSql(target, plan, parsed));
    if (design) {
        TableInfo none;
        none.name = target;
        for (const PlannedIndex &ix : designIndexes(none, target, plan, *design)) {
            step = QStringLiteral("creating the index %1").arg(Quoted(ix.name));
            exec(ix.sql);
        }
        return;
    }
    const std::optional<IndexRows> rows = resolvedIndex(plan);
    if (rows) {
        const QString name = unusedName(target + QStringLiteral("_idx"));
        step = QStringLiteral("creating the index %1").arg(Quoted(name));
        exec(editorIndexSql(name, target, *rows));
    }
}
