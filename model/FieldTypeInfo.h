#pragma once

#include <QString>

// One field type of the open database's type.
class FieldTypeInfo {
public:
    qint32 fType = 0;
    QString fDesc;
    qint32 fDefSize = 0;
    qint32 fMaxSize = 0;
    bool fVaryingSize = false;
    bool fDecimalPoint = false;
};
