// Views that read a table a build changes. PostgreSQL will not change the
// type of a field a view uses, nor drop a table that views read, so the
// views (and the views that read them, and materialized views) are read
// before the change, dropped, and made again after it in the same
// transaction, with what they had: definition, owner, rights, comments,
// options, rules, triggers, defaults, and a materialized view's data and
// indexes. PostgreSQL expanded a view's `*` when the view was made, and the
// definition it gives back keeps that list of fields.
#include "engine/BuildPlans.h"
#include "engine/postgres/PgImpl.h"

using PgDrv::FieldPlan;
using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::ViewRef;
using PgDrv::Work;

namespace {

// The views that read the table (only through the fields $2, when given),
// and the views that read those, each with the longest way to the table,
// so that making them in that order makes every view after the ones it reads.
const char *const kViewsReading = R"(
WITH RECURSIVE reads(oid, depth) AS (
    SELECT r.ev_class, 1
      FROM (SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::oid AS cls, $1::oid AS obj
            UNION ALL
            SELECT 'pg_catalog.pg_type'::pg_catalog.regclass::oid, x.t
              FROM pg_catalog.pg_class c
             CROSS JOIN LATERAL (VALUES (c.reltype),
                                        ((SELECT typarray FROM pg_catalog.pg_type WHERE oid = c.reltype))) AS x(t)
             WHERE c.oid = $1::oid AND $2::pg_catalog.int2[] IS NULL) g
      JOIN pg_catalog.pg_depend d ON d.refclassid = g.cls AND d.refobjid = g.obj
       AND d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass
      JOIN pg_catalog.pg_rewrite r ON r.oid = d.objid
      JOIN pg_catalog.pg_class v ON v.oid = r.ev_class AND v.relkind IN ('v', 'm')
     WHERE g.cls = 'pg_catalog.pg_type'::pg_catalog.regclass OR $2::pg_catalog.int2[] IS NULL
        OR d.refobjsubid = ANY ($2::pg_catalog.int2[])
    UNION
    SELECT r.ev_class, s.depth + 1
      FROM reads s
     CROSS JOIN LATERAL (SELECT 'pg_catalog.pg_class'::pg_catalog.regclass::oid AS cls, s.oid AS obj
                         UNION ALL
                         SELECT 'pg_catalog.pg_type'::pg_catalog.regclass::oid, x.t
                           FROM pg_catalog.pg_class c
                          CROSS JOIN LATERAL (VALUES (c.reltype),
                                                     ((SELECT typarray FROM pg_catalog.pg_type
                                                        WHERE oid = c.reltype))) AS x(t)
                          WHERE c.oid = s.oid) g
      JOIN pg_catalog.pg_depend d ON d.refclassid = g.cls AND d.refobjid = g.obj
       AND d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass
      JOIN pg_catalog.pg_rewrite r ON r.oid = d.objid
      JOIN pg_catalog.pg_class v ON v.oid = r.ev_class AND v.relkind IN ('v', 'm')
     WHERE r.ev_class <> s.oid AND s.depth < 64
)
SELECT v.oid, n.nspname, v.relname, v.relkind = 'm'
  FROM reads s
  JOIN pg_catalog.pg_class v ON v.oid = s.oid
  JOIN pg_catalog.pg_namespace n ON n.oid = v.relnamespace
 GROUP BY v.oid, n.nspname, v.relname, v.relkind
 ORDER BY max(s.depth), v.oid
)";

