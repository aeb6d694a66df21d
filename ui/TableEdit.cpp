#include "ui/TableEdit.h"
#include "engine/Messages.h"

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/BuildPlans.h"
#include "engine/DbTypeCatalog.h"
#include "engine/NameRules.h"
#include "engine/Names.h"
#include "engine/RegistryStore.h"
#include "ui/Controls.h"
#include "ui/Help.h"
#include "seam/Prompts.h"
#include "ui/frmAddField.h"
#include "ui/frmIndexEdit.h"
#include "ui/frmRenameField.h"
#include "ui/frmSavePlan.h"

#include <QAction>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace MainMod;

namespace {
const QString BaseCaption = QStringLiteral("Table Edit");

std::shared_ptr<DbTypeInfo> OpenDbType()
{
    if (!DbTypes || !DbDef)
        return nullptr;
    return DbTypes->Item(DbDef->dBType());
}
}

using Controls::MakeButton;

QSize TableEdit::RememberedSize()
{
    const auto key = RegistryStore().OpenKey(RegistryStore::HKEY_CURRENT_USER, QString::fromLatin1(SettingsKey));
    const QStringList parts = key->GetValue(QString::fromLatin1(SizeValue)).split(QLatin1Char('x'));
    if (parts.size() != 2)
        return {};
    bool okW = false, okH = false;
    const QSize size(parts.at(0).toInt(&okW), parts.at(1).toInt(&okH));
    // A value from elsewhere that no window could take is not used.
    if (!okW || !okH || size.width() < 100 || size.height() < 100 || size.width() > 10000 || size.height() > 10000)
        return {};
    return size;
}

