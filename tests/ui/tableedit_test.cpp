// The table editor's window logic, over the in-memory engine (index and
// rename supported) and a real dBASE folder (neither).

#include "tests/dbase/DbfTestUtil.h"
#include "tests/ui/EditorFixture.h"
#include "ui/Help.h"

#include "engine/RegistryStore.h"

#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QTest>

using namespace editors_test;

namespace {

class TableEditTest : public MemoryEditorTest {};

// A double click as a window system delivers it: click, then press again as a double click.
void DoubleClick(QWidget *w, QPoint pos)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, pos);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(w, &dbl);
    QTest::mouseRelease(w, Qt::LeftButton, {}, pos);
}

TEST_F(TableEditTest, NewTableCaptionNameBoxAndSave)
{
    TableEdit *e = OpenNew();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Table Edit (New)"));
    EXPECT_TRUE(e->txtTableName->isEnabled());
    EXPECT_TRUE(e->txtTableName->text().isEmpty());
    EXPECT_FALSE(e->cmdSaveTable->isEnabled());
    EXPECT_FALSE(e->cmdEditTableName->isEnabled());
    EXPECT_FALSE(e->cmdEditField->isEnabled());
    EXPECT_FALSE(e->cmdRemoveField->isEnabled());
    EXPECT_FALSE(e->cmdEditIndex->isEnabled());
    EXPECT_EQ(e->lvFieldsView->columnCount(), 3);

    QTest::keyClicks(e->txtTableName, QStringLiteral("ORDERS2"));
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Table Edit - ORDERS2 (New)"));
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
    e->txtTableName->clear();
    EXPECT_FALSE(e->cmdSaveTable->isEnabled());
}

TEST_F(TableEditTest, ExistingTableAndRename)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Table Edit - ORDERS"));
    EXPECT_FALSE(e->txtTableName->isEnabled());
    EXPECT_FALSE(e->cmdSaveTable->isEnabled());
    EXPECT_TRUE(e->cmdEditTableName->isVisible());
    EXPECT_EQ(Rows(e->lvFieldsView),
              (QStringList{"A|Character(10)|1", "B|Numeric(8)|2", "C|Date|3"}));
    EXPECT_EQ(e->SelectedRow(), 1);

    e->cmdEditTableName->click();
    ASSERT_TRUE(e->txtTableName->isEnabled());
    e->txtTableName->setText(QStringLiteral("orders"));
    EXPECT_FALSE(e->cmdSaveTable->isEnabled()) << "a change of letter case is no rename";
    EXPECT_FALSE(e->HasOutstandingChanges());
    e->txtTableName->setText(QStringLiteral("Sales"));
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());

    // Saved under the new name, in capitals; the engine renames the table.
    QPointer<TableEdit> guard(e);
    e->cmdSaveTable->click();
    EXPECT_TRUE(engine->has(QStringLiteral("SALES")));
    EXPECT_FALSE(engine->has(QStringLiteral("ORDERS")));
    EXPECT_TRUE(engine->calls.contains(QStringLiteral("BuildTable:SALES")));
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    FlushDeletes();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(TableEditTest, SaveChecksTheTableName)
{
    struct Case {
        QString name, text, title;
    };
    const QList<Case> cases = {
        {QStringLiteral("A.B(C"), QStringLiteral("Bad Character in Tablename: ("), QStringLiteral("Illegal Character")},
        {QStringLiteral("MY TABLE"), QStringLiteral("Bad Character in Tablename: <space>"), QStringLiteral("Illegal Character")},
        {QStringLiteral("1ABC"), QStringLiteral("Tablename must begin with a non-numeric character"), Prompts::appTitle()},
    };
    TableEdit *e = OpenNew();
    AddFields(e, {{QStringLiteral("ID"), QStringLiteral("Character"), {}, {}}});
    for (const Case &c : cases) {
        e->txtTableName->setText(c.name);
        prompts->calls.clear();
        e->cmdSaveTable->click();
        ASSERT_EQ(prompts->messages().size(), 1) << c.name.toStdString();
        EXPECT_EQ(prompts->lastMessage().text, c.text);
        EXPECT_EQ(prompts->lastMessage().title, c.title);
        EXPECT_EQ(prompts->lastMessage().buttons, Msg::OKOnly);
    }
    EXPECT_FALSE(engine->calls.contains(QStringLiteral("SetFieldList"))) << "nothing handed over";
    EXPECT_NE(Forms::find<TableEdit>(), nullptr);
}

