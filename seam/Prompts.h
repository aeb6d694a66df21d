#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

// Button sets and answers of message boxes.
namespace Msg {
constexpr int OKOnly = 0;
constexpr int YesNoCancel = 3;
constexpr int YesNo = 4;

// Added to a button set: No, not Yes, is the default button (Enter answers
// No), for questions whose Yes destroys something.
constexpr int DefaultButton2 = 256;
// The button set alone, without DefaultButton2.
constexpr int ButtonSet(int buttons) { return buttons & 0xFF; }

constexpr int OK = 1;
constexpr int Cancel = 2;
constexpr int Yes = 6;
constexpr int No = 7;
}

// The one way any window asks the user something or shows a modal window.
// Production code uses the Qt implementation; tests install a scripted one.
class Prompts {
public:
    virtual ~Prompts() = default;

    // A message box without an icon. An empty title shows the application's title.
    // `buttons` is a button set, optionally with Msg::DefaultButton2.
    // Returns Msg::OK, Cancel, Yes or No.
    virtual int MsgBox(const QString &prompt, int buttons = Msg::OKOnly, const QString &title = QString()) = 0;
    // A folder chooser starting in `dir`; "" when cancelled.
    virtual QString BrowseForFolder(QWidget *owner, const QString &title, const QString &dir) = 0;
    // The same, where the name of a folder that does not exist yet may also
    // be typed (in a folder that does): the caller makes it.
    virtual QString BrowseForNewFolder(QWidget *owner, const QString &title, const QString &dir)
    {
        return BrowseForFolder(owner, title, dir);
    }
    // Choose an existing file; "" when cancelled.
    virtual QString OpenFileName(QWidget *owner, const QString &title, const QString &filter,
                                 const QString &dir) = 0;
    // Choose a file name that need not exist; the caller decides about existing
    // files, so no overwrite question is asked here. "" when cancelled.
    virtual QString SaveFileName(QWidget *owner, const QString &title, const QString &filter,
                                 const QString &dir) = 0;
    // Shows a window modally and returns when it has been hidden or closed.
    virtual void ShowModal(QWidget *window) = 0;
    // Asks for a password in a masked box; std::nullopt when cancelled.
    virtual std::optional<QString> Password(QWidget *owner, const QString &title, const QString &prompt) = 0;

    // The installed implementation (the Qt one unless a test installed another).
    static Prompts &get();
    // Installs an implementation; nullptr goes back to the Qt one.
    static void install(std::unique_ptr<Prompts> prompts);
    // The text shown as the title where a message box names none.
    static QString appTitle();
};

// Overwrites a password's characters before letting it go. Best effort: a
// QString shares its characters with its copies, and zeroes only its own.
inline void ForgetSecret(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

// Shorthand for Prompts::get().MsgBox(...).
int MsgBox(const QString &prompt, int buttons = Msg::OKOnly, const QString &title = QString());
