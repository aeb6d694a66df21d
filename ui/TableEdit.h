#pragma once

#include "engine/EngineTypes.h"
#include "engine/RegistryStore.h"
#include "seam/Forms.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>

class QAction;
class QGroupBox;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTreeWidget;
class frmAddField;

// The table editor: an MDI child of the frame in which the user edits one
// table's name, fields, field order and index. It works on the shared
// CurTableFields and IndexFields, which DbDef prepared before it opened.
//
// Opening it: DbDef->EditExistingTable(name) (or EditNewTable), then
// Forms::get<TableEdit>()->EditExistingTable(name) (or EditNewTable), then
// ShowEditor().
class TableEdit : public FormWindow<QWidget> {
    Q_OBJECT

public:
    // Help context numbers of the window, its buttons and the field dialog.
    static constexpr int HelpWindow = 131079;
    static constexpr int HelpEditTableName = 131080;
    static constexpr int HelpAddField = 131081;
    static constexpr int HelpRemoveField = 131088;
    static constexpr int HelpEditField = 131089;
    static constexpr int HelpOrderUp = 131090;
    static constexpr int HelpOrderDown = 131091;
    static constexpr int HelpEditIndex = 131092;
    static constexpr int HelpFieldAdd = 131093;
    static constexpr int HelpFieldEdit = 131094;

    // Saving a table of at least this many rows shows the progress dialog.
    static inline qint64 LargeTableRows = 5000;

    // The size the window opens with until the user gives it another,
    // which is kept in the settings (value TableEditSize, "WIDTHxHEIGHT").
    static constexpr QSize DefaultSize{560, 440};
    static constexpr const char *SettingsKey = RegistryStore::AppKey;
    static constexpr const char *SizeValue = "TableEditSize";
    // The kept size, or an invalid one when none is kept.
    static QSize RememberedSize();
    static void RememberSize(const QSize &size);

    TableEdit();
    ~TableEdit() override;

    // Called by the field dialog after a field was changed.
    void EditsMade();
    // Deletes the field and removes the selected row (which must be that field's).
    void RemoveField(const QString &fieldName);
    // Refills the name box and the list (in field order) and selects the row.
    void FillTableEditor(int row);
    // Appends and selects a row for a field the field dialog has just added.
    void AddField(const QString &fieldName, qint16 typeCode, qint16 size);
    // Called by the field dialog after a field was added.
    void SetEditMade();
    // Renames the field in the field set (it keeps its values at the save),
    // in its row and in the index. The name must have passed the checks of
    // a new field's name. False, with a message, when the field set refuses.
    bool RenameField(const QString &fieldName, const QString &newName);
    void EditNewTable();
    void EditExistingTable(const QString &tableName);
    // Shows the window modelessly as a child of the frame.
    void ShowEditor();

    // The whole opening for a table DbDef has just prepared ("" for a new
    // one): what the tree window and the frame call.
    static void Open(const QString &tableName);
    // Closes an open editor the way Exit does (asking about outstanding
    // changes); false when the user chose Cancel. Run it before DbDef
    // switches to another table.
    static bool CloseOpenEditor();

    // Form
    QWidget *topWidget() override;
    bool QueryUnload(int unloadMode) override;
    void FormUnload() override;

    // Event handlers.
    void cmdAddField_Click();
    void cmdEditField_Click();
    void cmdEditIndex_Click();
    void cmdEditTableName_Click();
    void cmdExit_Click();
    void cmdOrderDown_Click();
    void cmdOrderUp_Click();
    void cmdRemoveField_Click();
    void cmdSaveTable_Click();
    void mnuRenameField_Click();
    void lvFieldsView_Click();
    void lvFieldsView_DblClick();
    void txtTableName_Change();

    // 1-based number of the selected row, 0 when none is selected.
    int SelectedRow() const;
    bool IsNewTable() const { return NewTable; }
    bool HasOutstandingChanges() const;

    // Controls.
    QGroupBox *frameTblName;
    QLineEdit *txtTableName;
    QPushButton *cmdEditTableName;
    QGroupBox *frameFldNames;
    QTreeWidget *lvFieldsView;
    QPushButton *cmdAddField;
    QPushButton *cmdEditField;
    QPushButton *cmdRemoveField;
    QPushButton *cmdOrderUp;
    QPushButton *cmdOrderDown;
    QPushButton *cmdEditIndex;
    QPushButton *cmdSaveTable;
    QPushButton *cmdExit;
    // The field list's context menu (F2 in the list does the same).
    QAction *mnuRenameField;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    frmAddField *FieldDialog();
    void UpdateFieldButtons();
    void UpdateSaveButton();
    void EditSelectedField();
    void RemoveSelectedField();
    void RenameSelectedField();
    void MoveSelectedField(int step);
    void RenumberIdxColumn();
    void RefreshIdxColumn();
    int FindFieldRow(const QString &fieldName) const;
    std::optional<IndexRows> BuildIndexArray() const;
    void SizeColumns();
    // Validates the name and hands the table to DbDef. Answers whether the
    // window may close (saved or deleted).
    bool SaveTable();
    // Plans the save of the fields DbDef was just given and, when it loses
    // values or an index, warns or rewrites a large table, asks first.
    // Answers whether the save may go ahead.
    bool ConfirmPlan(const QString &name);
    // Builds the table with a progress dialog for large tables.
    bool RunSave(const QString &name);
    void onProgress(qint64 done, qint64 total);
    void FinishProgress();
    // Exit (Yes/No/Cancel) and the close box (Yes/No). Answers whether the
    // window may unload.
    bool CloseEditor(int buttons);

    bool TableNameChanged = false;
    bool NewTable = false;
    QString InitialName;
    bool FieldsEdited = false;
    bool HasIdxColumn = false;
    bool IndexEdited = false;

    bool opened_ = false;
    bool loading_ = false;
    QPointer<QWidget> top_;
    QProgressDialog *progress_ = nullptr;
    QString progressName_;
};
