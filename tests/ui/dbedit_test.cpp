// The database tree window, filled by a real definition object over the
// fake driver and driven with mouse events and scripted prompts.

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "model/VbError.h"
#include "tests/support/DefinitionsBuilder.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/ScriptedPrompts.h"
#include "ui/DBEdit.h"
#include "ui/FrameHooks.h"
#include "seam/Forms.h"

#include <QAction>
#include <QDir>
#include <QCoreApplication>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {
using Table = TableDefinition;

class DBEditTest : public ::testing::Test {
protected:
    ScriptedPromptsScope prompts;
    FakeDriverScope fake;
    QStringList opened; // what the table editor was asked to open
    DBEdit *w = nullptr;

    void SetUp() override
    {
        fake.engine.defs = defsOf({
            {"Customers", FieldRows{{"NAME", 1, 30, 0}, {"ID", 5, 4, 0}}, IndexRows{{"id", true}}},
            {"Orders", FieldRows{{"QTY", 5, 4, 0}}, std::nullopt},
        });
        DBEdit::OpenTableEditorHook = [this](const QString &name) { opened << name; };
        MainMod::DbDef = std::make_shared<DBDefClass>();
        MainMod::DbDef->SetTreeProvider(&DBEdit::TreeSink);
        ASSERT_TRUE(MainMod::DbDef->OpenExistingDB("/db/one.db", FakeDriverScope::Type));
        w = Forms::find<DBEdit>();
        ASSERT_NE(w, nullptr);
        w->ShowWindow();
        fake.engine.calls.clear();
    }

    void TearDown() override
    {
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DBEdit::OpenTableEditorHook = nullptr;
        FrameHooks::CloseDB = nullptr;
        MainMod::DbDef.reset();
        MainMod::CurTableFields.reset();
        MainMod::IndexFields.reset();
        MainMod::TableFieldSets.reset();
        MainMod::FieldTypes.reset();
    }

    QTreeView *tree() const { return w->DBTree; }
    QAbstractItemModel *model() const { return tree()->model(); }
    QModelIndex root(int row) const { return model()->index(row, 0); }
    static QString text(const QModelIndex &i) { return i.data().toString(); }

    QPoint centreOf(const QString &key)
    {
        const QModelIndex node = w->NodeIndex(key);
        EXPECT_TRUE(node.isValid()) << key.toStdString();
        for (QModelIndex p = node.parent(); p.isValid(); p = p.parent())
            tree()->expand(p);
        return tree()->visualRect(node).center();
    }

    void press(Qt::MouseButton b, QPoint at) { QTest::mousePress(tree()->viewport(), b, {}, at); }
    void release(Qt::MouseButton b, QPoint at) { QTest::mouseRelease(tree()->viewport(), b, {}, at); }
    void rightClick(const QString &key)
    {
        const QPoint at = centreOf(key);
        press(Qt::RightButton, at);
        release(Qt::RightButton, at);
    }
    void clickButton(const char *key)
    {
        QWidget *b = w->EditToolbar->widgetForAction(w->Button(QString::fromLatin1(key)));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QPoint belowTheNodes() const { return QPoint(20, tree()->viewport()->height() - 3); }
};
}

