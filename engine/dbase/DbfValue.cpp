#include "engine/dbase/DbfValue.h"

#include "engine/copy/CopyValues.h"

#include <QDate>

#include <cstring>
#include <string_view>

namespace Dbf {

namespace {

bool isBlankByte(char c)
{
    return c == ' ' || c == '\0';
}

std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && isBlankByte(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s)
{
    s = trimRight(s);
    while (!s.empty() && isBlankByte(s.front()))
        s.remove_prefix(1);
    return s;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct Number {
    bool negative = false;
    std::string_view whole; // without leading zeros; may be empty
    std::string_view fraction;
    bool paddedWhole = false; // the text had leading zeros ("007")
};

// A plain decimal number: optional sign, digits, optional point and digits.
bool parseNumber(std::string_view s, Number *n)
{
    if (s.empty())
        return false;
    if (s.front() == '-' || s.front() == '+') {
        n->negative = s.front() == '-';
        s.remove_prefix(1);
    }
    size_t i = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    std::string_view whole = s.substr(0, i);
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
        size_t j = i + 1;
        while (j < s.size() && isDigit(s[j]))
            ++j;
        fraction = s.substr(i + 1, j - i - 1);
        i = j;
    }
    if (i != s.size() || (whole.empty() && fraction.empty()))
        return false;
    n->paddedWhole = whole.size() > 1 && whole.front() == '0';
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    n->whole = whole;
    n->fraction = fraction;
    return true;
}

// Right-aligned in `width` with `decimals` places; false when digits would
// be dropped or the text does not fit.
Loss formatNumber(const Number &n, int width, int decimals, char *dst)
{
    std::string_view fraction = n.fraction;
    if (int(fraction.size()) > decimals) {
        for (size_t k = size_t(decimals); k < fraction.size(); ++k)
            if (fraction[k] != '0')
                return Loss::NumberDoesNotFit;
        fraction = fraction.substr(0, size_t(decimals));
    }
    bool zero = true;
    for (char c : n.whole)
        zero = zero && c == '0';
    for (char c : fraction)
        zero = zero && c == '0';
    const bool negative = n.negative && !zero;
    const size_t wholeLen = n.whole.empty() ? 1 : n.whole.size();
    const size_t len = (negative ? 1 : 0) + wholeLen + (decimals > 0 ? 1 + size_t(decimals) : 0);
    if (len > size_t(width))
        return Loss::NumberDoesNotFit;
    char *p = dst + (size_t(width) - len);
    if (negative)
        *p++ = '-';
    if (n.whole.empty())
        *p++ = '0';
    else {
        std::memcpy(p, n.whole.data(), n.whole.size());
        p += n.whole.size();
    }
    if (decimals > 0) {
        *p++ = '.';
        if (!fraction.empty())
            std::memcpy(p, fraction.data(), fraction.size());
        p += fraction.size();
        for (size_t k = fraction.size(); k < size_t(decimals); ++k)
            *p++ = '0';
    }
    return Loss::None;
}

bool isDateText(std::string_view s)
{
    if (s.size() != 8)
        return false;
    for (char c : s)
        if (!isDigit(c))
            return false;
    auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t k = at; k < at + len; ++k)
            v = v * 10 + (s[k] - '0');
        return v;
    };
    return QDate::isValid(num(0, 4), num(4, 2), num(6, 2));
}

// A number field filled with '*' (shapelib and GDAL write NULL so; dBASE
// itself, a number too wide for its field).
bool isStarredNumber(const Field &f, const char *src)
{
    if (f.type != 'N' && f.type != 'F')
        return false;
    bool star = false;
    for (int i = 0; i < f.length; ++i) {
        if (src[i] == '*')
            star = true;
        else if (!isBlankByte(src[i]))
            return false;
    }
    return star;
}

// The value as text, the way a user sees it; empty when blank or NULL.
std::string_view valueText(const Field &f, const char *src)
{
    const std::string_view raw(src, size_t(f.length));
    if (isStarredNumber(f, src))
        return {};
    if (storedInBinary(f)) {
        // Its bytes, unless all are zero (an empty value, block 0).
        for (char c : raw)
            if (c != '\0')
                return raw;
        return {};
    }
    switch (f.code == Varchar || f.code == Varbinary ? 'C' : pointsIntoMemo(f.code) ? 'M' : f.type) {
    case 'C':
        return trimRight(raw);
    case 'L': {
        std::string_view t = trim(raw);
        return t == "?" ? std::string_view() : t;
    }
    case 'M':
    case 'D': {
        // A memo block 0 points nowhere; the date 00000000 is no date.
        std::string_view t = trim(raw);
        for (char c : t)
            if (c != '0')
                return t;
        return {};
    }
    default:
        return trim(raw);
    }
}

} // namespace

