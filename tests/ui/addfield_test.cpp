// The field dialog: its checks, messages and titles, what it writes into the
// field set and what it tells the table editor.

#include "tests/ui/EditorFixture.h"

#include <QLabel>
#include <QTest>

using namespace editors_test;

namespace {

class AddFieldTest : public MemoryEditorTest {
protected:
    TableEdit *editor = nullptr;

    void SetUp() override
    {
        MemoryEditorTest::SetUp();
        editor = OpenExisting(QStringLiteral("ORDERS"));
        ASSERT_NE(editor, nullptr);
    }

    // Opens Add Field and runs the script inside it; the dialog is closed afterwards.
    void InAddDialog(const std::function<void(frmAddField *)> &script)
    {
        prompts->onModal([script](QWidget *w) {
            auto *d = qobject_cast<frmAddField *>(w);
            ASSERT_NE(d, nullptr);
            script(d);
            if (!d->isUnloaded())
                d->cmdClose->click();
        });
        editor->cmdAddField->click();
    }
};

TEST_F(AddFieldTest, EveryCheckHasItsMessageAndTitle)
{
    struct Case {
        FieldInput input;
        QString text, title;
    };
    const QList<Case> cases = {
        {{"cust no", "Character", "", ""}, "Bad Character in Fieldname: <space>", "Illegal Character"},
        {{"a.b(c", "Character", "", ""}, "Bad Character in Fieldname: (", "Illegal Character"},
        {{"b", "Character", "", ""}, "Duplicate Field.  You must choose a different Field Name.", "Duplicate Field Name"},
        {{"X", "Character", "12a", ""}, "Field Size must be an integer value", "Field Size Type error"},
        {{"X", "Character", "-5", ""}, "Field Size must be an integer value", "Field Size Type error"},
        {{"X", "Character", "255", ""}, "Size is too large for type 'Character.'  Max size allowed is 254.",
         "Character Size too big"},
        {{"X", "Numeric", "10", "x"}, "Decimal places must be an integer value", "Decimals Type error"},
        {{"X", "Numeric", "10", " "}, "Decimal places must be an integer value", "Decimals Type error"},
    };
    InAddDialog([&](frmAddField *d) {
        for (const Case &c : cases) {
            prompts->calls.clear();
            Type(d, c.input);
            d->cmdOK->click();
            ASSERT_EQ(prompts->messages().size(), 1) << c.input.name.toStdString();
            EXPECT_EQ(prompts->lastMessage().text, c.text);
            EXPECT_EQ(prompts->lastMessage().title, c.title);
            EXPECT_EQ(prompts->lastMessage().buttons, Msg::OKOnly);
            EXPECT_EQ(d->txtFieldName->text(), c.input.name) << "inputs stay as they were";
        }
        // An empty size, typed by the user.
        prompts->calls.clear();
        Type(d, {"X", "Character", "", ""});
        d->txtFieldSize->clear();
        d->cmdOK->click();
        EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Field Size must be an integer value"));
    });
    EXPECT_EQ(MainMod::CurTableFields->FieldCount(), 3) << "nothing written";
    EXPECT_FALSE(editor->cmdSaveTable->isEnabled());
}

TEST_F(AddFieldTest, AddingStaysOpenAndResetsForTheNextField)
{
    InAddDialog([&](frmAddField *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Add Field"));
        EXPECT_EQ(d->HelpContextID(), TableEdit::HelpFieldAdd);
        EXPECT_FALSE(d->cmdOK->isEnabled());
        EXPECT_EQ(d->lblLabels[0]->text(), QStringLiteral(" Name: "));
        QTest::keyClicks(d->txtFieldName, QStringLiteral("CustNo"));
        EXPECT_TRUE(d->cmdOK->isEnabled());
        d->txtFieldSize->selectAll();
        QTest::keyClicks(d->txtFieldSize, QStringLiteral("254")); // the maximum is accepted
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        EXPECT_TRUE(prompts->messages().isEmpty());
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(d->txtFieldName->text().isEmpty());
        EXPECT_EQ(d->cboFieldType->currentIndex(), 0);
        EXPECT_FALSE(d->cmdOK->isEnabled());
        EXPECT_EQ(d->focusWidget(), d->txtFieldName);

        // The Enter key accepts, as OK does.
        QTest::keyClicks(d->txtFieldName, QStringLiteral("when"));
        d->cboFieldType->setCurrentIndex(d->cboFieldType->findText(QStringLiteral("Date")));
        d->txtDecimals->setText(QStringLiteral("7")); // hidden for Date: stored as 0
        QTest::keyClick(d->txtFieldName, Qt::Key_Return);
    });
    qint16 type = 0, length = 0, decimals = 0;
    ASSERT_TRUE(MainMod::CurTableFields->GetField(QStringLiteral("CUSTNO"), type, length, decimals));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(length, 254);
    ASSERT_TRUE(MainMod::CurTableFields->GetField(QStringLiteral("WHEN"), type, length, decimals));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(decimals, 0);
    EXPECT_EQ(Rows(editor->lvFieldsView).mid(3), (QStringList{"CUSTNO|Character(254)|", "WHEN|Date|"}));
    EXPECT_TRUE(editor->cmdSaveTable->isEnabled());
    EXPECT_EQ(Forms::find<frmAddField>(), nullptr) << "Close unloads the dialog";
}

TEST_F(AddFieldTest, ChoosingATypeResetsSizeAndDecimals)
{
    InAddDialog([&](frmAddField *d) {
        d->cboFieldType->setCurrentIndex(d->cboFieldType->findText(QStringLiteral("Numeric")));
        EXPECT_EQ(d->txtFieldSize->text(), QStringLiteral("10"));
        EXPECT_TRUE(d->txtFieldSize->isEnabled());
        EXPECT_EQ(d->txtFieldSize->maxLength(), 2);
        EXPECT_EQ(d->txtDecimals->text(), QStringLiteral("2"));
        EXPECT_TRUE(d->txtDecimals->isVisibleTo(d));
        EXPECT_TRUE(d->lblDecimals->isVisibleTo(d));
        d->txtFieldSize->setText(QStringLiteral("15"));
        d->txtDecimals->setText(QStringLiteral("4"));
        d->cboFieldType->setCurrentIndex(d->cboFieldType->findText(QStringLiteral("Date")));
        EXPECT_FALSE(d->txtFieldSize->isEnabled());
        EXPECT_EQ(d->txtFieldSize->text(), QStringLiteral("8"));
        EXPECT_FALSE(d->txtDecimals->isVisibleTo(d));
        d->cboFieldType->setCurrentIndex(d->cboFieldType->findText(QStringLiteral("Numeric")));
        EXPECT_EQ(d->txtFieldSize->text(), QStringLiteral("10"));
        EXPECT_EQ(d->txtDecimals->text(), QStringLiteral("2"));
    });
}

TEST_F(AddFieldTest, SizeThatDoesNotFitSixteenBitsIsReportedAndNothingWritten)
{
    InAddDialog([&](frmAddField *d) {
        Type(d, {"huge", "Big", "40000", ""});
        d->cmdOK->click();
        ASSERT_EQ(prompts->messages().size(), 1);
        EXPECT_TRUE(prompts->lastMessage().text.startsWith(QStringLiteral("The following Error occurred:\r\n\r\n")));
        EXPECT_TRUE(prompts->lastMessage().text.endsWith(QStringLiteral(" : 6")));
        EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
        EXPECT_EQ(d->txtFieldName->text(), QStringLiteral("huge"));
    });
    EXPECT_FALSE(MainMod::CurTableFields->FieldExists(QStringLiteral("HUGE")));
    EXPECT_EQ(editor->lvFieldsView->topLevelItemCount(), 3);
}

TEST_F(AddFieldTest, EditModeWritesOnlyRealChanges)
{
    // Unchanged: closes, writes nothing, the table is not marked edited.
    SelectRow(editor->lvFieldsView, 2); // B, Numeric(8,2)
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit Field"));
        EXPECT_FALSE(d->txtFieldName->isEnabled());
        EXPECT_FALSE(d->cboFieldType->isEnabled());
        EXPECT_EQ(d->cboFieldType->currentText(), QStringLiteral("Numeric"));
        EXPECT_EQ(d->txtFieldSize->text(), QStringLiteral("8"));
        EXPECT_EQ(d->txtDecimals->text(), QStringLiteral("2"));
        d->cmdOK->click();
        EXPECT_TRUE(d->isUnloaded());
    });
    editor->cmdEditField->click();
    EXPECT_FALSE(editor->cmdSaveTable->isEnabled());
    FlushDeletes();

    // Changed decimals: written, list rebuilt, row of B selected.
    SelectRow(editor->lvFieldsView, 2);
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        d->txtDecimals->setText(QStringLiteral("3"));
        d->cmdOK->click();
    });
    editor->cmdEditField->click();
    qint16 type = 0, length = 0, decimals = 0;
    ASSERT_TRUE(MainMod::CurTableFields->GetField(QStringLiteral("B"), type, length, decimals));
    EXPECT_EQ(decimals, 3);
    EXPECT_EQ(editor->SelectedRow(), 2);
    EXPECT_TRUE(editor->cmdSaveTable->isEnabled());
    EXPECT_TRUE(prompts->messages().isEmpty());
}