TEST_F(TableEditTest, SavingNoFieldsAsksToDeleteTheTable)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    for (int i = 0; i < 3; ++i) {
        prompts->answer(Msg::Yes);
        e->cmdRemoveField->click();
    }
    ASSERT_EQ(e->lvFieldsView->topLevelItemCount(), 0);
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());

    prompts->calls.clear();
    prompts->answer(Msg::No);
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("You're saving NO fields - delete table ORDERS?"));
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Delete Table"));
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNo | Msg::DefaultButton2);
    EXPECT_TRUE(engine->has(QStringLiteral("ORDERS")));
    ASSERT_EQ(Forms::find<TableEdit>(), e);

    prompts->answer(Msg::Yes);
    e->cmdSaveTable->click();
    EXPECT_FALSE(engine->has(QStringLiteral("ORDERS")));
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("ORDERS deleted"));
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
}

TEST_F(TableEditTest, RemovingAFieldRenumbersTheIndex)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    SelectRow(e->lvFieldsView, 2);

    prompts->answer(Msg::No);
    e->cmdRemoveField->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Remove Field B?"));
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Remove Field"));
    EXPECT_EQ(e->lvFieldsView->topLevelItemCount(), 3);
    EXPECT_FALSE(e->cmdSaveTable->isEnabled());

    prompts->answer(Msg::Yes);
    e->cmdRemoveField->click();
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"A|Character(10)|1", "C|Date|2"}));
    EXPECT_EQ(IndexNames(), (QStringList{"A", "C"}));
    EXPECT_FALSE(MainMod::CurTableFields->FieldExists(QStringLiteral("B")));
    EXPECT_EQ(e->SelectedRow(), 1);
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
}

TEST_F(TableEditTest, RemovingAFieldOutsideTheIndex)
{
    engine->put(QStringLiteral("ITEMS"), {{QStringLiteral("X"), 1, 5, 0}, {QStringLiteral("Y"), 1, 5, 0}},
                IndexRows{{QStringLiteral("Y"), false}});
    MainMod::DbDef->CancelEdits();
    TableEdit *e = OpenExisting(QStringLiteral("ITEMS"));
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"X|Character(5)|", "Y|Character(5)|1"}));
    prompts->answer(Msg::Yes);
    e->cmdRemoveField->click(); // X, the selected row
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"Y|Character(5)|1"}));
    EXPECT_EQ(IndexNames(), (QStringList{"Y desc"}));
}

TEST_F(TableEditTest, RemoveFieldTakesTheNamedFieldAndItsIndexEntry)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    SelectRow(e->lvFieldsView, 2);
    e->RemoveField(QStringLiteral("B"));
    EXPECT_TRUE(prompts->messages().isEmpty()) << "no question: the caller decided";
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"A|Character(10)|1", "C|Date|2"}));
    EXPECT_EQ(IndexNames(), (QStringList{"A", "C"}));
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
}

TEST_F(TableEditTest, DeleteKeyRemovesOnlyWithoutModifiers)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    e->lvFieldsView->setFocus();
    for (Qt::KeyboardModifier mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(e->lvFieldsView, Qt::Key_Delete, mod);
        EXPECT_TRUE(prompts->messages().isEmpty());
    }
    prompts->answer(Msg::Yes);
    QTest::keyClick(e->lvFieldsView, Qt::Key_Delete);
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Remove Field A?"));
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNo | Msg::DefaultButton2);
    EXPECT_EQ(e->lvFieldsView->topLevelItemCount(), 2);
}

