#include "seam/Forms.h"

namespace {
QList<Form *> &registry()
{
    static QList<Form *> list;
    return list;
}
}

Form::Form()
{
    registry().append(this);
}

Form::~Form()
{
    registry().removeOne(this);
}

bool Form::Unload(int unloadMode)
{
    if (unloaded_)
        return true;
    if (unloading_)
        return false;
    unloading_ = true;
    const bool cancel = QueryUnload(unloadMode);
    unloading_ = false;
    if (cancel)
        return false;
    unloaded_ = true;
    FormUnload();
    registry().removeOne(this);
    if (QWidget *w = topWidget()) {
        w->hide();
        w->deleteLater();
    }
    return true;
}

bool Form::userClose()
{
    if (unloaded_)
        return true;
    return Unload(UnloadMode::User);
}

namespace Forms {
const QList<Form *> &loaded()
{
    return registry();
}

int count()
{
    return int(registry().size());
}

Form *at(int position)
{
    if (position < 0 || position >= registry().size())
        return nullptr;
    return registry().at(position);
}

namespace {
MdiHost &host()
{
    static MdiHost h;
    return h;
}
}

void setMdiHost(MdiHost h)
{
    host() = std::move(h);
}

QWidget *showChild(QWidget *child)
{
    QWidget *top = child;
    if (host()) {
        // Already hosted: the parent is the wrapper the host made.
        if (child->parentWidget())
            top = child->parentWidget();
        else if (QWidget *wrapped = host()(child))
            top = wrapped;
    }
    top->show();
    child->show();
    top->raise();
    top->activateWindow();
    return top;
}

void unloadAll(int unloadMode)
{
    for (int i = count() - 1; i >= 0; --i)
        if (Form *f = at(i))
            f->Unload(unloadMode);
}
}