TEST_F(AddFieldTest, EditModeKeepsBadInputOpen)
{
    SelectRow(editor->lvFieldsView, 1); // A, Character(10)
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        d->txtFieldSize->setText(QStringLiteral("999"));
        d->cmdOK->click();
        EXPECT_FALSE(d->isUnloaded());
        d->txtFieldSize->setText(QStringLiteral("20"));
        d->cmdOK->click();
        EXPECT_TRUE(d->isUnloaded());
    });
    editor->cmdEditField->click();
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Character Size too big"));
    EXPECT_EQ(Rows(editor->lvFieldsView).first(), QStringLiteral("A|Character(20)|1"));
}

} // namespace

namespace {
// The dialog keeps one size and one layout whatever type is chosen: the
// size box does not shrink, the decimals keep their place when hidden.
TEST_F(AddFieldTest, OneSizeAndLayoutForEveryType)
{
    InAddDialog([](frmAddField *d) {
        QApplication::processEvents();
        const QSize size = d->size();
        const QRect sizeBox = d->txtFieldSize->geometry();
        const QRect decimals = d->txtDecimals->geometry();
        for (int i = 0; i < d->cboFieldType->count(); ++i) {
            SCOPED_TRACE(d->cboFieldType->itemText(i).toStdString());
            d->cboFieldType->setCurrentIndex(i);
            QApplication::processEvents();
            EXPECT_EQ(d->size(), size);
            EXPECT_EQ(d->txtFieldSize->geometry(), sizeBox);
            EXPECT_EQ(d->txtDecimals->geometry(), decimals);
        }
        // Five digits fit the size box.
        EXPECT_GE(d->txtFieldSize->contentsRect().width(), d->fontMetrics().horizontalAdvance(QStringLiteral("32767")));
    });
}
} // namespace

