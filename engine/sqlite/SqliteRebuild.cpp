// Building tables: a new one, a rebuilt one, a renamed one, a new index;
// and deleting one.
#include "engine/sqlite/SqliteImpl.h"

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

} // namespace

// Runs a change in one transaction with foreign keys off, as SQLite's
// procedure for table changes asks; any failure rolls it all back.
void SqliteDriver::Impl::change(const std::function<void()> &body)
{
    step = QStringLiteral("starting the change");
    const bool fk = queryInt(QStringLiteral("PRAGMA foreign_keys")) != 0;
    const bool legacy = queryInt(QStringLiteral("PRAGMA legacy_alter_table")) != 0;
    auto restore = [&] {
        sqlite3_exec(db, legacy ? "PRAGMA legacy_alter_table = ON" : "PRAGMA legacy_alter_table = OFF", nullptr,
                     nullptr, nullptr);
        if (fk)
            sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    };
    if (fk)
        exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    try {
        exec(QStringLiteral("BEGIN IMMEDIATE"));
        body();
        step = QStringLiteral("saving the changes");
        exec(QStringLiteral("COMMIT"));
    } catch (...) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        restore();
        throw;
    }
    restore();
}

void SqliteDriver::Impl::setLegacyAlter(bool on)
{
    exec(on ? QStringLiteral("PRAGMA legacy_alter_table = ON") : QStringLiteral("PRAGMA legacy_alter_table = OFF"));
}

QString SqliteDriver::Impl::createTableSql(const QString &name, const QList<PlanColumn> &plan, const SqlText::CreateTable &parsed)
{
    QStringList items;
    for (const auto &p : plan)
        items << p.itemText;
    items += parsed.constraints;
    QString sql = QStringLiteral("CREATE TABLE %1 (\n  %2\n)").arg(q(name), items.join(QStringLiteral(",\n  ")));
    if (!parsed.options.isEmpty())
        sql += QLatin1Char(' ') + parsed.options;
    return sql;
}

QString SqliteDriver::Impl::editorIndexSql(const QString &indexName, bool unique, const QString &table, const IndexRows &rows,
                       const QList<PlanColumn> &plan)
{
    QStringList parts;
    for (const IndexRow &r : rows) {
        QString col = r.field;
        for (const auto &p : plan)
            if (p.name.compare(r.field, Qt::CaseInsensitive) == 0)
                col = p.name;
        parts << q(col) + (r.ascending ? QString() : QStringLiteral(" DESC"));
    }
    return QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
        .arg(unique ? QStringLiteral("UNIQUE ") : QString(), q(indexName), q(table), parts.join(u", "));
}

bool SqliteDriver::Impl::sameIndex(const std::optional<IndexRows> &a, const std::optional<IndexRows> &b)
{
    if (!a || !b)
        return !a && !b;
    if (a->size() != b->size())
        return false;
    for (int i = 0; i < a->size(); ++i)
        if (a->at(i).field.compare(b->at(i).field, Qt::CaseInsensitive) != 0 || a->at(i).ascending != b->at(i).ascending)
            return false;
    return true;
}

