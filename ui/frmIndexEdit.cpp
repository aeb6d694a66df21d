#include "ui/frmIndexEdit.h"

#include "ui/MainMod.h"
#include "ui/Controls.h"
#include "ui/Help.h"
#include "seam/Prompts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace MainMod;

namespace {
const QString Ascending = QStringLiteral("Ascending");
const QString Descending = QStringLiteral("Descending");
}

using Controls::MakeButton;

frmIndexEdit::frmIndexEdit(QWidget *parent) : FormWindow(parent)
{
    setObjectName(QStringLiteral("frmIndexEdit"));
    setModal(true);
    setWindowTitle(QStringLiteral("Edit Indexes"));

    Label1 = new QLabel(QStringLiteral("Table Fields"), this);
    lstFields = new QListWidget(this);
    lstFields->setObjectName(QStringLiteral("lstFields"));
    lstFields->setToolTip(QStringLiteral("Table Fields not included in Index"));
    lstFields->setSortingEnabled(true);
    lstFields->setSelectionMode(QAbstractItemView::SingleSelection);
    Label1->setBuddy(lstFields);

    Label2 = new QLabel(QStringLiteral("Index Fields"), this);
    lvIndices = new QTreeWidget(this);
    lvIndices->setObjectName(QStringLiteral("lvIndices"));
    lvIndices->setRootIsDecorated(false);
    lvIndices->setItemsExpandable(false);
    lvIndices->setUniformRowHeights(true);
    lvIndices->setAllColumnsShowFocus(true);
    lvIndices->setSelectionMode(QAbstractItemView::SingleSelection);
    lvIndices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvIndices->header()->setStretchLastSection(false);
    lvIndices->header()->setSectionsMovable(false);
    lvIndices->installEventFilter(this);
    lvIndices->viewport()->installEventFilter(this);
    Label2->setBuddy(lvIndices);

    cmdAdd = MakeButton(this, QStringLiteral("Add ->"), QStringLiteral("Add selected field to the index list"));
    cmdRemove = MakeButton(this, QStringLiteral("<- Remove"), QStringLiteral("Remove selected index field from list"));
    cmdUp = MakeButton(this, QStringLiteral("Up"), QStringLiteral("Move index field up in the order"));
    cmdDown = MakeButton(this, QStringLiteral("Down"), QStringLiteral("Move index field down in the order"));
    cmdDescend = MakeButton(this, Descending, QStringLiteral("Toggle order (Descending or Ascending) for selected field"));
    cmdSave = MakeButton(this, QStringLiteral("&Save"), QStringLiteral("Save index definitions and exit"));
    cmdExit = MakeButton(this, QStringLiteral("E&xit"), QStringLiteral("Exit from index editor"));

    // The buttons keep their places while Descending comes and goes.
    QSizePolicy keep = cmdDescend->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    cmdDescend->setSizePolicy(keep);
    auto *middle = new QVBoxLayout;
    middle->addStretch(1);
    for (QPushButton *b : {cmdAdd, cmdRemove, cmdUp, cmdDown, cmdDescend})
        middle->addWidget(b);
    middle->addStretch(1);

    auto *grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Label2, 0, 2);
    grid->addWidget(lstFields, 1, 0);
    grid->addLayout(middle, 1, 1);
    grid->addWidget(lvIndices, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdSave);
    bottom->addWidget(cmdExit);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid, 1);
    outer->addLayout(bottom);

    setTabOrder(cmdAdd, cmdRemove);
    setTabOrder(cmdRemove, cmdUp);
    setTabOrder(cmdUp, cmdDown);
    setTabOrder(cmdDown, cmdSave);
    setTabOrder(cmdSave, cmdExit);
    setTabOrder(cmdExit, lstFields);
    setTabOrder(lstFields, cmdDescend);
    setTabOrder(cmdDescend, lvIndices);

    connect(cmdAdd, &QPushButton::clicked, this, &frmIndexEdit::cmdAdd_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmIndexEdit::cmdRemove_Click);
    connect(cmdUp, &QPushButton::clicked, this, &frmIndexEdit::cmdUp_Click);
    connect(cmdDown, &QPushButton::clicked, this, &frmIndexEdit::cmdDown_Click);
    connect(cmdDescend, &QPushButton::clicked, this, &frmIndexEdit::cmdDescend_Click);
    connect(cmdSave, &QPushButton::clicked, this, &frmIndexEdit::cmdSave_Click);
    connect(cmdExit, &QPushButton::clicked, this, &frmIndexEdit::cmdExit_Click);
    connect(lvIndices, &QTreeWidget::itemSelectionChanged, this, &frmIndexEdit::lvIndices_Click);
    // A double click on a table field adds it, as Add does.
    connect(lstFields, &QListWidget::itemDoubleClicked, this, &frmIndexEdit::cmdAdd_Click);

    Help::InstallF1(this, HelpIndexEditor);
    resize(520, 320);
    Form_Load();
}

