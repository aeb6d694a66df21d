// The window a save shows first when it loses values or an index, comes
// with warnings or rewrites a large table; and the saves that go ahead
// without it, as before.

#include "tests/ui/EditorFixture.h"
#include "engine/BuildPlans.h"
#include "ui/Help.h"
#include "ui/frmSavePlan.h"

#include <QFile>
#include <QLabel>
#include <QTextDocument>
#include <QTest>
#include <sqlite3.h>

using namespace editors_test;

namespace {

QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the window showed, as "title|intro|sentence|sentence...".
struct Shown {
    int count = 0;
    QString text;
};

// A modal script that notes the plan window and presses `press` (a button's
// object name) or a key.
ScriptedPrompts::ModalScript Answer(Shown &shown, std::function<void(frmSavePlan *)> press)
{
    return [&shown, press](QWidget *w) {
        auto *d = qobject_cast<frmSavePlan *>(w);
        ASSERT_NE(d, nullptr) << "another window than the plan: " << w->metaObject()->className();
        ++shown.count;
        QTextDocument changes;
        changes.setHtml(d->lblChanges->text());
        shown.text = QStringList{d->windowTitle(), d->lblIntro->text(), changes.toPlainText().trimmed()}.join(u'|');
        shown.text.replace(QLatin1Char('\n'), QLatin1Char('|'));
        press(d);
    };
}

// A real SQLite table CUST: ZIP is filled in two of its three records,
// NOTE in none.
class SavePlanSqliteTest : public EditorTest {
protected:
    QString db;
    void SetUp() override
    {
        EditorTest::SetUp();
        db = dir.filePath(QStringLiteral("shop.db"));
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h,
                               "CREATE TABLE CUST (ID INTEGER, NAME VARCHAR(20), ZIP VARCHAR(8), NOTE VARCHAR(10));"
                               "INSERT INTO CUST VALUES (1, 'Ann', '1011', NULL), (2, 'Bob', '', NULL),"
                               " (3, 'Cy', '2022', '');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
        ASSERT_TRUE(Open(db, SQLiteType));
    }
    QStringList Records()
    {
        QStringList out;
        sqlite3 *h = nullptr;
        sqlite3_open(db.toUtf8().constData(), &h);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "SELECT * FROM CUST ORDER BY ID", -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                cells << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
            out << cells.join(QLatin1Char(','));
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
        return out;
    }
    void Remove(TableEdit *e, const QString &field)
    {
        e->lvFieldsView->setCurrentItem(e->lvFieldsView->findItems(field, Qt::MatchExactly).value(0));
        prompts->answer(Msg::Yes);
        e->cmdRemoveField->click();
    }
};

TEST_F(SavePlanSqliteTest, RemovingValuesAsksFirstAndCancelKeepsEverything)
{
    const QByteArray before = FileBytes(db);
    TableEdit *e = OpenExisting(QStringLiteral("CUST"));
    Remove(e, QStringLiteral("ZIP"));
    const QStringList edited = Rows(e->lvFieldsView);

    Shown shown;
    prompts->onModal(Answer(shown, [](frmSavePlan *d) { d->cmdCancel->click(); }));
    e->cmdSaveTable->click();
    EXPECT_EQ(shown.text,
              QStringLiteral("Save Table|Saving table CUST:|Field ZIP will be removed with its values in 2 records."));
    EXPECT_EQ(prompts->messages().size(), 1) << "only the question about removing ZIP";
    EXPECT_EQ(FileBytes(db), before) << "nothing written";
    EXPECT_EQ(Forms::find<TableEdit>(), e);
    EXPECT_EQ(Rows(e->lvFieldsView), edited);
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
    // The fields handed over for the plan are not saved by anyone else either.
    EXPECT_FALSE(MainMod::DbDef->SaveTable(QStringLiteral("CUST")));
    EXPECT_EQ(FileBytes(db), before);

    // Saved after all, from the same editor.
    prompts->onModal(Answer(shown, [](frmSavePlan *d) { d->cmdSave->click(); }));
    e->cmdSaveTable->click();
    EXPECT_EQ(shown.count, 2);
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    EXPECT_EQ(Records(), (QStringList{"1,Ann,", "2,Bob,", "3,Cy,"}));
}

TEST_F(SavePlanSqliteTest, RemovingAFieldNoRecordFillsAsksNothing)
{
    TableEdit *e = OpenExisting(QStringLiteral("CUST"));
    Remove(e, QStringLiteral("NOTE"));
    e->cmdSaveTable->click();
    for (const auto &c : prompts->calls)
        EXPECT_NE(c.kind, QStringLiteral("modal"));
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    EXPECT_EQ(Records(), (QStringList{"1,Ann,1011", "2,Bob,", "3,Cy,2022"}));
}

// A table whose fields are stored in small letters: the list shows them in
// capitals, and the plan window writes them as the list does.
TEST_F(SavePlanSqliteTest, ThePlanNamesFieldsAsTheListShowsThem)
{
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE shop (code VARCHAR(8), city VARCHAR(20));"
                              "INSERT INTO shop VALUES ('a1', 'Oslo'), ('b2', 'Rome');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    MainMod::DbDef->CancelEdits();
    ASSERT_TRUE(Open(db, SQLiteType));
    TableEdit *e = OpenExisting(QStringLiteral("shop"));
    ASSERT_FALSE(e->lvFieldsView->findItems(QStringLiteral("CITY"), Qt::MatchExactly).isEmpty());
    Remove(e, QStringLiteral("CITY"));
    Shown shown;
    prompts->onModal(Answer(shown, [](frmSavePlan *d) { d->cmdCancel->click(); }));
    e->cmdSaveTable->click();
    EXPECT_EQ(shown.text,
              QStringLiteral("Save Table|Saving table shop:|Field CITY will be removed with its values in 2 records."));
}

// Over the fake engine, whose plan a test sets: ORDERS (A, B, C; index A, B, C).
class SavePlanTest : public MemoryEditorTest {
protected:
    static BuildPlan Plan(BuildPlan::Strategy strategy, qint64 records, QList<PlanChange> changes = {},
                          QStringList warnings = {})
    {
        BuildPlan p;
        p.from = QStringLiteral("ORDERS");
        p.strategy = strategy;
        p.records = records;
        p.changes = std::move(changes);
        p.warnings = std::move(warnings);
        p.status = p.warnings.isEmpty() ? DbStatus::OK : DbStatus::Warning;
        return p;
    }
    TableEdit *EditOrders()
    {
        TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
        SelectRow(e->lvFieldsView, 1);
        e->cmdOrderDown->click();
        return e;
    }
};

TEST_F(SavePlanTest, ShownWhenTheSaveLosesAnIndexWarnsOrRewritesALargeTable)
{
    using BuildPlans::Change;
    using Kind = PlanChange::Kind;
    using S = BuildPlan::Strategy;
    const QString unique = QStringLiteral("The unique index \"BYB\" uses a removed field and will be dropped: its rule "
                                          "that no two records hold the same values there will be gone.");
    const struct {
        const char *name;
        std::optional<BuildPlan> plan;
        QString shown; // "" = no window
    } cases[] = {
        {"index dropped", Plan(S::InPlace, 10, {Change(Kind::Index, {}, "A, B, C", {})}),
         "Save Table|Saving table ORDERS:|The table's index on A, B, C will be removed."},
        {"index changed", Plan(S::InPlace, 10, {Change(Kind::Index, {}, "A, B, C", "C DESC")}),
         "Save Table|Saving table ORDERS:|The table's index will change from A, B, C to C DESC."},
        {"warning", Plan(S::Rebuild, 10, {}, {unique}), "Save Table|Saving table ORDERS:|" + unique},
        {"large rewrite", Plan(S::Rebuild, 250000, {Change(Kind::Move, "A", "1", "2")}),
         "Save Table|Saving table ORDERS:|All 250,000 records will be copied into the rebuilt table, which can take "
         "a while."},
        {"smaller rewrite", Plan(S::Rebuild, 99999, {Change(Kind::Move, "A", "1", "2")}), {}},
        {"plain add, small table", Plan(S::InPlace, 10, {Change(Kind::Add, "D", {}, "Integer")}), {}},
        {"a plan the engine refuses", std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        engine->plan = c.plan;
        engine->calls.clear();
        prompts->calls.clear();
        TableEdit *e = EditOrders();
        Shown shown;
        prompts->onModal(Answer(shown, [](frmSavePlan *d) { d->cmdCancel->click(); }));
        e->cmdSaveTable->click();
        FlushDeletes();
        EXPECT_EQ(shown.text, c.shown);
        EXPECT_EQ(engine->calls.contains(QStringLiteral("BuildTable:ORDERS")), c.shown.isEmpty());
        if (c.shown.isEmpty()) {
            prompts->modals.clear();
            EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
        } else {
            ASSERT_EQ(Forms::find<TableEdit>(), e) << "Cancel keeps the editor";
            prompts->answer(Msg::No); // Exit asks; No throws the edits away
            e->cmdExit->click();
        }
        ASSERT_EQ(Forms::find<TableEdit>(), nullptr);
        FlushDeletes();
    }
}

TEST_F(SavePlanTest, CancelIsTheDefaultEnterAndEscapeCancelSaveSaves)
{
    engine->plan = Plan(BuildPlan::Strategy::Rebuild, 150000);
    const struct {
        const char *name;
        std::function<void(frmSavePlan *)> press;
        bool saved;
    } cases[] = {
        {"Enter", [](frmSavePlan *d) { QTest::keyClick(d, Qt::Key_Return); }, false},
        {"Escape", [](frmSavePlan *d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"close box", [](frmSavePlan *d) { d->close(); }, false},
        {"Save", [](frmSavePlan *d) { d->cmdSave->click(); }, true},
    };
    TableEdit *e = EditOrders();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown;
        prompts->onModal(Answer(shown, [&c](frmSavePlan *d) {
            EXPECT_TRUE(d->cmdCancel->isDefault());
            EXPECT_FALSE(d->cmdSave->isDefault() || d->cmdSave->autoDefault());
            EXPECT_EQ(d->cmdSave->text(), QStringLiteral("&Save"));
            EXPECT_EQ(d->cmdCancel->text(), QStringLiteral("Cancel"));
            c.press(d);
            EXPECT_TRUE(d->isUnloaded());
        }));
        e->cmdSaveTable->click();
        EXPECT_EQ(shown.count, 1);
        EXPECT_EQ(engine->calls.contains(QStringLiteral("BuildTable:ORDERS")), c.saved);
        EXPECT_EQ(Forms::find<TableEdit>() == nullptr, c.saved);
        FlushDeletes();
    }
}

TEST_F(SavePlanTest, F1OpensItsTopic)
{
    engine->plan = Plan(BuildPlan::Strategy::Rebuild, 150000);
    TableEdit *e = EditOrders();
    QUrl topic;
    prompts->onModal([&topic](QWidget *w) {
        QTest::keyClick(w, Qt::Key_F1);
        topic = Help::CurrentTopic();
        qobject_cast<frmSavePlan *>(w)->cmdCancel->click();
    });
    e->cmdSaveTable->click();
    EXPECT_EQ(topic.fileName(), QStringLiteral("save-plan.html"));
    EXPECT_EQ(Help::TopicFile(frmSavePlan::HelpSavePlan), QStringLiteral("save-plan.html"));
    if (QWidget *w = Help::Window())
        w->close();
}

} // namespace
