#pragma once

#include "engine/dbase/DbfFormat.h"

#include <optional>
#include <string_view>

namespace Dbf {

// Why a stored value cannot move into a changed field.
enum class Loss { None, TooLong, NumberDoesNotFit, NotConvertible };

// Writes the value of field `from` (its bytes at `src`) into field `to` (its
// bytes at `dst`, already blank). Values are carried as text and must come
// out meaning the same: nothing is cut, rounded or guessed. Blank values stay
// blank; NULL numbers (all '*') stay NULL in a number field and become blank
// in any other, as does the NULL date 00000000. Returns why the value cannot
// move, or Loss::None.
Loss convertValue(const Field &from, const char *src, const Field &to, char *dst);

// Whether the field's values are binary numbers (Visual FoxPro's and dBASE
// 7's types, a Visual FoxPro memo's block number), whose empty value is all
// zero bytes rather than blanks.
bool storedInBinary(const Field &f);

// The memo block a record's memo field points to (0: none): ten digits, or
// Visual FoxPro's four bytes; none when the field holds something else.
std::optional<quint32> memoBlock(const Field &f, const char *src);

// Whether the field holds a value: not blank, not NULL, not the memo block 0.
bool hasValue(const Field &f, const char *src);

// A stored value as text, as a user sees it: a Character value without its
// padding, a number or a date or a logical trimmed; empty when blank or
// NULL (a number of '*', the date 00000000, the logical '?', memo block 0).
std::string_view valueOf(const Field &f, const char *src);

// Writes a plain decimal number ("-12.5") into number field `to` (its bytes
// at `dst`, already blank), right-aligned with the field's decimal places,
// by the rule values keep in a changed field: nothing is cut or rounded.
Loss putNumber(std::string_view text, const Field &to, char *dst);

// Writes a plain decimal number into Float field `to` in scientific
// notation with all its significant digits, when the field's decimal
// places cannot hold it ("1.2313263537e+010").
Loss putExponent(std::string_view text, const Field &to, char *dst);

// True when the two fields store values in the same bytes, so a value is
// copied as it stands.
inline bool sameStorage(const Field &a, const Field &b)
{
    return a.type == b.type && a.length == b.length && a.decimals == b.decimals;
}

}
