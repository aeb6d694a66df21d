#include "engine/SqlFieldTypes.h"
#include "engine/Messages.h"
#include "engine/TypeText.h"

#include <QSet>

namespace SqlFieldTypes {

namespace {
const FieldTypeRows &rows()
{
    static const FieldTypeRows r = {
        {Character, QStringLiteral("Character"), 50, kMaxCharacter, true, false},
        {Numeric, QStringLiteral("Numeric"), 10, kMaxPrecision, true, true},
        {Integer, QStringLiteral("Integer"), 8, 8, false, false},
        {Float, QStringLiteral("Float"), 8, 8, false, false},
        {Date, QStringLiteral("Date"), 10, 10, false, false},
        {DateTime, QStringLiteral("DateTime"), 19, 19, false, false},
        {Logical, QStringLiteral("Logical"), 1, 1, false, false},
        {Text, QStringLiteral("Text"), 0, 0, false, false},
        {Binary, QStringLiteral("Binary"), 0, 0, false, false},
    };
    return r;
}
}

FieldTypeRows Catalogue()
{
    return rows();
}

const FieldTypeRow *Find(qint16 code)
{
    if (code < kFirst || code > kLast)
        return nullptr;
    return &rows()[code - kFirst];
}

FieldRow Normalized(const FieldRow &f)
{
    FieldRow out = f;
    const FieldTypeRow *t = Find(qint16(f.type));
    if (!t)
        return out;
    if (!t->varyingSize)
        out.length = t->defaultSize;
    if (!t->decimalPoint)
        out.decimals = 0;
    return out;
}

QString TypeText(const FieldRow &f)
{
    return ::TypeText::Full(Find(qint16(f.type)), f);
}

QString ValuesWouldNotFit(const QString &table, const QString &field, const FieldRow &to, qint64 records,
                          const QString &example)
{
    return QStringLiteral("In the table %1, %2. Nothing was changed.")
        .arg(Messages::Quoted(table), Messages::ValuesWouldNotFit(field, TypeText(to), records, example));
}

QString FieldProblem(const FieldRow &f, const QString &table, int position)
{
    using Messages::Quoted;
    const QString of = table.isEmpty() ? QString() : QStringLiteral(" of the table %1").arg(Quoted(table));
    if (f.name.trimmed().isEmpty() || f.name.contains(QChar(0)))
        return position > 0 ? QStringLiteral("Field %1%2 has no usable name.").arg(position).arg(of)
                            : QStringLiteral("A field needs a usable name.");
    if (!Find(qint16(f.type)))
        return QStringLiteral("The field %1%2 has the unknown type code %3.").arg(Quoted(f.name), of).arg(f.type);
    if (f.type == Character && (f.length < 1 || f.length > kMaxCharacter))
        return QStringLiteral("The field %1%2 cannot be %3 characters long: a Character field holds 1 to %4.")
            .arg(Quoted(f.name), of, Messages::Count(f.length), Messages::Count(kMaxCharacter));
    if (f.type == Numeric && (f.length < 1 || f.length > kMaxPrecision || f.decimals < 0 || f.decimals > f.length))
        return QStringLiteral("The field %1%2 cannot have %3 digits with %4 decimal places: a Numeric field has 1 to "
                              "%5 digits, at most all of them decimal places.")
            .arg(Quoted(f.name), of, Messages::Count(f.length), Messages::Count(f.decimals))
            .arg(kMaxPrecision);
    return {};
}

QString CheckFieldList(const FieldRows &fields, const QString &table,
                       const std::function<QString(const QString &)> &key, FieldRows *out)
{
    using Messages::Quoted;
    if (fields.isEmpty())
        return QStringLiteral("The table %1 needs at least one field.").arg(Quoted(table));
    QSet<QString> seen;
    out->clear();
    for (int i = 0; i < fields.size(); ++i) {
        const FieldRow &f = fields[i];
        if (f.name.trimmed().isEmpty() || f.name.contains(QChar(0)))
            return FieldProblem(f, table, i + 1);
        const QString k = key(f.name);
        if (seen.contains(k))
            return QStringLiteral("The table %1 has the field %2 twice.").arg(Quoted(table), Quoted(f.name));
        seen.insert(k);
        if (const QString problem = FieldProblem(f, table, i + 1); !problem.isEmpty())
            return problem;
        out->append(Normalized(f));
    }
    return {};
}

}