QList<PlanColumn> SqliteDriver::Impl::planColumns(const TableInfo &t)
{
    QList<PlanColumn> plan;
    for (const FieldRow &f : *fields) {
        PlanColumn p;
        p.field = SqliteTypes::Normalized(f);
        for (int i = 0; i < t.columns.size(); ++i)
            if (t.columns[i].name.compare(f.name, Qt::CaseInsensitive) == 0)
                p.oldIndex = i;
        if (p.oldIndex < 0) {
            p.name = f.name;
            p.declared = SqliteTypes::Declare(p.field, t.parsed.strict);
            p.itemText = q(p.name) + QLatin1Char(' ') + p.declared;
        } else {
            const Column &c = t.columns[p.oldIndex];
            p.name = c.name;
            p.generated = c.generated();
            const FieldRow old = c.field();
            p.changed = old.type != p.field.type || old.length != p.field.length || old.decimals != p.field.decimals;
            if (p.changed) {
                const QString written = c.def.text.mid(c.def.typeStart, c.def.typeEnd - c.def.typeStart);
                p.declared = SqliteTypes::Declare(p.field, t.parsed.strict,
                                                  old.type == p.field.type ? written : QString());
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

QList<PlannedIndex> SqliteDriver::Impl::planIndexes(const TableInfo &t, const QString &table, const QList<PlanColumn> &plan)
{
    QList<PlannedIndex> out;
    if (indexGiven && t.editorIndex < 0 && index)
        out.append({unusedName(table + QStringLiteral("_idx")), {}, true});
    for (int i = 0; i < t.indexes.size(); ++i) {
        const IndexInfo &ix = t.indexes[i];
        if (indexGiven && i == t.editorIndex) {
            if (index)
                out.append({ix.name, sameIndex(index, ix.rows) ? ix.sql : QString(), true});
        } else {
            out.append({ix.name, ix.sql, false});
        }
    }
    for (auto &p : out)
        if (p.sql.isEmpty()) {
            const bool unique = t.editorIndex >= 0 && t.indexes[t.editorIndex].unique;
            p.sql = editorIndexSql(p.name, unique, table, *index, plan);
        }
    return out;
}

// The new structure, tried on an empty table under the real name: it
// finds the indexes that no longer fit and refuses a change that would
// break a trigger, a view or a constraint, before any record is copied.
QStringList SqliteDriver::Impl::tryStructure(const TableInfo &t, const QList<PlanColumn> &plan, const QList<PlannedIndex> &indexes,
                         const QStringList &removed, const Dependents &deps, const QHash<QString, QString> &before)
{
    QStringList dropped;
    step = QStringLiteral("checking the new structure");
    exec(QStringLiteral("SAVEPOINT vodb_try"));
    setLegacyAlter(true);
    exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(t.name), q(scratchName("old"))));
    try {
        exec(createTableSql(t.name, plan, t.parsed));
    } catch (const SqlError &e) {
        const QString field = removedFieldIn(e.message, removed);
        if (!field.isEmpty())
            throw Refusal{DbStatus::InUse,
                          QStringLiteral("The field %1 cannot be removed from the table %2: a constraint or a "
                                         "generated field of the table uses it. Nothing was changed.")
                              .arg(Quoted(field), Quoted(t.name))};
        throw Refusal{DbStatus::BadField, QStringLiteral("The table %1 cannot be built: its new definition is not "
                                                         "valid (%2). Nothing was changed.")
                                              .arg(Quoted(t.name), e.message)};
    }
    for (const PlannedIndex &ix : indexes) {
        const QString sql = SqlText::ReplaceCreatedName(ix.sql, scratchName("index"));
        try {
            exec(sql.isEmpty() ? ix.sql : sql);
        } catch (const SqlError &e) {
            if (!ix.editor && e.message.contains(QLatin1String("no such column"))) {
                dropped << ix.name;
                continue;
            }
            throw Refusal{DbStatus::BadField,
                          QStringLiteral("The index %1 of the table %2 cannot be built: %3. Nothing was changed.")
                              .arg(Quoted(ix.name), Quoted(t.name), e.message)};
        }
    }
    for (const auto &[name, sql] : t.triggers) {
        for (const QString &col : updateOfColumns(sql))
            for (const QString &r : removed)
                if (col.compare(r, Qt::CaseInsensitive) == 0)
                    throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 cannot be removed from the table "
                                                                  "%2: the trigger %3 uses it. Nothing was changed.")
                                                       .arg(Quoted(r), Quoted(t.name), Quoted(name))};
        const QString renamed = SqlText::ReplaceCreatedName(sql, scratchName("trigger"));
        try {
            exec(renamed.isEmpty() ? sql : renamed);
        } catch (const SqlError &e) {
            throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: the trigger %2 would no "
                                                          "longer work (%3). Nothing was changed.")
                                               .arg(Quoted(t.name), Quoted(name), e.message)};
        }
    }
    refuseNewlyBroken(before, broken(deps), deps, t.name, removed, false);
    exec(QStringLiteral("ROLLBACK TO vodb_try"));
    exec(QStringLiteral("RELEASE vodb_try"));
    setLegacyAlter(false);
    return dropped;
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
    if (pk.size() != 1 || types.first().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) != 0)
        return false;
    for (const auto &p : plan)
        if (p.oldIndex >= 0 && p.name.compare(pk.first(), Qt::CaseInsensitive) == 0)
            return !t.columns[p.oldIndex].def.primaryKeyDesc; // SQLite's "PRIMARY KEY DESC" quirk
    return true;
}

