#include "engine/NameRules.h"

namespace NameRules {

QChar FirstBadChar(const QString &name)
{
    for (const char *p = BadNameChars; *p; ++p)
        if (name.contains(QLatin1Char(*p)))
            return QLatin1Char(*p);
    return QChar();
}

Check FieldName(const QString &name)
{
    if (name.isEmpty())
        return {Fault::Empty, QChar()};
    if (const QChar bad = FirstBadChar(name); !bad.isNull())
        return {Fault::BadChar, bad};
    return {};
}

Check TableName(const QString &name)
{
    if (name.isEmpty())
        return {Fault::Empty, QChar()};
    if (name.at(0) >= QLatin1Char('0') && name.at(0) <= QLatin1Char('9'))
        return {Fault::LeadingDigit, QChar()};
    return FieldName(name);
}

}
