// Which field type a copied field gets, and when a value reads back the
// same in another type: the rules alone, without databases.
#include "engine/copy/CopyMapping.h"
#include "engine/copy/CopyValues.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/TypeText.h"

#include <gtest/gtest.h>

namespace {

using CopyMapping::Family;

FieldTypeRows catalogue(const char *type)
{
    DbTypeCatalog cat;
    cat.InitCatalog();
    auto drv = DriverFactory::Create(cat.Item(QString::fromLatin1(type))->DriverProgID());
    FieldTypeRows rows = *drv->GetFieldTypes(QString::fromLatin1(type));
    rows.removeLast();
    return rows;
}

const FieldTypeRows &types(Family f)
{
    static const FieldTypeRows sqlite = catalogue("SQLite Database");
    static const FieldTypeRows pg = catalogue("PostgreSQL Database");
    static const FieldTypeRows dbf = catalogue("dBASE Folder");
    return f == Family::SQLite ? sqlite : f == Family::PostgreSQL ? pg : dbf;
}

qint32 code(Family f, const char *description)
{
    for (const FieldTypeRow &r : types(f))
        if (r.description == QLatin1String(description))
            return r.code;
    return -1;
}

QString text(Family f, const FieldRow &field)
{
    for (const FieldTypeRow &r : types(f))
        if (r.code == field.type)
            return TypeText::Full(&r, field);
    return QStringLiteral("?");
}

struct MapCase {
    Family from;
    const char *type;
    int length, decimals;
    const char *typeName; // the source's own words
    bool sizeFromData;
    Family to;
    CopyMapping::Profile profile;
    const char *expected;  // the destination field, or a part of the refusal
    const char *declared;  // "" when the usual one
    const char *note;      // a part of the note, "" for none
};

TEST(CopyMapping, EachSourceTypeGetsTheSameOrTheClosestDestinationType)
{
    const CopyMapping::Profile none;
    const MapCase cases[] = {
        // dBASE widths count the sign and the point; SQL precisions count digits.
        {Family::Dbase, "Numeric", 10, 2, "", false, Family::SQLite, none, "Numeric(9,2)", "", ""},
        {Family::Dbase, "Numeric", 10, 0, "", false, Family::PostgreSQL, none, "Numeric(10,0)", "", ""},
        {Family::SQLite, "Numeric", 10, 2, "", false, Family::Dbase, none, "Numeric(12,2)", "", ""},
        {Family::PostgreSQL, "Numeric", 30, 2, "", false, Family::Dbase, {0, 7, 2}, "Numeric(10,2)", "", ""},
        // A numeric without precision: as many places as the values have.
        {Family::PostgreSQL, "Numeric", 38, 0, "numeric", true, Family::Dbase, {0, 3, 5}, "Numeric(10,5)", "", ""},
        {Family::PostgreSQL, "Numeric", 38, 0, "numeric", true, Family::SQLite, none, "Numeric(38,0)", "NUMERIC", ""},
        // A GDAL width beyond the limit for new fields: as narrow as the values allow.
        {Family::Dbase, "Numeric", 24, 15, "", false, Family::Dbase, {0, 2, 15}, "Numeric(18,15)", "", ""},
        // Integers: wide enough for the largest value in dBASE, 64 bits in PostgreSQL.
        {Family::SQLite, "Integer", 8, 0, "INTEGER", false, Family::Dbase, {0, 13, 0}, "Numeric(13,0)", "", ""},
        {Family::SQLite, "Integer", 8, 0, "INTEGER", false, Family::Dbase, none, "Numeric(10,0)", "", ""},
        {Family::SQLite, "Integer", 8, 0, "INTEGER", false, Family::PostgreSQL, none, "Integer", "bigint", ""},
        {Family::PostgreSQL, "Integer", 8, 0, "smallint", false, Family::PostgreSQL, none, "Integer", "smallint", ""},
        {Family::SQLite, "Character", 20, 0, "NVARCHAR(20)", false, Family::SQLite, none, "Character(20)",
         "NVARCHAR(20)", ""},
        // Text: a Character field as wide as the longest value in UTF-8, else a memo.
        {Family::SQLite, "Character", 20, 0, "", false, Family::Dbase, {25, 0, 0}, "Character(25)", "", "NULL becomes blank"},
        {Family::SQLite, "Character", 300, 0, "", false, Family::Dbase, none, "Memo", "", "a memo"},
        {Family::SQLite, "Character", 20, 0, "", false, Family::Dbase, {255, 0, 0}, "Memo", "", "a memo"},
        {Family::SQLite, "Text", 0, 0, "", false, Family::Dbase, none, "Memo", "", "NULL becomes blank"},
        {Family::Dbase, "Memo", 10, 0, "", false, Family::PostgreSQL, none, "Text", "", ""},
        {Family::Dbase, "Character", 10, 0, "", false, Family::Dbase, none, "Character(10)", "", ""},
        // Dates and times.
        {Family::Dbase, "Date", 8, 0, "", false, Family::PostgreSQL, none, "Date", "", ""},
        {Family::SQLite, "DateTime", 19, 0, "", false, Family::Dbase, {26, 0, 0}, "Character(26)", "", "NULL becomes blank"},
        {Family::PostgreSQL, "DateTime", 19, 0, "timestamp with time zone", false, Family::SQLite, none, "DateTime",
         "", "UTC"},
        {Family::Dbase, "Logical", 1, 0, "", false, Family::SQLite, none, "Logical", "", ""},
        // Floating point: decimal places as many as the shortest exact forms need.
        {Family::SQLite, "Float", 8, 0, "REAL", false, Family::Dbase, {0, 2, 3}, "Float(10,3)", "", ""},
        {Family::Dbase, "Float", 12, 3, "", false, Family::SQLite, none, "Float", "", ""},
        // Nothing in dBASE holds bytes.
        {Family::SQLite, "Binary", 0, 0, "", false, Family::Dbase, none, "binary data", "", ""},
        // The rest of the dBASE family: its binary numbers, dates and times, and memos of bytes.
        {Family::Dbase, "Integer", 4, 0, "", false, Family::SQLite, none, "Integer", "", ""},
        {Family::Dbase, "Long", 4, 0, "", false, Family::PostgreSQL, none, "Integer", "bigint", ""},
        {Family::Dbase, "Autoincrement", 4, 0, "", false, Family::SQLite, none, "Integer", "", ""},
        {Family::Dbase, "Autoincrement", 4, 0, "", false, Family::Dbase, {0, 5, 0}, "Numeric(10,0)", "", ""},
        {Family::Dbase, "Currency", 8, 0, "", false, Family::SQLite, none, "Numeric(19,4)", "", ""},
        {Family::Dbase, "Currency", 8, 0, "", false, Family::PostgreSQL, none, "Numeric(19,4)", "", ""},
        {Family::Dbase, "Currency", 8, 0, "", false, Family::Dbase, {0, 6, 4}, "Numeric(11,4)", "", ""},
        {Family::Dbase, "DateTime", 8, 0, "", false, Family::PostgreSQL, none, "DateTime", "", ""},
        {Family::Dbase, "Timestamp", 8, 0, "", false, Family::SQLite, none, "DateTime", "", ""},
        {Family::Dbase, "Timestamp", 8, 0, "", false, Family::Dbase, {23, 0, 0}, "Character(23)", "", ""},
        {Family::Dbase, "Double", 8, 0, "", false, Family::PostgreSQL, none, "Float", "", ""},
        {Family::Dbase, "Varchar", 12, 0, "", false, Family::SQLite, none, "Character(12)", "", ""},
        {Family::Dbase, "Varchar", 12, 0, "", false, Family::Dbase, none, "Character(12)", "", ""},
        {Family::Dbase, "Varbinary", 6, 0, "", false, Family::PostgreSQL, none, "Binary", "", ""},
        {Family::Dbase, "General", 4, 0, "", false, Family::SQLite, none, "Binary", "", ""},
        {Family::Dbase, "Picture", 10, 0, "", false, Family::PostgreSQL, none, "Binary", "", ""},
        {Family::Dbase, "Blob", 4, 0, "", false, Family::SQLite, none, "Binary", "", ""},
        {Family::Dbase, "Binary", 10, 0, "", false, Family::PostgreSQL, none, "Binary", "", ""},
        {Family::Dbase, "General", 4, 0, "", false, Family::Dbase, none, "binary data", "", ""},
    };
    for (const MapCase &c : cases) {
        SourceField f;
        f.field = {QStringLiteral("F"), code(c.from, c.type), c.length, c.decimals};
        f.typeName = QString::fromLatin1(c.typeName);
        f.sizeFromData = c.sizeFromData;
        const auto m = CopyMapping::Map(c.from, types(c.from), f, c.to, types(c.to), c.profile);
        const std::string what = std::string(c.type) + "(" + std::to_string(c.length) + "," + std::to_string(c.decimals)
                                 + ") -> " + c.expected;
        if (QString::fromLatin1(c.expected).contains(QLatin1Char(' '))) {
            EXPECT_TRUE(m.refusal.contains(QLatin1String(c.expected))) << what << ": " << m.refusal.toStdString();
            continue;
        }
        ASSERT_TRUE(m.refusal.isEmpty()) << what << ": " << m.refusal.toStdString();
        EXPECT_EQ(text(c.to, m.to.field).toStdString(), c.expected) << what;
        EXPECT_EQ(m.to.field.name, QStringLiteral("F"));
        EXPECT_EQ(m.to.declared.toStdString(), c.declared) << what;
        if (*c.note)
            EXPECT_TRUE(m.note.contains(QLatin1String(c.note))) << what << ": " << m.note.toStdString();
        else
            EXPECT_TRUE(m.note.isEmpty()) << what << ": " << m.note.toStdString();
    }
}

TEST(CopyMapping, AnIndexGoesWhereTheDestinationHasOne)
{
    QString note;
    const IndexRows rows{{QStringLiteral("A"), false}};
    EXPECT_EQ(CopyMapping::MapIndex(rows, Family::PostgreSQL, &note), rows);
    EXPECT_TRUE(note.isEmpty());
    EXPECT_FALSE(CopyMapping::MapIndex(rows, Family::Dbase, &note));
    EXPECT_FALSE(note.isEmpty());
}

CopyValue text(const char *s, CopyValue::Kind k = CopyValue::Kind::Text)
{
    CopyValue v;
    v.setText(k, s, std::strlen(s));
    return v;
}

TEST(CopyValues, AValueConvertsOnlyWhenItReadsBackTheSame)
{
    std::string out;
    double d;
    qint64 n;
    bool b;
    // Floating point: fifteen digits always come back, more only when exact.
    EXPECT_TRUE(CopyValues::ToDouble(text("0.1", CopyValue::Kind::Decimal), &d));
    EXPECT_TRUE(CopyValues::ToDouble(text("123456789012345678", CopyValue::Kind::Decimal), &d) == false);
    EXPECT_TRUE(CopyValues::ToDouble(text("0.5000000000000000000", CopyValue::Kind::Decimal), &d));
    // A double written out to its decimal places, as GDAL writes a real number.
    EXPECT_TRUE(CopyValues::ToDouble(text("2600000.123000000137836", CopyValue::Kind::Decimal), &d));
    EXPECT_EQ(d, 2600000.123);
    EXPECT_FALSE(CopyValues::ToDouble(text("2600000.123000000137837", CopyValue::Kind::Decimal), &d));
    CopyValue big;
    big.setInteger((qint64(1) << 53) + 1);
    EXPECT_FALSE(CopyValues::ToDouble(big, &d));
    // Whole numbers.
    EXPECT_TRUE(CopyValues::ToInteger(text("-12.000", CopyValue::Kind::Decimal), &n));
    EXPECT_EQ(n, -12);
    EXPECT_FALSE(CopyValues::ToInteger(text("12.5", CopyValue::Kind::Decimal), &n));
    EXPECT_FALSE(CopyValues::ToInteger(text("9223372036854775808", CopyValue::Kind::Decimal), &n));
    CopyValue f;
    f.setFloat(1e19);
    EXPECT_FALSE(CopyValues::ToInteger(f, &n));
    // Text is a number only when written exactly as one.
    EXPECT_TRUE(CopyValues::ToDecimalText(text("1.50"), &out));
    for (const char *bad : {"007", " 1", "1e3", "+1", ".5", "1.", "12abc"})
        EXPECT_FALSE(CopyValues::ToDecimalText(text(bad), &out)) << bad;
    f.setFloat(1e20);
    ASSERT_TRUE(CopyValues::ToDecimalText(f, &out));
    EXPECT_EQ(out, "100000000000000000000");
    // Dates and times.
    ASSERT_TRUE(CopyValues::ToDateTime(text("2024-01-02T03:04"), &out));
    EXPECT_EQ(out, "2024-01-02 03:04:00");
    EXPECT_FALSE(CopyValues::ToDateTime(text("2024-02-30 00:00:00"), &out));
    EXPECT_FALSE(CopyValues::ToDateTime(text("2024-01-02 10:00:00+02"), &out));
    EXPECT_FALSE(CopyValues::ToDate(text("0000-01-01"), &out));
    EXPECT_FALSE(CopyValues::ToDate(text("2024-1-2"), &out));
    // Logicals are logicals, 1 and 0, or the words SQL databases write for them.
    CopyValue two;
    two.setInteger(2);
    EXPECT_FALSE(CopyValues::ToLogical(two, &b));
    for (const char *yes : {"true", "TRUE", "t", "Yes", "on", "1"}) {
        b = false;
        EXPECT_TRUE(CopyValues::ToLogical(text(yes), &b) && b) << yes;
    }
    for (const char *no : {"false", "F", "no", "OFF", "0"}) {
        b = true;
        EXPECT_TRUE(CopyValues::ToLogical(text(no), &b) && !b) << no;
    }
    for (const char *bad : {"maybe", "tru", " true", "2", ""})
        EXPECT_FALSE(CopyValues::ToLogical(text(bad), &b)) << bad;
    // Bytes are text only when they are UTF-8.
    EXPECT_FALSE(CopyValues::ToText(text("\xff\xfe", CopyValue::Kind::Bytes), &out));
    EXPECT_FALSE(CopyValues::IsUtf8("\xed\xa0\x80")); // a surrogate
    EXPECT_FALSE(CopyValues::IsUtf8("\xc0\xaf"));     // overlong
    EXPECT_TRUE(CopyValues::IsUtf8("B\xc3\xb6 \xf0\x9f\x98\x80"));
}

// Numbers in scientific notation, as GIS writers put them in dBASE Float
// fields, are the same numbers in plain digits: digits move, none rounds.
TEST(CopyValues, ExponentFormsAreTheSameNumbersInPlainDigits)
{
    const struct {
        const char *text;
        const char *plain; // nullptr: no number
        const char *back;  // the scientific form written again
    } cases[] = {
        {"1.25898272739e+005", "125898.272739", "1.25898272739e+005"},
        {"1.23132635370e+010", "12313263537", "1.2313263537e+010"},
        {"-2.5E-003", "-0.0025", "-2.5e-003"},
        {"+7e2", "700", "7.0e+002"},
        {"0.000e+000", "0", "0.0e+000"},
        {"-0.0e+5", "0", "0.0e+000"},
        {"5.", nullptr, nullptr},
        {"1e", nullptr, nullptr},
        {"1e+401", nullptr, nullptr},
        {"1.5e+3x", nullptr, nullptr},
        {"e5", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        std::string plain;
        const bool ok = CopyValues::PlainFromExponent(c.text, &plain);
        ASSERT_EQ(ok, c.plain != nullptr) << c.text;
        if (!ok)
            continue;
        EXPECT_EQ(plain, c.plain) << c.text;
        CopyValues::Decimal d;
        ASSERT_TRUE(CopyValues::ParseDecimal(plain, &d));
        EXPECT_EQ(CopyValues::ExponentForm(d), c.back) << c.text;
        // The nearest double of the decimal value, as strtod finds it.
        double x;
        ASSERT_TRUE(CopyValues::ToDouble(text(plain.c_str(), CopyValue::Kind::Decimal), &x));
        EXPECT_EQ(x, std::strtod(c.text, nullptr)) << c.text;
    }
}

}
