// Carrying out a build in one transaction: ALTER TABLE where PostgreSQL can
// change the table in place, and for a new order of the fields a new table
// that takes over the rows and everything around the old one.
#include "engine/Names.h"
#include "engine/postgres/PgImpl.h"

#include <QRandomGenerator>
#include <QRegularExpression>

using PgDrv::Column;
using PgDrv::FieldPlan;
using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::Work;

namespace {

constexpr qint64 kPagesPerStep = 1024;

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

// A privilege as the server names it, checked before it becomes part of a GRANT.
QString privilege(const QString &p)
{
    static const QRegularExpression word(QStringLiteral("^[A-Z ]+$"));
    if (!word.match(p).hasMatch())
        throw Refusal{DbStatus::Failed, QStringLiteral("The server named an unknown privilege %1.").arg(quoted(p))};
    return p;
}

// An index as it was, to make it again with what the editor does not show.
struct SavedIndex {
    QString name;
    QString def;
    QString comment;
    QString tablespace;
    bool clustered = false;
    bool hasComment = false;
};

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
            return fail(DbStatus::IoError, QStringLiteral("%1: the connection to the server was lost while the change was "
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
        return fail(DbStatus::InUse, QStringLiteral("%1: %2 (%3). Nothing was changed.").arg(what, e.message, e.detail));
    if (s == QLatin1String("42P07") || s == QLatin1String("42710") || s == QLatin1String("42701"))
        return fail(DbStatus::AlreadyExists, QStringLiteral("%1: %2. Nothing was changed.").arg(what, e.message));
    if (s.startsWith(QLatin1String("22")) || s.startsWith(QLatin1String("23")))
        return fail(DbStatus::DataLoss, QStringLiteral("%1: the records do not fit the new definition while %2 (%3). "
                                                       "Nothing was changed.")
                                            .arg(what, step, e.message));
    return fail(DbStatus::Failed,
                QStringLiteral("%1: the server refused while %2 (%3). Nothing was changed.").arg(what, step, e.message));
}

// Reads what makes an index, so it can be made again.
static QList<SavedIndex> saveIndexes(Pg::Conn &conn, const QString &tableOid, const QString &filter)
{
    const Pg::Result r = conn.exec(
        QStringLiteral("SELECT ic.relname, pg_catalog.pg_get_indexdef(i.indexrelid), "
                       "pg_catalog.obj_description(i.indexrelid, 'pg_class'), ts.spcname, i.indisclustered "
                       "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid "
                       "LEFT JOIN pg_catalog.pg_tablespace ts ON ts.oid = ic.reltablespace "
                       "WHERE i.indrelid = $1::oid AND %1 ORDER BY i.indexrelid")
            .arg(filter),
        {tableOid});
    QList<SavedIndex> out;
    for (int i = 0; i < r.rows(); ++i) {
        SavedIndex s;
        s.name = r.text(i, 0);
        s.def = r.text(i, 1);
        s.hasComment = !r.isNull(i, 2);
        s.comment = r.text(i, 2);
        s.tablespace = r.isNull(i, 3) ? QString() : r.text(i, 3);
        s.clustered = r.boolean(i, 4);
        out << s;
    }
    return out;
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
            const QString name = unusedName(w.target + QStringLiteral("_idx"));
            step = QStringLiteral("creating the index %1").arg(quoted(name));
            conn.run(editorIndexSql(name, qualified(w.target)));
        }
        return;
    }