// The stored columns the plan leaves out.
QStringList SqliteDriver::Impl::removedColumns(const TableInfo &t, const QList<PlanColumn> &plan)
{
    QStringList removed;
    for (int i = 0; i < t.columns.size(); ++i) {
        bool kept = false;
        for (const auto &p : plan)
            kept = kept || p.oldIndex == i;
        if (!kept)
            removed << t.columns[i].name;
    }
    return removed;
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
        autoinc = autoinc || (p.oldIndex >= 0 && t.columns[p.oldIndex].def.autoincrement);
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

// Copies every record into the new table by column name, keeping the rowid.
void SqliteDriver::Impl::copyRecords(const TableInfo &t, const QString &fresh, const QList<PlanColumn> &plan)
{
    step = QStringLiteral("copying the records");
    QStringList into, from;
    const bool keepRowid = !t.parsed.withoutRowid && !hasRowidAlias(fresh, t, plan);
    if (keepRowid) {
        for (const char *alias : {"rowid", "_rowid_", "oid"}) {
            const QString a = QLatin1String(alias);
            bool clash = false;
            for (const auto &c : t.columns)
                clash = clash || c.name.compare(a, Qt::CaseInsensitive) == 0;
            for (const auto &p : plan)
                clash = clash || p.name.compare(a, Qt::CaseInsensitive) == 0;
            if (!clash) {
                into << a;
                from << a;
                break;
            }
        }
    }
    for (const auto &p : plan)
        if (p.oldIndex >= 0 && !p.generated) {
            into << q(p.name);
            from << q(t.columns[p.oldIndex].name);
        }
    if (from.isEmpty())
        return;
    if (!watched()) {
        exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                 .arg(q(fresh), into.join(u", "), from.join(u", "), q(t.name)));
        return;
    }
    CopyProgress prog;
    prog.report = progress;
    prog.total = queryInt(QStringLiteral("SELECT count(*) FROM ") + q(t.name));
    sqlite3_create_function_v2(db, "vodb_progress", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, &prog, copyProgress, nullptr,
                               nullptr, nullptr);
    struct Unregister {
        sqlite3 *db;
        ~Unregister()
        {
            sqlite3_create_function_v2(db, "vodb_progress", 0, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
        }
    } unregister{db};
    progress(0, prog.total);
    exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4 WHERE vodb_progress()")
             .arg(q(fresh), into.join(u", "), from.join(u", "), q(t.name)));
    progress(prog.done, prog.total);
}

