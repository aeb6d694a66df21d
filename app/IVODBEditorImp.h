#pragma once

#include <QObject>
#include <QString>

// The automation class other programs of the suite create to drive the
// editor. It keeps no state of its own: every member works on the one main
// window and on MainMod's EditorShown and CurDbDir, so all clients and the
// user see the same window and the same folder.
//
// Creating an instance loads the main window without showing it and makes
// EditorShown False; destroying it unloads the main window by code, which
// skips the window's shut-down step.
//
// On D-Bus its adaptors (generated from dbus/*.xml) call these members.
class IVODBEditorImp : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Visible READ Visible)

public:
    IVODBEditorImp();
    ~IVODBEditorImp() override;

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
