// The rest of the dBASE family: FoxBASE, FoxPro 2, Visual FoxPro and
// dBASE 7 tables read, shown, rebuilt where that is safe, refused in words
// where not.
#include "DbfFamily.h"
#include "DbfTestUtil.h"

#include "engine/TypeText.h"
#include "engine/copy/CopyValues.h"
#include "engine/dbase/DbfFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dbtest;

inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "{";
    for (const QString &s : l)
        *os << " \"" << s.toStdString() << "\"";
    *os << " }";
}

namespace {

// Each field as the tree shows it: "NAME Type(size)".
QMap<QString, QStringList> shown(DbaseDriver &d)
{
    QMap<QString, QStringList> out;
    const FieldTypeRows types = d.GetFieldTypes(QStringLiteral("dBASE Folder")).value_or(FieldTypeRows());
    const Definitions defs = d.ReadDefinitions();
    for (int i = 0; defs.tableNames && i < defs.tableNames->size(); ++i) {
        QStringList fields;
        for (const FieldRow &f : defs.fields[i].value_or(FieldRows()))
            fields << f.name + QLatin1Char(' ') + TypeText::Full(types, f);
        if (!defs.fields[i])
            fields << QStringLiteral("unreadable: ") + defs.errors.value(i);
        out.insert(defs.tableNames->at(i), fields);
    }
    return out;
}

QString canon(const CopyValue &v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    if (v.kind == CopyValue::Kind::Bytes)
        return QStringLiteral("x") + QString::fromLatin1(QByteArray(v.text.data(), qsizetype(v.text.size())).toHex());
    if (v.kind == CopyValue::Kind::Logical)
        return v.integer ? QStringLiteral("true") : QStringLiteral("false");
    std::string s;
    CopyValues::Decimal d;
    if (v.kind != CopyValue::Kind::Text && v.kind != CopyValue::Kind::DateTime && CopyValues::ToDecimalText(v, &s)
        && CopyValues::ParseDecimal(s, &d)) {
        // Numbers in their shortest form: "12.34", not "12.3400".
        QString out = QString::fromLatin1(d.negative ? "-" : "")
                      + (d.whole.empty() ? QStringLiteral("0") : QString::fromLatin1(d.whole.data(), qsizetype(d.whole.size())));
        if (!d.fraction.empty())
            out += QLatin1Char('.') + QString::fromLatin1(d.fraction.data(), qsizetype(d.fraction.size()));
        return out;
    }
    return QString::fromUtf8(v.text.data(), qsizetype(v.text.size()));
}

// A table's live records as a copy reads them.
QStringList values(DbaseDriver &d, const QString &table, qint64 *leftOut = nullptr)
{
    QStringList out;
    std::unique_ptr<RecordSource> src;
    std::unique_ptr<RecordReader> reader;
    EXPECT_EQ(d.OpenRecordSource(&src), DbStatus::OK);
    if (src->Open(table, &reader) != DbStatus::OK) {
        ADD_FAILURE() << table.toStdString() << ": " << src->ErrorText().toStdString();
        return out;
    }
    CopyRow row;
    qint16 st;
    while ((st = reader->Next(row)) == 1) {
        QStringList l;
        for (const CopyValue &v : row)
            l << canon(v);
        out << l.join(QLatin1Char('|'));
    }
    EXPECT_EQ(st, 0) << reader->ErrorText().toStdString();
    if (leftOut)
        *leftOut = reader->LeftOut();
    return out;
}

struct Family {
    QTemporaryDir tmp;
    DbaseDriver d{DbaseDriver::Mode::Folder};
    QMap<QString, QStringList> expected;
    QString file(const QString &n) const { return tmp.filePath(n); }
    Family()
    {
        family::writeFamily(tmp.path(), &expected);
        EXPECT_EQ(d.OpenDatabase(tmp.path(), "dBASE Folder"), DbStatus::OK);
    }
    // Selects `table`, hands over `fields` (and `renames`) and builds it.
    qint16 build(const QString &table, const FieldRows &fields, const FieldRenames &renames = {})
    {
        if (const qint16 st = d.SelectTable(table))
            return st;
        if (const qint16 st = d.SetRenameList(renames))
            return st;
        if (const qint16 st = qint16(d.SetFieldList(fields)))
            return st;
        if (const qint16 st = d.SetIndexList(std::nullopt))
            return st;
        return d.BuildTable(table);
    }
    FieldRows fieldsOf(const QString &table)
    {
        const Definitions defs = d.ReadDefinitions();
        const qsizetype i = defs.tableNames->indexOf(table);
        return defs.fields.value(i).value_or(FieldRows());
    }
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> out;
        for (const QString &f : filesIn(tmp.path()))
            out.insert(f, readFile(file(f)));
        return out;
    }
};

} // namespace