// What else needs one of the views $1 (an array of oids), so that it could
// not be dropped: a function of its row type, a rule of a table, a field
// of its type, the extension it belongs to.
const char *const kViewBlockers = R"(
SELECT g.view, pg_catalog.pg_describe_object(d.classid, d.objid, d.objsubid)
  FROM (SELECT v.oid AS view, 'pg_catalog.pg_class'::pg_catalog.regclass::oid AS cls, v.oid AS obj
          FROM pg_catalog.pg_class v WHERE v.oid = ANY ($1::pg_catalog.oid[])
        UNION ALL
        SELECT v.oid, 'pg_catalog.pg_type'::pg_catalog.regclass::oid, v.reltype
          FROM pg_catalog.pg_class v WHERE v.oid = ANY ($1::pg_catalog.oid[])
        UNION ALL
        SELECT v.oid, 'pg_catalog.pg_type'::pg_catalog.regclass::oid, t.typarray
          FROM pg_catalog.pg_class v JOIN pg_catalog.pg_type t ON t.oid = v.reltype
         WHERE v.oid = ANY ($1::pg_catalog.oid[])) g
  JOIN pg_catalog.pg_depend d ON d.refclassid = g.cls AND d.refobjid = g.obj
 WHERE d.deptype = 'n'
   AND NOT (d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid = ANY ($1::pg_catalog.oid[]))
   AND NOT (d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass
            AND EXISTS (SELECT 1 FROM pg_catalog.pg_rewrite r
                         WHERE r.oid = d.objid AND r.ev_class = ANY ($1::pg_catalog.oid[])))
UNION ALL
SELECT d.objid, pg_catalog.pg_describe_object(d.refclassid, d.refobjid, 0)
  FROM pg_catalog.pg_depend d
 WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid = ANY ($1::pg_catalog.oid[])
   AND d.deptype = 'e'
)";

QString oidArray(const QList<ViewRef> &views)
{
    QStringList oids;
    for (const ViewRef &v : views)
        oids << QString::number(v.oid.toLongLong());
    return QStringLiteral("{%1}").arg(oids.join(QLatin1Char(',')));
}

// A definition as the server gives it, without its closing semicolon.
QString statement(QString def)
{
    def = def.trimmed();
    if (def.endsWith(QLatin1Char(';')))
        def.chop(1);
    return def;
}

}

QString PgDrv::ViewRef::phrase() const
{
    return (materialized ? QStringLiteral("the materialized view %1") : QStringLiteral("the view %1")).arg(quoted(shown));
}

// The views a build makes again: those that read a field whose type
// changes, or, for a new order, every view that reads the table.
void PostgresDriver::Impl::listViews(Work &w)
{
    QStringList changed;
    for (const FieldPlan &p : w.fields)
        if (p.old >= 0 && p.changed)
            changed << QString::number(w.t.columns[p.old].attnum);
    if (!w.reorder && changed.isEmpty())
        return;
    const Pg::Result r =
        w.reorder ? conn.exec(QString::fromLatin1(kViewsReading), {w.t.oid, QString()})
                  : conn.exec(QString::fromLatin1(kViewsReading),
                              {w.t.oid, QStringLiteral("{%1}").arg(changed.join(QLatin1Char(',')))});
    for (int i = 0; i < r.rows(); ++i) {
        ViewRef v{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.boolean(i, 3), {}};
        v.shown = v.schema == schema ? v.name : v.schema + QLatin1Char('.') + v.name;
        w.views << v;
        w.plan.changes << BuildPlans::Change(PlanChange::Kind::View, {}, v.shown,
                                             v.materialized ? QStringLiteral("materialized view") : QString());
    }
}

