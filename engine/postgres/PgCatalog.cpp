// Reading the server's catalogue: the tables of the schema, their fields,
// the index the editor shows, and what depends on a table.
#include "engine/Names.h"
#include "engine/Messages.h"
#include "engine/postgres/PgImpl.h"

#include <QRegularExpression>
#include <algorithm>

using PgDrv::Column;
using PgDrv::Dependent;
using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::Table;

namespace {

// The first plain b-tree index of each table: not unique, not partial, no
// expressions or included columns, each key with its type's own operator
// class and collation and the usual place for NULLs. It is the index the
// editor shows and edits.
const char *const kPlainIndexes = R"(
WITH plain AS (
    SELECT i.indrelid, i.indexrelid
      FROM pg_catalog.pg_index i
      JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
      JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
      JOIN pg_catalog.pg_am am ON am.oid = ic.relam
     WHERE c.relnamespace = $1::oid AND c.relkind IN ('r', 'p') AND ($2::oid IS NULL OR c.oid = $2::oid)
       AND am.amname = 'btree' AND NOT i.indisunique AND NOT i.indisprimary AND NOT i.indisexclusion
       AND i.indpred IS NULL AND i.indexprs IS NULL AND i.indnkeyatts = i.indnatts AND i.indisvalid
       AND NOT EXISTS (
           SELECT 1
             FROM ROWS FROM (pg_catalog.unnest(i.indkey::pg_catalog.int2[]), pg_catalog.unnest(i.indoption::pg_catalog.int2[]),
                             pg_catalog.unnest(i.indclass::pg_catalog.oid[]),
                             pg_catalog.unnest(i.indcollation::pg_catalog.oid[])) AS k(attnum, opt, cls, coll)
             JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum
             JOIN pg_catalog.pg_opclass oc ON oc.oid = k.cls
            WHERE NOT oc.opcdefault OR k.coll <> a.attcollation OR ((k.opt & 1) <> 0) <> ((k.opt & 2) <> 0))
)
)";

const char *const kEditorIndexes = R"(
, first AS (
    SELECT DISTINCT ON (indrelid) indrelid, indexrelid FROM plain ORDER BY indrelid, indexrelid
)
SELECT f.indrelid, ic.relname, k.attnum, (k.opt & 1) = 0
  FROM first f
  JOIN pg_catalog.pg_index i ON i.indexrelid = f.indexrelid
  JOIN pg_catalog.pg_class ic ON ic.oid = f.indexrelid
 CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(i.indkey::pg_catalog.int2[]),
                                pg_catalog.unnest(i.indoption::pg_catalog.int2[])) WITH ORDINALITY AS k(attnum, opt, ord)
 ORDER BY f.indrelid, k.ord
)";

// Every field of the tables of a schema (or of one table) with what its
// field type is read from.
const char *const kColumns = R"(
SELECT c.oid, a.attnum, a.attname,
       pg_catalog.format_type(a.atttypid, a.atttypmod),
       bt.oid,
       CASE WHEN bt.typnamespace = 'pg_catalog'::pg_catalog.regnamespace THEN bt.typname::text ELSE '' END,
       CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END,
       bt.typcategory::text,
       a.attcollation <> 0,
       CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation THEN cn.nspname::text END,
       CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation THEN co.collname::text END,
       a.attinhcount > 0
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
  JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
  JOIN pg_catalog.pg_type bt ON bt.oid = CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END
  LEFT JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation
  LEFT JOIN pg_catalog.pg_namespace cn ON cn.oid = co.collnamespace
 WHERE c.relnamespace = $1::oid AND c.relkind IN ('r', 'p') AND ($2::oid IS NULL OR c.oid = $2::oid)
 ORDER BY c.oid, a.attnum
)";

