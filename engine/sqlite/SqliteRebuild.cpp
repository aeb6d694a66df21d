// Carrying out a build: a new table, a rebuilt one, a renamed one, a new
// index; and deleting one. Every change runs in one transaction.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/Names.h"

#include <QFile>
#include <QRegularExpression>

using namespace SqliteImpl;

namespace {

struct CopyProgress {
    qint64 done = 0;
    qint64 total = 0;
    std::function<void(qint64, qint64)> report;
};

void copyProgress(sqlite3_context *ctx, int, sqlite3_value **)
{
    auto *p = static_cast<CopyProgress *>(sqlite3_user_data(ctx));
    if ((++p->done % kProgressEvery) == 0 && p->report) {
        try {
            p->report(p->done, p->total);
        } catch (...) {
            sqlite3_result_error(ctx, "the progress display failed", -1);
            return;
        }
    }
    sqlite3_result_int(ctx, 1);
}

QStringList updateOfColumns(const QString &triggerSql)
{
    QStringList out;
    const auto toks = SqlText::Tokenize(triggerSql);
    for (int i = 0; i + 1 < toks.size(); ++i) {
        if (!SqlText::IsKeyword(triggerSql, toks[i], "UPDATE") || !SqlText::IsKeyword(triggerSql, toks[i + 1], "OF"))
            continue;
        for (int k = i + 2; k < toks.size() && !SqlText::IsKeyword(triggerSql, toks[k], "ON"); ++k)
            if (toks[k].kind != SqlText::Kind::Punct)
                out << SqlText::IdentValue(triggerSql, toks[k]);
        break;
    }
    return out;
}

// A journal that a failed write left for the next reader to play back.
bool hotJournal(const QString &dbPath)
{
    QFile journal(dbPath + QStringLiteral("-journal"));
    if (!journal.open(QIODevice::ReadOnly))
        return false;
    static const char magic[] = {char(0xd9), char(0xd5), char(0x05), char(0xf9),
                                 char(0x20), char(0xa1), char(0x63), char(0xd7)};
    return journal.read(8) == QByteArray(magic, 8);
}

} // namespace

// Runs a change in one transaction with foreign keys off, as SQLite's
// procedure for table changes asks; any failure rolls it all back, and so
// does the end of a change that is only tried.
void SqliteDriver::Impl::change(const std::function<void()> &body, bool keep)
{
    step = QStringLiteral("starting the change");
    const bool fk = queryInt(QStringLiteral("PRAGMA foreign_keys")) != 0;
    const bool legacy = queryInt(QStringLiteral("PRAGMA legacy_alter_table")) != 0;
    auto restore = [&] {
        if (!db)
            return;
        sqlite3_exec(db, legacy ? "PRAGMA legacy_alter_table = ON" : "PRAGMA legacy_alter_table = OFF", nullptr,
                     nullptr, nullptr);
        setLegacyQuotes(false);
        if (fk)
            sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    };
    if (fk)
        exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    try {
        exec(QStringLiteral("BEGIN IMMEDIATE"));
        body();
        if (keep) {
            step = QStringLiteral("saving the changes");
            exec(QStringLiteral("COMMIT"));
        } else {
            exec(QStringLiteral("ROLLBACK"));
        }
    } catch (...) {
        recoverAfterFailure();
        restore();
        throw;
    }
    restore();
}

// After a failure the file must be as it was before the call returns. A
// write that failed half way (a full disk) can leave the old pages in a hot
// journal for the next reader to put back: read at once, so that happens
// now, and open the file afresh when even that fails.
void SqliteDriver::Impl::recoverAfterFailure()
{
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    // Only a journal left behind is a reason to start afresh; a read that
    // failed for another program's lock is not.
    if (!hotJournal(path))
        return;
    sqlite3_close_v2(db);
    db = nullptr;
    const QHash<qint16, QString> said = errors; // reopening must not overwrite the failure's sentence
    openConnection(false);
    errors = said;
}

void SqliteDriver::Impl::setLegacyAlter(bool on)
{
    exec(on ? QStringLiteral("PRAGMA legacy_alter_table = ON") : QStringLiteral("PRAGMA legacy_alter_table = OFF"));
}

