#pragma once

#include <QLocale>
#include <QString>

// Pieces of the sentences the drivers and vodbdef say, written once so every
// database type words its refusals alike.
namespace Messages {

// A name inside a sentence: "NAME".
inline QString Quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// A count as every window and message writes it: "120,000".
inline QString Count(qint64 n)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

// "1 record holds" / "25 records hold", for the count of a refusal.
inline QString RecordsHold(qint64 n)
{
    return n == 1 ? QStringLiteral("1 record holds") : QStringLiteral("%1 records hold").arg(Count(n));
}

// A value inside a sentence, cut to 40 characters.
inline QString ShortValue(QString v)
{
    if (v.size() > 40)
        v = v.left(37) + QStringLiteral("...");
    return v;
}

// The one clause for values that a new type or size cannot keep, said
// alike by every driver's build and plan and by a copy: the field, its new
// type as a plan writes it ("Character(10)", "Numeric(4,1)"), how many
// records and one of their values.
//   the field "NAME" cannot become Character(3): 2 records hold values that would not fit (for example "Smith")
inline QString ValuesWouldNotFit(const QString &field, const QString &typeText, qint64 records, const QString &example)
{
    return QStringLiteral("the field %1 cannot become %2: %3 values that would not fit (for example %4)")
        .arg(Quoted(field), typeText, RecordsHold(records), Quoted(ShortValue(example)));
}

// A clause as a sentence of its own: a capital first, a full stop last.
inline QString Sentence(QString clause)
{
    if (!clause.isEmpty())
        clause[0] = clause[0].toUpper();
    if (!clause.endsWith(QLatin1Char('.')))
        clause += QLatin1Char('.');
    return clause;
}

}