// What depends on a table, on its fields or on its row type, with enough
// of each object to say whether a build carries it over.
const char *const kDependents = R"(
SELECT DISTINCT d.refobjsubid, k.kind, k.name, k.tbl, k.cols,
       pg_catalog.pg_describe_object(d.classid, d.objid, d.objsubid),
       CASE WHEN d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass THEN d.objid::text END
  FROM pg_catalog.pg_depend d
  LEFT JOIN LATERAL (
      SELECT 'index'::text AS kind, ic.relname::text AS name, NULL::text AS tbl,
             i.indkey::pg_catalog.int2[]::text AS cols
        FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
       WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND i.indexrelid = d.objid AND i.indrelid = $1::oid
      UNION ALL
      SELECT 'sequence', s.relname::text, NULL, NULL FROM pg_catalog.pg_class s
       WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND s.oid = d.objid AND s.relkind = 'S'
         AND d.objsubid = 0
      UNION ALL
      SELECT CASE WHEN co.conrelid = $1::oid THEN 'constraint' ELSE 'foreign key' END, co.conname::text,
             ct.relname::text, co.conkey::text
        FROM pg_catalog.pg_constraint co LEFT JOIN pg_catalog.pg_class ct ON ct.oid = co.conrelid
       WHERE d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND co.oid = d.objid
      UNION ALL
      SELECT CASE WHEN ad.adrelid = $1::oid AND ad.adnum = d.refobjsubid THEN 'default'
                  WHEN ad.adrelid = $1::oid THEN 'generated' END,
             at.attname::text, NULL, NULL
        FROM pg_catalog.pg_attrdef ad
        JOIN pg_catalog.pg_attribute at ON at.attrelid = ad.adrelid AND at.attnum = ad.adnum
       WHERE d.classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass AND ad.oid = d.objid
      UNION ALL
      SELECT CASE WHEN r.ev_class = $1::oid THEN 'rule' WHEN rc.relkind IN ('v', 'm') THEN 'view' END,
             CASE WHEN r.ev_class = $1::oid THEN r.rulename::text ELSE rc.relname::text END, NULL, NULL
        FROM pg_catalog.pg_rewrite r JOIN pg_catalog.pg_class rc ON rc.oid = r.ev_class
       WHERE d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass AND r.oid = d.objid
      UNION ALL
      SELECT CASE WHEN tg.tgrelid = $1::oid THEN 'trigger' END, tg.tgname::text, NULL, NULL
        FROM pg_catalog.pg_trigger tg
       WHERE d.classid = 'pg_catalog.pg_trigger'::pg_catalog.regclass AND tg.oid = d.objid
      UNION ALL
      SELECT CASE WHEN p.polrelid = $1::oid THEN 'policy' END, p.polname::text, NULL, NULL
        FROM pg_catalog.pg_policy p
       WHERE d.classid = 'pg_catalog.pg_policy'::pg_catalog.regclass AND p.oid = d.objid
      UNION ALL
      SELECT CASE WHEN x.stxrelid = $1::oid THEN 'statistics' END, x.stxname::text, NULL, NULL
        FROM pg_catalog.pg_statistic_ext x
       WHERE d.classid = 'pg_catalog.pg_statistic_ext'::pg_catalog.regclass AND x.oid = d.objid
  ) k ON true
 WHERE d.deptype IN ('n', 'a')
   AND ((d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.refobjid = $1::oid)
     OR (d.refclassid = 'pg_catalog.pg_type'::pg_catalog.regclass AND d.refobjid IN (
            SELECT t.oid FROM pg_catalog.pg_type t JOIN pg_catalog.pg_class c ON c.reltype = t.oid WHERE c.oid = $1::oid
            UNION ALL
            SELECT t.typarray FROM pg_catalog.pg_type t JOIN pg_catalog.pg_class c ON c.reltype = t.oid
             WHERE c.oid = $1::oid)))
 ORDER BY 1, 2, 3, 6
)";

QList<int> numbers(const QString &arrayText)
{
    QList<int> out;
    const QString body = arrayText.section(QLatin1Char('='), -1);
    static const QRegularExpression re(QStringLiteral("-?\\d+"));
    for (auto it = re.globalMatch(body); it.hasNext();)
        out << it.next().captured(0).toInt();
    return out;
}

