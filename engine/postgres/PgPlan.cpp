// Working out what a build does: which fields are kept, renamed, changed,
// added, removed or moved, what the index becomes, and whether anything
// stands in the way. PlanBuild reports it; BuildTable carries it out.
#include "engine/BuildPlans.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/postgres/PgImpl.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

using PgDrv::Column;
using PgDrv::Dependent;
using PgDrv::FieldPlan;
using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::Table;
using PgDrv::Work;

namespace {

bool sameIndex(const std::optional<IndexRows> &a, const std::optional<IndexRows> &b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

bool isStringType(const QString &declared)
{
    return declared == QLatin1String("text") || declared.startsWith(QLatin1String("character"));
}

QList<Dependent> dependentsOf(const QList<Dependent> &deps, int field)
{
    QList<Dependent> out;
    for (const Dependent &d : deps)
        if (d.field == field)
            out << d;
    return out;
}

}

// Whether a changed field's stored values can fail to survive: widening a
// type, or turning anything but bytes into text, needs no look at the data.
static bool needsCheck(const Column &c, const FieldRow &n)
{
    const QString &b = c.base.baseName;
    const FieldRow &o = c.field;
    switch (n.type) {
    case PgTypes::Text:
        return b == QLatin1String("bytea");
    case PgTypes::Binary:
        return false;
    case PgTypes::Character:
        return !((b == QLatin1String("varchar") || b == QLatin1String("bpchar")) && o.type == PgTypes::Character
                 && n.length >= o.length);
    case PgTypes::Numeric: {
        const int whole = n.length - n.decimals;
        if (b == QLatin1String("numeric") && c.base.typmod >= 4)
            return whole < o.length - o.decimals || n.decimals < o.decimals;
        if (b == QLatin1String("int2"))
            return whole < 5;
        if (b == QLatin1String("int4"))
            return whole < 10;
        if (b == QLatin1String("int8"))
            return whole < 19;
        return true;
    }
    case PgTypes::Integer:
        return !(b == QLatin1String("int2") || b == QLatin1String("int4"));
    case PgTypes::Float:
        return !(b == QLatin1String("int2") || b == QLatin1String("int4") || b == QLatin1String("float4")
                 || b == QLatin1String("float8"));
    case PgTypes::DateTime:
        return !(b == QLatin1String("date") || b == QLatin1String("timestamp"));
    default:
        return true;
    }
}

QString PostgresDriver::Impl::conversion(const Column &from, const QString &toType, const QString &value)
{
    const bool oldBinary = from.base.baseName == QLatin1String("bytea");
    if (toType == QLatin1String("bytea"))
        return oldBinary
                   ? value
                   : QStringLiteral("pg_catalog.convert_to((%1)::text, pg_catalog.getdatabaseencoding())").arg(value);
    if (oldBinary) {
        const QString text = QStringLiteral("pg_catalog.convert_from(%1, pg_catalog.getdatabaseencoding())").arg(value);
        return toType == QLatin1String("text") ? text : QStringLiteral("(%1)::%2").arg(text, toType);
    }
    const bool direct =
        from.base.category == QLatin1String("S") || isStringType(toType)
        || conn.one(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_cast WHERE castsource = $1::oid AND "
                                   "casttarget = $2::pg_catalog.regtype)"),
                    {from.baseOid, toType})
               == QLatin1String("t");
    return direct ? QStringLiteral("(%1)::%2").arg(value, toType) : QStringLiteral("(%1)::text::%2").arg(value, toType);
}

QString PostgresDriver::Impl::conversionBack(const Column &to, const QString &fromType, const QString &value)
{
    const bool oldBinary = to.base.baseName == QLatin1String("bytea");
    const bool newBinary = fromType == QLatin1String("bytea");
    if (oldBinary && newBinary)
        return value;
    if (oldBinary)
        return QStringLiteral("pg_catalog.convert_to((%1)::text, pg_catalog.getdatabaseencoding())").arg(value);
    if (newBinary)
        return QStringLiteral("(pg_catalog.convert_from(%1, pg_catalog.getdatabaseencoding()))::%2")
            .arg(value, to.typeText);
    const bool direct = to.base.category == QLatin1String("S") || isStringType(fromType)
                        || conn.one(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_cast WHERE castsource = "
                                                   "$1::pg_catalog.regtype AND casttarget = $2::oid)"),
                                    {fromType, to.baseOid})
                               == QLatin1String("t");
    return direct ? QStringLiteral("(%1)::%2").arg(value, to.typeText)
                  : QStringLiteral("(%1)::text::%2").arg(value, to.typeText);
}

