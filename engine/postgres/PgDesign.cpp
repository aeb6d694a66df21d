// A table's design beyond its fields: required fields (NOT NULL), defaults,
// the primary key and the indexes. Read from the catalogue, compared with
// the design the caller gives, and changed with ALTER TABLE and CREATE or
// DROP INDEX inside the build's transaction. Without a design from the
// caller a build leaves all of it as the server keeps it.
#include "engine/BuildPlans.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/TableDesign.h"
#include "engine/postgres/PgImpl.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

using PgDrv::DesignWork;
using PgDrv::FieldPlan;
using PgDrv::quoted;
using PgDrv::Refusal;
using PgDrv::StoredDesign;
using PgDrv::Work;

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
QString valueProblem(const FieldRow &f, const QString &v, QString *canonical)
{
    *canonical = v;
    switch (f.type) {
    case PgTypes::Character:
        if (v.toUcs4().size() > f.length)
            return QStringLiteral("it is longer than %1 characters").arg(f.length);
        break;
    case PgTypes::Numeric: {
        static const QRegularExpression re(QStringLiteral("^[+-]?([0-9]*)(?:\\.([0-9]*))?$"));
        const auto m = re.match(v.trimmed());
        if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
            return QStringLiteral("it is not a number");
        QString whole = m.captured(1), part = m.captured(2);
        while (whole.startsWith(QLatin1Char('0')))
            whole.remove(0, 1);
        while (part.endsWith(QLatin1Char('0')))
            part.chop(1);
        if (whole.size() > f.length - f.decimals || part.size() > f.decimals)
            return QStringLiteral("it has more digits than %1 holds").arg(PgTypes::TypeText(f));
        break;
    }
    case PgTypes::Integer: {
        bool ok = false;
        v.trimmed().toLongLong(&ok);
        if (!ok)
            return QStringLiteral("it is not a whole number");
        break;
    }
    case PgTypes::Float: {
        bool ok = false;
        const double d = v.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return QStringLiteral("it is not a number");
        break;
    }
    case PgTypes::Date: {
        static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
        if (!re.match(v).hasMatch() || !QDate::fromString(v, Qt::ISODate).isValid())
            return QStringLiteral("it is not a date written as YYYY-MM-DD");
        break;
    }
    case PgTypes::DateTime: {
        static const QRegularExpression re(
            QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[ T](\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,6})?)?))?$"));
        const auto m = re.match(v);
        if (!m.hasMatch() || !QDate::fromString(m.captured(1), Qt::ISODate).isValid()
            || (!m.captured(2).isEmpty() && !QTime::fromString(m.captured(2), Qt::ISODateWithMs).isValid()))
            return QStringLiteral("it is not a date and time written as YYYY-MM-DD HH:MM:SS");
        break;
    }
    case PgTypes::Logical: {
        static const QStringList yes{QStringLiteral("true"), QStringLiteral("t"), QStringLiteral("yes"),
                                     QStringLiteral("y"), QStringLiteral("1"), QStringLiteral("on")};
        static const QStringList no{QStringLiteral("false"), QStringLiteral("f"), QStringLiteral("no"),
                                    QStringLiteral("n"), QStringLiteral("0"), QStringLiteral("off")};
        const QString w = v.trimmed().toLower();
        if (yes.contains(w))
            *canonical = QStringLiteral("true");
        else if (no.contains(w))
            *canonical = QStringLiteral("false");
        else
            return QStringLiteral("it is neither true nor false");
        break;
    }
    case PgTypes::Binary: {
        static const QRegularExpression re(QStringLiteral("^\\\\x([0-9a-fA-F]{2})*$"));
        if (!re.match(v).hasMatch())
            return QStringLiteral("it is not bytes written as \\x and hexadecimal digits");
        break;
    }
    default:
        break;
    }
    if (v.contains(QChar(0)))
        return QStringLiteral("it holds a null character");
    return {};
}

