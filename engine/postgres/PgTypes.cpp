#include "engine/postgres/PgTypes.h"

#include <algorithm>

namespace PgTypes {

namespace {
FieldRow fixed(const QString &name, qint16 code)
{
    return {name, code, Find(code)->defaultSize, 0};
}

bool in(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}
}

FieldRow FromColumn(const QString &name, const ColumnType &t)
{
    const QString &b = t.baseName;
    if (in(b, {"varchar", "bpchar"})) {
        const qint32 n = t.typmod >= 4 ? t.typmod - 4 : -1;
        if (n >= 1 && n <= kMaxCharacter)
            return {name, Character, n, 0};
        return fixed(name, Text);
    }
    if (b == QLatin1String("numeric")) {
        if (t.typmod < 4)
            return {name, Numeric, kMaxPrecision, 0};
        const qint32 p = ((t.typmod - 4) >> 16) & 0xffff;
        qint32 s = (t.typmod - 4) & 0x7ff;
        if (s & 0x400)
            s = 0; // a negative scale rounds to tens; it has no decimal places
        const qint32 pp = std::clamp(p, 1, kMaxPrecision);
        return {name, Numeric, pp, std::clamp(s, 0, pp)};
    }
    if (in(b, {"int2", "int4", "int8"}))
        return fixed(name, Integer);
    if (in(b, {"float4", "float8"}))
        return fixed(name, Float);
    if (b == QLatin1String("date"))
        return fixed(name, Date);
    if (in(b, {"timestamp", "timestamptz"}))
        return fixed(name, DateTime);
    if (b == QLatin1String("bool"))
        return fixed(name, Logical);
    if (b == QLatin1String("bytea"))
        return fixed(name, Binary);
    // The closest field type for the rest: numbers read as Numeric, the
    // rest (text, json, uuid, times of day, arrays, enums...) as Text.
    if (t.category == QLatin1String("N"))
        return {name, Numeric, kMaxPrecision, 0};
    if (t.category == QLatin1String("B"))
        return fixed(name, Logical);
    return fixed(name, Text);
}

QString Declare(const FieldRow &f, const QString &previousBase)
{
    switch (f.type) {
    case Character:
        return (previousBase == QLatin1String("bpchar") ? QStringLiteral("character(%1)")
                                                        : QStringLiteral("character varying(%1)"))
            .arg(f.length);
    case Numeric:
        return QStringLiteral("numeric(%1,%2)").arg(f.length).arg(f.decimals);
    case Integer:
        return QStringLiteral("integer");
    case Float:
        return QStringLiteral("double precision");
    case Date:
        return QStringLiteral("date");
    case DateTime:
        return QStringLiteral("timestamp without time zone");
    case Logical:
        return QStringLiteral("boolean");
    case Binary:
        return QStringLiteral("bytea");
    default:
        return QStringLiteral("text");
    }
}

}
