// Carrying out a build in one transaction: ALTER TABLE where PostgreSQL can
// change the table in place; a new order of the fields goes to the rewrite.
#include "engine/Names.h"
#include "engine/postgres/PgImpl.h"

#include <QRandomGenerator>

using PgDrv::Column;
using PgDrv::FieldPlan;
using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::Work;

namespace {

QString capitalized(QString s)
{
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

QString scratchSuffix()
{
    return QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

}

template <class F>
void PostgresDriver::Impl::transaction(F &&body, bool commit)
{
    committing = false;
    conn.run(QStringLiteral("BEGIN"));
    try {
        body();
        if (commit) {
            step = QStringLiteral("saving the changes");
            committing = true;
            conn.run(QStringLiteral("COMMIT"));
            committing = false;
        } else {
            conn.run(QStringLiteral("ROLLBACK"));
        }
    } catch (...) {
        if (!conn.lost() && conn.inTransaction()) {
            try {
                conn.run(QStringLiteral("ROLLBACK"));
            } catch (const Pg::Error &) {
            }
        }
        throw;
    }
}

qint16 PostgresDriver::Impl::serverFailure(const QString &what, const Pg::Error &e, bool whileCommitting)
{
    if (e.connectionLost) {
        if (whileCommitting)
            return fail(DbStatus::IoError,
                        QStringLiteral("%1: the connection to the server was lost while the change was "
                                       "being saved (%2). The server may or may not have saved it; "
                                       "open the database again to see the table as it is.")
                            .arg(what, e.message));
        return fail(DbStatus::IoError, QStringLiteral("%1: the connection to the server was lost while %2 (%3). The "
                                                      "server undoes a change it did not finish, so the table is as "
                                                      "it was.")
                                           .arg(what, step, e.message));
    }
    const QString &s = e.sqlState;
    if (s == QLatin1String("55P03") || s == QLatin1String("40P01"))
        return fail(DbStatus::Busy, QStringLiteral("%1: it is locked by another program (%2). Nothing was changed; try "
                                                   "again when the other program has finished.")
                                        .arg(what, e.message));
    if (s == QLatin1String("42501"))
        return fail(DbStatus::ReadOnly,
                    QStringLiteral("%1: the server refused (%2). Nothing was changed.").arg(what, e.message));
    if (s == QLatin1String("2BP01"))
        return fail(DbStatus::InUse,
                    QStringLiteral("%1: %2 (%3). Nothing was changed.").arg(what, e.message, e.detail));
    if (s == QLatin1String("42P07") || s == QLatin1String("42710") || s == QLatin1String("42701"))
        return fail(DbStatus::AlreadyExists, QStringLiteral("%1: %2. Nothing was changed.").arg(what, e.message));
    if (s.startsWith(QLatin1String("22")) || s.startsWith(QLatin1String("23")))
        return fail(DbStatus::DataLoss, QStringLiteral("%1: the records do not fit the new definition while %2 (%3). "
                                                       "Nothing was changed.")
                                            .arg(what, step, e.message));
    return fail(
        DbStatus::Failed,
        QStringLiteral("%1: the server refused while %2 (%3). Nothing was changed.").arg(what, step, e.message));
}

void PostgresDriver::Impl::execute(Work &w)
{
    const auto editorIndexSql = [&](const QString &name, const QString &tableSql) {
        QStringList keys;
        for (const IndexRow &r : *w.index)
            keys << q(r.field) + (r.ascending ? QString() : QStringLiteral(" DESC"));
        return QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(q(name), tableSql, keys.join(QStringLiteral(", ")));
    };

    if (w.isNew) {
        QStringList cols;
        for (const FieldPlan &p : w.fields)
            cols << q(p.field.name) + QLatin1Char(' ') + p.declared;
        step = QStringLiteral("creating the table");
        conn.run(QStringLiteral("CREATE TABLE %1 (%2)").arg(qualified(w.target), cols.join(QStringLiteral(", "))));
        if (w.index) {
            const QString name = newEditorIndexName(w.target);
            step = QStringLiteral("creating the index %1").arg(quoted(name));
            conn.run(editorIndexSql(name, qualified(w.target)));
        }
        executeDesign(w, qualified(w.target));
        return;
    }

    const PgDrv::Table &t = w.t;
    QString tbl = qualified(t.name);
    if (w.renameTable) {
        step = QStringLiteral("renaming the table to %1").arg(quoted(w.target));
        conn.run(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(tbl, q(w.target)));
        tbl = qualified(w.target);
    }
    // The editor's index made anew keeps its name and its comment.
    std::optional<QString> indexComment;
    if (w.indexChanged && t.index) {
        const Pg::Result c = conn.exec(
            QStringLiteral("SELECT pg_catalog.obj_description($1::pg_catalog.regclass, 'pg_class')"),
            {qualified(t.index->name)});
        if (!c.isNull(0, 0))
            indexComment = c.text(0, 0);
        step = QStringLiteral("removing the index %1").arg(quoted(t.index->name));
        conn.run(QStringLiteral("DROP INDEX ") + qualified(t.index->name));
    }
    if (!w.dropped.isEmpty()) {
        QStringList parts;
        for (int pos : w.dropped)
            parts << QStringLiteral("DROP COLUMN ") + q(t.columns[pos].name);
        step = QStringLiteral("removing fields");
        conn.run(QStringLiteral("ALTER TABLE %1 %2").arg(tbl, parts.join(QStringLiteral(", "))));
    }

    // Renames; through names of their own when one takes a name another gives up.
    QList<QPair<QString, QString>> renames;
    QSet<QString> names;
    for (const FieldPlan &p : w.fields)
        if (p.old >= 0) {
            names.insert(t.columns[p.old].name);
            if (p.renamed)
                renames.append({t.columns[p.old].name, p.field.name});
        }
    bool clash = false;
    for (const auto &r : renames)
        clash = clash || names.contains(r.second);
    if (clash) {
        const QString suffix = scratchSuffix();
        for (int i = 0; i < renames.size(); ++i) {
            const QString scratch = QStringLiteral("vodb_%1_%2").arg(suffix).arg(i);
            step = QStringLiteral("renaming the field %1").arg(quoted(renames[i].first));
            conn.run(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(tbl, q(renames[i].first), q(scratch)));
            renames[i].first = scratch;
        }
    }
    for (const auto &[from, to] : renames) {
        step = QStringLiteral("renaming the field %1 to %2").arg(quoted(from), quoted(to));
        conn.run(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(tbl, q(from), q(to)));
    }

    // The views that read what changes step aside until it is done.
    PgDrv::KeptViews views(conn, step);
    views.save(w.views);
    views.drop();

    QStringList alter, analyzed;
    for (const FieldPlan &p : w.fields) {
        if (p.old >= 0 && p.changed) {
            const Column &c = t.columns[p.old];
            const bool collatable = p.field.type == PgTypes::Character || p.field.type == PgTypes::Text;
            alter << QStringLiteral("ALTER COLUMN %1 TYPE %2%3 USING %4")
                         .arg(q(p.field.name), p.declared,
                              collatable && !c.collation.isEmpty() ? QStringLiteral(" COLLATE ") + c.collation
                                                                   : QString(),
                              conversion(c, p.declared, q(p.field.name)));
            analyzed << q(p.field.name);
        }
    }
    for (const FieldPlan &p : w.fields)
        if (p.old < 0)
            alter << QStringLiteral("ADD COLUMN %1 %2%3").arg(q(p.field.name), p.declared, addColumnDesign(w, p.field.name));
    if (!alter.isEmpty()) {
        step = QStringLiteral("changing the fields");
        conn.run(QStringLiteral("ALTER TABLE %1 %2").arg(tbl, alter.join(QStringLiteral(", "))));
    }

    std::optional<QString> editorSql;
    const QString editorName = w.indexChanged && w.index
                                   ? (t.index ? t.index->name : newEditorIndexName(w.target))
                                   : QString();
    if (!editorName.isEmpty())
        editorSql = editorIndexSql(editorName, tbl);
    const auto commentIndex = [&] {
        if (editorSql && indexComment)
            conn.run(QStringLiteral("COMMENT ON INDEX %1 IS %2").arg(qualified(editorName), conn.literal(*indexComment)));
    };

    if (w.reorder) {
        QStringList order;
        for (const FieldPlan &p : w.fields)
            order << p.field.name;
        rewrite(w.target, order, editorSql);
        commentIndex();
        executeDesign(w, tbl);
        views.restore(w.target);
        return;
    }
    if (editorSql) {
        step = QStringLiteral("creating the index");
        conn.run(*editorSql);
        commentIndex();
        // The editor shows the oldest plain index: the ones made before it are made again after it.
        const QString made = conn.one(QStringLiteral("SELECT $1::pg_catalog.regclass::oid"), {qualified(editorName)});
        QStringList others = plainIndexes(t.oid);
        others.removeAll(made);
        if (!others.isEmpty()) {
            QStringList oids;
            for (const QString &o : others)
                oids << QString::number(o.toLongLong());
            const QList<PgDrv::SavedIndex> saved = PgDrv::SaveIndexes(
                conn, t.oid, QStringLiteral("i.indexrelid IN (%1)").arg(oids.join(QLatin1Char(','))));
            for (const PgDrv::SavedIndex &s : saved) {
                step = QStringLiteral("making the index %1 again").arg(quoted(s.name));
                conn.run(QStringLiteral("DROP INDEX ") + qualified(s.name));
                PgDrv::RestoreIndex(conn, schema, tbl, s, true, step);
            }
        }
    }
    executeDesign(w, tbl);
    views.restore(w.target);
    if (!analyzed.isEmpty()) {
        step = QStringLiteral("gathering statistics");
        conn.run(QStringLiteral("ANALYZE %1 (%2)").arg(tbl, analyzed.join(QStringLiteral(", "))));
    }
}

// A standby in recovery takes no changes at all; said before anything is tried.
void PostgresDriver::Impl::refuseOnStandby(const QString &table)
{
    if (conn.one(QStringLiteral("SELECT pg_catalog.pg_is_in_recovery()")) == QLatin1String("t"))
        throw Refusal{DbStatus::ReadOnly, QStringLiteral("The table %1 cannot be built: %2 is a read-only standby (a "
                                                         "replica that follows another server), where no table can be "
                                                         "changed. Nothing was changed.")
                                              .arg(quoted(table), where)};
}

qint16 PostgresDriver::Impl::build(const QString &target)
{
    if (!conn.isOpen())
        return fail(DbStatus::NotOpen,
                    QStringLiteral("No database is open, so the table %1 cannot be built.").arg(quoted(target)));
    if (const auto r = edit.CheckBuildable(target))
        return fail(r->status, r->text);
    const QString name = edit.existing() && Names::SameFolded(target, edit.table()) ? edit.table() : target;
    const QString what = QStringLiteral("The table %1 could not be built").arg(quoted(name));
    Work w;
    try {
        ensureConnected();
        refuseOnStandby(name);
        step = QStringLiteral("reading the table");
        // A first look without locks: a save that changes nothing waits for nobody.
        if (edit.existing()) {
            Work look;
            transaction([&] { analyze(look, name, false, false); }, false);
            if (look.plan.strategy == BuildPlan::Strategy::None) {
                edit.ClearRenames();
                return DbStatus::OK;
            }
        }
        transaction(
            [&] {
                if (edit.existing()) {
                    step = QStringLiteral("waiting for the table");
                    conn.run(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(qualified(edit.table())));
                }
                analyze(w, name, true, false);
                execute(w);
            },
            true);
    } catch (const Refusal &r) {
        return fail(r.status, r.text);
    } catch (const Pg::Error &e) {
        return serverFailure(what, e, committing);
    }
    edit.Built(w.target);
    if (w.droppedObjects.isEmpty() && w.functionWarnings.isEmpty())
        return DbStatus::OK;
    QStringList said{QStringLiteral("The table %1 was built.").arg(quoted(w.target))};
    if (!w.droppedObjects.isEmpty())
        said << QStringLiteral("%1 used a removed field and %2 dropped.")
                    .arg(capitalized(w.droppedObjects.join(QStringLiteral(", "))),
                         w.droppedObjects.size() == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    said << w.functionsBuilt;
    return fail(DbStatus::Warning, said.join(QLatin1Char(' ')));
}

BuildPlan PostgresDriver::Impl::plan(const QString &target)
{
    BuildPlan out;
    out.table = target;
    auto refuse = [&](qint16 status, const QString &text) {
        out.status = fail(status, text);
        out.refusal = errors.value(out.status);
        return out;
    };
    if (!conn.isOpen())
        return refuse(DbStatus::NotOpen,
                      QStringLiteral("No database is open, so the table %1 cannot be built.").arg(quoted(target)));
    if (const auto r = edit.CheckBuildable(target))
        return refuse(r->status, r->text);
    const QString name = edit.existing() && Names::SameFolded(target, edit.table()) ? edit.table() : target;
    Work w;
    try {
        ensureConnected();
        refuseOnStandby(name);
        step = QStringLiteral("reading the table");
        transaction([&] { analyze(w, name, true, true); }, false);
    } catch (const Refusal &r) {
        out = w.plan;
        return refuse(r.status, r.text);
    } catch (const Pg::Error &e) {
        out = w.plan;
        const qint16 st =
            serverFailure(QStringLiteral("The table %1 could not be planned").arg(quoted(name)), e, false);
        return refuse(st, errors.value(st));
    }
    out = w.plan;
    out.status = out.warnings.isEmpty() ? DbStatus::OK : DbStatus::Warning;
    return out;
}

qint16 PostgresDriver::Impl::deleteTable(const QString &name)
{
    QString exact = name;
    try {
        ensureConnected();
        const auto found = exactTableName(name);
        if (!found)
            return fail(DbStatus::NotFound,
                        QStringLiteral("The table %1 does not exist in %2.").arg(quoted(name), where));
        exact = *found;
        step = QStringLiteral("removing the table");
        transaction([&] { conn.run(QStringLiteral("DROP TABLE ") + qualified(exact)); }, true);
    } catch (const Refusal &r) {
        return fail(r.status, r.text);
    } catch (const Pg::Error &e) {
        if (e.sqlState == QLatin1String("2BP01"))
            return fail(DbStatus::InUse, QStringLiteral("The table %1 cannot be deleted: %2. Nothing was changed.")
                                             .arg(quoted(exact), e.detail.isEmpty() ? e.message : e.detail));
        return serverFailure(QStringLiteral("The table %1 could not be deleted").arg(quoted(exact)), e, committing);
    }
    if (edit.editing() && edit.table() == exact)
        edit.Clear();
    return DbStatus::OK;
}
