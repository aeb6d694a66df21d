#pragma once

#include "engine/dbase/DbfFormat.h"

namespace Dbf {

// Opens a table that readLayout has already checked through shapelib,
// read-only and at exactly `path` (shapelib on its own swaps the extension
// for ".dbf" or ".DBF" and looks for a ".cpg" beside it), and compares the
// fields as shapelib reads them. Fails, with `why`, when shapelib cannot open
// the file or disagrees with `checked` on any field or on the record count.
bool shapelibAgrees(const QString &path, const Layout &checked, QString *why);

}
