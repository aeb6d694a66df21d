// The checks before a change: views, triggers and foreign keys that
// depend on the table, and stored values a changed column must keep.
#include "engine/sqlite/SqliteImpl.h"

#include <QSet>

using namespace SqliteImpl;

Dependents SqliteDriver::Impl::dependents(const QString &table)
{
    Dependents d;
    QSet<QString> seen;
    Stmt s(db, QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE type IN ('view', "
                              "'trigger') AND sql IS NOT NULL ORDER BY rowid"));
    while (s.step()) {
        const QString type = s.text(0), name = s.text(1), on = s.text(2), sql = s.text(3);
        if (type == QLatin1String("view")) {
            if (SqlText::Mentions(sql, table))
                d.views << name;
            continue;
        }
        if (on.compare(table, Qt::CaseInsensitive) != 0 && !SqlText::Mentions(sql, table))
            continue;
        d.triggersOf[on.toLower()] << name;
        if (!seen.contains(on.toLower())) {
            seen.insert(on.toLower());
            d.triggerTables << on;
        }
    }
    return d;
}

// What no longer compiles: views by name, triggers by the table they belong to.
QHash<QString, QString> SqliteDriver::Impl::broken(const Dependents &d)
{
    QHash<QString, QString> out;
    for (const QString &v : d.views)
        if (auto err = prepareError(QStringLiteral("SELECT * FROM ") + q(v)))
            out.insert(QStringLiteral("view:") + v.toLower(), *err);
    for (const QString &t : d.triggerTables) {
        QStringList cols;
        try {
            Stmt s(db, QStringLiteral("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 0"));
            s.bind(1, t);
            while (s.step())
                cols << q(s.text(0));
        } catch (const SqlError &e) {
            out.insert(QStringLiteral("table:") + t.toLower(), e.message);
            continue;
        }
        QStringList stmts;
        stmts << QStringLiteral("DELETE FROM %1 WHERE 0").arg(q(t));
        if (!cols.isEmpty()) {
            QStringList sets;
            for (const QString &c : cols)
                sets << c + QStringLiteral(" = ") + c;
            stmts << QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %1 WHERE 0").arg(q(t), cols.join(u", "));
            stmts << QStringLiteral("UPDATE %1 SET %2 WHERE 0").arg(q(t), sets.join(u", "));
        }
        for (const QString &sql : stmts)
            if (auto err = prepareError(sql)) {
                out.insert(QStringLiteral("table:") + t.toLower(), *err);
                break;
            }
    }
    return out;
}

// Refuses when something that compiled before no longer does.
void SqliteDriver::Impl::refuseNewlyBroken(const QHash<QString, QString> &before, const QHash<QString, QString> &after,
                       const Dependents &d, const QString &tableName, const QStringList &removed,
                       bool deleting)
{
    // The table's own triggers first: a trigger elsewhere may fail only through them.
    QStringList order{QStringLiteral("table:") + tableName.toLower()};
    for (const QString &v : d.views)
        order << QStringLiteral("view:") + v.toLower();
    for (const QString &t : d.triggerTables)
        order << QStringLiteral("table:") + t.toLower();
    for (const QString &key : order) {
        const auto it = after.constFind(key);
        if (it == after.constEnd() || before.contains(key))
            continue;
        const QString kind = it.key().section(QLatin1Char(':'), 0, 0);
        const QString obj = it.key().section(QLatin1Char(':'), 1);
        QString who;
        if (kind == QLatin1String("view")) {
            for (const QString &v : d.views)
                if (v.toLower() == obj)
                    who = QStringLiteral("the view %1").arg(Quoted(v));
        } else {
            const QStringList trg = d.triggersOf.value(obj);
            QString on = obj;
            for (const QString &t : d.triggerTables)
                if (t.toLower() == obj)
                    on = t;
            who = trg.size() == 1 ? QStringLiteral("the trigger %1").arg(Quoted(trg.first()))
                                  : QStringLiteral("a trigger on the table %1").arg(Quoted(on));
        }
        if (deleting)
            throw Refusal{DbStatus::InUse,
                          QStringLiteral("The table %1 cannot be deleted: %2 uses it (%3). Nothing was changed.")
                              .arg(Quoted(tableName), who, it.value())};
        const QString field = removedFieldIn(it.value(), removed);
        if (!field.isEmpty())
            throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 cannot be removed from the table %2: %3 uses "
                                                          "it. Nothing was changed.")
                                               .arg(Quoted(field), Quoted(tableName), who)};
        throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: %2 would no longer work (%3). "
                                                      "Nothing was changed.")
                                           .arg(Quoted(tableName), who, it.value())};
    }
}

// Tables whose foreign keys involve the table: its own and its children.
QStringList SqliteDriver::Impl::foreignKeyTables(const QString &table)
{
    QStringList out;
    if (queryInt(QStringLiteral("SELECT count(*) FROM pragma_foreign_key_list(?1)"), {table}) > 0)
        out << table;
    Stmt s(db, QStringLiteral("SELECT DISTINCT m.name FROM sqlite_schema AS m, pragma_foreign_key_list(m.name) AS f "
                              "WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' "
                              "AND f.\"table\" = ?1 COLLATE NOCASE AND m.name <> ?1 COLLATE NOCASE"));
    s.bind(1, table);
    while (s.step())
        out << s.text(0);
    return out;
}

qint64 SqliteDriver::Impl::foreignKeyViolations(const QStringList &tables)
{
    qint64 n = 0;
    for (const QString &t : tables)
        n += queryInt(QStringLiteral("SELECT count(*) FROM pragma_foreign_key_check(?1)"), {t});
    return n;
}

