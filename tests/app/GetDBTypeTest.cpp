// The database type chooser.
#include "ui/MainMod.h"
#include "engine/DbTypeCatalog.h"
#include "tests/support/ScriptedPrompts.h"
#include "ui/frmGetDBType.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
class GetDBTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = MainMod::DbTypes;
        MainMod::DbTypes = std::make_shared<DbTypeCatalog>();
        MainMod::DbTypes->InitCatalog(0, nullptr);
    }
    void TearDown() override
    {
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainMod::DbTypes = saved_;
    }

    // Shows the chooser the way the main window does, running `script` in it.
    int choose(ScriptedPrompts::ModalScript script)
    {
        prompts->onModal(std::move(script));
        Prompts::get().ShowModal(Forms::get<frmGetDBType>());
        return frmGetDBType::GetdBType();
    }

    ScriptedPromptsScope prompts;
    std::shared_ptr<DbTypeCatalog> saved_;
};

frmGetDBType *dialog(QWidget *w)
{
    return qobject_cast<frmGetDBType *>(w);
}
}

TEST_F(GetDBTypeTest, ListsTheCatalogueInOrderWithTheFirstSelected)
{
    auto *d = Forms::get<frmGetDBType>();
    EXPECT_EQ(d->windowTitle(), "Database Type");
    ASSERT_EQ(d->lstDBTypes->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d->lstDBTypes->item(i)->text(), MainMod::DbTypes->Item(i + 1)->TypeName());
    EXPECT_EQ(d->lstDBTypes->currentRow(), 0);
    EXPECT_TRUE(d->OKButton->isEnabled());
    EXPECT_EQ(frmGetDBType::GetdBType(), -1);
}

TEST_F(GetDBTypeTest, AnswersFollowTheWayTheDialogWasLeft)
{
    struct Case {
        const char *what;
        ScriptedPrompts::ModalScript script;
        int expected;
    };
    const Case cases[] = {
        {"OK at once", [](QWidget *w) { dialog(w)->OKButton->click(); }, 0},
        {"OK on the second line",
         [](QWidget *w) {
             dialog(w)->lstDBTypes->setCurrentRow(1);
             dialog(w)->OKButton->click();
         },
         1},
        {"double-click on the third line",
         [](QWidget *w) {
             dialog(w)->lstDBTypes->setCurrentRow(2);
             dialog(w)->lstDBTypes_DblClick();
         },
         2},
        {"Cancel with a line selected",
         [](QWidget *w) {
             dialog(w)->lstDBTypes->setCurrentRow(2);
             dialog(w)->CancelButton->click();
         },
         -1},
        {"Escape", [](QWidget *w) { dialog(w)->reject(); }, -1},
        {"the close box with a line selected",
         [](QWidget *w) {
             dialog(w)->lstDBTypes->setCurrentRow(1);
             w->close();
         },
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose(c.script), c.expected);
        EXPECT_EQ(Forms::find<frmGetDBType>(), nullptr) << "the dialog unloads itself";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(prompts->messages().isEmpty());
}

TEST_F(GetDBTypeTest, OkWithoutASelectionAsksForOneAndStaysOpen)
{
    auto *d = Forms::get<frmGetDBType>();
    d->lstDBTypes->clearSelection();
    d->OKButton_Click();
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "Select something first, or cancel");
    EXPECT_EQ(prompts->lastMessage().title, "No Type Selected");
    EXPECT_EQ(prompts->lastMessage().buttons, Msg::OKOnly);
    EXPECT_EQ(Forms::find<frmGetDBType>(), d);
    EXPECT_EQ(frmGetDBType::GetdBType(), -1);
}

TEST_F(GetDBTypeTest, AnEmptyCatalogueLeavesOnlyCancel)
{
    MainMod::DbTypes = std::make_shared<DbTypeCatalog>();
    const int k = choose([](QWidget *w) {
        EXPECT_EQ(dialog(w)->lstDBTypes->count(), 0);
        EXPECT_FALSE(dialog(w)->OKButton->isEnabled());
        dialog(w)->CancelButton->click();
    });
    EXPECT_EQ(k, -1);
}

TEST_F(GetDBTypeTest, EveryShowRefillsAndResets)
{
    EXPECT_EQ(choose([](QWidget *w) {
                  dialog(w)->lstDBTypes->setCurrentRow(2);
                  dialog(w)->OKButton->click();
              }),
              2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto *d = Forms::get<frmGetDBType>();
    EXPECT_EQ(frmGetDBType::GetdBType(), -1);
    EXPECT_EQ(d->lstDBTypes->count(), 4);
    EXPECT_EQ(d->lstDBTypes->currentRow(), 0);
}
