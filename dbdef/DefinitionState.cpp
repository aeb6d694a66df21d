#include "dbdef/DefinitionState.h"

#include "engine/DbTypeCatalog.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/TypeText.h"
#include "model/VbError.h"

#include <QRegularExpression>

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

QString ListedFieldName(const QString &name)
{
    if (!CurTableFields)
        return name;
    QStringList listed, stored;
    for (qint16 i = 1; i <= CurTableFields->FieldCount(); ++i) {
        listed << CurTableFields->GetFieldName(i);
        stored << CurTableFields->StoredNameOf(listed.last());
    }
    // By the name it is stored under: that is how the engine names it.
    if (const int at = int(stored.indexOf(name)); at >= 0)
        return listed.at(at);
    // A field renamed in the editor, by its old name: as it was listed.
    bool renamed = false;
    for (const auto &r : CurTableFields->GetRenames())
        renamed = renamed || r.from == name;
    if (!renamed)
        if (const int at = Names::Find(listed, name).index; at >= 0)
            return listed.at(at);
    // Shown as stored where capitals would make it look like another field.
    for (const QString &other : stored)
        if (other != name && Names::SameFolded(other, name))
            return name;
    return Names::Upper(name);
}

QString AsListed(const QString &text)
{
    if (!CurTableFields)
        return text;
    // A quoted name after "field " or "fields ", and the names listed after it.
    static const QRegularExpression named(QStringLiteral("\\b([Ff]ields? )\"([^\"]*)\"((?:(?:, | and |, and )\"[^\"]*\")*)"));
    static const QRegularExpression more(QStringLiteral("\"([^\"]*)\""));
    QString out;
    qsizetype from = 0;
    for (auto m = named.globalMatch(text); m.hasNext();) {
        const QRegularExpressionMatch hit = m.next();
        out += text.mid(from, hit.capturedStart() - from);
        out += hit.captured(1) + Messages::Quoted(ListedFieldName(hit.captured(2)));
        QString rest = hit.captured(3);
        qsizetype restFrom = 0;
        for (auto n = more.globalMatch(rest); n.hasNext();) {
            const QRegularExpressionMatch item = n.next();
            out += rest.mid(restFrom, item.capturedStart() - restFrom) + Messages::Quoted(ListedFieldName(item.captured(1)));
            restFrom = item.capturedEnd();
        }
        out += rest.mid(restFrom);
        from = hit.capturedEnd();
    }
    return out + text.mid(from);
}
}
