#pragma once

#include <QCloseEvent>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

// Unload modes: who is closing the window.
namespace UnloadMode {
constexpr int User = 0; // the close box or the system menu
constexpr int Code = 1; // the program
}

// Every window of the program is a Form. A form registers itself when it is
// created and leaves the registry when it is unloaded; the registry keeps the
// load order, so position 0 is the first window loaded (the main window).
class Form {
public:
    Form();
    virtual ~Form();
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;

    // The widget that is shown, hidden and destroyed with the form
    // (for an MDI child, its sub-window).
    virtual QWidget *topWidget() = 0;
    // Asked before the form unloads; answer true to cancel the unload.
    virtual bool QueryUnload(int unloadMode) { (void)unloadMode; return false; }
    // Runs once the unload is certain, before the widget goes.
    virtual void FormUnload() {}

    // Runs QueryUnload and, unless it cancels, unloads the form. Answers
    // whether the form was unloaded. The widget is deleted later, from the
    // event loop, so an unload from one of its own handlers is safe.
    bool Unload(int unloadMode = UnloadMode::Code);
    bool isUnloaded() const { return unloaded_; }

    // Forwards a user's close of the top widget (its closeEvent) to the
    // registry: returns whether the close may go ahead.
    bool userClose();

private:
    bool unloaded_ = false;
    bool unloading_ = false;
};

// A form that is a widget of class W (QWidget, QDialog, QMainWindow): a close
// by the user (the close box, the system menu) goes through the registry, so
// the form's QueryUnload is asked and may keep the window open.
template <class W> class FormWindow : public W, public Form {
public:
    using W::W;

protected:
    void closeEvent(QCloseEvent *event) override { event->setAccepted(userClose()); }
};

namespace Forms {
// Loaded forms in load order.
const QList<Form *> &loaded();
int count();
Form *at(int position);

// The loaded form of type T, or nullptr.
template <class T> T *find()
{
    for (Form *f : loaded())
        if (auto *t = dynamic_cast<T *>(f); t && !f->isUnloaded())
            return t;
    return nullptr;
}

// The form of type T, created on first use (not shown).
template <class T> T *get()
{
    if (T *t = find<T>())
        return t;
    return new T();
}

// Unloads every form; used at shut-down and between tests.
void unloadAll(int unloadMode = UnloadMode::Code);

// The frame that hosts child windows (the main window's MDI area) registers
// how a child is added; it returns the widget that wraps the child (its
// sub-window). Without a host, children are shown as top-level windows.
using MdiHost = std::function<QWidget *(QWidget *child)>;
void setMdiHost(MdiHost host);
// Adds the child to the host (once) and shows it modelessly; returns the
// widget to use as the form's topWidget().
QWidget *showChild(QWidget *child);
}
