// Tables as other programs write them: numbers wider than new fields may be,
// NULL numbers, tables with no fields, names in a code page, and headers
// with room to spare. Each is read and rebuilt, keeping what it holds.

#include "DbfTestUtil.h"
#include "engine/dbase/DbfCodePage.h"

using namespace dbtest;

namespace {

struct Db {
    QTemporaryDir tmp;
    DbaseDriver d{DbaseDriver::Mode::Folder};
    QString file(const QString &n) const { return tmp.filePath(n); }
    Db() { EXPECT_EQ(d.OpenDatabase(tmp.path(), "dBASE Folder"), DbStatus::OK); }
};

bool mentionsAll(const QString &text, const QStringList &mentions)
{
    for (const QString &m : mentions)
        if (!text.contains(m)) {
            ADD_FAILURE() << text.toStdString() << " lacks " << m.toStdString();
            return false;
        }
    return true;
}

} // namespace

// GDAL writes decimal columns as N(24,15); others N 32. Such a field keeps
// its width and decimals, may shrink, but not grow beyond it; a new field
// still has the catalogue's limit.
TEST(DbaseTables, NumbersWiderThanNewFieldsMayBeKept)
{
    const QList<TF> fields = {{"AREA", 'N', 24, 15}, {"TOTAL", 'F', 32, 0}, {"NAME", 'C', 10}};
    const QList<Rec> recs = {Rec{{"1234.567890123456789", "12345678901234567890123456789012", "one"}},
                             Rec{{"", "7", "two"}}};
    struct Case {
        const char *what;
        FieldRows fields;
        qint16 status;
        QStringList mentions; // of the refusal
    };
    const QList<Case> cases = {
        {"a field added, the wide ones kept",
         {F("AREA", 2, 24, 15), F("TOTAL", 3, 32), F("NAME", 1, 10), F("CODE", 1, 4)}, DbStatus::OK, {}},
        {"narrowed, within the stored width", {F("AREA", 2, 22, 15), F("TOTAL", 3, 32), F("NAME", 1, 10)}, DbStatus::OK, {}},
        {"wider than stored", {F("AREA", 2, 30, 15), F("TOTAL", 3, 32)}, DbStatus::BadField, {"field AREA:", "24", "30"}},
        {"another type takes the new limit", {F("AREA", 3, 24, 15)}, DbStatus::BadField, {"field AREA:", "20", "24"}},
        {"a new wide field", {F("AREA", 2, 24, 15), F("WIDE", 2, 24, 2)}, DbStatus::BadField, {"field WIDE:", "20"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        const QByteArray before = makeDbf(fields, recs);
        writeFile(db.file("parcels.dbf"), before);
        const qint16 st = build(db.d, "PARCELS", c.fields);
        ASSERT_EQ(st, c.status) << db.d.GetErrorText(st).toStdString();
        const QByteArray after = readFile(db.file("parcels.dbf"));
        if (st != DbStatus::OK) {
            mentionsAll(db.d.GetErrorText(st), c.mentions);
            EXPECT_EQ(after, before);
            continue;
        }
        const Header h = header(after);
        EXPECT_EQ(h.fields[0], QStringList({"N", QString::number(c.fields[0].length), "15"}));
        EXPECT_EQ(h.fields[1], QStringList({"F", "32", "0"}));
        EXPECT_EQ(column(after, 0)[0].trimmed(), "1234.567890123456789");
        EXPECT_EQ(column(after, 1), column(before, 1));
        const Read r = dbfread(db.file("parcels.dbf"));
        EXPECT_TRUE(r.ok) << r.error.toStdString();
    }
}

// A NULL number is all '*' (shapelib, GDAL) or all blanks. It stays NULL in
// the same spelling, and never counts as a value that cannot be taken.
TEST(DbaseTables, NullNumbersStayNull)
{
    const QList<TF> fields = {{"AMT", 'N', 10, 2}, {"DAY", 'D', 8}, {"NAME", 'C', 4}};
    const QList<Rec> recs = {Rec{{"**********", "00000000", "a"}}, Rec{{"", "", "b"}}, Rec{{"12.50", "20240101", "c"}}};
    struct Case {
        const char *what;
        FieldRows fields;
        int amtAt; // where AMT lands
        QList<QByteArray> amt; // one value a record: the NULLs first, then 12.50 if the case has it
    };
    const QList<Case> cases = {
        {"widened", {F("AMT", 2, 12, 2), F("DAY", 4, 8)}, 0, {"************", "            ", "       12.50"}},
        {"narrowed, the rest fits", {F("AMT", 2, 6, 2)}, 0, {"******", "      ", " 12.50"}},
        {"moved behind another", {F("NAME", 1, 4), F("AMT", 2, 10, 2)}, 1, {"**********", "          ", "     12.50"}},
        {"to Float", {F("AMT", 3, 10, 2)}, 0, {"**********", "          ", "     12.50"}},
        {"to Character", {F("AMT", 1, 10)}, 0, {"          ", "          ", "12.50     "}},
        {"to Date (NULLs only)", {F("AMT", 4, 8), F("NAME", 1, 4)}, 0, {"        ", "        "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        writeFile(db.file("t.dbf"), makeDbf(fields, recs.mid(0, c.amt.size())));
        const qint16 st = build(db.d, "T", c.fields);
        ASSERT_EQ(st, DbStatus::OK) << db.d.GetErrorText(st).toStdString();
        EXPECT_EQ(column(readFile(db.file("t.dbf")), c.amtAt), c.amt);
    }
    // The NULL date 00000000 becomes blank text, never the text "00000000".
    Db db;
    writeFile(db.file("t.dbf"), makeDbf(fields, recs));
    ASSERT_OK(db.d, build(db.d, "T", {F("DAY", 1, 8)}));
    EXPECT_EQ(column(readFile(db.file("t.dbf")), 0), (QList<QByteArray>{"        ", "        ", "20240101"}));
}

// A shapefile's attribute table may have records and no fields.
TEST(DbaseTables, ATableWithNoFieldsTakesItsFirstField)
{
    Db db;
    writeFile(db.file("shapes.dbf"), makeDbf({}, {Rec{}, Rec{{}, true}, Rec{}}));
    const Definitions defs = db.d.ReadDefinitions();
    ASSERT_EQ(defs.tableNames, QStringList({"shapes"}));
    ASSERT_TRUE(defs.fields[0]) << defs.errors.value(0).toStdString();
    EXPECT_TRUE(defs.fields[0]->isEmpty());

    ASSERT_OK(db.d, build(db.d, "SHAPES", {F("ID", 2, 6), F("LABEL", 1, 8)}));
    const QByteArray after = readFile(db.file("shapes.dbf"));
    EXPECT_EQ(header(after).records, 3u);
    EXPECT_EQ(column(after, 0), (QList<QByteArray>{"      ", "      ", "      "}));
    const Read r = dbfread(db.file("shapes.dbf"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.records.size(), 2);
    EXPECT_EQ(r.deleted.size(), 1);
}

// Names are read in the table's code page (its .cpg file first, then the
// code page byte; for a table that declares none, UTF-8 when all its text
// is), kept byte for byte, and new names are written in it.
TEST(DbaseTables, FieldNamesInTheTablesCodePage)
{
    struct Case {
        const char *what;
        std::optional<QByteArray> cpg;
        quint8 languageDriver;
        const char *stored;    // the name's bytes
        const char *shown;     // as the program shows it (UTF-8 here)
        const char *added;     // a new name
        QByteArray addedBytes; // as it must be written; empty: refused
        QStringList mentions;  // of the refusal
        QByteArray value = "x"; // the stored field's value in the one record
    };
    const QList<Case> cases = {
        {"UTF-8 .cpg", QByteArray("UTF-8\n"), 0, "STRA\xc3\x9f" "E", "STRA\xc3\x9f" "E", "\xc3\x9c" "BER",
         "\xc3\x9c" "BER", {}},
        {"Windows 1252 code page byte", std::nullopt, 0x03, "\xc4RGER", "\xc3\x84RGER", "\xc3\x96L", "\xd6L", {}},
        {"DOS 866 code page byte", std::nullopt, 0x26, "\x88\x8c\x9f", "\xd0\x98\xd0\x9c\xd0\xaf",
         "\xd0\xa6\xd0\x95\xd0\x9d\xd0\x90", "\x96\x85\x8d\x80", {}},
        {".cpg before the byte", QByteArray("ANSI 1251"), 0x03, "\xc8\xcc\xdf", "\xd0\x98\xd0\x9c\xd0\xaf",
         "\xd0\x9a\xd0\x9e\xd0\x94", "\xca\xce\xc4", {}},
        {"a character the code page lacks", QByteArray("1252"), 0, "NAME", "NAME", "\xc5\x81" "ODZ", {},
         {"field \xc5\x81ODZ:", "\"\xc5\x81\"", "windows-1252"}},
        {"a name too long in bytes", QByteArray("UTF-8"), 0, "NAME", "NAME", "\xc3\x9c\xc3\x9c\xc3\x9c\xc3\x9c\xc3\x9c\xc3\x9c",
         {}, {"12 bytes", "UTF-8", "10"}},
        {"no code page declared", std::nullopt, 0, "\xc4RGER", "\xc3\x84RGER", "\xc3\x96L", {},
         {"field \xc3\x96L:", "no code page", "ASCII"}},
        {"code page byte 0x57 is Windows 1252", std::nullopt, 0x57, "\x80URO", "\xe2\x82\xac" "URO",
         "\xc5\x92UVRE", "\x8cUVRE", {}},
        {"no code page, names in UTF-8", std::nullopt, 0, "\xd0\x98\xd0\x9c\xd0\xaf", "\xd0\x98\xd0\x9c\xd0\xaf",
         "\xd0\xa6\xd0\x95\xd0\x9d\xd0\x90", "\xd0\xa6\xd0\x95\xd0\x9d\xd0\x90", {}},
        {"no code page, values in UTF-8", std::nullopt, 0, "NAME", "NAME", "\xd0\xa6\xd0\x95\xd0\x9d\xd0\x90",
         "\xd0\xa6\xd0\x95\xd0\x9d\xd0\x90", {}, "\xd0\x96"},
        {"no code page, a UTF-8 name beside a value that is no UTF-8", std::nullopt, 0, "\xc3\x84RGER",
         "\xc3\x83\xc2\x84RGER", "\xc3\x96L", {}, {"no code page", "ASCII"}, "\xe9"},
        {"no code page, nothing beyond ASCII", std::nullopt, 0, "NAME", "NAME", "\xc3\x96L", {},
         {"no code page", "ASCII"}},
        {"a code page nobody knows", QByteArray("KLINGON"), 0, "NAME", "NAME", "\xc3\x96L", {},
         {"\"KLINGON\"", "ASCII"}},
        {"a code page that is not ASCII's", QByteArray("UTF-16"), 0, "NAME", "NAME", "\xc3\x96L", {},
         {"\"UTF-16\"", "ASCII"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        const QByteArray before = makeDbf({{c.stored, 'C', 6}, {"ID", 'N', 3}}, {Rec{{c.value, "1"}}}, 0x03, c.languageDriver);
        writeFile(db.file("t.dbf"), before);
        if (c.cpg)
            writeFile(db.file("t.cpg"), *c.cpg);
        const Definitions defs = db.d.ReadDefinitions();
        ASSERT_TRUE(defs.fields.value(0)) << defs.errors.value(0).toStdString();
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_EQ(defs.fields[0]->at(0).name, shown);
        // The field dialog's check says what the build says.
        EXPECT_EQ(db.d.CheckField(F(c.added, 1, 2), "T").isEmpty(), !c.addedBytes.isEmpty());

        const qint16 st = build(db.d, "T", {F(c.shown, 1, 6), F("ID", 2, 3), F(c.added, 1, 2)});
        if (c.addedBytes.isEmpty()) {
            EXPECT_EQ(st, DbStatus::BadField);
            mentionsAll(db.d.GetErrorText(st), c.mentions);
            EXPECT_EQ(readFile(db.file("t.dbf")), before);
            continue;
        }
        ASSERT_EQ(st, DbStatus::OK) << db.d.GetErrorText(st).toStdString();
        const Header h = header(readFile(db.file("t.dbf")));
        EXPECT_EQ(h.names, (QList<QByteArray>{c.stored, "ID", c.addedBytes}));
        const Definitions again = db.d.ReadDefinitions();
        ASSERT_TRUE(again.fields.value(0));
        EXPECT_EQ(again.fields[0]->at(2).name, QString::fromUtf8(c.added));
    }

    // Two names that differ only in letter case, beyond ASCII too, cannot be
    // told apart by the program: the table is unreadable, and says so in its
    // own code page.
    Db db;
    const QByteArray clash = makeDbf({{"\xc3\xa9t\xc3\xa9", 'C', 2}, {"\xc3\x89T\xc3\x89", 'C', 2}}, {});
    writeFile(db.file("t.dbf"), clash);
    writeFile(db.file("t.cpg"), "UTF-8");
    const Definitions defs = db.d.ReadDefinitions();
    EXPECT_FALSE(defs.fields.value(0));
    EXPECT_EQ(defs.errors.value(0), QString::fromUtf8("fields \"\xc3\xa9t\xc3\xa9\" and \"\xc3\x89T\xc3\x89\" differ only in letter case"));
    // Declaring nothing, the same table stays readable: in Latin-1.
    Db undeclared;
    writeFile(undeclared.file("t.dbf"), clash);
    const Definitions latin1 = undeclared.d.ReadDefinitions();
    ASSERT_TRUE(latin1.fields.value(0)) << latin1.errors.value(0).toStdString();
    EXPECT_EQ(latin1.fields[0]->at(0).name, QString::fromLatin1("\xc3\xa9t\xc3\xa9"));
}

// Some writers leave bytes between the descriptors' end mark and the first
// record. Such a table reads, and a rebuild keeps that room as it was.
TEST(DbaseTables, HeaderWithRoomToSpare)
{
    for (const int room : {1, 31, 263}) {
        SCOPED_TRACE(room);
        Db db;
        QByteArray spare(room, '\0');
        spare[0] = 'x'; // whatever the writer put there stays
        writeFile(db.file("t.dbf"), makeDbf({{"NAME", 'C', 5}}, {Rec{{"Ann"}}, Rec{{"Bob"}, true}}, 0x03, 0, spare));
        const Definitions defs = db.d.ReadDefinitions();
        ASSERT_TRUE(defs.fields.value(0)) << defs.errors.value(0).toStdString();
        EXPECT_EQ(*defs.fields[0], FieldRows({F("NAME", 1, 5)}));

        ASSERT_OK(db.d, build(db.d, "T", {F("NAME", 1, 5), F("AGE", 2, 3)}));
        const QByteArray after = readFile(db.file("t.dbf"));
        const Header h = header(after);
        EXPECT_EQ(h.headerLength, 32 + 2 * 32 + 1 + room);
        EXPECT_EQ(h.spare, spare);
        const Read r = dbfread(db.file("t.dbf"));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.records, (QList<QStringList>{{"Ann", ""}}));
        EXPECT_EQ(r.deleted, (QList<QStringList>{{"Bob", ""}}));
    }
}

// Every code page byte that dBASE, FoxPro and ESRI writers put in a header
// names a code page this build can read and write names in.
TEST(DbaseTables, EveryKnownCodePageByteIsUsable)
{
    const QList<int> bytes = {0x01, 0x02, 0x03, 0x04, 0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                              0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F, 0x22, 0x23,
                              0x24, 0x25, 0x26, 0x37, 0x40, 0x4D, 0x4E, 0x4F, 0x50, 0x57, 0x58, 0x59, 0x64, 0x65,
                              0x66, 0x67, 0x6A, 0x6B, 0x6C, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x86, 0x87,
                              0x88, 0x96, 0x97, 0x98, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC};
    for (int b : bytes) {
        const Dbf::CodePage cp = Dbf::codePageOf(std::nullopt, std::uint8_t(b));
        EXPECT_TRUE(cp.known()) << std::hex << b;
    }
    EXPECT_EQ(Dbf::codePageOf(std::nullopt, 0x57).label, "code page 1252");
    EXPECT_FALSE(Dbf::codePageOf(std::nullopt, 0).known());
}
