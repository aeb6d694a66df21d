#include "ui/MainMod.h"

#include "engine/NameRules.h"
#include "engine/Names.h"
#include "model/VbError.h"
#include "seam/Forms.h"
#include "seam/Prompts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcErrors, "vodbeditor.errors")

namespace MainMod {
QString CurDbDir;
std::shared_ptr<DBDefClass> DbDef;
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
    const QChar bad = NameRules::FirstBadChar(Name);
    if (bad.isNull()) {
        BadChar.clear();
        return false;
    }
    BadChar = bad == QLatin1Char(' ') ? QStringLiteral("<space>") : QString(bad);
    return true;
}

bool FieldNameExists(const QString &FieldName)
{
    // No field set to ask means no such field.
    if (!CurTableFields)
        return false;
    return CurTableFields->FieldExists(Names::Upper(FieldName));
}

bool NewFieldNameOK(const QString &Name)
{
    QString bad;
    if (FindBadChar(Name, bad)) {
        MsgBox(QStringLiteral("Bad Character in Fieldname: ") + bad, Msg::OKOnly, QStringLiteral("Illegal Character"));
        return false;
    }
    if (FieldNameExists(Name)) {
        MsgBox(QStringLiteral("Duplicate Field.  You must choose a different Field Name."), Msg::OKOnly,
               QStringLiteral("Duplicate Field Name"));
        return false;
    }
    return true;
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
