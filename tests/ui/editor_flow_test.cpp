// Whole edits through the windows against real databases on files: a new
// table typed, fields added, edited, moved and removed, the index edited,
// saved, read back through the engine, then reopened, changed and renamed.

#include "tests/ui/EditorFixture.h"
#include "ui/frmSavePlan.h"

#include <QDir>
#include <QProgressDialog>
#include <QTimer>
#include <sqlite3.h>
#include <QLabel>
#include <QListWidget>
#include <QTest>

using namespace editors_test;

namespace {

struct Flow {
    QString type;
    bool index;
    // Type codes and the fixed size of a Date in this database type.
    qint32 character, numeric, date, dateSize;
};

class EditorFlowTest : public EditorTest, public ::testing::WithParamInterface<Flow> {
protected:
    QString location;

    void SetUp() override
    {
        EditorTest::SetUp();
        location = GetParam().type == SQLiteType ? dir.filePath(QStringLiteral("shop.db")) : dir.path();
    }

    QStringList ReadFields(const QString &table)
    {
        const auto fields = FieldsOf(ReadBack(location, GetParam().type), table);
        QStringList out;
        if (fields)
            for (const FieldRow &f : *fields)
                out << QStringLiteral("%1 %2 %3 %4").arg(f.name).arg(f.type).arg(f.length).arg(f.decimals);
        return out;
    }
    IndexRows ReadIndex(const QString &table)
    {
        return IndexOf(ReadBack(location, GetParam().type), table).value_or(IndexRows{});
    }
    QString Row(const QString &name, qint32 type, qint32 length, qint32 decimals)
    {
        return QStringLiteral("%1 %2 %3 %4").arg(name).arg(type).arg(length).arg(decimals);
    }
};

TEST_P(EditorFlowTest, NewTableEditedSavedReopenedAndRenamed)
{
    const Flow &p = GetParam();
    ASSERT_TRUE(Create(location, p.type));

    TableEdit *e = OpenNew();
    ASSERT_NE(e, nullptr);
    QTest::keyClicks(e->txtTableName, QStringLiteral("customers"));
    AddFields(e, {{QStringLiteral("custno"), QStringLiteral("Character"), QStringLiteral("8"), {}},
                  {QStringLiteral("name"), QStringLiteral("Character"), QStringLiteral("30"), {}},
                  {QStringLiteral("balance"), QStringLiteral("Numeric"), QStringLiteral("12"), {}},
                  {QStringLiteral("since"), QStringLiteral("Date"), {}, {}},
                  {QStringLiteral("note"), QStringLiteral("Character"), QStringLiteral("5"), {}}});
    ASSERT_EQ(e->lvFieldsView->topLevelItemCount(), 5);

    // Edit BALANCE: 14 places, 3 decimals.
    SelectRow(e->lvFieldsView, 3);
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        d->txtFieldSize->setText(QStringLiteral("14"));
        d->txtDecimals->setText(QStringLiteral("3"));
        d->cmdOK->click();
    });
    e->cmdEditField->click();
    // Remove NOTE; move SINCE above BALANCE.
    SelectRow(e->lvFieldsView, 5);
    prompts->answer(Msg::Yes);
    e->cmdRemoveField->click();
    SelectRow(e->lvFieldsView, 4);
    e->cmdOrderUp->click();

    if (p.index) {
        // Index: NAME descending first, then CUSTNO.
        prompts->onModal([](QWidget *w) {
            auto *d = qobject_cast<frmIndexEdit *>(w);
            d->lstFields->setCurrentItem(d->lstFields->findItems(QStringLiteral("CUSTNO"), Qt::MatchExactly).first());
            d->cmdAdd->click();
            d->lstFields->setCurrentItem(d->lstFields->findItems(QStringLiteral("NAME"), Qt::MatchExactly).first());
            d->cmdAdd->click();
            d->cmdDescend->click();
            d->cmdUp->click();
            d->cmdSave->click();
        });
        e->cmdEditIndex->click();
        EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"CUSTNO|Character(8)|2", "NAME|Character(30)|1",
                                                      "SINCE|Date|", "BALANCE|Numeric(14)|"}));
    }

    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    FlushDeletes();

    EXPECT_EQ(ReadFields(QStringLiteral("CUSTOMERS")),
              (QStringList{Row("CUSTNO", p.character, 8, 0), Row("NAME", p.character, 30, 0),
                           Row("SINCE", p.date, p.dateSize, 0), Row("BALANCE", p.numeric, 14, 3)}));
    if (p.index) {
        const IndexRows idx = ReadIndex(QStringLiteral("CUSTOMERS"));
        ASSERT_EQ(idx.size(), 2);
        EXPECT_EQ(idx.at(0).field.toUpper(), QStringLiteral("NAME"));
        EXPECT_FALSE(idx.at(0).ascending);
        EXPECT_EQ(idx.at(1).field.toUpper(), QStringLiteral("CUSTNO"));
        EXPECT_TRUE(idx.at(1).ascending);
    }

    // Reopen: the list shows what was saved; remove NAME (in the index when
    // there is one), rename to CLIENTS, save.
    e = OpenExisting(QStringLiteral("CUSTOMERS"));
    ASSERT_NE(e, nullptr);
    const QString idxName = p.index ? QStringLiteral("|1") : QString();
    const QString idxNo = p.index ? QStringLiteral("|2") : QString();
    const QString blank = p.index ? QStringLiteral("|") : QString();
    EXPECT_EQ(Rows(e->lvFieldsView),
              (QStringList{"CUSTNO|Character(8)" + idxNo, "NAME|Character(30)" + idxName,
                           QStringLiteral("SINCE|Date") + blank,
                           "BALANCE|Numeric(14)" + blank}));
    SelectRow(e->lvFieldsView, 2);
    prompts->answer(Msg::Yes);
    e->cmdRemoveField->click();
    if (p.index) {
        EXPECT_EQ(Rows(e->lvFieldsView).first(), QStringLiteral("CUSTNO|Character(8)|1"));
    }
    ASSERT_TRUE(e->cmdEditTableName->isEnabled());
    e->cmdEditTableName->click();
    e->txtTableName->setText(QStringLiteral("clients"));
    QString planned;
    if (p.index) {
        // The index loses NAME: the save says so first.
        prompts->onModal([&planned](QWidget *w) {
            auto *d = qobject_cast<frmSavePlan *>(w);
            ASSERT_NE(d, nullptr);
            planned = d->lblChanges->text();
            d->cmdSave->click();
        });
    }
    e->cmdSaveTable->click();
    if (p.index) {
        EXPECT_TRUE(planned.contains(QStringLiteral("index will change from NAME DESC, CUSTNO to CUSTNO.")))
            << planned.toStdString();
    }
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    FlushDeletes();

    const Definitions d = ReadBack(location, p.type);
    EXPECT_FALSE(FieldsOf(d, QStringLiteral("CUSTOMERS")).has_value());
    EXPECT_EQ(ReadFields(QStringLiteral("CLIENTS")),
              (QStringList{Row("CUSTNO", p.character, 8, 0), Row("SINCE", p.date, p.dateSize, 0),
                           Row("BALANCE", p.numeric, 14, 3)}));
    if (p.index) {
        EXPECT_EQ(ReadIndex(QStringLiteral("CLIENTS")), (IndexRows{{QStringLiteral("CUSTNO"), true}}));
    }

    // Exit with nothing changed, then the empty-table question deletes it.
    e = OpenExisting(QStringLiteral("CLIENTS"));
    e->cmdExit->click();
    EXPECT_EQ(Forms::find<TableEdit>(), nullptr);
    FlushDeletes();
    e = OpenExisting(QStringLiteral("CLIENTS"));
    for (int i = 0; i < 3; ++i) {
        prompts->answer(Msg::Yes);
        e->cmdRemoveField->click();
    }
    prompts->answer(Msg::Yes);
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("CLIENTS deleted"));
    EXPECT_FALSE(FieldsOf(ReadBack(location, p.type), QStringLiteral("CLIENTS")).has_value());
}

