// A new order of the fields: PostgreSQL cannot move a column, so the table
// is made again under a name of its own, takes over the rows, and replaces
// the old one, inside the build's transaction. Everything that belongs to
// the table or points at it is read first and made again after.
#include "engine/postgres/PgImpl.h"

#include <QRandomGenerator>
#include <QRegularExpression>

using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::Grant;
using PgDrv::SavedIndex;

namespace {

constexpr qint64 kPagesPerStep = 1024;

struct Column {
    QString name, type, def, generated, identity, collation, storage, compression, comment;
    bool notNull = false, hasComment = false;
    int statistics = -1;
};

// A sequence that belongs to a field: a serial one is kept and handed to
// the new table; an identity one is made again where the old one stopped.
struct Sequence {
    QString field, qualifiedName;
    bool identity = false;
    QString start, increment, min, max, cache, last;
    bool cycle = false, called = false;
    // An identity sequence is made again: its rights and comment with it.
    QList<Grant> grants;
    bool hasAcl = false, hasComment = false;
    QString comment;
};

// A constraint, trigger, rule or statistics object, by its definition.
struct Object {
    QString name, def, comment;
    bool hasComment = false;
    QString extra; // a trigger's or rule's enabled state
};

struct Policy {
    QString name, cmd, qual, check, comment;
    bool permissive = true, hasQual = false, hasCheck = false, hasComment = false;
    QStringList roles;
};


struct Option {
    QString column, key, value;
};

// A foreign key of another table that points at this one.
struct Inbound {
    QString table, name, def, comment;
    bool hasComment = false;
};

class Rewriter {
public:
    Rewriter(Pg::Conn &conn, const QString &schema, const QString &schemaOid, QString &step,
             std::function<QString(const QString &)> unusedName, std::function<void(qint64, qint64)> progress,
             bool watched)
        : conn_(conn), schema_(schema), schemaOid_(schemaOid), step_(step), unusedName_(std::move(unusedName)),
          progress_(std::move(progress)), watched_(watched), ver_(conn.serverVersion())
    {}

    void run(const QString &name, const QStringList &order, const std::optional<QString> &editorIndex)
    {
        name_ = name;
        tbl_ = qualified(name);
        step_ = QStringLiteral("reading the table");
        readTable();
        readColumns(order);
        readSequences();
        readObjects();
        readPolicies();
        readRightsAndOptions();
        readInbound();

        setAside();
        makeAgain(order);
        restoreSettings(order);
        restoreSequences();
        restoreConstraintsAndIndexes(editorIndex);
        restoreTriggersRulesAndPolicies();
        restoreCommentsAndRights(order);
        restoreInbound();
        step_ = QStringLiteral("gathering statistics");
        conn_.run(QStringLiteral("ANALYZE ") + tbl_);
    }

private:
    Pg::Conn &conn_;
    QString schema_, schemaOid_;
    QString &step_;
    std::function<QString(const QString &)> unusedName_;
    std::function<void(qint64, qint64)> progress_;
    bool watched_;
    int ver_;

    QString name_, tbl_, oid_;
    QString owner_, me_, tablespace_, accessMethod_, replident_, comment_, replicaIndex_;
    bool unlogged_ = false, rls_ = false, forceRls_ = false, hasComment_ = false, hasAcl_ = false;
    QHash<QString, Column> cols_;
    QHash<int, QString> byNumber_;
    QList<Sequence> seqs_;
    QList<Object> constraints_, triggers_, rules_, statistics_;
    QList<SavedIndex> constraintIndexes_, indexes_;
    QList<Policy> policies_;
    QList<Grant> grants_;
    QList<Option> options_;
    QList<Inbound> inbound_;

    QString q(const QString &n) const { return conn_.ident(n); }
    QString qualified(const QString &n) const { return q(schema_) + QLatin1Char('.') + q(n); }

    // ---- reading