QString defaultRefusal(const QString &value, const QString &field, const QString &table, const QString &why)
{
    return QStringLiteral("The default %1 does not fit the field %2 of the table %3: %4. Nothing was changed.")
        .arg(quoted(Messages::ShortValue(value)), quoted(field), quoted(table), why);
}

QString fieldList(const QStringList &fields)
{
    QStringList out;
    for (const QString &f : fields)
        out << quoted(f);
    return out.join(QStringLiteral(", "));
}

Refusal emptyRefusal(const QString &field, const QString &table, qint64 records)
{
    return Refusal{DbStatus::DataLoss, QStringLiteral("The field %1 of the table %2 cannot be made required: %3 no value "
                                                      "in it; give a default for them to get. Nothing was changed.")
                                           .arg(quoted(field), quoted(table), Messages::RecordsHold(records))};
}

const IndexDesign *byName(const QList<IndexDesign> &list, const QString &name)
{
    for (const IndexDesign &i : list)
        if (!i.editor && i.name == name)
            return &i;
    return nullptr;
}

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

qint16 PostgresDriver::Impl::setDesign(const TableDesign &design)
{
    // Constants are checked against the fields given; the rest of the
    // names the edit state checks.
    TableDesign checked = design;
    if (edit.editing() && edit.fields()) {
        QStringList given;
        for (const FieldRow &f : *edit.fields())
            given << f.name;
        for (auto it = checked.defaults.begin(); it != checked.defaults.end(); ++it) {
            const Names::Match m = Names::Find(given, it.key());
            if (m.index < 0 || it.value().kind != FieldDefault::Kind::Value)
                continue;
            QString canonical;
            const QString why = valueProblem((*edit.fields())[m.index], it.value().text, &canonical);
            if (!why.isEmpty())
                return fail(DbStatus::BadField, defaultRefusal(it.value().text, given[m.index], edit.table(), why));
            it.value().text = canonical;
        }
    }
    // Index names are told apart as the server tells them.
    if (const auto r = edit.SetDesign(checked, [](const QString &n) { return n; }, PgTypes::Date, PgTypes::DateTime))
        return fail(r->status, r->text);
    return DbStatus::OK;
}

