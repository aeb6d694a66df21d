// What a build does, decided once by reading alone, and the plan that
// reports it. BuildTable carries the decision out; PlanBuild counts what the
// user needs to know and tries the steps that take the same time however
// many records there are, in a transaction it rolls back.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/BuildPlans.h"
#include "engine/Names.h"

using namespace SqliteImpl;
using BuildPlans::Change;
using Kind = PlanChange::Kind;

// The selected table, also when the caller spells it in capitals, unless
// that spelling is exactly another table's name.
QString SqliteDriver::Impl::targetName(const QString &target)
{
    const QString &table = edit.table();
    if (edit.existing() && target != table && (Names::SameFolded(target, table) || Shown(target) == Shown(table))
        && !tableNames().contains(target))
        return table;
    return target;
}

void SqliteDriver::Impl::checkNewTable(const QString &target)
{
    if (const QString p = nameProblem(target); !p.isEmpty())
        throw Refusal{DbStatus::BadName, QStringLiteral("The table %1 cannot be created: %2.").arg(Quoted(target), p)};
    if (nameTaken(target))
        throw Refusal{DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be created: the database already "
                                                              "holds an object of that name.")
                                                   .arg(Quoted(target))};
    refuseLookAlike(target, QStringLiteral("The table %1 cannot be created").arg(Quoted(target)));
}

Decision SqliteDriver::Impl::decide(const QString &target)
{
    Decision d;
    d.t = loadTable(edit.table());
    const TableInfo &t = d.t;
    if (t.isVirtual)
        throw Refusal{DbStatus::Unsupported, QStringLiteral("The table %1 is a virtual table; its structure cannot be "
                                                            "changed here.")
                                                 .arg(Quoted(t.name))};
    if (!t.parsed.ok)
        throw Refusal{DbStatus::Unsupported, QStringLiteral("The definition of the table %1 could not be read, so "
                                                            "it cannot be changed here.")
                                                 .arg(Quoted(t.name))};
    d.target = target;
    d.renameTable = target != t.name;
    if (d.renameTable) {
        if (const QString p = nameProblem(target); !p.isEmpty())
            throw Refusal{DbStatus::BadName,
                          QStringLiteral("The table %1 cannot be named %2: %3.").arg(Quoted(t.name), Quoted(target), p)};
        if (nameTaken(target) && !SqlText::SameIdent(target, t.name))
            throw Refusal{DbStatus::AlreadyExists,
                          QStringLiteral("The table %1 cannot be renamed to %2: the database already holds an "
                                         "object of that name.")
                              .arg(Quoted(t.name), Quoted(target))};
        refuseLookAlike(target, QStringLiteral("The table %1 cannot be renamed to %2").arg(Quoted(t.name), Quoted(target)),
                        t.name);
    }

    d.plan = planRebuild(t, true);
    QList<int> oldPositions;
    bool seenNew = false, newBeforeKept = false, changed = false;
    for (int i = 0; i < d.plan.columns.size(); ++i) {
        const PlanColumn &p = d.plan.columns[i];
        oldPositions << p.oldIndex;
        if (p.oldIndex < 0) {
            d.added << i;
            seenNew = true;
            continue;
        }
        newBeforeKept = newBeforeKept || seenNew;
        changed = changed || p.changed;
        if (!p.renamedFrom.isEmpty())
            d.columnRenames.append({p.renamedFrom, p.name});
    }
    d.moved = BuildPlans::Moved(oldPositions);
    // Fields added at the end and renamed fields change the table in place;
    // anything else means SQLite's procedure for general table changes.
    d.structural = !d.plan.removed.isEmpty() || changed || !d.moved.isEmpty() || newBeforeKept
                   || (!inPlace && (!d.added.isEmpty() || !d.columnRenames.isEmpty()));

    // The editor's index as it is, its fields under the names they will have.
    if (t.editorIndex >= 0) {
        d.oldIndex = t.indexes[t.editorIndex].rows;
        IndexRows renamed = *d.oldIndex;
        for (IndexRow &r : renamed)
            for (const PlanColumn &p : d.plan.columns)
                if (!p.renamedFrom.isEmpty() && p.renamedFrom == r.field)
                    r.field = p.name;
        d.newIndex = renamed;
    }
    if (edit.indexGiven()) {
        const std::optional<IndexRows> wanted = resolvedIndex(d.plan.columns);
        d.indexChanged = !sameIndex(wanted, d.newIndex);
        d.newIndex = wanted;
    }
    decideDesign(d);
    const bool anything = d.renameTable || d.structural || !d.added.isEmpty() || !d.columnRenames.isEmpty()
                          || d.indexChanged || d.designIndexes || !d.designChanges.isEmpty();
    d.strategy = !anything      ? BuildPlan::Strategy::None
                 : d.structural ? BuildPlan::Strategy::Rebuild
                                : BuildPlan::Strategy::InPlace;
    return d;
}

