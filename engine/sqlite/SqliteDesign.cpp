// A table's design (required fields, defaults, primary key, indexes) as
// SQLite stores it: read from the column definitions and the indexes, and
// written back into a column's text, the table's constraints and the
// indexes, every name and value quoted.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/BuildPlans.h"
#include "engine/TableDesign.h"

#include <QSet>
#include <algorithm>

using namespace SqliteImpl;

namespace SqliteImpl {

namespace {
bool startsConstraint(const QString &sql, const QList<SqlText::Token> &toks, int i)
{
    const auto prevIs = [&](const char *w) { return i > 0 && SqlText::IsKeyword(sql, toks[i - 1], w); };
    const auto nextIs = [&](const char *w) { return i + 1 < toks.size() && SqlText::IsKeyword(sql, toks[i + 1], w); };
    if (SqlText::IsKeyword(sql, toks[i], "NOT"))
        return nextIs("NULL");
    if (SqlText::IsKeyword(sql, toks[i], "NULL") || SqlText::IsKeyword(sql, toks[i], "DEFAULT"))
        return !prevIs("SET") && !prevIs("NOT");
    if (SqlText::IsKeyword(sql, toks[i], "AS"))
        return !prevIs("ALWAYS");
    for (const char *w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "COLLATE", "REFERENCES", "GENERATED"})
        if (SqlText::IsKeyword(sql, toks[i], w))
            return true;
    return false;
}

ColumnPart::Kind kindOf(const QString &sql, const SqlText::Token &t)
{
    if (SqlText::IsKeyword(sql, t, "NOT"))
        return ColumnPart::NotNull;
    if (SqlText::IsKeyword(sql, t, "NULL"))
        return ColumnPart::Null;
    if (SqlText::IsKeyword(sql, t, "DEFAULT"))
        return ColumnPart::Default;
    if (SqlText::IsKeyword(sql, t, "PRIMARY"))
        return ColumnPart::PrimaryKey;
    return ColumnPart::Other;
}

bool isPrimaryKeyConstraint(const QString &text)
{
    const auto toks = SqlText::Tokenize(text);
    int i = 0;
    if (i < toks.size() && SqlText::IsKeyword(text, toks[i], "CONSTRAINT"))
        i += 2;
    return i < toks.size() && SqlText::IsKeyword(text, toks[i], "PRIMARY");
}
} // namespace

QList<ColumnPart> ColumnParts(const SqlText::ColumnDef &c)
{
    QList<ColumnPart> out;
    const QString &sql = c.text;
    const auto toks = SqlText::Tokenize(sql);
    int depth = 0;
    bool named = false; // after CONSTRAINT name, the next word belongs to it
    for (int i = 0; i < toks.size(); ++i) {
        const SqlText::Token &t = toks[i];
        if (t.start < c.typeEnd)
            continue;
        if (SqlText::IsPunct(sql, t, QLatin1Char('('))) {
            ++depth;
            continue;
        }
        if (SqlText::IsPunct(sql, t, QLatin1Char(')'))) {
            --depth;
            continue;
        }
        if (depth > 0 || t.kind != SqlText::Kind::Word || !startsConstraint(sql, toks, i))
            continue;
        if (named) {
            out.last().kind = kindOf(sql, t);
            named = false;
            continue;
        }
        if (!out.isEmpty())
            out.last().end = t.start;
        out.append({t.start, int(sql.size()), kindOf(sql, t)});
        if (SqlText::IsKeyword(sql, t, "CONSTRAINT")) {
            named = true;
            ++i; // its name
        }
    }
    return out;
}

QString WithoutParts(const SqlText::ColumnDef &c, int drop)
{
    const QList<ColumnPart> parts = ColumnParts(c);
    if (parts.isEmpty())
        return c.text;
    QString out = c.text.left(parts.first().start);
    for (const ColumnPart &p : parts)
        if (!(drop & (1 << p.kind)))
            out += c.text.mid(p.start, p.end - p.start);
    while (!out.isEmpty() && out.back().isSpace())
        out.chop(1);
    return out;
}