// Counts the stored values of a changed field that would not come back
// the same after the change, and refuses when there are any.
void PostgresDriver::Impl::checkValues(Work &w, const FieldPlan &p)
{
    const Column &c = w.t.columns[p.old];
    if (!needsCheck(c, p.field))
        return;
    step = QStringLiteral("checking the values of the field %1").arg(quoted(c.name));
    const QString from = qualified(w.t.name);
    const QString col = q(c.name);
    const QString survives = QStringLiteral("(%1)::text IS NOT DISTINCT FROM (%2)::text")
                                 .arg(conversionBack(c, p.declared, conversion(c, p.declared, col)), col);
    qint64 n = 0;
    QString example;
    conn.run(QStringLiteral("SAVEPOINT vodb_check"));
    try {
        // Quick when every value converts; a value that cannot convert at
        // all stops it, and then each value is tried on its own.
        const QString where = QStringLiteral("%1 IS NOT NULL AND NOT (%2)").arg(col, survives);
        n = conn.count(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
        if (n > 0)
            example = conn.one(QStringLiteral("SELECT (%1)::text FROM %2 WHERE %3 LIMIT 1").arg(col, from, where));
        conn.run(QStringLiteral("RELEASE SAVEPOINT vodb_check"));
    } catch (const Pg::Error &e) {
        if (e.connectionLost)
            throw;
        conn.run(QStringLiteral("ROLLBACK TO SAVEPOINT vodb_check"));
        const QString fn = QStringLiteral("pg_temp.vodb_survives_%1")
                               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString body =
            QStringLiteral("BEGIN RETURN (%1)::text IS NOT DISTINCT FROM v::text; EXCEPTION WHEN OTHERS THEN RETURN "
                           "false; END")
                .arg(conversionBack(c, p.declared, conversion(c, p.declared, QStringLiteral("v"))));
        try {
            conn.run(QStringLiteral("CREATE FUNCTION %1(v %2) RETURNS boolean LANGUAGE plpgsql AS %3")
                         .arg(fn, c.typeText, conn.literal(body)));
            const QString where = QStringLiteral("%1 IS NOT NULL AND NOT %2(%1)").arg(col, fn);
            n = conn.count(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
            if (n > 0)
                example = conn.one(QStringLiteral("SELECT (%1)::text FROM %2 WHERE %3 LIMIT 1").arg(col, from, where));
            conn.run(QStringLiteral("DROP FUNCTION %1(%2)").arg(fn, c.typeText));
            conn.run(QStringLiteral("RELEASE SAVEPOINT vodb_check"));
        } catch (const Pg::Error &e2) {
            if (e2.connectionLost)
                throw;
            conn.run(QStringLiteral("ROLLBACK TO SAVEPOINT vodb_check"));
            throw Refusal{
                DbStatus::DataLoss,
                QStringLiteral("The field %1 of the table %2 cannot become %3: some of its values cannot be "
                               "converted (%4), and they could not be counted (%5). Nothing was changed.")
                    .arg(quoted(c.name), quoted(w.t.name), PgTypes::TypeText(p.field), e.message, e2.message)};
        }
    }
    if (n == 0)
        return;
    for (PlanChange &ch : w.plan.changes)
        if ((ch.kind == PlanChange::Kind::Resize || ch.kind == PlanChange::Kind::Retype) && ch.field == p.field.name)
            ch.values = n;
    throw Refusal{DbStatus::DataLoss, PgTypes::ValuesWouldNotFit(w.t.name, c.name, p.field, n, example)};
}

qint64 PostgresDriver::Impl::recordCount(const Table &t, bool exact)
{
    if (!exact) {
        // The server's estimate is good enough to say how big a rewrite is;
        // small tables are counted.
        const Pg::Result r = conn.exec(
            QStringLiteral("SELECT relpages, reltuples FROM pg_catalog.pg_class WHERE oid = $1::oid"), {t.oid});
        if (r.rows() > 0 && r.integer(0, 0) >= 1000 && r.text(0, 1).toDouble() >= 0)
            return qint64(r.text(0, 1).toDouble());
    }
    return conn.count(QStringLiteral("SELECT count(*) FROM ") + qualified(t.name));
}

// Fills `w` with what a build of `target` would do. Throws Refusal when it
// would refuse; `w.plan` then holds what was found so far, every change of
// the fields once the table could be read. `checking` is
// off for the quick look a build takes before it locks the table;
// `counting` is on for a plan, which counts records and values.
void PostgresDriver::Impl::analyze(Work &w, const QString &target, bool checking, bool counting)
{
    w.plan.table = target;
    w.target = target;
    if (edit.isNew()) {
        analyzeNew(w, target);
        return;
    }
    Table &t = w.t;
    t = loadTable(edit.table());
    w.plan.from = t.name;
    w.renameTable = !Names::SameFolded(target, t.name);
    w.target = w.renameTable ? target : t.name;
    w.plan.table = w.target;
    if (w.renameTable) {
        w.plan.changes << BuildPlans::Change(PlanChange::Kind::RenameTable, {}, t.name, target);
        if (const QString p = nameProblem(target, false); !p.isEmpty())
            throw Refusal{
                DbStatus::BadName,
                QStringLiteral("The table %1 cannot be named %2: %3.").arg(quoted(t.name), quoted(target), p)};
        if (nameTaken(target))
            throw Refusal{DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be renamed to %2: %3 already "
                                                                  "holds a table or another object of that name.")
                                                       .arg(quoted(t.name), quoted(target), where)};
    }

    matchFields(w);
    findOrder(w);
    findIndex(w);
    findDesign(w);
    bool anything = w.renameTable || !w.dropped.isEmpty() || w.reorder || w.indexChanged || w.design.changed();
    for (const FieldPlan &p : w.fields)
        anything = anything || p.old < 0 || p.renamed || p.changed;
    w.plan.strategy = !anything   ? BuildPlan::Strategy::None
                      : w.reorder ? BuildPlan::Strategy::Rebuild
                                  : BuildPlan::Strategy::InPlace;
    if (counting && w.dropped.isEmpty())
        w.plan.records = recordCount(t, false);

    // What depends on the table matters only to removals, changes and a new order.
    bool risky = !w.dropped.isEmpty() || w.reorder;
    for (const FieldPlan &p : w.fields)
        risky = risky || p.changed;
    const QList<Dependent> deps = risky ? dependents(t.oid) : QList<Dependent>{};
    // Every change first, so that a refused plan still lists them all; then
    // what refuses, in the order the build meets it.
    listDrops(w, counting);
    QStringList names;
    QList<int> oldPositions;
    for (const FieldPlan &p : w.fields) {
        names << p.field.name;
        oldPositions << p.old;
        if (p.renamed)
            w.plan.changes << BuildPlans::Change(PlanChange::Kind::Rename, p.field.name, t.columns[p.old].name, p.field.name);
    }
    for (const FieldPlan &p : w.fields)
        if (p.old >= 0 && p.changed) {
            const FieldRow &was = t.columns[p.old].field;
            w.plan.changes << BuildPlans::Change(was.type == p.field.type ? PlanChange::Kind::Resize : PlanChange::Kind::Retype,
                                                 p.field.name, PgTypes::TypeText(was), PgTypes::TypeText(p.field));
        }
    for (const FieldPlan &p : w.fields)
        if (p.old < 0)
            w.plan.changes << BuildPlans::Change(PlanChange::Kind::Add, p.field.name, {}, PgTypes::TypeText(p.field));
    w.plan.changes << BuildPlans::Moves(names, oldPositions);
    if (w.indexChanged)
        w.plan.changes << BuildPlans::Change(PlanChange::Kind::Index, {}, BuildPlans::IndexText(w.original), BuildPlans::IndexText(w.index));
    listDesign(w);
    if (risky)
        listViews(w);

    checkInherited(w);
    checkDrops(w, deps);
    checkViews(w, checking);
    checkChanges(w, deps, checking);
    if (w.reorder)
        checkReorder(w, deps);
    checkDesign(w, checking, counting);
    for (const QString &o : w.droppedObjects)
        w.plan.warnings
            << QStringLiteral("%1 uses a removed field and will be dropped.").arg(o.at(0).toUpper() + o.mid(1));
    warnFunctions(w);
    w.plan.warnings << w.functionWarnings;
}

// Whether a function's text mentions a field: as a quoted name, or, for a
// name PostgreSQL folds to itself, as a word in any letter case.
static bool mentions(const QString &source, const QString &field)
{
    QString quotedName = field;
    quotedName.replace(QLatin1Char('"'), QLatin1String("\"\""));
    if (source.contains(QLatin1Char('"') + quotedName + QLatin1Char('"')))
        return true;
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_$]*$"));
    if (!plain.match(field).hasMatch())
        return false;
    const QRegularExpression word(QStringLiteral("(?<![\\w$\"])%1(?![\\w$\"])").arg(QRegularExpression::escape(field)),
                                  QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return word.match(source).hasMatch();
}

// PostgreSQL does not follow a field into the text of a function: one that
// names a removed or renamed field is worth a warning.
void PostgresDriver::Impl::warnFunctions(Work &w)
{
    QList<QPair<QString, QString>> fields; // old name, what happens to it
    for (int pos : w.dropped)
        fields.append({w.t.columns[pos].name, QStringLiteral("removed")});
    for (const FieldPlan &p : w.fields)
        if (p.renamed)
            fields.append({w.t.columns[p.old].name, QStringLiteral("renamed %1").arg(quoted(p.field.name))});
    if (fields.isEmpty())
        return;
    for (const auto &[function, source] : functionsNaming(w.t))
        for (const auto &[field, fate] : fields)
            if (mentions(source, field)) {
                w.functionWarnings << QStringLiteral("The function %1 mentions the field %2, which will be %3; it "
                                                     "may fail when it runs.")
                                          .arg(quoted(function), quoted(field), fate);
                w.functionsBuilt << QStringLiteral("The function %1 mentions the field %2, which was %3; it may "
                                                   "fail when it runs.")
                                        .arg(quoted(function), quoted(field), fate);
            }
}

void PostgresDriver::Impl::analyzeNew(Work &w, const QString &target)
{
    w.isNew = true;
    w.plan.strategy = BuildPlan::Strategy::Create;
    if (const QString p = nameProblem(target, false); !p.isEmpty())
        throw Refusal{DbStatus::BadName, QStringLiteral("The table %1 cannot be created: %2.").arg(quoted(target), p)};
    for (const FieldRow &f : *edit.fields()) {
        FieldPlan p;
        p.field = f;
        p.declared = PgTypes::Declare(f);
        w.fields << p;
        w.plan.changes << BuildPlans::Change(PlanChange::Kind::Add, f.name, {}, PgTypes::TypeText(f));
        if (const QString problem = nameProblem(f.name, true); !problem.isEmpty())
            throw Refusal{DbStatus::BadName, QStringLiteral("The field %1 of the table %2 cannot be created: %3.")
                                                 .arg(quoted(f.name), quoted(target), problem)};
    }
    if (edit.index()) {
        IndexRows rows;
        QStringList names;
        for (const FieldRow &f : *edit.fields())
            names << f.name;
        for (const IndexRow &r : *edit.index())
            if (const Names::Match m = Names::Find(names, r.field); m.index >= 0)
                rows.append({names[m.index], r.ascending});
        w.index = rows;
        w.indexChanged = true;
        w.plan.changes << BuildPlans::Change(PlanChange::Kind::Index, {}, {}, BuildPlans::IndexText(w.index));
    }
    findDesign(w);
    listDesign(w);
    checkDesign(w, true, false);
    if (nameTaken(target))
        throw Refusal{DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be created: %2 already holds a "
                                                              "table or another object of that name.")
                                                   .arg(quoted(target), where)};
}