// SQLite's procedure for general table changes, inside change().
QStringList SqliteDriver::Impl::rebuild(const TableInfo &t, const QList<PlanColumn> &plan)
{
    const QStringList removed = removedColumns(t, plan);
    step = QStringLiteral("checking the foreign keys");
    refuseReferencedRemovals(t.name, removed);
    for (const auto &p : plan)
        if (p.changed && !p.generated)
            checkValues(t, p);

    const QList<PlannedIndex> indexes = planIndexes(t, t.name, plan);
    const Dependents deps = dependents(t.name);
    Dependents withOwn = deps;
    if (!withOwn.triggerTables.contains(t.name, Qt::CaseInsensitive)) {
        withOwn.triggerTables << t.name;
        for (const auto &tr : t.triggers)
            withOwn.triggersOf[t.name.toLower()] << tr.first;
    }
    step = QStringLiteral("checking the views and triggers");
    const QHash<QString, QString> before = broken(withOwn);
    const QStringList fkTables = foreignKeyTables(t.name);
    step = QStringLiteral("checking the foreign keys");
    // Keys that were already broken before (a mismatch) are not this change's business.
    std::optional<qint64> fkBefore;
    try {
        fkBefore = foreignKeyViolations(fkTables);
    } catch (const SqlError &) {
    }
    const std::optional<qint64> sequence = autoincrementCounter(t.name);

    const QStringList dropped = tryStructure(t, plan, indexes, removed, withOwn, before);

    step = QStringLiteral("creating the new table");
    const QString fresh = scratchName("new");
    exec(createTableSql(fresh, plan, t.parsed));
    copyRecords(t, fresh, plan);

    step = QStringLiteral("removing the old table");
    exec(QStringLiteral("DROP TABLE ") + q(t.name));
    step = QStringLiteral("renaming the new table");
    setLegacyAlter(true); // the views naming the table point at nothing until this is done
    exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(fresh), q(t.name)));
    setLegacyAlter(false);

    for (const PlannedIndex &ix : indexes) {
        if (dropped.contains(ix.name))
            continue;
        step = QStringLiteral("creating the index %1").arg(Quoted(ix.name));
        exec(ix.sql);
    }
    for (const auto &[name, sql] : t.triggers) {
        step = QStringLiteral("creating the trigger %1").arg(Quoted(name));
        exec(sql);
    }
    keepAutoincrementCounter(t, plan, sequence);
    step = QStringLiteral("checking the foreign keys");
    const qint64 fkAfter = fkBefore ? foreignKeyViolations(fkTables) : 0;
    if (fkBefore && fkAfter > *fkBefore)
        throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: %2 record(s) would no longer "
                                                      "match their foreign keys. Nothing was changed.")
                                           .arg(Quoted(t.name))
                                           .arg(fkAfter - *fkBefore)};
    return dropped;
}

// Only the editor's index changes. The indexes made after it are made
// again after it, so it stays the first one the editor sees.
void SqliteDriver::Impl::replaceIndex(const TableInfo &t)
{
    QList<PlanColumn> plan;
    for (const auto &c : t.columns) {
        PlanColumn p;
        p.name = c.name;
        plan << p;
    }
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
        exec(indexes[i].sql);
    }
}

qint16 SqliteDriver::Impl::buildExisting(const QString &target)
{
    TableInfo t = loadTable(table);
    if (t.isVirtual)
        throw Refusal{DbStatus::Unsupported, QStringLiteral("The table %1 is a virtual table; its structure cannot be "
                                                            "changed here.")
                                                 .arg(Quoted(t.name))};
    if (!t.parsed.ok)
        throw Refusal{DbStatus::Unsupported, QStringLiteral("The definition of the table %1 could not be read, so "
                                                            "it cannot be changed here.")
                                                 .arg(Quoted(t.name))};
    const bool rename = target.compare(t.name, Qt::CaseInsensitive) != 0;
    if (rename) {
        if (const QString p = nameProblem(target); !p.isEmpty())
            throw Refusal{DbStatus::BadName,
                          QStringLiteral("The table %1 cannot be named %2: %3.").arg(Quoted(t.name), Quoted(target), p)};
        if (nameTaken(target))
            throw Refusal{DbStatus::AlreadyExists,
                          QStringLiteral("The table %1 cannot be renamed to %2: the database already holds an "
                                         "object of that name.")
                              .arg(Quoted(t.name), Quoted(target))};
    }
    QList<PlanColumn> plan = planColumns(t);
    bool structural = plan.size() != t.columns.size();
    for (int i = 0; i < plan.size(); ++i)
        structural = structural || plan[i].changed || plan[i].oldIndex != i;
    const bool indexChanged =
        indexGiven && !sameIndex(index, t.editorIndex >= 0 ? std::optional(t.indexes[t.editorIndex].rows) : std::nullopt);
    if (!rename && !structural && !indexChanged)
        return DbStatus::OK;

    QStringList dropped;
    change([&] {
        if (rename) {
            step = QStringLiteral("renaming the table %1 to %2").arg(Quoted(t.name), Quoted(target));
            setLegacyAlter(false); // every reference follows the new name
            exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(t.name), q(target)));
            t = loadTable(target);
            plan = planColumns(t);
        }
        if (structural)
            dropped = rebuild(t, plan);
        else if (indexChanged)
            replaceIndex(t);
    });
    table = t.name;
    if (dropped.isEmpty())
        return DbStatus::OK;
    QStringList names;
    for (const QString &n : dropped)
        names << Quoted(n);
    return fail(DbStatus::Warning,
                QStringLiteral("The table %1 was built. %2 used a removed field and %3 dropped.")
                    .arg(Quoted(t.name),
                         (dropped.size() == 1 ? QStringLiteral("The index ") : QStringLiteral("The indexes "))
                             + names.join(u", "),
                         dropped.size() == 1 ? QStringLiteral("was") : QStringLiteral("were")));
}

