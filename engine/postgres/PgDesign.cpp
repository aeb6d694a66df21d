// A table's design beyond its fields: required fields (NOT NULL), defaults,
// the primary key and the indexes. Read from the catalogue, compared with
// the design the caller gives, and changed with ALTER TABLE and CREATE or
// DROP INDEX inside the build's transaction. Without a design from the
// caller a build leaves all of it as the server keeps it.
#include "engine/Messages.h"
#include "engine/postgres/PgImpl.h"

#include <QRegularExpression>

using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::StoredDesign;

namespace {

// Every field of the schema's tables (or of one) with what its design reads.
const char *const kDesignColumns = R"(
SELECT c.oid, a.attnum, a.attname, a.attnotnull, a.attidentity::text, %1,
       pg_catalog.pg_get_expr(ad.adbin, ad.adrelid),
       pg_catalog.format_type(a.atttypid, a.atttypmod),
       CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation
            THEN pg_catalog.quote_ident(cn.nspname) || '.' || pg_catalog.quote_ident(co.collname) END
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
  JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
  LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum
  LEFT JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation
  LEFT JOIN pg_catalog.pg_namespace cn ON cn.oid = co.collnamespace
 WHERE c.relnamespace = $1::oid AND c.relkind IN ('r', 'p') AND ($2::oid IS NULL OR c.oid = $2::oid)
 ORDER BY c.oid, a.attnum
)";

// The key, CHECKs and foreign keys.
const char *const kDesignConstraints = R"(
SELECT co.conrelid, co.contype::text, co.conname, co.conkey::pg_catalog.int2[]::text,
       pg_catalog.pg_get_constraintdef(co.oid), co.conindid
  FROM pg_catalog.pg_constraint co JOIN pg_catalog.pg_class c ON c.oid = co.conrelid
 WHERE c.relnamespace = $1::oid AND c.relkind IN ('r', 'p') AND ($2::oid IS NULL OR c.oid = $2::oid)
   AND co.contype IN ('p', 'c', 'f')
 ORDER BY co.conrelid, co.oid
)";

// Every index but the key's. `plain` is one these terms hold: a b-tree
// over fields, each with its type's own operator class, collation and
// place for NULLs, without a WHERE or included fields.
const char *const kDesignIndexes = R"(
SELECT i.indrelid, i.indexrelid, ic.relname, i.indisunique, i.indisvalid,
       am.amname = 'btree' AND i.indpred IS NULL AND i.indexprs IS NULL AND i.indnkeyatts = i.indnatts
       AND NOT i.indisexclusion AND NOT EXISTS (
           SELECT 1
             FROM ROWS FROM (pg_catalog.unnest(i.indkey::pg_catalog.int2[]), pg_catalog.unnest(i.indoption::pg_catalog.int2[]),
                             pg_catalog.unnest(i.indclass::pg_catalog.oid[]),
                             pg_catalog.unnest(i.indcollation::pg_catalog.oid[])) AS k(attnum, opt, cls, coll)
             JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum
             JOIN pg_catalog.pg_opclass oc ON oc.oid = k.cls
            WHERE NOT oc.opcdefault OR k.coll <> a.attcollation OR ((k.opt & 1) <> 0) <> ((k.opt & 2) <> 0)),
       i.indkey::pg_catalog.int2[]::text, i.indoption::pg_catalog.int2[]::text,
       pg_catalog.pg_get_indexdef(i.indexrelid),
       (SELECT co.contype::text FROM pg_catalog.pg_constraint co
         WHERE co.conindid = i.indexrelid AND co.conrelid = i.indrelid AND co.contype IN ('u', 'x') LIMIT 1),
       ARRAY(SELECT DISTINCT d.refobjsubid FROM pg_catalog.pg_depend d
              WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid = i.indexrelid
                AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.refobjid = i.indrelid
                AND d.refobjsubid > 0)::text
  FROM pg_catalog.pg_index i
  JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
  JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
  JOIN pg_catalog.pg_am am ON am.oid = ic.relam
 WHERE c.relnamespace = $1::oid AND c.relkind IN ('r', 'p') AND ($2::oid IS NULL OR c.oid = $2::oid)
   AND NOT i.indisprimary
 ORDER BY i.indrelid, i.indexrelid
)";

