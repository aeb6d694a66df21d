// Deciding what a build does, before anything is written: which stored
// column each field is, what the new CREATE TABLE says, which indexes and
// triggers are made again and how, and what the user is warned of.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/Names.h"

#include <QSet>

using namespace SqliteImpl;

namespace {
// How a new column is laid out: like the columns around it.
SqlText::Layout newLayout(const SqlText::CreateTable &parsed)
{
    SqlText::Layout layout;
    layout.lead = QStringLiteral("\n  ");
    if (!parsed.ok)
        return layout;
    const QString last = parsed.columns.last().layout.lead;
    if (!last.isEmpty() && last.trimmed().isEmpty())
        layout.lead = last;
    else if (!parsed.head.contains(QLatin1Char('\n')) && !last.contains(QLatin1Char('\n')))
        layout.lead = QStringLiteral(" ");
    return layout;
}

QString withColumnList(const QString &sql, const QString &table, const QString &columns)
{
    QString out = sql;
    const QList<int> at = SqlText::PositionalInserts(sql, table);
    for (qsizetype i = at.size() - 1; i >= 0; --i)
        out.insert(at[i], QStringLiteral(" (") + columns + QLatin1Char(')'));
    return out;
}
}

// Each field is the stored column spelled exactly so, else the one column
// whose name folds alike (Names::Find). A column another field named exactly
// is not a candidate; two candidates are refused, never guessed between.
// With the rename list, a renamed column is the field that names its new
// name, and no longer answers to its old one.
QList<PlanColumn> SqliteDriver::Impl::planColumns(const TableInfo &t, bool withRenames)
{
    const std::optional<FieldRows> &fields = edit.fields();
    // Hashed, so the widest tables are matched in a moment.
    QHash<QString, int> exact;
    QHash<QString, QList<int>> folded, shownFolded;
    for (int k = 0; k < t.columns.size(); ++k) {
        exact.insert(t.columns[k].name, k);
        folded[Names::Upper(t.columns[k].name)] << k;
        shownFolded[Names::Upper(Shown(t.columns[k].name))] << k;
    }
    QList<int> match(fields->size(), -1);
    QSet<int> claimed;
    QHash<int, QString> renameTo; // stored column -> its new name
    if (withRenames) {
        QStringList stored;
        for (const Column &c : t.columns)
            stored << c.name;
        for (const FieldRename &r : edit.renames()) {
            const Names::Match m = FindName(stored, r.from);
            if (m.index < 0)
                throw Refusal{DbStatus::BadField,
                              m.ambiguous() ? QStringLiteral("The field %1 to be renamed could be more than one field "
                                                             "of the table %2; give it exactly as it is spelled.")
                                                  .arg(Quoted(r.from), Quoted(t.name))
                                            : QStringLiteral("The field %1 to be renamed is not in the table %2.")
                                                  .arg(Quoted(r.from), Quoted(t.name))};
            if (stored[m.index] != r.to)
                renameTo.insert(m.index, r.to);
        }
        // A renamed column is taken only by the field that names its new name.
        for (auto it = renameTo.cbegin(); it != renameTo.cend(); ++it)
            claimed.insert(it.key());
        for (auto it = renameTo.cbegin(); it != renameTo.cend(); ++it) {
            int at = -1;
            for (int i = 0; i < fields->size() && at < 0; ++i)
                if (match[i] < 0 && fields->at(i).name == it.value())
                    at = i;
            for (int i = 0; i < fields->size() && at < 0; ++i)
                if (match[i] < 0 && Names::SameFolded(fields->at(i).name, it.value()))
                    at = i;
            if (at < 0)
                throw Refusal{DbStatus::BadField, QStringLiteral("The field %1 of the table %2 is renamed to %3, which "
                                                                 "is not in its list of fields.")
                                                      .arg(Quoted(t.columns[it.key()].name), Quoted(t.name),
                                                           Quoted(it.value()))};
            match[at] = it.key();
        }
    }
    for (int i = 0; i < fields->size(); ++i) {
        if (match[i] >= 0)
            continue;
        const int k = exact.value(fields->at(i).name, -1);
        if (k >= 0 && !claimed.contains(k)) {
            match[i] = k;
            claimed.insert(k);
        }
    }
    for (int i = 0; i < fields->size(); ++i) {
        if (match[i] >= 0)
            continue;
        const QString &name = fields->at(i).name;
        auto open = [&](const QList<int> &candidates) {
            QList<int> out;
            for (int k : candidates)
                if (!claimed.contains(k))
                    out << k;
            return out;
        };
        // Then the one column that folds alike, then the same on the names as a person sees them.
        QList<int> candidates = open(folded.value(Names::Upper(name)));
        if (candidates.isEmpty())
            candidates = open(shownFolded.value(Names::Upper(Shown(name))));
        if (candidates.size() > 1) {
            QStringList names;
            for (int k : candidates)
                names << t.columns[k].name;
            throw Refusal{DbStatus::BadField,
                          QStringLiteral("The field %1 of the table %2 could be any of the fields %3; give its name "
                                         "exactly as it is stored. Nothing was changed.")
                              .arg(Quoted(name), Quoted(t.name), namesText(names))};
        }
        if (candidates.size() == 1) {
            match[i] = candidates.first();
            claimed.insert(match[i]);
        }
    }

    const SqlText::Layout fresh = newLayout(t.parsed);
    QList<PlanColumn> plan;
    for (int i = 0; i < fields->size(); ++i) {
        const FieldRow &f = fields->at(i);
        PlanColumn p;
        p.field = SqliteTypes::Normalized(f);
        p.oldIndex = match[i];
        if (p.oldIndex < 0) {
            p.name = f.name;
            p.declared = SqliteTypes::Declare(p.field, t.parsed.strict);
            p.itemText = q(p.name) + QLatin1Char(' ') + p.declared;
            p.layout = fresh;
        } else {
            const Column &c = t.columns[p.oldIndex];
            p.name = c.name;
            if (renameTo.contains(p.oldIndex)) {
                p.renamedFrom = c.name;
                p.name = renameTo.value(p.oldIndex);
            }
            p.generated = c.generated();
            p.layout = c.def.layout;
            const FieldRow old = c.field();
            p.changed = old.type != p.field.type || old.length != p.field.length || old.decimals != p.field.decimals;
            if (p.changed) {
                const QString written = c.def.text.mid(c.def.typeStart, c.def.typeEnd - c.def.typeStart);
                p.declared = SqliteTypes::Declare(p.field, t.parsed.strict, old.type == p.field.type ? written : QString());
                p.itemText = SqlText::WithType(c.def, p.declared);
            } else {
                p.declared = c.declType;
                p.itemText = c.def.text;
            }
        }
        plan.append(p);
    }
    return plan;
}