    void readTable()
    {
        const Pg::Result r = conn_.exec(
            QStringLiteral(
                "SELECT c.oid, r.rolname, c.relpersistence::text, ts.spcname, %1, c.relrowsecurity, "
                "c.relforcerowsecurity, c.relreplident::text, pg_catalog.obj_description(c.oid, 'pg_class'), "
                "c.relacl IS NOT NULL, CURRENT_USER "
                "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_roles r ON r.oid = c.relowner "
                "LEFT JOIN pg_catalog.pg_tablespace ts ON ts.oid = c.reltablespace "
                "WHERE c.relnamespace = $1::oid AND c.relname = $2")
                .arg(ver_ >= 120000 ? QStringLiteral("(SELECT amname FROM pg_catalog.pg_am WHERE oid = c.relam)")
                                    : QStringLiteral("NULL::text")),
            {schemaOid_, name_});
        if (r.rows() == 0)
            throw Refusal{DbStatus::Failed,
                          QStringLiteral("The table %1 changed while it was being built.").arg(quoted(name_))};
        oid_ = r.text(0, 0);
        owner_ = r.text(0, 1);
        unlogged_ = r.text(0, 2) == QLatin1String("u");
        tablespace_ = r.isNull(0, 3) ? QString() : r.text(0, 3);
        accessMethod_ = r.isNull(0, 4) ? QString() : r.text(0, 4);
        rls_ = r.boolean(0, 5);
        forceRls_ = r.boolean(0, 6);
        replident_ = r.text(0, 7);
        hasComment_ = !r.isNull(0, 8);
        comment_ = r.text(0, 8);
        hasAcl_ = r.boolean(0, 9);
        me_ = r.text(0, 10);
    }

    void readColumns(const QStringList &order)
    {
        const Pg::Result r = conn_.exec(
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
                .arg(ver_ >= 120000 ? QStringLiteral("a.attgenerated::text") : QStringLiteral("''"),
                     ver_ >= 140000 ? QStringLiteral("a.attcompression::text") : QStringLiteral("''")),
            {oid_});
        for (int i = 0; i < r.rows(); ++i) {
            Column c;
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
            cols_.insert(c.name, c);
            byNumber_.insert(int(r.integer(i, 0)), c.name);
        }
        bool same = cols_.size() == order.size();
        for (const QString &n : order)
            same = same && cols_.contains(n);
        if (!same)
            throw Refusal{DbStatus::Failed,
                          QStringLiteral("The table %1 changed while it was being built.").arg(quoted(name_))};
    }

    void readSequences()
    {
        const Pg::Result r = conn_.exec(
            QStringLiteral("SELECT d.refobjsubid, d.deptype::text, n.nspname, s.relname, sq.seqstart, sq.seqincrement, "
                           "sq.seqmin, sq.seqmax, sq.seqcache, sq.seqcycle "
                           "FROM pg_catalog.pg_depend d "
                           "JOIN pg_catalog.pg_class s ON s.oid = d.objid AND s.relkind = 'S' "
                           "JOIN pg_catalog.pg_namespace n ON n.oid = s.relnamespace "
                           "JOIN pg_catalog.pg_sequence sq ON sq.seqrelid = s.oid "
                           "WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass "
                           "AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.refobjid = $1::oid "
                           "AND d.refobjsubid > 0 AND d.deptype IN ('a', 'i')"),
            {oid_});
        for (int i = 0; i < r.rows(); ++i) {
            Sequence s;
            s.field = byNumber_.value(int(r.integer(i, 0)));
            s.identity = r.text(i, 1) == QLatin1String("i");
            s.qualifiedName = q(r.text(i, 2)) + QLatin1Char('.') + q(r.text(i, 3));
            s.start = r.text(i, 4);
            s.increment = r.text(i, 5);
            s.min = r.text(i, 6);
            s.max = r.text(i, 7);
            s.cache = r.text(i, 8);
            s.cycle = r.boolean(i, 9);
            const Pg::Result st = conn_.exec(QStringLiteral("SELECT last_value, is_called FROM ") + s.qualifiedName);
            s.last = st.text(0, 0);
            s.called = st.boolean(0, 1);
            if (s.identity) {
                const Pg::Result c = conn_.exec(
                    QStringLiteral("SELECT pg_catalog.obj_description($1::pg_catalog.regclass, 'pg_class'), "
                                   "relacl IS NOT NULL FROM pg_catalog.pg_class WHERE oid = $1::pg_catalog.regclass"),
                    {s.qualifiedName});
                s.hasComment = !c.isNull(0, 0);
                s.comment = c.text(0, 0);
                s.hasAcl = c.boolean(0, 1);
                s.grants = PgDrv::ReadGrants(
                    conn_, conn_.one(QStringLiteral("SELECT $1::pg_catalog.regclass::oid"), {s.qualifiedName}));
            }
            seqs_ << s;
        }
    }