// Runs a statement made of the schema's own text, read as SQLite reads the
// schema (double-quoted text that names nothing is a string there).
void SqliteDriver::Impl::createStored(const QString &sql)
{
    setLegacyQuotes(true);
    try {
        exec(sql);
    } catch (...) {
        setLegacyQuotes(false);
        throw;
    }
    setLegacyQuotes(false);
}

// The new structure, tried on an empty table under the real name, so a
// change that would break a trigger, a view, an index or a constraint is
// refused before any record is copied. A table whose own CHECK or index
// names it cannot be set aside for the trial; its build checks the same
// at the end.
QStringList SqliteDriver::Impl::tryStructure(const TableInfo &t, RebuildPlan &plan, const Dependents &deps,
                                             const Breakage &before, bool views)
{
    const QHash<QString, QStringList> viewsBefore = views ? viewColumns() : QHash<QString, QStringList>{};
    step = QStringLiteral("checking the new structure");
    exec(QStringLiteral("SAVEPOINT vodb_try"));
    setLegacyAlter(true);
    const QString aside = scratchName("old", t.name);
    try {
        exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(t.name), q(aside)));
    } catch (const SqlError &e) {
        if ((e.code & 0xff) != SQLITE_ERROR)
            throw; // a lock, the disk: not the table's own text
        exec(QStringLiteral("ROLLBACK TO vodb_try"));
        exec(QStringLiteral("RELEASE vodb_try"));
        setLegacyAlter(false);
        // Another object of the file that SQLite cannot read again (an index
        // on a collation only its application registers, a broken view)
        // fails the build's last rename too: a plan says so now, a build
        // before it copies anything. The table's own text is made anew.
        if (const QString other = failingObject(e.message);
            !other.isEmpty() && !SqlText::SameIdent(other, aside) && !ownsObject(t, other)) {
            step = QStringLiteral("renaming the new table");
            throw;
        }
        return {};
    }
    createNewTable(t, plan, t.name);
    const QStringList dropped = finishStructure(t, plan, deps, before, true);
    if (views)
        addViewWarnings(t, plan, viewsBefore, true);
    exec(QStringLiteral("ROLLBACK TO vodb_try"));
    exec(QStringLiteral("RELEASE vodb_try"));
    setLegacyAlter(false);
    return dropped;
}

