#pragma once

#include "model/DbIndexField.h"
#include "model/FieldTypeList.h"
#include "model/KeyedCollection.h"
#include "model/NameRules.h"
#include "model/TFields.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>

class DbTypeCatalog;
class DBDefClass;

// The program's shared state and the routines several windows share.
// Start-up (Main) and the folder browser live with the main window.
namespace MainMod {
using FieldSetCollection = KeyedCollection<TFields>;

extern QString CurDbDir;
extern std::shared_ptr<DbTypeCatalog> DbTypes;
extern std::shared_ptr<FieldTypeList> FieldTypes;
extern std::shared_ptr<DBDefClass> DbDef;
extern std::shared_ptr<TFields> CurTableFields;
extern std::shared_ptr<FieldSetCollection> TableFieldSets;
extern IndexCollectionPtr IndexFields;
extern bool EditorShown;


QString StripTrailingSemicolon(const QString &Text);
bool IsAllDigits(const QString &Text);
// BadChar is "<space>" for a blank.
bool FindBadChar(const QString &Name, QString &BadChar);
bool FieldNameExists(const QString &FieldName);
// Restores the mouse pointer, beeps and logs the report text, which it returns
// so a caller can show it.
QString ReportError(int number, const QString &description);
QString ReportError(const std::exception &error);
int AskSaveChanges(int Buttons);
// Runs a window's command so that a run-time error ends the command, not the
// program: it is reported (ReportError) and its text shown in a message box.
void Guarded(const std::function<void()> &command);
// 1-based position in IndexFields, 0 when absent.
int FindIndexField(const QString &FieldName);
QString ParentFolder(const QString &Path);
// Throws when the type code is not in FieldTypes.
QString FieldTypeText(qint16 TypeCode, qint16 Size);
bool StatusOK(qint16 Status);
void UnloadOtherForms();
}
