#pragma once

#include "engine/EngineTypes.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

// Records on their way from one database to another, possibly of another
// type: a source reads a table's records as typed values, a sink makes
// tables and appends records. Each driver implements both in files of its
// own; DatabaseCopy (engine/copy/DatabaseCopy.h) moves the records and maps the
// types between them.

// One value as it crosses between database types. The kind says how the
// source holds it; `text` is reused from record to record, so a reader
// that fills the same row again allocates nothing for values that fit.
struct CopyValue {
    enum class Kind : quint8 {
        Null,
        Integer,  // `integer`
        Float,    // `real` (a binary floating-point number)
        Decimal,  // `text`: a plain decimal number, "-12.50" (no exponent)
        Text,     // `text`: UTF-8 as the source holds it (a SQLite text need not be valid UTF-8)
        Bytes,    // `text`: the bytes
        Date,     // `text`: "YYYY-MM-DD", or another form CopyValues::ToDate takes ("0044-03-15 BC", "infinity")
        DateTime, // `text`: "YYYY-MM-DD HH:MM:SS" and up to six digits of a second after a point, or another
                  // form CopyValues::ToDateTime takes ("0044-03-15 10:00:00 BC", "-infinity")
        Logical,  // `integer`: 0 or 1
    };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    std::string text;

    bool isNull() const { return kind == Kind::Null; }
    void setNull() { kind = Kind::Null; }
    void setInteger(qint64 v)
    {
        kind = Kind::Integer;
        integer = v;
    }
    void setFloat(double v)
    {
        kind = Kind::Float;
        real = v;
    }
    void setLogical(bool v)
    {
        kind = Kind::Logical;
        integer = v ? 1 : 0;
    }
    void setText(Kind k, const char *p, size_t n)
    {
        kind = k;
        text.assign(p, n);
    }
};
using CopyRow = std::vector<CopyValue>;

// Why a value cannot go into a field unchanged.
enum class CopyLoss : quint8 {
    None,
    TooLong,        // longer than the field
    DoesNotFit,     // a number with more digits than the field holds
    NotConvertible, // not a value of the field's type
    TrailingBlanks, // the field would drop blanks at the end of the text
    BadText,        // characters the field cannot store (a NUL, bytes that are no UTF-8, a memo's end mark)
};

// A field of a table as its source reads it.
struct SourceField {
    FieldRow field;   // as ReadDefinitions lists it
    QString typeName; // the type in the source's own words when it means the same in another table of the
                      // same database type (a PostgreSQL "bigint", a SQLite "NVARCHAR(10)"); else empty
    bool sizeFromData = false; // the size says nothing about the values (a numeric without precision)
    QString note; // why the field reads as its type when its declaration does not say ("declared JSON; holds text")
    bool untyped = false; // declared without a type, as a database of the same kind keeps it (SQLite)
};

// A field of a table a sink makes.
struct DestField {
    FieldRow field;   // in the destination's catalogue
    QString declared; // the type to declare, in the destination's own words; empty: the type's usual one
    // The values come from a field of exactly this type in a database of the same kind, so they are
    // stored as they are, unchecked.
    bool sameType = false;
    bool untyped = false; // declared without a type, as its source is
};

// The records of one table, read once from the start. Not copyable; one
// reader of a source at a time.
class RecordReader {
public:
    virtual ~RecordReader() = default;
    virtual const QList<SourceField> &Fields() const = 0;
    // Records the table holds, for progress; an estimate where counting would cost a read of its own,
    // -1 when not known.
    virtual qint64 Total() const = 0;
    // Fills `row` with the next record's values, one a field. 1: a record; 0: the end; otherwise a
    // DbStatus failure, explained by ErrorText.
    virtual qint16 Next(CopyRow &row) = 0;
    // Records passed over so far because the source marks them deleted (dBASE).
    virtual qint64 LeftOut() const { return 0; }
    virtual QString ErrorText() const = 0;
};

// A database opened for copying out of: it keeps one consistent view of
// the data (a read transaction, shared locks) until it is destroyed, and
// writes nothing.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Opens the table named as ReadDefinitions lists it. A table may be
    // opened again to read it once more; one reader at a time.
    virtual qint16 Open(const QString &table, std::unique_ptr<RecordReader> *reader) = 0;
    virtual QString ErrorText() const = 0;
    // Names the database: the same text for two handles on one database.
    virtual QString Identity() const = 0;
    // Why a copy of the whole database leaves a listed table out (a virtual
    // table, whose records its module makes); empty for a table of records.
    virtual QString LeftOutOfWholeCopy(const QString &table)
    {
        Q_UNUSED(table);
        return {};
    }
};

// A database opened for copying into. Everything it writes stays invisible
// or undone (one transaction, temporary files) until Commit; destroyed
// without Commit, or killed, it leaves the database as it was.
//
// For each table: BeginTable, then per record Prepare for every field in
// order and Append; then EndTable. Prepare stages one value of the record
// and answers why it cannot be stored unchanged; a record with such a
// value must not be appended (its values may still be prepared, to count
// them). Prepare of field 0 starts a new record.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // `name`: the table's name in the destination. A table of that name is
    // refused unless `replace`, which removes it (undone with the rest).
    virtual qint16 BeginTable(const QString &name, const QList<DestField> &fields,
                              const std::optional<IndexRows> &index, bool replace) = 0;
    virtual CopyLoss Prepare(int field, const CopyValue &value) = 0;
    virtual qint16 Append() = 0;
    virtual qint16 EndTable() = 0;
    virtual qint16 Commit() = 0;
    virtual QString ErrorText() const = 0;
    // Names the database, as RecordSource::Identity does.
    virtual QString Identity() const = 0;
};