TEST_F(DBEditTest, WindowToolbarAndImages)
{
    EXPECT_EQ(w->windowTitle(), "Database Tables");
    EXPECT_EQ(w->topWidget()->size(), QSize(256, 258));
    EXPECT_EQ(w->topWidget()->pos(), QPoint(0, 0));

    const QList<QAction *> buttons = w->EditToolbar->actions();
    ASSERT_EQ(buttons.size(), 3);
    const char *keys[] = {"AddTable", "EditTable", "DeleteTable"};
    const char *tips[] = {"Add New Table", "Edit Selected Table", "Delete Selected Table"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->objectName(), keys[i]);
        EXPECT_EQ(buttons[i]->toolTip(), tips[i]);
        EXPECT_FALSE(buttons[i]->icon().isNull());
    }

    ASSERT_EQ(DBEdit::ImageKeys(), QStringList({"Table", "Property", "Field", "TableEdit", "TableDelete",
                                                "ViewRecords", "TableRemove"}));
    QList<QImage> pictures;
    for (int i = 1; i <= 7; ++i) {
        const QImage img = w->ListImage(i).pixmap(16, 16).toImage();
        ASSERT_FALSE(img.isNull()) << i;
        EXPECT_FALSE(pictures.contains(img)) << "image " << i << " repeats another";
        pictures << img;
        // Drawn from PNG renderings, so no image plugin is needed.
        EXPECT_EQ(w->ListImage(i).availableSizes(), (QList<QSize>{{16, 16}, {32, 32}})) << i;
    }
    EXPECT_TRUE(w->ListImage(0).isNull());
    for (const QString &file : QDir(QStringLiteral(":/icons")).entryList())
        EXPECT_TRUE(file.endsWith(QLatin1String(".png"))) << file.toStdString();
}

TEST_F(DBEditTest, TreeAsTheDefinitionObjectFillsIt)
{
    ASSERT_EQ(model()->rowCount(), 2);
    const QModelIndex customers = root(0);
    EXPECT_EQ(text(customers), "Customers");
    EXPECT_FALSE(tree()->isExpanded(customers));
    EXPECT_FALSE(tree()->isExpanded(root(1)));
    EXPECT_EQ(tree()->currentIndex(), customers);
    EXPECT_TRUE(tree()->selectionModel()->isSelected(customers));
    EXPECT_TRUE(w->Button(2)->isEnabled());
    EXPECT_TRUE(w->Button(3)->isEnabled());
    EXPECT_EQ(w->NodeCount(), 2 + 2 * 3);

    ASSERT_EQ(model()->rowCount(customers), 2);
    EXPECT_EQ(text(model()->index(0, 0, customers)), "NAME");
    EXPECT_EQ(text(model()->index(1, 0, customers)), "*ID");
    EXPECT_EQ(w->NodeIndex("CustomersID"), model()->index(1, 0, customers));
    EXPECT_EQ(w->Node("CustomersNAMECharacter(30)")->text, "Character(30)");
    const struct {
        const char *key;
        int image;
    } images[] = {{"Customers", 1}, {"CustomersID", 3}, {"CustomersIDInteger", 2}};
    for (const auto &c : images) {
        const QModelIndex n = w->NodeIndex(c.key);
        EXPECT_EQ(n.data(DBEdit::ImageRole).toInt(), c.image) << c.key;
        EXPECT_EQ(n.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(),
                  w->ListImage(c.image).pixmap(16).toImage())
            << c.key;
    }

    // Emptying the tree switches the edit and delete buttons off; add stays.
    w->ResetDBTree();
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(w->Node("Customers"), nullptr);
    EXPECT_FALSE(w->Button(2)->isEnabled());
    EXPECT_FALSE(w->Button(3)->isEnabled());
    EXPECT_TRUE(w->Button(1)->isEnabled());
}

TEST_F(DBEditTest, NodesAddedOutsideALoadReachTheView)
{
    w->ResetDBTree();
    w->AddTreeRoot("X", "X", TreeImage::Table);
    w->AddTreeBranch("X", tvwChild, "XF", "F", TreeImage::Field);
    // The event loop puts the root into the view by itself.
    QCoreApplication::processEvents();
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(model()->rowCount(root(0)), 1);
    // A child of a shown node, and siblings before and after a root.
    w->AddTreeBranch("XF", tvwChild, "XFT", "Integer", TreeImage::Property);
    w->AddTreeBranch("X", 3, "W", "W", TreeImage::Table);
    w->AddTreeBranch("X", 2, "Y", "Y", TreeImage::Table);
    EXPECT_EQ(text(model()->index(0, 0, w->NodeIndex("XF"))), "Integer");
    QStringList roots;
    for (int r = 0; r < model()->rowCount(); ++r)
        roots << text(root(r));
    EXPECT_EQ(roots, QStringList({"W", "X", "Y"}));
    EXPECT_EQ(w->NodeIndex("XFT").parent().parent(), root(1));
    EXPECT_THROW(w->AddTreeBranch("nope", tvwChild, "K", "K", 1), VbError);
}