// Pairs the field list with the table's columns: renames first, then by
// name (exactly, or the only one alike without letter case); the rest are
// new fields, and the columns left over are removed.
void PostgresDriver::Impl::matchFields(Work &w)
{
    const Table &t = w.t;
    QStringList stored;
    for (const Column &c : t.columns)
        stored << c.name;
    // Renames, by the column they take away.
    QHash<int, QString> renameTo;
    for (const FieldRename &r : edit.renames()) {
        const Names::Match m = Names::Find(stored, r.from);
        if (m.index < 0)
            throw Refusal{DbStatus::BadField, m.ambiguous() ? QStringLiteral("The field %1 to be renamed could be more "
                                                                             "than one field of the table %2; give it "
                                                                             "exactly as it is spelled.")
                                                                  .arg(quoted(r.from), quoted(t.name))
                                                            : QStringLiteral("The field %1 to be renamed is not in the "
                                                                             "table %2.")
                                                                  .arg(quoted(r.from), quoted(t.name))};
        if (stored[m.index] != r.to)
            renameTo.insert(m.index, r.to);
    }
    QStringList matchable = stored; // a renamed column is no longer found by its old name
    for (auto it = renameTo.cbegin(); it != renameTo.cend(); ++it)
        matchable[it.key()] = QString(QChar(0));

    QList<bool> used(t.columns.size(), false);
    for (const FieldRow &f : *edit.fields()) {
        FieldPlan p;
        p.field = f;
        w.asked << f.name;
        for (auto it = renameTo.cbegin(); it != renameTo.cend() && p.old < 0; ++it)
            if (it.value() == f.name)
                p.old = it.key();
        for (auto it = renameTo.cbegin(); it != renameTo.cend() && p.old < 0; ++it)
            if (Names::SameFolded(it.value(), f.name))
                p.old = it.key();
        if (p.old >= 0) {
            p.renamed = true;
            p.field.name = renameTo.value(p.old);
            if (const QString problem = nameProblem(p.field.name, true); !problem.isEmpty())
                throw Refusal{DbStatus::BadName,
                              QStringLiteral("The field %1 of the table %2 cannot be renamed to %3: "
                                             "%4.")
                                  .arg(quoted(stored[p.old]), quoted(t.name), quoted(p.field.name), problem)};
        } else {
            const Names::Match m = Names::Find(matchable, f.name);
            if (m.ambiguous())
                throw Refusal{DbStatus::BadField,
                              QStringLiteral("The field %1 could be more than one field of the table "
                                             "%2; give it exactly as it is spelled.")
                                  .arg(quoted(f.name), quoted(t.name))};
            if (m.index >= 0) {
                p.old = m.index;
                p.field.name = stored[m.index];
            } else if (const QString problem = nameProblem(f.name, true); !problem.isEmpty()) {
                throw Refusal{DbStatus::BadName, QStringLiteral("The field %1 cannot be added to the table %2: %3.")
                                                     .arg(quoted(f.name), quoted(t.name), problem)};
            }
        }
        if (p.old >= 0) {
            if (used[p.old])
                throw Refusal{DbStatus::BadField,
                              QStringLiteral("Two fields of the list for the table %1 are its field "
                                             "%2.")
                                  .arg(quoted(t.name), quoted(stored[p.old]))};
            used[p.old] = true;
            const Column &c = t.columns[p.old];
            p.changed = c.field.type != p.field.type || c.field.length != p.field.length
                        || c.field.decimals != p.field.decimals;
            if (p.changed)
                p.declared = PgTypes::Declare(p.field, c.field.type == p.field.type ? c.base.baseName : QString());
        } else {
            p.declared = PgTypes::Declare(p.field);
        }
        w.fields << p;
    }
    for (auto it = renameTo.cbegin(); it != renameTo.cend(); ++it)
        if (!used[it.key()])
            throw Refusal{DbStatus::BadField, QStringLiteral("The field %1 of the table %2 is renamed to %3, which is "
                                                             "not in its list of fields.")
                                                  .arg(quoted(stored[it.key()]), quoted(t.name), quoted(it.value()))};
    for (int i = 0; i < t.columns.size(); ++i)
        if (!used[i]) {
            w.dropped << i;
            w.droppedNumbers.insert(t.columns[i].attnum);
        }
}