Dependent::Kind kindOf(const QString &k)
{
    static const QHash<QString, Dependent::Kind> kinds = {
        {QStringLiteral("index"), Dependent::Kind::Index},
        {QStringLiteral("sequence"), Dependent::Kind::Sequence},
        {QStringLiteral("default"), Dependent::Kind::Default},
        {QStringLiteral("constraint"), Dependent::Kind::Constraint},
        {QStringLiteral("foreign key"), Dependent::Kind::ForeignKey},
        {QStringLiteral("rule"), Dependent::Kind::Rule},
        {QStringLiteral("view"), Dependent::Kind::View},
        {QStringLiteral("trigger"), Dependent::Kind::Trigger},
        {QStringLiteral("policy"), Dependent::Kind::Policy},
        {QStringLiteral("statistics"), Dependent::Kind::Statistics},
        {QStringLiteral("generated"), Dependent::Kind::Generated},
    };
    return kinds.value(k, Dependent::Kind::Other);
}

Column columnFrom(const Pg::Result &r, int row)
{
    Column c;
    c.attnum = int(r.integer(row, 1));
    c.name = r.text(row, 2);
    c.typeText = r.text(row, 3);
    c.baseOid = r.text(row, 4);
    c.base.baseName = r.text(row, 5);
    c.base.typmod = qint32(r.integer(row, 6));
    c.base.category = r.text(row, 7);
    c.collatable = r.boolean(row, 8);
    c.inherited = r.boolean(row, 11);
    c.field = PgTypes::FromColumn(c.name, c.base);
    return c;
}

}

QString PgDrv::Dependent::phrase() const
{
    switch (kind) {
    case Kind::View:
        return QStringLiteral("the view %1").arg(quoted(name));
    case Kind::ForeignKey:
        return QStringLiteral("the foreign key %1 of the table %2").arg(quoted(name), quoted(table));
    case Kind::Constraint:
        return QStringLiteral("the constraint %1").arg(quoted(name));
    case Kind::Index:
        return QStringLiteral("the index %1").arg(quoted(name));
    case Kind::Trigger:
        return QStringLiteral("the trigger %1").arg(quoted(name));
    case Kind::Rule:
        return QStringLiteral("the rule %1").arg(quoted(name));
    case Kind::Policy:
        return QStringLiteral("the policy %1").arg(quoted(name));
    case Kind::Statistics:
        return QStringLiteral("the statistics object %1").arg(quoted(name));
    case Kind::Generated:
        return QStringLiteral("the field %1, which is computed from it").arg(quoted(name));
    case Kind::Sequence:
        return QStringLiteral("the sequence %1").arg(quoted(name));
    case Kind::Default:
        return QStringLiteral("the default of the field %1").arg(quoted(name));
    case Kind::Other:
        break;
    }
    return description;
}

int PgDrv::Table::position(int attnum) const
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].attnum == attnum)
            return i;
    return -1;
}

Definitions PostgresDriver::Impl::readDefinitions()
{
    Definitions out;
    try {
        ensureConnected();
        struct Entry {
            QString oid;
            QString name;
            FieldRows fields;
            std::optional<IndexRows> index;
        };
        QList<Entry> tables;
        QHash<QString, int> byOid;
        {
            const Pg::Result r = conn.exec(QStringLiteral("SELECT c.oid, c.relname FROM pg_catalog.pg_class c WHERE "
                                                          "c.relnamespace = $1::oid AND c.relkind IN ('r', 'p')"),
                                           {schemaOid});
            for (int i = 0; i < r.rows(); ++i)
                tables.append({r.text(i, 0), r.text(i, 1), {}, std::nullopt});
        }
        std::sort(tables.begin(), tables.end(), [](const Entry &a, const Entry &b) {
            const QString ua = Names::Upper(a.name), ub = Names::Upper(b.name);
            return ua != ub ? ua < ub : a.name < b.name;
        });
        for (int i = 0; i < tables.size(); ++i)
            byOid.insert(tables[i].oid, i);
        QHash<QString, QHash<int, QString>> names; // table -> field number -> name
        {
            const Pg::Result r = conn.exec(QString::fromLatin1(kColumns), {schemaOid, QString()});
            for (int i = 0; i < r.rows(); ++i) {
                const auto it = byOid.constFind(r.text(i, 0));
                if (it == byOid.constEnd())
                    continue;
                const Column c = columnFrom(r, i);
                tables[*it].fields.append(c.field);
                names[r.text(i, 0)].insert(c.attnum, c.name);
            }
        }
        {
            const Pg::Result r = conn.exec(QString::fromLatin1(kPlainIndexes) + QString::fromLatin1(kEditorIndexes),
                                           {schemaOid, QString()});
            for (int i = 0; i < r.rows(); ++i) {
                const auto it = byOid.constFind(r.text(i, 0));
                if (it == byOid.constEnd())
                    continue;
                auto &index = tables[*it].index;
                if (!index)
                    index = IndexRows{};
                index->append({names.value(r.text(i, 0)).value(int(r.integer(i, 2))), r.boolean(i, 3)});
            }
        }
        const QHash<QString, PgDrv::StoredDesign> designs = readDesigns(QString());
        QStringList tableNames;
        for (const Entry &e : tables) {
            tableNames << e.name;
            out.fields.append(e.fields);
            out.indexes.append(e.index);
            out.designs.append(designs.value(e.oid).design);
        }
        out.tableNames = tableNames;
    } catch (const Refusal &r) {
        out = Definitions{};
        fail(r.status, r.text);
    } catch (const Pg::Error &e) {
        out = Definitions{};
        fail(e.connectionLost ? DbStatus::IoError : DbStatus::Failed,
             QStringLiteral("The tables of %1 could not be read: %2.").arg(where, e.message));
    }
    return out;
}