void TableEdit::RememberSize(const QSize &size)
{
    const auto key = RegistryStore().OpenKey(RegistryStore::HKEY_CURRENT_USER, QString::fromLatin1(SettingsKey));
    key->SetValue(QString::fromLatin1(SizeValue), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
}

TableEdit::TableEdit()
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("TableEdit"));

    frameTblName = new QGroupBox(QStringLiteral("Table Name"), this);
    txtTableName = new QLineEdit(frameTblName);
    txtTableName->setObjectName(QStringLiteral("txtTableName"));
    cmdEditTableName = MakeButton(frameTblName, QStringLiteral("Edit Table Name"), QStringLiteral("Enter Tablename edit mode"));
    auto *nameRow = new QHBoxLayout(frameTblName);
    nameRow->addWidget(txtTableName, 1);
    nameRow->addWidget(cmdEditTableName);

    frameFldNames = new QGroupBox(QStringLiteral("Field Names"), this);
    lvFieldsView = new QTreeWidget(frameFldNames);
    lvFieldsView->setObjectName(QStringLiteral("lvFieldsView"));
    lvFieldsView->setRootIsDecorated(false);
    lvFieldsView->setItemsExpandable(false);
    lvFieldsView->setUniformRowHeights(true);
    lvFieldsView->setAllColumnsShowFocus(true);
    lvFieldsView->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFieldsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The rows must keep matching the field set: no editing in place.
    lvFieldsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFieldsView->header()->setStretchLastSection(false);
    lvFieldsView->header()->setSectionsMovable(false);
    lvFieldsView->installEventFilter(this);
    // A name too long for its column keeps its start and its end in view.
    lvFieldsView->setTextElideMode(Qt::ElideMiddle);
    mnuRenameField = new QAction(QStringLiteral("Rename Field..."), lvFieldsView);
    mnuRenameField->setObjectName(QStringLiteral("mnuRenameField"));
    mnuRenameField->setShortcut(QKeySequence(Qt::Key_F2));
    mnuRenameField->setShortcutContext(Qt::WidgetShortcut);
    lvFieldsView->addAction(mnuRenameField);
    lvFieldsView->setContextMenuPolicy(Qt::ActionsContextMenu);

    cmdAddField = MakeButton(frameFldNames, QStringLiteral("Add Field"), QStringLiteral("Add a new field to the table"));
    cmdEditField = MakeButton(frameFldNames, QStringLiteral("Edit Field"), QStringLiteral("Edit current field properties"));
    cmdRemoveField = MakeButton(frameFldNames, QStringLiteral("Remove Field"), QStringLiteral("Remove selected field from table"));
    cmdOrderUp = MakeButton(frameFldNames, QStringLiteral("Up"), QStringLiteral("Move current field up in order"));
    cmdOrderDown = MakeButton(frameFldNames, QStringLiteral("Down"), QStringLiteral("Move selected field down in order"));
    cmdEditIndex = MakeButton(frameFldNames, QStringLiteral("Edit Index"), QStringLiteral("Edit table Index Configuration"));
    auto *fieldButtons = new QVBoxLayout;
    for (QPushButton *b : {cmdAddField, cmdEditField, cmdRemoveField, cmdOrderUp, cmdOrderDown, cmdEditIndex})
        fieldButtons->addWidget(b);
    fieldButtons->addStretch(1);
    auto *fieldRow = new QHBoxLayout(frameFldNames);
    fieldRow->addWidget(lvFieldsView, 1);
    fieldRow->addLayout(fieldButtons);

    cmdSaveTable = MakeButton(this, QStringLiteral("Save Table"), QStringLiteral("Save Table Edits and Exit"));
    cmdExit = MakeButton(this, QStringLiteral("Exit"), QStringLiteral("Exit without saving"));
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdSaveTable);
    bottom->addWidget(cmdExit);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(frameTblName);
    outer->addWidget(frameFldNames, 1);
    outer->addLayout(bottom);

    connect(cmdAddField, &QPushButton::clicked, this, &TableEdit::cmdAddField_Click);
    connect(cmdEditField, &QPushButton::clicked, this, &TableEdit::cmdEditField_Click);
    connect(cmdRemoveField, &QPushButton::clicked, this, &TableEdit::cmdRemoveField_Click);
    connect(cmdOrderUp, &QPushButton::clicked, this, &TableEdit::cmdOrderUp_Click);
    connect(cmdOrderDown, &QPushButton::clicked, this, &TableEdit::cmdOrderDown_Click);
    connect(cmdEditIndex, &QPushButton::clicked, this, &TableEdit::cmdEditIndex_Click);
    connect(cmdEditTableName, &QPushButton::clicked, this, &TableEdit::cmdEditTableName_Click);
    connect(cmdSaveTable, &QPushButton::clicked, this, &TableEdit::cmdSaveTable_Click);
    connect(cmdExit, &QPushButton::clicked, this, &TableEdit::cmdExit_Click);
    connect(txtTableName, &QLineEdit::textChanged, this, &TableEdit::txtTableName_Change);
    connect(lvFieldsView, &QTreeWidget::itemSelectionChanged, this, &TableEdit::lvFieldsView_Click);
    connect(lvFieldsView, &QTreeWidget::itemDoubleClicked, this, &TableEdit::lvFieldsView_DblClick);
    connect(mnuRenameField, &QAction::triggered, this, &TableEdit::mnuRenameField_Click);

    Help::InstallF1(this, HelpWindow);
    Help::InstallF1(cmdEditTableName, HelpEditTableName);
    Help::InstallF1(cmdAddField, HelpAddField);
    Help::InstallF1(cmdEditField, HelpEditField);
    Help::InstallF1(cmdRemoveField, HelpRemoveField);
    Help::InstallF1(cmdOrderUp, HelpOrderUp);
    Help::InstallF1(cmdOrderDown, HelpOrderDown);
    Help::InstallF1(cmdEditIndex, HelpEditIndex);

    resize(DefaultSize);
    Form_Load();
}

TableEdit::~TableEdit()
{
    if (progress_ && DbDef)
        DbDef->SetProgressCallback({});
}

void TableEdit::Form_Load()
{
    const auto type = OpenDbType();
    const bool supportsIndex = type && type->SupportsIndex();

    lvFieldsView->clear();
    if (supportsIndex) {
        lvFieldsView->setColumnCount(3);
        lvFieldsView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Idx")});
        cmdEditIndex->setVisible(true);
        cmdEditIndex->setEnabled(true);
        HasIdxColumn = true;
    } else {
        lvFieldsView->setColumnCount(2);
        lvFieldsView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
        cmdEditIndex->setVisible(false);
        cmdEditIndex->setEnabled(false);
        HasIdxColumn = false;
    }
    SizeColumns();

    loading_ = true;
    FillTableEditor(1);
    loading_ = false;

    const bool rename = type && type->AllowsTableRename();
    cmdEditTableName->setVisible(rename);
    cmdEditTableName->setEnabled(rename);

    cmdSaveTable->setEnabled(false);
    InitialName = txtTableName->text();
    IndexEdited = false;
    setWindowTitle(BaseCaption);
}