    QList<Object> objects(const QString &sql)
    {
        QList<Object> out;
        const Pg::Result r = conn_.exec(sql, {oid_});
        for (int i = 0; i < r.rows(); ++i)
            out << Object{r.text(i, 0), r.text(i, 1), r.text(i, 2), !r.isNull(i, 2), r.text(i, 3)};
        return out;
    }

    void readObjects()
    {
        // Keys and unique rules first: the table's own foreign keys may point at them.
        constraints_ = objects(QStringLiteral(
            "SELECT conname, pg_catalog.pg_get_constraintdef(oid), pg_catalog.obj_description(oid, 'pg_constraint'), "
            "contype::text FROM pg_catalog.pg_constraint WHERE conrelid = $1::oid AND contype IN ('p', 'u', 'x', 'c', "
            "'f') ORDER BY CASE contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'x' THEN 2 WHEN 'c' THEN 3 ELSE 4 END, "
            "oid"));
        const QString backsConstraint = QStringLiteral(
            "EXISTS (SELECT 1 FROM pg_catalog.pg_constraint co WHERE co.conindid = i.indexrelid AND co.conrelid = "
            "i.indrelid AND co.contype IN ('p', 'u', 'x'))");
        constraintIndexes_ = PgDrv::SaveIndexes(conn_, oid_, backsConstraint);
        indexes_ = PgDrv::SaveIndexes(conn_, oid_, QStringLiteral("NOT ") + backsConstraint);
        replicaIndex_ =
            conn_.one(QStringLiteral("SELECT ic.relname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class "
                                     "ic ON ic.oid = i.indexrelid WHERE i.indrelid = $1::oid AND "
                                     "i.indisreplident"),
                      {oid_});
        triggers_ = objects(QStringLiteral(
            "SELECT tgname, pg_catalog.pg_get_triggerdef(oid), pg_catalog.obj_description(oid, 'pg_trigger'), "
            "tgenabled::text FROM pg_catalog.pg_trigger WHERE tgrelid = $1::oid AND NOT tgisinternal ORDER BY oid"));
        rules_ = objects(QStringLiteral(
            "SELECT rulename, pg_catalog.pg_get_ruledef(oid), pg_catalog.obj_description(oid, 'pg_rewrite'), "
            "ev_enabled::text FROM pg_catalog.pg_rewrite WHERE ev_class = $1::oid AND rulename <> '_RETURN' ORDER BY "
            "oid"));
        statistics_ = objects(QStringLiteral(
            "SELECT stxname, pg_catalog.pg_get_statisticsobjdef(oid), "
            "pg_catalog.obj_description(oid, 'pg_statistic_ext'), '' FROM pg_catalog.pg_statistic_ext WHERE stxrelid = "
            "$1::oid ORDER BY oid"));
    }

    void readPolicies()
    {
        const Pg::Result r =
            conn_.exec(QStringLiteral("SELECT p.oid, p.polname, p.polcmd::text, p.polpermissive, "
                                      "pg_catalog.pg_get_expr(p.polqual, p.polrelid), "
                                      "pg_catalog.pg_get_expr(p.polwithcheck, p.polrelid), "
                                      "pg_catalog.obj_description(p.oid, 'pg_policy') "
                                      "FROM pg_catalog.pg_policy p WHERE p.polrelid = $1::oid ORDER BY p.oid"),
                       {oid_});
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
            const Pg::Result roles = conn_.exec(
                QStringLiteral("SELECT ro.rolname FROM pg_catalog.pg_policy p CROSS JOIN LATERAL "
                               "pg_catalog.unnest(p.polroles) AS u(r) LEFT JOIN pg_catalog.pg_roles ro ON ro.oid = u.r "
                               "WHERE p.oid = $1::oid"),
                {r.text(i, 0)});
            for (int k = 0; k < roles.rows(); ++k)
                p.roles << (roles.isNull(k, 0) ? QStringLiteral("PUBLIC") : q(roles.text(k, 0)));
            policies_ << p;
        }
    }