TEST_F(TableEditTest, MovingCarriesTheIndexAndReordersTheFieldSet)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    EXPECT_FALSE(e->cmdOrderUp->isEnabled()) << "first row";
    EXPECT_TRUE(e->cmdOrderDown->isEnabled());

    SelectRow(e->lvFieldsView, 2); // B, Idx 2
    e->cmdOrderUp->click();
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"B|Numeric(8)|2", "A|Character(10)|1", "C|Date|3"}));
    EXPECT_EQ(e->SelectedRow(), 1);
    EXPECT_TRUE(MainMod::CurTableFields->IsReordered());
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());

    SelectRow(e->lvFieldsView, 3);
    EXPECT_FALSE(e->cmdOrderDown->isEnabled()) << "last row";
    e->cmdOrderDown_Click(); // does nothing on the last row
    SelectRow(e->lvFieldsView, 1);
    e->cmdOrderDown->click();
    e->cmdOrderDown->click();
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"A|Character(10)|1", "C|Date|3", "B|Numeric(8)|2"}));

    // No selected row: moving does nothing and the buttons are off.
    e->lvFieldsView->clearSelection();
    EXPECT_FALSE(e->cmdOrderUp->isEnabled());
    EXPECT_FALSE(e->cmdOrderDown->isEnabled());
    EXPECT_FALSE(e->cmdEditField->isEnabled());
    EXPECT_FALSE(e->cmdRemoveField->isEnabled());
    e->cmdOrderUp_Click();
    prompts->calls.clear();
    e->cmdRemoveField_Click();
    e->cmdEditField_Click();
    EXPECT_TRUE(prompts->calls.isEmpty());
    EXPECT_EQ(e->lvFieldsView->topLevelItemCount(), 3);

    // Saved in the order shown.
    QPointer<TableEdit> guard(e);
    e->cmdSaveTable->click();
    const auto t = engine->table(QStringLiteral("ORDERS"));
    QStringList names;
    for (const FieldRow &f : t.fields)
        names << f.name;
    EXPECT_EQ(names, (QStringList{"A", "C", "B"}));
    ASSERT_TRUE(t.index.has_value());
    EXPECT_EQ(t.index->size(), 3);
}

// Edit Field and Remove Field need a selected field; a field just added is
// selected.
TEST_F(TableEditTest, AnAddedFieldIsSelected)
{
    TableEdit *e = OpenNew();
    EXPECT_FALSE(e->cmdEditField->isEnabled());
    EXPECT_FALSE(e->cmdRemoveField->isEnabled());
    AddFields(e, {{QStringLiteral("ID"), QStringLiteral("Integer"), {}, {}},
                  {QStringLiteral("NAME"), QStringLiteral("Character"), {}, {}}});
    EXPECT_EQ(e->SelectedRow(), 2);
    EXPECT_TRUE(e->cmdEditField->isEnabled());
    EXPECT_TRUE(e->cmdRemoveField->isEnabled());
    EXPECT_TRUE(e->cmdOrderUp->isEnabled());
}

TEST_F(TableEditTest, SingleRowDisablesBothMoves)
{
    TableEdit *e = OpenNew();
    AddFields(e, {{QStringLiteral("ONLY"), QStringLiteral("Date"), {}, {}}});
    EXPECT_EQ(e->lvFieldsView->topLevelItemCount(), 1);
    EXPECT_FALSE(e->cmdOrderUp->isEnabled());
    EXPECT_FALSE(e->cmdOrderDown->isEnabled());
    EXPECT_TRUE(e->cmdEditField->isEnabled());
    EXPECT_TRUE(e->cmdRemoveField->isEnabled());
}

TEST_F(TableEditTest, EditAfterAMoveReachesTheSelectedField)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    SelectRow(e->lvFieldsView, 3); // C
    e->cmdOrderUp->click();        // A, C, B with C selected
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit Field"));
        EXPECT_EQ(d->txtFieldName->text(), QStringLiteral("C"));
        EXPECT_EQ(d->HelpContextID(), TableEdit::HelpFieldEdit);
        d->cmdOK->click(); // nothing changed
    });
    e->cmdEditField->click();
    EXPECT_EQ(prompts->calls.last().kind, QStringLiteral("modal"));

    // A real change: B is at row 3 now; the list comes back in field order with B selected.
    SelectRow(e->lvFieldsView, 3);
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        d->txtFieldSize->setText(QStringLiteral("12"));
        d->cmdOK->click();
    });
    const QRect rect = e->lvFieldsView->visualItemRect(e->lvFieldsView->topLevelItem(2));
    ASSERT_TRUE(rect.isValid());
    DoubleClick(e->lvFieldsView->viewport(), rect.center());
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"A|Character(10)|1", "C|Date|3", "B|Numeric(12)|2"}));
    EXPECT_EQ(e->SelectedRow(), 3);
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
}

