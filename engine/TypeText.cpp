#include "engine/TypeText.h"

namespace TypeText {

QString Sized(const QString &description, bool varyingSize, qint32 size)
{
    if (!varyingSize)
        return description;
    return description + QLatin1Char('(') + QString::number(size) + QLatin1Char(')');
}

QString Full(const FieldTypeRow *type, const FieldRow &field)
{
    if (!type)
        return QStringLiteral("type %1").arg(field.type);
    if (type->decimalPoint)
        return QStringLiteral("%1(%2,%3)").arg(type->description).arg(field.length).arg(field.decimals);
    return Sized(type->description, type->varyingSize, field.length);
}

QString Full(const FieldTypeRows &types, const FieldRow &field)
{
    for (const FieldTypeRow &t : types)
        if (t.code == field.type)
            return Full(&t, field);
    return Full(nullptr, field);
}

}