    void readRightsAndOptions()
    {
        grants_ = PgDrv::ReadGrants(conn_, oid_);
        const Pg::Result o = conn_.exec(
            QStringLiteral(
                "SELECT NULL::text, o FROM pg_catalog.pg_class c, pg_catalog.unnest(c.reloptions) o "
                "WHERE c.oid = $1::oid UNION ALL "
                "SELECT a.attname::text, o FROM pg_catalog.pg_attribute a, pg_catalog.unnest(a.attoptions) o "
                "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped"),
            {oid_});
        for (int i = 0; i < o.rows(); ++i) {
            const QString text = o.text(i, 1);
            const int eq = int(text.indexOf(QLatin1Char('=')));
            options_ << Option{o.isNull(i, 0) ? QString() : o.text(i, 0), text.left(eq), text.mid(eq + 1)};
        }
    }

    void readInbound()
    {
        const Pg::Result r = conn_.exec(
            QStringLiteral(
                "SELECT n.nspname, ct.relname, co.conname, pg_catalog.pg_get_constraintdef(co.oid), "
                "pg_catalog.obj_description(co.oid, 'pg_constraint') "
                "FROM pg_catalog.pg_constraint co JOIN pg_catalog.pg_class ct ON ct.oid = co.conrelid "
                "JOIN pg_catalog.pg_namespace n ON n.oid = ct.relnamespace "
                "WHERE co.confrelid = $1::oid AND co.conrelid <> $1::oid AND co.contype = 'f' ORDER BY co.oid"),
            {oid_});
        for (int i = 0; i < r.rows(); ++i)
            inbound_ << Inbound{q(r.text(i, 0)) + QLatin1Char('.') + q(r.text(i, 1)), r.text(i, 2), r.text(i, 3),
                                r.text(i, 4), !r.isNull(i, 4)};
    }

    // ---- the new table in the old one's place

    // What would go with the old table but must stay: the other tables'
    // foreign keys and the serial sequences.
    void setAside()
    {
        for (const Inbound &f : inbound_) {
            step_ = QStringLiteral("setting aside the foreign key %1").arg(quoted(f.name));
            conn_.run(QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(f.table, q(f.name)));
        }
        for (const Sequence &s : seqs_)
            if (!s.identity) {
                step_ = QStringLiteral("keeping the sequence of the field %1").arg(quoted(s.field));
                conn_.run(QStringLiteral("ALTER SEQUENCE %1 OWNED BY NONE").arg(s.qualifiedName));
            }
    }

