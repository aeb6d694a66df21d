#pragma once

#include "engine/DbDefDriver.h"
#include "engine/DbTypeCatalog.h"

#include <functional>

// Copies tables, with every record, from one open database into another
// of any type: a "dBASE Folder", a "dBASE Table", a "SQLite Database" or a
// "PostgreSQL Database" as the source, and any of them as the destination
// (a "dBASE Table" takes one table).
//
// Each table is made in the destination with the same field names, each
// field with the destination's type of the same description or else the
// closest one (CopyMapping), and the index where the destination has one.
// A field that no type of the destination holds is refused, naming it.
// Every value must read back the same from the destination: one that
// would change is refused, naming the field and how many records hold
// such values. Records a dBASE table marks deleted are left out and
// counted.
//
// Nothing is written unless everything is: the destination takes the whole
// copy in one transaction (SQLite, PostgreSQL) or as temporary files put in
// place at the end (dBASE); a database that did not exist is made under a
// temporary name beside its place and moved there at the end. A failure, a
// refusal, a cancel or a kill leaves the destination as it was. A server's
// database that did not exist is made and carries a mark until the copy is
// saved; a copy that is not saved removes it again, and one that is killed
// leaves it, empty and marked, for the next copy to take as if it made it
// (DbDefDriver::ClaimForCopy). The source
// is only read, in one consistent view. Records stream: memory does not
// grow with the table.
//
// For the window: Run with the open database as the source, the type and
// location the user chose, the tables, the replace flag and a progress
// callback whose false answer cancels; then show Result::tables, or
// Result::error.
namespace DatabaseCopy {

struct FieldSummary {
    QString name;
    QString from; // the source's type, "Numeric(10,2)"
    QString to;   // the destination's, "Numeric(12,2)"
    QString note; // what happens to the values on the way, when something does ("NULL becomes blank")
};

struct TableSummary {
    QString source;      // the table's name in the source
    QString destination; // and in the destination (a dBASE Table's is its file's name)
    bool replaced = false;
    QList<FieldSummary> fields;
    std::optional<IndexRows> index; // as made in the destination
    QString indexNote;              // why the source's index is not there
    qint64 copied = 0;
    qint64 leftOut = 0;    // records not copied
    QString leftOutReason; // why: "deleted"
    // Why the whole table was left out ("a virtual table (rtree): ..."); empty when it was copied.
    QString notCopied;
};

struct Progress {
    QString table;      // the source's name of the table at work
    int tableNumber = 0; // 1-based
    int tables = 0;
    bool measuring = false; // reading the records once to size the destination's fields (dBASE)
    qint64 done = 0;
    qint64 total = -1; // an estimate; -1 when not known
};
// Called between records; answering false cancels the copy.
using ProgressCallback = std::function<bool(const Progress &)>;

struct Request {
    DbDefDriver *source = nullptr; // an open database
    QString sourceType;            // its type name
    QStringList tables;            // the tables to copy, as the source names them; empty: every table
    QString destinationType;       // a type name of the catalogue
    // Where the destination is: opened when it exists, else made.
    QString destinationLocation;
    // An open destination instead of the location (its type is still given
    // above). A server's database that a killed copy left empty is taken as
    // this copy's own, and removed, which closes it, should this copy fail.
    DbDefDriver *destination = nullptr;
    bool replace = false; // replace tables of the same name in the destination; else they are refused
    ProgressCallback progress;
    PasswordCallback password; // for a destination server that asks for one
};

struct Result {
    qint16 status = DbStatus::OK; // not OK: nothing was written, and `error` says why
    QString error;
    bool cancelled = false;
    QList<TableSummary> tables; // what was copied, table by table
};

Result Run(const Request &request);

// The tables a copy of every table of `source` copies: those it lists,
// but for the ones that hold no records of their own (virtual tables).
QStringList TablesOfWholeCopy(DbDefDriver &source);

// What a copy meets at its destination, found before anything is written.
struct Checked {
    qint16 status = DbStatus::OK; // not OK: the copy would be refused, and `error` says why
    QString error;
    QStringList names;    // each table's name in the destination, in the order given
    QList<bool> exists;   // whether the destination holds a table of that name already
    QStringList existing; // those tables, as the destination names them: what a copy with `replace` replaces
};

// The checks a copy makes before it writes, one function for every caller
// (Run makes them; the window makes them to ask its questions first): there
// are tables to copy, a destination type that holds one table gets one,
// no two tables get one name, the destination is not the source, and which
// tables it holds already (refused unless `replace`). `tables` are the
// tables to copy as the source names them; `destination` is the open
// destination, or nullptr while none is chosen or nothing is there yet
// (then only the first checks run).
Checked CheckBeforeWriting(DbDefDriver &source, const QStringList &tables, const DbTypeInfo &destinationType,
                           DbDefDriver *destination, bool replace);

// What a cancelled copy answers in Result::error.
QString CancelledText();

}