qint16 SqliteDriver::Impl::buildNew(const QString &target)
{
    if (const QString p = nameProblem(target); !p.isEmpty())
        throw Refusal{DbStatus::BadName, QStringLiteral("The table %1 cannot be created: %2.").arg(Quoted(target), p)};
    if (nameTaken(target))
        throw Refusal{DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be created: the database already "
                                                              "holds an object of that name.")
                                                   .arg(Quoted(target))};
    QList<PlanColumn> plan;
    for (const FieldRow &f : *fields) {
        PlanColumn p;
        p.name = f.name;
        p.field = SqliteTypes::Normalized(f);
        p.itemText = q(f.name) + QLatin1Char(' ') + SqliteTypes::Declare(p.field, false);
        plan << p;
    }
    change([&] {
        step = QStringLiteral("creating the table");
        exec(createTableSql(target, plan, SqlText::CreateTable{}));
        if (index) {
            const QString name = unusedName(target + QStringLiteral("_idx"));
            step = QStringLiteral("creating the index %1").arg(Quoted(name));
            exec(editorIndexSql(name, false, target, *index, plan));
        }
    });
    edit = Edit::Existing;
    table = target;
    return DbStatus::OK;
}

qint16 SqliteDriver::Impl::build(const QString &target)
{
    if (!db)
        return fail(DbStatus::NotOpen, QStringLiteral("No database is open, so the table %1 cannot be built.")
                                           .arg(Quoted(target)));
    if (edit == Edit::None)
        return fail(DbStatus::NoTable, QStringLiteral("No table was selected or created before building %1.")
                                           .arg(Quoted(target)));
    if (!fields)
        return fail(DbStatus::BadField,
                    QStringLiteral("The table %1 cannot be built: no fields were given.").arg(Quoted(target)));
    const QString name = edit == Edit::Existing && target.compare(table, Qt::CaseInsensitive) == 0 ? table : target;
    try {
        return edit == Edit::New ? buildNew(name) : buildExisting(name);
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
    QString exact = name;
    try {
        const auto found = exactTableName(name);
        if (!found)
            return fail(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                .arg(Quoted(name), Quoted(fileName())));
        exact = *found;
        if (exact.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            return fail(DbStatus::Unsupported, QStringLiteral("The table %1 belongs to SQLite itself and cannot be "
                                                              "deleted.")
                                                   .arg(Quoted(exact)));
        for (const QString &child : foreignKeyTables(exact))
            if (child.compare(exact, Qt::CaseInsensitive) != 0)
                return fail(DbStatus::InUse, QStringLiteral("The table %1 cannot be deleted: a foreign key of the "
                                                            "table %2 refers to it.")
                                                 .arg(Quoted(exact), Quoted(child)));
        Dependents deps = dependents(exact);
        // Its own triggers go with it.
        deps.triggerTables.removeIf([&](const QString &t) { return t.compare(exact, Qt::CaseInsensitive) == 0; });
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
    if (edit != Edit::None && table.compare(exact, Qt::CaseInsensitive) == 0)
        edit = Edit::None;
    return DbStatus::OK;
}