// A removed field that a foreign key of any table points at.
void SqliteDriver::Impl::refuseReferencedRemovals(const QString &table, const QStringList &removed)
{
    if (removed.isEmpty())
        return;
    Stmt s(db, QStringLiteral("SELECT m.name, f.\"to\" FROM sqlite_schema AS m, pragma_foreign_key_list(m.name) AS f "
                              "WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' "
                              "AND f.\"table\" = ?1 COLLATE NOCASE"));
    s.bind(1, table);
    while (s.step()) {
        const QString to = s.text(1);
        for (const QString &r : removed)
            if (to.compare(r, Qt::CaseInsensitive) == 0)
                throw Refusal{DbStatus::InUse,
                              QStringLiteral("The field %1 cannot be removed from the table %2: a foreign key of the "
                                             "table %3 refers to it. Nothing was changed.")
                                  .arg(Quoted(r), Quoted(table), Quoted(s.text(0)))};
    }
}

// Refuses a changed column whose stored values would not survive.
void SqliteDriver::Impl::checkValues(const TableInfo &t, const PlanColumn &p)
{
    const Column &c = t.columns[p.oldIndex];
    const bool strict = t.parsed.strict;
    const FieldRow nf = SqliteTypes::Normalized(p.field);
    const auto oldAff = SqliteTypes::AffinityOf(c.declType, strict);
    const auto newAff = SqliteTypes::AffinityOf(p.declared, strict);
    const bool converts = oldAff != newAff && newAff != SqliteTypes::Affinity::Blob;
    const bool charCheck = nf.type == SqliteTypes::Character
                           && (c.mapped.code != SqliteTypes::Character || nf.length < c.mapped.length);
    const bool numCheck = nf.type == SqliteTypes::Numeric
                          && (c.mapped.code != SqliteTypes::Numeric || !c.mapped.sized
                              || nf.length - nf.decimals < c.mapped.length - c.mapped.decimals
                              || nf.decimals < c.mapped.decimals);
    if (!converts && !charCheck && !numCheck)
        return;

    step = QStringLiteral("checking the values of the field %1").arg(Quoted(c.name));
    QString from = QStringLiteral("main.") + q(t.name);
    QString col = q(c.name);
    QString scratch;
    const QString fieldTxt =
        QStringLiteral("The field %1 of the table %2").arg(Quoted(c.name), Quoted(t.name));
    auto firstValue = [&](const QString &expr, const QString &where) {
        Stmt s(db, QStringLiteral("SELECT CAST(%1 AS TEXT) FROM %2 WHERE %3 LIMIT 1").arg(expr, from, where));
        return s.step() ? shortValue(s.text(0)) : QString();
    };
    struct Cleanup {
        Impl *self;
        QString *name;
        ~Cleanup()
        {
            if (!name->isEmpty())
                sqlite3_exec(self->db, ("DROP TABLE IF EXISTS temp." + q(*name)).toUtf8().constData(), nullptr,
                             nullptr, nullptr);
        }
    } cleanup{this, &scratch};

    if (converts) {
        // Let SQLite convert every value as the new column will, then compare.
        scratch = scratchName("check");
        exec(QStringLiteral("CREATE TEMP TABLE %1 (o, n %2)").arg(q(scratch), p.declared));
        exec(QStringLiteral("INSERT INTO temp.%1 (o, n) SELECT %2, %2 FROM %3 WHERE %2 IS NOT NULL")
                 .arg(q(scratch), col, from));
        from = QStringLiteral("temp.") + q(scratch);
        col = QStringLiteral("n");
        const QString changedWhere = QStringLiteral(
            "NOT ((typeof(o) = typeof(n) AND o = n COLLATE BINARY)"
            " OR (typeof(o) IN ('integer', 'real') AND typeof(n) IN ('integer', 'real') AND o = n)"
            " OR (typeof(o) = 'text' AND typeof(n) IN ('integer', 'real') AND CAST(n AS TEXT) = o COLLATE BINARY)"
            " OR (typeof(n) = 'text' AND typeof(o) IN ('integer', 'real')"
            "     AND typeof(CAST(n AS NUMERIC)) IN ('integer', 'real') AND CAST(n AS NUMERIC) = o))");
        const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, changedWhere));
        if (n > 0)
            throw Refusal{DbStatus::DataLoss,
                          QStringLiteral("%1 cannot become %2: %3 values that would change (for example %4). "
                                         "Nothing was changed.")
                              .arg(fieldTxt, typeText(nf), RecordsHold(n), Quoted(firstValue(QStringLiteral("o"), changedWhere)))};
    }
    if (charCheck) {
        const QString where = QStringLiteral("typeof(%1) IN ('text', 'integer', 'real') AND length(%1) > %2")
                                  .arg(col)
                                  .arg(nf.length);
        const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
        if (n > 0)
            throw Refusal{DbStatus::DataLoss,
                          QStringLiteral("%1 cannot become %2: %3 longer values (for example %4). Nothing was "
                                         "changed.")
                              .arg(fieldTxt, typeText(nf), RecordsHold(n), Quoted(firstValue(col, where)))};
    }
    if (numCheck) {
        const QString where =
            QStringLiteral("typeof(%1) IN ('integer', 'real') AND (abs(%1) >= 1e%2 OR (typeof(%1) = 'real' AND "
                           "round(%1, %3) <> %1))")
                .arg(col)
                .arg(nf.length - nf.decimals)
                .arg(nf.decimals);
        const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
        if (n > 0)
            throw Refusal{DbStatus::DataLoss,
                          QStringLiteral("%1 cannot become %2: %3 values that do not fit (for example %4). "
                                         "Nothing was changed.")
                              .arg(fieldTxt, typeText(nf), RecordsHold(n), firstValue(col, where))};
    }
}
