// The checks before a change: views, triggers and foreign keys that
// depend on the table, and stored values a changed column must keep.
#include "engine/sqlite/SqliteImpl.h"

#include <QSet>

using namespace SqliteImpl;

namespace {
QString eventOf(const QString &key)
{
    return key.section(QLatin1Char(':'), 0, 0);
}
}

Dependents SqliteDriver::Impl::dependents(const QString &table)
{
    Dependents d;
    Stmt s(db, QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE (type IN ('view', "
                              "'trigger') OR (type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%')) AND sql IS NOT "
                              "NULL ORDER BY rowid"));
    while (s.step()) {
        const QString type = s.text(0), name = s.text(1), on = s.text(2), sql = s.text(3);
        if (type != QLatin1String("trigger")) {
            if (!SqlText::SameIdent(name, table) && SqlText::Mentions(sql, table))
                (type == QLatin1String("view") ? d.views : d.virtuals) << name;
            continue;
        }
        if (!SqlText::SameIdent(on, table) && !SqlText::Mentions(sql, table))
            continue;
        const QString key = SqlText::IdentKey(on);
        if (!d.triggersOf.contains(key))
            d.triggerTables << on;
        d.triggersOf[key].append({name, on, sql});
    }
    return d;
}

namespace {
// The statement that compiles the table's triggers for one event.
QString eventStatement(const QString &table, const QString &event, const QStringList &cols)
{
    if (event == QLatin1String("delete"))
        return QStringLiteral("DELETE FROM %1 WHERE 0").arg(q(table));
    if (cols.isEmpty())
        return {};
    if (event == QLatin1String("insert"))
        return QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %1 WHERE 0").arg(q(table), cols.join(u", "));
    QStringList sets;
    for (const QString &c : cols)
        sets << c + QStringLiteral(" = ") + c;
    return QStringLiteral("UPDATE %1 SET %2 WHERE 0").arg(q(table), sets.join(u", "));
}
}

// What no longer compiles: each view on its own, each table's or view's
// triggers one event at a time, so a view's INSTEAD OF trigger is tested
// even though the view takes no other change.
Breakage SqliteDriver::Impl::broken(const Dependents &d)
{
    Breakage out;
    const LegacyQuotes quotes(this); // the schema's statements, as every program reads them
    for (const QString &v : d.views)
        if (auto err = prepareError(QStringLiteral("SELECT * FROM ") + q(v)))
            out.insert(QStringLiteral("view:") + SqlText::IdentKey(v), *err);
    // A lookup by record number makes a full-text table read its content
    // table, whether or not it holds the record.
    for (const QString &v : d.virtuals)
        if (auto err = stepError(QStringLiteral("SELECT * FROM %1 WHERE rowid = 0").arg(q(v))))
            out.insert(QStringLiteral("vtab:") + SqlText::IdentKey(v), *err);
    for (const QString &t : d.triggerTables) {
        const QString key = SqlText::IdentKey(t);
        QStringList cols;
        try {
            Stmt s(db, QStringLiteral("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 0"));
            s.bind(1, t);
            while (s.step())
                cols << q(s.text(0));
        } catch (const SqlError &e) {
            out.insert(QStringLiteral("table:") + key, e.message);
            continue;
        }
        QSet<QString> events;
        for (const TriggerInfo &tr : d.triggersOf.value(key))
            events.insert(SqlText::TriggerEvent(tr.sql));
        for (const QString &event : {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("delete")}) {
            if (!events.contains(event))
                continue;
            const QString sql = eventStatement(t, event, cols);
            if (sql.isEmpty())
                continue;
            if (auto err = prepareError(sql))
                out.insert(event + QLatin1Char(':') + key, *err);
        }
    }
    return out;
}

// Which of the table's triggers for the event no longer compiles: when it
// has several, each is tried alone (the others dropped for a moment).
QString SqliteDriver::Impl::culprit(const QString &key, const Dependents &d)
{
    const QString event = eventOf(key);
    QString table;
    for (const QString &t : d.triggerTables)
        if (SqlText::IdentKey(t) == key.section(QLatin1Char(':'), 1))
            table = t;
    QStringList names;
    {
        Stmt s(db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?1 "
                                  "COLLATE NOCASE ORDER BY rowid"));
        s.bind(1, table);
        while (s.step())
            if (SqlText::TriggerEvent(s.text(1)) == event)
                names << s.text(0);
    }
    if (names.size() == 1)
        return names.first();
    QStringList cols;
    {
        Stmt s(db, QStringLiteral("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 0"));
        s.bind(1, table);
        while (s.step())
            cols << q(s.text(0));
    }
    const LegacyQuotes quotes(this);
    for (const QString &candidate : names) {
        exec(QStringLiteral("SAVEPOINT vodb_culprit"));
        for (const QString &other : names)
            if (other != candidate)
                exec(QStringLiteral("DROP TRIGGER ") + q(other));
        const auto err = prepareError(eventStatement(table, event, cols));
        exec(QStringLiteral("ROLLBACK TO vodb_culprit"));
        exec(QStringLiteral("RELEASE vodb_culprit"));
        if (err)
            return candidate;
    }
    return {};
}