void TableEdit::SizeColumns()
{
    // Type and Idx as wide as their texts, whatever the list holds; Name
    // takes the rest of the list's width.
    QHeaderView *header = lvFieldsView->header();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < lvFieldsView->columnCount(); ++c)
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
}

// ---- public operations -------------------------------------------------

void TableEdit::EditsMade()
{
    FieldsEdited = true;
}

void TableEdit::RemoveField(const QString &fieldName)
{
    if (CurTableFields)
        CurTableFields->DelField(fieldName);
    // The row of the named field goes, and its index entry with it, so the
    // index never names a field the table no longer has.
    int row = FindFieldRow(fieldName);
    if (row == 0)
        row = SelectedRow();
    if (row > 0) {
        QTreeWidgetItem *item = lvFieldsView->topLevelItem(row - 1);
        if (HasIdxColumn && !item->text(2).isEmpty() && IndexFields && IndexFields->Contains(item->text(0))) {
            IndexFields->Remove(item->text(0));
            RenumberIdxColumn();
        }
        delete lvFieldsView->takeTopLevelItem(row - 1);
    }
    FieldsEdited = true;
    UpdateSaveButton();
}

void TableEdit::FillTableEditor(int row)
{
    // The name box takes the stored name when the window loads; a later
    // refill (after a field was edited) keeps what the user typed there.
    if (loading_)
        txtTableName->setText(CurTableFields ? CurTableFields->Tablename() : QString());
    lvFieldsView->clear();
    if (!CurTableFields || CurTableFields->FieldCount() < 1)
        return;
    // Listed in field order: the order the table is saved in.
    const FieldRows fields = CurTableFields->GetFields();
    for (const FieldRow &f : fields) {
        auto *item = new QTreeWidgetItem;
        item->setText(0, f.name);
        item->setText(1, FieldTypeText(qint16(f.type), qint16(f.length)));
        if (HasIdxColumn) {
            const int idx = FindIndexField(f.name);
            item->setText(2, idx == 0 ? QString() : QString::number(idx));
        }
        lvFieldsView->addTopLevelItem(item);
    }
    if (row >= 1 && row <= lvFieldsView->topLevelItemCount())
        lvFieldsView->setCurrentItem(lvFieldsView->topLevelItem(row - 1));
}

void TableEdit::AddField(const QString &fieldName, qint16 typeCode, qint16 size)
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, fieldName);
    item->setText(1, FieldTypeText(typeCode, size));
    if (HasIdxColumn)
        item->setText(2, QString());
    lvFieldsView->addTopLevelItem(item);
    // The field just added is the one the user most likely acts on next.
    lvFieldsView->setCurrentItem(item);
}

void TableEdit::SetEditMade()
{
    FieldsEdited = true;
    UpdateSaveButton();
    UpdateFieldButtons();
}

void TableEdit::EditNewTable()
{
    // A window still loaded from an earlier opening lists that table: start over.
    if (opened_)
        Form_Load();
    opened_ = true;
    txtTableName->setEnabled(true);
    cmdEditTableName->setEnabled(false);
    NewTable = true;
    setWindowTitle(BaseCaption + QStringLiteral(" (New)"));
    FieldsEdited = false;
    TableNameChanged = false;
    UpdateFieldButtons();
}

void TableEdit::EditExistingTable(const QString &tableName)
{
    if (opened_)
        Form_Load();
    opened_ = true;
    txtTableName->setText(tableName);
    txtTableName->setCursorPosition(0); // a long name shows its start
    InitialName = tableName;
    txtTableName->setEnabled(false);
    const auto type = OpenDbType();
    cmdEditTableName->setEnabled(type && type->AllowsTableRename());
    NewTable = false;
    setWindowTitle(BaseCaption + QStringLiteral(" - ") + tableName);
    cmdSaveTable->setEnabled(false);
    FieldsEdited = false;
    TableNameChanged = false;
    UpdateFieldButtons();
}

