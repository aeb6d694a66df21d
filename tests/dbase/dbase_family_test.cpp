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