TEST_F(DBEditTest, KeysSharedAcrossLevelsKeepEachNodeUnderItsParent)
{
    // Table "A" with field "B" and table "AB" both give a node the key "AB".
    fake.engine.defs = defsOf({{"A", FieldRows{{"B", 1, 5, 0}}, std::nullopt},
                               {"AB", FieldRows{{"C", 5, 4, 0}}, std::nullopt}});
    MainMod::DbDef->CancelEdits();
    ASSERT_EQ(model()->rowCount(), 2);
    const QModelIndex a = root(0), ab = root(1);
    ASSERT_EQ(model()->rowCount(a), 1);
    EXPECT_EQ(text(model()->index(0, 0, model()->index(0, 0, a))), "Character(5)");
    ASSERT_EQ(model()->rowCount(ab), 1);
    const QModelIndex c = model()->index(0, 0, ab);
    EXPECT_EQ(text(c), "C");
    EXPECT_EQ(text(model()->index(0, 0, c)), "Integer");
}

TEST_F(DBEditTest, RightReleaseAfterANodeClickOpensThatNodesTable)
{
    const struct {
        const char *key;
        const char *table;
    } cases[] = {{"CustomersIDInteger", "Customers"}, {"CustomersNAME", "Customers"}, {"Orders", "Orders"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        opened.clear();
        fake.engine.calls.clear();
        rightClick(c.key);
        EXPECT_EQ(opened, QStringList({c.table}));
        EXPECT_EQ(fake.engine.calls, QStringList({QStringLiteral("SelectTable:") + c.table}));
        EXPECT_EQ(MainMod::CurTableFields->Tablename(), c.table);
        EXPECT_FALSE(w->NodeClicked);
    }
    EXPECT_TRUE(prompts->messages().isEmpty());
}

TEST_F(DBEditTest, ReleaseWithoutANodeClickOpensNothing)
{
    const QPoint on = centreOf("Orders");
    // A release with no press before it.
    release(Qt::RightButton, on);
    // A second release after a node click has been used up.
    rightClick("Orders");
    opened.clear();
    release(Qt::RightButton, on);
    // A left release only clears the click.
    press(Qt::LeftButton, on);
    EXPECT_TRUE(w->NodeClicked);
    release(Qt::LeftButton, on);
    EXPECT_FALSE(w->NodeClicked);
    release(Qt::RightButton, on);
    // A press on no node is no node click.
    press(Qt::RightButton, belowTheNodes());
    release(Qt::RightButton, belowTheNodes());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(prompts->messages().isEmpty());
}

TEST_F(DBEditTest, RefusedTableShowsBothMessages)
{
    fake.engine.selectStatus = 3;
    rightClick("Orders");
    EXPECT_TRUE(opened.isEmpty());
    const auto msgs = prompts->messages();
    ASSERT_EQ(msgs.size(), 2);
    EXPECT_EQ(msgs[0].title, "Table Select Failure");
    EXPECT_EQ(msgs[1].text, "Unable to open table Orders");
    EXPECT_EQ(msgs[1].title, "Open Failure");
    EXPECT_EQ(msgs[1].buttons, Msg::OKOnly);

    // Known to the engine but not loaded: the same refusal, no editor.
    prompts->calls.clear();
    fake.engine.selectStatus = 0;
    MainMod::TableFieldSets->Remove(1); // as if the table vanished since the load
    tree()->setCurrentIndex(w->NodeIndex("Customers"));
    clickButton("EditTable");
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(prompts->lastMessage().text, "Unable to open table Customers");
}

TEST_F(DBEditTest, ToolbarWithoutASelectionAsksForOne)
{
    w->ResetDBTree();
    // A click on the empty tree switches the buttons on.
    press(Qt::LeftButton, belowTheNodes());
    release(Qt::LeftButton, belowTheNodes());
    ASSERT_TRUE(w->Button("EditTable")->isEnabled());
    for (const char *key : {"EditTable", "DeleteTable"}) {
        SCOPED_TRACE(key);
        prompts->calls.clear();
        clickButton(key);
        ASSERT_EQ(prompts->messages().size(), 1);
        EXPECT_EQ(prompts->lastMessage().text, "You must select a Table or Field first");
        EXPECT_EQ(prompts->lastMessage().title, "Table Edit");
        EXPECT_EQ(prompts->lastMessage().buttons, Msg::OKOnly);
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(fake.engine.calls.isEmpty());
}

TEST_F(DBEditTest, ToolbarEditsAndAddsTables)
{
    tree()->setCurrentIndex(w->NodeIndex("OrdersQTY"));
    clickButton("EditTable");
    EXPECT_EQ(opened, QStringList({"Orders"}));

    clickButton("AddTable");
    EXPECT_EQ(opened, QStringList({"Orders", ""}));
    ASSERT_NE(MainMod::CurTableFields, nullptr);
    EXPECT_EQ(MainMod::CurTableFields->FieldCount(), 0);
    EXPECT_EQ(MainMod::CurTableFields->Tablename(), "");
}

TEST_F(DBEditTest, DeleteAsksFirst)
{
    tree()->setCurrentIndex(w->NodeIndex("OrdersQTYInteger"));
    prompts->answer(Msg::No);
    clickButton("DeleteTable");
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "Are you sure you want to delete table 'Orders'?");
    EXPECT_EQ(prompts->lastMessage().title, "Delete Table");
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::YesNo | Msg::DefaultButton2);
    EXPECT_TRUE(fake.engine.calls.isEmpty());
    EXPECT_EQ(model()->rowCount(), 2);

    // The Delete key asks the same; Yes deletes and the tree is rebuilt.
    fake.engine.defs = defsOf({{"Customers", FieldRows{{"NAME", 1, 30, 0}}, std::nullopt}});
    prompts->answer(Msg::Yes);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->window()));
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Delete);
    EXPECT_EQ(fake.engine.calls, QStringList({"DeleteTable:Orders", "ReadDefinitions"}));
    EXPECT_EQ(prompts->lastMessage().text, "Orders deleted");
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(text(tree()->currentIndex()), "Customers");
}

