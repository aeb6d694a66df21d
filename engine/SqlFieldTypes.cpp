#include "engine/SqlFieldTypes.h"
#include "engine/Messages.h"
#include "engine/TypeText.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <limits>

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

QString DefaultProblem(const FieldRow &f, const FieldDefault &d, const QString &table, FieldDefault *out)
{
    using Messages::Quoted;
    *out = d;
    const QString of = QStringLiteral("the field %1 of the table %2").arg(Quoted(f.name), Quoted(table));
    auto refuse = [&](const QString &why) {
        return QStringLiteral("The default %1 does not fit %2: %3.").arg(Quoted(Messages::ShortValue(d.text)), of, why);
    };
    switch (d.kind) {
    case FieldDefault::Kind::None:
    case FieldDefault::Kind::Kept:
        return {};
    case FieldDefault::Kind::CurrentDate:
    case FieldDefault::Kind::CurrentDateTime: {
        const bool date = d.kind == FieldDefault::Kind::CurrentDate;
        if (f.type == (date ? Date : DateTime))
            return {};
        return QStringLiteral("The default %1 does not fit %2: only a %3 field takes it.")
            .arg(date ? QStringLiteral("current date") : QStringLiteral("current date-time"), of,
                 date ? QStringLiteral("Date") : QStringLiteral("DateTime"));
    }
    case FieldDefault::Kind::Value:
        break;
    }
    const QString v = d.text;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]*)(?:\\.([0-9]*))?$"));
    static const QRegularExpression real(QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    switch (f.type) {
    case Character:
        if (v.size() > f.length)
            return refuse(QStringLiteral("it has %1 characters, the field holds %2").arg(Messages::Count(v.size()),
                                                                                      Messages::Count(f.length)));
        return {};
    case Text:
        return {};
    case Numeric: {
        const auto m = decimal.match(v);
        if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
            return refuse(QStringLiteral("a Numeric field takes a number written in digits"));
        QString whole = m.captured(1);
        while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
            whole.remove(0, 1);
        if (whole == QLatin1String("0"))
            whole.clear();
        QString fraction = m.captured(2);
        while (fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        if (whole.size() > f.length - f.decimals || fraction.size() > f.decimals)
            return refuse(QStringLiteral("a Numeric(%1,%2) field holds at most %3 whole digits and %2 decimal places")
                              .arg(f.length)
                              .arg(f.decimals)
                              .arg(f.length - f.decimals));
        return {};
    }
    case Integer: {
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        v.toLongLong(&ok);
        if (!ok || !digits.match(v).hasMatch())
            return refuse(QStringLiteral("an Integer field takes a whole number from %1 to %2")
                              .arg(std::numeric_limits<qint64>::min())
                              .arg(std::numeric_limits<qint64>::max()));
        return {};
    }
    case Float: {
        bool ok = false;
        const double x = v.toDouble(&ok);
        if (!real.match(v).hasMatch() || !ok || !std::isfinite(x))
            return refuse(QStringLiteral("a Float field takes a number"));
        return {};
    }
    case Date: {
        static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        if (!shape.match(v).hasMatch() || !QDate::fromString(v, Qt::ISODate).isValid())
            return refuse(QStringLiteral("a Date field takes a date written YYYY-MM-DD"));
        return {};
    }
    case DateTime: {
        static const QRegularExpression shape(
            QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})[ T](([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.[0-9]{1,6})?)?)$"));
        const auto m = shape.match(v);
        if (!m.hasMatch() || !QDate::fromString(m.captured(1), Qt::ISODate).isValid() || m.captured(3).toInt() > 23
            || m.captured(4).toInt() > 59 || m.captured(5).toInt() > 59)
            return refuse(QStringLiteral("a DateTime field takes a date and time written YYYY-MM-DD HH:MM:SS"));
        out->text = m.captured(1) + QLatin1Char(' ') + m.captured(2);
        return {};
    }
    case Logical: {
        const QString l = v.trimmed().toLower();
        if (l == QLatin1String("true") || l == QLatin1String("1"))
            out->text = QStringLiteral("true");
        else if (l == QLatin1String("false") || l == QLatin1String("0"))
            out->text = QStringLiteral("false");
        else
            return refuse(QStringLiteral("a Logical field takes true or false"));
        return {};
    }
    case Binary:
        return refuse(QStringLiteral("a Binary field takes no default here"));
    default:
        return {};
    }
}

}
