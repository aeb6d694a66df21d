#include "seam/QtPrompts.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

int QtPrompts::MsgBox(const QString &prompt, int buttons, const QString &title)
{
    QMessageBox box(QMessageBox::NoIcon, title.isEmpty() ? Prompts::appTitle() : title, prompt,
                    QMessageBox::NoButton, QApplication::activeWindow());
    const int set = Msg::ButtonSet(buttons);
    switch (set) {
    case Msg::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case Msg::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    if ((buttons & Msg::DefaultButton2) && set != Msg::OKOnly)
        box.setDefaultButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Msg::Yes;
    case QMessageBox::No:
        return Msg::No;
    case QMessageBox::Cancel:
        return Msg::Cancel;
    default:
        // Escape on a Yes/No box closes it like No would.
        return set == Msg::YesNo ? Msg::No : Msg::OK;
    }
}

QString QtPrompts::BrowseForFolder(QWidget *owner, const QString &title, const QString &dir)
{
    return QFileDialog::getExistingDirectory(owner, title, dir, QFileDialog::ShowDirsOnly);
}

QString QtPrompts::OpenFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir)
{
    return QFileDialog::getOpenFileName(owner, title, dir, filter);
}

QString QtPrompts::SaveFileName(QWidget *owner, const QString &title, const QString &filter, const QString &dir)
{
    return QFileDialog::getSaveFileName(owner, title, dir, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

void QtPrompts::ShowModal(QWidget *window)
{
    if (auto *dlg = qobject_cast<QDialog *>(window)) {
        dlg->exec();
        return;
    }
    // A plain widget: run a local loop until it is hidden or destroyed.
    QPointer<QWidget> guard(window);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    QEventLoop loop;
    while (guard && guard->isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}
