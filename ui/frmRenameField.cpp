#include "ui/frmRenameField.h"

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/Names.h"
#include "seam/Prompts.h"
#include "ui/Help.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace MainMod;

frmRenameField::frmRenameField(QWidget *parent) : FormWindow(parent)
{
    setObjectName(QStringLiteral("frmRenameField"));
    setModal(true);
    setWindowTitle(QStringLiteral("Rename Field"));

    lblPrompt = new QLabel(this);
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    lblPrompt->setTextFormat(Qt::PlainText);
    txtFieldName = new QLineEdit(this);
    txtFieldName->setObjectName(QStringLiteral("txtFieldName"));
    txtFieldName->setToolTip(QStringLiteral("New name of the field"));
    txtFieldName->setMinimumWidth(txtFieldName->fontMetrics().averageCharWidth() * 36);
    lblPrompt->setBuddy(txtFieldName);

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(lblPrompt);
    outer->addWidget(txtFieldName);
    outer->addLayout(buttons);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    connect(txtFieldName, &QLineEdit::textChanged, this, &frmRenameField::txtFieldName_Change);
    connect(cmdOK, &QPushButton::clicked, this, &frmRenameField::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmRenameField::cmdCancel_Click);
    Help::InstallF1(this, HelpRenameField);
}

frmRenameField::~frmRenameField() = default;

void frmRenameField::SetField(const QString &fieldName)
{
    fieldName_ = fieldName;
    lblPrompt->setText(QStringLiteral("New name for field %1:").arg(fieldName));
    txtFieldName->setText(fieldName);
    txtFieldName->selectAll();
    txtFieldName->setFocus();
}

void frmRenameField::txtFieldName_Change()
{
    cmdOK->setEnabled(!txtFieldName->text().isEmpty());
}

void frmRenameField::cmdOK_Click()
{
    if (txtFieldName->text().isEmpty())
        return; // OK is disabled then
    if (AcceptName())
        Unload(UnloadMode::Code);
}

bool frmRenameField::AcceptName()
{
    const QString text = txtFieldName->text();
    // The name it has, in any letter case: nothing to rename, whatever the
    // rules for new names say of a name another program gave it.
    if (Names::SameFolded(text, fieldName_))
        return true;
    if (!NewFieldNameOK(text))
        return false;
    const QString name = Names::Upper(text);
    // The database type's rules for the name. A stored field may be wider
    // than a new one can be, and keeps its size: the name is checked with
    // the type's usual size.
    qint16 type = 0, length = 0, decimals = 0;
    if (DbDef && CurTableFields && CurTableFields->GetField(fieldName_, type, length, decimals)) {
        const auto info = FieldTypes ? FieldTypes->Item(QString(), type) : nullptr;
        const FieldRow probe = info ? FieldRow{name, type, info->fDefSize, 0} : FieldRow{name, type, length, decimals};
        const QString refusal = DbDef->CheckField(probe);
        if (!refusal.isEmpty()) {
            MsgBox(refusal, Msg::OKOnly, QStringLiteral("Field Definition Error"));
            return false;
        }
    }
    emit renamed(name);
    return true;
}

void frmRenameField::cmdCancel_Click()
{
    Unload(UnloadMode::Code);
}

void frmRenameField::reject()
{
    cmdCancel_Click();
}