TEST(DbaseFamily, EveryMemberIsListedWithItsFieldsAndTheirOwnTypeNames)
{
    Family fam;
    EXPECT_EQ(shown(fam.d),
              (QMap<QString, QStringList>{
                  {"DB7",
                   {"ID Autoincrement", "CUSTOMER_NAME_OF_THIRTY_ONE_CHR Character(12)", "AMOUNT Double",
                    "COUNT Long", "STAMP Timestamp", "NOTE Memo", "OK Logical"}},
                  {"FOXBASE", {"NAME Character(8)", "QTY Numeric(5,0)", "ON Date", "OK Logical"}},
                  {"FOXPRO", {"ID Numeric(4,0)", "NOTE Memo", "PIC Picture"}},
                  {"VFP",
                   {"ID Integer", "NAME Character(10)", "PRICE Currency", "WHEN DateTime", "RATIO Double",
                    "NICK Varchar(10)", "BLOB Varbinary(6)", "NOTE Memo", "PHOTO General"}},
              }));
    for (const QString &t : fam.expected.keys())
        ASSERT_OK(fam.d, fam.d.SelectTable(t));
}

// Every value, against the bytes the fixtures wrote: binary numbers of
// either byte order, NULLs from _NullFlags, a Varchar's own length, memos
// in .fpt blocks of 32 and 64 bytes and in 1024-byte dBASE 7 blocks.
TEST(DbaseFamily, EveryValueReadsAsWritten)
{
    Family fam;
    for (const QString &t : fam.expected.keys()) {
        SCOPED_TRACE(t.toStdString());
        qint64 leftOut = 0;
        EXPECT_EQ(values(fam.d, t, &leftOut), fam.expected[t]);
        EXPECT_EQ(leftOut, 1);
    }
    // The fixtures are what an independent reader makes of them too.
    const Read fox = dbfread(fam.file("FOXPRO.dbf"));
    ASSERT_TRUE(fox.ok) << fox.error.toStdString();
    EXPECT_EQ(fox.records, (QList<QStringList>{{"1", "A memo longer than one block of thirty-two bytes.",
                                                QString::fromLatin1("\x89PNG\r\n")},
                                               {"2", "short", ""}}));
}

// Headers that say what they cannot hold are listed as unreadable, with why.
TEST(DbaseFamily, MalformedMembersAreRefusedInWords)
{
    using family::FF;
    struct Case {
        const char *what;
        QByteArray table;
        const char *says;
    } cases[] = {
        {"a Visual FoxPro type in a FoxPro 2 table", family::makeTable(0xF5, {{"N", 'I', 4}}, {}), "FoxPro 2 tables do not use"},
        {"nullable fields without _NullFlags",
         family::makeTable(0x30, {{"A", 'C', 2, 0, 0x02}}, {}), "no _NullFlags field"},
        {"_NullFlags too short",
         family::makeTable(0x30, {{"A", 'V', 2, 0, 0x02}, {"B", 'C', 2, 0, 0x02}, {"C", 'C', 2, 0, 0x02},
                                  {"D", 'C', 2, 0, 0x02}, {"E", 'C', 2, 0, 0x02}, {"F", 'C', 2, 0, 0x02},
                                  {"G", 'C', 2, 0, 0x02}, {"H", 'C', 2, 0, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}},
                           {}),
         "too short"},
        {"a field after _NullFlags",
         family::makeTable(0x30, {{"A", 'C', 2, 0, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}, {"B", 'C', 2}}, {}),
         "follows the _NullFlags field"},
        {"a dBASE 7 Long of another width", family::makeTable(0x04, {{"L", 'I', 5}}, {}), "impossible width"},
        {"another version byte", [] { QByteArray b = family::makeTable(0x30, {{"A", 'C', 2}}, {}); b[0] = char(0xE5); return b; }(),
         "version byte 0xe5"},
    };
    QTemporaryDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(tmp.filePath("T.dbf"), c.table);
        DbaseDriver d(DbaseDriver::Mode::Folder);
        ASSERT_OK(d, d.OpenDatabase(tmp.path(), "dBASE Folder"));
        const QStringList s = shown(d).value("T");
        ASSERT_EQ(s.size(), 1);
        EXPECT_TRUE(s[0].contains(QLatin1String(c.says))) << s[0].toStdString();
    }
}

