#include "ui/frmCopySummary.h"

#include "ui/Help.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmCopySummary::frmCopySummary(const QString &destination, const QString &summary)
{
    setObjectName(QStringLiteral("frmCopySummary"));
    setModal(true);
    setWindowTitle(QStringLiteral("Copy Database"));

    lblDone = new QLabel(QStringLiteral("The database was copied to %1.").arg(destination), this);
    lblDone->setObjectName(QStringLiteral("lblDone"));
    lblDone->setTextFormat(Qt::PlainText);
    lblDone->setWordWrap(true);
    txtSummary = new QPlainTextEdit(this);
    txtSummary->setObjectName(QStringLiteral("txtSummary"));
    txtSummary->setReadOnly(true);
    txtSummary->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The types of a table line up in columns.
    txtSummary->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    txtSummary->setPlainText(summary);
    lblQuestion = new QLabel(QStringLiteral("Open the destination?"), this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    cmdYes = new QPushButton(QStringLiteral("&Yes"), this);
    cmdYes->setObjectName(QStringLiteral("cmdYes"));
    cmdYes->setDefault(true);
    cmdNo = new QPushButton(QStringLiteral("&No"), this);
    cmdNo->setObjectName(QStringLiteral("cmdNo"));
    cmdNo->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lblQuestion, 1);
    buttons->addWidget(cmdYes);
    buttons->addWidget(cmdNo);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblDone);
    layout->addWidget(txtSummary, 1);
    layout->addLayout(buttons);
    const QFontMetrics fixed(txtSummary->font());
    resize(qMax(480, fixed.horizontalAdvance(QLatin1Char('M')) * 72), 360);

    connect(cmdYes, &QPushButton::clicked, this, &frmCopySummary::cmdYes_Click);
    connect(cmdNo, &QPushButton::clicked, this, &frmCopySummary::cmdNo_Click);
    Help::InstallF1(this, Help::FileCopy);
    cmdYes->setFocus();
}

frmCopySummary::~frmCopySummary() = default;

void frmCopySummary::cmdYes_Click()
{
    open_ = true;
    Unload(UnloadMode::Code);
}

void frmCopySummary::cmdNo_Click()
{
    open_ = false;
    Unload(UnloadMode::Code);
}

void frmCopySummary::reject()
{
    cmdNo_Click();
}