// The object SQLite names when the schema cannot be read again after a
// rename ("error in index people_name after rename: ...").
QString SqliteDriver::Impl::failingObject(const QString &message)
{
    static const QRegularExpression re(QStringLiteral("^error in (?:index|view|trigger|table) (.+?)(?: after rename)?: "));
    const QRegularExpressionMatch m = re.match(message);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool SqliteDriver::Impl::ownsObject(const TableInfo &t, const QString &name)
{
    if (SqlText::SameIdent(name, t.name))
        return true;
    for (const IndexInfo &ix : t.indexes)
        if (SqlText::SameIdent(name, ix.name))
            return true;
    for (const TriggerInfo &tr : t.triggers)
        if (SqlText::SameIdent(name, tr.name) && SqlText::SameIdent(tr.table, t.name))
            return true;
    // Indexes SQLite makes for a UNIQUE or PRIMARY KEY go with the table too.
    return name.startsWith(QStringLiteral("sqlite_autoindex_") + t.name + QLatin1Char('_'));
}

void SqliteDriver::Impl::addViewWarnings(const TableInfo &t, RebuildPlan &plan,
                                         const QHash<QString, QStringList> &viewsBefore, bool planned)
{
    for (const QString &v : reorderedViews(viewsBefore, viewColumns()))
        plan.warnings << (planned ? QStringLiteral("The view %1 shows all fields of a table it reads, so its columns "
                                                   "will change with the table %2: a program that reads the view by "
                                                   "position will get other values.")
                                  : QStringLiteral("The view %1 shows all fields of a table it reads, so its columns "
                                                   "changed with the table %2: a program that reads the view by "
                                                   "position now gets other values."))
                             .arg(Quoted(v), Quoted(t.name));
}

void SqliteDriver::Impl::createNewTable(const TableInfo &t, const RebuildPlan &plan, const QString &name)
{
    try {
        createStored(createTableSql(name, plan.columns, plan.parsed, t.name));
    } catch (const SqlError &e) {
        if ((e.code & 0xff) != SQLITE_ERROR)
            throw;
        const QString field = removedFieldIn(e.message, plan.removed);
        if (!field.isEmpty())
            throw Refusal{DbStatus::InUse,
                          QStringLiteral("The field %1 cannot be removed from the table %2: a constraint or a "
                                         "generated field of the table uses it. Nothing was changed.")
                              .arg(Quoted(field), Quoted(t.name))};
        throw Refusal{DbStatus::BadField, QStringLiteral("The table %1 cannot be built: its new definition is not "
                                                         "valid (%2). Nothing was changed.")
                                              .arg(Quoted(t.name), e.message)};
    }
}

// With the new table in place under its name: its indexes and triggers,
// the triggers elsewhere that got their columns, and the check that all
// that depends on the table still works. Returns the indexes that went
// because a field they used is gone. A trial makes its indexes and
// triggers under scratch names, beside the old ones.
QStringList SqliteDriver::Impl::finishStructure(const TableInfo &t, const RebuildPlan &plan, const Dependents &deps,
                                                const Breakage &before, bool trial)
{
    QStringList dropped;
    for (const PlannedIndex &ix : plan.indexes) {
        step = QStringLiteral("creating the index %1").arg(Quoted(ix.name));
        const QString renamed = trial ? SqlText::ReplaceCreatedName(ix.sql, scratchName("index", ix.name)) : QString();
        try {
            createStored(renamed.isEmpty() ? ix.sql : renamed);
        } catch (const SqlError &e) {
            if ((e.code & 0xff) != SQLITE_ERROR)
                throw;
            if (!ix.editor && e.message.contains(QLatin1String("no such column"))) {
                dropped << ix.name;
                continue;
            }
            throw Refusal{DbStatus::BadField,
                          QStringLiteral("The index %1 of the table %2 cannot be built: %3. Nothing was changed.")
                              .arg(Quoted(ix.name), Quoted(t.name), e.message)};
        }
    }
    for (const TriggerInfo &tr : plan.ownTriggers) {
        for (const QString &col : updateOfColumns(tr.sql))
            for (const QString &r : plan.removed)
                if (SqlText::SameIdent(col, r))
                    throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 cannot be removed from the table "
                                                                  "%2: the trigger %3 uses it. Nothing was changed.")
                                                       .arg(Quoted(r), Quoted(t.name), Quoted(tr.name))};
        step = QStringLiteral("creating the trigger %1").arg(Quoted(tr.name));
        const QString renamed = trial ? SqlText::ReplaceCreatedName(tr.sql, scratchName("trigger", tr.name)) : QString();
        try {
            createStored(renamed.isEmpty() ? tr.sql : renamed);
        } catch (const SqlError &e) {
            if ((e.code & 0xff) != SQLITE_ERROR)
                throw;
            throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: the trigger %2 would no "
                                                          "longer work (%3). Nothing was changed.")
                                               .arg(Quoted(t.name), Quoted(tr.name), e.message)};
        }
    }
    remakeOtherTriggers(plan);
    step = QStringLiteral("checking the views and triggers");
    refuseNewlyBroken(before, broken(deps), deps, t.name, plan.removed, false);
    return dropped;
}

// Triggers of other tables and views whose INSERTs got their columns, made
// again in their order.
void SqliteDriver::Impl::remakeOtherTriggers(const RebuildPlan &plan)
{
    for (const TriggerInfo &tr : plan.otherTriggers) {
        step = QStringLiteral("making the trigger %1 again").arg(Quoted(tr.name));
        exec(QStringLiteral("DROP TRIGGER ") + q(tr.name));
    }
    for (const TriggerInfo &tr : plan.otherTriggers) {
        step = QStringLiteral("making the trigger %1 again").arg(Quoted(tr.name));
        createStored(tr.sql);
    }
}