frmIndexEdit::~frmIndexEdit() = default;

void frmIndexEdit::Form_Load()
{
    lvIndices->clear();
    lvIndices->setColumnCount(2);
    lvIndices->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Order")});
    SizeColumns();

    LoadedIndex.clear();
    const int n = IndexFields ? IndexFields->Count() : 0;
    {
        const QSignalBlocker block(lvIndices);
        for (int i = 1; i <= n; ++i) {
            const auto f = IndexFields->Item(i);
            // The index names a field as it is stored; the window as the field list shows it.
            const QString name = ListedFieldName(f->Name());
            LoadedIndex.append({name, f->Ascending()});
            auto *row = new QTreeWidgetItem;
            row->setText(0, name);
            row->setText(1, f->Ascending() ? Ascending : Descending);
            lvIndices->addTopLevelItem(row);
        }
        if (n >= 1)
            lvIndices->setCurrentItem(lvIndices->topLevelItem(0));
    }

    if (CurTableFields)
        for (int i = 1; i <= CurTableFields->FieldCount(); ++i) {
            const QString name = CurTableFields->GetFieldName(qint16(i));
            if (FindIndexField(name) == 0)
                lstFields->addItem(name);
        }
    if (lstFields->count() > 0)
        lstFields->setCurrentRow(0);

    UpdateIndexButtons();
    cmdSave->setEnabled(false);
}

void frmIndexEdit::SizeColumns()
{
    const int w = (lvIndices->viewport()->width() - 5) / 2;
    if (w > 0) {
        lvIndices->setColumnWidth(0, w);
        lvIndices->setColumnWidth(1, w);
    }
}

void frmIndexEdit::InformTablename(const QString &Name)
{
    setWindowTitle(QStringLiteral("Index Fields for Table: ") + Name);
}

int frmIndexEdit::SelectedIndexRow() const
{
    return Controls::SelectedRow(lvIndices);
}

void frmIndexEdit::UpdateIndexButtons()
{
    const int rows = lvIndices->topLevelItemCount();
    const int k = SelectedIndexRow();
    cmdAdd->setEnabled(lstFields->count() > 0);
    cmdRemove->setEnabled(rows > 0);
    if (rows > 0) {
        cmdDescend->setVisible(true);
        const bool descending = k > 0 && lvIndices->topLevelItem(k - 1)->text(1) == Descending;
        cmdDescend->setText(descending ? Ascending : Descending);
        // Nothing to toggle without a selected row.
        cmdDescend->setEnabled(k > 0);
    } else {
        cmdDescend->setVisible(false);
    }
    cmdUp->setEnabled(false);
    cmdDown->setEnabled(false);
    if (rows >= 2 && k > 0) {
        cmdDown->setEnabled(k < rows);
        cmdUp->setEnabled(k > 1);
    }
    UpdateSaveState();
}

void frmIndexEdit::UpdateSaveState()
{
    const int rows = lvIndices->topLevelItemCount();
    if (rows != LoadedIndex.size()) {
        cmdSave->setEnabled(true);
        return;
    }
    bool differs = false;
    for (int i = 0; i < rows && !differs; ++i) {
        const QTreeWidgetItem *row = lvIndices->topLevelItem(i);
        const auto &entry = LoadedIndex.at(i);
        differs = row->text(0) != entry.first || (entry.second && row->text(1) != Ascending) ||
                  (!entry.second && row->text(1) != Descending);
    }
    cmdSave->setEnabled(differs);
}

