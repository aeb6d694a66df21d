#pragma once

#include "model/FieldTypeInfo.h"
#include "model/KeyedCollection.h"

#include <memory>

// The field types of the open database's type, in the engine's order, keyed by description.
class FieldTypeList {
public:
    int Count() const { return types_.Count(); }
    // By 1-based position; nullptr outside 1..Count.
    std::shared_ptr<FieldTypeInfo> Item(int position) const;
    // By description, without regard to letter case; nullptr when unknown.
    std::shared_ptr<FieldTypeInfo> Item(const QString &description) const;
    // With a type code the index is ignored: the first type with that code, or nullptr.
    std::shared_ptr<FieldTypeInfo> Item(const QString &index, qint32 typeCode) const;
    // False (and nothing stored) when the description is taken.
    bool Add(qint32 fType, const QString &fDesc, qint32 fDefSize, qint32 fMaxSize, bool fVaryingSize,
             bool fDecimalPoint);

private:
    std::shared_ptr<FieldTypeInfo> FindByType(qint32 typeCode) const;

    KeyedCollection<FieldTypeInfo> types_;
};