namespace {

// The descriptor of field `i` in a table's bytes.
QByteArray descriptor(const QByteArray &table, int i, bool seven = false)
{
    return table.mid((seven ? 68 : 32) + i * (seven ? 48 : 32), seven ? 48 : 32);
}

} // namespace

// Fields added, removed, moved, renamed and resized: each member keeps its
// version byte, its memo file as it is, Visual FoxPro's nullable fields
// (its _NullFlags rebuilt for the new list), autoincrement values and
// backlink, dBASE 7's descriptors and language driver name.
TEST(DbaseFamily, RebuildsKeepWhatEachMemberHolds)
{
    Family fam;
    const QByteArray vfpBefore = readFile(fam.file("VFP.dbf"));
    const QByteArray fptBefore = readFile(fam.file("VFP.fpt"));
    // NICK first, NAME renamed and widened, RATIO gone, CITY new.
    ASSERT_OK(fam.d, fam.build("VFP",
                               {F("NICK", Dbf::Varchar, 10), F("ID", Dbf::Integer, 4), F("FULLNAME", Dbf::Character, 14),
                                F("PRICE", Dbf::Currency, 8), F("WHEN", Dbf::DateTime, 8), F("BLOB", Dbf::Varbinary, 6),
                                F("NOTE", Dbf::Memo, 4), F("PHOTO", Dbf::General, 4), F("CITY", Dbf::Character, 12)},
                               {{"NAME", "FULLNAME"}}));
    const QByteArray vfp = readFile(fam.file("VFP.dbf"));
    EXPECT_EQ(quint8(vfp[0]), 0x30);
    EXPECT_EQ(quint8(vfp[28]), 0x06); // memo and database container, as they were
    EXPECT_EQ(vfp.mid(32 + 10 * 32 + 1, 263), family::backlink("..\\data\\shop.dbc"));
    EXPECT_EQ(descriptor(vfp, 1).mid(18, 6), descriptor(vfpBefore, 0).mid(18, 6)); // ID's autoincrement
    EXPECT_EQ(descriptor(vfp, 9).left(10), QByteArray("_NullFlags"));
    EXPECT_EQ(readFile(fam.file("VFP.fpt")), fptBefore);
    EXPECT_EQ(values(fam.d, "VFP"),
              QStringList({"Annie|1|Ann|12.34|2024-02-29 13:45:30.25|x000102030405|Hello, memo|x89504e47|",
                           "NULL|-7|NULL|-0.0001|NULL|xff00||x|"}));
    EXPECT_EQ(fam.fieldsOf("VFP").size(), 9);

    // dBASE 7: a field removed, one added, the long-named one widened.
    const QByteArray db7Before = readFile(fam.file("DB7.dbf"));
    const QByteArray dbtBefore = readFile(fam.file("DB7.dbt"));
    ASSERT_OK(fam.d, fam.build("DB7",
                               {F("ID", Dbf::Autoincrement, 4), F("CUSTOMER_NAME_OF_THIRTY_ONE_CHR", Dbf::Character, 20),
                                F("AMOUNT", Dbf::Double7, 8), F("STAMP", Dbf::Timestamp, 8), F("NOTE", Dbf::Memo, 10),
                                F("OK", Dbf::Logical, 1), F("EXTRA_NUMBER", Dbf::Numeric, 5)}));
    const QByteArray db7 = readFile(fam.file("DB7.dbf"));
    EXPECT_EQ(quint8(db7[0]), 0x8C);
    EXPECT_EQ(db7.mid(32, 8), QByteArray("DBWINUS0"));
    EXPECT_EQ(descriptor(db7, 0, true), descriptor(db7Before, 0, true)); // the next autoincrement value too
    EXPECT_EQ(descriptor(db7, 6, true).left(13), QByteArray("EXTRA_NUMBER\0", 13));
    EXPECT_EQ(readFile(fam.file("DB7.dbt")), dbtBefore);
    EXPECT_EQ(values(fam.d, "DB7"), QStringList({"1|Ann|12.5|2000-08-16 17:21:41.31|Seven's memo|true|NULL",
                                                 "2|Bob|-0.25|NULL||NULL|NULL"}));

    // FoxPro 2 and FoxBASE: a field added, one widened.
    ASSERT_OK(fam.d, fam.build("FOXPRO", {F("ID", Dbf::Numeric, 6), F("NOTE", Dbf::Memo, 10),
                                          F("PIC", Dbf::Picture, 10), F("MORE", Dbf::Memo, 10)}));
    EXPECT_EQ(quint8(readFile(fam.file("FOXPRO.dbf"))[0]), 0xF5);
    EXPECT_EQ(values(fam.d, "FOXPRO"), QStringList({"1|A memo longer than one block of thirty-two bytes.|x89504e470d0a|",
                                                    "2|short|x|"}));
    ASSERT_OK(fam.d, fam.build("FOXBASE", {F("NAME", Dbf::Character, 12), F("QTY", Dbf::Numeric, 5),
                                           F("ON", Dbf::Date, 8), F("OK", Dbf::Logical, 1)}));
    EXPECT_EQ(quint8(readFile(fam.file("FOXBASE.dbf"))[0]), 0x02);
    EXPECT_EQ(values(fam.d, "FOXBASE"), fam.expected["FOXBASE"]);
}

