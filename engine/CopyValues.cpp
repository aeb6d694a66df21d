#include "engine/CopyValues.h"
#include "engine/Messages.h"

#include <QDate>

#include <charconv>
#include <cmath>
#include <limits>

namespace CopyValues {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Text that a number written out reads as: no sign but '-', no leading
// zeros (but a lone "0" before the point), digits after a point.
bool writtenAsNumber(std::string_view s)
{
    size_t i = 0;
    if (i < s.size() && s[i] == '-')
        ++i;
    const size_t start = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    const size_t whole = i - start;
    if (whole == 0 || (whole > 1 && s[start] == '0'))
        return false;
    if (i == s.size())
        return true;
    if (s[i] != '.')
        return false;
    const size_t point = ++i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i == s.size() && i > point;
}

int number(std::string_view s, size_t at, size_t len)
{
    int v = 0;
    for (size_t k = at; k < at + len; ++k)
        v = v * 10 + (s[k] - '0');
    return v;
}

bool digitsAt(std::string_view s, size_t at, size_t len)
{
    if (at + len > s.size())
        return false;
    for (size_t k = at; k < at + len; ++k)
        if (!isDigit(s[k]))
            return false;
    return true;
}

bool isDateText(std::string_view s)
{
    return s.size() == 10 && digitsAt(s, 0, 4) && s[4] == '-' && digitsAt(s, 5, 2) && s[7] == '-'
           && digitsAt(s, 8, 2) && number(s, 0, 4) >= 1
           && QDate::isValid(number(s, 0, 4), number(s, 5, 2), number(s, 8, 2));
}

// The same number, compared as decimals.
bool sameDecimal(std::string_view a, std::string_view b)
{
    Decimal x, y;
    if (!ParseDecimal(a, &x) || !ParseDecimal(b, &y))
        return false;
    if (x.isZero() && y.isZero())
        return true;
    return x.negative == y.negative && x.whole == y.whole && x.fraction == y.fraction;
}

} // namespace

bool ParseDecimal(std::string_view s, Decimal *out)
{
    Decimal d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        d.negative = s[i] == '-';
        ++i;
    }
    const size_t wholeStart = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    std::string_view whole = s.substr(wholeStart, i - wholeStart);
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
        const size_t f = ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        fraction = s.substr(f, i - f);
    }
    if (i != s.size() || (whole.empty() && fraction.empty()))
        return false;
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    d.whole = whole;
    d.fraction = fraction;
    *out = d;
    return true;
}

std::string PlainDouble(double d)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

bool ToDecimalText(const CopyValue &v, std::string *out)
{
    switch (v.kind) {
    case CopyValue::Kind::Integer:
        *out = std::to_string(v.integer);
        return true;
    case CopyValue::Kind::Decimal:
        *out = v.text;
        return true;
    case CopyValue::Kind::Float:
        if (!std::isfinite(v.real))
            return false;
        *out = PlainDouble(v.real);
        return true;
    case CopyValue::Kind::Text:
        if (!writtenAsNumber(v.text))
            return false;
        *out = v.text;
        return true;
    default:
        return false;
    }
}

bool ToInteger(const CopyValue &v, qint64 *out)
{
    switch (v.kind) {
    case CopyValue::Kind::Integer:
        *out = v.integer;
        return true;
    case CopyValue::Kind::Float: {
        const double d = v.real;
        // 2^63 is the first double beyond the range.
        if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return false;
        *out = qint64(d);
        return true;
    }
    case CopyValue::Kind::Decimal:
    case CopyValue::Kind::Text: {
        if (v.kind == CopyValue::Kind::Text && !writtenAsNumber(v.text))
            return false;
        Decimal d;
        if (!ParseDecimal(v.text, &d) || !d.fraction.empty())
            return false;
        // Digits without the point and the fraction's zeros, then parsed.
        std::string digits = d.negative ? "-" : "";
        digits += d.whole.empty() ? std::string_view("0") : d.whole;
        qint64 n = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
            return false;
        *out = n;
        return true;
    }
    default:
        return false;
    }
}

bool ToDouble(const CopyValue &v, double *out)
{
    switch (v.kind) {
    case CopyValue::Kind::Float:
        *out = v.real;
        return true;
    case CopyValue::Kind::Integer: {
        const double d = double(v.integer);
        if (d >= 9223372036854775808.0 || qint64(d) != v.integer)
            return false;
        *out = d;
        return true;
    }
    case CopyValue::Kind::Decimal:
    case CopyValue::Kind::Text: {
        if (v.kind == CopyValue::Kind::Text && !writtenAsNumber(v.text))
            return false;
        Decimal d;
        if (!ParseDecimal(v.text, &d))
            return false;
        double x = 0;
        const char *b = v.text.data();
        const char *e = b + v.text.size();
        if (b != e && *b == '+')
            ++b;
        const auto r = std::from_chars(b, e, x);
        if (r.ec != std::errc() || r.ptr != e)
            return false;
        // Fifteen significant digits always come back from a double; more
        // only when the double's shortest form is the same number, or when
        // the text is the double written out to its own decimal places (as
        // GDAL writes every real number: "%.15f"), which the field's
        // decimal places give back.
        std::string_view digits = d.whole.empty() ? d.fraction : d.whole;
        if (d.whole.empty())
            while (!digits.empty() && digits.front() == '0')
                digits.remove_prefix(1);
        const size_t significant = d.whole.empty() ? digits.size() : d.whole.size() + d.fraction.size();
        if (significant > 15 && !sameDecimal(PlainDouble(x), v.text)) {
            const size_t point = v.text.find('.');
            const int places = point == std::string::npos ? 0 : int(v.text.size() - point - 1);
            char buf[400];
            const auto w = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
            if (w.ec != std::errc() || !sameDecimal(std::string_view(buf, size_t(w.ptr - buf)), v.text))
                return false;
        }
        *out = x;
        return true;
    }
    default:
        return false;
    }
}