FieldDefault ReadDefault(const std::optional<QString> &sql, qint16 type)
{
    using namespace SqlFieldTypes;
    if (!sql || sql->trimmed().isEmpty())
        return {};
    const QString &s = *sql;
    const auto toks = SqlText::Tokenize(s);
    const FieldDefault kept{FieldDefault::Kind::Kept, s};
    // A constant counts as a value only when it is one of the field's type.
    auto value = [&](const QString &text) {
        FieldRow f{QStringLiteral("f"), type, kMaxCharacter, 0};
        if (type == Numeric)
            f = {QStringLiteral("f"), type, kMaxPrecision, kMaxPrecision / 2};
        FieldDefault out;
        if (!DefaultProblem(f, {FieldDefault::Kind::Value, text}, {}, &out).isEmpty() || out.text != text)
            return kept;
        return out;
    };
    if (toks.size() == 1 && toks[0].kind == SqlText::Kind::Word) {
        if (SqlText::IsKeyword(s, toks[0], "NULL"))
            return {};
        if (SqlText::IsKeyword(s, toks[0], "CURRENT_DATE") && type == Date)
            return {FieldDefault::Kind::CurrentDate, {}};
        if (SqlText::IsKeyword(s, toks[0], "CURRENT_TIMESTAMP") && type == DateTime)
            return {FieldDefault::Kind::CurrentDateTime, {}};
        if (type == Logical && (SqlText::IsKeyword(s, toks[0], "TRUE") || SqlText::IsKeyword(s, toks[0], "FALSE")))
            return {FieldDefault::Kind::Value, SqlText::IsKeyword(s, toks[0], "TRUE") ? QStringLiteral("true")
                                                                                      : QStringLiteral("false")};
        return kept;
    }
    if (toks.size() == 1 && toks[0].kind == SqlText::Kind::String)
        return type == Logical ? kept : value(SqlText::IdentValue(s, toks[0]));
    const bool signedNumber = toks.size() == 2 && (SqlText::IsPunct(s, toks[0], QLatin1Char('-'))
                                                   || SqlText::IsPunct(s, toks[0], QLatin1Char('+')))
                              && toks[1].kind == SqlText::Kind::Number;
    if ((toks.size() == 1 && toks[0].kind == SqlText::Kind::Number) || signedNumber) {
        QString text;
        for (const auto &t : toks)
            text += SqlText::TokenText(s, t);
        if (type == Logical) {
            if (text == QLatin1String("1") || text == QLatin1String("0"))
                return {FieldDefault::Kind::Value, text == QLatin1String("1") ? QStringLiteral("true")
                                                                              : QStringLiteral("false")};
            return kept;
        }
        if (type == Date || type == DateTime || type == Binary)
            return kept;
        return value(text);
    }
    return kept;
}

QString DefaultSql(const FieldDefault &d, qint16 type)
{
    using namespace SqlFieldTypes;
    switch (d.kind) {
    case FieldDefault::Kind::None:
        return {};
    case FieldDefault::Kind::CurrentDate:
        return QStringLiteral("CURRENT_DATE");
    case FieldDefault::Kind::CurrentDateTime:
        return QStringLiteral("CURRENT_TIMESTAMP");
    case FieldDefault::Kind::Kept:
        return d.text;
    case FieldDefault::Kind::Value:
        break;
    }
    switch (type) {
    case Numeric:
    case Integer:
    case Float:
        // Checked to be a sign, digits, a point and an exponent only: a
        // signed number, as SQLite takes it after DEFAULT.
        return d.text;
    case Logical:
        return d.text == QLatin1String("true") ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return SqlText::QuoteString(d.text);
    }
}