// What a rebuild cannot carry over exactly is refused in words, by the
// plan and the build alike, and nothing is written.
TEST(DbaseFamily, WhatCannotBeCarriedOverIsRefusedAndNothingIsWritten)
{
    Family fam;
    // dBASE 7 field properties follow the descriptors, tied to the fields' places.
    writeFile(fam.file("PROPS.dbf"), family::makeTable(0x04, {{"A", 'C', 2}, {"B", 'I', 4}},
                                                       {" ab" + family::dbase7Long(5)}, QByteArray("\x01\x00\x02\x00", 4)));
    // A Visual FoxPro table without a memo file.
    writeFile(fam.file("PLAIN.dbf"), family::makeTable(0x30, {{"A", 'C', 2}}, {" ab"}));
    struct Case {
        const char *what;
        const char *table;
        FieldRows fields;
        const char *says;
    } cases[] = {
        {"a type of the family changed", "VFP",
         {F("ID", Dbf::Numeric, 10), F("NAME", Dbf::Character, 10)}, "Integer fields keep their type; it cannot become Numeric"},
        {"a new field of a type of the family", "VFP", {F("ID", Dbf::Integer, 4), F("CASH", Dbf::Currency, 8)},
         "Currency is a type kept only where a table has it"},
        {"a Varchar resized", "VFP", {F("NICK", Dbf::Varchar, 12)}, "keep their width (10)"},
        {"a type of another member", "DB7", {F("ID", Dbf::Autoincrement, 4), F("X", Dbf::Integer, 4)}, ""},
        {"field properties and a field moved", "PROPS", {F("B", Dbf::Long, 4), F("A", Dbf::Character, 2)},
         "dBASE 7 field properties"},
        {"a first memo without its memo file", "PLAIN", {F("A", Dbf::Character, 2), F("M", Dbf::Memo, 4)},
         "needs the table's memo file \"PLAIN.fpt\""},
        {"renamed out of its database container", "VFP", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = fam.snapshot();
        ASSERT_OK(fam.d, fam.d.SelectTable(c.table));
        if (!std::strcmp(c.what, "renamed out of its database container")) {
            ASSERT_OK(fam.d, fam.d.SetFieldList(fam.fieldsOf("VFP")));
            ASSERT_OK(fam.d, fam.d.SetIndexList(std::nullopt));
            EXPECT_EQ(fam.d.BuildTable("SHOP"), DbStatus::Unsupported);
            EXPECT_TRUE(fam.d.GetErrorText(DbStatus::Unsupported).contains("database container \"..\\data\\shop.dbc\""))
                << fam.d.GetErrorText(DbStatus::Unsupported).toStdString();
            EXPECT_EQ(fam.snapshot(), before);
            continue;
        }
        const qint32 listed = fam.d.SetFieldList(c.fields);
        QString said;
        if (listed != DbStatus::OK) {
            said = fam.d.GetErrorText(qint16(listed));
        } else {
            ASSERT_OK(fam.d, fam.d.SetIndexList(std::nullopt));
            const BuildPlan plan = fam.d.PlanBuild(c.table);
            ASSERT_TRUE(plan.refusal);
            const qint16 st = fam.d.BuildTable(c.table);
            EXPECT_NE(st, DbStatus::OK);
            said = fam.d.GetErrorText(st);
            EXPECT_EQ(*plan.refusal, said);
        }
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
        EXPECT_EQ(fam.snapshot(), before);
    }
}

// A rebuilt table's structural index would index records it no longer
// holds: it is set aside beside the table, never deleted, and the plan and
// the build say so. Deleting a table removes its memo and index files.
TEST(DbaseFamily, IndexFilesAreSetAsideAndDeletedWithTheirTable)
{
    Family fam;
    writeFile(fam.file("IDX.dbf"), family::makeTable(0x30, {{"A", 'C', 2}}, {" ab"}, {}, 0x01));
    writeFile(fam.file("IDX.cdx"), "index");
    writeFile(fam.file("IDX.cdx.stale"), "an older one");
    writeFile(fam.file("D4.dbf"), makeDbf({{"A", 'C', 2}}, {Rec{{"ab"}}}, 0x8B));
    writeFile(fam.file("D4.mdx"), "mdx");
    for (const char *t : {"IDX", "D4"}) {
        SCOPED_TRACE(t);
        const QString index = QString::fromLatin1(t) + (t[0] == 'I' ? ".cdx" : ".mdx");
        const QString aside = index + (t[0] == 'I' ? ".stale2" : ".stale");
        ASSERT_OK(fam.d, fam.d.SelectTable(t));
        ASSERT_OK(fam.d, fam.d.SetFieldList({F("A", Dbf::Character, 3)}));
        ASSERT_OK(fam.d, fam.d.SetIndexList(std::nullopt));
        const BuildPlan plan = fam.d.PlanBuild(t);
        EXPECT_EQ(plan.status, DbStatus::Warning);
        ASSERT_EQ(plan.warnings.size(), 1);
        EXPECT_TRUE(plan.warnings[0].contains("\"" + index + "\"") && plan.warnings[0].contains("will be set aside as \"" + aside + "\""))
            << plan.warnings[0].toStdString();
        EXPECT_EQ(fam.d.BuildTable(t), DbStatus::Warning);
        const QString said = fam.d.GetErrorText(DbStatus::Warning);
        EXPECT_TRUE(said.contains("was built") && said.contains("was set aside as \"" + aside + "\"")) << said.toStdString();
        EXPECT_FALSE(QFileInfo::exists(fam.file(index)));
        EXPECT_EQ(readFile(fam.file(aside)), QByteArray(t[0] == 'I' ? "index" : "mdx"));
        EXPECT_EQ(quint8(readFile(fam.file(QString::fromLatin1(t) + ".dbf"))[28]) & 0x01, 0);
    }
    EXPECT_EQ(readFile(fam.file("IDX.cdx.stale")), QByteArray("an older one"));

    writeFile(fam.file("VFP.cdx"), "index");
    ASSERT_OK(fam.d, fam.d.DeleteTable("VFP"));
    ASSERT_OK(fam.d, fam.d.DeleteTable("DB7"));
    for (const char *gone : {"VFP.dbf", "VFP.fpt", "VFP.cdx", "DB7.dbf", "DB7.dbt"})
        EXPECT_FALSE(QFileInfo::exists(fam.file(gone))) << gone;
}