// The records, and for each removed field the records whose value is not
// empty (not NULL, not an empty text or blob); the values themselves are
// read only when a field is removed.
void SqliteDriver::Impl::countValues(const Decision &d, BuildPlan &out)
{
    QStringList parts{QStringLiteral("count(*)")};
    for (const QString &r : d.plan.removed)
        parts << QStringLiteral("count(CASE WHEN %1 COLLATE BINARY <> '' AND %1 <> x'' THEN 1 END)").arg(q(r));
    step = QStringLiteral("counting the records");
    const QString sql = QStringLiteral("SELECT %1 FROM main.%2").arg(parts.join(u", "), q(d.t.name));
    auto take = [&](Stmt &s) {
        if (!s.step())
            return;
        out.records = s.integer(0);
        int k = 1;
        for (PlanChange &c : out.changes)
            if (c.kind == Kind::Drop)
                c.values = s.integer(k++);
    };
    try {
        Stmt s(db, sql); // counted from the smallest index, the quick way
        take(s);
    } catch (const SqlError &e) {
        // That index may need a collation only its application registers;
        // the table itself can still be counted.
        if ((e.code & 0xff) != SQLITE_ERROR || !e.message.contains(QLatin1String("collation")))
            throw;
        Stmt s(db, sql + QStringLiteral(" NOT INDEXED"));
        take(s);
    }
}

// What the build warns of; a plan says the same of what will happen.
QStringList SqliteDriver::Impl::warningsOf(const RebuildPlan &plan, const QStringList &dropped, bool planned)
{
    QStringList warnings;
    for (const PlannedIndex &ix : plan.indexes) {
        if (!dropped.contains(ix.name))
            continue;
        if (planned)
            warnings << (ix.unique ? QStringLiteral("The unique index %1 uses a removed field and will be dropped: its "
                                                    "rule that no two records hold the same values there will be gone.")
                                   : QStringLiteral("The index %1 uses a removed field and will be dropped."))
                            .arg(Quoted(ix.name));
        else
            warnings << (ix.unique ? QStringLiteral("The unique index %1 used a removed field and was dropped: its "
                                                    "rule that no two records hold the same values there is gone.")
                                   : QStringLiteral("The index %1 used a removed field and was dropped."))
                            .arg(Quoted(ix.name));
    }
    return warnings + plan.warnings;
}