TableDesign DesignOf(const TableInfo &t)
{
    TableDesign d;
    QList<QPair<int, QString>> pk;
    for (const Column &c : t.columns) {
        if (c.notnull)
            d.required << c.name;
        const FieldDefault fd = ReadDefault(c.dflt, c.mapped.code);
        if (fd.kind != FieldDefault::Kind::None)
            d.defaults.insert(c.name, fd);
        if (c.pk > 0)
            pk.append({c.pk, c.name});
        // What a column holds beyond these, as it is written.
        bool other = c.generated();
        for (const ColumnPart &p : ColumnParts(c.def))
            other = other || p.kind == ColumnPart::Other;
        if (other && !c.def.text.isEmpty())
            d.kept << c.def.text;
    }
    std::sort(pk.begin(), pk.end());
    for (const auto &[order, name] : pk)
        d.key << name;
    for (const SqlText::TableConstraint &k : t.parsed.constraints)
        if (!isPrimaryKeyConstraint(k.text))
            d.kept << k.text;
    for (int i = 0; i < t.indexes.size(); ++i) {
        const IndexInfo &ix = t.indexes[i];
        IndexDesign x;
        x.name = ix.name;
        x.unique = ix.unique;
        x.editor = i == t.editorIndex;
        if (ix.plain)
            x.fields = ix.rows;
        else
            x.kept = ix.sql;
        d.indexes << x;
    }
    return d;
}

} // namespace SqliteImpl

bool SqliteDriver::Impl::isPrimaryKey(const QString &constraintText)
{
    return isPrimaryKeyConstraint(constraintText);
}

QString SqliteDriver::Impl::indexSql(const IndexDesign &ix, const QString &name, const QString &table)
{
    QStringList parts;
    for (const IndexRow &r : ix.fields)
        parts << q(r.field) + (r.ascending ? QString() : QStringLiteral(" DESC"));
    return QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
        .arg(ix.unique ? QStringLiteral("UNIQUE ") : QString(), q(name), q(table), parts.join(u", "));
}

namespace {
using Kind = PlanChange::Kind;

IndexDesign renamedIndex(const IndexInfo &ix, const std::function<QString(const QString &)> &newNameOf)
{
    IndexDesign x;
    x.name = ix.name;
    x.unique = ix.unique;
    x.fields = ix.rows;
    for (IndexRow &r : x.fields)
        r.field = newNameOf(r.field);
    return x;
}

bool sameName(const QString &a, const QString &b)
{
    return SqlText::SameIdent(a, b);
}

const IndexDesign *findIndex(const TableDesign &d, const QString &name)
{
    for (const IndexDesign &i : d.indexes)
        if (sameName(i.name, name))
            return &i;
    return nullptr;
}
} // namespace

std::optional<TableDesign> SqliteDriver::Impl::tableDesign()
{
    if (!db || !edit.editing())
        return std::nullopt;
    if (edit.isNew())
        return TableDesign{};
    startOperation();
    try {
        const TableInfo t = loadTable(edit.table());
        if (t.isVirtual)
            return std::nullopt;
        return DesignOf(t);
    } catch (const Refusal &r) {
        fail(r.status, r.text);
    } catch (const SqlError &e) {
        fail(statusOf(e.code), QStringLiteral("The design of the table %1 could not be read: %2.")
                                   .arg(Quoted(edit.table()), e.message));
    }
    return std::nullopt;
}

// The checks every type shares are EditState's; here each constant default
// must fit its field, written as the field's type writes it.
qint16 SqliteDriver::Impl::setDesign(const TableDesign &design)
{
    TableDesign given = design;
    if (edit.editing() && edit.fields()) {
        QStringList names;
        for (const FieldRow &f : *edit.fields())
            names << f.name;
        for (auto it = given.defaults.begin(); it != given.defaults.end(); ++it) {
            const Names::Match m = FindName(names, it.key());
            if (m.index < 0)
                continue; // EditState names it
            FieldDefault canonical;
            const QString problem = SqlFieldTypes::DefaultProblem(edit.fields()->at(m.index), it.value(), edit.table(),
                                                                  &canonical);
            if (!problem.isEmpty())
                return fail(DbStatus::BadField, problem);
            it.value() = canonical;
        }
    }
    if (const auto r = edit.SetDesign(given, SqlText::IdentKey, SqlFieldTypes::Date, SqlFieldTypes::DateTime))
        return fail(r->status, r->text);
    return DbStatus::OK;
}