    void makeAgain(const QStringList &order)
    {
        const QString scratch =
            unusedName_(QStringLiteral("vodb_new_%1")
                            .arg(quint32(QRandomGenerator::global()->generate()), 8, 16, QLatin1Char('0')));
        QStringList defs, copied;
        for (const QString &n : order) {
            const Column &c = cols_[n];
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
                             .arg(unlogged_ ? QStringLiteral("UNLOGGED ") : QString(), qualified(scratch),
                                  defs.join(QStringLiteral(", ")));
        if (!accessMethod_.isEmpty() && accessMethod_ != QLatin1String("heap"))
            create += QStringLiteral(" USING ") + q(accessMethod_);
        if (!tablespace_.isEmpty())
            create += QStringLiteral(" TABLESPACE ") + q(tablespace_);
        step_ = QStringLiteral("creating the new table");
        conn_.run(create);

        step_ = QStringLiteral("copying the records");
        copyRows(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                     .arg(qualified(scratch), copied.join(QStringLiteral(", ")), tbl_));

        step_ = QStringLiteral("removing the old table");
        conn_.run(QStringLiteral("DROP TABLE ") + tbl_);
        step_ = QStringLiteral("naming the new table");
        conn_.run(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(qualified(scratch), q(name_)));
    }

    void copyRows(const QString &insert)
    {
        if (!watched_ || ver_ < 140000) {
            conn_.run(insert);
            return;
        }
        // In steps of pages, so the progress moves while a big table is copied.
        const qint64 total = conn_.count(QStringLiteral("SELECT count(*) FROM ") + tbl_);
        const qint64 pages = conn_.count(QStringLiteral("SELECT pg_catalog.pg_relation_size($1::oid) / "
                                                        "pg_catalog.current_setting('block_size')::bigint"),
                                         {oid_});
        progress_(0, total);
        qint64 done = 0;
        for (qint64 from = 0; from == 0 || from < pages; from += kPagesPerStep) {
            const QString start = QStringLiteral("(%1,0)").arg(from);
            const Pg::Result r = from + kPagesPerStep >= pages
                                     ? conn_.exec(insert + QStringLiteral(" WHERE ctid >= $1::tid"), {start})
                                     : conn_.exec(insert + QStringLiteral(" WHERE ctid >= $1::tid AND ctid < $2::tid"),
                                                  {start, QStringLiteral("(%1,0)").arg(from + kPagesPerStep)});
            done += r.affected();
            progress_(done, total);
        }
    }

    // ---- what belongs to the table

    void restoreSettings(const QStringList &order)
    {
        step_ = QStringLiteral("restoring the table's settings");
        if (owner_ != me_)
            conn_.run(QStringLiteral("ALTER TABLE %1 OWNER TO %2").arg(tbl_, q(owner_)));
        QStringList tableOptions;
        for (const Option &o : options_) {
            QStringList key;
            for (const QString &part : o.key.split(QLatin1Char('.')))
                key << q(part);
            const QString set = QStringLiteral("%1 = %2").arg(key.join(QLatin1Char('.')), conn_.literal(o.value));
            if (o.column.isEmpty())
                tableOptions << set;
            else
                conn_.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET (%3)").arg(tbl_, q(o.column), set));
        }
        if (!tableOptions.isEmpty())
            conn_.run(QStringLiteral("ALTER TABLE %1 SET (%2)").arg(tbl_, tableOptions.join(QStringLiteral(", "))));
        static const QHash<QString, QString> storage = {{QStringLiteral("p"), QStringLiteral("PLAIN")},
                                                        {QStringLiteral("e"), QStringLiteral("EXTERNAL")},
                                                        {QStringLiteral("x"), QStringLiteral("EXTENDED")},
                                                        {QStringLiteral("m"), QStringLiteral("MAIN")}};
        static const QHash<QString, QString> compression = {{QStringLiteral("p"), QStringLiteral("pglz")},
                                                            {QStringLiteral("l"), QStringLiteral("lz4")}};
        for (const QString &n : order) {
            const Column &c = cols_[n];
            if (storage.contains(c.storage))
                conn_.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET STORAGE %3")
                              .arg(tbl_, q(c.name), storage.value(c.storage)));
            if (compression.contains(c.compression))
                conn_.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET COMPRESSION %3")
                              .arg(tbl_, q(c.name), compression.value(c.compression)));
            if (c.statistics >= 0)
                conn_.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET STATISTICS %3")
                              .arg(tbl_, q(c.name))
                              .arg(c.statistics));
        }
    }

    void restoreSequences()
    {
        for (const Sequence &s : seqs_) {
            step_ = QStringLiteral("keeping the sequence of the field %1").arg(quoted(s.field));
            if (!s.identity) {
                conn_.run(QStringLiteral("ALTER SEQUENCE %1 OWNED BY %2.%3").arg(s.qualifiedName, tbl_, q(s.field)));
                continue;
            }
            // The old identity sequence went with the old table; its name and its place come back.
            conn_.run(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 ADD GENERATED %3 AS IDENTITY (SEQUENCE NAME %4 "
                                     "START WITH %5 INCREMENT BY %6 MINVALUE %7 MAXVALUE %8 CACHE %9 %10)")
                          .arg(tbl_, q(s.field),
                               cols_[s.field].identity == QLatin1String("a") ? QStringLiteral("ALWAYS")
                                                                             : QStringLiteral("BY DEFAULT"),
                               s.qualifiedName)
                          .arg(QString::number(s.start.toLongLong()), QString::number(s.increment.toLongLong()),
                               QString::number(s.min.toLongLong()), QString::number(s.max.toLongLong()),
                               QString::number(s.cache.toLongLong()),
                               s.cycle ? QStringLiteral("CYCLE") : QStringLiteral("NO CYCLE")));
            conn_.exec(QStringLiteral("SELECT pg_catalog.setval($1::pg_catalog.regclass, $2::bigint, $3::boolean)"),
                       {s.qualifiedName, s.last, s.called ? QStringLiteral("true") : QStringLiteral("false")});
            if (s.hasComment)
                conn_.run(QStringLiteral("COMMENT ON SEQUENCE %1 IS %2").arg(s.qualifiedName, conn_.literal(s.comment)));
            setRights(QStringLiteral("SEQUENCE"), s.qualifiedName, s.hasAcl, s.grants);
        }
    }

    // Exactly the rights given: what the new object was given on its own
    // (its maker's default privileges) goes first.
    void setRights(const QString &kind, const QString &object, bool hasAcl, const QList<Grant> &grants)
    {
        PgDrv::SetRights(conn_, kind, object, q(owner_), hasAcl, grants);
    }

    void restoreConstraintsAndIndexes(const std::optional<QString> &editorIndex)
    {
        for (const Object &c : constraints_) {
            step_ = QStringLiteral("adding the constraint %1").arg(quoted(c.name));
            conn_.run(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 %3").arg(tbl_, q(c.name), c.def));
            if (c.hasComment)
                conn_.run(QStringLiteral("COMMENT ON CONSTRAINT %1 ON %2 IS %3")
                              .arg(q(c.name), tbl_, conn_.literal(c.comment)));
        }
        for (const SavedIndex &s : constraintIndexes_)
            PgDrv::RestoreIndex(conn_, schema_, tbl_, s, false, step_);
        // The editor's index before the others, so it stays the first plain one.
        if (editorIndex) {
            step_ = QStringLiteral("creating the index");
            conn_.run(*editorIndex);
        }
        for (const SavedIndex &s : indexes_)
            PgDrv::RestoreIndex(conn_, schema_, tbl_, s, true, step_);
        if (replident_ == QLatin1String("n"))
            conn_.run(QStringLiteral("ALTER TABLE %1 REPLICA IDENTITY NOTHING").arg(tbl_));
        else if (replident_ == QLatin1String("f"))
            conn_.run(QStringLiteral("ALTER TABLE %1 REPLICA IDENTITY FULL").arg(tbl_));
        else if (replident_ == QLatin1String("i") && !replicaIndex_.isEmpty())
            conn_.run(QStringLiteral("ALTER TABLE %1 REPLICA IDENTITY USING INDEX %2").arg(tbl_, q(replicaIndex_)));
    }

    void restoreTriggersRulesAndPolicies()
    {
        static const QHash<QString, QString> enabled = {{QStringLiteral("D"), QStringLiteral("DISABLE")},
                                                        {QStringLiteral("R"), QStringLiteral("ENABLE REPLICA")},
                                                        {QStringLiteral("A"), QStringLiteral("ENABLE ALWAYS")}};
        for (const Object &tg : triggers_) {
            step_ = QStringLiteral("creating the trigger %1").arg(quoted(tg.name));
            conn_.run(tg.def);
            if (enabled.contains(tg.extra))
                conn_.run(
                    QStringLiteral("ALTER TABLE %1 %2 TRIGGER %3").arg(tbl_, enabled.value(tg.extra), q(tg.name)));
            if (tg.hasComment)
                conn_.run(QStringLiteral("COMMENT ON TRIGGER %1 ON %2 IS %3")
                              .arg(q(tg.name), tbl_, conn_.literal(tg.comment)));
        }
        for (const Object &r : rules_) {
            step_ = QStringLiteral("creating the rule %1").arg(quoted(r.name));
            QString def = r.def.trimmed();
            if (def.endsWith(QLatin1Char(';')))
                def.chop(1);
            conn_.run(def);
            if (enabled.contains(r.extra))
                conn_.run(QStringLiteral("ALTER TABLE %1 %2 RULE %3").arg(tbl_, enabled.value(r.extra), q(r.name)));
            if (r.hasComment)
                conn_.run(
                    QStringLiteral("COMMENT ON RULE %1 ON %2 IS %3").arg(q(r.name), tbl_, conn_.literal(r.comment)));
        }
        static const QHash<QString, QString> commands = {{QStringLiteral("*"), QStringLiteral("ALL")},
                                                         {QStringLiteral("r"), QStringLiteral("SELECT")},
                                                         {QStringLiteral("a"), QStringLiteral("INSERT")},
                                                         {QStringLiteral("w"), QStringLiteral("UPDATE")},
                                                         {QStringLiteral("d"), QStringLiteral("DELETE")}};
        for (const Policy &p : policies_) {
            step_ = QStringLiteral("creating the policy %1").arg(quoted(p.name));
            QString sql =
                QStringLiteral("CREATE POLICY %1 ON %2 AS %3 FOR %4 TO %5")
                    .arg(q(p.name), tbl_, p.permissive ? QStringLiteral("PERMISSIVE") : QStringLiteral("RESTRICTIVE"),
                         commands.value(p.cmd, QStringLiteral("ALL")),
                         p.roles.isEmpty() ? QStringLiteral("PUBLIC") : p.roles.join(QStringLiteral(", ")));
            if (p.hasQual)
                sql += QStringLiteral(" USING (%1)").arg(p.qual);
            if (p.hasCheck)
                sql += QStringLiteral(" WITH CHECK (%1)").arg(p.check);
            conn_.run(sql);
            if (p.hasComment)
                conn_.run(
                    QStringLiteral("COMMENT ON POLICY %1 ON %2 IS %3").arg(q(p.name), tbl_, conn_.literal(p.comment)));
        }
        if (rls_)
            conn_.run(QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(tbl_));
        if (forceRls_)
            conn_.run(QStringLiteral("ALTER TABLE %1 FORCE ROW LEVEL SECURITY").arg(tbl_));
        for (const Object &s : statistics_) {
            step_ = QStringLiteral("creating the statistics object %1").arg(quoted(s.name));
            conn_.run(s.def);
            if (s.hasComment)
                conn_.run(
                    QStringLiteral("COMMENT ON STATISTICS %1 IS %2").arg(qualified(s.name), conn_.literal(s.comment)));
        }
    }

    void restoreCommentsAndRights(const QStringList &order)
    {
        step_ = QStringLiteral("restoring the comments and rights");
        if (hasComment_)
            conn_.run(QStringLiteral("COMMENT ON TABLE %1 IS %2").arg(tbl_, conn_.literal(comment_)));
        for (const QString &n : order)
            if (cols_[n].hasComment)
                conn_.run(
                    QStringLiteral("COMMENT ON COLUMN %1.%2 IS %3").arg(tbl_, q(n), conn_.literal(cols_[n].comment)));
        setRights(QStringLiteral("TABLE"), tbl_, hasAcl_, grants_);
    }

    void restoreInbound()
    {
        for (const Inbound &f : inbound_) {
            step_ = QStringLiteral("restoring the foreign key %1").arg(quoted(f.name));
            conn_.run(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 %3").arg(f.table, q(f.name), f.def));
            if (f.hasComment)
                conn_.run(QStringLiteral("COMMENT ON CONSTRAINT %1 ON %2 IS %3")
                              .arg(q(f.name), f.table, conn_.literal(f.comment)));
        }
    }
};

}