    const PgDrv::Table &t = w.t;
    QString tbl = qualified(t.name);
    if (w.renameTable) {
        step = QStringLiteral("renaming the table to %1").arg(quoted(w.target));
        conn.run(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(tbl, q(w.target)));
        tbl = qualified(w.target);
    }
    if (w.indexChanged && t.index) {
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

    QStringList alter, analyzed;
    for (const FieldPlan &p : w.fields) {
        if (p.old >= 0 && p.changed) {
            const Column &c = t.columns[p.old];
            const bool collatable = p.field.type == PgTypes::Character || p.field.type == PgTypes::Text;
            alter << QStringLiteral("ALTER COLUMN %1 TYPE %2%3 USING %4")
                         .arg(q(p.field.name), p.declared,
                              collatable && !c.collation.isEmpty() ? QStringLiteral(" COLLATE ") + c.collation : QString(),
                              conversion(c, p.declared, q(p.field.name)));
            analyzed << q(p.field.name);
        }
    }
    for (const FieldPlan &p : w.fields)
        if (p.old < 0)
            alter << QStringLiteral("ADD COLUMN %1 %2").arg(q(p.field.name), p.declared);
    if (!alter.isEmpty()) {
        step = QStringLiteral("changing the fields");
        conn.run(QStringLiteral("ALTER TABLE %1 %2").arg(tbl, alter.join(QStringLiteral(", "))));
    }

    std::optional<QString> editorSql;
    const QString editorName =
        w.indexChanged && w.index ? (t.index ? t.index->name : unusedName(w.target + QStringLiteral("_idx"))) : QString();
    if (!editorName.isEmpty())
        editorSql = editorIndexSql(editorName, tbl);

    if (w.reorder) {
        QStringList order;
        for (const FieldPlan &p : w.fields)
            order << p.field.name;
        rewrite(w.target, order, editorSql);
        return;
    }
    if (editorSql) {
        step = QStringLiteral("creating the index");
        conn.run(*editorSql);
        // The editor shows the oldest plain index: the ones made before it are made again after it.
        const QString made = conn.one(QStringLiteral("SELECT $1::pg_catalog.regclass::oid"), {qualified(editorName)});
        QStringList others = plainIndexes(t.oid);
        others.removeAll(made);
        if (!others.isEmpty()) {
            QStringList oids;
            for (const QString &o : others)
                oids << QString::number(o.toLongLong());
            const QList<SavedIndex> saved =
                saveIndexes(conn, t.oid, QStringLiteral("i.indexrelid IN (%1)").arg(oids.join(QLatin1Char(','))));
            for (const SavedIndex &s : saved) {
                step = QStringLiteral("making the index %1 again").arg(quoted(s.name));
                conn.run(QStringLiteral("DROP INDEX ") + qualified(s.name));
                conn.run(s.def);
                if (s.hasComment)
                    conn.run(QStringLiteral("COMMENT ON INDEX %1 IS %2").arg(qualified(s.name), conn.literal(s.comment)));
                if (!s.tablespace.isEmpty())
                    conn.run(QStringLiteral("ALTER INDEX %1 SET TABLESPACE %2").arg(qualified(s.name), q(s.tablespace)));
                if (s.clustered)
                    conn.run(QStringLiteral("ALTER TABLE %1 CLUSTER ON %2").arg(tbl, q(s.name)));
            }
        }
    }
    if (!analyzed.isEmpty()) {
        step = QStringLiteral("gathering statistics");
        conn.run(QStringLiteral("ANALYZE %1 (%2)").arg(tbl, analyzed.join(QStringLiteral(", "))));
    }
}

// Makes the table again with its fields in `order`, inside the build's
// transaction, and carries over its rows and everything that belongs to
// it or points at it. `editorIndex` is made before the other indexes so it
// stays the one the editor sees.
void PostgresDriver::Impl::rewrite(const QString &name, const QStringList &order,
                                   const std::optional<QString> &editorIndex)
{
    const int ver = conn.serverVersion();
    const QString tbl = qualified(name);
    step = QStringLiteral("reading the table");
    const Pg::Result tr = conn.exec(
        QStringLiteral(
            "SELECT c.oid, r.rolname, c.relpersistence::text, ts.spcname, %1, c.relrowsecurity, c.relforcerowsecurity, "
            "c.relreplident::text, pg_catalog.obj_description(c.oid, 'pg_class'), c.relacl IS NOT NULL, CURRENT_USER "
            "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_roles r ON r.oid = c.relowner "
            "LEFT JOIN pg_catalog.pg_tablespace ts ON ts.oid = c.reltablespace "
            "WHERE c.relnamespace = $1::oid AND c.relname = $2")
            .arg(ver >= 120000 ? QStringLiteral("(SELECT amname FROM pg_catalog.pg_am WHERE oid = c.relam)")
                               : QStringLiteral("NULL::text")),
        {schemaOid, name});
    const QString oid = tr.text(0, 0);
    const QString owner = tr.text(0, 1);
    const bool unlogged = tr.text(0, 2) == QLatin1String("u");
    const QString tablespace = tr.isNull(0, 3) ? QString() : tr.text(0, 3);
    const QString accessMethod = tr.isNull(0, 4) ? QString() : tr.text(0, 4);
    const bool rls = tr.boolean(0, 5), forceRls = tr.boolean(0, 6);
    const QString replident = tr.text(0, 7);
    const bool hasComment = !tr.isNull(0, 8);
    const QString comment = tr.text(0, 8);
    const bool hasAcl = tr.boolean(0, 9);
    const QString me = tr.text(0, 10);

    struct Col {
        QString name, type, def, generated, identity, collation, storage, compression, comment;
        bool notNull = false, hasComment = false;
        int statistics = -1;
    };
    QHash<QString, Col> cols;
    QHash<int, QString> byNum;
    {
        const Pg::Result r = conn.exec(
            QStringLiteral(
                "SELECT a.attnum, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                "pg_catalog.pg_get_expr(ad.adbin, ad.adrelid), %1, a.attidentity::text, "
                "CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation THEN cn.nspname::text END, "
                "CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation THEN co.collname::text END, "
                "CASE WHEN a.attstorage <> t.typstorage THEN a.attstorage::text END, %2, "
                "COALESCE(a.attstattarget, -1), pg_catalog.col_description(a.attrelid, a.attnum) "
                "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
                "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
                "LEFT JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation "
                "LEFT JOIN pg_catalog.pg_namespace cn ON cn.oid = co.collnamespace "
                "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped")
                .arg(ver >= 120000 ? QStringLiteral("a.attgenerated::text") : QStringLiteral("''"),
                     ver >= 140000 ? QStringLiteral("a.attcompression::text") : QStringLiteral("''")),
            {oid});
        for (int i = 0; i < r.rows(); ++i) {
            Col c;
            c.name = r.text(i, 1);
            c.type = r.text(i, 2);
            c.notNull = r.boolean(i, 3);
            const QString expr = r.isNull(i, 4) ? QString() : r.text(i, 4);
            (r.text(i, 5).isEmpty() ? c.def : c.generated) = expr;
            c.identity = r.text(i, 6);
            if (!r.isNull(i, 7))
                c.collation = q(r.text(i, 7)) + QLatin1Char('.') + q(r.text(i, 8));
            c.storage = r.isNull(i, 9) ? QString() : r.text(i, 9);
            c.compression = r.text(i, 10);
            c.statistics = int(r.integer(i, 11));
            c.hasComment = !r.isNull(i, 12);
            c.comment = r.text(i, 12);
            cols.insert(c.name, c);
            byNum.insert(int(r.integer(i, 0)), c.name);
        }
    }
    if (cols.size() != order.size())
        throw Refusal{DbStatus::Failed, QStringLiteral("The table %1 changed while it was being built.").arg(quoted(name))};
    for (const QString &n : order)
        if (!cols.contains(n))
            throw Refusal{DbStatus::Failed,
                          QStringLiteral("The table %1 changed while it was being built.").arg(quoted(name))};

    struct Seq {
        QString field, qualifiedName;
        bool identity = false;
        QString start, increment, min, max, cache, last;
        bool cycle = false, called = false;
    };
    QList<Seq> seqs;
    {
        const Pg::Result r = conn.exec(
            QStringLiteral(
                "SELECT d.refobjsubid, d.deptype::text, n.nspname, s.relname, NULL, sq.seqstart, sq.seqincrement, sq.seqmin, sq.seqmax, sq.seqcache, sq.seqcycle "
                "FROM pg_catalog.pg_depend d "
                "JOIN pg_catalog.pg_class s ON s.oid = d.objid AND s.relkind = 'S' "
                "JOIN pg_catalog.pg_namespace n ON n.oid = s.relnamespace "
                "JOIN pg_catalog.pg_sequence sq ON sq.seqrelid = s.oid "
                "WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass "
                "AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.refobjid = $1::oid "
                "AND d.refobjsubid > 0 AND d.deptype IN ('a', 'i')"),
            {oid});
        for (int i = 0; i < r.rows(); ++i) {
            Seq s;
            s.field = byNum.value(int(r.integer(i, 0)));
            s.identity = r.text(i, 1) == QLatin1String("i");
            s.qualifiedName = q(r.text(i, 2)) + QLatin1Char('.') + q(r.text(i, 3));
            s.start = r.text(i, 5);
            s.increment = r.text(i, 6);
            s.min = r.text(i, 7);
            s.max = r.text(i, 8);
            s.cache = r.text(i, 9);
            s.cycle = r.boolean(i, 10);
            const Pg::Result st = conn.exec(QStringLiteral("SELECT last_value, is_called FROM ") + s.qualifiedName);
            s.last = st.text(0, 0);
            s.called = st.boolean(0, 1);
            seqs << s;
        }
    }

    struct Obj {
        QString name, def, comment;
        bool hasComment = false;
        QString extra; // a trigger's or rule's enabled state; a constraint's kind
    };
    auto objects = [&](const QString &sql) {
        QList<Obj> out;
        const Pg::Result r = conn.exec(sql, {oid});
        for (int i = 0; i < r.rows(); ++i)
            out << Obj{r.text(i, 0), r.text(i, 1), r.text(i, 2), !r.isNull(i, 2), r.text(i, 3)};
        return out;
    };
    const QList<Obj> constraints = objects(QStringLiteral(
        "SELECT conname, pg_catalog.pg_get_constraintdef(oid), pg_catalog.obj_description(oid, 'pg_constraint'), "
        "contype::text FROM pg_catalog.pg_constraint WHERE conrelid = $1::oid AND contype IN ('p', 'u', 'x', 'c', 'f') "
        "ORDER BY CASE contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'x' THEN 2 WHEN 'c' THEN 3 ELSE 4 END, oid"));
    const QList<SavedIndex> constraintIndexes = saveIndexes(
        conn, oid, QStringLiteral("EXISTS (SELECT 1 FROM pg_catalog.pg_constraint co WHERE co.conindid = i.indexrelid "
                                  "AND co.conrelid = i.indrelid AND co.contype IN ('p', 'u', 'x'))"));
    const QList<SavedIndex> indexes = saveIndexes(
        conn, oid, QStringLiteral("NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint co WHERE co.conindid = "
                                  "i.indexrelid AND co.conrelid = i.indrelid AND co.contype IN ('p', 'u', 'x'))"));
    const QString replicaIndex = conn.one(QStringLiteral("SELECT ic.relname FROM pg_catalog.pg_index i JOIN "
                                                         "pg_catalog.pg_class ic ON ic.oid = i.indexrelid WHERE "
                                                         "i.indrelid = $1::oid AND i.indisreplident"),
                                          {oid});
    const QList<Obj> triggers = objects(QStringLiteral(
        "SELECT tgname, pg_catalog.pg_get_triggerdef(oid), pg_catalog.obj_description(oid, 'pg_trigger'), "
        "tgenabled::text FROM pg_catalog.pg_trigger WHERE tgrelid = $1::oid AND NOT tgisinternal ORDER BY oid"));
    const QList<Obj> rules = objects(QStringLiteral(
        "SELECT rulename, pg_catalog.pg_get_ruledef(oid), pg_catalog.obj_description(oid, 'pg_rewrite'), "
        "ev_enabled::text FROM pg_catalog.pg_rewrite WHERE ev_class = $1::oid AND rulename <> '_RETURN' ORDER BY oid"));
    const QList<Obj> statistics = objects(QStringLiteral(
        "SELECT stxname, pg_catalog.pg_get_statisticsobjdef(oid), pg_catalog.obj_description(oid, 'pg_statistic_ext'), "
        "'' FROM pg_catalog.pg_statistic_ext WHERE stxrelid = $1::oid ORDER BY oid"));

    struct Policy {
        QString name, cmd, qual, check, comment;
        bool permissive = true, hasQual = false, hasCheck = false, hasComment = false;
        QStringList roles;
    };
    QList<Policy> policies;
    {
        const Pg::Result r = conn.exec(
            QStringLiteral("SELECT p.oid, p.polname, p.polcmd::text, %1, pg_catalog.pg_get_expr(p.polqual, p.polrelid), "
                           "pg_catalog.pg_get_expr(p.polwithcheck, p.polrelid), "
                           "pg_catalog.obj_description(p.oid, 'pg_policy') "
                           "FROM pg_catalog.pg_policy p WHERE p.polrelid = $1::oid ORDER BY p.oid")
                .arg(ver >= 100000 ? QStringLiteral("p.polpermissive") : QStringLiteral("true")),
            {oid});
        for (int i = 0; i < r.rows(); ++i) {
            Policy p;
            p.name = r.text(i, 1);
            p.cmd = r.text(i, 2);
            p.permissive = r.boolean(i, 3);
            p.hasQual = !r.isNull(i, 4);
            p.qual = r.text(i, 4);
            p.hasCheck = !r.isNull(i, 5);
            p.check = r.text(i, 5);
            p.hasComment = !r.isNull(i, 6);
            p.comment = r.text(i, 6);
            const Pg::Result roles = conn.exec(
                QStringLiteral("SELECT ro.rolname FROM pg_catalog.pg_policy p CROSS JOIN LATERAL "
                               "pg_catalog.unnest(p.polroles) AS u(r) LEFT JOIN pg_catalog.pg_roles ro ON ro.oid = u.r "
                               "WHERE p.oid = $1::oid"),
                {r.text(i, 0)});
            for (int k = 0; k < roles.rows(); ++k)
                p.roles << (roles.isNull(k, 0) ? QStringLiteral("PUBLIC") : q(roles.text(k, 0)));
            policies << p;
        }
    }

    struct Grant {
        QString column, grantee, privilege;
        bool grantable = false;
    };
    QList<Grant> grants;
    {
        const Pg::Result r = conn.exec(
            QStringLiteral("SELECT NULL::text, g.rolname, a.privilege_type, a.is_grantable "
                           "FROM pg_catalog.pg_class c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) a "
                           "LEFT JOIN pg_catalog.pg_roles g ON g.oid = a.grantee WHERE c.oid = $1::oid "
                           "UNION ALL "
                           "SELECT at.attname::text, g.rolname, a.privilege_type, a.is_grantable "
                           "FROM pg_catalog.pg_attribute at CROSS JOIN LATERAL pg_catalog.aclexplode(at.attacl) a "
                           "LEFT JOIN pg_catalog.pg_roles g ON g.oid = a.grantee "
                           "WHERE at.attrelid = $1::oid AND at.attnum > 0 AND NOT at.attisdropped"),
            {oid});
        for (int i = 0; i < r.rows(); ++i)
            grants << Grant{r.isNull(i, 0) ? QString() : r.text(i, 0),
                            r.isNull(i, 1) ? QStringLiteral("PUBLIC") : q(r.text(i, 1)), privilege(r.text(i, 2)),
                            r.boolean(i, 3)};
    }
    struct Option {
        QString column, key, value;
    };
    QList<Option> options;
    {
        const Pg::Result r = conn.exec(
            QStringLiteral("SELECT NULL::text, o FROM pg_catalog.pg_class c, pg_catalog.unnest(c.reloptions) o "
                           "WHERE c.oid = $1::oid UNION ALL "
                           "SELECT a.attname::text, o FROM pg_catalog.pg_attribute a, pg_catalog.unnest(a.attoptions) o "
                           "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped"),
            {oid});
        for (int i = 0; i < r.rows(); ++i) {
            const QString o = r.text(i, 1);
            const int eq = int(o.indexOf(QLatin1Char('=')));
            options << Option{r.isNull(i, 0) ? QString() : r.text(i, 0), o.left(eq), o.mid(eq + 1)};
        }
    }
    auto optionKey = [&](const QString &key) {
        QStringList parts;
        for (const QString &p : key.split(QLatin1Char('.')))
            parts << q(p);
        return parts.join(QLatin1Char('.'));
    };
    struct Inbound {
        QString table, name, def, comment;
        bool hasComment = false;
    };
    QList<Inbound> inbound;
    {
        const Pg::Result r = conn.exec(
            QStringLiteral("SELECT n.nspname, ct.relname, co.conname, pg_catalog.pg_get_constraintdef(co.oid), "
                           "pg_catalog.obj_description(co.oid, 'pg_constraint') "
                           "FROM pg_catalog.pg_constraint co JOIN pg_catalog.pg_class ct ON ct.oid = co.conrelid "
                           "JOIN pg_catalog.pg_namespace n ON n.oid = ct.relnamespace "
                           "WHERE co.confrelid = $1::oid AND co.conrelid <> $1::oid AND co.contype = 'f' ORDER BY co.oid"),
            {oid});
        for (int i = 0; i < r.rows(); ++i)
            inbound << Inbound{q(r.text(i, 0)) + QLatin1Char('.') + q(r.text(i, 1)), r.text(i, 2), r.text(i, 3),
                               r.text(i, 4), !r.isNull(i, 4)};
    }

    // ---- the new table, its rows, and the old one's place
    for (const Inbound &f : inbound) {
        step = QStringLiteral("setting aside the foreign key %1").arg(quoted(f.name));
        conn.run(QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(f.table, q(f.name)));
    }
    for (const Seq &s : seqs)
        if (!s.identity) {
            step = QStringLiteral("keeping the sequence of the field %1").arg(quoted(s.field));
            conn.run(QStringLiteral("ALTER SEQUENCE %1 OWNED BY NONE").arg(s.qualifiedName));
        }

    const QString scratch = unusedName(QStringLiteral("vodb_new_") + scratchSuffix());
    QStringList defs, copied;
    for (const QString &n : order) {
        const Col &c = cols[n];
        QString def = q(c.name) + QLatin1Char(' ') + c.type;
        if (!c.collation.isEmpty())
            def += QStringLiteral(" COLLATE ") + c.collation;
        if (!c.generated.isEmpty())
            def += QStringLiteral(" GENERATED ALWAYS AS (%1) STORED").arg(c.generated);
        else if (!c.def.isEmpty())
            def += QStringLiteral(" DEFAULT ") + c.def;
        if (c.notNull)
            def += QStringLiteral(" NOT NULL");
        defs << def;
        if (c.generated.isEmpty())
            copied << q(c.name);
    }
    QString create = QStringLiteral("CREATE %1TABLE %2 (%3)")
                         .arg(unlogged ? QStringLiteral("UNLOGGED ") : QString(), qualified(scratch),
                              defs.join(QStringLiteral(", ")));
    if (!accessMethod.isEmpty() && accessMethod != QLatin1String("heap"))
        create += QStringLiteral(" USING ") + q(accessMethod);
    if (!tablespace.isEmpty())
        create += QStringLiteral(" TABLESPACE ") + q(tablespace);
    step = QStringLiteral("creating the new table");
    conn.run(create);

    step = QStringLiteral("copying the records");
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                               .arg(qualified(scratch), copied.join(QStringLiteral(", ")), tbl);
    if (!watched() || ver < 140000) {
        conn.run(insert);
    } else {
        // In steps of pages, so the progress moves while a big table is copied.
        const qint64 total = conn.count(QStringLiteral("SELECT count(*) FROM ") + tbl);
        const qint64 pages = conn.count(QStringLiteral("SELECT pg_catalog.pg_relation_size($1::oid) / "
                                                       "pg_catalog.current_setting('block_size')::bigint"),
                                        {oid});
        progress(0, total);
        qint64 done = 0;
        for (qint64 from = 0; from == 0 || from < pages; from += kPagesPerStep) {
            const bool last = from + kPagesPerStep >= pages;
            const Pg::Result r =
                last ? conn.exec(insert + QStringLiteral(" WHERE ctid >= $1::tid"),
                                 {QStringLiteral("(%1,0)").arg(from)})
                     : conn.exec(insert + QStringLiteral(" WHERE ctid >= $1::tid AND ctid < $2::tid"),
                                 {QStringLiteral("(%1,0)").arg(from), QStringLiteral("(%1,0)").arg(from + kPagesPerStep)});
            done += r.affected();
            progress(done, total);
        }
    }

    step = QStringLiteral("removing the old table");
    conn.run(QStringLiteral("DROP TABLE ") + tbl);
    step = QStringLiteral("naming the new table");
    conn.run(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(qualified(scratch), q(name)));

    // ---- what belongs to the table
    step = QStringLiteral("restoring the table's settings");
    if (owner != me)
        conn.run(QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(tbl, q(owner)));
    QStringList tableOptions;
    for (const Option &o : options) {
        const QString set = QStringLiteral("%1 = %2").arg(optionKey(o.key), conn.literal(o.value));
        if (o.column.isEmpty())
            tableOptions << set;
        else
            conn.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET (%3)").arg(tbl, q(o.column), set));
    }
    if (!tableOptions.isEmpty())
        conn.run(QStringLiteral("ALTER TABLE %1 SET (%2)").arg(tbl, tableOptions.join(QStringLiteral(", "))));
    static const QHash<QString, QString> storageNames = {{QStringLiteral("p"), QStringLiteral("PLAIN")},
                                                         {QStringLiteral("e"), QStringLiteral("EXTERNAL")},
                                                         {QStringLiteral("x"), QStringLiteral("EXTENDED")},
                                                         {QStringLiteral("m"), QStringLiteral("MAIN")}};
    static const QHash<QString, QString> compressionNames = {{QStringLiteral("p"), QStringLiteral("pglz")},
                                                             {QStringLiteral("l"), QStringLiteral("lz4")}};
    for (const QString &n : order) {
        const Col &c = cols[n];
        if (storageNames.contains(c.storage))
            conn.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET STORAGE %3")
                         .arg(tbl, q(c.name), storageNames.value(c.storage)));
        if (compressionNames.contains(c.compression))
            conn.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET COMPRESSION %3")
                         .arg(tbl, q(c.name), compressionNames.value(c.compression)));
        if (c.statistics >= 0)
            conn.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET STATISTICS %3")
                         .arg(tbl, q(c.name))
                         .arg(c.statistics));
    }

    for (const Seq &s : seqs) {
        step = QStringLiteral("keeping the sequence of the field %1").arg(quoted(s.field));
        if (s.identity) {
            conn.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 ADD GENERATED %3 AS IDENTITY (SEQUENCE NAME %4 "
                                    "START WITH %5 INCREMENT BY %6 MINVALUE %7 MAXVALUE %8 CACHE %9 %10)")
                         .arg(tbl, q(s.field),
                              cols[s.field].identity == QLatin1String("a") ? QStringLiteral("ALWAYS")
                                                                           : QStringLiteral("BY DEFAULT"),
                              s.qualifiedName)
                         .arg(QString::number(s.start.toLongLong()), QString::number(s.increment.toLongLong()),
                              QString::number(s.min.toLongLong()), QString::number(s.max.toLongLong()),
                              QString::number(s.cache.toLongLong()),
                              s.cycle ? QStringLiteral("CYCLE") : QStringLiteral("NO CYCLE")));
            conn.exec(QStringLiteral("SELECT pg_catalog.setval($1::pg_catalog.regclass, $2::bigint, $3::boolean)"),
                      {s.qualifiedName, s.last, s.called ? QStringLiteral("true") : QStringLiteral("false")});
        } else {
            conn.run(QStringLiteral("ALTER SEQUENCE %1 OWNED BY %2.%3").arg(s.qualifiedName, tbl, q(s.field)));
        }
    }

    for (const Obj &c : constraints) {
        step = QStringLiteral("adding the constraint %1").arg(quoted(c.name));
        conn.run(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 %3").arg(tbl, q(c.name), c.def));
        if (c.hasComment)
            conn.run(QStringLiteral("COMMENT ON CONSTRAINT %1 ON %2 IS %3").arg(q(c.name), tbl, conn.literal(c.comment)));
    }
    auto restoreIndex = [&](const SavedIndex &s, bool create) {
        step = QStringLiteral("creating the index %1").arg(quoted(s.name));
        if (create)
            conn.run(s.def);
        if (s.hasComment)
            conn.run(QStringLiteral("COMMENT ON INDEX %1 IS %2").arg(qualified(s.name), conn.literal(s.comment)));
        if (create && !s.tablespace.isEmpty())
            conn.run(QStringLiteral("ALTER INDEX %1 SET TABLESPACE %2").arg(qualified(s.name), q(s.tablespace)));
        if (s.clustered)
            conn.run(QStringLiteral("ALTER TABLE %1 CLUSTER ON %2").arg(tbl, q(s.name)));
    };
    for (const SavedIndex &s : constraintIndexes)
        restoreIndex(s, false);
    if (editorIndex) {
        step = QStringLiteral("creating the index");
        conn.run(*editorIndex);
    }
    for (const SavedIndex &s : indexes)
        restoreIndex(s, true);
    if (replident == QLatin1String("n"))
        conn.run(QStringLiteral("ALTER TABLE %1 REPLICA IDENTITY NOTHING").arg(tbl));
    else if (replident == QLatin1String("f"))
        conn.run(QStringLiteral("ALTER TABLE %1 REPLICA IDENTITY FULL").arg(tbl));
    else if (replident == QLatin1String("i") && !replicaIndex.isEmpty())
        conn.run(QStringLiteral("ALTER TABLE %1 REPLICA IDENTITY USING INDEX %2").arg(tbl, q(replicaIndex)));

    static const QHash<QString, QString> enabled = {{QStringLiteral("D"), QStringLiteral("DISABLE")},
                                                    {QStringLiteral("R"), QStringLiteral("ENABLE REPLICA")},
                                                    {QStringLiteral("A"), QStringLiteral("ENABLE ALWAYS")}};
    for (const Obj &tg : triggers) {
        step = QStringLiteral("creating the trigger %1").arg(quoted(tg.name));
        conn.run(tg.def);
        if (enabled.contains(tg.extra))
            conn.run(QStringLiteral("ALTER TABLE %1 %2 TRIGGER %3").arg(tbl, enabled.value(tg.extra), q(tg.name)));
        if (tg.hasComment)
            conn.run(QStringLiteral("COMMENT ON TRIGGER %1 ON %2 IS %3").arg(q(tg.name), tbl, conn.literal(tg.comment)));
    }
    for (const Obj &r : rules) {
        step = QStringLiteral("creating the rule %1").arg(quoted(r.name));
        QString def = r.def.trimmed();
        if (def.endsWith(QLatin1Char(';')))
            def.chop(1);
        conn.run(def);
        if (enabled.contains(r.extra))
            conn.run(QStringLiteral("ALTER TABLE %1 %2 RULE %3").arg(tbl, enabled.value(r.extra), q(r.name)));
        if (r.hasComment)
            conn.run(QStringLiteral("COMMENT ON RULE %1 ON %2 IS %3").arg(q(r.name), tbl, conn.literal(r.comment)));
    }
    static const QHash<QString, QString> commands = {{QStringLiteral("*"), QStringLiteral("ALL")},
                                                     {QStringLiteral("r"), QStringLiteral("SELECT")},
                                                     {QStringLiteral("a"), QStringLiteral("INSERT")},
                                                     {QStringLiteral("w"), QStringLiteral("UPDATE")},
                                                     {QStringLiteral("d"), QStringLiteral("DELETE")}};
    for (const Policy &p : policies) {
        step = QStringLiteral("creating the policy %1").arg(quoted(p.name));
        QString sql = QStringLiteral("CREATE POLICY %1 ON %2 AS %3 FOR %4 TO %5")
                          .arg(q(p.name), tbl, p.permissive ? QStringLiteral("PERMISSIVE") : QStringLiteral("RESTRICTIVE"),
                               commands.value(p.cmd, QStringLiteral("ALL")),
                               p.roles.isEmpty() ? QStringLiteral("PUBLIC") : p.roles.join(QStringLiteral(", ")));
        if (p.hasQual)
            sql += QStringLiteral(" USING (%1)").arg(p.qual);
        if (p.hasCheck)
            sql += QStringLiteral(" WITH CHECK (%1)").arg(p.check);
        conn.run(sql);
        if (p.hasComment)
            conn.run(QStringLiteral("COMMENT ON POLICY %1 ON %2 IS %3").arg(q(p.name), tbl, conn.literal(p.comment)));
    }
    if (rls)
        conn.run(QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(tbl));
    if (forceRls)
        conn.run(QStringLiteral("ALTER TABLE %1 FORCE ROW LEVEL SECURITY").arg(tbl));
    for (const Obj &s : statistics) {
        step = QStringLiteral("creating the statistics object %1").arg(quoted(s.name));
        conn.run(s.def);
        if (s.hasComment)
            conn.run(QStringLiteral("COMMENT ON STATISTICS %1 IS %2").arg(qualified(s.name), conn.literal(s.comment)));
    }

    step = QStringLiteral("restoring the comments and rights");
    if (hasComment)
        conn.run(QStringLiteral("COMMENT ON TABLE %1 IS %2").arg(tbl, conn.literal(comment)));
    for (const QString &n : order)
        if (cols[n].hasComment)
            conn.run(QStringLiteral("COMMENT ON COLUMN %1.%2 IS %3").arg(tbl, q(n), conn.literal(cols[n].comment)));
    if (hasAcl)
        conn.run(QStringLiteral("REVOKE ALL ON TABLE %1 FROM %2").arg(tbl, q(owner)));
    for (const Grant &g : grants)
        conn.run(QStringLiteral("GRANT %1%2 ON TABLE %3 TO %4%5")
                     .arg(g.privilege, g.column.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(q(g.column)), tbl,
                          g.grantee, g.grantable ? QStringLiteral(" WITH GRANT OPTION") : QString()));

    for (const Inbound &f : inbound) {
        step = QStringLiteral("restoring the foreign key %1").arg(quoted(f.name));
        conn.run(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 %3").arg(f.table, q(f.name), f.def));
        if (f.hasComment)
            conn.run(QStringLiteral("COMMENT ON CONSTRAINT %1 ON %2 IS %3").arg(q(f.name), f.table, conn.literal(f.comment)));
    }
    step = QStringLiteral("gathering statistics");
    conn.run(QStringLiteral("ANALYZE ") + tbl);
}

qint16 PostgresDriver::Impl::build(const QString &target)
{
    if (!conn.isOpen())
        return fail(DbStatus::NotOpen,
                    QStringLiteral("No database is open, so the table %1 cannot be built.").arg(quoted(target)));
    if (edit == Edit::None)
        return fail(DbStatus::NoTable,
                    QStringLiteral("No table was selected or created before building %1.").arg(quoted(target)));
    if (!fields)
        return fail(DbStatus::BadField,
                    QStringLiteral("The table %1 cannot be built: no fields were given.").arg(quoted(target)));
    const QString name = edit == Edit::Existing && Names::SameFolded(target, table) ? table : target;
    const QString what = QStringLiteral("The table %1 could not be built").arg(quoted(name));
    Work w;
    try {
        ensureConnected();
        step = QStringLiteral("reading the table");
        // A first look without locks: a save that changes nothing waits for nobody.
        if (edit == Edit::Existing) {
            Work look;
            transaction([&] { analyze(look, name, false, false); }, false);
            if (look.plan.strategy == BuildPlan::Strategy::None) {
                renames.clear();
                return DbStatus::OK;
            }
        }
        transaction(
            [&] {
                if (edit == Edit::Existing) {
                    step = QStringLiteral("waiting for the table");
                    conn.run(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(qualified(table)));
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
    edit = Edit::Existing;
    table = w.target;
    renames.clear();
    if (w.droppedObjects.isEmpty())
        return DbStatus::OK;
    QStringList gone;
    for (const QString &o : w.droppedObjects)
        gone << o;
    return fail(DbStatus::Warning, QStringLiteral("The table %1 was built. %2 used a removed field and %3 dropped.")
                                       .arg(quoted(w.target), capitalized(gone.join(QStringLiteral(", "))),
                                            gone.size() == 1 ? QStringLiteral("was") : QStringLiteral("were")));
}

BuildPlan PostgresDriver::Impl::plan(const QString &target)
{
    BuildPlan out;
    out.table = target;
    auto refuse = [&](qint16 status, const QString &text) {
        out.status = fail(status, text);
        out.refusal = text;
        return out;
    };
    if (!conn.isOpen())
        return refuse(DbStatus::NotOpen,
                      QStringLiteral("No database is open, so the table %1 cannot be built.").arg(quoted(target)));
    if (edit == Edit::None)
        return refuse(DbStatus::NoTable,
                      QStringLiteral("No table was selected or created before building %1.").arg(quoted(target)));
    if (!fields)
        return refuse(DbStatus::BadField,
                      QStringLiteral("The table %1 cannot be built: no fields were given.").arg(quoted(target)));
    const QString name = edit == Edit::Existing && Names::SameFolded(target, table) ? table : target;
    Work w;
    try {
        ensureConnected();
        step = QStringLiteral("reading the table");
        transaction([&] { analyze(w, name, true, true); }, false);
    } catch (const Refusal &r) {
        out = w.plan;
        return refuse(r.status, r.text);
    } catch (const Pg::Error &e) {
        out = w.plan;
        const qint16 st = serverFailure(QStringLiteral("The table %1 could not be planned").arg(quoted(name)), e, false);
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
            return fail(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in %2.").arg(quoted(name), where));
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
    if (edit != Edit::None && table == exact)
        edit = Edit::None;
    return DbStatus::OK;
}