TEST_F(DBEditTest, SmallWindowKeepsTheTreesSize)
{
    w->resize(300, 280);
    const QRect big = tree()->geometry();
    EXPECT_EQ(big.left(), DBEdit::TreeLeft);
    EXPECT_EQ(big.top(), w->EditToolbar->height() + DBEdit::TreeTop);
    EXPECT_EQ(big.width(), 300 - DBEdit::TreeLeft - DBEdit::RightMargin);
    EXPECT_EQ(big.bottom() + 1, 280 - DBEdit::BottomMargin);

    // Too small in both directions: nothing shrinks to zero or below.
    w->resize(5, 5);
    EXPECT_EQ(tree()->size(), big.size());
    // Too low only: the width follows, the height stays.
    w->resize(200, 5);
    EXPECT_EQ(tree()->width(), 200 - DBEdit::TreeLeft - DBEdit::RightMargin);
    EXPECT_EQ(tree()->height(), big.height());
}

TEST_F(DBEditTest, ClosingTheWindowClosesTheDatabase)
{
    int closes = 0;
    FrameHooks::CloseDB = [&] { ++closes; };
    // Closed by the program: the database stays open.
    EXPECT_FALSE(w->QueryUnload(UnloadMode::Code));
    EXPECT_EQ(closes, 0);
    // Closed by the user.
    EXPECT_TRUE(w->topWidget()->close());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(Forms::find<DBEdit>(), nullptr);
}