bool ToLogical(const CopyValue &v, bool *out)
{
    if (v.kind == CopyValue::Kind::Logical || (v.kind == CopyValue::Kind::Integer && (v.integer == 0 || v.integer == 1))) {
        *out = v.integer != 0;
        return true;
    }
    return false;
}

namespace {

// "YYYY-MM-DD" of a year before the common era, as PostgreSQL writes it
// with " BC" after: years 1 to 4714 BC, the first day it takes 24 November
// 4714 BC. Its calendar runs on backwards, so 1 BC, 5 BC, ... are leap years.
bool isBcDate(std::string_view s)
{
    if (s.size() != 10 || !digitsAt(s, 0, 4) || s[4] != '-' || !digitsAt(s, 5, 2) || s[7] != '-' || !digitsAt(s, 8, 2))
        return false;
    const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
    if (year < 1 || year > 4714 || month < 1 || month > 12
        || (year == 4714 && (month < 11 || (month == 11 && day < 24))))
        return false;
    const int y = year - 1; // the year counted on backwards from year 1: 0, -1, -2 ...
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day >= 1 && day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool endsInBc(std::string_view s)
{
    return s.size() > 3 && s.substr(s.size() - 3) == " BC";
}

bool isInfinity(std::string_view s)
{
    return s == "infinity" || s == "-infinity";
}

} // namespace

bool ToDate(const CopyValue &v, std::string *out)
{
    if ((v.kind != CopyValue::Kind::Date && v.kind != CopyValue::Kind::Text)
        || !(isDateText(v.text) || (v.text.size() == 13 && endsInBc(v.text) && isBcDate(v.text.substr(0, 10)))
             || isInfinity(v.text)))
        return false;
    *out = v.text;
    return true;
}

bool ToDateTime(const CopyValue &v, std::string *out)
{
    if (v.kind != CopyValue::Kind::DateTime && v.kind != CopyValue::Kind::Text)
        return false;
    std::string_view s = v.text;
    if (isInfinity(s)) {
        *out = v.text;
        return true;
    }
    // Before the common era only exactly as PostgreSQL writes it: "0044-03-15 10:00:00[.5] BC".
    const bool bc = endsInBc(s);
    if (bc) {
        s.remove_suffix(3);
        if (s.size() < 19 || s[10] != ' ' || !isBcDate(s.substr(0, 10)))
            return false;
    } else if (s.size() < 10 || !isDateText(s.substr(0, 10))) {
        return false;
    }
    if (s.size() < 16 || (s[10] != ' ' && s[10] != 'T') || !digitsAt(s, 11, 2) || s[13] != ':' || !digitsAt(s, 14, 2)
        || number(s, 11, 2) > 23 || number(s, 14, 2) > 59)
        return false;
    std::string r(s.substr(0, 10));
    r += ' ';
    r += s.substr(11, 5);
    size_t i = 16;
    if (i == s.size()) {
        r += ":00";
    } else {
        if (s[i] != ':' || !digitsAt(s, i + 1, 2) || number(s, i + 1, 2) > 59)
            return false;
        r += s.substr(i, 3);
        i += 3;
        if (i < s.size()) {
            if (s[i] != '.')
                return false;
            size_t k = i + 1;
            while (k < s.size() && isDigit(s[k]))
                ++k;
            if (k != s.size() || k == i + 1 || k - i - 1 > 6)
                return false;
            r += s.substr(i);
        }
    }
    if (bc) {
        if (r.size() != s.size())
            return false; // seconds left out
        r += " BC";
    }
    *out = std::move(r);
    return true;
}

bool InCommonEra(std::string_view s)
{
    return s.size() >= 10 && isDateText(s.substr(0, 10)) && !endsInBc(s);
}

bool ToText(const CopyValue &v, std::string *out)
{
    switch (v.kind) {
    case CopyValue::Kind::Text:
    case CopyValue::Kind::Decimal:
    case CopyValue::Kind::Date:
    case CopyValue::Kind::DateTime:
        *out = v.text;
        return true;
    case CopyValue::Kind::Bytes:
        if (!IsUtf8(v.text))
            return false;
        *out = v.text;
        return true;
    case CopyValue::Kind::Integer:
        *out = std::to_string(v.integer);
        return true;
    case CopyValue::Kind::Float: {
        if (!std::isfinite(v.real))
            return false;
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.real);
        out->assign(buf, r.ptr);
        return true;
    }
    case CopyValue::Kind::Logical:
        *out = v.integer ? "true" : "false";
        return true;
    default:
        return false;
    }
}

bool IsUtf8(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *e = p + s.size();
    while (p < e) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        unsigned int cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (e - p <= n)
            return false;
        for (int k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

qsizetype Utf8Length(std::string_view s)
{
    qsizetype n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

QString Shown(const CopyValue &v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    QString t;
    if (v.kind == CopyValue::Kind::Bytes && !IsUtf8(v.text)) {
        t = QStringLiteral("x'%1'").arg(QString::fromLatin1(QByteArray(v.text.data(), qsizetype(qMin<size_t>(v.text.size(), 16))).toHex()));
        if (v.text.size() > 16)
            t += QStringLiteral("...");
        return t;
    }
    std::string s;
    if (!ToText(v, &s)) {
        if (v.kind == CopyValue::Kind::Float)
            return std::isnan(v.real) ? QStringLiteral("NaN") : v.real > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        s = v.text;
    }
    return Messages::ShortValue(QString::fromUtf8(s.data(), qsizetype(s.size())));
}

}
