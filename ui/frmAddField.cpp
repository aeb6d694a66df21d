/*
 * A modal dialog that adds fields to, or changes one field of, the table held in CurTableFields.
 * The constructor builds and lays out the controls and ends with Form_Load, which fills the type
 * list from FieldTypes and clears the inputs. SetAddMode or SetEditMode then picks the mode, and
 * in edit mode the name and type are locked so only size and decimals can change. Every input
 * change runs CheckWithEngine, which shows DbDef's refusal of the field as typed, while
 * settingInputs_ holds that check back during filling done by code. OK runs AcceptField, which
 * writes to CurTableFields and tells any open TableEdit.
 */
#include "ui/frmAddField.h"

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/Names.h"
#include "model/VbError.h"
#include "ui/Help.h"
#include "seam/Prompts.h"
#include "ui/TableEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

using namespace MainMod;

namespace {
// The size box takes at least this many characters; cboFieldType_Click widens it when a type's
// default size has more digits.
constexpr int DefaultSizeChars = 5;

// Text of digits (already checked) to a 16-bit value; a value that does not
// fit is a run-time overflow, as the field set holds 16-bit sizes.
qint16 ToInt16(const QString &digits)
{
    // The text holds only digits, so the value is never negative; text too long for 64 bits fails
    // toLongLong and is an overflow too.
    bool ok = false;
    const qlonglong v = digits.toLongLong(&ok);
    // For example "40000" parses to 40000, which is above 32767 and throws.
    if (!ok || v > 32767)
        throw VbError(VbError::Overflow, QStringLiteral("Overflow"));
    return qint16(v);
}

// The field's place in the field order (the table editor lists that order).
int FieldOrderPosition(const QString &name)
{
    // 0 means no place; the caller then selects row 1.
    if (!CurTableFields || CurTableFields->FieldCount() < 1)
        return 0;
    QStringList names;
    for (const FieldRow &row : CurTableFields->GetFields())
        names << row.name;
    // The found index plus one is the row number passed to FillTableEditor.
    return Names::Find(names, name).index + 1;
}
}