std::optional<QString> PostgresDriver::Impl::exactTableName(const QString &name)
{
    const Pg::Result r =
        conn.exec(QStringLiteral("SELECT relname FROM pg_catalog.pg_class WHERE relnamespace = $1::oid "
                                 "AND relkind IN ('r', 'p') ORDER BY relname"),
                  {schemaOid});
    QStringList names;
    for (int i = 0; i < r.rows(); ++i)
        names << r.text(i, 0);
    const Names::Match m = Names::Find(names, name);
    if (m.ambiguous()) {
        QStringList which;
        for (int i : m.candidates)
            which << quoted(names[i]);
        throw Refusal{DbStatus::BadName,
                      QStringLiteral("The name %1 could mean any of the tables %2; give it exactly as "
                                     "it is spelled.")
                          .arg(quoted(name), which.join(QStringLiteral(", ")))};
    }
    if (m.index < 0)
        return std::nullopt;
    return names[m.index];
}

bool PostgresDriver::Impl::nameTaken(const QString &name)
{
    // The schema's relations and types share their names; the program also
    // keeps table names apart without regard to letter case.
    if (conn.count(QStringLiteral("SELECT (SELECT count(*) FROM pg_catalog.pg_class WHERE relnamespace = $1::oid AND "
                                  "relname = $2) + (SELECT count(*) FROM pg_catalog.pg_type WHERE typnamespace = "
                                  "$1::oid AND typname = $2)"),
                   {schemaOid, name})
        > 0)
        return true;
    const Pg::Result r =
        conn.exec(QStringLiteral("SELECT relname FROM pg_catalog.pg_class WHERE relnamespace = $1::oid "
                                 "AND relkind IN ('r', 'p', 'v', 'm', 'f')"),
                  {schemaOid});
    for (int i = 0; i < r.rows(); ++i)
        if (Names::SameFolded(r.text(i, 0), name))
            return true;
    return false;
}

QString PostgresDriver::Impl::unusedName(const QString &base)
{
    // Names hold at most 63 bytes; keep room for a suffix.
    auto fit = [](QString s, int bytes) {
        while (s.toUtf8().size() > bytes)
            s.chop(s.size() >= 2 && s.at(s.size() - 1).isLowSurrogate() ? 2 : 1);
        return s;
    };
    const QString stem = fit(base, 59);
    QString name = stem;
    for (int i = 2; conn.count(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class WHERE relnamespace = $1::oid "
                                              "AND relname = $2"),
                               {schemaOid, name})
                    > 0;
         ++i)
        name = stem + QLatin1Char('_') + QString::number(i);
    return name;
}

