// The field dialog over a stored field wider than new fields may be (GIS
// tables hold N(24,15)): editing it accepts sizes up to the stored one.

#include "tests/dbase/DbfTestUtil.h"
#include "tests/ui/EditorFixture.h"

using namespace editors_test;

namespace {

// A dBASE table of one field AREA N(24,15) and one record.
QByteArray parcels()
{
    return dbtest::makeDbf({{"AREA", 'N', 24, 15}}, {{{"1.123456789012345"}}});
}

class StoredSizeTest : public EditorTest {};

TEST_F(StoredSizeTest, EditingAWideStoredFieldAcceptsItsStoredSize)
{
    QFile f(dir.filePath("parcels.dbf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(parcels());
    f.close();
    ASSERT_TRUE(Open(dir.path(), DbaseFolderType));
    TableEdit *editor = OpenExisting(QStringLiteral("parcels"));
    ASSERT_NE(editor, nullptr);

    SelectRow(editor->lvFieldsView, 1);
    prompts->onModal([](QWidget *w) {
        auto *d = qobject_cast<frmAddField *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->txtFieldSize->text(), QStringLiteral("24"));
        d->txtFieldSize->setText(QStringLiteral("25"));
        d->cmdOK->click();
        EXPECT_FALSE(d->isUnloaded());
        d->txtFieldSize->setText(QStringLiteral("22"));
        d->cmdOK->click();
        EXPECT_TRUE(d->isUnloaded());
    });
    editor->cmdEditField->click();
    FlushDeletes();
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Size is too large for type 'Numeric.'  Max size allowed is 24."));
    EXPECT_EQ(prompts->lastMessage().title, QStringLiteral("Numeric Size too big"));

    // A new field has the catalogue's maximum.
    AddFields(editor, {{QStringLiteral("WIDE"), QStringLiteral("Numeric"), QStringLiteral("24"), QStringLiteral("2")}});
    FlushDeletes();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Size is too large for type 'Numeric.'  Max size allowed is 20."));

    editor->cmdSaveTable->click();
    FlushDeletes();
    EXPECT_EQ(prompts->lastMessage().text, QStringLiteral("Build Table succeeded"));
    const auto fields = FieldsOf(ReadBack(dir.path(), DbaseFolderType), QStringLiteral("parcels"));
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, FieldRows({FieldRow{QStringLiteral("AREA"), 2, 22, 15}}));
}

}
