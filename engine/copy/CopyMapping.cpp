#include "engine/copy/CopyMapping.h"

#include "engine/copy/CopyValues.h"
#include "engine/SqlFieldTypes.h"

#include <algorithm>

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

FieldMap toDbase(Family source, const SourceField &sf, const QString &description, const FieldTypeRows &to,
                 const Profile &p)
{
    const FieldRow &f = sf.field;
    const QString blankNote = source == Family::Dbase ? QString() : QStringLiteral("NULL becomes blank");
    if (description == QLatin1String("Character") || description == QLatin1String("DateTime")) {
        const qint64 least = description == QLatin1String("Character") ? std::min(f.length, kDbfMaxCharacter)
                                                                       : kDbfWidestDateTime;
        const qint64 width = std::max<qint64>({least, p.textBytes, 1});
        if (width > kDbfMaxCharacter || f.length > kDbfMaxCharacter) {
            FieldMap m = field(to, f.name, "Memo");
            m.note = QStringLiteral("text longer than a Character field holds: a memo");
            if (!blankNote.isEmpty())
                m.note += QStringLiteral("; ") + blankNote;
            return m;
        }
        FieldMap m = field(to, f.name, "Character", qint32(width));
        m.note = blankNote;
        return m;
    }
    if (description == QLatin1String("Text") || description == QLatin1String("Memo")) {
        FieldMap m = field(to, f.name, "Memo");
        m.note = blankNote;
        return m;
    }
    if (description == QLatin1String("Numeric") || description == QLatin1String("Float")) {
        const char *kind = description == QLatin1String("Numeric") ? "Numeric" : "Float";
        // A field keeps its size while its values fit it; a Float field
        // holds in scientific notation what its places cannot. A width
        // beyond the limit for new fields (GDAL writes 24.15) is made as
        // narrow as the values allow.
        if (source == Family::Dbase && f.length <= kDbfMaxNumber && f.decimals <= f.length - 2
            && (description == QLatin1String("Float") || fitsDbf(p, f.length, f.decimals)))
            return field(to, f.name, kind, f.length, f.decimals);
        if (source == Family::Dbase)
            return dbfNumber(to, f.name, kind, f.decimals, p);
        if (description == QLatin1String("Float"))
            return dbfNumber(to, f.name, "Float", p.fraction, p);
        const int width = f.length + 1 + (f.decimals > 0 ? 1 : 0); // a sign and the point
        if (!sf.sizeFromData && width <= kDbfMaxNumber && fitsDbf(p, width, f.decimals))
            return field(to, f.name, "Numeric", width, f.decimals);
        return dbfNumber(to, f.name, "Numeric", sf.sizeFromData ? p.fraction : f.decimals, p);
    }
    if (description == QLatin1String("Integer"))
        return dbfNumber(to, f.name, "Numeric", 0, p);
    if (description == QLatin1String("Date"))
        return field(to, f.name, "Date");
    if (description == QLatin1String("Logical"))
        return field(to, f.name, "Logical");
    if (description == QLatin1String("Binary"))
        return refused(QStringLiteral("dBASE tables have no field type that holds binary data"));
    return refused(QStringLiteral("dBASE tables have no field type like %1").arg(description));
}

FieldMap toSql(Family source, const SourceField &sf, const QString &description, Family destination,
               const FieldTypeRows &to, const Profile &p)
{
    const FieldRow &f = sf.field;
    if (source == destination && (!sf.typeName.isEmpty() || sf.untyped)) {
        FieldMap m;
        m.to.field = f;
        m.to.declared = sf.typeName;
        m.to.sameType = true;
        m.to.untyped = sf.untyped;
        return m;
    }
    FieldMap m;
    if (description == QLatin1String("Character"))
        m = field(to, f.name, "Character", std::clamp(f.length, 1, SqlFieldTypes::kMaxCharacter));
    else if (description == QLatin1String("Numeric")) {
        // A dBASE width counts the sign and the point; digits are fewer.
        const qint32 digits = source == Family::Dbase ? f.length - (f.decimals > 0 ? 1 : 0) : f.length;
        qint32 precision = std::clamp(digits, std::max(f.decimals, 1), SqlFieldTypes::kMaxPrecision);
        qint32 scale = std::min(f.decimals, precision);
        bool unbounded = sf.sizeFromData;
        if (p.measured && !unbounded) {
            // The values decide where the declared size would cut them.
            scale = std::max(scale, qint32(p.fraction));
            precision = std::max(precision, qint32(p.digits) + scale);
            unbounded = precision > SqlFieldTypes::kMaxPrecision;
        }
        m = field(to, f.name, "Numeric", std::min(precision, SqlFieldTypes::kMaxPrecision),
                  std::min(scale, SqlFieldTypes::kMaxPrecision));
        if (unbounded)
            m.to.declared = destination == Family::PostgreSQL ? QStringLiteral("numeric") : QStringLiteral("NUMERIC");
    } else if (description == QLatin1String("Memo"))
        m = field(to, f.name, "Text");
    else if (description == QLatin1String("Integer")) {
        m = field(to, f.name, "Integer");
        // Integers elsewhere have 64 bits.
        if (destination == Family::PostgreSQL)
            m.to.declared = QStringLiteral("bigint");
    } else {
        bool known = false;
        for (const char *d : {"Float", "Date", "DateTime", "Logical", "Text", "Binary"})
            if (description == QLatin1String(d)) {
                m = field(to, f.name, d);
                known = true;
            }
        if (!known)
            return refused(QStringLiteral("the destination has no field type like %1").arg(description));
    }
    if (source == Family::PostgreSQL && sf.typeName.contains(QLatin1String("with time zone")))
        m.note = QStringLiteral("times are copied in UTC");
    return m;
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
    FieldMap m = destination == Family::Dbase ? toDbase(source, field, type->description, to, profile)
                                              : toSql(source, field, type->description, destination, to, profile);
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
