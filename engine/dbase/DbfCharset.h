#pragma once

#include "engine/dbase/DbfFormat.h"

// What a table that declares no code page (no usable .cpg file, its code
// page byte 0 or one nobody knows) is read in. Its text decides: UTF-8
// when every byte beyond ASCII in its field names, in the Character values
// of its records (deleted ones too) and in the memo texts they point to is
// part of well-formed UTF-8, and there is at least one such byte; Latin-1
// otherwise. This is the one place that decides, so the listing, a build
// and a copy never read a table in two ways.
namespace Dbf {

// The table declares no code page and its names hold bytes beyond ASCII:
// how they read depends on the decision.
bool namesAwaitCharset(const Layout &layout);

// Decides for a table that declares no code page: when it reads as UTF-8,
// that becomes its charset and its names are decoded again. Reads every
// record from `fd` (unless the names decide alone) and the memo texts from
// `memoFd` (-1 for none). Names that could not be told apart in UTF-8 (the
// same but for letter case) keep the table in Latin-1, where it reads.
// False, with `why`, when the records cannot be read.
bool settleCharset(int fd, Layout &layout, int memoFd, QString *why);

}