// Whether the new table's key is an alias of its rowid, so the rowid
// comes with that column instead of being copied on its own.
bool SqliteDriver::Impl::hasRowidAlias(const QString &fresh, const TableInfo &t, const QList<PlanColumn> &plan)
{
    if (t.parsed.withoutRowid)
        return false;
    Stmt s(db, QStringLiteral("SELECT name, type FROM pragma_table_info(?1) WHERE pk > 0"));
    s.bind(1, fresh);
    QStringList pk, types;
    while (s.step()) {
        pk << s.text(0);
        types << s.text(1);
    }
    if (pk.size() != 1 || !SqlText::SameIdent(types.first(), QStringLiteral("INTEGER")))
        return false;
    for (const auto &p : plan)
        if (p.oldIndex >= 0 && SqlText::SameIdent(p.name, pk.first()))
            return !t.columns[p.oldIndex].def.primaryKeyDesc; // SQLite's "PRIMARY KEY DESC" quirk
    return true;
}

// The table's AUTOINCREMENT counter, when it has one.
std::optional<qint64> SqliteDriver::Impl::autoincrementCounter(const QString &table)
{
    if (queryInt(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_sequence'")) == 0)
        return std::nullopt;
    Stmt s(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"));
    s.bind(1, table);
    if (s.step())
        return s.integer(0);
    return std::nullopt;
}

// The counter stays where it was, even past the highest key left.
void SqliteDriver::Impl::keepAutoincrementCounter(const TableInfo &t, const QList<PlanColumn> &plan,
                                                 std::optional<qint64> sequence)
{
    bool autoinc = false;
    for (const auto &p : plan)
        autoinc = autoinc || (p.oldIndex >= 0 && t.columns[p.oldIndex].def.autoincrement
                              && SqlText::Mentions(p.itemText, QStringLiteral("AUTOINCREMENT")));
    if (!sequence || !autoinc)
        return;
    step = QStringLiteral("keeping the AUTOINCREMENT counter");
    Stmt up(db, QStringLiteral("UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2"));
    up.bind(1, t.name).bind(2, *sequence);
    up.step();
    Stmt ins(db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)"));
    ins.bind(1, t.name).bind(2, *sequence);
    ins.step();
}

bool SqliteDriver::Impl::hasStatistics(const QString &table)
{
    if (queryInt(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'")) == 0)
        return false;
    return queryInt(QStringLiteral("SELECT count(*) FROM sqlite_stat1 WHERE tbl = ?1 COLLATE NOCASE"), {table}) > 0;
}

// Copies every record into the new table `fresh` by column name, keeping the rowid.
void SqliteDriver::Impl::copyRecords(const TableInfo &t, const QString &fresh, const QList<PlanColumn> &plan)
{
    step = QStringLiteral("copying the records");
    QStringList into, select;
    QString rowid;
    if (!t.parsed.withoutRowid && !hasRowidAlias(fresh, t, plan)) {
        for (const char *alias : {"rowid", "_rowid_", "oid"}) {
            const QString a = QLatin1String(alias);
            bool clash = false;
            for (const auto &c : t.columns)
                clash = clash || SqlText::SameIdent(c.name, a);
            for (const auto &p : plan)
                clash = clash || SqlText::SameIdent(p.name, a);
            if (!clash) {
                rowid = a;
                into << a;
                select << a;
                break;
            }
        }
    }
    QList<const PlanColumn *> copied;
    for (const auto &p : plan)
        if (p.oldIndex >= 0 && !p.generated)
            copied << &p;
    // The widest table SQLite allows has no room for the rowid beside its
    // columns in one result row: one plain column then follows in a second step.
    const PlanColumn *carried = nullptr;
    if (!rowid.isEmpty() && copied.size() + 1 > sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1)) {
        for (const PlanColumn *p : copied) {
            const Column &c = t.columns[p->oldIndex];
            bool plain = c.def.text.mid(c.def.typeEnd).trimmed().isEmpty() && p->fill.isEmpty();
            for (const SqlText::TableConstraint &k : t.parsed.constraints)
                plain = plain && !SqlText::Mentions(k.text, p->name);
            if (plain) {
                carried = p;
                break;
            }
        }
        if (!carried)
            throw Refusal{DbStatus::Unsupported,
                          QStringLiteral("The table %1 cannot be rebuilt: it has as many fields as SQLite allows, "
                                         "and each of them carries a constraint, so its records cannot be copied "
                                         "with their record numbers. Nothing was changed.")
                              .arg(Quoted(t.name))};
    }
    for (const PlanColumn *p : copied)
        if (p != carried) {
            into << q(p->name);
            // A field made required takes its default where it held none.
            select << (p->fill.isEmpty() ? q(t.columns[p->oldIndex].name)
                                         : QStringLiteral("coalesce(%1, %2)").arg(q(t.columns[p->oldIndex].name), p->fill));
        }
    if (select.isEmpty())
        return;
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                               .arg(q(fresh), into.join(u", "), select.join(u", "), q(t.name));
    if (!watched()) {
        exec(insert);
    } else {
        CopyProgress prog;
        prog.report = progress;
        prog.total = queryInt(QStringLiteral("SELECT count(*) FROM ") + q(t.name));
        sqlite3_create_function_v2(db, "vodb_progress", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, &prog, copyProgress,
                                   nullptr, nullptr, nullptr);
        struct Unregister {
            sqlite3 *db;
            ~Unregister()
            {
                sqlite3_create_function_v2(db, "vodb_progress", 0, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
            }
        } unregister{db};
        progress(0, prog.total);
        exec(insert + QStringLiteral(" WHERE vodb_progress()"));
        progress(prog.done, prog.total);
    }
    if (carried)
        exec(QStringLiteral("UPDATE %1 SET %2 = o.%3 FROM %4 AS o WHERE o.%5 = %1.%5")
                 .arg(q(fresh), q(carried->name), q(t.columns[carried->oldIndex].name), q(t.name), rowid));
}

Dependents SqliteDriver::Impl::dependentsWithOwn(const TableInfo &t)
{
    Dependents deps = dependents(t.name);
    const QString own = SqlText::IdentKey(t.name);
    if (!deps.triggersOf.contains(own) && !t.triggers.isEmpty()) {
        deps.triggerTables << t.name;
        deps.triggersOf[own] = t.triggers;
    }
    return deps;
}

// What a rebuild refuses before it writes: a removed field that a foreign
// key points at, and stored values a changed field could not keep.
void SqliteDriver::Impl::preCopyChecks(const TableInfo &t, const RebuildPlan &plan)
{
    step = QStringLiteral("checking the foreign keys");
    refuseReferencedRemovals(t.name, plan.removed);
    for (const auto &p : plan.columns)
        if (p.changed && !p.generated)
            checkValues(t, p);
}

// SQLite's procedure for general table changes, inside change(): the new
// table under a scratch name, the records copied, the old table dropped,
// the new one renamed. Returns the indexes that went.
QStringList SqliteDriver::Impl::rebuild(const TableInfo &t, RebuildPlan &plan)
{
    preCopyChecks(t, plan);
    const Dependents deps = dependentsWithOwn(t);
    step = QStringLiteral("checking the views and triggers");
    const Breakage before = broken(deps);
    const QHash<QString, QStringList> viewsBefore = viewColumns();
    const QStringList fkTables = foreignKeyTables(t.name);
    step = QStringLiteral("checking the foreign keys");
    // Keys that were already broken before (a mismatch) are not this change's business.
    std::optional<qint64> fkBefore;
    try {
        fkBefore = foreignKeyViolations(fkTables);
    } catch (const SqlError &) {
    }
    const std::optional<qint64> sequence = autoincrementCounter(t.name);

    tryStructure(t, plan, deps, before, false);

    step = QStringLiteral("creating the new table");
    const QString fresh = scratchName("new", t.name);
    createNewTable(t, plan, fresh);
    copyRecords(t, fresh, plan.columns);
    step = QStringLiteral("removing the old table");
    exec(QStringLiteral("DROP TABLE ") + q(t.name));
    step = QStringLiteral("renaming the new table");
    setLegacyAlter(true); // the views naming the table point at nothing until this is done
    exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(fresh), q(t.name)));
    setLegacyAlter(false);

    const QStringList dropped = finishStructure(t, plan, deps, before, false);
    addViewWarnings(t, plan, viewsBefore, false);
    keepAutoincrementCounter(t, plan.columns, sequence);
    step = QStringLiteral("checking the foreign keys");
    const qint64 fkAfter = fkBefore ? foreignKeyViolations(fkTables) : 0;
    if (fkBefore && fkAfter > *fkBefore)
        throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: %2 record(s) would no longer "
                                                      "match their foreign keys. Nothing was changed.")
                                           .arg(Quoted(t.name), Messages::Count(fkAfter - *fkBefore))};
    return dropped;
}

// The decision, step by step: the table renamed, its fields renamed, then
// either the rebuild or the new fields added in place, and the editor's
// index. A dry run for a plan does every step that takes the same time
// however many records there are, and tries the new structure on an empty
// table where the build would write records.
QStringList SqliteDriver::Impl::carryOut(const Decision &d, bool dry)
{
    TableInfo t = d.t;
    // SQLite follows a renamed table or field into views and triggers, not
    // into the virtual tables that read the table (a full-text index with
    // content='t'): those are checked here.
    Dependents readers;
    Breakage readersBefore;
    if (d.renameTable || !d.columnRenames.isEmpty()) {
        readers.virtuals = dependents(t.name).virtuals;
        readersBefore = broken(readers);
    }
    if (d.renameTable) {
        step = QStringLiteral("renaming the table %1 to %2").arg(Quoted(t.name), Quoted(d.target));
        setLegacyAlter(false); // every reference follows the new name
        exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(t.name), q(d.target)));
        t = loadTable(d.target);
    }
    if (!d.columnRenames.isEmpty()) {
        renameColumns(d, t);
        t = loadTable(t.name);
    }
    if (!readers.virtuals.isEmpty()) {
        step = QStringLiteral("checking the views and triggers");
        refuseNewlyBroken(readersBefore, broken(readers), readers, d.t.name, {}, false);
    }
    // The fields now name their columns exactly as the decision matched them.
    RebuildPlan plan = planRebuild(t);
    QStringList dropped;
    if (dry && (d.structural || !d.added.isEmpty())) {
        preCopyChecks(t, plan);
        const Dependents deps = dependentsWithOwn(t);
        step = QStringLiteral("checking the views and triggers");
        dropped = tryStructure(t, plan, deps, broken(deps), true);
    } else if (d.structural) {
        dropped = rebuild(t, plan);
    } else if (!d.added.isEmpty()) {
        // A view of "SELECT *" over a join shows the new field in the middle.
        const QHash<QString, QStringList> viewsBefore = viewColumns();
        addColumns(t, plan, d);
        addViewWarnings(t, plan, viewsBefore, false);
    }
    if (!dry && !d.structural && plan.wanted && (d.indexChanged || d.designIndexes))
        replaceDesignIndexes(t, plan.indexes);
    else if (!dry && !d.structural && d.indexChanged)
        replaceIndex(t, plan.columns);
    return warningsOf(plan, dropped, dry);
}

