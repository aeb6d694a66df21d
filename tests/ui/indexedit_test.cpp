// The index editor: the two lists, its buttons, Save's state and the ways out.

#include "tests/ui/EditorFixture.h"

#include <QListWidget>
#include <QTest>

using namespace editors_test;

namespace {

class IndexEditTest : public MemoryEditorTest {
protected:
    // A table with four fields and the given index.
    void Prepare(std::optional<IndexRows> index)
    {
        engine->put(QStringLiteral("PARTS"),
                    {{QStringLiteral("DELTA"), 1, 5, 0},
                     {QStringLiteral("ALPHA"), 1, 5, 0},
                     {QStringLiteral("CHARLIE"), 1, 5, 0},
                     {QStringLiteral("BRAVO"), 1, 5, 0}},
                    std::move(index));
        MainMod::DbDef->CancelEdits();
        ASSERT_TRUE(MainMod::DbDef->EditExistingTable(QStringLiteral("PARTS")));
    }

    // A fresh editor, as the table editor makes one.
    frmIndexEdit *Make()
    {
        auto *d = new frmIndexEdit;
        d->InformTablename(QStringLiteral("PARTS"));
        d->show();
        return d;
    }

    static QStringList Items(const QListWidget *l)
    {
        QStringList out;
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
        return out;
    }
    static QStringList IndexRowsOf(const QTreeWidget *t) { return Rows(t); }
    static QString Selected(const QListWidget *l)
    {
        const auto s = l->selectedItems();
        return s.isEmpty() ? QString() : s.first()->text();
    }
};

TEST_F(IndexEditTest, TableWithoutIndex)
{
    Prepare(std::nullopt);
    frmIndexEdit *d = Make();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Index Fields for Table: PARTS"));
    EXPECT_EQ(d->lvIndices->topLevelItemCount(), 0);
    EXPECT_FALSE(d->cmdRemove->isEnabled());
    EXPECT_FALSE(d->cmdDescend->isVisible());
    EXPECT_FALSE(d->cmdUp->isEnabled());
    EXPECT_FALSE(d->cmdDown->isEnabled());
    EXPECT_FALSE(d->cmdSave->isEnabled());
    EXPECT_TRUE(d->cmdAdd->isEnabled());
    EXPECT_EQ(Items(d->lstFields), (QStringList{"ALPHA", "BRAVO", "CHARLIE", "DELTA"}));
    EXPECT_EQ(Selected(d->lstFields), QStringLiteral("ALPHA"));
    EXPECT_EQ(d->lstFields->toolTip(), QStringLiteral("Table Fields not included in Index"));
}

TEST_F(IndexEditTest, FieldsThatDifferInTheCaseOfALetterBeyondAsciiAreTwoIndexFields)
{
    // SQLite keeps é and É as two columns; the field set shows them as stored.
    engine->put(QStringLiteral("ACCENTS"), {{QStringLiteral("é"), 1, 5, 0}, {QStringLiteral("É"), 1, 5, 0}});
    MainMod::DbDef->CancelEdits();
    ASSERT_TRUE(MainMod::DbDef->EditExistingTable(QStringLiteral("ACCENTS")));
    auto *d = new frmIndexEdit;
    d->InformTablename(QStringLiteral("ACCENTS"));
    d->show();
    d->cmdAdd->click();
    d->cmdAdd->click();
    d->cmdSave->click();
    QStringList names = IndexNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("É"), QStringLiteral("é")}));
}

