#include "app/DBusObjects.h"

QDBusArgument &operator<<(QDBusArgument &arg, const DBusFieldRow &row)
{
    arg.beginStructure();
    arg << row.FieldName << row.FieldType << row.FieldLength << row.FieldDecimals;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusFieldRow &row)
{
    arg.beginStructure();
    arg >> row.FieldName >> row.FieldType >> row.FieldLength >> row.FieldDecimals;
    arg.endStructure();
    return arg;
}

bool TFieldsObject::AddTableField(const QString &fName, short fType, short fLength, short fDecimals,
                                  QString &fNameOut)
{
    fNameOut = fName;
    return TFields::AddTableField(fNameOut, fType, fLength, fDecimals);
}

bool TFieldsObject::ChangeTableField(const QString &fName, short fType, short fLength, short fDecimals,
                                     QString &fNameOut)
{
    fNameOut = fName;
    return TFields::ChangeTableField(fNameOut, fType, fLength, fDecimals);
}

QList<DBusFieldRow> TFieldsObject::GetFields() const
{
    QList<DBusFieldRow> rows;
    for (const FieldRow &r : TFields::GetFields())
        rows.append({r.name, r.type, r.length, r.decimals});
    return rows;
}