void TableEdit::ShowEditor()
{
    QWidget *top = Forms::showChild(this);
    if (top != top_.data() && top != this) {
        // Newly in the frame: the size the user gave the editor last time.
        const QSize size = RememberedSize();
        top->resize(size.isValid() ? size : top->size().expandedTo(DefaultSize));
    }
    top_ = top;
    if (NewTable)
        txtTableName->setFocus();
    else
        lvFieldsView->setFocus();
}

void TableEdit::Open(const QString &tableName)
{
    auto *editor = Forms::get<TableEdit>();
    if (tableName.isEmpty())
        editor->EditNewTable();
    else
        editor->EditExistingTable(tableName);
    editor->ShowEditor();
}

bool TableEdit::CloseOpenEditor()
{
    TableEdit *editor = Forms::find<TableEdit>();
    if (!editor)
        return true;
    if (!editor->CloseEditor(Msg::YesNoCancel))
        return false;
    editor->Unload(UnloadMode::Code);
    return true;
}

QWidget *TableEdit::topWidget()
{
    return top_ ? top_.data() : this;
}

bool TableEdit::QueryUnload(int unloadMode)
{
    if (unloadMode != UnloadMode::User)
        return false;
    return !CloseEditor(Msg::YesNo);
}

void TableEdit::FormUnload()
{
    if (DbDef)
        DbDef->SetProgressCallback({});
    if (top_ && top_.data() != this && !(top_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        RememberSize(top_->size());
    // The field dialog lists the open database's types: it goes with the editor.
    if (frmAddField *dlg = Forms::find<frmAddField>())
        dlg->Unload(UnloadMode::Code);
}

bool TableEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lvFieldsView) {
        if (Controls::IsDeleteKey(event)) {
            RemoveSelectedField();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
                EditSelectedField();
                return true;
            }
            // F2 when the menu's shortcut did not take it (the window not active).
            if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
                RenameSelectedField();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- state of the buttons ----------------------------------------------

int TableEdit::SelectedRow() const
{
    return Controls::SelectedRow(lvFieldsView);
}

void TableEdit::UpdateFieldButtons()
{
    const int n = lvFieldsView->topLevelItemCount();
    const int k = SelectedRow();
    // Editing and removing act on the selected row: without one they are off.
    cmdRemoveField->setEnabled(k >= 1);
    cmdEditField->setEnabled(k >= 1);
    mnuRenameField->setEnabled(k >= 1);
    // Hidden for types without an index; keep it out of reach there.
    cmdEditIndex->setEnabled(n > 0 && HasIdxColumn);
    if (n >= 2 && k >= 1) {
        cmdOrderDown->setEnabled(k < n);
        cmdOrderUp->setEnabled(k > 1);
    } else {
        cmdOrderDown->setEnabled(false);
        cmdOrderUp->setEnabled(false);
    }
}

void TableEdit::UpdateSaveButton()
{
    UpdateFieldButtons();
    if (txtTableName->text().isEmpty()) {
        cmdSaveTable->setEnabled(false);
        return;
    }
    const bool changed = FieldsEdited || TableNameChanged || lvFieldsView->topLevelItemCount() == 0 ||
                         IndexEdited || (CurTableFields && CurTableFields->IsReordered());
    cmdSaveTable->setEnabled(changed);
}

bool TableEdit::HasOutstandingChanges() const
{
    return TableNameChanged || cmdSaveTable->isEnabled();
}

// ---- handlers ----------------------------------------------------------

void TableEdit::txtTableName_Change()
{
    QString caption = BaseCaption + QStringLiteral(" - ") + txtTableName->text();
    if (NewTable) {
        caption += QStringLiteral(" (New)");
        TableNameChanged = true;
    } else {
        TableNameChanged = !Names::SameFolded(txtTableName->text(), InitialName);
    }
    setWindowTitle(caption);
    UpdateSaveButton();
}

void TableEdit::cmdEditTableName_Click()
{
    txtTableName->setEnabled(!txtTableName->isEnabled());
    if (txtTableName->isEnabled())
        txtTableName->setFocus();
}

void TableEdit::cmdAddField_Click()
{
    auto *dlg = FieldDialog();
    dlg->SetAddMode();
    dlg->SetHelpContext(HelpFieldAdd);
    Prompts::get().ShowModal(dlg);
}

frmAddField *TableEdit::FieldDialog()
{
    auto *dlg = Forms::get<frmAddField>();
    // Over the frame, where the user is looking, rather than wherever the
    // window system puts a window without an owner.
    if (!dlg->parentWidget())
        dlg->setParent(window(), dlg->windowFlags() | Qt::Dialog);
    return dlg;
}

void TableEdit::cmdEditField_Click()
{
    EditSelectedField();
}

void TableEdit::lvFieldsView_DblClick()
{
    EditSelectedField();
}

void TableEdit::lvFieldsView_Click()
{
    UpdateFieldButtons();
}

void TableEdit::EditSelectedField()
{
    const int k = SelectedRow();
    if (k < 1)
        return;
    // The field named by the selected row (the list is in field order).
    const QString name = lvFieldsView->topLevelItem(k - 1)->text(0);
    auto *dlg = FieldDialog();
    dlg->SetEditMode(name);
    dlg->SetHelpContext(HelpFieldEdit);
    Prompts::get().ShowModal(dlg);
    UpdateSaveButton();
}

void TableEdit::cmdRemoveField_Click()
{
    RemoveSelectedField();
}

void TableEdit::RemoveSelectedField()
{
    const int k = SelectedRow();
    if (k >= 1) {
        QTreeWidgetItem *item = lvFieldsView->topLevelItem(k - 1);
        const QString name = item->text(0);
        if (MsgBox(QStringLiteral("Remove Field ") + name + QStringLiteral("?"), Msg::YesNo | Msg::DefaultButton2,
                   QStringLiteral("Remove Field")) == Msg::Yes) {
            if (CurTableFields)
                CurTableFields->DelField(name);
            if (lvFieldsView->columnCount() == 3 && !item->text(2).isEmpty()) {
                if (IndexFields && IndexFields->Contains(name))
                    IndexFields->Remove(name);
                RenumberIdxColumn();
            }
            delete lvFieldsView->takeTopLevelItem(k - 1);
            FieldsEdited = true;
            if (lvFieldsView->topLevelItemCount() > 0)
                lvFieldsView->setCurrentItem(lvFieldsView->topLevelItem(0));
        }
    }
    UpdateSaveButton();
}

void TableEdit::mnuRenameField_Click()
{
    RenameSelectedField();
}

void TableEdit::RenameSelectedField()
{
    const int k = SelectedRow();
    if (k < 1)
        return;
    const QString name = lvFieldsView->topLevelItem(k - 1)->text(0);
    QString newName;
    auto *dlg = new frmRenameField(this);
    connect(dlg, &frmRenameField::renamed, this, [&newName](const QString &n) { newName = n; });
    dlg->SetField(name);
    Prompts::get().ShowModal(dlg);
    if (!newName.isEmpty())
        RenameField(name, newName);
    UpdateSaveButton();
}

bool TableEdit::RenameField(const QString &fieldName, const QString &newName)
{
    QString renamed = newName;
    if (!CurTableFields || !CurTableFields->RenameField(fieldName, renamed)) {
        MsgBox(Names::Upper(newName) + QStringLiteral(" not changed"), Msg::OKOnly);
        return false;
    }
    if (const int row = FindFieldRow(fieldName); row > 0)
        lvFieldsView->topLevelItem(row - 1)->setText(0, renamed);
    // The index names its fields: it follows the new name.
    if (IndexFields)
        if (const int at = IndexFields->IndexOf(fieldName); at > 0 && IndexFields->Rekey(at, renamed))
            IndexFields->Item(at)->SetName(renamed);
    FieldsEdited = true;
    UpdateSaveButton();
    return true;
}

void TableEdit::RenumberIdxColumn()
{
    if (!IndexFields)
        return;
    for (int i = IndexFields->Count(); i >= 1; --i) {
        const int j = FindFieldRow(IndexFields->Item(i)->Name());
        if (j > 0)
            lvFieldsView->topLevelItem(j - 1)->setText(2, QString::number(i));
    }
}

void TableEdit::RefreshIdxColumn()
{
    if (!HasIdxColumn)
        return;
    for (int r = 0; r < lvFieldsView->topLevelItemCount(); ++r)
        lvFieldsView->topLevelItem(r)->setText(2, QString());
    if (!IndexFields)
        return;
    for (int i = 1; i <= IndexFields->Count(); ++i) {
        const int j = FindFieldRow(IndexFields->Item(i)->Name());
        if (j > 0)
            lvFieldsView->topLevelItem(j - 1)->setText(2, QString::number(i));
    }
}

int TableEdit::FindFieldRow(const QString &fieldName) const
{
    // By the one rule for names: the index may spell a field as it is
    // stored, the list shows it in capitals.
    QStringList names;
    for (int r = 0; r < lvFieldsView->topLevelItemCount(); ++r)
        names << lvFieldsView->topLevelItem(r)->text(0);
    return Names::Find(names, fieldName).index + 1;
}

void TableEdit::cmdOrderDown_Click()
{
    MoveSelectedField(+1);
}

void TableEdit::cmdOrderUp_Click()
{
    MoveSelectedField(-1);
}

void TableEdit::MoveSelectedField(int step)
{
    const int k = SelectedRow();
    const int n = lvFieldsView->topLevelItemCount();
    const int p = k + step;
    if (k >= 1 && k <= n && p >= 1 && p <= n) {
        Controls::SwapRows(lvFieldsView, k, p);
        if (CurTableFields)
            CurTableFields->SwitchFields(k, p);
    }
    UpdateSaveButton();
}

void TableEdit::cmdEditIndex_Click()
{
    bool changed = false;
    auto *dlg = new frmIndexEdit(this);
    connect(dlg, &frmIndexEdit::indicesSaved, this, [&changed] { changed = true; });
    dlg->InformTablename(txtTableName->text());
    Prompts::get().ShowModal(dlg);
    if (changed) {
        IndexEdited = true;
        RefreshIdxColumn();
    }
    UpdateSaveButton();
}

std::optional<IndexRows> TableEdit::BuildIndexArray() const
{
    const auto type = OpenDbType();
    if (!IndexFields || IndexFields->Count() == 0 || !type || !type->SupportsIndex())
        return std::nullopt;
    IndexRows rows;
    for (int k = 1; k <= IndexFields->Count(); ++k) {
        const auto f = IndexFields->Item(k);
        rows.append({f->Name(), f->Ascending()});
    }
    return rows;
}

void TableEdit::cmdSaveTable_Click()
{
    if (SaveTable())
        Unload(UnloadMode::Code);
}

bool TableEdit::SaveTable()
{
    const QString text = txtTableName->text();
    if (lvFieldsView->topLevelItemCount() == 0) {
        if (MsgBox(QStringLiteral("You're saving NO fields - delete table ") + text + QStringLiteral("?"),
                   Msg::YesNo | Msg::DefaultButton2, QStringLiteral("Delete Table")) == Msg::Yes) {
            if (DbDef)
                DbDef->DeleteTable(text);
            return true;
        }
        return false;
    }
    // The table's own name goes back as it is stored, whatever the rules
    // for new names say of it; only a new name must follow them.
    const bool ownName = !NewTable && !text.isEmpty() && Names::SameFolded(text, InitialName);
    if (!ownName) {
        const NameRules::Check rule = NameRules::TableName(text);
        if (rule.fault == NameRules::Fault::BadChar) {
            QString bad;
            FindBadChar(text, bad);
            MsgBox(QStringLiteral("Bad Character in Tablename: ") + bad, Msg::OKOnly, QStringLiteral("Illegal Character"));
            return false;
        }
        if (!rule.ok()) {
            MsgBox(QStringLiteral("Tablename must begin with a non-numeric character"), Msg::OKOnly);
            return false;
        }
    }
    const QString name = ownName ? InitialName : Names::Upper(text);
    if (!DbDef || !DbDef->SetFields(name, BuildIndexArray()))
        return false;
    // Cancel there writes nothing and keeps every edit.
    if (!ConfirmPlan(name))
        return false;
    // A build that failed leaves the editor open with every edit, so one
    // wrong size can be corrected without typing the rest again.
    if (!RunSave(name))
        return false;
    cmdEditTableName->setEnabled(true);
    txtTableName->setEnabled(false);
    cmdSaveTable->setEnabled(false);
    return true;
}

namespace {
// An index as a plan writes it ("name, city DESC") with its fields as the list shows them.
QString ListedIndex(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QString descending = QStringLiteral(" DESC");
    QStringList parts = text.split(QStringLiteral(", "));
    for (QString &part : parts)
        part = part.endsWith(descending) ? ListedFieldName(part.chopped(descending.size())) + descending
                                         : ListedFieldName(part);
    return parts.join(QStringLiteral(", "));
}

// The plan with its fields as the field list shows them, so the plan
// window never shows one field in two spellings.
BuildPlan ListedPlan(BuildPlan plan)
{
    for (PlanChange &c : plan.changes) {
        if (c.kind == PlanChange::Kind::Index) {
            c.from = ListedIndex(c.from);
            c.to = ListedIndex(c.to);
        } else if (c.kind == PlanChange::Kind::Rename) {
            c.from = ListedFieldName(c.from);
            c.field = ListedFieldName(c.field);
            c.to = ListedFieldName(c.to);
        } else if (c.kind != PlanChange::Kind::RenameTable) {
            c.field = ListedFieldName(c.field);
        }
    }
    for (QString &warning : plan.warnings)
        warning = MainMod::AsListed(warning);
    return plan;
}
}

bool TableEdit::ConfirmPlan(const QString &name)
{
    QStringList sentences;
    try {
        // A plan that is refused asks nothing: the build refuses alike and
        // says why, as a failed save always has.
        sentences = BuildPlans::ConfirmSentences(ListedPlan(DbDef->PlanTable(name)));
    } catch (const std::exception &) {
        return true; // the build meets the same failure and reports it
    }
    if (sentences.isEmpty())
        return true;
    bool save = false;
    auto *dlg = new frmSavePlan(this);
    connect(dlg, &frmSavePlan::saveChosen, this, [&save] { save = true; });
    dlg->SetPlan(name, sentences);
    Prompts::get().ShowModal(dlg);
    if (!save)
        DbDef->DiscardFields();
    return save;
}

bool TableEdit::RunSave(const QString &name)
{
    progressName_ = name;
    DbDef->SetProgressCallback([this](qint64 done, qint64 total) { onProgress(done, total); });
    const bool ok = DbDef->SaveTable(name);
    DbDef->SetProgressCallback({});
    FinishProgress();
    return ok;
}

void TableEdit::onProgress(qint64 done, qint64 total)
{
    const bool first = !progress_;
    if (first) {
        if (total < LargeTableRows || done >= total)
            return;
        progress_ = new QProgressDialog(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        progress_->setObjectName(QStringLiteral("SaveProgress"));
        progress_->setWindowTitle(Prompts::appTitle());
        progress_->setCancelButton(nullptr);
        progress_->setWindowModality(Qt::ApplicationModal);
        progress_->setMinimumDuration(0);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setRange(0, 1000);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        progress_->show();
    }
    progress_->setLabelText(QStringLiteral("Saving table %1: %2 of %3 records").arg(progressName_, Messages::Count(done), Messages::Count(total)));
    // Painted at once, not only at the engine's next report, which a table
    // copied in one step may never make.
    if (first)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // A modal progress dialog keeps the screen painted as it is set.
    progress_->setValue(total > 0 ? int(qMin<qint64>(done, total) * 1000 / total) : 0);
    if (done >= total)
        FinishProgress();
}

void TableEdit::FinishProgress()
{
    if (!progress_)
        return;
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
    QGuiApplication::restoreOverrideCursor();
}

bool TableEdit::CloseEditor(int buttons)
{
    if (!HasOutstandingChanges())
        return true;
    switch (AskSaveChanges(buttons)) {
    case Msg::Yes:
        // Saving on the way out takes the same checks as Save; when they
        // stop it, the editor stays open with the edits.
        return SaveTable();
    case Msg::No:
        if (DbDef)
            DbDef->CancelEdits();
        CurTableFields.reset();
        return true;
    default:
        return false;
    }
}

void TableEdit::cmdExit_Click()
{
    if (CloseEditor(Msg::YesNoCancel))
        Unload(UnloadMode::Code);
}
