#include "app/IVODBEditorImp.h"

#include "app/MDIMain.h"
#include "ui/MainMod.h"
#include "seam/Forms.h"

IVODBEditorImp::IVODBEditorImp()
{
    Class_Initialize();
}

IVODBEditorImp::~IVODBEditorImp()
{
    Class_Terminate();
}

void IVODBEditorImp::Class_Initialize()
{
    // Loading runs the window's load step (EditorShown True) when it was not
    // loaded yet; the window is not shown here.
    Forms::get<MDIMain>();
    MainMod::EditorShown = false;
}

void IVODBEditorImp::Class_Terminate()
{
    // By code: the shut-down step does not run, so neither the database nor
    // EditorShown is touched; the window and its children just go.
    if (MDIMain *main = Forms::find<MDIMain>())
        main->Unload(UnloadMode::Code);
}

bool IVODBEditorImp::Visible() const
{
    return MainMod::EditorShown;
}

bool IVODBEditorImp::Show()
{
    if (!MainMod::EditorShown) {
        MDIMain *main = Forms::get<MDIMain>();
        main->show();
        main->raise();
        main->activateWindow();
        MainMod::EditorShown = true;
    }
    return true;
}

bool IVODBEditorImp::Hide()
{
    if (MainMod::EditorShown) {
        // A window that is not loaded is hidden already.
        if (MDIMain *main = Forms::find<MDIMain>())
            main->hide();
        MainMod::EditorShown = false;
    }
    return true;
}

QString IVODBEditorImp::GetCurDir() const
{
    return MainMod::CurDbDir;
}

void IVODBEditorImp::SetCurDir(const QString &CurrentDir)
{
    MainMod::CurDbDir = CurrentDir;
}