TEST_F(TableEditTest, AFieldEditKeepsTheTypedName)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    e->cmdEditTableName->click();
    e->txtTableName->setText(QStringLiteral("SALES"));
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        d->txtFieldSize->setText(QStringLiteral("11"));
        d->cmdOK->click();
    });
    e->cmdEditField->click();
    EXPECT_EQ(Rows(e->lvFieldsView).first(), QStringLiteral("A|Character(11)|1"));
    EXPECT_EQ(e->txtTableName->text(), QStringLiteral("SALES"));
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Table Edit - SALES"));
}

TEST_F(TableEditTest, ExitAndCloseBox)
{
    // Nothing outstanding: Exit closes at once.
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    e->cmdExit->click();
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    FlushDeletes();

    // Outstanding: Exit asks Yes/No/Cancel; Cancel stays.
    e = OpenExisting(QStringLiteral("ORDERS"));
    SelectRow(e->lvFieldsView, 1);
    e->cmdOrderDown->click();
    prompts->answer(Msg::Cancel);
    e->cmdExit->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Changes have not been saved, save them now?"));
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Outstanding Changes"));
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNoCancel);
    EXPECT_EQ(Forms::find<TableEdit>(), e);

    // No: the edit is dropped and the definitions come back from the engine.
    prompts->answer(Msg::No);
    e->cmdExit->click();
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    EXPECT_EQ(MainMod::CurTableFields, nullptr);
    EXPECT_FALSE(MainMod::TableFieldSets->Item(1)->IsReordered());
    EXPECT_FALSE(engine->calls.contains(QStringLiteral("SetFieldList")));
    FlushDeletes();

    // The close box asks Yes/No; Yes saves.
    e = OpenExisting(QStringLiteral("ORDERS"));
    SelectRow(e->lvFieldsView, 1);
    e->cmdOrderDown->click();
    prompts->answer(Msg::Yes);
    EXPECT_TRUE(e->close());
    EXPECT_EQ(prompts->messages().at(prompts->messages().size() - 2).buttons, Msg::YesNo);
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    EXPECT_EQ(engine->table(QStringLiteral("ORDERS")).fields.first().name, QStringLiteral("B"));
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
}

TEST_F(TableEditTest, CloseBoxOfTheFramesSubWindow)
{
    QMdiArea area;
    Forms::setMdiHost([&area](QWidget *child) -> QWidget * { return area.addSubWindow(child); });
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    QPointer<QWidget> sub = e->topWidget();
    ASSERT_NE(sub.data(), static_cast<QWidget *>(e)) << "hosted in a sub-window";
    SelectRow(e->lvFieldsView, 1);
    e->cmdOrderDown->click();
    prompts->answer(Msg::No);
    sub->close();
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNo);
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    FlushDeletes();
    EXPECT_TRUE(sub.isNull());
    Forms::setMdiHost(nullptr);
}

TEST_F(TableEditTest, CloseBoxWithoutChangesAsksNothing)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    EXPECT_TRUE(e->close());
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
}

TEST_F(TableEditTest, SavingOnTheWayOutKeepsTheEditorWhenTheNameIsBad)
{
    TableEdit *e = OpenNew();
    AddFields(e, {{QStringLiteral("ID"), QStringLiteral("Character"), {}, {}}});
    e->txtTableName->setText(QStringLiteral("9LIVES"));
    prompts->answer(Msg::Yes);
    EXPECT_FALSE(e->close());
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Tablename must begin with a non-numeric character"));
    EXPECT_EQ(Forms::find<TableEdit>(), e);
    EXPECT_FALSE(engine->calls.contains(QStringLiteral("SetFieldList")));
}