QList<int> numbers(const QString &arrayText)
{
    QList<int> out;
    static const QRegularExpression re(QStringLiteral("-?\\d+"));
    // An int2vector cast to an array starts with its bounds: "[0:1]={3,1}".
    for (auto it = re.globalMatch(arrayText.section(QLatin1Char('='), -1)); it.hasNext();)
        out << it.next().captured(0).toInt();
    return out;
}

// The value of a constant default as the server writes it back: 'text'
// with its type after it, a bare number, true or false.
std::optional<QString> constantText(const QString &expr)
{
    if (expr == QLatin1String("true") || expr == QLatin1String("false"))
        return expr;
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
    if (number.match(expr).hasMatch())
        return expr;
    if (!expr.startsWith(QLatin1Char('\'')))
        return std::nullopt;
    QString out;
    int i = 1;
    for (; i < expr.size(); ++i) {
        if (expr[i] == QLatin1Char('\'')) {
            if (i + 1 < expr.size() && expr[i + 1] == QLatin1Char('\'')) {
                out += QLatin1Char('\'');
                ++i;
                continue;
            }
            break;
        }
        out += expr[i];
    }
    if (i >= expr.size())
        return std::nullopt;
    // Only a type may follow: "'x'::text || 'y'" is an expression.
    static const QRegularExpression type(
        QStringLiteral("^(::[A-Za-z_\"][A-Za-z0-9_ .\"]*(\\(\\d+(,\\d+)?\\))?(\\[\\])*)?$"));
    if (!type.match(expr.mid(i + 1)).hasMatch())
        return std::nullopt;
    return out;
}

FieldDefault readDefault(const QString &expr, bool isNull, qint32 type, const QString &identity)
{
    if (identity == QLatin1String("a"))
        return {FieldDefault::Kind::Kept, QStringLiteral("GENERATED ALWAYS AS IDENTITY")};
    if (identity == QLatin1String("d"))
        return {FieldDefault::Kind::Kept, QStringLiteral("GENERATED BY DEFAULT AS IDENTITY")};
    if (isNull)
        return {};
    if (expr.startsWith(QLatin1String("NULL::")))
        return {};
    if (const auto v = constantText(expr))
        return {FieldDefault::Kind::Value, *v};
    if (type == PgTypes::Date && expr == QLatin1String("CURRENT_DATE"))
        return {FieldDefault::Kind::CurrentDate, {}};
    static const QStringList moments{QStringLiteral("CURRENT_TIMESTAMP"), QStringLiteral("now()"),
                                     QStringLiteral("LOCALTIMESTAMP"), QStringLiteral("transaction_timestamp()")};
    if (type == PgTypes::DateTime && moments.contains(expr))
        return {FieldDefault::Kind::CurrentDateTime, {}};
    return {FieldDefault::Kind::Kept, expr};
}

// Why a constant does not fit a field of the catalogue's types, or "";
// `canonical` gets it as it is written back.
}

