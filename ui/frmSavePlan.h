#pragma once

#include "seam/Forms.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;

// Asked before a save that loses values, drops or changes an index, comes
// with the engine's warnings or rewrites a large table: what the save will
// do, in sentences, with Save and Cancel. Cancel is the default, so Enter or
// Escape leaves the table as it is. The table editor creates a fresh one for
// each save that needs it.
class frmSavePlan : public FormWindow<QDialog> {
    Q_OBJECT

public:
    static constexpr int HelpSavePlan = 131100;

    explicit frmSavePlan(QWidget *parent = nullptr);
    ~frmSavePlan() override;

    // The table as it will be saved and what saving it does.
    void SetPlan(const QString &tableName, const QStringList &sentences);
    // After the window has closed: whether Save closed it.
    bool SaveChosen() const { return save_; }

    // Form
    QWidget *topWidget() override { return this; }

    void cmdSave_Click();
    void cmdCancel_Click();

    QLabel *lblIntro;
    QLabel *lblChanges;
    QLabel *lblQuestion;
    QPushButton *cmdSave;
    QPushButton *cmdCancel;

signals:
    // Save was pressed (the window may be gone when the caller looks).
    void saveChosen();

public slots:
    // Escape and the close box cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool save_ = false;
};