Table PostgresDriver::Impl::loadTable(const QString &name)
{
    Table t;
    const Pg::Result r = conn.exec(
        QStringLiteral(
            "SELECT c.oid, c.relname, c.relkind::text, c.relispartition, "
            "EXISTS (SELECT 1 FROM pg_catalog.pg_inherits WHERE inhrelid = c.oid), "
            "EXISTS (SELECT 1 FROM pg_catalog.pg_inherits WHERE inhparent = c.oid), c.reloftype <> 0, "
            "(SELECT e.extname FROM pg_catalog.pg_depend d JOIN pg_catalog.pg_extension e ON e.oid = d.refobjid "
            "  WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid = c.oid AND d.deptype = 'e' "
            "  LIMIT 1) "
            "FROM pg_catalog.pg_class c WHERE c.relnamespace = $1::oid AND c.relname = $2 AND c.relkind IN ('r', 'p')"),
        {schemaOid, name});
    if (r.rows() == 0)
        throw Refusal{DbStatus::NotFound,
                      QStringLiteral("The table %1 does not exist in %2.").arg(quoted(name), where)};
    t.oid = r.text(0, 0);
    t.name = r.text(0, 1);
    t.relkind = r.text(0, 2);
    t.partition = r.boolean(0, 3);
    t.inherits = r.boolean(0, 4);
    t.inherited = r.boolean(0, 5);
    t.typed = r.boolean(0, 6);
    t.extension = r.isNull(0, 7) ? QString() : r.text(0, 7);

    const Pg::Result cols = conn.exec(QString::fromLatin1(kColumns), {schemaOid, t.oid});
    for (int i = 0; i < cols.rows(); ++i) {
        Column c = columnFrom(cols, i);
        if (!cols.isNull(i, 9))
            c.collation = q(cols.text(i, 9)) + QLatin1Char('.') + q(cols.text(i, 10));
        t.columns << c;
    }
    const Pg::Result ix =
        conn.exec(QString::fromLatin1(kPlainIndexes) + QString::fromLatin1(kEditorIndexes), {schemaOid, t.oid});
    for (int i = 0; i < ix.rows(); ++i) {
        if (!t.index)
            t.index = PgDrv::EditorIndex{ix.text(i, 1), {}};
        t.index->keys.append({int(ix.integer(i, 2)), ix.boolean(i, 3)});
    }
    return t;
}

