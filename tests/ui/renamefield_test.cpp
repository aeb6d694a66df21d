// Rename Field in the table editor: F2 and the field list's context menu,
// the checks a new field's name gets, and the values a renamed field keeps
// through a real save.

#include "tests/dbase/DbfTestUtil.h"
#include "tests/ui/EditorFixture.h"
#include "ui/Help.h"
#include "ui/frmRenameField.h"

#include <QAction>
#include <QLabel>
#include <QTest>
#include <sqlite3.h>

using namespace editors_test;

namespace {

// A modal script for the rename dialog: types each name in turn and presses
// OK, noting whether the dialog stayed open after each.
ScriptedPrompts::ModalScript TypeNames(QStringList names, QList<bool> *stayed = nullptr)
{
    return [names, stayed](QWidget *w) {
        auto *d = qobject_cast<frmRenameField *>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        for (const QString &n : names) {
            d->txtFieldName->setText(n);
            d->cmdOK->click();
            if (stayed)
                stayed->append(!d->isUnloaded());
        }
        if (!d->isUnloaded())
            d->cmdCancel->click();
    };
}

class RenameFieldTest : public MemoryEditorTest {
protected:
    void Rename(TableEdit *e, int row, QStringList names, QList<bool> *stayed = nullptr)
    {
        SelectRow(e->lvFieldsView, row);
        prompts->onModal(TypeNames(std::move(names), stayed));
        e->mnuRenameField->trigger();
        FlushDeletes();
    }
};

TEST_F(RenameFieldTest, F2AndTheContextMenuOpenTheDialogForTheSelectedField)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    EXPECT_EQ(e->lvFieldsView->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(e->lvFieldsView->actions().contains(e->mnuRenameField));
    EXPECT_EQ(e->mnuRenameField->text(), QStringLiteral("Rename Field..."));
    EXPECT_EQ(e->mnuRenameField->shortcut(), QKeySequence(Qt::Key_F2));

    e->lvFieldsView->clearSelection();
    EXPECT_FALSE(e->mnuRenameField->isEnabled());
    QTest::keyClick(e->lvFieldsView, Qt::Key_F2);
    EXPECT_TRUE(prompts->calls.isEmpty()) << "nothing selected, nothing asked";

    SelectRow(e->lvFieldsView, 2);
    EXPECT_TRUE(e->mnuRenameField->isEnabled());
    QString title, text, prompt;
    int help = 0;
    prompts->onModal([&](QWidget *w) {
        auto *d = qobject_cast<frmRenameField *>(w);
        ASSERT_NE(d, nullptr);
        title = d->windowTitle();
        text = d->txtFieldName->text();
        prompt = d->lblPrompt->text();
        help = Help::TopicFile(frmRenameField::HelpRenameField).isEmpty() ? 0 : 1;
        QTest::keyClick(d, Qt::Key_Escape);
    });
    e->lvFieldsView->setFocus();
    QTest::keyClick(e->lvFieldsView, Qt::Key_F2);
    EXPECT_EQ(title, QStringLiteral("Rename Field"));
    EXPECT_EQ(text, QStringLiteral("B"));
    EXPECT_EQ(prompt, QStringLiteral("New name for field B:"));
    EXPECT_EQ(help, 1);
    EXPECT_FALSE(e->cmdSaveTable->isEnabled()) << "Escape changes nothing";

    prompts->onModal(TypeNames({QStringLiteral("qty")}));
    e->mnuRenameField->trigger();
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"A|Character(10)|1", "QTY|Numeric(8)|2", "C|Date|3"}));
    EXPECT_EQ(IndexNames(), (QStringList{"A", "QTY", "C"})) << "the index follows the name";
    EXPECT_EQ(e->SelectedRow(), 2);
    EXPECT_TRUE(e->cmdSaveTable->isEnabled());
}

TEST_F(RenameFieldTest, TheNameGetsTheChecksOfANewFieldsName)
{
    engine->checkField = [](const FieldRow &f, const QString &) {
        return f.name.size() > 8 ? QStringLiteral("The name %1 is too long.").arg(f.name) : QString();
    };
    const struct {
        const char *typed;
        const char *message, *title; // none: accepted
        const char *row;             // the row afterwards
    } cases[] = {
        {"c", "Duplicate Field.  You must choose a different Field Name.", "Duplicate Field Name", "B|Numeric(8)|2"},
        {"a.b", "Bad Character in Fieldname: .", "Illegal Character", "B|Numeric(8)|2"},
        {"b c", "Bad Character in Fieldname: <space>", "Illegal Character", "B|Numeric(8)|2"},
        {"LONGERTHAN8", "The name LONGERTHAN8 is too long.", "Field Definition Error", "B|Numeric(8)|2"},
        {"b", nullptr, nullptr, "B|Numeric(8)|2"}, // its own name: nothing to do
        {"price", nullptr, nullptr, "PRICE|Numeric(8)|2"},
    };
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        prompts->calls.clear();
        QList<bool> stayed;
        Rename(e, 2, {QString::fromUtf8(c.typed)}, &stayed);
        EXPECT_EQ(stayed, QList<bool>{c.message != nullptr}) << "a refused name keeps the dialog open";
        if (c.message) {
            ASSERT_EQ(prompts->messages().size(), 1);
            EXPECT_EQ(prompts->lastMessage().text, QString::fromUtf8(c.message));
            EXPECT_EQ(prompts->lastMessage().title, QString::fromUtf8(c.title));
        } else {
            EXPECT_TRUE(prompts->messages().isEmpty());
        }
        EXPECT_EQ(Rows(e->lvFieldsView).at(1), QString::fromUtf8(c.row));
        EXPECT_EQ(e->cmdSaveTable->isEnabled(), c.row[0] == 'P') << "only a rename counts as a change";
    }
}

