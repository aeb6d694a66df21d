#pragma once

#include "seam/Forms.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// What a copy between databases made of each table, and the question
// whether to open the destination now.
class frmCopySummary : public FormWindow<QDialog> {
    Q_OBJECT

public:
    // `destination` as the title bar would name it; `summary` in the words
    // of DatabaseCopy::SummaryText.
    frmCopySummary(const QString &destination, const QString &summary);
    ~frmCopySummary() override;

    // After the window has closed: whether Yes closed it.
    bool OpenChosen() const { return open_; }

    // Form
    QWidget *topWidget() override { return this; }

    void cmdYes_Click();
    void cmdNo_Click();

    QLabel *lblDone;
    QPlainTextEdit *txtSummary;
    QLabel *lblQuestion;
    QPushButton *cmdYes;
    QPushButton *cmdNo;

public slots:
    // Escape and the close box answer No.
    void reject() override;

private:
    bool open_ = false;
};
