#pragma once

#include <QString>
#include <QStringList>

// How a dBASE table's files are named: the table's .dbf and the files
// beside it that share its base name.
namespace Dbf {

// "people.dbf", "PEOPLE.DBF": a table's file in any letter case.
bool isDbfName(const QString &fileName);

// A companion's extension in the letter case of its table's file.
QString extLike(const QString &tableFile, const QString &ext);

// Files that belong to a table: deleted with it.
const QStringList &companionExts();
// Files that travel with a table when it is renamed: its companions and, for
// a shapefile's attribute table, the geometry, projection and index files.
const QStringList &siblingExts();

}
