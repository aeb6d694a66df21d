// Reading: the field catalogue, the field list checks, and files that cannot
// be read as tables.

#include "DbfTestUtil.h"

#include <QDirIterator>

using namespace dbtest;

namespace {

const QList<TF> kFields = {{"NAME", 'C', 12}, {"QTY", 'N', 6, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};

QByteArray goodTable()
{
    return makeDbf(kFields, {Rec{{"Ann", "1.50", "19991231", "T"}}, Rec{{"Bob", "-2.00", "20000101", "F"}}});
}

void put16(QByteArray &b, int at, int v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

} // namespace

TEST(DbaseRead, FieldTypeCatalogueInCodeOrder)
{
    DbaseDriver d(DbaseDriver::Mode::Folder);
    const auto rows = d.GetFieldTypes(QStringLiteral("dBASE Folder"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 7); // six types and the closing row
    const QStringList names = {"Character", "Numeric", "Float", "Date", "Logical", "Memo"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows->at(i).code, i + 1);
        EXPECT_EQ(rows->at(i).description, names[i]);
    }
    EXPECT_EQ(rows->at(0).maxSize, 254);
    EXPECT_TRUE(rows->at(0).varyingSize);
    EXPECT_FALSE(rows->at(0).decimalPoint);
    EXPECT_EQ(rows->at(1).maxSize, 20);
    EXPECT_TRUE(rows->at(1).decimalPoint);
    EXPECT_EQ(rows->at(3).defaultSize, 8);
    EXPECT_FALSE(rows->at(3).varyingSize);
    EXPECT_EQ(rows->at(5).defaultSize, 10);
}

TEST(DbaseRead, ReadsFieldsOfEveryTableInAnyLetterCase)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("people.dbf"), goodTable());
    writeFile(dir.filePath("Other.DBF"), makeDbf({{"ID", 'N', 4}}, {}));
    writeFile(dir.filePath("notes.txt"), "not a table");
    DbaseDriver d(DbaseDriver::Mode::Folder);
    ASSERT_EQ(d.OpenDatabase(dir.path(), "dBASE Folder"), DbStatus::OK);
    const Definitions defs = d.ReadDefinitions();
    ASSERT_TRUE(defs.tableNames);
    EXPECT_EQ(*defs.tableNames, QStringList({"Other", "people"}));
    ASSERT_EQ(defs.fields.size(), 2);
    ASSERT_TRUE(defs.fields[1]);
    const FieldRows expected = {F("NAME", 1, 12), F("QTY", 2, 6, 2), F("BORN", 4, 8), F("OK", 5, 1)};
    EXPECT_EQ(*defs.fields[1], expected);
    ASSERT_TRUE(defs.fields[0]);
    EXPECT_EQ(*defs.fields[0], FieldRows({F("ID", 2, 4)}));
    ASSERT_EQ(defs.indexes.size(), 2);
    EXPECT_FALSE(defs.indexes[0]);
    EXPECT_FALSE(defs.indexes[1]);
    EXPECT_EQ(d.GetSingleTableName(), QString());
}