// Compares the design given with the stored one, both in final field names.
void PostgresDriver::Impl::findDesign(Work &w)
{
    DesignWork &d = w.design;
    if (!edit.design())
        return;
    d.given = true;
    if (!w.isNew) {
        d.stored = readDesigns(w.t.oid).value(w.t.oid);
        const auto newNameOf = [&](const QString &stored) {
            for (const FieldPlan &p : w.fields)
                if (p.old >= 0 && w.t.columns[p.old].name == stored)
                    return p.field.name;
            return QString();
        };
        d.was = TableDesigns::Follow(d.stored.design, newNameOf);
        // An index over a removed field goes with it.
        d.was.indexes.removeIf([&](const IndexDesign &i) {
            for (int n : d.stored.indexes.value(i.name).attnums)
                if (w.droppedNumbers.contains(n))
                    return true;
            return false;
        });
        for (const QString &f : d.stored.identity)
            if (const QString n = newNameOf(f); !n.isEmpty() && !d.was.required.contains(n))
                d.was.required << n;
    }
    const auto finalName = [&](const QString &asked) {
        if (w.isNew)
            return asked;
        const Names::Match m = Names::Find(w.asked, asked);
        return m.index >= 0 ? w.fields[m.index].field.name : asked;
    };
    d.wanted = TableDesigns::Follow(*edit.design(), finalName);
    // The server holds a key's fields and an identity's field filled.
    for (const QString &f : d.wanted.key)
        if (!d.wanted.required.contains(f))
            d.wanted.required << f;
    for (const QString &f : d.stored.identity)
        for (const FieldPlan &p : w.fields)
            if (p.old >= 0 && w.t.columns[p.old].name == f && !d.wanted.required.contains(p.field.name))
                d.wanted.required << p.field.name;

    for (const FieldPlan &p : w.fields) {
        const QString &n = p.field.name;
        const bool before = d.was.isRequired(n), after = d.wanted.isRequired(n);
        const FieldDefault from = d.was.defaultOf(n), to = d.wanted.defaultOf(n);
        if (p.old < 0 && !w.isNew) {
            if (after || to.kind != FieldDefault::Kind::None)
                d.onAddColumn.insert(n);
            if (after)
                d.setRequired << n;
            if (to.kind != FieldDefault::Kind::None)
                d.setDefault << n;
            continue;
        }
        if (after && !before)
            d.setRequired << n;
        if (before && !after)
            d.clearRequired << n;
        if (from != to)
            (to.kind == FieldDefault::Kind::None ? d.dropDefault : d.setDefault) << n;
    }
    if (d.was.key != d.wanted.key) {
        d.dropKey = !d.was.key.isEmpty();
        d.addKey = !d.wanted.key.isEmpty();
        d.keyName = !d.wanted.keyName.isEmpty() ? d.wanted.keyName : d.was.keyName;
    }
    for (const IndexDesign &i : d.wanted.indexes) {
        if (i.editor)
            continue;
        const IndexDesign *was = byName(d.was.indexes, i.name);
        if (!was) {
            d.makeIndexes << i;
        } else if (!i.kept && (was->kept || was->unique != i.unique || was->fields != i.fields)) {
            d.dropIndexes << i.name;
            d.makeIndexes << i;
        }
    }
    for (const IndexDesign &i : d.was.indexes)
        if (!i.editor && !byName(d.wanted.indexes, i.name))
            d.dropIndexes << i.name;
}

void PostgresDriver::Impl::listDesign(Work &w)
{
    const DesignWork &d = w.design;
    if (!d.given)
        return;
    for (const FieldPlan &p : w.fields) {
        const QString &n = p.field.name;
        if (d.setRequired.contains(n))
            w.plan.changes << BuildPlans::Change(PlanChange::Kind::Required, n, {}, QStringLiteral("required"));
        if (d.clearRequired.contains(n))
            w.plan.changes << BuildPlans::Change(PlanChange::Kind::Required, n, QStringLiteral("required"), {});
        if (d.setDefault.contains(n) || d.dropDefault.contains(n))
            w.plan.changes << BuildPlans::Change(PlanChange::Kind::Default, n,
                                                 TableDesigns::DefaultText(d.was.defaultOf(n)),
                                                 TableDesigns::DefaultText(d.wanted.defaultOf(n)));
    }
    if (d.dropKey || d.addKey)
        w.plan.changes << BuildPlans::Change(PlanChange::Kind::Key, {}, TableDesigns::KeyText(d.was.key),
                                             TableDesigns::KeyText(d.wanted.key));
    for (const QString &n : d.dropIndexes)
        if (!byName(d.wanted.indexes, n))
            w.plan.changes << BuildPlans::Change(PlanChange::Kind::DropIndex, n,
                                                 TableDesigns::IndexText(*byName(d.was.indexes, n)));
    for (const IndexDesign &i : d.makeIndexes) {
        const IndexDesign *was = byName(d.was.indexes, i.name);
        w.plan.changes << (was ? BuildPlans::Change(PlanChange::Kind::ChangeIndex, i.name, TableDesigns::IndexText(*was),
                                                    TableDesigns::IndexText(i))
                               : BuildPlans::Change(PlanChange::Kind::AddIndex, i.name, {}, TableDesigns::IndexText(i)));
    }
}

