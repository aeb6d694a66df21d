#pragma once

#include "engine/RecordStream.h"

#include <string>
#include <string_view>

// What a copied value is in another field type, written once for every
// sink: each answers false when the value has no form in that type that
// reads back as the same value. A sink adds the rules of its own storage
// (sizes, the characters it keeps).
namespace CopyValues {

// A plain decimal number: digits of the whole part without leading zeros,
// of the fraction without trailing zeros.
struct Decimal {
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
    bool isZero() const { return whole.empty() && fraction.empty(); }
};

// "[-+]digits[.digits]" (digits on at least one side of the point).
bool ParseDecimal(std::string_view text, Decimal *out);

// A number written with an exponent ("1.25898272739e+005", as GIS writers
// put real numbers in dBASE fields) as the same number in plain decimal
// digits ("125898.272739"): digits are moved, never rounded. False for
// text that is no such number, or whose exponent is beyond 400.
bool PlainFromExponent(std::string_view text, std::string *out);

// The number in scientific notation with every significant digit and an
// exponent of at least three digits ("1.2313263537e+010"), as dBASE Float
// fields hold numbers too wide for their decimal places.
std::string ExponentForm(const Decimal &d);

// The value as a plain decimal number ("-12.5"): integers, decimals,
// finite floating-point numbers (their shortest exact form) and text that
// is written exactly as such a number is ("12.50", never "012" or " 12").
bool ToDecimalText(const CopyValue &v, std::string *out);

// A whole number within 64 bits.
bool ToInteger(const CopyValue &v, qint64 *out);

// A binary floating-point number whose shortest form is the value; a float
// keeps its infinities and not-a-number.
bool ToDouble(const CopyValue &v, double *out);

// True or false: a logical, the numbers 1 and 0, or text that says so as
// SQL databases write logicals ("true", "f", "yes", "off", "1"; any letter
// case).
bool ToLogical(const CopyValue &v, bool *out);

// "YYYY-MM-DD" of a real date (years 1 to 9999): a date, or text written
// so. Also, exactly as PostgreSQL writes them (DateStyle ISO), a date
// before the common era that it takes ("0044-03-15 BC", back to
// "4714-11-24 BC") and "infinity" and "-infinity".
bool ToDate(const CopyValue &v, std::string *out);

// "YYYY-MM-DD HH:MM:SS[.ffffff]": a date and time, or text written so (a
// "T" between them and seconds left out are read too). Also, exactly as
// PostgreSQL writes them, a time before the common era
// ("0044-03-15 10:00:00 BC") and "infinity" and "-infinity".
bool ToDateTime(const CopyValue &v, std::string *out);

// Whether what ToDate or ToDateTime wrote is of the years 1 to 9999, where
// a database without the other forms (dBASE) can hold it.
bool InCommonEra(std::string_view dateOrDateTime);

// The value as text: text itself, numbers written out, a date and time in
// its form above, a logical as "true" or "false", bytes that are UTF-8.
bool ToText(const CopyValue &v, std::string *out);

// Well-formed UTF-8 (no overlong forms, surrogates or code points beyond
// U+10FFFF).
bool IsUtf8(std::string_view s);
// Characters (code points) of well-formed UTF-8.
qsizetype Utf8Length(std::string_view s);

// The shortest exact form of a finite number, as plain decimal digits.
std::string PlainDouble(double d);

// A value as a sentence quotes it: short text, and "NULL".
QString Shown(const CopyValue &v);

}