// Refuses, by name, a view that could not be dropped and made again, and
// (when `checking`) one that would no longer work with the new types. The
// second is tried on a temporary table of the new shape under the table's
// name, which the views' definitions then read in its place; what cannot be
// tried so is left to the build, which refuses the same way.
void PostgresDriver::Impl::checkViews(Work &w, bool checking)
{
    if (w.views.isEmpty())
        return;
    const QString table = quoted(w.t.name);
    {
        const Pg::Result r = conn.exec(QString::fromLatin1(kViewBlockers), {oidArray(w.views)});
        if (r.rows() > 0) {
            const ViewRef *v = &w.views.first();
            for (const ViewRef &x : w.views)
                if (x.oid == r.text(0, 0))
                    v = &x;
            throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be changed so: %2 reads it and would "
                                                          "have to be made again, but %3 needs it. Nothing was "
                                                          "changed.")
                                               .arg(table, v->phrase(), r.text(0, 1))};
        }
    }
    bool retyped = false;
    for (const FieldPlan &p : w.fields)
        retyped = retyped || (p.old >= 0 && p.changed);
    if (!checking || !retyped)
        return;

    QStringList cols;
    for (const FieldPlan &p : w.fields) {
        if (p.old < 0)
            continue;
        const PgDrv::Column &c = w.t.columns[p.old];
        const bool collatable = !p.changed || p.field.type == PgTypes::Character || p.field.type == PgTypes::Text;
        cols << QStringLiteral("%1 %2%3").arg(q(c.name), p.changed ? p.declared : c.typeText,
                                              collatable && !c.collation.isEmpty()
                                                  ? QStringLiteral(" COLLATE ") + c.collation
                                                  : QString());
    }
    step = QStringLiteral("trying the views on the new fields");
    conn.run(QStringLiteral("SAVEPOINT vodb_views"));
    // With the table's schema on the path the definitions name it without
    // its schema, and the temporary one comes first. The savepoint takes
    // the path back.
    QStringList defs;
    conn.exec(QStringLiteral("SELECT pg_catalog.set_config('search_path', $1, true)"), {q(schema)});
    for (const ViewRef &v : w.views)
        defs << statement(conn.one(QStringLiteral("SELECT pg_catalog.pg_get_viewdef($1::oid)"), {v.oid}));
    try {
        conn.run(QStringLiteral("CREATE TEMPORARY TABLE %1 (%2)").arg(q(w.t.name), cols.join(QStringLiteral(", "))));
    } catch (const Pg::Error &e) {
        if (e.connectionLost)
            throw;
        conn.run(QStringLiteral("ROLLBACK TO SAVEPOINT vodb_views"));
        return;
    }
    for (int i = 0; i < w.views.size(); ++i) {
        const ViewRef &v = w.views[i];
        // A view of the same schema stands in for the real one; the others under names of their own.
        const QString name = v.schema == schema ? v.name : QStringLiteral("vodb_view_%1").arg(i);
        try {
            conn.run(QStringLiteral("CREATE TEMPORARY VIEW %1 AS %2").arg(q(name), defs[i]));
        } catch (const Pg::Error &e) {
            if (e.connectionLost)
                throw;
            conn.run(QStringLiteral("ROLLBACK TO SAVEPOINT vodb_views"));
            throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be changed so: %2 reads it and would "
                                                          "no longer work (%3). Nothing was changed.")
                                               .arg(table, v.phrase(), e.message)};
        }
    }
    conn.run(QStringLiteral("ROLLBACK TO SAVEPOINT vodb_views"));
    conn.run(QStringLiteral("RELEASE SAVEPOINT vodb_views"));
}

// ---- keeping them through the build

struct PgDrv::KeptViews::Data {
    struct Object {
        QString name, def, comment;
        bool hasComment = false;
    };
    struct Field {
        QString name, comment, def;
        bool hasComment = false, hasDefault = false;
    };
    struct View {
        ViewRef ref;
        QString qualified, kind; // kind: VIEW or MATERIALIZED VIEW
        QString def, owner, comment, tablespace, accessMethod;
        bool hasComment = false, hasAcl = false, populated = true;
        QStringList options; // key = 'value', quoted
        QList<Field> fields;
        QList<Grant> grants;
        QList<Object> rules, triggers;
        QList<SavedIndex> indexes;
    };
    Pg::Conn &conn;
    QString &step;
    QList<View> views;
    QString me;
};

PgDrv::KeptViews::KeptViews(Pg::Conn &conn, QString &step) : d_(std::make_unique<Data>(Data{conn, step, {}, {}})) {}

PgDrv::KeptViews::~KeptViews() = default;