// What refuses, in the order the build would meet it: what cannot be set
// here, defaults that do not fit, empty values made required, values that
// repeat under a key or a unique index, and a key or index another table's
// foreign key needs. Counts go into the plan's changes.
void PostgresDriver::Impl::checkDesign(Work &w, bool checking, bool counting)
{
    DesignWork &d = w.design;
    if (!d.given)
        return;
    const QString table = w.isNew ? w.target : w.t.name;
    auto planned = [&](const QString &field) -> FieldPlan * {
        for (FieldPlan &p : w.fields)
            if (p.field.name == field)
                return &p;
        return nullptr;
    };
    for (const QString &n : d.setDefault + d.dropDefault) {
        const FieldDefault to = d.wanted.defaultOf(n);
        if (d.stored.identity.contains(planned(n) && planned(n)->old >= 0 ? w.t.columns[planned(n)->old].name : QString()))
            throw Refusal{DbStatus::Unsupported,
                          QStringLiteral("The field %1 of the table %2 takes its values from its identity sequence; "
                                         "its default cannot be changed here. Nothing was changed.")
                              .arg(quoted(n), quoted(table))};
        if (to.kind == FieldDefault::Kind::Kept)
            throw Refusal{DbStatus::Unsupported,
                          QStringLiteral("The default %1 of the field %2 of the table %3 is an expression, which "
                                         "cannot be set here; give a value, the current date or the current "
                                         "date-time. Nothing was changed.")
                              .arg(quoted(to.text), quoted(n), quoted(table))};
    }
    for (const IndexDesign &i : d.makeIndexes)
        if (i.kept)
            throw Refusal{DbStatus::Unsupported,
                          QStringLiteral("The index %1 of the table %2 is kept as it is (%3) and cannot be made here. "
                                         "Nothing was changed.")
                              .arg(quoted(i.name), quoted(table), *i.kept)};

    // Each constant once more against the type as declared: a field read
    // as Text may hold uuid or json, an Integer may be a smallint.
    for (const QString &n : d.setDefault) {
        const FieldDefault to = d.wanted.defaultOf(n);
        const FieldPlan *p = planned(n);
        if (to.kind != FieldDefault::Kind::Value || !p)
            continue;
        QString canonical;
        if (const QString why = valueProblem(p->field, to.text, &canonical); !why.isEmpty())
            throw Refusal{DbStatus::BadField, defaultRefusal(to.text, n, table, why)};
        if (!checking)
            continue;
        const QString type = !p->declared.isEmpty() ? p->declared : d.stored.typeText.value(w.t.columns[p->old].name);
        step = QStringLiteral("checking the default of the field %1").arg(quoted(n));
        conn.run(QStringLiteral("SAVEPOINT vodb_default"));
        try {
            conn.exec(QStringLiteral("SELECT $1::%1").arg(type), {to.text});
            conn.run(QStringLiteral("RELEASE SAVEPOINT vodb_default"));
        } catch (const Pg::Error &e) {
            if (e.connectionLost)
                throw;
            conn.run(QStringLiteral("ROLLBACK TO SAVEPOINT vodb_default"));
            throw Refusal{DbStatus::BadField, defaultRefusal(to.text, n, table, e.message)};
        }
    }
    if (w.isNew || (!checking && !counting))
        return;

    // Empty values of the fields made required. A build leaves the
    // looking to the server, which scans the table once for SET NOT NULL
    // and CREATE UNIQUE INDEX, and counts only when the server refuses;
    // a plan counts first.
    checkForeignKeys(w);
    const QString tbl = qualified(w.t.name);
    const bool building = checking && !counting;
    if (building) {
        bool newEmpty = false;
        for (const QString &n : d.setRequired) {
            const FieldPlan *p = planned(n);
            const bool hasDefault = d.wanted.defaultOf(n).kind != FieldDefault::Kind::None;
            if (p && p->old >= 0 && hasDefault)
                d.filled << n;
            newEmpty = newEmpty || (p && p->old < 0 && !hasDefault);
        }
        if (!newEmpty)
            return;
    }
    if (d.setRequired.isEmpty() && !checking)
        return;
    QStringList existing, counts;
    for (const QString &n : d.setRequired) {
        const FieldPlan *p = planned(n);
        if (p && p->old >= 0) {
            existing << n;
            counts << QStringLiteral("count(*) FILTER (WHERE %1 IS NULL)").arg(q(w.t.columns[p->old].name));
        }
    }
    step = QStringLiteral("counting the records without a value");
    const Pg::Result nulls =
        d.setRequired.isEmpty()
            ? Pg::Result()
            : conn.exec(QStringLiteral("SELECT count(*)%1 FROM %2")
                            .arg(counts.isEmpty() ? QString() : QStringLiteral(", ") + counts.join(QStringLiteral(", ")),
                                 tbl));
    const qint64 records = d.setRequired.isEmpty() ? 0 : nulls.integer(0, 0);
    if (counting && !d.setRequired.isEmpty())
        w.plan.records = records;
    for (const QString &n : d.setRequired) {
        const int k = int(existing.indexOf(n));
        const qint64 empty = k >= 0 ? nulls.integer(0, k + 1) : records;
        for (PlanChange &ch : w.plan.changes)
            if (ch.kind == PlanChange::Kind::Required && ch.field == n && !ch.to.isEmpty())
                ch.values = empty;
        if (empty == 0)
            continue;
        if (d.wanted.defaultOf(n).kind == FieldDefault::Kind::None)
            throw emptyRefusal(n, table, empty);
        if (k >= 0 && !d.filled.contains(n))
            d.filled << n;
    }
    if (!checking || building)
        return;

    // Values that repeat under the new key or a new unique index. The
    // fields are named by their stored names until the build renames them.
    const auto storedName = [&](const QString &n) {
        const FieldPlan *p = planned(n);
        return p && p->old >= 0 ? w.t.columns[p->old].name : QString();
    };
    const auto repeats = [&](const QStringList &fields, const QString &what) {
        QStringList cols;
        for (const QString &f : fields) {
            const QString s = storedName(f);
            if (s.isEmpty())
                return; // a new field holds no values yet
            cols << q(s);
        }
        refuseRepeats(table, tbl, fields, cols, what);
    };
    if (d.addKey)
        repeats(d.wanted.key, QStringLiteral("the primary key"));
    for (const IndexDesign &i : d.makeIndexes)
        if (i.unique) {
            QStringList fields;
            for (const IndexRow &r : i.fields)
                fields << r.field;
            repeats(fields, QStringLiteral("the unique index %1").arg(quoted(i.name)));
        }
}

