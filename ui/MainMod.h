#pragma once

#include "dbdef/DefinitionState.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>

class DBDefClass;

// The windows' shared state and the routines several windows share; the
// state the definition object fills is in dbdef/DefinitionState.h.
// Start-up (Main) and the folder browser live with the main window.
namespace MainMod {
extern QString CurDbDir;
extern std::shared_ptr<DBDefClass> DbDef;
extern bool EditorShown;

QString StripTrailingSemicolon(const QString &Text);
bool IsAllDigits(const QString &Text);
// BadChar is "<space>" for a blank.
bool FindBadChar(const QString &Name, QString &BadChar);
bool FieldNameExists(const QString &FieldName);
// The checks a new field name passes (no bad character, not a field of the
// table yet); a name that fails is refused with the field dialog's message.
bool NewFieldNameOK(const QString &Name);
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
void UnloadOtherForms();
}