// The order: fields outside a longest run that keeps its order move; a new
// field anywhere but at the end means a new order too.
void PostgresDriver::Impl::findOrder(Work &w)
{
    QList<int> oldPositions;
    bool newBeforeKept = false, seenNew = false;
    for (const FieldPlan &p : w.fields) {
        oldPositions << p.old;
        newBeforeKept = newBeforeKept || (seenNew && p.old >= 0);
        seenNew = seenNew || p.old < 0;
    }
    w.moved = BuildPlans::Moved(oldPositions);
    w.reorder = !w.moved.isEmpty() || newBeforeKept;
}

// The index, in final field names. When the caller gives the index, the
// editor's index is theirs to keep, change or drop.
void PostgresDriver::Impl::findIndex(Work &w)
{
    const Table &t = w.t;
    std::optional<IndexRows> current;
    if (t.index) {
        IndexRows rows;
        w.original = IndexRows{};
        bool lost = false;
        for (const auto &[attnum, asc] : t.index->keys) {
            const int pos = t.position(attnum);
            lost = lost || w.droppedNumbers.contains(attnum);
            w.original->append({t.columns.value(pos).name, asc});
            for (const FieldPlan &p : w.fields)
                if (p.old == pos)
                    rows.append({p.field.name, asc});
        }
        if (!lost)
            current = rows;
    }
    if (edit.indexGiven()) {
        if (edit.index()) {
            IndexRows rows;
            for (const IndexRow &r : *edit.index()) {
                const Names::Match m = Names::Find(w.asked, r.field);
                if (m.index < 0)
                    throw Refusal{DbStatus::BadField, QStringLiteral("The index of the table %1 names the field %2, "
                                                                     "which the table does not have.")
                                                          .arg(quoted(t.name), quoted(r.field))};
                rows.append({w.fields[m.index].field.name, r.ascending});
            }
            w.index = rows;
        }
        w.indexChanged = t.index ? !(current && sameIndex(current, w.index)) : w.index.has_value();
    } else {
        w.index = current;
    }
}

