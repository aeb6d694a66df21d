#pragma once

#include "seam/Forms.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for a field's new name, prefilled with its name, and checks it as
// the field dialog checks the name of a new field: characters, duplicates
// and what the database type refuses. A failed check keeps it open. The
// table editor creates a fresh one for each rename and renames the field
// when it hands back a name.
class frmRenameField : public FormWindow<QDialog> {
    Q_OBJECT

public:
    static constexpr int HelpRenameField = 131099;

    explicit frmRenameField(QWidget *parent = nullptr);
    ~frmRenameField() override;

    // The field as the list shows it.
    void SetField(const QString &fieldName);

    // Form
    QWidget *topWidget() override { return this; }

    void txtFieldName_Change();
    void cmdOK_Click();
    void cmdCancel_Click();

    QLabel *lblPrompt;
    QLineEdit *txtFieldName;
    QPushButton *cmdOK;
    QPushButton *cmdCancel;

signals:
    // The checked new name, in capitals; not sent when the name stays.
    void renamed(const QString &newName);

public slots:
    // Escape and the close box cancel.
    void reject() override;

private:
    // Checks the typed name; answers false when the window must stay.
    bool AcceptName();

    QString fieldName_;
};
