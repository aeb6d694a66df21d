#include "dbdef/DefinitionState.h"

#include "engine/DbTypeCatalog.h"
#include "engine/TypeText.h"
#include "model/VbError.h"

namespace MainMod {
std::shared_ptr<DbTypeCatalog> DbTypes;
std::shared_ptr<FieldTypeList> FieldTypes;
std::shared_ptr<TFields> CurTableFields;
std::shared_ptr<FieldSetCollection> TableFieldSets;
IndexCollectionPtr IndexFields;

QString FieldTypeText(qint16 TypeCode, qint16 Size)
{
    const auto byCode = FieldTypes ? FieldTypes->Item(QString(), TypeCode) : nullptr;
    if (!byCode)
        throw VbError(VbError::ObjectRequired,
                      QStringLiteral("Field type %1 is not a type of this database").arg(TypeCode));
    // Whether the size is shown follows the type of that description.
    const auto byDesc = FieldTypes->Item(byCode->fDesc);
    return TypeText::Sized(byCode->fDesc, byDesc && byDesc->fVaryingSize, Size);
}

bool StatusOK(qint16 Status)
{
    return Status == 0;
}
}