// Only the editor's index changes. The indexes made after it are made
// again after it, so it stays the first one the editor sees.
void SqliteDriver::Impl::replaceIndex(const TableInfo &t, const QList<PlanColumn> &plan)
{
    const QList<PlannedIndex> indexes = planIndexes(t, t.name, plan);
    if (t.editorIndex < 0) {
        step = QStringLiteral("creating the index %1").arg(Quoted(indexes.first().name));
        exec(indexes.first().sql);
        return;
    }
    for (int i = t.editorIndex; i < t.indexes.size(); ++i) {
        step = QStringLiteral("removing the index %1").arg(Quoted(t.indexes[i].name));
        exec(QStringLiteral("DROP INDEX ") + q(t.indexes[i].name));
    }
    // The plan lists the indexes before the editor's one unchanged.
    for (int i = t.editorIndex; i < indexes.size(); ++i) {
        step = QStringLiteral("creating the index %1").arg(Quoted(indexes[i].name));
        createStored(indexes[i].sql);
    }
}

qint16 SqliteDriver::Impl::buildExisting(const QString &target)
{
    const Decision d = decide(target);
    if (d.strategy == BuildPlan::Strategy::None) {
        edit.ClearRenames();
        return DbStatus::OK;
    }
    const bool statistics = hasStatistics(d.t.name);
    QStringList warnings;
    change([&] {
        warnings = carryOut(d, false);
        // The statistics follow the table: gathered again for what it is now.
        // Fields added or renamed in place leave every index as it was.
        if (statistics && (d.structural || d.indexChanged || d.designIndexes || d.renameTable)) {
            // RENAME TO leaves the statistics under the old name. When only
            // the name changed, the records and indexes are the same: the
            // statistics move with it instead of being gathered again.
            const bool moveOnly = !d.structural && !d.indexChanged && !d.designIndexes;
            step = moveOnly ? QStringLiteral("moving the statistics of the table %1").arg(Quoted(d.target))
                            : QStringLiteral("gathering the statistics of the table %1 again").arg(Quoted(d.target));
            if (d.renameTable)
                for (const char *stat : {"sqlite_stat1", "sqlite_stat4"})
                    if (queryInt(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = '%1'")
                                     .arg(QLatin1String(stat)))
                        > 0)
                        exec(moveOnly ? QStringLiteral("UPDATE %1 SET tbl = %2 WHERE tbl = %3")
                                            .arg(QLatin1String(stat), SqlText::QuoteString(d.target),
                                                 SqlText::QuoteString(d.t.name))
                                      : QStringLiteral("DELETE FROM %1 WHERE tbl = %2")
                                            .arg(QLatin1String(stat), SqlText::QuoteString(d.t.name)));
            if (!moveOnly)
                exec(QStringLiteral("ANALYZE main.") + q(d.target));
        }
    });
    edit.Built(d.target);
    if (warnings.isEmpty())
        return DbStatus::OK;
    return fail(DbStatus::Warning,
                QStringLiteral("The table %1 was built. ").arg(Quoted(d.target)) + warnings.join(QLatin1Char(' ')));
}

