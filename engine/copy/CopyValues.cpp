#include "engine/copy/CopyValues.h"
#include "engine/Messages.h"

#include <QDate>

#include <charconv>
#include <cstring>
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

bool PlainFromExponent(std::string_view s, std::string *out)
{
    const size_t e = s.find_first_of("eE");
    if (e == std::string_view::npos)
        return false;
    Decimal m;
    if (!ParseDecimal(s.substr(0, e), &m))
        return false;
    std::string_view ex = s.substr(e + 1);
    bool negExp = false;
    if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) {
        negExp = ex.front() == '-';
        ex.remove_prefix(1);
    }
    if (ex.empty() || ex.size() > 6)
        return false;
    int exp = 0;
    for (char c : ex) {
        if (!isDigit(c))
            return false;
        exp = exp * 10 + (c - '0');
    }
    if (exp > 400)
        return false;
    if (negExp)
        exp = -exp;
    // All digits, and where the point goes in them.
    std::string digits(m.whole);
    digits += m.fraction;
    long point = long(m.whole.size()) + exp;
    std::string r;
    if (m.isZero()) {
        *out = "0";
        return true;
    }
    if (m.negative)
        r += '-';
    if (point <= 0) {
        r += "0.";
        r.append(size_t(-point), '0');
        r += digits;
    } else if (size_t(point) >= digits.size()) {
        r += digits;
        r.append(size_t(point) - digits.size(), '0');
    } else {
        r.append(digits, 0, size_t(point));
        r += '.';
        r.append(digits, size_t(point));
    }
    // Leading zeros of the whole part and trailing zeros of the fraction go.
    Decimal n;
    if (!ParseDecimal(r, &n))
        return false;
    std::string plain = n.negative ? "-" : "";
    plain += n.whole.empty() ? std::string_view("0") : n.whole;
    if (!n.fraction.empty()) {
        plain += '.';
        plain += n.fraction;
    }
    *out = std::move(plain);
    return true;
}

std::string ExponentForm(const Decimal &d)
{
    if (d.isZero())
        return "0.0e+000";
    std::string digits(d.whole);
    digits += d.fraction;
    long exp = long(d.whole.size()) - 1;
    size_t first = 0;
    while (first < digits.size() && digits[first] == '0') {
        ++first;
        --exp;
    }
    size_t last = digits.size();
    while (last > first + 1 && digits[last - 1] == '0')
        --last;
    std::string r = d.negative ? "-" : "";
    r += digits[first];
    r += '.';
    if (last > first + 1)
        r.append(digits, first + 1, last - first - 1);
    else
        r += '0';
    r += exp < 0 ? "e-" : "e+";
    std::string e = std::to_string(exp < 0 ? -exp : exp);
    if (e.size() < 3)
        e.insert(0, 3 - e.size(), '0');
    r += e;
    return r;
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
        // Significant digits: from the first digit that is not 0 to the
        // last ("9.99e+99" written out has three).
        size_t significant = 0;
        if (d.whole.empty()) {
            std::string_view f = d.fraction;
            while (!f.empty() && f.front() == '0')
                f.remove_prefix(1);
            significant = f.size();
        } else if (!d.fraction.empty()) {
            significant = d.whole.size() + d.fraction.size();
        } else {
            std::string_view w = d.whole;
            while (!w.empty() && w.back() == '0')
                w.remove_suffix(1);
            significant = w.size();
        }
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
    switch (v.kind) {
    case CopyValue::Kind::Logical:
        *out = v.integer != 0;
        return true;
    case CopyValue::Kind::Integer:
        if (v.integer != 0 && v.integer != 1)
            return false;
        *out = v.integer != 0;
        return true;
    case CopyValue::Kind::Float:
        if (v.real != 0 && v.real != 1)
            return false;
        *out = v.real != 0;
        return true;
    case CopyValue::Kind::Decimal:
    case CopyValue::Kind::Text: {
        // The words PostgreSQL takes for a boolean, and SQLite files hold
        // in BOOLEAN fields written by other programs.
        static const char *const yes[] = {"true", "t", "yes", "y", "on", "1"};
        static const char *const no[] = {"false", "f", "no", "n", "off", "0"};
        auto is = [&](const char *const (&words)[6]) {
            for (const char *w : words) {
                const size_t n = std::strlen(w);
                if (v.text.size() != n)
                    continue;
                bool same = true;
                for (size_t i = 0; i < n && same; ++i)
                    same = (v.text[i] | 0x20) == w[i] || v.text[i] == w[i];
                if (same)
                    return true;
            }
            return false;
        };
        if (is(yes)) {
            *out = true;
            return true;
        }
        if (is(no)) {
            *out = false;
            return true;
        }
        if (v.kind == CopyValue::Kind::Decimal) {
            Decimal d;
            if (ParseDecimal(v.text, &d) && !d.negative && d.fraction.empty() && (d.whole.empty() || d.whole == "1")) {
                *out = !d.whole.empty();
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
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