void PostgresDriver::Impl::refuseRepeats(const QString &table, const QString &tbl, const QStringList &fields,
                                         const QStringList &cols, const QString &what)
{
    QStringList notNull, texts;
    for (const QString &c : cols) {
        notNull << c + QStringLiteral(" IS NOT NULL");
        texts << QStringLiteral("(%1)::text").arg(c);
    }
    step = QStringLiteral("looking for values that repeat");
    const Pg::Result r = conn.exec(
        QStringLiteral("SELECT count(*), min(k) FROM (SELECT pg_catalog.concat_ws(', ', %1) AS k FROM %2 WHERE %3 "
                       "GROUP BY %4 HAVING count(*) > 1) AS x")
            .arg(texts.join(QStringLiteral(", ")), tbl, notNull.join(QStringLiteral(" AND ")),
                 cols.join(QStringLiteral(", "))));
    const qint64 n = r.integer(0, 0);
    if (n > 0)
        throw Refusal{DbStatus::DataLoss,
                      QStringLiteral("The table %1 cannot get %2 on %3: %4 more than once (for example %5). "
                                     "Nothing was changed.")
                          .arg(quoted(table), what, fieldList(fields),
                               n == 1 ? QStringLiteral("1 value occurs")
                                      : QStringLiteral("%1 values occur").arg(Messages::Count(n)),
                               quoted(Messages::ShortValue(r.text(0, 1))))};
}

