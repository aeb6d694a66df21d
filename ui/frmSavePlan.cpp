#include "ui/frmSavePlan.h"

#include "ui/Help.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

frmSavePlan::frmSavePlan(QWidget *parent) : FormWindow(parent)
{
    setObjectName(QStringLiteral("frmSavePlan"));
    setModal(true);
    setWindowTitle(QStringLiteral("Save Table"));

    lblIntro = new QLabel(this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setTextFormat(Qt::PlainText);
    lblIntro->setWordWrap(true);

    lblChanges = new QLabel(this);
    lblChanges->setObjectName(QStringLiteral("lblChanges"));
    lblChanges->setTextFormat(Qt::RichText);
    lblChanges->setWordWrap(true);
    lblChanges->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblChanges->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wide enough that a sentence takes a line or two, not a column of words.
    lblChanges->setMinimumWidth(lblChanges->fontMetrics().averageCharWidth() * 72);

    lblQuestion = new QLabel(QStringLiteral("Save it now? Cancel keeps your changes in the editor and writes nothing."),
                             this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    lblQuestion->setWordWrap(true);

    cmdSave = new QPushButton(QStringLiteral("&Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdSave->setAutoDefault(false);
    // Enter must not write what the user may not have read.
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(lblIntro);
    outer->addWidget(lblChanges, 1);
    outer->addWidget(lblQuestion);
    outer->addLayout(buttons);

    connect(cmdSave, &QPushButton::clicked, this, &frmSavePlan::cmdSave_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSavePlan::cmdCancel_Click);
    Help::InstallF1(this, HelpSavePlan);
}

frmSavePlan::~frmSavePlan() = default;

void frmSavePlan::SetPlan(const QString &tableName, const QStringList &sentences)
{
    lblIntro->setText(QStringLiteral("Saving table %1:").arg(tableName));
    // Names are the user's: shown as text, never read as markup.
    QString html = QStringLiteral("<ul style=\"margin-left: 0; -qt-list-indent: 1;\">");
    for (const QString &s : sentences)
        html += QStringLiteral("<li>%1</li>").arg(s.toHtmlEscaped());
    html += QStringLiteral("</ul>");
    lblChanges->setText(html);
    adjustSize();
}

void frmSavePlan::cmdSave_Click()
{
    save_ = true;
    emit saveChosen();
    Unload(UnloadMode::Code);
}

void frmSavePlan::cmdCancel_Click()
{
    save_ = false;
    Unload(UnloadMode::Code);
}

void frmSavePlan::reject()
{
    cmdCancel_Click();
}

void frmSavePlan::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    cmdCancel->setFocus();
}
