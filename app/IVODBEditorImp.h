#pragma once

#include <QString>

// The automation class other programs of the suite create to drive the
// editor. It keeps no state of its own: every member works on the one main
// window and on MainMod's EditorShown and CurDbDir, so all clients and the
// user see the same window and the same folder.
//
// Creating an instance loads the main window without showing it and makes
// EditorShown False; destroying it unloads the main window by code, which
// skips the window's shut-down step.
class IVODBEditorImp {
public:
    IVODBEditorImp();
    ~IVODBEditorImp();
    IVODBEditorImp(const IVODBEditorImp &) = delete;
    IVODBEditorImp &operator=(const IVODBEditorImp &) = delete;

    // _IVODBEditorImp
    bool Visible() const;
    bool Hide();
    bool Show();

    // IVODBEditor (Hide, Show and Visible are the members above)
    QString GetCurDir() const;
    void SetCurDir(const QString &CurrentDir);

private:
    void Class_Initialize();
    void Class_Terminate();
};
