#include "app/MainMod.h"

#include "engine/DbTypeCatalog.h"
#include "engine/Names.h"
#include "model/VbError.h"
#include "ui/Forms.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcErrors, "vodbeditor.errors")

namespace MainMod {
QString CurDbDir;
std::shared_ptr<DbTypeCatalog> DbTypes;
std::shared_ptr<FieldTypeList> FieldTypes;
std::shared_ptr<DBDefClass> DbDef;
std::shared_ptr<TFields> CurTableFields;
std::shared_ptr<FieldSetCollection> TableFieldSets;
IndexCollectionPtr IndexFields;
bool EditorShown = false;

QString StripTrailingSemicolon(const QString &Text)
{
    const int pos = int(Text.indexOf(QLatin1Char(';')));
    if (pos >= 0 && pos == Text.size() - 1)
        return Text.left(Text.size() - 1);
    return Text;
}

bool IsAllDigits(const QString &Text)
{
    if (Text.isEmpty())
        return false;
    for (QChar c : Text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool FindBadChar(const QString &Name, QString &BadChar)
{
    BadChar.clear();
    for (const char *p = BadNameChars; *p; ++p) {
        if (Name.contains(QLatin1Char(*p))) {
            BadChar = *p == ' ' ? QStringLiteral("<space>") : QString(QLatin1Char(*p));
            return true;
        }
    }
    return false;
}

bool FieldNameExists(const QString &FieldName)
{
    // No field set to ask means no such field.
    if (!CurTableFields)
        return false;
    return CurTableFields->FieldExists(Names::Upper(FieldName));
}

QString ReportError(int number, const QString &description)
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    QApplication::beep();
    const QString text = QStringLiteral("The following Error occurred:\r\n\r\n") + description +
                         QStringLiteral("\r\n : ") + QString::number(number);
    qCWarning(lcErrors).noquote() << text;
    return text;
}

QString ReportError(const std::exception &error)
{
    if (const auto *vb = dynamic_cast<const VbError *>(&error))
        return ReportError(vb->number(), vb->description());
    return ReportError(0, QString::fromLocal8Bit(error.what()));
}

int AskSaveChanges(int Buttons)
{
    return MsgBox(QStringLiteral("Changes have not been saved, save them now?"), Buttons,
                  QStringLiteral("Outstanding Changes"));
}

void Guarded(const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        MsgBox(ReportError(error));
    }
}

int FindIndexField(const QString &FieldName)
{
    if (!IndexFields)
        return 0;
    QStringList names;
    for (int i = 1; i <= IndexFields->Count(); ++i) {
        const auto f = IndexFields->Item(i);
        names << (f ? f->Name() : QString());
    }
    return Names::Find(names, FieldName).index + 1;
}

QString ParentFolder(const QString &Path)
{
    const int pos = int(Path.lastIndexOf(QLatin1Char('/')));
    if (pos < 0 || pos == Path.size() - 1)
        return QString();
    return Path.left(pos);
}

QString FieldTypeText(qint16 TypeCode, qint16 Size)
{
    const auto byCode = FieldTypes ? FieldTypes->Item(QString(), TypeCode) : nullptr;
    if (!byCode)
        throw VbError(VbError::ObjectRequired,
                      QStringLiteral("Field type %1 is not a type of this database").arg(TypeCode));
    const auto byDesc = FieldTypes->Item(byCode->fDesc);
    if (byDesc && byDesc->fVaryingSize)
        return byCode->fDesc + QLatin1Char('(') + QString::number(Size) + QLatin1Char(')');
    return byCode->fDesc;
}

bool StatusOK(qint16 Status)
{
    return Status == 0;
}

void UnloadOtherForms()
{
    for (int i = Forms::count() - 1; i >= 1; --i) {
        try {
            if (Form *f = Forms::at(i))
                f->Unload(UnloadMode::Code);
        } catch (...) {
            // A window that fails to close stays; the others still go.
        }
    }
}
}
