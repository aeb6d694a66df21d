#pragma once

#include <QString>

// Pieces of the sentences the drivers and vodbdef say, written once so every
// database type words its refusals alike.
namespace Messages {

// A name inside a sentence: "NAME".
inline QString Quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// "1 record holds" / "25 records hold", for the count of a refusal.
inline QString RecordsHold(qint64 n)
{
    return n == 1 ? QStringLiteral("1 record holds") : QStringLiteral("%1 records hold").arg(n);
}

// A value inside a sentence, cut to 40 characters.
inline QString ShortValue(QString v)
{
    if (v.size() > 40)
        v = v.left(37) + QStringLiteral("...");
    return v;
}

}