// Refuses when something that compiled before no longer does.
void SqliteDriver::Impl::refuseNewlyBroken(const Breakage &before, const Breakage &after, const Dependents &d,
                                           const QString &tableName, const QStringList &removed, bool deleting)
{
    // The table's own triggers first: a trigger elsewhere may fail only through them.
    const QString own = SqlText::IdentKey(tableName);
    QStringList order;
    for (const QString &event : {QStringLiteral("table"), QStringLiteral("insert"), QStringLiteral("update"),
                                 QStringLiteral("delete")})
        order << event + QLatin1Char(':') + own;
    for (const QString &v : d.views)
        order << QStringLiteral("view:") + SqlText::IdentKey(v);
    for (const QString &v : d.virtuals)
        order << QStringLiteral("vtab:") + SqlText::IdentKey(v);
    for (const QString &t : d.triggerTables)
        for (const QString &event : {QStringLiteral("table"), QStringLiteral("insert"), QStringLiteral("update"),
                                     QStringLiteral("delete")})
            order << event + QLatin1Char(':') + SqlText::IdentKey(t);
    for (const QString &key : order) {
        const auto it = after.constFind(key);
        if (it == after.constEnd() || before.contains(key))
            continue;
        const QString kind = eventOf(key);
        const QString obj = key.section(QLatin1Char(':'), 1);
        QString who;
        if (kind == QLatin1String("view")) {
            for (const QString &v : d.views)
                if (SqlText::IdentKey(v) == obj)
                    who = QStringLiteral("the view %1").arg(Quoted(v));
        } else if (kind == QLatin1String("vtab")) {
            for (const QString &v : d.virtuals)
                if (SqlText::IdentKey(v) == obj)
                    who = QStringLiteral("the virtual table %1").arg(Quoted(v));
        } else {
            QString on = obj;
            for (const QString &t : d.triggerTables)
                if (SqlText::IdentKey(t) == obj)
                    on = t;
            const QString trigger = kind == QLatin1String("table") ? QString() : culprit(key, d);
            who = !trigger.isEmpty() ? QStringLiteral("the trigger %1").arg(Quoted(trigger))
                                     : QStringLiteral("a trigger on %1").arg(Quoted(on));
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

// The columns every view shows, by view; views that do not compile are left out.
QHash<QString, QStringList> SqliteDriver::Impl::viewColumns()
{
    QHash<QString, QStringList> out;
    QStringList views;
    {
        Stmt s(db, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'view'"));
        while (s.step())
            views << s.text(0);
    }
    const LegacyQuotes quotes(this);
    for (const QString &v : views) {
        try {
            Stmt s(db, QStringLiteral("SELECT * FROM ") + q(v));
            QStringList cols;
            for (int i = 0; i < s.columns(); ++i)
                cols << s.columnName(i);
            out.insert(v, cols);
        } catch (const SqlError &) {
        }
    }
    return out;
}

// Views whose columns now come in another order, or lost one: their
// readers by position get other values. A column added at the end harms no one.
QStringList SqliteDriver::Impl::reorderedViews(const QHash<QString, QStringList> &before,
                                               const QHash<QString, QStringList> &after)
{
    QStringList out;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = after.constFind(it.key());
        if (now == after.cend())
            continue;
        if (now->mid(0, it->size()) != *it)
            out << it.key();
    }
    out.sort();
    return out;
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
            if (SqlText::SameIdent(to, r))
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
    // The storage classes a STRICT column takes; every other value is an error.
    QString strictClass;
    if (strict) {
        const QString declared = p.declared.trimmed().toUpper();
        if (declared == QLatin1String("INT") || declared == QLatin1String("INTEGER"))
            strictClass = QStringLiteral("integer");
        else if (declared == QLatin1String("REAL"))
            strictClass = QStringLiteral("real");
        else if (declared == QLatin1String("TEXT"))
            strictClass = QStringLiteral("text");
        else if (declared == QLatin1String("BLOB"))
            strictClass = QStringLiteral("blob");
    }
    const bool charCheck = nf.type == SqliteTypes::Character
                           && (c.mapped.code != SqliteTypes::Character || nf.length < c.mapped.length);
    const bool numCheck = nf.type == SqliteTypes::Numeric
                          && (c.mapped.code != SqliteTypes::Numeric || !c.mapped.sized
                              || nf.length - nf.decimals < c.mapped.length - c.mapped.decimals
                              || nf.decimals < c.mapped.decimals);
    if (!converts && !charCheck && !numCheck && strictClass.isEmpty())
        return;

    step = QStringLiteral("checking the values of the field %1").arg(Quoted(c.name));
    QString from = QStringLiteral("main.") + q(t.name);
    QString col = q(c.name);
    QString scratch;
    const QString fieldTxt =
        QStringLiteral("The field %1 of the table %2").arg(Quoted(c.name), Quoted(t.name));
    auto firstValue = [&](const QString &expr, const QString &where) {
        Stmt s(db, QStringLiteral("SELECT CAST(%1 AS TEXT) FROM %2 WHERE %3 LIMIT 1").arg(expr, from, where));
        return s.step() ? Messages::ShortValue(s.text(0)) : QString();
    };
    struct Cleanup {
        Impl *self;
        QString *name;
        ~Cleanup()
        {
            if (!name->isEmpty())
                sqlite3_exec(self->db, ToSqlite("DROP TABLE IF EXISTS temp." + q(*name)).constData(), nullptr,
                             nullptr, nullptr);
        }
    } cleanup{this, &scratch};

    if (converts || !strictClass.isEmpty()) {
        // Let SQLite convert every value as the new column will, then compare.
        scratch = scratchName("check", t.name);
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
        if (!strictClass.isEmpty()) {
            const QString where = QStringLiteral("typeof(n) <> '%1'").arg(strictClass);
            const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
            if (n > 0)
                throw Refusal{DbStatus::DataLoss,
                              QStringLiteral("%1 cannot become %2: %3 values that a STRICT table cannot store as %4 "
                                             "(for example %5). Nothing was changed.")
                                  .arg(fieldTxt, SqlFieldTypes::TypeText(nf), RecordsHold(n), p.declared.trimmed().toUpper(),
                                       Quoted(firstValue(QStringLiteral("o"), where))),
                              c.name, n};
        }
        const qint64 n = converts ? queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, changedWhere)) : 0;
        if (n > 0)
            throw Refusal{DbStatus::DataLoss,
                          SqlFieldTypes::ValuesWouldNotFit(t.name, c.name, nf, n, firstValue(QStringLiteral("o"), changedWhere)),
                          c.name, n};
    }
    if (charCheck) {
        const QString where = QStringLiteral("typeof(%1) IN ('text', 'integer', 'real') AND length(%1) > %2")
                                  .arg(col)
                                  .arg(nf.length);
        const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
        if (n > 0)
            throw Refusal{DbStatus::DataLoss, SqlFieldTypes::ValuesWouldNotFit(t.name, c.name, nf, n, firstValue(col, where)),
                          c.name, n};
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
            throw Refusal{DbStatus::DataLoss, SqlFieldTypes::ValuesWouldNotFit(t.name, c.name, nf, n, firstValue(col, where)),
                          c.name, n};
    }
}