QList<Grant> PgDrv::ReadGrants(Pg::Conn &conn, const QString &relOid)
{
    // A privilege as the server names it, checked before it becomes part of a GRANT.
    static const QRegularExpression word(QStringLiteral("^[A-Z ]+$"));
    const Pg::Result g = conn.exec(
        QStringLiteral("SELECT NULL::text, g.rolname, a.privilege_type, a.is_grantable "
                       "FROM pg_catalog.pg_class c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) a "
                       "LEFT JOIN pg_catalog.pg_roles g ON g.oid = a.grantee WHERE c.oid = $1::oid "
                       "UNION ALL "
                       "SELECT at.attname::text, g.rolname, a.privilege_type, a.is_grantable "
                       "FROM pg_catalog.pg_attribute at CROSS JOIN LATERAL pg_catalog.aclexplode(at.attacl) a "
                       "LEFT JOIN pg_catalog.pg_roles g ON g.oid = a.grantee "
                       "WHERE at.attrelid = $1::oid AND at.attnum > 0 AND NOT at.attisdropped"),
        {relOid});
    QList<Grant> out;
    for (int i = 0; i < g.rows(); ++i) {
        const QString p = g.text(i, 2);
        if (!word.match(p).hasMatch())
            throw Refusal{DbStatus::Failed, QStringLiteral("The server named an unknown privilege %1.").arg(quoted(p))};
        out << Grant{g.isNull(i, 0) ? QString() : g.text(i, 0),
                     g.isNull(i, 1) ? QStringLiteral("PUBLIC") : conn.ident(g.text(i, 1)), p, g.boolean(i, 3)};
    }
    return out;
}

