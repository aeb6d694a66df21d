#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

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

// A server's text of one or more lines (libpq's reason for a failed
// connection, a message's detail) as a clause that sits inside one of our
// sentences: a line that starts with a capital begins a sentence of its own,
// an indented line in small letters carries on the line before (libpq wraps
// its long hints), and other lines are items of a list, joined with "; ".
// A line said twice is said once. A full stop at the very end goes, since
// the sentence around the clause ends it; a question mark stays (see
// SingleStops).
inline QString ServerText(const QString &text)
{
    const auto endsSentence = [](const QString &s) {
        return s.endsWith(QLatin1Char('.')) || s.endsWith(QLatin1Char('?')) || s.endsWith(QLatin1Char('!'));
    };
    QString out;
    QStringList seen;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.simplified();
        if (line.isEmpty() || seen.contains(line))
            continue;
        seen << line;
        if (out.isEmpty()) {
            out = line;
            continue;
        }
        const bool capital = line.at(0).isUpper();
        const bool wrapped = !capital && (raw.startsWith(QLatin1Char('\t')) || raw.startsWith(QLatin1Char(' ')));
        QString next = line;
        if (endsSentence(out)) {
            next[0] = next.at(0).toUpper();
            out += QLatin1Char(' ') + next;
        } else if (capital) {
            out += QStringLiteral(". ") + next;
        } else if (wrapped) {
            out += QLatin1Char(' ') + next;
        } else {
            out += QStringLiteral("; ") + next;
        }
    }
    if (out.endsWith(QLatin1Char('.')) && !out.endsWith(QStringLiteral("..")))
        out.chop(1);
    return out;
}

// A sentence whose last clause came from a server may end twice: "...on
// that socket?." keeps its question mark only.
inline QString SingleStops(QString text)
{
    for (qsizetype i = text.size() - 1; i >= 1; --i) {
        const QChar c = text.at(i - 1);
        const bool boundary = i + 1 == text.size() || text.at(i + 1).isSpace();
        if (text.at(i) == QLatin1Char('.') && boundary && (c == QLatin1Char('?') || c == QLatin1Char('!'))) {
            text.remove(i, 1);
        }
    }
    return text;
}

}
