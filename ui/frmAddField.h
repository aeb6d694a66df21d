#pragma once

#include "seam/Forms.h"

#include "engine/EngineTypes.h"

#include <QDialog>
#include <QString>
#include <optional>

class FieldTypeInfo;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The field dialog: adds fields to the table being edited (it stays open for
// the next one) or changes the size and decimals of one field. It writes into
// CurTableFields and tells the table editor to update its list.
class frmAddField : public FormWindow<QDialog> {
    Q_OBJECT

public:
    static constexpr int AddMode = 1;
    static constexpr int EditMode = 2;

    frmAddField();
    ~frmAddField() override;

    void SetAddMode();
    void SetEditMode(const QString &fieldName);
    // The help topic F1 opens; the table editor sets it before showing the dialog.
    void SetHelpContext(int contextId);
    int HelpContextID() const { return helpContext_; }
    int Mode() const { return Mode_; }

    // Form
    QWidget *topWidget() override { return this; }

    // Event handlers.
    void txtFieldName_Change();
    void cboFieldType_Click();
    void cmdOK_Click();
    void cmdClose_Click();

    // Controls.
    QLabel *lblLabels[3];
    QLineEdit *txtFieldName;
    QComboBox *cboFieldType;
    QLineEdit *txtFieldSize;
    QLabel *lblDecimals;
    QLineEdit *txtDecimals;
    // What the database type would refuse the field with, as it is typed.
    QLabel *lblRefusal;
    QPushButton *cmdOK;
    QPushButton *cmdClose;

public slots:
    // Escape closes the dialog as Close does.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void ResetInputs();
    void ApplyTypeRules();
    void SelectType(int index);
    bool FieldDiffers() const;
    // The largest size the selected type takes here.
    qint32 MaxSize(const FieldTypeInfo &type) const;
    void ShowSizeTooBig(qint32 typeCode);
    // Validates and writes; answers false when the dialog must stay as it is.
    bool AcceptField();
    // The field the inputs describe, named as the engine will be given it;
    // none while they describe no field yet or (editing) nothing changed.
    std::optional<FieldRow> InputField() const;
    // Asks the engine about the field as it is typed and shows its answer.
    void CheckWithEngine();

    int Mode_ = AddMode;
    qint16 OrigType = 0;
    qint16 OrigLength = 0;
    qint16 OrigDecimals = 0;
    QString OrigStoredName; // the edited field's name in the database
    bool settingInputs_ = false; // the inputs are being filled: ask the engine once, at the end
    int helpContext_ = 0;
};
