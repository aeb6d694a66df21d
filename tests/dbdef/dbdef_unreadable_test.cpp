// Opening a dBASE folder that holds tables which cannot be read: one
// message names them with their reasons, and the rest loads.

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "tests/support/ScriptedPrompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A table of one Character field and no records.
QByteArray table(const char *field)
{
    QByteArray t(32, '\0');
    t[0] = 0x03;
    t[8] = 65;
    t[10] = 6;
    QByteArray d(32, '\0');
    d.replace(0, int(qstrlen(field)), field);
    d[11] = 'C';
    d[16] = 5;
    return t + d + "\r\x1a";
}

}

TEST(DbDefUnreadable, OpeningNamesTheTablesThatCannotBeReadOnce)
{
    ScriptedPromptsScope prompts;
    QTemporaryDir dir;
    write(dir.filePath("PARTS.dbf"), table("NAME"));
    write(dir.filePath("JUNK.dbf"), "not a table, only text that is long enough to have a header");
    QByteArray cut = table("CODE");
    cut[8] = 64; // the header length ends before the terminator
    write(dir.filePath("CUT.dbf"), cut);

    auto db = std::make_unique<DBDefClass>();
    ASSERT_TRUE(db->OpenExistingDB(dir.path(), "dBASE Folder"));
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().title, "Unreadable Tables");
    EXPECT_EQ(prompts->lastMessage().text,
              "These tables cannot be read and are not shown:\n\n"
              "CUT: its field descriptors do not end within its header length (64)\n"
              "JUNK: it is not a dBASE, FoxBASE, FoxPro or Visual FoxPro table (version byte 0x6e)");
    ASSERT_EQ(MainMod::TableFieldSets->Count(), 1);
    EXPECT_EQ(MainMod::TableFieldSets->Item(1)->Tablename(), "PARTS");

    // A reload says nothing more.
    db->CancelEdits();
    EXPECT_EQ(prompts->messages().size(), 1);

    // A folder whose tables all read gives no message.
    QFile::remove(dir.filePath("JUNK.dbf"));
    QFile::remove(dir.filePath("CUT.dbf"));
    db = std::make_unique<DBDefClass>();
    ASSERT_TRUE(db->OpenExistingDB(dir.path(), "dBASE Folder"));
    EXPECT_EQ(prompts->messages().size(), 1);

    db->CloseDB();
    db.reset();
    MainMod::CurTableFields.reset();
    MainMod::IndexFields.reset();
    MainMod::TableFieldSets.reset();
    MainMod::FieldTypes.reset();
}
