#pragma once

#include "seam/Forms.h"

#include <QDialog>

class QListWidget;
class QPushButton;

// The dialog in which the user picks the type of database to open or create.
// The caller shows it modally, then reads GetdBType.
class frmGetDBType : public FormWindow<QDialog> {
    Q_OBJECT

public:
    frmGetDBType();
    ~frmGetDBType() override;

    // Get the DBType that the user wants to create/edit: the 0-based position
    // of the chosen type in DbTypes, or -1. The answer outlives the dialog,
    // which has unloaded itself by the time the caller asks.
    static int GetdBType() { return TypeIndex; }

    // Form
    QWidget *topWidget() override { return this; }
    bool QueryUnload(int unloadMode) override;

    // Event handlers.
    void OKButton_Click();
    void CancelButton_Click();
    void lstDBTypes_DblClick();

    // Controls.
    QListWidget *lstDBTypes;
    QPushButton *OKButton;
    QPushButton *CancelButton;

public slots:
    // Escape cancels.
    void reject() override;

private:
    void Form_Load();

    static inline qint16 TypeIndex = -1;
};