// Each file shows one fault. Its table is listed with no fields; the good
// table beside it still loads.
TEST(DbaseRead, MalformedFilesAreSkippedNotFatal)
{
    struct Case {
        const char *name;
        std::function<QByteArray()> make;
    };
    const QList<Case> cases = {
        {"empty", [] { return QByteArray(); }},
        {"short_header", [] { return goodTable().left(20); }},
        {"bad_version", [] { QByteArray b = goodTable(); b[0] = 0x30; return b; }},
        {"header_beyond_file", [] { QByteArray b = goodTable().left(100); return b; }},
        {"header_length_small", [] { QByteArray b = goodTable(); put16(b, 8, 40); return b; }},
        {"header_length_whole_descriptors", [] { QByteArray b = goodTable(); put16(b, 8, 32 + 5 * 32); return b; }},
        {"header_length_huge", [] { QByteArray b = goodTable(); put16(b, 8, 65535); return b; }},
        {"no_terminator", [] { QByteArray b = goodTable(); b[32 + 4 * 32] = 'X'; return b; }},
        {"early_terminator", [] { QByteArray b = goodTable(); b[32 + 32] = 0x0D; return b; }},
        {"record_length_mismatch", [] { QByteArray b = goodTable(); put16(b, 10, 30); return b; }},
        {"count_beyond_file", [] { QByteArray b = goodTable(); b[4] = char(0xFF); b[5] = char(0xFF); return b; }},
        {"count_huge", [] { QByteArray b = goodTable(); b[7] = char(0xFF); return b; }},
        {"truncated_records", [] { QByteArray b = goodTable(); return b.left(b.size() - 12); }},
        {"unknown_type", [] { QByteArray b = goodTable(); b[32 + 11] = 'Q'; return b; }},
        {"zero_width", [] { QByteArray b = goodTable(); b[32 + 16] = 0; return b; }},
        {"date_width", [] { QByteArray b = goodTable(); b[32 + 2 * 32 + 16] = 9; b[32 + 16] = 11; return b; }},
        {"no_name", [] { QByteArray b = goodTable(); b[32] = 0; return b; }},
        {"duplicate_name", [] {
             return makeDbf({{"A", 'C', 2}, {"a", 'C', 2}}, {});
         }},
        {"decimals_beyond_width", [] { QByteArray b = goodTable(); b[32 + 32 + 17] = 7; return b; }},
        {"no_fields", [] { QByteArray b = goodTable().left(32); put16(b, 8, 33); put16(b, 10, 1); b.append(0x0D); return b; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeFile(dir.filePath("bad.dbf"), c.make());
        writeFile(dir.filePath("good.dbf"), goodTable());
        DbaseDriver d(DbaseDriver::Mode::Folder);
        ASSERT_EQ(d.OpenDatabase(dir.path(), "dBASE Folder"), DbStatus::OK);
        const Definitions defs = d.ReadDefinitions();
        ASSERT_TRUE(defs.tableNames);
        ASSERT_EQ(*defs.tableNames, QStringList({"bad", "good"}));
        EXPECT_FALSE(defs.fields[0]) << "read as a table";
        EXPECT_TRUE(defs.fields[1]);
        // Selecting it says why.
        EXPECT_EQ(d.SelectTable("BAD"), DbStatus::BadFile);
        EXPECT_TRUE(d.GetErrorText(DbStatus::BadFile).contains("\"BAD\"")) << d.GetErrorText(DbStatus::BadFile).toStdString();
    }
}

// Inputs the fuzzer found once; each must read without a crash.
TEST(DbaseRead, FuzzFindingsReadSafely)
{
    const QString fixtures = QStringLiteral(VODB_SOURCE_DIR "/tests/dbase/fixtures");
    QDirIterator it(fixtures, {"*.dbf"}, QDir::Files);
    while (it.hasNext()) {
        const QString f = it.next();
        SCOPED_TRACE(f.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(QFile::copy(f, dir.filePath("t.dbf")));
        DbaseDriver d(DbaseDriver::Mode::SingleTable);
        ASSERT_EQ(d.OpenDatabase(dir.filePath("t.dbf"), "dBASE Table"), DbStatus::OK);
        const Definitions defs = d.ReadDefinitions();
        ASSERT_TRUE(defs.tableNames);
        EXPECT_EQ(defs.tableNames->size(), 1);
        // Selecting it agrees with reading it.
        EXPECT_EQ(d.SelectTable("T") == DbStatus::OK, defs.fields.value(0).has_value());
    }
}

TEST(DbaseRead, FieldListRefusalsNameFieldAndLimit)
{
    struct Case {
        const char *what;
        FieldRows fields;
        QStringList mentions;
    };
    FieldRows tooMany;
    for (int i = 0; i < 2047; ++i)
        tooMany.append(F(QStringLiteral("F%1").arg(i).toLatin1().constData(), 5, 1));
    FieldRows tooWide;
    for (int i = 0; i < 300; ++i)
        tooWide.append(F(QStringLiteral("F%1").arg(i).toLatin1().constData(), 1, 254));
    FieldRow umlaut = F("X", 1, 5);
    umlaut.name = QString::fromUtf8("\xc3\x84RGER"); // a new table declares no code page
    const QList<Case> cases = {
        {"no fields", {}, {"at least one field"}},
        {"too many fields", tooMany, {"2,046", "2,047"}},
        {"record too long", tooWide, {"65,535"}},
        {"name too long", {F("ABCDEFGHIJK", 1, 5)}, {"field ABCDEFGHIJK:", "11", "10"}},
        {"name starts with digit", {F("1ABC", 1, 5)}, {"field 1ABC:", "letter"}},
        {"name with a bad character", {F("A-B", 1, 5)}, {"field A-B:", "letters, digits and underscores"}},
        {"name outside ASCII", {umlaut}, {"field \u00c4RGER:", "no code page", "\"\u00c4\""}},
        {"duplicate names", {F("A", 1, 5), F("a", 1, 5)}, {"field a:", "twice"}},
        {"unknown type", {F("A", 9, 5)}, {"field A:", "9"}},
        {"character too wide", {F("A", 1, 255)}, {"field A:", "255", "254"}},
        {"character zero wide", {F("A", 1, 0)}, {"field A:", "1 to 254"}},
        {"numeric too wide", {F("N", 2, 21)}, {"field N:", "21", "20"}},
        {"float too wide", {F("N", 3, 21)}, {"field N:", "20"}},
        {"decimals leave no room", {F("N", 2, 5, 4)}, {"field N:", "3 decimal places, not 4"}},
        {"date of another width", {F("D", 4, 9)}, {"field D:", "9", "8"}},
        {"decimals on character", {F("C", 1, 5, 2)}, {"field C:", "no decimal places"}},
    };
    QTemporaryDir dir;
    DbaseDriver d(DbaseDriver::Mode::Folder);
    ASSERT_EQ(d.CreateDatabase(dir.filePath("db"), "dBASE Folder"), DbStatus::OK);
    ASSERT_EQ(d.CreateTable("T"), DbStatus::OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d.SetFieldList(c.fields), DbStatus::BadField);
        const QString text = d.GetErrorText(DbStatus::BadField);
        for (const QString &m : c.mentions)
            EXPECT_TRUE(text.contains(m)) << text.toStdString() << " lacks " << m.toStdString();
    }
    // Fixed-size types may come without a size.
    EXPECT_EQ(d.SetFieldList({F("D", 4, 0), F("L", 5, 1), F("M", 6, 10), F("N", 2, 20, 18)}), DbStatus::OK);
}

TEST(DbaseRead, IndexRowsAreRefused)
{
    QTemporaryDir dir;
    DbaseDriver d(DbaseDriver::Mode::Folder);
    ASSERT_EQ(d.OpenDatabase(dir.path(), "dBASE Folder"), DbStatus::OK);
    ASSERT_EQ(d.CreateTable("T"), DbStatus::OK);
    EXPECT_EQ(d.SetIndexList(std::nullopt), DbStatus::OK);
    EXPECT_EQ(d.SetIndexList(IndexRows{}), DbStatus::OK);
    EXPECT_EQ(d.SetIndexList(IndexRows{{"A", true}}), DbStatus::Unsupported);
    EXPECT_TRUE(d.GetErrorText(DbStatus::Unsupported).contains("no index"));
}

TEST(DbaseRead, OpenAndCreateLocations)
{
    QTemporaryDir dir;
    DbaseDriver folder(DbaseDriver::Mode::Folder);
    EXPECT_EQ(folder.OpenDatabase(dir.filePath("missing"), "dBASE Folder"), DbStatus::NotFound);
    EXPECT_EQ(folder.ReadDefinitions().tableNames, std::nullopt);
    // Creating makes the folder, nested if need be.
    EXPECT_EQ(folder.CreateDatabase(dir.filePath("a/b"), "dBASE Folder"), DbStatus::OK);
    EXPECT_TRUE(QFileInfo(dir.filePath("a/b")).isDir());
    EXPECT_EQ(folder.ReadDefinitions().tableNames, QStringList());
    // A folder that already holds tables is refused.
    writeFile(dir.filePath("a/b/X.DbF"), goodTable());
    EXPECT_EQ(folder.CreateDatabase(dir.filePath("a/b"), "dBASE Folder"), DbStatus::AlreadyExists);
    EXPECT_TRUE(folder.GetErrorText(DbStatus::AlreadyExists).contains("already holds dBASE tables"));
    EXPECT_EQ(folder.ReadDefinitions().tableNames, std::nullopt); // nothing open

    DbaseDriver single(DbaseDriver::Mode::SingleTable);
    EXPECT_EQ(single.OpenDatabase(dir.filePath("none.dbf"), "dBASE Table"), DbStatus::NotFound);
    EXPECT_EQ(single.CreateDatabase(dir.filePath("nofolder/t.dbf"), "dBASE Table"), DbStatus::NotFound);
    EXPECT_EQ(single.CreateDatabase(dir.filePath("a/b/X.DbF"), "dBASE Table"), DbStatus::AlreadyExists);
    // A new one-file database writes nothing and already knows its table.
    ASSERT_EQ(single.CreateDatabase(dir.filePath("Orders.dbf"), "dBASE Table"), DbStatus::OK);
    EXPECT_EQ(single.GetSingleTableName(), "Orders");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Orders.dbf")));
    EXPECT_EQ(single.ReadDefinitions().tableNames, QStringList());
}