void PgDrv::SetRights(Pg::Conn &conn, const QString &kind, const QString &object, const QString &owner, bool hasAcl,
                      const QList<Grant> &grants)
{
    const Pg::Result given = conn.exec(
        QStringLiteral("SELECT DISTINCT g.rolname FROM pg_catalog.pg_class c CROSS JOIN LATERAL "
                       "pg_catalog.aclexplode(c.relacl) a LEFT JOIN pg_catalog.pg_roles g ON g.oid = a.grantee "
                       "WHERE c.oid = $1::pg_catalog.regclass AND a.grantee <> c.relowner"),
        {object});
    for (int i = 0; i < given.rows(); ++i)
        conn.run(QStringLiteral("REVOKE ALL ON %1 %2 FROM %3")
                     .arg(kind, object, given.isNull(i, 0) ? QStringLiteral("PUBLIC") : conn.ident(given.text(i, 0))));
    // Without a list of rights it has its owner's; with one, exactly that list.
    if (hasAcl)
        conn.run(QStringLiteral("REVOKE ALL ON %1 %2 FROM %3").arg(kind, object, owner));
    for (const Grant &g : grants)
        conn.run(QStringLiteral("GRANT %1%2 ON %3 %4 TO %5%6")
                     .arg(g.privilege, g.column.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(conn.ident(g.column)),
                          kind, object, g.grantee, g.grantable ? QStringLiteral(" WITH GRANT OPTION") : QString()));
}