void PgDrv::KeptViews::save(const QList<ViewRef> &views)
{
    Pg::Conn &conn = d_->conn;
    if (views.isEmpty())
        return;
    d_->me = conn.one(QStringLiteral("SELECT CURRENT_USER"));
    for (const ViewRef &ref : views) {
        d_->step = QStringLiteral("reading %1").arg(ref.phrase());
        Data::View v;
        v.ref = ref;
        v.qualified = conn.ident(ref.schema) + QLatin1Char('.') + conn.ident(ref.name);
        v.kind = ref.materialized ? QStringLiteral("MATERIALIZED VIEW") : QStringLiteral("VIEW");
        const Pg::Result r = conn.exec(
            QStringLiteral("SELECT pg_catalog.pg_get_viewdef(c.oid), o.rolname, c.relacl IS NOT NULL, "
                           "pg_catalog.obj_description(c.oid, 'pg_class'), c.relispopulated, ts.spcname, am.amname "
                           "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_roles o ON o.oid = c.relowner "
                           "LEFT JOIN pg_catalog.pg_tablespace ts ON ts.oid = c.reltablespace "
                           "LEFT JOIN pg_catalog.pg_am am ON am.oid = c.relam WHERE c.oid = $1::oid"),
            {ref.oid});
        if (r.rows() == 0)
            throw Refusal{DbStatus::Failed,
                          QStringLiteral("%1 changed while the table was being built.").arg(ref.phrase())};
        v.def = statement(r.text(0, 0));
        v.owner = r.text(0, 1);
        v.hasAcl = r.boolean(0, 2);
        v.hasComment = !r.isNull(0, 3);
        v.comment = r.text(0, 3);
        v.populated = r.boolean(0, 4);
        v.tablespace = r.isNull(0, 5) ? QString() : r.text(0, 5);
        v.accessMethod = r.isNull(0, 6) ? QString() : r.text(0, 6);
        const Pg::Result o = conn.exec(
            QStringLiteral("SELECT o FROM pg_catalog.pg_class c, pg_catalog.unnest(c.reloptions) o WHERE c.oid = $1::oid"),
            {ref.oid});
        for (int i = 0; i < o.rows(); ++i) {
            const QString text = o.text(i, 0);
            const int eq = int(text.indexOf(QLatin1Char('=')));
            QStringList key;
            for (const QString &part : text.left(eq).split(QLatin1Char('.')))
                key << conn.ident(part);
            v.options << QStringLiteral("%1 = %2").arg(key.join(QLatin1Char('.')), conn.literal(text.mid(eq + 1)));
        }
        const Pg::Result f = conn.exec(
            QStringLiteral("SELECT a.attname, pg_catalog.col_description(a.attrelid, a.attnum), "
                           "pg_catalog.pg_get_expr(ad.adbin, ad.adrelid) FROM pg_catalog.pg_attribute a "
                           "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
                           "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"),
            {ref.oid});
        for (int i = 0; i < f.rows(); ++i)
            if (!f.isNull(i, 1) || !f.isNull(i, 2))
                v.fields << Data::Field{f.text(i, 0), f.text(i, 1), f.text(i, 2), !f.isNull(i, 1), !f.isNull(i, 2)};
        v.grants = ReadGrants(conn, ref.oid);
        auto objects = [&](const QString &sql) {
            QList<Data::Object> out;
            const Pg::Result x = conn.exec(sql, {ref.oid});
            for (int i = 0; i < x.rows(); ++i)
                out << Data::Object{x.text(i, 0), statement(x.text(i, 1)), x.text(i, 2), !x.isNull(i, 2)};
            return out;
        };
        v.rules = objects(QStringLiteral(
            "SELECT rulename, pg_catalog.pg_get_ruledef(oid), pg_catalog.obj_description(oid, 'pg_rewrite') "
            "FROM pg_catalog.pg_rewrite WHERE ev_class = $1::oid AND rulename <> '_RETURN' ORDER BY oid"));
        v.triggers = objects(QStringLiteral(
            "SELECT tgname, pg_catalog.pg_get_triggerdef(oid), pg_catalog.obj_description(oid, 'pg_trigger') "
            "FROM pg_catalog.pg_trigger WHERE tgrelid = $1::oid AND NOT tgisinternal ORDER BY oid"));
        if (ref.materialized)
            v.indexes = SaveIndexes(conn, ref.oid, QStringLiteral("true"));
        d_->views << v;
    }
}

