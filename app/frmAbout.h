#pragma once

#include "seam/Forms.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// The About box: the program's title, version and copyright beside its logo,
// and a button that starts the system information program.
class frmAbout : public FormWindow<QDialog> {
    Q_OBJECT

public:
    // The local machine's settings (read-only).
    static constexpr quint32 HKEY_LOCAL_MACHINE = 0x80000002u;

    explicit frmAbout(QWidget *owner = nullptr);
    ~frmAbout() override;

    // "Version " and the numbers: minor with at least two digits, revision with three.
    static QString VersionText(int major, int minor, int revision);

    // Reads one value of the machine-wide settings as text. KeyName is a
    // registry-style path below SOFTWARE: its first part names the
    // organisation, its second the application, the rest a group.
    static bool GetKeyValue(quint32 KeyRoot, const QString &KeyName, const QString &SubKeyRef, QString &KeyVal);
    // Starts the system information program or says it is unavailable.
    void StartSysInfo();

    // Form
    QWidget *topWidget() override { return this; }

    // Event handlers.
    void cmdOK_Click();
    void imgLogo_Click();
    void cmdSysInfo_Click();

    // Controls.
    QLabel *picIcon;
    QLabel *imgLogo;
    QLabel *lblTitle;
    QLabel *lblVersion;
    QLabel *lblCopyright;
    QLabel *lblBeta;
    QPushButton *cmdOK;
    QPushButton *cmdSysInfo;

public slots:
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
};