// A key or unique index that a foreign key points at stays.
void PostgresDriver::Impl::checkForeignKeys(Work &w)
{
    const DesignWork &d = w.design;
    const QString table = w.t.name;
    const auto needed = [&](const QString &indexOid, const QString &what) {
        if (indexOid.isEmpty())
            return;
        const Pg::Result r = conn.exec(
            QStringLiteral("SELECT co.conname, c.relname FROM pg_catalog.pg_constraint co JOIN pg_catalog.pg_class c "
                           "ON c.oid = co.conrelid WHERE co.contype = 'f' AND co.conindid = $1::oid ORDER BY 2, 1"),
            {indexOid});
        if (r.rows() > 0)
            throw Refusal{DbStatus::InUse, QStringLiteral("%1 of the table %2 cannot be removed or changed: the foreign "
                                                          "key %3 of the table %4 needs it. Nothing was changed.")
                                               .arg(what, quoted(table), quoted(r.text(0, 0)), quoted(r.text(0, 1)))};
    };
    if (d.dropKey)
        needed(d.stored.keyIndexOid, QStringLiteral("The primary key"));
    for (const QString &n : d.dropIndexes)
        needed(d.stored.indexes.value(n).oid, QStringLiteral("The index %1").arg(quoted(n)));
}

QString PostgresDriver::Impl::addColumnDesign(const Work &w, const QString &field)
{
    const DesignWork &d = w.design;
    if (!d.onAddColumn.contains(field))
        return {};
    QString out;
    const FieldDefault def = d.wanted.defaultOf(field);
    if (def.kind == FieldDefault::Kind::Value)
        out += QStringLiteral(" DEFAULT ") + conn.literal(def.text);
    else if (def.kind == FieldDefault::Kind::CurrentDate)
        out += QStringLiteral(" DEFAULT CURRENT_DATE");
    else if (def.kind == FieldDefault::Kind::CurrentDateTime)
        out += QStringLiteral(" DEFAULT CURRENT_TIMESTAMP");
    if (d.wanted.isRequired(field))
        out += QStringLiteral(" NOT NULL");
    return out;
}