// Removed fields, with the values they hold (for a plan).
void PostgresDriver::Impl::listDrops(Work &w, bool counting)
{
    const Table &t = w.t;
    if (w.dropped.isEmpty())
        return;
    QStringList counts;
    for (int pos : w.dropped) {
        const Column &c = t.columns[pos];
        const QString col = q(c.name);
        counts << (c.base.category == QLatin1String("S")
                       ? QStringLiteral("count(*) FILTER (WHERE %1 IS NOT NULL AND %1::text <> '')").arg(col)
                       : QStringLiteral("count(%1)").arg(col));
    }
    std::optional<Pg::Result> values;
    if (counting) {
        values = conn.exec(
            QStringLiteral("SELECT count(*), %1 FROM %2").arg(counts.join(QStringLiteral(", ")), qualified(t.name)));
        w.plan.records = values->integer(0, 0);
    }
    for (int k = 0; k < w.dropped.size(); ++k) {
        const Column &c = t.columns[w.dropped[k]];
        PlanChange ch = BuildPlans::Change(PlanChange::Kind::Drop, c.name, PgTypes::TypeText(c.field));
        if (values)
            ch.values = values->integer(0, k + 1);
        w.plan.changes << ch;
    }
}

// A field that a partition or a child table has from its parent is the
// parent's to remove, rename or change; the server refuses it here.
void PostgresDriver::Impl::checkInherited(Work &w)
{
    const Table &t = w.t;
    auto refuse = [&](const Column &c, const QString &what) {
        const QString parent = conn.one(
            QStringLiteral("SELECT p.relname FROM pg_catalog.pg_inherits i JOIN pg_catalog.pg_class p ON p.oid = "
                           "i.inhparent JOIN pg_catalog.pg_attribute a ON a.attrelid = p.oid AND a.attname = $2 AND "
                           "NOT a.attisdropped WHERE i.inhrelid = $1::oid ORDER BY i.inhseqno LIMIT 1"),
            {t.oid, c.name});
        throw Refusal{DbStatus::Unsupported,
                      QStringLiteral("The field %1 of the table %2 cannot be %3: the table is %4 %5 and has the field "
                                     "from it, so the field changes there, for all of them. Nothing was changed.")
                          .arg(quoted(c.name), quoted(t.name), what,
                               t.partition ? QStringLiteral("a partition of") : QStringLiteral("a child of"),
                               quoted(parent))};
    };
    for (int pos : w.dropped)
        if (t.columns[pos].inherited)
            refuse(t.columns[pos], QStringLiteral("removed"));
    for (const FieldPlan &p : w.fields) {
        if (p.old < 0 || !t.columns[p.old].inherited)
            continue;
        if (p.renamed)
            refuse(t.columns[p.old], QStringLiteral("renamed"));
        if (p.changed)
            refuse(t.columns[p.old], QStringLiteral("given another type or size"));
    }
}

