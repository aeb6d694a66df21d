#include "tests/support/ScriptedPrompts.h"

#include <QWidget>
#include <stdexcept>

int ScriptedPrompts::MsgBox(const QString &prompt, int buttons, const QString &title)
{
    calls.append({QStringLiteral("msgbox"), prompt, title.isEmpty() ? Prompts::appTitle() : title, buttons, {}, {}});
    if (!answers.isEmpty())
        return answers.dequeue();
    switch (Msg::ButtonSet(buttons)) {
    case Msg::YesNo:
        return Msg::No;
    case Msg::YesNoCancel:
        return Msg::Cancel;
    default:
        return Msg::OK;
    }
}

QString ScriptedPrompts::BrowseForFolder(QWidget *, const QString &title, const QString &dir)
{
    calls.append({QStringLiteral("folder"), title, title, 0, {}, dir});
    return paths.isEmpty() ? QString() : paths.dequeue();
}

QString ScriptedPrompts::BrowseForNewFolder(QWidget *, const QString &title, const QString &dir)
{
    calls.append({QStringLiteral("newfolder"), title, title, 0, {}, dir});
    return paths.isEmpty() ? QString() : paths.dequeue();
}

QString ScriptedPrompts::OpenFileName(QWidget *, const QString &title, const QString &filter, const QString &dir)
{
    calls.append({QStringLiteral("open"), title, title, 0, filter, dir});
    return paths.isEmpty() ? QString() : paths.dequeue();
}

QString ScriptedPrompts::SaveFileName(QWidget *, const QString &title, const QString &filter, const QString &dir)
{
    calls.append({QStringLiteral("save"), title, title, 0, filter, dir});
    return paths.isEmpty() ? QString() : paths.dequeue();
}

void ScriptedPrompts::ShowModal(QWidget *window)
{
    calls.append({QStringLiteral("modal"), QString::fromLatin1(window->metaObject()->className()),
                  window->windowTitle(), 0, {}, {}});
    window->show();
    if (!modals.isEmpty())
        modals.dequeue()(window);
    else
        window->close();
}

std::optional<QString> ScriptedPrompts::Password(QWidget *, const QString &title, const QString &prompt)
{
    calls.append({QStringLiteral("password"), prompt, title, 0, {}, {}});
    return passwords.isEmpty() ? std::nullopt : passwords.dequeue();
}

QList<ScriptedPrompts::Call> ScriptedPrompts::messages() const
{
    QList<Call> out;
    for (const auto &c : calls)
        if (c.kind == QLatin1String("msgbox"))
            out.append(c);
    return out;
}

const ScriptedPrompts::Call &ScriptedPrompts::lastMessage() const
{
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
        if (it->kind == QLatin1String("msgbox"))
            return *it;
    throw std::logic_error("no message box was shown");
}

ScriptedPromptsScope::ScriptedPromptsScope()
{
    auto p = std::make_unique<ScriptedPrompts>();
    p_ = p.get();
    Prompts::install(std::move(p));
}

ScriptedPromptsScope::~ScriptedPromptsScope()
{
    Prompts::install(nullptr);
}
