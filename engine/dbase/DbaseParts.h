#pragma once

// What the dBASE driver's files share of its private parts: a table's file
// as read, the table a build or a copy starts from, a build, and the
// journal that puts a copy in place.

#include "engine/dbase/DbaseDriver.h"
#include "engine/files/Files.h"
#include "engine/dbase/DbfFormat.h"

#include <sys/stat.h>

// A table's file as read: its layout with names decoded, or why not.
struct DbaseDriver::Table {
    std::optional<Dbf::Layout> layout;
    std::optional<QByteArray> cpg; // its .cpg file
    QString why;
};

// The table a build starts from, open and locked for the whole build.
struct DbaseDriver::Source {
    Files::Fd fd;
    struct stat st {};
    QString realDir;  // where the file really is (a symbolic link followed)
    QString realName;
    QString linkText; // the link, when the table is one
    std::optional<Dbf::Layout> layout;
    std::optional<QByteArray> cpg;
    // Refused once the build would write: a table that stays as it is is
    // no reason to refuse.
    bool readOnly = false;
};

// One build, from its start to the new file in place.
struct DbaseDriver::Build {
    QString table;
    QString what; // "Table "T" was not built"
    QString sourceFile, targetFile, sourceBase, targetBase;
    bool renaming = false;
    Files::Folder folder;
    Source src;
    Files::Fd folderLock;
    Dbf::Layout target;
    std::vector<int> sourceOf;
    std::vector<bool> renamed;
    QString tempPath;
    QStringList made;  // names this build made; removed again if it does not go through
    QStringList moved; // a renamed table's siblings, removed once it went through

    const Dbf::Layout *source() const { return src.layout ? &*src.layout : nullptr; }
};

namespace Dbf {
struct CopyResult;
}

namespace DbaseParts {

// How much of a table a copy reads or writes at a time.
constexpr size_t kChunkBytes = size_t(1) << 20;

// A field's type as a plan and a refusal write it: "Character(20)",
// "Numeric(9,2)", "Date".
QString typeText(const Dbf::Field &f);
// The refusal of a build (`what`: "Table "T" was not built") whose changed
// fields cannot take the values of `source`, one clause a field:
//   Table "T" was not built, nothing was changed: the field "NAME" cannot
//   become Character(3): 2 records hold values that would not fit (for example "Smith").
QString lostValuesMessage(const QString &what, const Dbf::Layout &source, const Dbf::Layout &target,
                          const Dbf::CopyResult &copied);

// One step of putting a copy in place (DbaseJournal.cpp).
struct Step {
    enum Kind { Place, Replace, Remove } kind;
    QString from; // a temporary file (none for Remove)
    QString to;
};
// Runs the steps; each may have been done already by a run that was
// stopped. False (errno set) at the first that fails.
bool runSteps(const QList<Step> &steps);
// Writes the journal of `steps` into `dir` and flushes it and the folder;
// its path goes to `journalPath`. False (errno set, nothing left behind)
// when it could not be written.
bool writeJournal(const QString &dir, const QList<Step> &steps, QString *journalPath);

}