QList<SavedIndex> PgDrv::SaveIndexes(Pg::Conn &conn, const QString &tableOid, const QString &filter)
{
    const Pg::Result r =
        conn.exec(QStringLiteral("SELECT ic.relname, pg_catalog.pg_get_indexdef(i.indexrelid), "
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

void PgDrv::RestoreIndex(Pg::Conn &conn, const QString &schema, const QString &tableSql, const SavedIndex &s,
                         bool create, QString &step)
{
    const QString name = conn.ident(schema) + QLatin1Char('.') + conn.ident(s.name);
    step = QStringLiteral("creating the index %1").arg(quoted(s.name));
    if (create)
        conn.run(s.def);
    if (s.hasComment)
        conn.run(QStringLiteral("COMMENT ON INDEX %1 IS %2").arg(name, conn.literal(s.comment)));
    if (create && !s.tablespace.isEmpty())
        conn.run(QStringLiteral("ALTER INDEX %1 SET TABLESPACE %2").arg(name, conn.ident(s.tablespace)));
    if (s.clustered)
        conn.run(QStringLiteral("ALTER TABLE %1 CLUSTER ON %2").arg(tableSql, conn.ident(s.name)));
}

void PostgresDriver::Impl::rewrite(const QString &name, const QStringList &order,
                                   const std::optional<QString> &editorIndex)
{
    Rewriter r(
        conn, schema, schemaOid, step, [this](const QString &base) { return unusedName(base); }, progress, watched());
    r.run(name, order, editorIndex);
}
