/*
 * Looks up the open database's field types by 1-based position, by description or by type code,
 * and adds new types under descriptions that must be unique.
 */
#include "model/FieldTypeList.h"

std::shared_ptr<FieldTypeInfo> FieldTypeList::Item(int position) const
{
    // The range is checked here so an out-of-range position yields nullptr rather than the
    // collection's error.
    if (position < 1 || position > types_.Count())
        return nullptr;
    return types_.Item(position);
}

std::shared_ptr<FieldTypeInfo> FieldTypeList::Item(const QString &description) const
{
    return types_.Find(description);
}

std::shared_ptr<FieldTypeInfo> FieldTypeList::Item(const QString &, qint32 typeCode) const
{
    return FindByType(typeCode);
}

bool FieldTypeList::Add(qint32 fType, const QString &fDesc, qint32 fDefSize, qint32 fMaxSize, bool fVaryingSize,
                        bool fDecimalPoint)
{
    // Descriptions that differ only in case count as taken, so this check returns false before
    // types_.Add could throw.
    if (types_.Contains(fDesc))
        return false;
    auto info = std::make_shared<FieldTypeInfo>();
    info->fType = fType;
    info->fDesc = fDesc;
    info->fDefSize = fDefSize;
    info->fMaxSize = fMaxSize;
    info->fVaryingSize = fVaryingSize;
    info->fDecimalPoint = fDecimalPoint;
    types_.Add(info, fDesc);
    return true;
}

std::shared_ptr<FieldTypeInfo> FieldTypeList::FindByType(qint32 typeCode) const
{
    // Scans in list order, so the first type with the code wins.
    for (const auto &t : types_)
        if (t->fType == typeCode)
            return t;
    return nullptr;
}