// The index the caller gave, its fields named as the new table names them.
std::optional<IndexRows> SqliteDriver::Impl::resolvedIndex(const QList<PlanColumn> &plan) const
{
    if (!edit.index())
        return std::nullopt;
    QStringList given;
    for (const PlanColumn &p : plan)
        given << p.field.name;
    IndexRows rows = *edit.index();
    for (IndexRow &r : rows) {
        const Names::Match m = FindName(given, r.field);
        if (m.index >= 0)
            r.field = plan[m.index].name;
    }
    return rows;
}

bool SqliteDriver::Impl::sameIndex(const std::optional<IndexRows> &a, const std::optional<IndexRows> &b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

// The editor's index changes or goes; every other index, a uniqueness rule
// included, is kept as it is.
QList<PlannedIndex> SqliteDriver::Impl::planIndexes(const TableInfo &t, const QString &table,
                                                    const QList<PlanColumn> &plan)
{
    const std::optional<IndexRows> wanted = resolvedIndex(plan);
    QList<PlannedIndex> out;
    if (edit.indexGiven() && t.editorIndex < 0 && wanted)
        out.append({unusedName(table + QStringLiteral("_idx")), {}, true, false});
    for (int i = 0; i < t.indexes.size(); ++i) {
        const IndexInfo &ix = t.indexes[i];
        if (edit.indexGiven() && i == t.editorIndex) {
            if (wanted)
                out.append({ix.name,
                            sameIndex(wanted, ix.rows) ? ix.sql
                                                       : editorIndexSql(ix.name, table, *wanted, collations(ix, t, plan)),
                            true, false});
        } else {
            out.append({ix.name, ix.sql, false, ix.unique});
        }
    }
    for (auto &p : out)
        if (p.sql.isEmpty())
            p.sql = editorIndexSql(p.name, table, *wanted);
    return out;
}

// A trigger that inserts into the table by position would write into other
// columns once they move: such an INSERT gets the list of the columns it
// wrote to until now. Triggers of another table or view are made again all
// together, so they keep their order.
void SqliteDriver::Impl::planTriggers(const TableInfo &t, RebuildPlan &plan)
{
    QStringList before, after;
    for (const Column &c : t.columns)
        if (!c.generated())
            before << c.name;
    for (const PlanColumn &p : plan.columns)
        if (!p.generated)
            after << p.name;
    QStringList quoted;
    for (const QString &c : before)
        quoted << q(c);
    const QString columns = quoted.join(u", ");
    const bool moved = before != after;

    for (const TriggerInfo &tr : t.triggers)
        plan.ownTriggers.append({tr.name, tr.table, moved ? withColumnList(tr.sql, t.name, columns) : tr.sql});
    if (!moved)
        return;
    QList<TriggerInfo> others;
    Stmt s(db, QStringLiteral("SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = 'trigger' AND sql IS NOT "
                              "NULL ORDER BY rowid"));
    while (s.step())
        if (!SqlText::SameIdent(s.text(1), t.name))
            others.append({s.text(0), s.text(1), s.text(2)});
    QSet<QString> affected;
    for (const TriggerInfo &tr : others)
        if (!SqlText::PositionalInserts(tr.sql, t.name).isEmpty())
            affected.insert(SqlText::IdentKey(tr.table));
    for (const TriggerInfo &tr : others)
        if (affected.contains(SqlText::IdentKey(tr.table)))
            plan.otherTriggers.append({tr.name, tr.table, withColumnList(tr.sql, t.name, columns)});
}

RebuildPlan SqliteDriver::Impl::planRebuild(const TableInfo &t, bool withRenames)
{
    RebuildPlan plan;
    plan.columns = planColumns(t, withRenames);
    for (int i = 0; i < t.columns.size(); ++i) {
        bool kept = false;
        for (const PlanColumn &p : plan.columns)
            kept = kept || p.oldIndex == i;
        if (!kept)
            plan.removed << t.columns[i].name;
    }
    applyDesign(t, plan);
    plan.indexes = plan.wanted ? designIndexes(t, t.name, plan.columns, *plan.wanted)
                               : planIndexes(t, t.name, plan.columns);
    planTriggers(t, plan);
    if (t.parsed.strict)
        for (const PlanColumn &p : plan.columns) {
            if ((p.oldIndex >= 0 && !p.changed) || p.generated)
                continue;
            const SqliteTypes::Mapped back = SqliteTypes::FromDeclared(p.declared, true);
            const FieldRow stored = SqliteTypes::Normalized({p.name, back.code, back.length, back.decimals});
            if (stored.type == p.field.type && stored.length == p.field.length && stored.decimals == p.field.decimals)
                continue;
            plan.warnings << QStringLiteral("The table %1 is STRICT, which keeps no sizes and only the types INTEGER, "
                                            "REAL, TEXT, BLOB and ANY: the field %2 is stored as %3 and reads back as "
                                            "%4, not %5.")
                                 .arg(Quoted(t.name), Quoted(p.name), p.declared, SqlFieldTypes::TypeText(stored), SqlFieldTypes::TypeText(p.field));
        }
    return plan;
}

// The new CREATE TABLE: each kept column and table constraint with the text
// around it (line breaks, comments), new columns laid out like their neighbours.
// Made under another name than `formerName`, a CHECK that names the table
// ("t1.b") names the column alone: a CHECK sees no other table, so it means
// the same, and it holds under the scratch name and after the rename.
QString SqliteDriver::Impl::createTableSql(const QString &name, const QList<PlanColumn> &plan,
                                           const SqlText::CreateTable &parsed, const QString &formerName)
{
    struct Item {
        QString text;
        SqlText::Layout layout;
    };
    QList<Item> items;
    for (const PlanColumn &p : plan)
        items.append({p.itemText, p.layout});
    for (const SqlText::TableConstraint &c : parsed.constraints)
        items.append({c.text, c.layout});
    if (!formerName.isEmpty() && !SqlText::SameIdent(name, formerName))
        for (Item &item : items)
            item.text = SqlText::WithoutQualifier(item.text, formerName);
    const bool keepsLayout = parsed.ok;
    QString sql = QStringLiteral("CREATE TABLE ") + q(name) + (keepsLayout ? parsed.head : QStringLiteral(" "))
                  + QLatin1Char('(');
    bool lineOpen = false; // a "--" comment runs to the end of its line
    for (int i = 0; i < items.size(); ++i) {
        const SqlText::Layout &l = items[i].layout;
        if (lineOpen && !l.lead.startsWith(QLatin1Char('\n')))
            sql += QLatin1Char('\n');
        sql += l.lead + items[i].text + l.trail;
        if (SqlText::EndsInLineComment(l.trail))
            sql += QLatin1Char('\n');
        if (i + 1 < items.size())
            sql += QLatin1Char(',');
        sql += l.note;
        lineOpen = SqlText::EndsInLineComment(l.note);
    }
    const QString closing = keepsLayout ? parsed.closing : QStringLiteral("\n");
    if (lineOpen && !closing.startsWith(QLatin1Char('\n')))
        sql += QLatin1Char('\n');
    sql += closing + QLatin1Char(')');
    if (!parsed.options.isEmpty())
        sql += QLatin1Char(' ') + parsed.options;
    return sql;
}

QString SqliteDriver::Impl::editorIndexSql(const QString &indexName, const QString &table, const IndexRows &rows,
                                           const QHash<QString, QString> &collations)
{
    QStringList parts;
    for (const IndexRow &r : rows) {
        const QString coll = collations.value(r.field);
        parts << q(r.field) + (coll.isEmpty() ? QString() : QStringLiteral(" COLLATE ") + q(coll))
                     + (r.ascending ? QString() : QStringLiteral(" DESC"));
    }
    return QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(q(indexName), q(table), parts.join(u", "));
}

// The collations the editor's index gave its fields (NOCASE, say), by the
// fields' names in the new table: a field that stays in the index keeps its.
QHash<QString, QString> SqliteDriver::Impl::collations(const IndexInfo &ix, const TableInfo &t,
                                                      const QList<PlanColumn> &plan)
{
    QHash<QString, QString> byOld;
    Stmt s(db, QStringLiteral("SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key = 1 AND name IS NOT NULL"));
    s.bind(1, ix.name);
    while (s.step())
        if (s.text(1).compare(QLatin1String("BINARY"), Qt::CaseInsensitive) != 0)
            byOld.insert(s.text(0), s.text(1));
    QHash<QString, QString> out;
    for (const PlanColumn &p : plan)
        if (p.oldIndex >= 0 && p.oldIndex < t.columns.size() && byOld.contains(t.columns[p.oldIndex].name))
            out.insert(p.name, byOld.value(t.columns[p.oldIndex].name));
    return out;
}