frmAddField::frmAddField()
{
    setObjectName(QStringLiteral("frmAddField"));
    setModal(true);

    lblLabels[0] = new QLabel(QStringLiteral(" Name: "), this);
    lblLabels[1] = new QLabel(QStringLiteral(" Type: "), this);
    lblLabels[2] = new QLabel(QStringLiteral(" Size: "), this);
    txtFieldName = new QLineEdit(this);
    txtFieldName->setObjectName(QStringLiteral("txtFieldName"));
    txtFieldName->setToolTip(QStringLiteral("Name of Field"));
    cboFieldType = new QComboBox(this);
    cboFieldType->setObjectName(QStringLiteral("cboFieldType"));
    cboFieldType->setEditable(false);
    txtFieldSize = new QLineEdit(this);
    txtFieldSize->setObjectName(QStringLiteral("txtFieldSize"));
    txtFieldSize->setToolTip(QStringLiteral("Maximum Size of Field"));
    txtFieldSize->setMaxLength(DefaultSizeChars);
    lblDecimals = new QLabel(QStringLiteral("Decimal Places:"), this);
    txtDecimals = new QLineEdit(this);
    txtDecimals->setObjectName(QStringLiteral("txtDecimals"));
    txtDecimals->setToolTip(QStringLiteral("# Decimal places allowed for field type"));
    txtDecimals->setMaxLength(2);
    lblLabels[0]->setBuddy(txtFieldName);
    lblLabels[1]->setBuddy(cboFieldType);
    lblLabels[2]->setBuddy(txtFieldSize);
    lblDecimals->setBuddy(txtDecimals);

    lblRefusal = new QLabel(this);
    lblRefusal->setObjectName(QStringLiteral("lblRefusal"));
    lblRefusal->setWordWrap(true);
    lblRefusal->setTextFormat(Qt::PlainText);
    lblRefusal->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for a sentence of the engine's, whether or not one is shown.
    lblRefusal->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Four lines of fixed height, so the dialog does not grow when a refusal appears.
    lblRefusal->setFixedHeight(lblRefusal->fontMetrics().lineSpacing() * 4);

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // Enter triggers OK; Close never becomes the default.
    cmdOK->setDefault(true);
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(lblLabels[0], 0, 0);
    grid->addWidget(txtFieldName, 0, 1, 1, 3);
    grid->addWidget(lblLabels[1], 1, 0);
    grid->addWidget(cboFieldType, 1, 1, 1, 3);
    grid->addWidget(lblLabels[2], 2, 0);
    grid->addWidget(txtFieldSize, 2, 1);
    grid->addWidget(lblDecimals, 2, 2);
    grid->addWidget(txtDecimals, 2, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdClose);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addWidget(lblRefusal);
    outer->addLayout(buttons);

    // One width and one layout for every type: the number boxes are as wide
    // as the most digits they take, and the decimals keep their place while
    // a type without them hides them, so the dialog never changes size.
    const int digit = txtFieldSize->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // A line edit's own hint is 17 x-widths and its frame and margins.
    const int frame = txtFieldSize->sizeHint().width() - txtFieldSize->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17;
    // One digit wider than the default limits of 5 and 2 characters.
    txtFieldSize->setFixedWidth(digit * 6 + frame);
    txtDecimals->setFixedWidth(digit * 3 + frame);
    for (QWidget *w : {static_cast<QWidget *>(lblDecimals), static_cast<QWidget *>(txtDecimals)}) {
        QSizePolicy policy = w->sizePolicy();
        // A hidden decimals box still takes its space, so the row does not shift.
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    grid->setColumnStretch(1, 1);
    // Wide enough for a sentence to take a few lines, not a column of words.
    txtFieldName->setMinimumWidth(txtFieldName->fontMetrics().averageCharWidth() * 36);
    // The dialog is fixed to its layout's size hint.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    connect(txtFieldName, &QLineEdit::textChanged, this, &frmAddField::txtFieldName_Change);
    connect(cboFieldType, &QComboBox::currentIndexChanged, this, &frmAddField::cboFieldType_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmAddField::cmdOK_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmAddField::cmdClose_Click);
    // After the handlers above: the type's rules are in place when it runs.
    connect(txtFieldName, &QLineEdit::textChanged, this, &frmAddField::CheckWithEngine);
    connect(cboFieldType, &QComboBox::currentIndexChanged, this, &frmAddField::CheckWithEngine);
    connect(txtFieldSize, &QLineEdit::textChanged, this, &frmAddField::CheckWithEngine);
    connect(txtDecimals, &QLineEdit::textChanged, this, &frmAddField::CheckWithEngine);

    // Runs after the connections above, so the first reset already has its handlers in place.
    Form_Load();
}

frmAddField::~frmAddField() = default;

void frmAddField::Form_Load()
{
    setWindowTitle(QStringLiteral("Add Field"));
    cmdOK->setText(QStringLiteral("&OK"));
    cmdClose->setText(QStringLiteral("&Close"));
    // The blocker lasts to the end, including ResetInputs. No per-item handler runs while the list
    // fills, and adding the first item makes index 0 current without a signal.
    const QSignalBlocker block(cboFieldType);
    cboFieldType->clear();
    if (FieldTypes)
        for (int i = 1; i <= FieldTypes->Count(); ++i)
            cboFieldType->addItem(FieldTypes->Item(i)->fDesc, i);
    ResetInputs();
}

void frmAddField::SetHelpContext(int contextId)
{
    // Installing the same help context again is skipped.
    if (contextId == helpContext_)
        return;
    helpContext_ = contextId;
    Help::InstallF1(this, contextId);
}

void frmAddField::ResetInputs()
{
    {
        // Checks fired by the signals below return early; the rollback restores the flag before
        // the single check at the end.
        const QScopedValueRollback filling(settingInputs_, true);
        txtFieldName->clear();
        // textChanged fires only on a real change, so OK is disabled directly even if the name was
        // already empty.
        txtFieldName_Change();
        if (cboFieldType->count() > 0)
            SelectType(0);
        // ApplyTypeRules enables the decimals again only for a type that has them.
        txtDecimals->setEnabled(false);
        ApplyTypeRules();
    }
    CheckWithEngine();
}

// Selects a type entry with the effects of a selection, also when it is
// already the selected one.
void frmAddField::SelectType(int index)
{
    // Setting the index a combo box already has emits no signal, so the handler is called
    // directly. This is the case right after Form_Load, where index 0 is already current.
    if (cboFieldType->currentIndex() == index) {
        cboFieldType_Click();
    } else {
        cboFieldType->setCurrentIndex(index); // runs cboFieldType_Click
    }
}

void frmAddField::txtFieldName_Change()
{
    cmdOK->setEnabled(!txtFieldName->text().isEmpty());
}

void frmAddField::cboFieldType_Click()
{
    // The type is looked up by its description, the entry's text.
    const auto type = FieldTypes ? FieldTypes->Item(cboFieldType->currentText()) : nullptr;
    if (!type)
        return;
    const QString size = QString::number(type->fDefSize);
    // For example a default size of 255 is 3 characters, so the limit stays max(5, 3) = 5.
    txtFieldSize->setMaxLength(qMax(DefaultSizeChars, int(size.size())));
    txtFieldSize->setText(size);
    // The default size stays fixed unless ApplyTypeRules finds a varying-size type.
    txtFieldSize->setEnabled(false);
    ApplyTypeRules();
}

void frmAddField::ApplyTypeRules()
{
    const auto type = FieldTypes ? FieldTypes->Item(cboFieldType->currentText()) : nullptr;
    if (!type)
        return;
    if (type->fVaryingSize) {
        txtFieldSize->setEnabled(true);
        // The limit is the number of digits of the largest size; a maximum of 255 allows 3
        // characters.
        txtFieldSize->setMaxLength(int(QString::number(MaxSize(*type)).size()));
    }
    if (type->fDecimalPoint) {
        txtDecimals->setEnabled(true);
        txtDecimals->setVisible(true);
        lblDecimals->setVisible(true);
        // Every time the rules are applied, decimals reset to 2; SetEditMode overwrites this with
        // the stored value.
        txtDecimals->setText(QStringLiteral("2"));
    } else {
        txtDecimals->setEnabled(false);
        txtDecimals->setVisible(false);
        lblDecimals->setVisible(false);
    }
}

void frmAddField::SetAddMode()
{
    setWindowTitle(QStringLiteral("Add Field"));
    txtFieldName->setEnabled(true);
    cboFieldType->setEnabled(true);
    Mode_ = AddMode;
}

void frmAddField::SetEditMode(const QString &fieldName)
{
    setWindowTitle(QStringLiteral("Edit Field"));
    txtFieldName->setEnabled(false);
    cboFieldType->setEnabled(false);
    Mode_ = EditMode;
    // If the field is not found, the early return lets the rollback restore the flag, and no
    // engine check runs.
    const QScopedValueRollback filling(settingInputs_, true);
    OrigStoredName = fieldName;
    txtFieldName->setText(fieldName);
    // GetField fills OrigType, OrigLength and OrigDecimals, which FieldDiffers and MaxSize compare
    // against later.
    if (!CurTableFields || !CurTableFields->GetField(fieldName, OrigType, OrigLength, OrigDecimals))
        return;
    // A loaded field goes to the engine under the name it is stored by.
    OrigStoredName = CurTableFields->StoredNameOf(fieldName);
    // An empty description with a code looks the type up by its code.
    const auto byCode = FieldTypes ? FieldTypes->Item(QString(), OrigType) : nullptr;
    const QString desc = byCode ? byCode->fDesc : QString();
    int found = cboFieldType->findText(desc, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (found < 0)
        found = cboFieldType->count() - 1; // the search ran to the end of the list
    if (found >= 0)
        SelectType(found);
    // Overwrites the default size that SelectType just set with the stored length.
    txtFieldSize->setText(QString::number(OrigLength));
    const auto type = FieldTypes ? FieldTypes->Item(desc) : nullptr;
    // Shows the stored decimals in place of the 2 that ApplyTypeRules set.
    if (type && type->fDecimalPoint) {
        txtDecimals->setEnabled(true);
        txtDecimals->setVisible(true);
        lblDecimals->setVisible(true);
        txtDecimals->setText(QString::number(OrigDecimals));
    }
    settingInputs_ = false;
    CheckWithEngine();
}

std::optional<FieldRow> frmAddField::InputField() const
{
    const auto type = FieldTypes ? FieldTypes->Item(cboFieldType->currentText()) : nullptr;
    // Incomplete input gives no candidate, so CheckWithEngine clears any refusal.
    if (!type || txtFieldName->text().isEmpty() || !IsAllDigits(txtFieldSize->text()))
        return std::nullopt;
    if (txtDecimals->isEnabled() && !IsAllDigits(txtDecimals->text()))
        return std::nullopt;
    // An unchanged field is the database's own: nothing to refuse.
    if (Mode_ == EditMode && !FieldDiffers())
        return std::nullopt;
    bool ok = false;
    // At most 9 digits fit a 32-bit int: 999999999 is below 2147483647.
    const qint32 size = txtFieldSize->text().left(9).toInt(&ok);
    const qint32 decimals = txtDecimals->isEnabled() ? txtDecimals->text().toInt() : 0;
    if (!ok)
        return std::nullopt;
    // Names typed in add mode are uppercased; edit mode uses the name the field is stored by.
    const QString name = Mode_ == AddMode ? Names::Upper(txtFieldName->text()) : OrigStoredName;
    return FieldRow{name, type->fType, size, decimals};
}

void frmAddField::CheckWithEngine()
{
    if (settingInputs_)
        return;
    const auto field = InputField();
    // With no candidate or no DbDef the refusal is empty, and the label is cleared.
    const QString refusal = field && DbDef ? DbDef->CheckField(*field) : QString();
    lblRefusal->setText(refusal);
    lblRefusal->setToolTip(refusal);
}

bool frmAddField::FieldDiffers() const
{
    // The type of the selected entry against the stored type (both codes).
    const auto selected = FieldTypes ? FieldTypes->Item(cboFieldType->currentData().toInt()) : nullptr;
    if (!selected || selected->fType != OrigType)
        return true;
    const auto orig = FieldTypes->Item(QString(), OrigType);
    if (!orig)
        return true;
    // The comparison is on text, so "010" against a stored 10 counts as changed.
    if (orig->fVaryingSize && txtFieldSize->text() != QString::number(OrigLength))
        return true;
    if (orig->fDecimalPoint)
        return txtDecimals->text() != QString::number(OrigDecimals);
    return false;
}

qint32 frmAddField::MaxSize(const FieldTypeInfo &type) const
{
    // A stored field keeps a size beyond the catalogue's maximum for new
    // fields (wide numbers from other programs) while its type stays.
    if (Mode_ == EditMode && type.fType == OrigType)
        return qMax<qint32>(type.fMaxSize, OrigLength);
    return type.fMaxSize;
}

void frmAddField::ShowSizeTooBig(qint32 typeCode)
{
    const auto type = FieldTypes ? FieldTypes->Item(QString(), typeCode) : nullptr;
    if (!type)
        return;
    MsgBox(QStringLiteral("Size is too large for type '") + type->fDesc + QStringLiteral(".'  Max size allowed is ") +
               QString::number(MaxSize(*type)) + QStringLiteral("."),
           Msg::OKOnly, type->fDesc + QStringLiteral(" Size too big"));
}

void frmAddField::cmdOK_Click()
{
    if (txtFieldName->text().isEmpty())
        return; // OK is disabled then
    bool done = false;
    try {
        // All checks and conversions, including the overflow from ToInt16, happen inside
        // AcceptField.
        done = AcceptField();
    } catch (const std::exception &e) {
        // Nothing has been written: every check and conversion runs before
        // the field set is touched. The dialog stays as it is.
        MsgBox(ReportError(e), Msg::OKOnly);
        return;
    }
    if (!done)
        return;
    // Edit mode closes after one field; add mode clears the inputs for the next field.
    if (Mode_ == EditMode) {
        Unload(UnloadMode::Code);
    } else {
        ResetInputs();
        txtFieldName->setFocus();
    }
}

bool frmAddField::AcceptField()
{
    const QString text = txtFieldName->text();
    // The name rules are for new names: a field being edited keeps its name.
    if (Mode_ == AddMode && !NewFieldNameOK(text))
        return false;
    const auto type = FieldTypes ? FieldTypes->Item(cboFieldType->currentText()) : nullptr;
    if (!type)
        throw VbError(VbError::ObjectRequired, QStringLiteral("No field type is selected"));
    const qint16 typeCode = qint16(type->fType);

    if (!IsAllDigits(txtFieldSize->text())) {
        MsgBox(QStringLiteral("Field Size must be an integer value"), Msg::OKOnly, QStringLiteral("Field Size Type error"));
        txtFieldSize->setFocus();
        return false;
    }
    bool ok = false;
    const qlonglong wide = txtFieldSize->text().toLongLong(&ok);
    // The 64-bit value is tested first, so a size over the maximum gets the size message. A size
    // the maximum allows but above 32767 still throws Overflow from ToInt16, and so does digit
    // text too long for 64 bits.
    if (ok && wide > MaxSize(*type)) {
        ShowSizeTooBig(typeCode);
        return false;
    }
    const qint16 size = ToInt16(txtFieldSize->text());

    qint16 decimals = 0;
    if (txtDecimals->isEnabled()) {
        if (!IsAllDigits(txtDecimals->text())) {
            MsgBox(QStringLiteral("Decimal places must be an integer value"), Msg::OKOnly,
                   QStringLiteral("Decimals Type error"));
            txtDecimals->setFocus();
            return false;
        }
        decimals = ToInt16(txtDecimals->text());
    }
    // In edit mode the name is passed on exactly as shown in the locked box.
    QString name = Mode_ == AddMode ? Names::Upper(text) : text;
    if (!CurTableFields)
        throw VbError(VbError::ObjectRequired, QStringLiteral("No table is being edited"));
    // What the database type would refuse at save is refused here, in the
    // engine's words, while the field can still be corrected.
    if (DbDef && (Mode_ == AddMode || FieldDiffers())) {
        const QString refusal =
            DbDef->CheckField({Mode_ == AddMode ? name : OrigStoredName, typeCode, size, decimals});
        if (!refusal.isEmpty()) {
            MsgBox(refusal, Msg::OKOnly, QStringLiteral("Field Definition Error"));
            return false;
        }
    }
    // With no open editor, the field set is still updated.
    TableEdit *editor = Forms::find<TableEdit>();

    if (Mode_ == AddMode) {
        // A refused add shows a message but still answers true, so the inputs are cleared as after
        // a success.
        if (CurTableFields->AddTableField(name, typeCode, size, decimals)) {
            if (editor) {
                editor->AddField(name, typeCode, size);
                editor->SetEditMade();
            }
        } else {
            MsgBox(name + QStringLiteral(" not added"), Msg::OKOnly);
        }
        return true;
    }

    // An unchanged field writes nothing, yet the dialog still closes.
    if (FieldDiffers()) {
        if (CurTableFields->ChangeTableField(name, typeCode, size, decimals)) {
            if (editor) {
                editor->EditsMade();
                const int position = FieldOrderPosition(name);
                // The whole list is refilled so the changed type and size show, and the edited
                // field's row is selected again.
                editor->FillTableEditor(position > 0 ? position : 1);
            }
        } else {
            MsgBox(name + QStringLiteral(" not changed"), Msg::OKOnly);
        }
    }
    return true;
}

void frmAddField::cmdClose_Click()
{
    Unload(UnloadMode::Code);
}

void frmAddField::reject()
{
    // Escape and the close box take the same unload path as Close.
    cmdClose_Click();
}

void frmAddField::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus goes to the first input the mode lets the user change.
    if (Mode_ == AddMode)
        txtFieldName->setFocus();
    else if (txtFieldSize->isEnabled())
        txtFieldSize->setFocus();
    else if (txtDecimals->isEnabled())
        txtDecimals->setFocus();
    else
        cmdOK->setFocus();
}
