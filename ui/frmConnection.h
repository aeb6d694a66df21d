#pragma once

#include "seam/Forms.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The connection window of a database on a server (PostgreSQL): host, port,
// database, user and password, or the whole connection string in one box;
// the boxes and the string follow each other. The string shows a password
// it holds (the server's, or the client key's "sslpassword") masked once
// the user has left it, as the password box does, unless "Show passwords"
// is on. It hands back the location without its passwords, and each
// password apart, for the driver alone.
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
    // The same for the password of the client's key (sslpassword).
    QString TakeSslPassword();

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
    // Shows the passwords in the password box and the string.
    QCheckBox *chkShowPasswords;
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
    void ShowPasswordsToggled(bool on);
    // Writes options_ into the string, each password masked unless shown.
    void ShowConnection();
    // The options of the string as typed, a masked password standing for
    // the one the window holds; std::nullopt when it cannot be read (and
    // the problem is shown).
    std::optional<QList<QPair<QString, QString>>> ReadConnection();
    void ForgetOptions();

    // The connection string's options in its order, passwords included.
    QList<QPair<QString, QString>> options_;
    bool syncing_ = false;
    bool accepted_ = false;
    QString location_;
    QString password_;
    QString sslPassword_;
};
