#pragma once

#include "engine/DriverRegistry.h"
#include "engine/RecordStream.h"

// Which field type of another database type a copied field gets. Written
// once for every pair of types; the table of it is in the README.
namespace CopyMapping {

// The database types told apart here; both dBASE types are one.
using Family = CopyFamily;

// What the values of one field need, found by reading them once; only
// fields whose destination size may come from their values use it
// (NeedsProfile).
struct Profile {
    qint64 textBytes = 0; // the longest value written as text, in UTF-8 bytes
    int wholeDigits = 0;  // the most characters before the point, a minus counted
    int fraction = 0;     // the most digits after the point
    int digits = 0;       // the most digits before the point
    bool measured = false; // the values were read; else only the declared sizes count
    void add(const CopyValue &v, std::string *scratch);
};

struct FieldMap {
    DestField to;
    QString note;    // what happens to its values on the way, when something does
    QString refusal; // why no field type of the destination holds it; empty when one does
};

// Whether the field's size in the destination depends on its values: a
// dBASE field is as wide as its widest value needs, and a number whose
// source does not hold it to its declared size (dBASE and SQLite) is made
// wide enough for its values in PostgreSQL.
bool NeedsProfile(Family source, const FieldTypeRows &from, const SourceField &field, Family destination);

// The field a source field becomes. `from` and `to` are the field type
// catalogues of the two types (GetFieldTypes without its closing row);
// `profile` is the field's when NeedsProfile(destination).
FieldMap Map(Family source, const FieldTypeRows &from, const SourceField &field, Family destination,
             const FieldTypeRows &to, const Profile &profile = {});

// The index in the destination, or why it is left out (`note`).
std::optional<IndexRows> MapIndex(const std::optional<IndexRows> &index, Family destination, QString *note);

}