TEST_F(TableEditTest, RefusedFieldsKeepTheEditorOpen)
{
    engine->fieldListStatus = DbStatus::BadField;
    TableEdit *e = OpenNew();
    AddFields(e, {{QStringLiteral("ID"), QStringLiteral("Character"), {}, {}}});
    e->txtTableName->setText(QStringLiteral("T1"));
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Field Definition Error"));
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("fake error 6"));
    EXPECT_EQ(Forms::find<TableEdit>(), e);
    EXPECT_EQ(e->lvFieldsView->topLevelItemCount(), 1);
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
}

TEST_F(TableEditTest, EditingTheIndex)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    // Cancelled edits leave the column alone.
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmIndexEdit *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Index Fields for Table: ORDERS"));
        d->cmdRemove->click();
        d->cmdExit->click(); // asks; the default answer is Cancel, so it stays
        d->close();          // the close box asks Yes/No; the default answer No drops it
    });
    e->cmdEditIndex->click();
    const auto asked = prompts->messages();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(0).buttons, Msg::YesNoCancel);
    EXPECT_EQ(asked.at(1).buttons, Msg::YesNo);
    EXPECT_EQ(IndexNames(), (QStringList{"A", "B", "C"}));
    EXPECT_FALSE(e->cmdSaveTable->isEnabled());

    // Saved edits renumber the column and enable Save.
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmIndexEdit *>(w);
        d->lvIndices->setCurrentItem(d->lvIndices->topLevelItem(2)); // C
        d->cmdUp->click();
        d->cmdDescend->click();
        d->lvIndices->setCurrentItem(d->lvIndices->topLevelItem(0)); // A
        d->cmdRemove->click();
        d->cmdSave->click();
    });
    e->cmdEditIndex->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Indices saved"));
    EXPECT_EQ(IndexNames(), (QStringList{"C desc", "B"}));
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"A|Character(10)|", "B|Numeric(8)|2", "C|Date|1"}));
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());

    e->cmdSaveTable->click();
    const auto t = engine->table(QStringLiteral("ORDERS"));
    ASSERT_TRUE(t.index.has_value());
    EXPECT_EQ(*t.index, (IndexRows{{QStringLiteral("C"), false}, {QStringLiteral("B"), true}}));
}

TEST_F(TableEditTest, LargeTablesShowProgressSmallOnesDoNot)
{
    engine->buildRows = 100;
    TableEdit::LargeTableRows = 1000;
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    SelectRow(e->lvFieldsView, 1);
    e->cmdOrderDown->click();
    e->cmdSaveTable->click();
    EXPECT_FALSE(engine->sawProgressDialog);
    FlushDeletes();

    engine->buildRows = 5000;
    e = OpenExisting(QStringLiteral("ORDERS"));
    SelectRow(e->lvFieldsView, 1);
    e->cmdOrderDown->click();
    e->cmdSaveTable->click();
    EXPECT_TRUE(engine->sawProgressDialog);
    EXPECT_TRUE(engine->sawBusyPointer);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the pointer is back";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    TableEdit::LargeTableRows = 5000;
}

TEST_F(TableEditTest, ReopeningALoadedEditorShowsTheOtherTable)
{
    engine->put(QStringLiteral("ITEMS"), {{QStringLiteral("X"), 1, 5, 0}});
    MainMod::DbDef->CancelEdits();
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    EXPECT_TRUE(TableEdit::CloseOpenEditor());
    FlushDeletes();
    e = OpenExisting(QStringLiteral("ITEMS"));
    e = OpenExisting(QStringLiteral("ORDERS"));
    e = OpenExisting(QStringLiteral("ITEMS"));
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"X|Character(5)|"}));
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Table Edit - ITEMS"));
}

