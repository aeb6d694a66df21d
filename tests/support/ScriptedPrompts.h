#pragma once

#include "seam/Prompts.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <functional>

class QWidget;

// Prompts for tests: records every call and answers from queues.
// A message box with no queued answer answers OK (or No for a question,
// Cancel for Yes/No/Cancel) and the call is still recorded, so a test sees
// every box that appeared.
class ScriptedPrompts : public Prompts {
public:
    struct Call {
        QString kind; // "msgbox", "folder", "newfolder", "open", "save", "modal", "password"
        QString text; // prompt, or the dialog's title / window's class name
        QString title;
        int buttons = 0; // as asked: the button set, with Msg::DefaultButton2 when given
        QString filter;
        QString dir; // where a folder, open or save dialog starts
    };

    using ModalScript = std::function<void(QWidget *)>;

    int MsgBox(const QString &prompt, int buttons, const QString &title) override;
    QString BrowseForFolder(QWidget *owner, const QString &title, const QString &dir) override;
    QString BrowseForNewFolder(QWidget *owner, const QString &title, const QString &dir) override;
    QString OpenFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir) override;
    QString SaveFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir) override;
    void ShowModal(QWidget *window) override;
    std::optional<QString> Password(QWidget *owner, const QString &title, const QString &prompt) override;

    // Queue answers for message boxes (Msg::Yes, Msg::No, ...).
    void answer(int button) { answers.enqueue(button); }
    // Queue the path a folder, open or save dialog returns ("" = cancelled).
    void choosePath(const QString &path) { paths.enqueue(path); }
    // Queue the answer of the next password box (std::nullopt = cancelled).
    void answerPassword(std::optional<QString> password) { passwords.enqueue(std::move(password)); }
    // Queue a script run against the next modal window; it should press the
    // window's buttons. Without a script the window is just closed.
    void onModal(ModalScript script) { modals.enqueue(std::move(script)); }

    // Message boxes only.
    QList<Call> messages() const;
    const Call &lastMessage() const;

    QList<Call> calls;
    QQueue<int> answers;
    QQueue<QString> paths;
    QQueue<ModalScript> modals;
    QQueue<std::optional<QString>> passwords;
};

// Installs a ScriptedPrompts for the life of this object and removes it after.
class ScriptedPromptsScope {
public:
    ScriptedPromptsScope();
    ~ScriptedPromptsScope();
    ScriptedPrompts &operator*() { return *p_; }
    ScriptedPrompts *operator->() { return p_; }

private:
    ScriptedPrompts *p_;
};
