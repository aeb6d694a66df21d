#pragma once

#include "model/FieldTypeInfo.h"
#include "model/TFields.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// One row of TFields.GetFields: a(siii).
struct DBusFieldRow {
    QString FieldName;
    qint32 FieldType = 0;
    qint32 FieldLength = 0;
    qint32 FieldDecimals = 0;
};
Q_DECLARE_METATYPE(DBusFieldRow)
QDBusArgument &operator<<(QDBusArgument &arg, const DBusFieldRow &row);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusFieldRow &row);

// A field set a client made through the factory: what the TFields adaptor
// calls. Where an argument is written back it comes as an output after the
// result.
class TFieldsObject : public QObject, public TFields {
    Q_OBJECT
    Q_PROPERTY(short FieldCount READ FieldCount)
    Q_PROPERTY(QString Tablename READ Tablename)

public:
    bool AddTableField(const QString &fName, short fType, short fLength, short fDecimals, QString &fNameOut);
    bool ChangeTableField(const QString &fName, short fType, short fLength, short fDecimals, QString &fNameOut);
    QList<DBusFieldRow> GetFields() const;
};

// A field type a client made through the factory: six read-write properties.
class FieldTypeInfoObject : public QObject, public FieldTypeInfo {
    Q_OBJECT
    Q_PROPERTY(int fType MEMBER fType)
    Q_PROPERTY(QString fDesc MEMBER fDesc)
    Q_PROPERTY(int fDefSize MEMBER fDefSize)
    Q_PROPERTY(int fMaxSize MEMBER fMaxSize)
    Q_PROPERTY(bool fVaryingSize MEMBER fVaryingSize)
    Q_PROPERTY(bool fDecimalPoint MEMBER fDecimalPoint)
};