BuildPlan SqliteDriver::Impl::planNew(const QString &target)
{
    BuildPlan out;
    out.table = target;
    out.strategy = BuildPlan::Strategy::Create;
    QList<PlanColumn> columns;
    for (const FieldRow &f : *edit.fields()) {
        PlanColumn p;
        p.name = f.name;
        p.field = SqliteTypes::Normalized(f);
        columns << p;
        out.changes << Change(Kind::Add, f.name, {}, SqlFieldTypes::TypeText(p.field));
    }
    if (edit.index())
        out.changes << Change(Kind::Index, {}, {}, BuildPlans::IndexText(resolvedIndex(columns)));
    if (const std::optional<TableDesign> &design = edit.design()) {
        for (const FieldRow &f : *edit.fields()) {
            if (design->isRequired(f.name))
                out.changes << Change(Kind::Required, f.name, {}, QStringLiteral("required"));
            if (const FieldDefault d = design->defaultOf(f.name); d.kind != FieldDefault::Kind::None)
                out.changes << Change(Kind::Default, f.name, {}, TableDesigns::DefaultText(d));
        }
        if (!design->key.isEmpty())
            out.changes << Change(Kind::Key, {}, {}, TableDesigns::KeyText(design->key));
        for (const IndexDesign &i : design->indexes)
            if (!i.editor)
                out.changes << Change(Kind::AddIndex, i.name, {}, TableDesigns::IndexText(i));
    }
    checkNewTable(target);
    change([&] { createNew(target); }, false);
    return out;
}

BuildPlan SqliteDriver::Impl::plan(const QString &target)
{
    BuildPlan out;
    out.table = target;
    auto refuse = [&](qint16 status, const QString &text) {
        out.status = fail(status, text);
        out.refusal = errors.value(status);
        return out;
    };
    try {
        checkBuildable(target);
    } catch (const Refusal &r) {
        return refuse(r.status, r.text);
    }
    scratch.clear();
    QString name = target;
    try {
        name = targetName(target);
        out.table = name;
        if (edit.isNew()) {
            out = planNew(name);
            return out;
        }
        const Decision d = decide(name);
        const TableInfo &t = d.t;
        out.from = t.name;
        out.table = d.target;
        out.strategy = d.strategy;
        if (d.renameTable)
            out.changes << Change(Kind::RenameTable, {}, t.name, d.target);
        for (const QString &r : d.plan.removed)
            for (const Column &c : t.columns)
                if (c.name == r)
                    out.changes << Change(Kind::Drop, r, SqlFieldTypes::TypeText(c.field()));
        for (const PlanColumn &p : d.plan.columns)
            if (!p.renamedFrom.isEmpty())
                out.changes << Change(Kind::Rename, p.name, p.renamedFrom, p.name);
        for (const PlanColumn &p : d.plan.columns)
            if (p.oldIndex >= 0 && p.changed) {
                const FieldRow old = t.columns[p.oldIndex].field();
                out.changes << Change(old.type == p.field.type ? Kind::Resize : Kind::Retype, p.name, SqlFieldTypes::TypeText(old),
                                      SqlFieldTypes::TypeText(p.field));
            }
        for (int i : d.added)
            out.changes << Change(Kind::Add, d.plan.columns[i].name, {}, SqlFieldTypes::TypeText(d.plan.columns[i].field));
        QStringList names;
        QList<int> oldPositions;
        for (const PlanColumn &p : d.plan.columns) {
            names << p.name;
            oldPositions << p.oldIndex;
        }
        out.changes << BuildPlans::Moves(names, oldPositions);
        if (d.indexChanged)
            out.changes << Change(Kind::Index, {}, BuildPlans::IndexText(d.oldIndex), BuildPlans::IndexText(d.newIndex));
        out.changes << d.designChanges;
        countValues(d, out);
        if (d.strategy != BuildPlan::Strategy::None)
            change([&] { out.warnings = carryOut(d, true); }, false);
    } catch (const Refusal &r) {
        if (r.count >= 0)
            for (PlanChange &c : out.changes)
                if ((c.kind == Kind::Resize || c.kind == Kind::Retype) && c.field == r.field)
                    c.values = r.count;
        return refuse(r.status, r.text);
    } catch (const SqlError &e) {
        const qint16 st = changeFailure(QStringLiteral("The table %1 could not be built").arg(Quoted(name)), e);
        out.status = st;
        out.refusal = errors.value(st);
        return out;
    }
    out.status = out.warnings.isEmpty() ? DbStatus::OK : DbStatus::Warning;
    return out;
}
