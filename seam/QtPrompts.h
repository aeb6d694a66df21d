#pragma once

#include "seam/Prompts.h"

// Prompts on real Qt dialogs.
class QtPrompts : public Prompts {
public:
    int MsgBox(const QString &prompt, int buttons, const QString &title) override;
    QString BrowseForFolder(QWidget *owner, const QString &title, const QString &dir) override;
    QString BrowseForNewFolder(QWidget *owner, const QString &title, const QString &dir) override;
    QString OpenFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir) override;
    QString SaveFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir) override;
    void ShowModal(QWidget *window) override;
    std::optional<QString> Password(QWidget *owner, const QString &title, const QString &prompt) override;
};