// In the frame, the editor opens at its default size with every type text in
// full, however many fields; a size the user gives it is kept for the next
// opening, in the settings.
TEST_F(TableEditTest, TypesShowInFullAndTheSizeIsKept)
{
    FieldRows wide;
    for (int i = 0; i < 200; ++i)
        wide.append({QStringLiteral("FIELD_%1").arg(i, 3, 10, QLatin1Char('0')), 1, 10 + i, 0});
    wide.append({QStringLiteral("A_NAME_LONGER_THAN_ANY_COLUMN_COULD_HOLD_") + QString(80, QLatin1Char('X')), 4, 32767, 0});
    engine->put(QStringLiteral("WIDE"), wide);
    MainMod::DbDef->CancelEdits();

    QMdiArea area;
    area.resize(1000, 800);
    area.show();
    Forms::setMdiHost([&area](QWidget *child) -> QWidget * { return area.addSubWindow(child); });
    TableEdit *e = OpenExisting(QStringLiteral("WIDE"));
    QWidget *sub = e->topWidget();
    ASSERT_NE(sub, static_cast<QWidget *>(e));
    EXPECT_EQ(sub->size(), TableEdit::DefaultSize);
    const QFontMetrics fm(e->lvFieldsView->font());
    const auto typesInFull = [&] {
        QApplication::processEvents();
        for (int r = 0; r < e->lvFieldsView->topLevelItemCount(); ++r) {
            const QString type = e->lvFieldsView->topLevelItem(r)->text(1);
            if (fm.horizontalAdvance(type) + 6 > e->lvFieldsView->columnWidth(1))
                return type;
        }
        return QString();
    };
    EXPECT_EQ(typesInFull(), QString());
    EXPECT_LE(e->lvFieldsView->header()->length(), e->lvFieldsView->viewport()->width()) << "no sideways scrolling";
    sub->resize(300, 300);
    EXPECT_EQ(typesInFull(), QString()) << "the name gives way first";

    sub->resize(700, 520);
    e->cmdExit->click();
    FlushDeletes();
    EXPECT_EQ(TableEdit::RememberedSize(), QSize(700, 520));
    e = OpenExisting(QStringLiteral("ORDERS"));
    EXPECT_EQ(e->topWidget()->size(), QSize(700, 520));
    e->cmdExit->click();
    FlushDeletes();

    // A kept value no window could take is passed over.
    RegistryStore().OpenKey(RegistryStore::HKEY_CURRENT_USER, QString::fromLatin1(TableEdit::SettingsKey))
        ->SetValue(QString::fromLatin1(TableEdit::SizeValue), QStringLiteral("5x99999"));
    e = OpenExisting(QStringLiteral("ORDERS"));
    EXPECT_EQ(e->topWidget()->size(), TableEdit::DefaultSize);
    Forms::unloadAll();
    Forms::setMdiHost(nullptr);
}

TEST_F(TableEditTest, F1OpensTheTopicOfTheWindowOrButton)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    e->activateWindow();
    e->lvFieldsView->setFocus();
    QTest::keyClick(e->lvFieldsView, Qt::Key_F1);
    EXPECT_EQ(Help::CurrentTopic().fileName(), Help::TopicFile(TableEdit::HelpWindow));
    QTest::keyClick(e->cmdEditIndex, Qt::Key_F1);
    EXPECT_EQ(Help::CurrentTopic().fileName(), Help::TopicFile(TableEdit::HelpEditIndex));
    if (QWidget *w = Help::Window())
        w->close();
}

// A database type without index or rename: a dBASE folder.
class TableEditDbaseTest : public EditorTest {};

TEST_F(TableEditDbaseTest, NoIndexColumnAndAnEmptyIndexHandedOver)
{
    ASSERT_TRUE(Create(dir.path(), DbaseFolderType));
    TableEdit *e = OpenNew();
    EXPECT_EQ(e->lvFieldsView->columnCount(), 2);
    EXPECT_FALSE(e->cmdEditIndex->isVisibleTo(e));
    EXPECT_EQ(e->lvFieldsView->headerItem()->text(1), QStringLiteral("Type"));
    AddFields(e, {{QStringLiteral("name"), QStringLiteral("Character"), QStringLiteral("30"), {}},
                  {QStringLiteral("price"), QStringLiteral("Numeric"), QStringLiteral("9"), QStringLiteral("2")}});
    EXPECT_FALSE(e->cmdEditIndex->isEnabled());
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"NAME|Character(30)", "PRICE|Numeric(9)"}));
    e->txtTableName->setText(QStringLiteral("parts"));
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));

    const Definitions d = ReadBack(dir.path(), DbaseFolderType);
    const auto fields = FieldsOf(d, QStringLiteral("PARTS"));
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 2);
    EXPECT_EQ(fields->at(0).name, QStringLiteral("NAME"));
    EXPECT_EQ(fields->at(0).length, 30);
    EXPECT_EQ(fields->at(1).name, QStringLiteral("PRICE"));
    EXPECT_EQ(fields->at(1).length, 9);
    EXPECT_EQ(fields->at(1).decimals, 2);
    const auto index = IndexOf(d, QStringLiteral("PARTS"));
    EXPECT_TRUE(!index || index->isEmpty());
}

