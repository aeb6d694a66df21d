#pragma once

// How vodbdef's commands write: text as a person reads it, JSON with its
// keys in the documented order, and the usage errors they throw.

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace VodbDef {

struct UsageError {
    QString text;
};

// Text as a person reads it: a name may carry a byte that is no UTF-8 as a
// lone surrogate (that is how the engine keeps it exact); it reads U+FFFD.
inline QString printable(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        const bool paired = c.isHighSurrogate() ? i + 1 < out.size() && out.at(i + 1).isLowSurrogate()
                                                : c.isLowSurrogate() && i > 0 && out.at(i - 1).isHighSurrogate();
        if (c.isSurrogate() && !paired)
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

inline void print(FILE *f, const QString &text)
{
    const QByteArray u = printable(text).toUtf8();
    fwrite(u.constData(), 1, size_t(u.size()), f);
}

inline void println(FILE *f, const QString &text)
{
    print(f, text + QLatin1Char('\n'));
}

// JSON written by hand so the keys keep the documented order.
inline QString jsonString(const QString &text)
{
    const QByteArray a = QJsonDocument(QJsonArray{printable(text)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

inline QString jsonObject(const QList<QPair<QString, QString>> &members, const QString &indent)
{
    QStringList parts;
    for (const auto &[key, value] : members)
        parts << indent + QStringLiteral("  ") + jsonString(key) + QStringLiteral(": ") + value;
    return QStringLiteral("{\n") + parts.join(QStringLiteral(",\n")) + QLatin1Char('\n') + indent + QLatin1Char('}');
}

inline QString jsonArray(const QStringList &items, const QString &indent)
{
    if (items.isEmpty())
        return QStringLiteral("[]");
    QStringList parts;
    for (const QString &i : items)
        parts << indent + QStringLiteral("  ") + i;
    return QStringLiteral("[\n") + parts.join(QStringLiteral(",\n")) + QLatin1Char('\n') + indent + QLatin1Char(']');
}

}