qint16 SqliteDriver::Impl::buildNew(const QString &target)
{
    checkNewTable(target);
    change([&] { createNew(target); });
    edit.Built(target);
    return DbStatus::OK;
}

void SqliteDriver::Impl::checkBuildable(const QString &target) const
{
    if (!db)
        throw Refusal{DbStatus::NotOpen,
                      QStringLiteral("No database is open, so the table %1 cannot be built.").arg(Quoted(target))};
    if (const auto r = edit.CheckBuildable(target))
        throw Refusal{r->status, r->text};
}

qint16 SqliteDriver::Impl::build(const QString &target)
{
    try {
        checkBuildable(target);
    } catch (const Refusal &r) {
        return fail(r.status, r.text);
    }
    scratch.clear();
    QString name = target;
    try {
        name = targetName(target);
        return edit.isNew() ? buildNew(name) : buildExisting(name);
    } catch (const Refusal &r) {
        return fail(r.status, r.text);
    } catch (const SqlError &e) {
        return changeFailure(QStringLiteral("The table %1 could not be built").arg(Quoted(name)), e);
    }
}

qint16 SqliteDriver::Impl::deleteTable(const QString &name)
{
    if (!db)
        return fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    scratch.clear();
    QString exact = name;
    try {
        const auto found = resolveTable(name);
        if (!found)
            return fail(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                .arg(Quoted(name), Quoted(fileName())));
        exact = *found;
        if (exact.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            return fail(DbStatus::Unsupported, QStringLiteral("The table %1 belongs to SQLite itself and cannot be "
                                                              "deleted.")
                                                   .arg(Quoted(exact)));
        for (const QString &child : foreignKeyTables(exact))
            if (!SqlText::SameIdent(child, exact))
                return fail(DbStatus::InUse, QStringLiteral("The table %1 cannot be deleted: a foreign key of the "
                                                            "table %2 refers to it.")
                                                 .arg(Quoted(exact), Quoted(child)));
        Dependents deps = dependents(exact);
        // Its own triggers go with it.
        deps.triggerTables.removeIf([&](const QString &t) { return SqlText::SameIdent(t, exact); });
        change([&] {
            step = QStringLiteral("checking the views and triggers");
            const auto before = broken(deps);
            step = QStringLiteral("removing the table");
            exec(QStringLiteral("DROP TABLE ") + q(exact));
            refuseNewlyBroken(before, broken(deps), deps, exact, {}, true);
        });
    } catch (const Refusal &r) {
        return fail(r.status, r.text);
    } catch (const SqlError &e) {
        return changeFailure(QStringLiteral("The table %1 could not be deleted").arg(Quoted(exact)), e);
    }
    if (edit.editing() && edit.table() == exact)
        edit.Clear();
    return DbStatus::OK;
}