void PgDrv::KeptViews::drop()
{
    // The views that read others first; nothing else may go with them.
    for (auto it = d_->views.crbegin(); it != d_->views.crend(); ++it) {
        d_->step = QStringLiteral("setting aside %1").arg(it->ref.phrase());
        d_->conn.run(QStringLiteral("DROP %1 %2").arg(it->kind, it->qualified));
    }
}

void PgDrv::KeptViews::restore(const QString &table)
{
    Pg::Conn &conn = d_->conn;
    for (const Data::View &v : d_->views) {
        d_->step = QStringLiteral("making %1 again").arg(v.ref.phrase());
        QString create = QStringLiteral("CREATE %1 %2").arg(v.kind, v.qualified);
        if (v.ref.materialized && !v.accessMethod.isEmpty() && v.accessMethod != QLatin1String("heap"))
            create += QStringLiteral(" USING ") + conn.ident(v.accessMethod);
        if (!v.options.isEmpty())
            create += QStringLiteral(" WITH (%1)").arg(v.options.join(QStringLiteral(", ")));
        if (v.ref.materialized && !v.tablespace.isEmpty())
            create += QStringLiteral(" TABLESPACE ") + conn.ident(v.tablespace);
        create += QStringLiteral(" AS ") + v.def;
        if (v.ref.materialized)
            create += v.populated ? QStringLiteral(" WITH DATA") : QStringLiteral(" WITH NO DATA");
        try {
            conn.run(create);
        } catch (const Pg::Error &e) {
            if (e.connectionLost)
                throw;
            throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be changed so: %2 reads it and would "
                                                          "no longer work (%3). Nothing was changed.")
                                               .arg(quoted(table), v.ref.phrase(), e.message)};
        }
        if (v.owner != d_->me)
            conn.run(QStringLiteral("ALTER %1 %2 OWNER TO %3").arg(v.kind, v.qualified, conn.ident(v.owner)));
        for (const Data::Field &f : v.fields) {
            if (f.hasDefault)
                conn.run(QStringLiteral("ALTER VIEW %1 ALTER COLUMN %2 SET DEFAULT %3")
                             .arg(v.qualified, conn.ident(f.name), f.def));
            if (f.hasComment)
                conn.run(QStringLiteral("COMMENT ON COLUMN %1.%2 IS %3")
                             .arg(v.qualified, conn.ident(f.name), conn.literal(f.comment)));
        }
        if (v.hasComment)
            conn.run(QStringLiteral("COMMENT ON %1 %2 IS %3").arg(v.kind, v.qualified, conn.literal(v.comment)));
        for (const Data::Object &r : v.rules) {
            d_->step = QStringLiteral("making the rule %1 of %2 again").arg(quoted(r.name), v.ref.phrase());
            conn.run(r.def);
            if (r.hasComment)
                conn.run(QStringLiteral("COMMENT ON RULE %1 ON %2 IS %3")
                             .arg(conn.ident(r.name), v.qualified, conn.literal(r.comment)));
        }
        for (const Data::Object &t : v.triggers) {
            d_->step = QStringLiteral("making the trigger %1 of %2 again").arg(quoted(t.name), v.ref.phrase());
            conn.run(t.def);
            if (t.hasComment)
                conn.run(QStringLiteral("COMMENT ON TRIGGER %1 ON %2 IS %3")
                             .arg(conn.ident(t.name), v.qualified, conn.literal(t.comment)));
        }
        for (const SavedIndex &s : v.indexes)
            RestoreIndex(conn, v.ref.schema, v.qualified, s, true, d_->step);
        d_->step = QStringLiteral("giving the rights on %1 again").arg(v.ref.phrase());
        SetRights(conn, QStringLiteral("TABLE"), v.qualified, conn.ident(v.owner), v.hasAcl, v.grants);
    }
}