bool storedInBinary(const Field &f)
{
    switch (f.code) {
    case Integer: case Currency: case DateTime: case Double: case Long: case Double7: case Timestamp:
    case Autoincrement:
        return true;
    default:
        return pointsIntoMemo(f.code) && f.length == 4;
    }
}

std::optional<quint32> memoBlock(const Field &f, const char *src)
{
    if (f.length == 4) {
        const auto *p = reinterpret_cast<const unsigned char *>(src);
        return le32(p);
    }
    quint32 block = 0;
    for (char c : valueText(f, src)) {
        if (c < '0' || c > '9' || block > 400000000u)
            return std::nullopt;
        block = block * 10 + quint32(c - '0');
    }
    return block;
}

bool hasValue(const Field &f, const char *src)
{
    return !valueText(f, src).empty();
}

std::string_view valueOf(const Field &f, const char *src)
{
    return valueText(f, src);
}

Loss putNumber(std::string_view text, const Field &to, char *dst)
{
    Number n;
    if (!parseNumber(text, &n))
        return Loss::NotConvertible;
    return formatNumber(n, to.length, to.decimals, dst);
}

Loss putExponent(std::string_view text, const Field &to, char *dst)
{
    CopyValues::Decimal d;
    if (!CopyValues::ParseDecimal(text, &d))
        return Loss::NotConvertible;
    const std::string e = CopyValues::ExponentForm(d);
    if (int(e.size()) > to.length)
        return Loss::NumberDoesNotFit;
    std::memcpy(dst + (to.length - int(e.size())), e.data(), e.size());
    return Loss::None;
}

Loss convertValue(const Field &from, const char *src, const Field &to, char *dst)
{
    // A NULL number stays NULL, spelt as it was: stars in a number field,
    // blanks in any other.
    if (isStarredNumber(from, src)) {
        if (to.type == 'N' || to.type == 'F')
            std::memset(dst, '*', size_t(to.length));
        return Loss::None;
    }
    const std::string_view text = valueText(from, src);
    if (text.empty())
        return Loss::None;
    // Memo fields hold block numbers in the memo file, not values.
    if (from.type == 'M' || to.type == 'M')
        return Loss::NotConvertible;

    switch (to.type) {
    case 'C':
        if (int(text.size()) > to.length)
            return Loss::TooLong;
        std::memcpy(dst, text.data(), text.size());
        return Loss::None;
    case 'N':
    case 'F': {
        Number n;
        std::string plain;
        std::string_view t = from.type == 'C' ? trim(text) : text;
        // A number in scientific notation ("1.25898272739e+005") moves as
        // the same number; text is only taken as it is written.
        const bool exponent = from.type != 'C' && CopyValues::PlainFromExponent(t, &plain);
        if (exponent)
            t = plain;
        if (!parseNumber(t, &n))
            return Loss::NotConvertible;
        // Leading zeros in text ("00123") are part of the value.
        if (from.type == 'C' && n.paddedWhole)
            return Loss::NotConvertible;
        const Loss l = formatNumber(n, to.length, to.decimals, dst);
        if (l == Loss::NumberDoesNotFit && to.type == 'F')
            return putExponent(t, to, dst);
        return l;
    }
    case 'D': {
        const std::string_view t = trim(text);
        if (!isDateText(t))
            return Loss::NotConvertible;
        std::memcpy(dst, t.data(), 8);
        return Loss::None;
    }
    case 'L': {
        const std::string_view t = trim(text);
        if (t.size() != 1)
            return Loss::NotConvertible;
        const char c = t.front();
        switch (c) {
        case 'T': case 't': case 'Y': case 'y':
        case 'F': case 'f': case 'N': case 'n':
            *dst = char(c & ~0x20);
            return Loss::None;
        default:
            return Loss::NotConvertible;
        }
    }
    default:
        return Loss::NotConvertible;
    }
}

}
