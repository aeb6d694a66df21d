// The field dialog over a stored field wider than new fields may be (GIS
// tables hold N(24,15)): editing it accepts sizes up to the stored one.

#include "tests/ui/EditorFixture.h"

using namespace editors_test;

namespace {

// A dBASE table of one field AREA N(24,15) and one record.
QByteArray parcels()
{
    QByteArray t(32, '\0');
    t[0] = 0x03;
    t[4] = 1;
    t[8] = char(32 + 32 + 1);
    t[10] = 25;
    QByteArray d(32, '\0');
    d.replace(0, 4, "AREA");
    d[11] = 'N';
    d[16] = 24;
    d[17] = 15;
    return t + d + "\r " + QByteArray("1.123456789012345").rightJustified(24) + "\x1a";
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