// With a design given: each column's text gets or loses NOT NULL and its
// DEFAULT, the key moves to a table constraint when it changes, and the
// indexes become the design's. A column left as it was keeps its text.
void SqliteDriver::Impl::applyDesign(const TableInfo &t, RebuildPlan &plan)
{
    plan.parsed = t.parsed;
    if (!edit.design())
        return;
    QHash<QString, QString> storedToNew, listToNew;
    for (const PlanColumn &p : plan.columns) {
        if (p.oldIndex >= 0)
            storedToNew.insert(t.columns[p.oldIndex].name, p.name);
        listToNew.insert(p.field.name, p.name);
    }
    const TableDesign stored = TableDesigns::Follow(DesignOf(t), [&](const QString &n) { return storedToNew.value(n); });
    const TableDesign wanted = TableDesigns::Follow(*edit.design(), [&](const QString &n) { return listToNew.value(n); });
    plan.stored = stored;
    plan.wanted = wanted;
    plan.keyChanged = stored.key != wanted.key;
    for (PlanColumn &p : plan.columns) {
        const bool isNew = p.oldIndex < 0;
        const bool wasRequired = !isNew && t.columns[p.oldIndex].notnull;
        const bool required = wanted.isRequired(p.name);
        const FieldDefault was = isNew ? FieldDefault{} : stored.defaultOf(p.name);
        const FieldDefault now = wanted.defaultOf(p.name);
        if (now.kind == FieldDefault::Kind::Kept && now != was)
            throw Refusal{DbStatus::BadField,
                          QStringLiteral("The default of the field %1 of the table %2 is kept as it is written and "
                                         "cannot be set or changed here. Nothing was changed.")
                              .arg(Quoted(p.name), Quoted(t.name))};
        int drop = 0;
        QString append;
        if (required != wasRequired) {
            drop |= (1 << ColumnPart::NotNull) | (1 << ColumnPart::Null);
            if (required)
                append += QStringLiteral(" NOT NULL");
        }
        if (was != now) {
            drop |= 1 << ColumnPart::Default;
            if (now.kind != FieldDefault::Kind::None)
                append += QStringLiteral(" DEFAULT ") + DefaultSql(now, qint16(p.field.type));
        }
        if (isNew) {
            p.itemText += append;
            continue;
        }
        const Column &c = t.columns[p.oldIndex];
        if (plan.keyChanged && c.pk > 0)
            drop |= 1 << ColumnPart::PrimaryKey;
        if (drop == 0)
            continue;
        SqlText::ColumnDef def = c.def;
        def.text = WithoutParts(c.def, drop);
        p.itemText = (p.changed ? SqlText::WithType(def, p.declared) : def.text) + append;
        p.designChanged = true;
        if (required && !wasRequired && now.kind != FieldDefault::Kind::None)
            p.fill = DefaultSql(now, qint16(p.field.type));
    }
    if (plan.keyChanged) {
        plan.parsed.constraints.removeIf([](const SqlText::TableConstraint &k) { return isPrimaryKey(k.text); });
        if (!wanted.key.isEmpty()) {
            QStringList cols;
            for (const QString &k : wanted.key)
                cols << q(k);
            SqlText::TableConstraint k;
            k.text = QStringLiteral("PRIMARY KEY (%1)").arg(cols.join(u", "));
            k.layout.lead = (t.parsed.ok && t.parsed.columns.last().layout.lead.contains(QLatin1Char('\n')))
                                ? t.parsed.columns.last().layout.lead
                                : QStringLiteral(" ");
            plan.parsed.constraints.append(k);
        }
    }
}