// What goes with the removed fields is noted; what still needs them refuses.
void PostgresDriver::Impl::checkDrops(Work &w, const QList<Dependent> &deps)
{
    const Table &t = w.t;
    for (int pos : w.dropped) {
        const Column &c = t.columns[pos];
        QSet<QString> seen;
        for (const Dependent &d : dependentsOf(deps, c.attnum)) {
            if (seen.contains(d.phrase()))
                continue;
            seen.insert(d.phrase());
            switch (d.kind) {
            case Dependent::Kind::Sequence:
            case Dependent::Kind::Default:
                continue; // they belong to the field
            case Dependent::Kind::Index:
                if (!(edit.indexGiven() && t.index && d.name == t.index->name))
                    w.droppedObjects << d.phrase();
                continue;
            case Dependent::Kind::Constraint: {
                bool all = true;
                for (int a : d.columns)
                    all = all && w.droppedNumbers.contains(a);
                if (all) {
                    w.droppedObjects << d.phrase();
                    continue;
                }
                break;
            }
            default:
                break;
            }
            throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 cannot be removed from the table %2: %3 "
                                                          "uses it. Nothing was changed.")
                                               .arg(quoted(c.name), quoted(t.name), d.phrase())};
        }
    }
}

// Type and size changes: what the server cannot carry along refuses, and
// so do values that would not survive.
void PostgresDriver::Impl::checkChanges(Work &w, const QList<Dependent> &deps, bool checking)
{
    const Table &t = w.t;
    for (const FieldPlan &p : w.fields) {
        if (p.old < 0 || !p.changed)
            continue;
        const Column &c = t.columns[p.old];
        for (const Dependent &d : dependentsOf(deps, c.attnum)) {
            switch (d.kind) {
            case Dependent::Kind::Index:
            case Dependent::Kind::Constraint:
            case Dependent::Kind::ForeignKey:
            case Dependent::Kind::Default:
            case Dependent::Kind::Sequence:
            case Dependent::Kind::Statistics:
                continue; // the server makes them again for the new type
            case Dependent::Kind::View:
                continue; // made again around the change (checkViews)
            default:
                throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 of the table %2 cannot change its type: %3 "
                                                              "uses it. Nothing was changed.")
                                                   .arg(quoted(c.name), quoted(t.name), d.phrase())};
            }
        }
        if (checking)
            checkValues(w, p);
    }
}

