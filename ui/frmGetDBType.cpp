#include "ui/frmGetDBType.h"

#include "ui/MainMod.h"
#include "engine/DbTypeCatalog.h"
#include "ui/Help.h"
#include "seam/Prompts.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

frmGetDBType::frmGetDBType()
{
    setWindowTitle(QStringLiteral("Database Type"));
    lstDBTypes = new QListWidget(this);
    lstDBTypes->setSelectionMode(QAbstractItemView::SingleSelection);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OKButton->setDefault(true);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(lstDBTypes, 1);
    layout->addLayout(buttons);
    resize(360, 160);

    connect(OKButton, &QPushButton::clicked, this, &frmGetDBType::OKButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &frmGetDBType::CancelButton_Click);
    connect(lstDBTypes, &QListWidget::itemDoubleClicked, this, &frmGetDBType::lstDBTypes_DblClick);
    Help::InstallF1(this, Help::DatabaseType);

    Form_Load();
}

frmGetDBType::~frmGetDBType() = default;

void frmGetDBType::Form_Load()
{
    TypeIndex = -1;
    if (const auto &types = MainMod::DbTypes) {
        for (int i = 0; i < types->Count(); ++i)
            if (const auto info = types->Item(i + 1))
                lstDBTypes->addItem(info->TypeName());
    }
    if (lstDBTypes->count() > 0) {
        OKButton->setEnabled(true);
        lstDBTypes->setCurrentRow(0);
    } else {
        OKButton->setEnabled(false);
    }
}

void frmGetDBType::OKButton_Click()
{
    const int row = lstDBTypes->currentItem() && lstDBTypes->currentItem()->isSelected() ? lstDBTypes->currentRow() : -1;
    if (row < 0) {
        MsgBox(QStringLiteral("Select something first, or cancel"), Msg::OKOnly, QStringLiteral("No Type Selected"));
        return;
    }
    TypeIndex = qint16(row);
    Unload(UnloadMode::Code);
}

void frmGetDBType::CancelButton_Click()
{
    TypeIndex = -1;
    Unload(UnloadMode::Code);
}

void frmGetDBType::lstDBTypes_DblClick()
{
    TypeIndex = qint16(lstDBTypes->currentRow());
    Unload(UnloadMode::Code);
}

bool frmGetDBType::QueryUnload(int unloadMode)
{
    if (unloadMode == UnloadMode::User)
        TypeIndex = -1;
    return false;
}

void frmGetDBType::reject()
{
    CancelButton_Click();
}