// The design's indexes in the order they are made: the editor's first, so
// it stays the first plain index; an index that is as it was keeps its text.
QList<PlannedIndex> SqliteDriver::Impl::designIndexes(const TableInfo &t, const QString &table,
                                                      const QList<PlanColumn> &plan, const TableDesign &wanted)
{
    QHash<QString, QString> storedToNew;
    for (const PlanColumn &p : plan)
        if (p.oldIndex >= 0 && p.oldIndex < t.columns.size())
            storedToNew.insert(t.columns[p.oldIndex].name, p.name);
    QList<IndexDesign> ordered;
    for (const IndexDesign &i : wanted.indexes)
        if (i.editor)
            ordered.prepend(i);
        else
            ordered.append(i);
    QList<PlannedIndex> out;
    for (const IndexDesign &w : ordered) {
        const IndexInfo *s = nullptr;
        for (const IndexInfo &ix : t.indexes)
            if (sameName(ix.name, w.name) || (w.name.isEmpty() && w.editor && t.editorIndex >= 0
                                              && &ix == &t.indexes[t.editorIndex]))
                s = &ix;
        if (w.kept) {
            if (!s || s->sql != *w.kept)
                throw Refusal{DbStatus::BadField,
                              QStringLiteral("The index %1 of the table %2 is kept as it is written and cannot be made "
                                             "or changed here. Nothing was changed.")
                                  .arg(Quoted(w.name), Quoted(t.name))};
            out.append({s->name, s->sql, false, s->unique});
            continue;
        }
        QString name = s ? s->name : w.name;
        if (name.isEmpty())
            name = unusedName(table + QStringLiteral("_idx"));
        if (s && s->plain && s->unique == w.unique
            && renamedIndex(*s, [&](const QString &n) { return storedToNew.value(n); }).fields == w.fields) {
            out.append({s->name, s->sql, w.editor, w.unique});
            continue;
        }
        if (!s) {
            if (const QString p = nameProblem(name); !p.isEmpty())
                throw Refusal{DbStatus::BadName, QStringLiteral("The index %1 of the table %2 cannot be made: %3.")
                                                     .arg(Quoted(name), Quoted(t.name), p)};
            if (nameTaken(name))
                throw Refusal{DbStatus::AlreadyExists,
                              QStringLiteral("The index %1 of the table %2 cannot be made: the database already holds "
                                             "an object of that name. Nothing was changed.")
                                  .arg(Quoted(name), Quoted(t.name))};
        }
        out.append({name, indexSql(w, name, table), w.editor, w.unique});
    }
    return out;
}

// How many values repeat in `columns` (stored names) of the table, and one
// of them: the refusal of a key or unique index over them, or "".
QString SqliteDriver::Impl::duplicates(const QString &table, const QStringList &columns, const QString &what)
{
    QStringList cols, notNull, values;
    for (int i = 0; i < columns.size(); ++i) {
        cols << q(columns[i]) + QStringLiteral(" AS v%1").arg(i);
        notNull << q(columns[i]) + QStringLiteral(" IS NOT NULL");
        values << QStringLiteral("v%1").arg(i);
    }
    step = QStringLiteral("looking for repeated values");
    Stmt s(db, QStringLiteral("WITH g AS (SELECT %1 FROM main.%2 WHERE %3 GROUP BY %4 HAVING count(*) > 1) "
                              "SELECT (SELECT count(*) FROM g), %4 FROM g LIMIT 1")
                   .arg(cols.join(u", "), q(table), notNull.join(u" AND "), values.join(u", ")));
    if (!s.step())
        return {};
    const qint64 n = s.integer(0);
    QStringList example;
    for (int i = 0; i < columns.size(); ++i)
        example << s.text(i + 1);
    return QStringLiteral("%1: %2 held by more than one record (for example %3). Nothing was changed.")
        .arg(what, n == 1 ? QStringLiteral("1 value is") : QStringLiteral("%1 values are").arg(Messages::Count(n)),
             Quoted(Messages::ShortValue(example.join(QStringLiteral(", ")))));
}

