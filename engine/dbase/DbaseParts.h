#pragma once

// What the dBASE driver's files share of its private parts: a table's file
// as read, and the table a build or a copy starts from.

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