TEST_F(IndexEditTest, FieldsInTheIndexAreNotListedWhateverTheirCase)
{
    Prepare(IndexRows{{QStringLiteral("charlie"), false}, {QStringLiteral("Alpha"), true}});
    frmIndexEdit *d = Make();
    EXPECT_EQ(Items(d->lstFields), (QStringList{"BRAVO", "DELTA"}));
    // As the field list shows them, whatever the index stores.
    EXPECT_EQ(IndexRowsOf(d->lvIndices), (QStringList{"CHARLIE|Descending", "ALPHA|Ascending"}));
    EXPECT_EQ(d->SelectedIndexRow(), 1);
    EXPECT_TRUE(d->cmdDescend->isVisible());
    EXPECT_EQ(d->cmdDescend->text(), QStringLiteral("Ascending")) << "names the order it switches to";
    EXPECT_TRUE(d->cmdDown->isEnabled());
    EXPECT_FALSE(d->cmdUp->isEnabled());
}

TEST_F(IndexEditTest, AddRemoveAndToggleFollowTheSavedState)
{
    Prepare(std::nullopt);
    frmIndexEdit *d = Make();
    d->lstFields->setCurrentRow(1); // BRAVO
    d->cmdAdd->click();
    EXPECT_EQ(IndexRowsOf(d->lvIndices), (QStringList{"BRAVO|Ascending"}));
    EXPECT_EQ(d->SelectedIndexRow(), 1);
    EXPECT_EQ(Selected(d->lstFields), QStringLiteral("CHARLIE")) << "the entry that took its place";
    EXPECT_TRUE(d->cmdSave->isEnabled());
    d->cmdRemove->click();
    EXPECT_FALSE(d->cmdSave->isEnabled());
    EXPECT_EQ(Items(d->lstFields), (QStringList{"ALPHA", "BRAVO", "CHARLIE", "DELTA"}));
    EXPECT_FALSE(d->cmdDescend->isVisible()) << "the only row went";

    // Adding the last table field disables Add; removing brings it back.
    for (int i = 0; i < 4; ++i)
        d->cmdAdd->click();
    EXPECT_FALSE(d->cmdAdd->isEnabled());
    EXPECT_EQ(IndexRowsOf(d->lvIndices),
              (QStringList{"CHARLIE|Ascending", "DELTA|Ascending", "BRAVO|Ascending", "ALPHA|Ascending"}))
        << "each add selects the entry that took the added one's place, or the one before it";
    d->cmdRemove->click(); // ALPHA, the last row
    EXPECT_EQ(d->SelectedIndexRow(), 3) << "the new last row";
    EXPECT_TRUE(d->cmdAdd->isEnabled());
    EXPECT_EQ(Selected(d->lstFields), QStringLiteral("ALPHA"));
}

TEST_F(IndexEditTest, ToggleTwiceAndTheMoves)
{
    Prepare(IndexRows{{QStringLiteral("ALPHA"), true}, {QStringLiteral("BRAVO"), true}});
    frmIndexEdit *d = Make();
    d->cmdDescend->click();
    EXPECT_EQ(IndexRowsOf(d->lvIndices).first(), QStringLiteral("ALPHA|Descending"));
    EXPECT_EQ(d->cmdDescend->text(), QStringLiteral("Ascending"));
    EXPECT_TRUE(d->cmdSave->isEnabled());
    d->cmdDescend->click();
    EXPECT_FALSE(d->cmdSave->isEnabled());

    // Up and back down leaves Save off; down and back up leaves it on.
    d->lvIndices->setCurrentItem(d->lvIndices->topLevelItem(1));
    d->cmdUp->click();
    EXPECT_EQ(IndexRowsOf(d->lvIndices), (QStringList{"BRAVO|Ascending", "ALPHA|Ascending"}));
    EXPECT_EQ(d->SelectedIndexRow(), 1);
    d->cmdDown->click();
    EXPECT_FALSE(d->cmdSave->isEnabled());
    d->lvIndices->setCurrentItem(d->lvIndices->topLevelItem(0));
    d->cmdDown->click();
    d->cmdUp->click();
    EXPECT_EQ(IndexRowsOf(d->lvIndices), (QStringList{"ALPHA|Ascending", "BRAVO|Ascending"}));
    EXPECT_TRUE(d->cmdSave->isEnabled());
}

