#include "seam/Prompts.h"

#include "seam/QtPrompts.h"

#include <QCoreApplication>

namespace {
std::unique_ptr<Prompts> &installed()
{
    static std::unique_ptr<Prompts> p;
    return p;
}
}

Prompts &Prompts::get()
{
    auto &p = installed();
    if (!p)
        p = std::make_unique<QtPrompts>();
    return *p;
}

void Prompts::install(std::unique_ptr<Prompts> prompts)
{
    installed() = std::move(prompts);
}

QString Prompts::appTitle()
{
    QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("VODBEditor") : name;
}

int MsgBox(const QString &prompt, int buttons, const QString &title)
{
    return Prompts::get().MsgBox(prompt, buttons, title);
}
