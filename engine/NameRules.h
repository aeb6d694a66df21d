#pragma once

#include <QChar>
#include <QString>

// The characters no field or table name may hold, in the order they are reported.
inline constexpr const char *BadNameChars = " *+()!^&$#@/={}\\.,";

// What a name the user gives a table or a field must be, written once: the
// editor and vodbdef check names alike, each in its own words, and a driver
// can check the same before its own rules.
namespace NameRules {

enum class Fault {
    None,
    Empty,
    LeadingDigit, // a table name beginning with one of 0-9
    BadChar,      // one of BadNameChars; Check::badChar says which
};

struct Check {
    Fault fault = Fault::None;
    // The first of BadNameChars that the name holds, in that list's order
    // (not the name's): "A.B C" reports the blank.
    QChar badChar;
    bool ok() const { return fault == Fault::None; }
};

// Not empty and none of BadNameChars.
Check FieldName(const QString &name);
// Also not beginning with a digit; the digit is looked at first.
Check TableName(const QString &name);

// The first of BadNameChars in the name, in the list's order; a null QChar when none.
QChar FirstBadChar(const QString &name);

}