QStringList PostgresDriver::Impl::plainIndexes(const QString &tableOid)
{
    const Pg::Result r = conn.exec(QString::fromLatin1(kPlainIndexes)
                                       + QStringLiteral("SELECT indexrelid FROM plain ORDER BY indexrelid"),
                                   {schemaOid, tableOid});
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

QList<Dependent> PostgresDriver::Impl::dependents(const QString &tableOid)
{
    QList<Dependent> out;
    const Pg::Result r = conn.exec(QString::fromLatin1(kDependents), {tableOid});
    for (int i = 0; i < r.rows(); ++i) {
        Dependent d;
        d.field = int(r.integer(i, 0));
        d.kind = r.isNull(i, 1) ? Dependent::Kind::Other : kindOf(r.text(i, 1));
        d.name = r.text(i, 2);
        d.table = r.text(i, 3);
        d.columns = numbers(r.text(i, 4));
        d.description = r.text(i, 5);
        d.relation = r.text(i, 6);
        out << d;
    }
    return out;
}

// Whether `source` inserts into `table` without naming the columns, so the
// values land by position.
static bool insertsByPosition(const QString &source, const QString &schema, const QString &table)
{
    static const QRegularExpression insertInto(QStringLiteral("\\bINSERT\\s+INTO\\s+"),
                                               QRegularExpression::CaseInsensitiveOption);
    auto identAt = [&](int &i) {
        QString name;
        if (i < source.size() && source[i] == QLatin1Char('"')) {
            for (++i; i < source.size(); ++i) {
                if (source[i] == QLatin1Char('"')) {
                    if (i + 1 < source.size() && source[i + 1] == QLatin1Char('"')) {
                        name += QLatin1Char('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += source[i];
            }
            return name;
        }
        while (i < source.size()
               && (source[i].isLetterOrNumber() || source[i] == QLatin1Char('_') || source[i] == QLatin1Char('$')))
            name += source[i++].toLower();
        return name;
    };
    auto skipSpace = [&](int &i) {
        while (i < source.size() && source[i].isSpace())
            ++i;
    };
    for (auto it = insertInto.globalMatch(source); it.hasNext();) {
        int i = int(it.next().capturedEnd());
        QStringList parts{identAt(i)};
        while (i < source.size() && source[i] == QLatin1Char('.')) {
            ++i;
            parts << identAt(i);
        }
        if (parts.last() != table || (parts.size() > 1 && parts[parts.size() - 2] != schema))
            continue;
        skipSpace(i);
        const QString rest = source.mid(i, 16).toUpper();
        if (rest.startsWith(QLatin1String("AS "))) {
            i += 3;
            skipSpace(i);
            identAt(i);
            skipSpace(i);
        }
        if (i < source.size() && source[i] == QLatin1Char('('))
            continue;
        if (source.mid(i, 7).toUpper() == QLatin1String("DEFAULT"))
            continue;
        return true;
    }
    return false;
}

QStringList PostgresDriver::Impl::positionalTriggers(const Table &t)
{
    // A trigger of the table that hands on its whole record (NEW.*), or any
    // trigger that inserts into the table without naming the fields, would
    // put values into other fields once the order changes.
    static const QRegularExpression wholeRecord(QStringLiteral("\\b(NEW|OLD)\\s*\\)?\\s*\\.\\s*\\*"),
                                                QRegularExpression::CaseInsensitiveOption);
    const Pg::Result r = conn.exec(
        QStringLiteral(
            "SELECT tg.tgname, c.relname, p.oid::pg_catalog.regprocedure::text, p.prosrc, tg.tgrelid = $1::oid "
            "FROM pg_catalog.pg_trigger tg JOIN pg_catalog.pg_class c ON c.oid = tg.tgrelid "
            "JOIN pg_catalog.pg_proc p ON p.oid = tg.tgfoid WHERE NOT tg.tgisinternal AND "
            "(tg.tgrelid = $1::oid OR pg_catalog.strpos(pg_catalog.lower(p.prosrc), pg_catalog.lower($2)) > 0) "
            "ORDER BY c.relname, tg.tgname"),
        {t.oid, t.name});
    QStringList out;
    for (int i = 0; i < r.rows(); ++i) {
        const QString source = r.text(i, 3);
        const bool own = r.boolean(i, 4);
        if ((own && wholeRecord.match(source).hasMatch()) || insertsByPosition(source, schema, t.name))
            out << QStringLiteral("the trigger %1 on the table %2 (the function %3) writes records by the order of "
                                  "their fields")
                       .arg(quoted(r.text(i, 0)), quoted(r.text(i, 1)), r.text(i, 2));
    }
    return out;
}

QList<QPair<QString, QString>> PostgresDriver::Impl::functionsNaming(const Table &t)
{
    // Bodies of compiled functions are symbol names, not text to read.
    const Pg::Result r = conn.exec(
        QStringLiteral(
            "SELECT n.nspname, p.proname, p.prosrc FROM pg_catalog.pg_proc p "
            "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
            "JOIN pg_catalog.pg_language l ON l.oid = p.prolang "
            "WHERE l.lanname NOT IN ('internal', 'c') AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
            "AND (p.oid IN (SELECT tg.tgfoid FROM pg_catalog.pg_trigger tg WHERE tg.tgrelid = $1::oid AND NOT "
            "tg.tgisinternal) OR pg_catalog.strpos(pg_catalog.lower(p.prosrc), pg_catalog.lower($2)) > 0) "
            "ORDER BY n.nspname, p.proname, p.oid"),
        {t.oid, t.name});
    QList<QPair<QString, QString>> out;
    for (int i = 0; i < r.rows(); ++i) {
        const QString name = r.text(i, 0) == schema ? r.text(i, 1) : r.text(i, 0) + QLatin1Char('.') + r.text(i, 1);
        out.append({name, r.text(i, 2)});
    }
    return out;
}

QString PostgresDriver::Impl::nameProblem(const QString &name, bool field)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("a name cannot be empty");
    if (name.contains(QChar(0)))
        return QStringLiteral("a name cannot hold a null character");
    const qsizetype bytes = name.toUtf8().size();
    if (bytes > 63)
        return QStringLiteral("PostgreSQL holds names of at most 63 bytes, and this one has %1").arg(Messages::Count(bytes));
    static const QStringList systemColumns{QStringLiteral("tableoid"), QStringLiteral("xmin"), QStringLiteral("cmin"),
                                           QStringLiteral("xmax"),     QStringLiteral("cmax"), QStringLiteral("ctid")};
    if (field && systemColumns.contains(name))
        return QStringLiteral("PostgreSQL keeps a field of that name in every table");
    return {};
}
