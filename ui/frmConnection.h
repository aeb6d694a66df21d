#pragma once

#include "seam/Forms.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The connection window of a database on a server (PostgreSQL): host, port,
// database, user and password, or the whole connection string in one box;
// the boxes and the string follow each other. It hands back the location
// without its password, and the password apart, for the driver alone.
class frmConnection : public FormWindow<QDialog> {
    Q_OBJECT

public:
    frmConnection();
    ~frmConnection() override;

    // Fills the boxes from a connection string; a password in it goes to
    // the password box only.
    void SetLocation(const QString &conninfo);
    // After the window has closed: whether OK closed it.
    bool Accepted() const { return accepted_; }
    // The connection string as it may be shown and kept: no password in it.
    QString Location() const { return location_; }
    // The password typed, handed over once: the window keeps no copy.
    QString TakePassword();

    // Form
    QWidget *topWidget() override { return this; }

    void cmdOK_Click();
    void cmdCancel_Click();

    QLineEdit *txtHost;
    QLineEdit *txtPort;
    QLineEdit *txtDatabase;
    QLineEdit *txtUser;
    QLineEdit *txtPassword;
    QLineEdit *txtConnection;
    // Why the connection string cannot be read, while it cannot.
    QLabel *lblProblem;
    QPushButton *cmdOK;
    QPushButton *cmdCancel;

public slots:
    // Escape and the close box cancel.
    void reject() override;

private:
    void BoxChanged();
    void ConnectionChanged();
    void HideSecrets();

    // The connection string's options but the passwords, in its order.
    QList<QPair<QString, QString>> options_;
    bool syncing_ = false;
    bool accepted_ = false;
    QString location_;
    QString password_;
};
