#include "engine/copy/CopyMapping.h"

#include "engine/copy/CopyValues.h"
#include "engine/SqlFieldTypes.h"

#include <algorithm>
#include <cstring>

namespace CopyMapping {

namespace {

// dBASE limits: a Character field holds 254 bytes, a number 20 characters
// with at most 18 decimal places (room for "0." before them); a size found
// from the values is at least the catalogue's default of 10.
constexpr int kDbfMaxCharacter = 254;
constexpr int kDbfMaxNumber = 20;
constexpr int kDbfDefaultNumber = 10;
constexpr int kDbfWidestDateTime = 19;

const FieldTypeRow *byCode(const FieldTypeRows &types, qint32 code)
{
    for (const FieldTypeRow &t : types)
        if (t.code == code)
            return &t;
    return nullptr;
}

const FieldTypeRow *byDescription(const FieldTypeRows &types, const char *description)
{
    for (const FieldTypeRow &t : types)
        if (t.description == QLatin1String(description))
            return &t;
    return nullptr;
}

FieldMap refused(const QString &why)
{
    FieldMap m;
    m.refusal = why;
    return m;
}

// A field of the named type of the destination.
FieldMap field(const FieldTypeRows &to, const QString &name, const char *description, qint32 length = 0,
               qint32 decimals = 0)
{
    FieldMap m;
    const FieldTypeRow *t = byDescription(to, description);
    if (!t)
        return refused(QStringLiteral("the destination has no %1 field type").arg(QLatin1String(description)));
    m.to.field = {name, t->code, t->varyingSize ? length : t->defaultSize, t->decimalPoint ? decimals : 0};
    return m;
}

// A dBASE number as wide as its values need: `decimals` places (or as
// many as the values have), the whole part of the widest value, at least
// the default width, at most 20. When the places and the whole part do not
// fit together, the places give way down to what the values need; values
// that need more than 20 characters are refused one by one.
FieldMap dbfNumber(const FieldTypeRows &to, const QString &name, const char *description, int decimals,
                   const Profile &p)
{
    int dec = std::clamp(std::max(decimals, p.fraction), 0, kDbfMaxNumber - 2);
    const int whole = std::max(p.wholeDigits, 1);
    if (whole + (dec > 0 ? dec + 1 : 0) > kDbfMaxNumber)
        dec = std::clamp(std::max(p.fraction, kDbfMaxNumber - 1 - whole), 0, kDbfMaxNumber - 2);
    const int width = std::clamp(whole + (dec > 0 ? dec + 1 : 0), kDbfDefaultNumber, kDbfMaxNumber);
    return field(to, name, description, width, std::min(dec, width - 2));
}

// Whether every value of the profile fits a dBASE number (width, decimals).
bool fitsDbf(const Profile &p, int width, int decimals)
{
    return !p.measured
           || (std::max(p.wholeDigits, 1) + (decimals > 0 ? decimals + 1 : 0) <= width && p.fraction <= decimals);
}

// What a rule is given: the field, where it comes from and goes to.
struct Input {
    Family source;
    Family destination;
    const SourceField &sf;
    const QString &description; // the source field's type
    const FieldTypeRows &to;
    const Profile &p;
    const FieldRow &f() const { return sf.field; }
    // dBASE text has no NULL: said where the source has one.
    QString blankNote() const { return source == Family::Dbase ? QString() : QStringLiteral("NULL becomes blank"); }
};

// --- into dBASE ---------------------------------------------------------

// Text as wide as its longest value needs in UTF-8; beyond 254, a memo.
FieldMap dbfText(const Input &in)
{
    const FieldRow &f = in.f();
    const bool text = in.description == QLatin1String("Character") || in.description == QLatin1String("Varchar");
    const qint64 least = text ? std::min(f.length, kDbfMaxCharacter) : kDbfWidestDateTime;
    const qint64 width = std::max<qint64>({least, in.p.textBytes, 1});
    if (width > kDbfMaxCharacter || f.length > kDbfMaxCharacter) {
        FieldMap m = field(in.to, f.name, "Memo");
        m.note = QStringLiteral("text longer than a Character field holds: a memo");
        if (!in.blankNote().isEmpty())
            m.note += QStringLiteral("; ") + in.blankNote();
        return m;
    }
    FieldMap m = field(in.to, f.name, "Character", qint32(width));
    m.note = in.blankNote();
    return m;
}

FieldMap dbfMemo(const Input &in)
{
    FieldMap m = field(in.to, in.f().name, "Memo");
    m.note = in.blankNote();
    return m;
}

// A dBASE number keeps its size while its values fit it (a Float holds in
// scientific notation what its places cannot); a width beyond the limit
// for new fields (GDAL writes 24.15) is made as narrow as the values allow.
FieldMap dbfFromDbfNumber(const Input &in)
{
    const FieldRow &f = in.f();
    const bool isFloat = in.description == QLatin1String("Float");
    const char *kind = isFloat ? "Float" : "Numeric";
    if (f.length <= kDbfMaxNumber && f.decimals <= f.length - 2 && (isFloat || fitsDbf(in.p, f.length, f.decimals)))
        return field(in.to, f.name, kind, f.length, f.decimals);
    return dbfNumber(in.to, f.name, kind, f.decimals, in.p);
}

// A float: as many decimal places as its values' shortest exact forms.
FieldMap dbfFromFloat(const Input &in)
{
    return dbfNumber(in.to, in.f().name, "Float", in.p.fraction, in.p);
}

// A SQL number counts digits; a dBASE width counts a sign and the point too.
FieldMap dbfFromNumeric(const Input &in)
{
    const FieldRow &f = in.f();
    const int width = f.length + 1 + (f.decimals > 0 ? 1 : 0);
    if (!in.sf.sizeFromData && width <= kDbfMaxNumber && fitsDbf(in.p, width, f.decimals))
        return field(in.to, f.name, "Numeric", width, f.decimals);
    return dbfNumber(in.to, f.name, "Numeric", in.sf.sizeFromData ? in.p.fraction : f.decimals, in.p);
}

FieldMap dbfFromInteger(const Input &in)
{
    return dbfNumber(in.to, in.f().name, "Numeric", 0, in.p);
}

// Visual FoxPro's Currency: ten-thousandths in 64 bits.
FieldMap dbfFromCurrency(const Input &in)
{
    return dbfNumber(in.to, in.f().name, "Numeric", 4, in.p);
}

FieldMap noBinaryInDbf(const Input &)
{
    return refused(QStringLiteral("dBASE tables have no field type that holds binary data"));
}

// --- into SQLite and PostgreSQL ------------------------------------------

// The declared type of the source, where it means the same in the
// destination (a database of the same type).
FieldMap sameType(const Input &in)
{
    FieldMap m;
    m.to.field = in.f();
    m.to.declared = in.sf.typeName;
    m.to.sameType = true;
    m.to.untyped = in.sf.untyped;
    return m;
}

bool declaredTypeTravels(const Input &in)
{
    return in.source == in.destination && (!in.sf.typeName.isEmpty() || in.sf.untyped);
}

FieldMap sqlCharacter(const Input &in)
{
    return field(in.to, in.f().name, "Character", std::clamp(in.f().length, 1, SqlFieldTypes::kMaxCharacter));
}

// Precision and scale as declared, or as the values need where the
// declared ones would cut them (a source that does not hold its numbers to
// their size); a dBASE width counts the point too.
FieldMap sqlNumeric(const Input &in)
{
    const FieldRow &f = in.f();
    const qint32 digits = in.source == Family::Dbase ? f.length - (f.decimals > 0 ? 1 : 0) : f.length;
    qint32 precision = std::clamp(digits, std::max(f.decimals, 1), SqlFieldTypes::kMaxPrecision);
    qint32 scale = std::min(f.decimals, precision);
    bool unbounded = in.sf.sizeFromData;
    if (in.p.measured && !unbounded) {
        scale = std::max(scale, qint32(in.p.fraction));
        precision = std::max(precision, qint32(in.p.digits) + scale);
        unbounded = precision > SqlFieldTypes::kMaxPrecision;
    }
    FieldMap m = field(in.to, f.name, "Numeric", std::min(precision, SqlFieldTypes::kMaxPrecision),
                       std::min(scale, SqlFieldTypes::kMaxPrecision));
    if (unbounded)
        m.to.declared = in.destination == Family::PostgreSQL ? QStringLiteral("numeric") : QStringLiteral("NUMERIC");
    return m;
}

// Integers elsewhere have 64 bits.
FieldMap pgInteger(const Input &in)
{
    FieldMap m = field(in.to, in.f().name, "Integer");
    m.to.declared = QStringLiteral("bigint");
    return m;
}

// The destination's type of the same name.
FieldMap sameNamed(const Input &in)
{
    const QByteArray d = in.description.toLatin1();
    if (!byDescription(in.to, d.constData()))
        return refused(QStringLiteral("the destination has no field type like %1").arg(in.description));
    return field(in.to, in.f().name, d.constData());
}

FieldMap sqlText(const Input &in)
{
    return field(in.to, in.f().name, "Text");
}

// The types of the dBASE family beyond dBASE III and IV, by what their
// values are.
FieldMap sqlCurrency(const Input &in)
{
    return field(in.to, in.f().name, "Numeric", 19, 4);
}

FieldMap sqlInteger(const Input &in)
{
    return in.destination == Family::PostgreSQL ? pgInteger(in) : field(in.to, in.f().name, "Integer");
}

FieldMap sqlFloat(const Input &in)
{
    return field(in.to, in.f().name, "Float");
}

FieldMap sqlDateTime(const Input &in)
{
    return field(in.to, in.f().name, "DateTime");
}

FieldMap sqlBinary(const Input &in)
{
    return field(in.to, in.f().name, "Binary");
}

// --- the rules, read top-down; the first that matches decides -------------

enum class To { Dbase, SQLite, PostgreSQL, Sql };

struct Rule {
    std::optional<Family> from; // any source when empty
    const char *type;           // the source's type description; "*": any
    To to;
    FieldMap (*make)(const Input &);
    bool (*when)(const Input &) = nullptr;
};

const Rule kRules[] = {
    {std::nullopt, "*", To::Sql, sameType, declaredTypeTravels},

    {std::nullopt, "Character", To::Dbase, dbfText},
    {std::nullopt, "DateTime", To::Dbase, dbfText},
    {std::nullopt, "Text", To::Dbase, dbfMemo},
    {std::nullopt, "Memo", To::Dbase, dbfMemo},
    {Family::Dbase, "Numeric", To::Dbase, dbfFromDbfNumber},
    {Family::Dbase, "Float", To::Dbase, dbfFromDbfNumber},
    {std::nullopt, "Float", To::Dbase, dbfFromFloat},
    {std::nullopt, "Numeric", To::Dbase, dbfFromNumeric},
    {std::nullopt, "Integer", To::Dbase, dbfFromInteger},
    {std::nullopt, "Binary", To::Dbase, noBinaryInDbf},
    {Family::Dbase, "Varchar", To::Dbase, dbfText},
    {Family::Dbase, "Timestamp", To::Dbase, dbfText},
    {Family::Dbase, "Currency", To::Dbase, dbfFromCurrency},
    {Family::Dbase, "Double", To::Dbase, dbfFromFloat},
    {Family::Dbase, "Long", To::Dbase, dbfFromInteger},
    {Family::Dbase, "Autoincrement", To::Dbase, dbfFromInteger},
    {Family::Dbase, "Varbinary", To::Dbase, noBinaryInDbf},
    {Family::Dbase, "General", To::Dbase, noBinaryInDbf},
    {Family::Dbase, "Picture", To::Dbase, noBinaryInDbf},
    {Family::Dbase, "Blob", To::Dbase, noBinaryInDbf},
    {std::nullopt, "*", To::Dbase, sameNamed}, // Date, Logical

    {std::nullopt, "Character", To::Sql, sqlCharacter},
    {std::nullopt, "Numeric", To::Sql, sqlNumeric},
    {std::nullopt, "Memo", To::Sql, sqlText},
    {Family::Dbase, "Varchar", To::Sql, sqlCharacter},
    {Family::Dbase, "Currency", To::Sql, sqlCurrency},
    {Family::Dbase, "Double", To::Sql, sqlFloat},
    {Family::Dbase, "Long", To::Sql, sqlInteger},
    {Family::Dbase, "Autoincrement", To::Sql, sqlInteger},
    {Family::Dbase, "Timestamp", To::Sql, sqlDateTime},
    {Family::Dbase, "Varbinary", To::Sql, sqlBinary},
    {Family::Dbase, "General", To::Sql, sqlBinary},
    {Family::Dbase, "Picture", To::Sql, sqlBinary},
    {Family::Dbase, "Blob", To::Sql, sqlBinary},
    {std::nullopt, "Integer", To::PostgreSQL, pgInteger},
    {std::nullopt, "*", To::Sql, sameNamed}, // Integer, Float, Date, DateTime, Logical, Text, Binary
};

bool reaches(To to, Family destination)
{
    switch (to) {
    case To::Dbase:
        return destination == Family::Dbase;
    case To::SQLite:
        return destination == Family::SQLite;
    case To::PostgreSQL:
        return destination == Family::PostgreSQL;
    case To::Sql:
        return destination != Family::Dbase;
    }
    return false;
}

FieldMap apply(const Input &in)
{
    for (const Rule &r : kRules) {
        if ((r.from && *r.from != in.source) || !reaches(r.to, in.destination)
            || (std::strcmp(r.type, "*") != 0 && in.description != QLatin1String(r.type)) || (r.when && !r.when(in)))
            continue;
        FieldMap m = r.make(in);
        if (m.refusal.isEmpty() && !m.to.sameType && in.source == Family::PostgreSQL && in.destination != Family::Dbase
            && in.sf.typeName.contains(QLatin1String("with time zone")))
            m.note = QStringLiteral("times are copied in UTC");
        return m;
    }
    return refused(QStringLiteral("the destination has no field type like %1").arg(in.description));
}

} // namespace

void Profile::add(const CopyValue &v, std::string *scratch)
{
    if (v.isNull())
        return;
    if (CopyValues::ToText(v, scratch))
        textBytes = std::max<qint64>(textBytes, qint64(scratch->size()));
    CopyValues::Decimal d;
    if (CopyValues::ToDecimalText(v, scratch) && CopyValues::ParseDecimal(*scratch, &d)) {
        wholeDigits = std::max(wholeDigits, int(std::max<size_t>(d.whole.size(), 1)) + (d.negative ? 1 : 0));
        digits = std::max(digits, int(d.whole.size()));
        fraction = std::max(fraction, int(d.fraction.size()));
    }
}

bool NeedsProfile(Family source, const FieldTypeRows &from, const SourceField &field, Family destination)
{
    if (destination == Family::Dbase)
        return true;
    if (destination != Family::PostgreSQL || source == Family::PostgreSQL)
        return false;
    const FieldTypeRow *type = byCode(from, field.field.type);
    return type && type->description == QLatin1String("Numeric") && !field.sizeFromData;
}

FieldMap Map(Family source, const FieldTypeRows &from, const SourceField &field, Family destination,
             const FieldTypeRows &to, const Profile &profile)
{
    const FieldTypeRow *type = byCode(from, field.field.type);
    if (!type)
        return refused(QStringLiteral("its type (code %1) is not one of the source's").arg(field.field.type));
    FieldMap m = apply(Input{source, destination, field, type->description, to, profile});
    if (m.refusal.isEmpty())
        m.to.field.name = field.field.name;
    return m;
}

std::optional<IndexRows> MapIndex(const std::optional<IndexRows> &index, Family destination, QString *note)
{
    if (!index || index->isEmpty())
        return std::nullopt;
    if (destination == Family::Dbase) {
        *note = QStringLiteral("the index is left out: dBASE tables here have none");
        return std::nullopt;
    }
    return index;
}

}