void frmIndexEdit::cmdAdd_Click()
{
    const auto selected = lstFields->selectedItems();
    if (selected.isEmpty()) {
        MsgBox(QStringLiteral("No Field selected to add"), Msg::OKOnly);
        return;
    }
    const int k = lstFields->row(selected.first());
    QListWidgetItem *taken = lstFields->takeItem(k);
    const QString name = taken->text();
    delete taken;

    auto *row = new QTreeWidgetItem;
    row->setText(0, name);
    row->setText(1, Ascending);
    {
        const QSignalBlocker block(lvIndices);
        lvIndices->addTopLevelItem(row);
        lvIndices->setCurrentItem(row);
    }

    if (lstFields->count() == 0)
        cmdAdd->setEnabled(false);
    else
        lstFields->setCurrentRow(k < lstFields->count() ? k : k - 1);
    UpdateIndexButtons();
}

void frmIndexEdit::cmdRemove_Click()
{
    const int p = SelectedIndexRow();
    if (p == 0)
        return; // no row to act on (also the Delete key in an empty list)
    QTreeWidgetItem *row = lvIndices->topLevelItem(p - 1);
    const QString name = row->text(0);
    {
        const QSignalBlocker block(lvIndices);
        delete lvIndices->takeTopLevelItem(p - 1);
        const int rows = lvIndices->topLevelItemCount();
        if (rows > 0)
            lvIndices->setCurrentItem(lvIndices->topLevelItem(p <= rows ? p - 1 : rows - 1));
    }
    lstFields->addItem(name);
    cmdAdd->setEnabled(true);
    if (lstFields->selectedItems().isEmpty())
        lstFields->setCurrentRow(lstFields->count() - 1);
    UpdateIndexButtons();
}

void frmIndexEdit::cmdDescend_Click()
{
    const int k = SelectedIndexRow();
    if (k > 0) {
        QTreeWidgetItem *row = lvIndices->topLevelItem(k - 1);
        row->setText(1, row->text(1) == Ascending ? Descending : Ascending);
    }
    UpdateIndexButtons();
}

void frmIndexEdit::SwapRows(int a, int b)
{
    // The callers bring the buttons up to date themselves.
    const QSignalBlocker block(lvIndices);
    Controls::SwapRows(lvIndices, a, b);
}

void frmIndexEdit::cmdUp_Click()
{
    const int k = SelectedIndexRow();
    if (k >= 2)
        SwapRows(k, k - 1);
    UpdateIndexButtons();
    cmdSave->setEnabled(true);
}

void frmIndexEdit::cmdDown_Click()
{
    const int k = SelectedIndexRow();
    if (k >= 1 && k < lvIndices->topLevelItemCount())
        SwapRows(k, k + 1);
    UpdateIndexButtons();
}

void frmIndexEdit::lvIndices_Click()
{
    UpdateIndexButtons();
}

bool frmIndexEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lvIndices->viewport() && event->type() == QEvent::Resize)
        SizeColumns();
    if (watched == lvIndices && Controls::IsDeleteKey(event)) {
        cmdRemove_Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmIndexEdit::SaveIndices()
{
    if (!IndexFields)
        IndexFields = std::make_shared<IndexCollection>();
    // The same collection object: every holder of it sees the new index.
    for (int i = IndexFields->Count(); i >= 1; --i)
        IndexFields->Remove(i);
    for (int r = 0; r < lvIndices->topLevelItemCount(); ++r) {
        const QTreeWidgetItem *row = lvIndices->topLevelItem(r);
        auto f = std::make_shared<DbIndexField>();
        f->SetAscending(row->text(1) == Ascending);
        f->SetName(row->text(0));
        // The rows name fields of the table, each once: "é" and "É" are two.
        IndexFields->AddDistinct(f, f->Name());
    }
    IndexChanged_ = true;
    emit indicesSaved();
    MsgBox(QStringLiteral("Indices saved"), Msg::OKOnly);
}

void frmIndexEdit::cmdSave_Click()
{
    SaveIndices();
    cmdSave->setEnabled(false);
    Unload(UnloadMode::Code);
}

bool frmIndexEdit::CloseIndexEditor(int buttons)
{
    if (!cmdSave->isEnabled())
        return true;
    switch (AskSaveChanges(buttons)) {
    case Msg::Yes:
        SaveIndices();
        return true;
    case Msg::No:
        return true;
    default:
        return false;
    }
}

void frmIndexEdit::cmdExit_Click()
{
    if (CloseIndexEditor(Msg::YesNoCancel))
        Unload(UnloadMode::Code);
}

bool frmIndexEdit::QueryUnload(int unloadMode)
{
    if (unloadMode == UnloadMode::User)
        CloseIndexEditor(Msg::YesNo);
    return false; // the close box never cancels
}

void frmIndexEdit::reject()
{
    cmdExit_Click();
}