QHash<QString, StoredDesign> PostgresDriver::Impl::readDesigns(const QString &tableOid)
{
    QHash<QString, StoredDesign> out;
    QHash<QString, QHash<int, QString>> names; // table -> field number -> name
    const QStringList params{schemaOid, tableOid.isEmpty() ? QString() : tableOid};
    {
        const Pg::Result r = conn.exec(
            QString::fromLatin1(kDesignColumns)
                .arg(conn.serverVersion() >= 120000 ? QStringLiteral("a.attgenerated::text") : QStringLiteral("''")),
            params);
        for (int i = 0; i < r.rows(); ++i) {
            StoredDesign &s = out[r.text(i, 0)];
            const QString name = r.text(i, 2);
            names[r.text(i, 0)].insert(int(r.integer(i, 1)), name);
            const QString typeText = r.text(i, 7);
            s.typeText.insert(name, typeText);
            if (r.boolean(i, 3))
                s.design.required << name;
            const QString identity = r.text(i, 4);
            if (!identity.isEmpty())
                s.identity.insert(name);
            const QString expr = r.text(i, 6);
            if (r.text(i, 5) == QLatin1String("s")) {
                s.design.kept << QStringLiteral("%1 %2 GENERATED ALWAYS AS (%3) STORED").arg(q(name), typeText, expr);
            } else {
                // The type as the field reads: a date default is one only for a Date field.
                const qint32 type = typeText == QLatin1String("date") ? PgTypes::Date
                                    : typeText.startsWith(QLatin1String("timestamp")) ? PgTypes::DateTime
                                                                                      : 0;
                const FieldDefault d = readDefault(expr, r.isNull(i, 6), type, identity);
                if (d.kind != FieldDefault::Kind::None)
                    s.design.defaults.insert(name, d);
            }
            if (!r.isNull(i, 8))
                s.design.kept << QStringLiteral("%1 COLLATE %2").arg(q(name), r.text(i, 8));
        }
    }
    {
        const Pg::Result r = conn.exec(QString::fromLatin1(kDesignConstraints), params);
        for (int i = 0; i < r.rows(); ++i) {
            const QString table = r.text(i, 0);
            StoredDesign &s = out[table];
            if (r.text(i, 1) == QLatin1String("p")) {
                s.design.keyName = r.text(i, 2);
                s.keyIndexOid = r.text(i, 5);
                for (int n : numbers(r.text(i, 3)))
                    s.design.key << names.value(table).value(n);
            } else {
                s.design.kept << QStringLiteral("CONSTRAINT %1 %2").arg(q(r.text(i, 2)), r.text(i, 4));
            }
        }
    }
    {
        const Pg::Result r = conn.exec(QString::fromLatin1(kDesignIndexes), params);
        QSet<QString> withEditor;
        for (int i = 0; i < r.rows(); ++i) {
            const QString table = r.text(i, 0);
            StoredDesign &s = out[table];
            const QHash<int, QString> &fields = names[table];
            IndexDesign d;
            d.name = r.text(i, 2);
            d.unique = r.boolean(i, 3);
            const bool plain = r.boolean(i, 4) && r.boolean(i, 5);
            PgDrv::StoredIndex stored;
            stored.oid = r.text(i, 1);
            stored.constraint = r.isNull(i, 9) ? QString() : r.text(i, 9);
            stored.attnums = numbers(r.text(i, 10));
            const QList<int> keys = numbers(r.text(i, 6));
            const QList<int> options = numbers(r.text(i, 7));
            for (int k : keys)
                if (k > 0 && !stored.attnums.contains(k))
                    stored.attnums << k;
            if (plain) {
                for (int k = 0; k < keys.size(); ++k)
                    d.fields.append({fields.value(keys[k]), (options.value(k) & 1) == 0});
                d.editor = !d.unique && stored.constraint.isEmpty() && !withEditor.contains(table);
                if (d.editor)
                    withEditor.insert(table);
            } else {
                d.kept = r.text(i, 8);
            }
            s.design.indexes << d;
            s.indexes.insert(d.name, stored);
        }
    }
    return out;
}

std::optional<TableDesign> PostgresDriver::Impl::tableDesign()
{
    if (!edit.editing())
        return std::nullopt;
    if (edit.isNew())
        return TableDesign{};
    try {
        ensureConnected();
        const QString oid = conn.one(QStringLiteral("SELECT oid FROM pg_catalog.pg_class WHERE relnamespace = $1::oid "
                                                    "AND relname = $2 AND relkind IN ('r', 'p')"),
                                     {schemaOid, edit.table()});
        if (oid.isEmpty()) {
            fail(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in %2.").arg(quoted(edit.table()), where));
            return std::nullopt;
        }
        return readDesigns(oid).value(oid).design;
    } catch (const Refusal &r) {
        fail(r.status, r.text);
    } catch (const Pg::Error &e) {
        fail(e.connectionLost ? DbStatus::IoError : DbStatus::Failed,
             QStringLiteral("The design of the table %1 could not be read: %2.").arg(quoted(edit.table()), e.message));
    }
    return std::nullopt;
}
