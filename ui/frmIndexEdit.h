#pragma once

#include "seam/Forms.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;

// The index editor: which fields make up the index of the table being
// edited, in which order, ascending or descending. It edits a copy and
// rewrites IndexFields only when the user saves. The table editor creates
// a fresh one for each use.
class frmIndexEdit : public FormWindow<QDialog> {
    Q_OBJECT

public:
    static constexpr int HelpIndexEditor = 131092;

    explicit frmIndexEdit(QWidget *parent = nullptr);
    ~frmIndexEdit() override;

    // Caption "Index Fields for Table: " + Name.
    void InformTablename(const QString &Name);
    // True once the index was saved into IndexFields.
    bool IndexChanged() const { return IndexChanged_; }

    // Form
    QWidget *topWidget() override { return this; }
    bool QueryUnload(int unloadMode) override;

    // Event handlers.
    void cmdAdd_Click();
    void cmdRemove_Click();
    void cmdUp_Click();
    void cmdDown_Click();
    void cmdDescend_Click();
    void cmdSave_Click();
    void cmdExit_Click();
    void lvIndices_Click();

    // 1-based number of the selected index row, 0 when none is selected.
    int SelectedIndexRow() const;

    // Controls.
    QLabel *Label1;
    QListWidget *lstFields;
    QLabel *Label2;
    QTreeWidget *lvIndices;
    QPushButton *cmdAdd;
    QPushButton *cmdRemove;
    QPushButton *cmdUp;
    QPushButton *cmdDown;
    QPushButton *cmdDescend;
    QPushButton *cmdSave;
    QPushButton *cmdExit;

signals:
    // The index was written into IndexFields (the window may be gone when
    // the caller looks, so it can listen instead of asking IndexChanged).
    void indicesSaved();

public slots:
    // Escape leaves as Exit does.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void UpdateIndexButtons();
    void UpdateSaveState();
    void SaveIndices();
    // Answers whether the window may close.
    bool CloseIndexEditor(int buttons);
    void SwapRows(int a, int b);
    void SizeColumns();

    QList<QPair<QString, bool>> LoadedIndex;
    bool IndexChanged_ = false;
};