// What the design changes, in the plan's words, and what would make a rule
// untrue: required over empty values without a default, a key or unique
// index over repeated values, a key another table's foreign key needs.
void SqliteDriver::Impl::decideDesign(Decision &d)
{
    if (!d.plan.wanted || !d.plan.stored)
        return;
    const TableDesign &was = *d.plan.stored;
    const TableDesign &now = *d.plan.wanted;
    const TableInfo &t = d.t;
    using BuildPlans::Change;
    QHash<QString, QString> newToStored;
    for (const PlanColumn &p : d.plan.columns)
        if (p.oldIndex >= 0)
            newToStored.insert(p.name, t.columns[p.oldIndex].name);
    qint64 records = -1;
    auto count = [&] {
        if (records < 0)
            records = queryInt(QStringLiteral("SELECT count(*) FROM main.") + q(t.name));
        return records;
    };
    for (const PlanColumn &p : d.plan.columns) {
        const bool isNew = p.oldIndex < 0;
        const bool wasRequired = !isNew && t.columns[p.oldIndex].notnull;
        const bool required = now.isRequired(p.name);
        const FieldDefault fw = isNew ? FieldDefault{} : was.defaultOf(p.name);
        const FieldDefault fn = now.defaultOf(p.name);
        if (required != wasRequired) {
            PlanChange c = Change(Kind::Required, p.name, {}, required ? QStringLiteral("required") : QString());
            if (required) {
                step = QStringLiteral("counting the records without a value");
                c.values = isNew ? count()
                                 : queryInt(QStringLiteral("SELECT count(*) FROM main.%1 WHERE %2 IS NULL")
                                                .arg(q(t.name), q(t.columns[p.oldIndex].name)));
                if (c.values > 0 && fn.kind == FieldDefault::Kind::None)
                    throw Refusal{DbStatus::BadField,
                                  QStringLiteral("The field %1 of the table %2 cannot be made required: %3 no value "
                                                 "in it; give a default for them. Nothing was changed.")
                                      .arg(Quoted(p.name), Quoted(t.name), RecordsHold(c.values)),
                                  p.name, c.values};
            }
            d.designChanges << c;
        }
        if (fw != fn)
            d.designChanges << Change(Kind::Default, p.name, TableDesigns::DefaultText(fw), TableDesigns::DefaultText(fn));
        if (!isNew && p.designChanged)
            d.structural = true;
        // ADD COLUMN takes a constant default only, and NOT NULL only with one.
        if (isNew && (required || fn.kind != FieldDefault::Kind::None) && fn.kind != FieldDefault::Kind::Value)
            d.structural = true;
    }
    auto storedColumns = [&](const QStringList &names) {
        QStringList out;
        for (const QString &n : names) {
            if (!newToStored.contains(n))
                return QStringList(); // a new field holds its default alone
            out << newToStored.value(n);
        }
        return out;
    };
    if (d.plan.keyChanged) {
        d.designChanges << Change(Kind::Key, {}, TableDesigns::KeyText(was.key), TableDesigns::KeyText(now.key));
        d.structural = true;
        if (!was.key.isEmpty()) {
            // A foreign key that names no fields, or the key's fields, needs the key.
            const QStringList storedKey = storedColumns(was.key);
            Stmt s(db, QStringLiteral("SELECT m.name, f.id, f.\"to\" FROM sqlite_schema AS m, "
                                      "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' AND m.sql NOT LIKE "
                                      "'CREATE VIRTUAL%' AND f.\"table\" = ?1 COLLATE NOCASE ORDER BY m.name, f.id, f.seq"));
            s.bind(1, t.name);
            QHash<QString, QStringList> to; // table and id -> the fields it points at
            QHash<QString, QString> tableOf;
            while (s.step()) {
                const QString k = s.text(0) + QLatin1Char('\x1f') + QString::number(s.integer(1));
                to[k] << (s.isNull(2) ? QString() : s.text(2));
                tableOf.insert(k, s.text(0));
            }
            QStringList sortedKey = storedKey;
            std::sort(sortedKey.begin(), sortedKey.end());
            QStringList sortedNew = storedColumns(now.key);
            std::sort(sortedNew.begin(), sortedNew.end());
            for (auto it = to.cbegin(); it != to.cend(); ++it) {
                QStringList fields = it.value();
                std::sort(fields.begin(), fields.end());
                const bool needsKey = fields.contains(QString()) || fields == sortedKey;
                if (needsKey && sortedNew != (fields.contains(QString()) ? sortedKey : fields))
                    throw Refusal{DbStatus::InUse, QStringLiteral("The primary key of the table %1 cannot be removed "
                                                                  "or changed: a foreign key of the table %2 needs it. "
                                                                  "Nothing was changed.")
                                                       .arg(Quoted(t.name), Quoted(tableOf.value(it.key())))};
            }
        }
        if (const QStringList cols = storedColumns(now.key); !cols.isEmpty())
            if (const QString dup = duplicates(t.name, cols,
                                               QStringLiteral("The table %1 cannot get the primary key %2")
                                                   .arg(Quoted(t.name), TableDesigns::KeyText(now.key)));
                !dup.isEmpty())
                throw Refusal{DbStatus::BadField, dup};
    }
    const IndexDesign *editorNow = now.editorIndex();
    const IndexDesign *editorWas = was.editorIndex();
    auto isEditorName = [&](const QString &n) {
        return (editorNow && sameName(editorNow->name, n)) || (editorWas && sameName(editorWas->name, n));
    };
    for (const IndexDesign &i : now.indexes) {
        if (i.editor || isEditorName(i.name))
            continue;
        const IndexDesign *old = findIndex(was, i.name);
        if (old && *old == i)
            continue;
        d.designIndexes = true;
        d.designChanges << (old ? Change(Kind::ChangeIndex, i.name, TableDesigns::IndexText(*old), TableDesigns::IndexText(i))
                                : Change(Kind::AddIndex, i.name, {}, TableDesigns::IndexText(i)));
        if (i.unique && !i.kept) {
            QStringList fields;
            for (const IndexRow &r : i.fields)
                fields << r.field;
            if (const QStringList cols = storedColumns(fields); !cols.isEmpty())
                if (const QString dup = duplicates(t.name, cols,
                                                   QStringLiteral("The unique index %1 cannot be made on the table %2")
                                                       .arg(Quoted(i.name), Quoted(t.name)));
                    !dup.isEmpty())
                    throw Refusal{DbStatus::BadField, dup};
        }
    }
    for (const IndexDesign &i : was.indexes)
        if (!i.editor && !isEditorName(i.name) && !findIndex(now, i.name)) {
            d.designIndexes = true;
            d.designChanges << Change(Kind::DropIndex, i.name, TableDesigns::IndexText(i));
        }
    // The editor's index under another name, or made the editor's.
    if (bool(editorNow) != bool(editorWas) || (editorNow && editorWas && !editorNow->name.isEmpty()
                                               && !sameName(editorNow->name, editorWas->name)))
        d.designIndexes = true;
}