// A new order makes the table again: only what can be made again may
// depend on it (views are, with the table).
void PostgresDriver::Impl::checkReorder(Work &w, const QList<Dependent> &deps)
{
    const Table &t = w.t;
    auto refuse = [&](const QString &why) {
        throw Refusal{DbStatus::Unsupported, QStringLiteral("The fields of the table %1 cannot be put in a new "
                                                            "order: %2, and a new order means making the table "
                                                            "again. Nothing was changed.")
                                                 .arg(quoted(t.name), why)};
    };
    if (t.relkind == QLatin1String("p"))
        refuse(QStringLiteral("it is partitioned"));
    if (t.partition || t.inherits || t.inherited)
        refuse(QStringLiteral("it takes part in table inheritance"));
    if (t.typed)
        refuse(QStringLiteral("its fields come from a composite type"));
    if (!t.extension.isEmpty())
        refuse(QStringLiteral("it belongs to the extension %1").arg(quoted(t.extension)));
    QSet<QString> views; // made again with the table, fields of their type with them
    for (const PgDrv::ViewRef &v : w.views)
        views.insert(v.oid);
    QStringList blockers;
    for (const Dependent &d : deps)
        if (d.kind == Dependent::Kind::Other && !views.contains(d.relation) && !blockers.contains(d.phrase()))
            blockers << d.phrase();
    if (!blockers.isEmpty())
        throw Refusal{DbStatus::InUse,
                      QStringLiteral("The fields of the table %1 cannot be put in a new order: %2 "
                                     "%3 on the table, and a new order means making the table "
                                     "again. Nothing was changed.")
                          .arg(quoted(t.name), blockers.join(QStringLiteral(", ")),
                               blockers.size() == 1 ? QStringLiteral("depends") : QStringLiteral("depend"))};
    const QStringList positional = positionalTriggers(t);
    if (!positional.isEmpty())
        throw Refusal{DbStatus::InUse, QStringLiteral("The fields of the table %1 cannot be put in a new order: %2. "
                                                      "Nothing was changed.")
                                           .arg(quoted(t.name), positional.join(QStringLiteral("; ")))};
}