// A build the engine refuses shows the engine's own sentence and leaves the
// editor open with every edit; corrected, the same edit is saved.
TEST_F(TableEditDbaseTest, ARefusedBuildSaysWhyAndKeepsTheEdits)
{
    QList<dbtest::Rec> recs;
    for (int i = 0; i < 25; ++i)
        recs.append({{QByteArray("customer number ") + QByteArray::number(i), QByteArray("7")}});
    dbtest::writeFile(dir.filePath(QStringLiteral("CUST.dbf")),
                      dbtest::makeDbf({{"NAME", 'C', 25}, {"QTY", 'N', 3}}, recs));
    ASSERT_TRUE(Open(dir.path(), DbaseFolderType));
    TableEdit *e = OpenExisting(QStringLiteral("CUST"));
    auto resizeName = [&](const QString &size) {
        SelectRow(e->lvFieldsView, 1);
        prompts->onModal([size](QWidget *w) {
            auto *d = qobject_cast<frmAddField *>(w);
            d->txtFieldSize->setText(size);
            d->cmdOK->click();
        });
        e->cmdEditField->click();
    };
    resizeName(QStringLiteral("3"));
    AddFields(e, {{QStringLiteral("note"), QStringLiteral("Character"), QStringLiteral("5"), {}}});

    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Build Table Error"));
    EXPECT_TRUE(prompts->lastMessage().text.contains(QStringLiteral("\"NAME\" cannot become Character(3)")))
        << prompts->lastMessage().text.toStdString();
    EXPECT_TRUE(prompts->lastMessage().text.contains(QStringLiteral("25 records")));
    EXPECT_EQ(Forms::find<TableEdit>(), e);
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"NAME|Character(3)", "QTY|Numeric(3)", "NOTE|Character(5)"}));
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
    EXPECT_EQ(FieldsOf(ReadBack(dir.path(), DbaseFolderType), QStringLiteral("CUST"))->size(), 2);

    resizeName(QStringLiteral("30"));
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    const auto fields = FieldsOf(ReadBack(dir.path(), DbaseFolderType), QStringLiteral("CUST"));
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 3);
    EXPECT_EQ(fields->at(0).length, 30);
    EXPECT_EQ(fields->at(2).name, QStringLiteral("NOTE"));
}

TEST_F(TableEditDbaseTest, SingleTableTypeHidesRename)
{
    ASSERT_TRUE(Create(dir.path(), DbaseFolderType));
    TableEdit *e = OpenNew();
    AddFields(e, {{QStringLiteral("code"), QStringLiteral("Character"), QStringLiteral("4"), {}}});
    e->txtTableName->setText(QStringLiteral("solo"));
    e->cmdSaveTable->click();
    FlushDeletes();
    const QString file = dir.filePath(QStringLiteral("SOLO.dbf"));
    QString actual = file;
    for (const QString &n : QDir(dir.path()).entryList(QDir::Files))
        if (n.compare(QStringLiteral("solo.dbf"), Qt::CaseInsensitive) == 0)
            actual = dir.filePath(n);

    MainMod::DbDef = std::make_shared<DBDefClass>();
    ASSERT_TRUE(Open(actual, DbaseTableType));
    const QString name = MainMod::DbDef->GetSingleTableName();
    e = OpenExisting(name);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->cmdEditTableName->isVisibleTo(e));
    EXPECT_FALSE(e->cmdEditTableName->isEnabled());
    EXPECT_FALSE(e->txtTableName->isEnabled());
}

} // namespace