TEST_F(RenameFieldTest, TheEngineReceivesOneRenameFromTheStoredName)
{
    TableEdit *e = OpenExisting(QStringLiteral("ORDERS"));
    Rename(e, 1, {QStringLiteral("x")});
    Rename(e, 1, {QStringLiteral("y")}); // A -> X -> Y
    Rename(e, 2, {QStringLiteral("z")});
    Rename(e, 2, {QStringLiteral("b")}); // B -> Z -> B
    AddFields(e, {{QStringLiteral("NEW"), QStringLiteral("Date"), {}, {}}});
    Rename(e, 4, {QStringLiteral("later")}); // added now: only a new name
    Rename(e, 3, {QStringLiteral("w")});
    SelectRow(e->lvFieldsView, 3); // C -> W, then removed: C is dropped
    prompts->answer(Msg::Yes);
    e->cmdRemoveField->click();
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"Y|Character(10)|1", "B|Numeric(8)|2", "LATER|Date|"}));

    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    EXPECT_EQ(engine->lastRenames, (FieldRenames{{QStringLiteral("A"), QStringLiteral("Y")}}));
    EXPECT_EQ(engine->lastFields, (FieldRows{{QStringLiteral("Y"), 1, 10, 0},
                                             {QStringLiteral("B"), 2, 8, 2},
                                             {QStringLiteral("LATER"), 3, 8, 0}}));
    EXPECT_EQ(engine->lastIndex, (IndexRows{{QStringLiteral("Y"), true}, {QStringLiteral("B"), true}}));
}

// Real files: the values stay with the renamed field.
class RenameFieldFilesTest : public EditorTest {};

TEST_F(RenameFieldFilesTest, SQLiteKeepsTheValues)
{
    const QString db = dir.filePath(QStringLiteral("shop.db"));
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE CUST (ID INTEGER, zip VARCHAR(8));"
                           "INSERT INTO CUST VALUES (1, '1011'), (2, NULL), (3, '2022');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    ASSERT_TRUE(Open(db, SQLiteType));
    TableEdit *e = OpenExisting(QStringLiteral("CUST"));
    SelectRow(e->lvFieldsView, 2);
    prompts->onModal(TypeNames({QStringLiteral("postcode")}));
    e->lvFieldsView->setFocus();
    QTest::keyClick(e->lvFieldsView, Qt::Key_F2);
    EXPECT_EQ(Rows(e->lvFieldsView), (QStringList{"ID|Integer|", "POSTCODE|Character(8)|"}));
    e->cmdSaveTable->click();
    EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Build Table succeeded")}) << "no plan window for a rename";

    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h,
                                 "SELECT group_concat(ID || '=' || coalesce(POSTCODE, 'null'), ' '), "
                                 "(SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('CUST')) "
                                 "FROM CUST",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "1=1011 2=null 3=2022");
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), "ID INTEGER, POSTCODE VARCHAR(8)");
    sqlite3_finalize(st);
    sqlite3_close(h);
}

// A stored N(24,15) is wider than a new Numeric may be: the rename checks
// the name only, and the field keeps its size and values.
TEST_F(RenameFieldFilesTest, DbaseKeepsTheValuesOfAWideField)
{
    using namespace dbtest;
    const QString file = dir.filePath(QStringLiteral("parcels.dbf"));
    writeFile(file, makeDbf({{"ID", 'C', 4}, {"AREA", 'N', 24, 15}},
                            {Rec{{"p1", "1.123456789012345"}}, Rec{{"p2", ""}}, Rec{{"p3", "22.5"}}}));
    ASSERT_TRUE(Open(dir.path(), DbaseFolderType));
    TableEdit *e = OpenExisting(QStringLiteral("parcels"));
    ASSERT_NE(e, nullptr);
    SelectRow(e->lvFieldsView, 2);
    QList<bool> stayed;
    prompts->onModal(TypeNames({QStringLiteral("surfacearea"), QStringLiteral("surface")}, &stayed));
    e->mnuRenameField->trigger();
    EXPECT_EQ(stayed, (QList<bool>{true, false}));
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Field Definition Error")) << "longer than 10 characters";
    e->cmdSaveTable->click();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));

    const auto fields = FieldsOf(ReadBack(dir.path(), DbaseFolderType), QStringLiteral("parcels"));
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, (FieldRows{{QStringLiteral("ID"), 1, 4, 0}, {QStringLiteral("SURFACE"), 2, 24, 15}}));
    EXPECT_EQ(column(readFile(file), 1), (QList<QByteArray>{QByteArray("1.123456789012345").rightJustified(24),
                                                            QByteArray(24, ' '),
                                                            QByteArray("22.5").rightJustified(24)}));
}

} // namespace