// Only indexes change: those that go or change are dropped, the new and
// changed ones made, and a plain index that would come before the editor's
// is made again after it, so the editor's stays the first one.
void SqliteDriver::Impl::replaceDesignIndexes(const TableInfo &t, const QList<PlannedIndex> &planned)
{
    QList<int> kept; // stored indexes that stay as they are, in their order
    QSet<int> keptPlanned;
    for (int i = 0; i < t.indexes.size(); ++i)
        for (int k = 0; k < planned.size(); ++k)
            if (sameName(planned[k].name, t.indexes[i].name) && planned[k].sql == t.indexes[i].sql) {
                kept << i;
                keptPlanned.insert(k);
            }
    int editor = -1;
    for (int k = 0; k < planned.size(); ++k)
        if (planned[k].editor)
            editor = k;
    if (editor >= 0) {
        // The kept indexes come first; a plain one among them before the
        // editor's is made again.
        const bool editorKept = keptPlanned.contains(editor);
        for (int n = 0; n < kept.size(); ++n) {
            const IndexInfo &ix = t.indexes[kept[n]];
            if (editorKept && sameName(ix.name, planned[editor].name))
                break;
            if (ix.editorKind) {
                for (int k = 0; k < planned.size(); ++k)
                    if (sameName(planned[k].name, ix.name))
                        keptPlanned.remove(k);
                kept.removeAt(n--);
            }
        }
    }
    for (int i = 0; i < t.indexes.size(); ++i)
        if (!kept.contains(i)) {
            step = QStringLiteral("removing the index %1").arg(Quoted(t.indexes[i].name));
            exec(QStringLiteral("DROP INDEX main.") + q(t.indexes[i].name));
        }
    for (int k = 0; k < planned.size(); ++k)
        if (!keptPlanned.contains(k)) {
            step = QStringLiteral("creating the index %1").arg(Quoted(planned[k].name));
            createStored(planned[k].sql);
        }
}