INSTANTIATE_TEST_SUITE_P(RealDatabases, EditorFlowTest,
                         ::testing::Values(Flow{SQLiteType, true, 1, 2, 5, 10},
                                           Flow{DbaseFolderType, false, 1, 2, 4, 8}),
                         [](const auto &info) { return info.param.index ? std::string("SQLite") : std::string("dBASE"); });

// Edits that the engine refuses leave the database as it was.
TEST_F(EditorTest, RefusedBuildLeavesTheTableAsItWas)
{
    const QString db = dir.filePath(QStringLiteral("refuse.db"));
    ASSERT_TRUE(Create(db, SQLiteType));
    TableEdit *e = OpenNew();
    e->txtTableName->setText(QStringLiteral("T"));
    AddFields(e, {{QStringLiteral("A"), QStringLiteral("Character"), QStringLiteral("10"), {}}});
    e->cmdSaveTable->click();
    FlushDeletes();

    // A second table of the same name is refused; the editor stays open.
    e = OpenNew();
    e->txtTableName->setText(QStringLiteral("t"));
    AddFields(e, {{QStringLiteral("B"), QStringLiteral("Date"), {}, {}}});
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Field Definition Error"));
    EXPECT_EQ(Forms::find<TableEdit>(), e);
    const auto fields = FieldsOf(ReadBack(db, SQLiteType), QStringLiteral("T"));
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 1);
    EXPECT_EQ(fields->first().name, QStringLiteral("A"));
}