void PostgresDriver::Impl::executeDesign(Work &w, const QString &tbl)
{
    DesignWork &d = w.design;
    if (!d.given || !d.changed())
        return;
    for (const QString &n : d.dropIndexes) {
        step = QStringLiteral("removing the index %1").arg(quoted(n));
        if (!d.stored.indexes.value(n).constraint.isEmpty())
            conn.run(QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(tbl, q(n)));
        else
            conn.run(QStringLiteral("DROP INDEX ") + qualified(n));
    }
    if (d.dropKey) {
        step = QStringLiteral("removing the primary key");
        conn.run(QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2").arg(tbl, q(d.stored.design.keyName)));
    }
    QStringList defaults;
    for (const QString &n : d.dropDefault)
        defaults << QStringLiteral("ALTER COLUMN %1 DROP DEFAULT").arg(q(n));
    for (const QString &n : d.setDefault) {
        if (d.onAddColumn.contains(n))
            continue;
        const FieldDefault def = d.wanted.defaultOf(n);
        const QString value = def.kind == FieldDefault::Kind::CurrentDate       ? QStringLiteral("CURRENT_DATE")
                              : def.kind == FieldDefault::Kind::CurrentDateTime ? QStringLiteral("CURRENT_TIMESTAMP")
                                                                                : conn.literal(def.text);
        defaults << QStringLiteral("ALTER COLUMN %1 SET DEFAULT %2").arg(q(n), value);
    }
    if (!defaults.isEmpty()) {
        step = QStringLiteral("setting the defaults");
        conn.run(QStringLiteral("ALTER TABLE %1 %2").arg(tbl, defaults.join(QStringLiteral(", "))));
    }
    for (const QString &n : d.filled) {
        step = QStringLiteral("giving the default to the records without a value in the field %1").arg(quoted(n));
        conn.run(QStringLiteral("UPDATE %1 SET %2 = DEFAULT WHERE %2 IS NULL").arg(tbl, q(n)));
    }
    QStringList required;
    for (const QString &n : d.clearRequired)
        required << QStringLiteral("ALTER COLUMN %1 DROP NOT NULL").arg(q(n));
    for (const QString &n : d.setRequired)
        if (!d.onAddColumn.contains(n))
            required << QStringLiteral("ALTER COLUMN %1 SET NOT NULL").arg(q(n));
    // What the server refuses for the values the table holds is counted
    // then, and said as a plan says it.
    const auto refusedFor = [&](const char *state, const std::function<void()> &run,
                                const std::function<void()> &explain) {
        conn.run(QStringLiteral("SAVEPOINT vodb_design"));
        try {
            run();
            conn.run(QStringLiteral("RELEASE SAVEPOINT vodb_design"));
        } catch (const Pg::Error &e) {
            if (e.connectionLost || e.sqlState != QLatin1String(state))
                throw;
            conn.run(QStringLiteral("ROLLBACK TO SAVEPOINT vodb_design"));
            explain();
            throw;
        }
    };
    if (!required.isEmpty()) {
        step = QStringLiteral("setting the required fields");
        refusedFor(
            "23502", [&] { conn.run(QStringLiteral("ALTER TABLE %1 %2").arg(tbl, required.join(QStringLiteral(", ")))); },
            [&] {
                for (const QString &n : d.setRequired)
                    if (!d.onAddColumn.contains(n))
                        if (const qint64 empty =
                                conn.count(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 IS NULL").arg(tbl, q(n)));
                            empty > 0)
                            throw emptyRefusal(n, w.target, empty);
            });
    }
    if (d.addKey) {
        QStringList cols;
        for (const QString &f : d.wanted.key)
            cols << q(f);
        const QString name = d.keyName.isEmpty() ? unusedName(w.target + QStringLiteral("_pkey")) : d.keyName;
        step = QStringLiteral("adding the primary key");
        refusedFor(
            "23505",
            [&] {
                conn.run(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 PRIMARY KEY (%3)")
                             .arg(tbl, q(name), cols.join(QStringLiteral(", "))));
            },
            [&] { refuseRepeats(w.target, tbl, d.wanted.key, cols, QStringLiteral("the primary key")); });
    }
    for (const IndexDesign &i : d.makeIndexes) {
        QStringList keys;
        bool descending = false;
        for (const IndexRow &r : i.fields) {
            keys << q(r.field) + (r.ascending ? QString() : QStringLiteral(" DESC"));
            descending = descending || !r.ascending;
        }
        step = QStringLiteral("creating the index %1").arg(quoted(i.name));
        QStringList fields, cols;
        for (const IndexRow &r : i.fields) {
            fields << r.field;
            cols << q(r.field);
        }
        refusedFor(
            "23505",
            [&] {
                // A unique rule made as a constraint stays one where it can.
                if (i.unique && !descending && d.stored.indexes.value(i.name).constraint == QLatin1String("u"))
                    conn.run(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 UNIQUE (%3)")
                                 .arg(tbl, q(i.name), keys.join(QStringLiteral(", "))));
                else
                    conn.run(QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                                 .arg(i.unique ? QStringLiteral("UNIQUE ") : QString(), q(i.name), tbl,
                                      keys.join(QStringLiteral(", "))));
            },
            [&] {
                refuseRepeats(w.target, tbl, fields, cols,
                              QStringLiteral("the unique index %1").arg(quoted(i.name)));
            });
    }
}

QString PostgresDriver::Impl::newEditorIndexName(const QString &table)
{
    if (edit.design())
        if (const IndexDesign *e = edit.design()->editorIndex(); e && !e->name.trimmed().isEmpty())
            return e->name;
    return unusedName(table + QStringLiteral("_idx"));
}