namespace {
// What the database type refuses shows as it is typed, in the engine's
// words, and OK refuses it there; an unchanged field is never asked about.
// The engine is asked about the field of the table being edited.
TEST_F(AddFieldTest, TheEngineSaysAtOnceWhatItWouldRefuse)
{
    QStringList asked;
    engine->checkField = [&asked](const FieldRow &f, const QString &table) {
        asked << QStringLiteral("%1 %2(%3,%4) in %5").arg(f.name).arg(f.type).arg(f.length).arg(f.decimals).arg(table);
        return f.length == 0 ? QStringLiteral("The field %1 cannot be 0 long.").arg(f.name) : QString();
    };
    InAddDialog([&](frmAddField *d) {
        EXPECT_EQ(d->lblRefusal->text(), QString());
        Type(d, {"price", "Numeric", "0", "2"});
        EXPECT_EQ(d->lblRefusal->text(), QStringLiteral("The field PRICE cannot be 0 long."));
        EXPECT_EQ(asked.last(), QStringLiteral("PRICE 2(0,2) in ORDERS"));
        d->cmdOK->click();
        EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("The field PRICE cannot be 0 long."));
        EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Field Definition Error"));
        EXPECT_EQ(d->txtFieldName->text(), QStringLiteral("price")) << "the dialog stays as it is";
        d->txtFieldSize->setText(QStringLiteral("9"));
        EXPECT_EQ(d->lblRefusal->text(), QString());
        d->cmdOK->click();
    });
    EXPECT_TRUE(MainMod::CurTableFields->FieldExists(QStringLiteral("PRICE")));
    EXPECT_EQ(prompts->messages().size(), 1);