// A table made by another program: names the rules for new names refuse,
// a name whose capital is longer, and two fields that differ only in the
// case of a letter beyond ASCII. The editor shows capitals, yet every
// field is saved back into its own column, and the names stay as they are.
TEST_F(EditorTest, NamesOtherProgramsGaveAreKeptAndEachFieldKeepsItsColumn)
{
    const QString db = dir.filePath(QStringLiteral("iris.db"));
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE \"iris data\" (\"Sepal.Length\" REAL, \"P(Q)\" VARCHAR(5), straße TEXT,"
                           " é INT, \"É\" INT);"
                           "INSERT INTO \"iris data\" VALUES (5.1, 'pq', 'x', 1, 2);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);

    ASSERT_TRUE(Open(db, SQLiteType));
    TableEdit *e = OpenExisting(QStringLiteral("iris data"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"SEPAL.LENGTH|Float|", "P(Q)|Character(5)|", "STRAßE|Text|",
                                                  "é|Integer|", "É|Integer|"}));
    // P(Q) grows; the dialog takes its name as it is.
    SelectRow(e->lvFieldsView, 2);
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        ASSERT_NE(d, nullptr);
        d->txtFieldSize->setText(QStringLiteral("9"));
        d->cmdOK->click();
    });
    e->cmdEditField->click();
    SelectRow(e->lvFieldsView, 5); // É moves up, before é
    e->cmdOrderUp->click();
    e->cmdSaveTable->click();
    EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Build Table succeeded")});

    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h,
                                 "SELECT (SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('iris "
                                 "data')), * FROM \"iris data\"",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    QStringList got;
    for (int i = 0; i < sqlite3_column_count(st); ++i)
        got << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
    sqlite3_finalize(st);
    sqlite3_close(h);
    EXPECT_EQ(got, (QStringList{QStringLiteral("Sepal.Length REAL, P(Q) VARCHAR(9), straße TEXT, É INT, é INT"),
                                "5.1", "pq", "x", "2", "1"}));
}

// Saving a large table shows a modal progress dialog and the busy pointer,
// and keeps every record.
TEST_F(EditorTest, LargeSQLiteTableShowsProgress)
{
    const QString db = dir.filePath(QStringLiteral("big.db"));
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE BIG (ID INTEGER, NAME VARCHAR(20));"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                           "INSERT INTO BIG SELECT i, 'row ' || i FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);

    ASSERT_TRUE(Open(db, SQLiteType));
    TableEdit *e = OpenExisting(QStringLiteral("BIG"));
    ASSERT_NE(e, nullptr);
    SelectRow(e->lvFieldsView, 2);
    e->cmdOrderUp->click();

    bool sawDialog = false, sawBusy = false;
    QTimer::singleShot(0, [&] {
        sawDialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget()) != nullptr;
        const QCursor *c = QGuiApplication::overrideCursor();
        sawBusy = c && c->shape() == Qt::WaitCursor;
    });
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    const auto fields = FieldsOf(ReadBack(db, SQLiteType), QStringLiteral("BIG"));
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 2);
    EXPECT_EQ(fields->first().name, QStringLiteral("NAME"));
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT COUNT(*), MAX(NAME) FROM BIG WHERE NAME = 'row ' || ID", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 6000);
    sqlite3_finalize(st);
    sqlite3_close(h);
}

} // namespace