TEST_F(IndexEditTest, NoSelectionMeansNothingToActOn)
{
    Prepare(IndexRows{{QStringLiteral("ALPHA"), true}, {QStringLiteral("BRAVO"), true}});
    frmIndexEdit *d = Make();
    d->lvIndices->clearSelection();
    EXPECT_FALSE(d->cmdUp->isEnabled());
    EXPECT_FALSE(d->cmdDown->isEnabled());
    d->cmdRemove_Click();
    d->cmdDescend_Click();
    d->cmdUp_Click();
    d->cmdDown_Click();
    EXPECT_EQ(IndexRowsOf(d->lvIndices).size(), 2);
    EXPECT_EQ(IndexRowsOf(d->lvIndices).first(), QStringLiteral("ALPHA|Ascending"));

    d->lstFields->clearSelection();
    d->cmdAdd_Click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("No Field selected to add"));
    EXPECT_EQ(prompts->lastMessage().title, Prompts::appTitle());
}

TEST_F(IndexEditTest, DeleteKeyRemovesTheSelectedRow)
{
    Prepare(IndexRows{{QStringLiteral("ALPHA"), true}, {QStringLiteral("BRAVO"), true}});
    frmIndexEdit *d = Make();
    d->lvIndices->setFocus();
    QTest::keyClick(d->lvIndices, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(d->lvIndices->topLevelItemCount(), 2);
    QTest::keyClick(d->lvIndices, Qt::Key_Delete);
    EXPECT_EQ(IndexRowsOf(d->lvIndices), (QStringList{"BRAVO|Ascending"}));
    QTest::keyClick(d->lvIndices, Qt::Key_Delete);
    QTest::keyClick(d->lvIndices, Qt::Key_Delete); // an empty list: nothing happens
    EXPECT_EQ(d->lvIndices->topLevelItemCount(), 0);
    EXPECT_EQ(d->lstFields->count(), 4);
}

TEST_F(IndexEditTest, WaysOut)
{
    Prepare(IndexRows{{QStringLiteral("ALPHA"), true}});
    // Exit with Save disabled: no question.
    QPointer<frmIndexEdit> d = Make();
    d->cmdExit->click();
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_TRUE(d->isUnloaded());
    FlushDeletes();

    // Exit with changes: Cancel keeps the window and the lists.
    d = Make();
    d->cmdDescend->click();
    prompts->answer(Msg::Cancel);
    d->cmdExit->click();
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNoCancel);
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Outstanding Changes"));
    EXPECT_FALSE(d->isUnloaded());
    EXPECT_EQ(IndexRowsOf(d->lvIndices), (QStringList{"ALPHA|Descending"}));
    // No: closes, nothing saved.
    prompts->answer(Msg::No);
    d->cmdExit->click();
    EXPECT_TRUE(d->isUnloaded());
    EXPECT_FALSE(d->IndexChanged());
    EXPECT_EQ(IndexNames(), (QStringList{"ALPHA"}));
    FlushDeletes();

    // Yes: saved into the same collection the definitions hold.
    const IndexCollectionPtr held = MainMod::IndexFields;
    d = Make();
    d->cmdDescend->click();
    d->cmdAdd->click();
    prompts->answer(Msg::Yes);
    d->cmdExit->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Indices saved"));
    EXPECT_TRUE(d->IndexChanged());
    EXPECT_EQ(MainMod::IndexFields, held);
    EXPECT_EQ(IndexNames(), (QStringList{"ALPHA desc", "BRAVO"}));
    FlushDeletes();

    // The close box asks Yes/No only.
    d = Make();
    d->cmdRemove->click();
    prompts->answer(Msg::Yes);
    EXPECT_TRUE(d->close());
    EXPECT_EQ(prompts->messages().at(prompts->messages().size() - 2).buttons, Msg::YesNo);
    EXPECT_EQ(IndexNames(), (QStringList{"BRAVO"}));
    FlushDeletes();
    EXPECT_TRUE(d.isNull());
}

} // namespace