    // Editing: the stored field as it is asks nothing; a change is asked about.
    asked.clear();
    SelectRow(editor->lvFieldsView, 1);
    prompts->onModal([&](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        EXPECT_EQ(d->lblRefusal->text(), QString());
        EXPECT_TRUE(asked.isEmpty());
        d->txtFieldSize->setText(QStringLiteral("0"));
        EXPECT_EQ(d->lblRefusal->text(), QStringLiteral("The field A cannot be 0 long."));
        d->cmdOK->click();
        EXPECT_FALSE(d->isUnloaded());
        d->cmdClose->click();
    });
    editor->cmdEditField->click();
    EXPECT_EQ(Rows(editor->lvFieldsView).first(), QStringLiteral("A|Character(10)|1"));
    FlushDeletes();

    // A new table has no table to check against yet.
    editor->cmdExit->click();
    prompts->answer(Msg::No);
    FlushDeletes();
    TableEdit *fresh = OpenNew();
    asked.clear();
    prompts->onModal([&](QWidget *w) {
        Type(qobject_cast<frmAddField *>(w), {"id", "Integer", "", ""});
        qobject_cast<frmAddField *>(w)->cmdClose->click();
    });
    fresh->cmdAddField->click();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last(), QStringLiteral("ID 5(4,0) in "));
}

// On a real dBASE folder: a name longer than dBASE holds, and decimals the
// size cannot hold, are told in the dialog and refused there.
TEST_F(AddFieldTest, DbaseRulesComeFromTheEngine)
{
    Forms::unloadAll();
    FlushDeletes();
    memory.reset();
    MainMod::DbDef = std::make_shared<DBDefClass>();
    ASSERT_TRUE(Create(dir.path(), DbaseFolderType));
    TableEdit *e = OpenNew();
    prompts->onModal([&](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        Type(d, {"customer_no", "Character", "10", ""});
        EXPECT_EQ(d->lblRefusal->text(),
                  QStringLiteral("Field CUSTOMER_NO: the name is 11 characters long; a dBASE field name holds 1 to 10."));
        d->cmdOK->click();
        EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Field Definition Error"));
        Type(d, {"price", "Numeric", "5", "4"});
        EXPECT_TRUE(d->lblRefusal->text().contains(QStringLiteral("at most 3 decimal places"))) 
            << d->lblRefusal->text().toStdString();
        d->txtDecimals->setText(QStringLiteral("2"));
        EXPECT_EQ(d->lblRefusal->text(), QString());
        d->cmdOK->click();
        d->cmdClose->click();
    });
    e->cmdAddField->click();
    EXPECT_EQ(Rows(e->lvFieldsView), QStringList{"PRICE|Numeric(5)"});
    EXPECT_EQ(prompts->messages().size(), 1);
}
} // namespace
