#pragma once

#include "engine/copy/DatabaseCopy.h"

// What a copy between databases made of each table, in the words both the
// command line and the editor show:
//
//   Table ORDERS (replaced)
//     NO     Numeric(6)    -> Integer
//     TOTAL  Numeric(10,2) -> Numeric(9,2)
//     Index: NO, TOTAL DESC
//     Records: 2 copied, 1 left out (deleted)
namespace DatabaseCopy {

// Every table, one block each, each line ending in a newline.
QString SummaryText(const QList<TableSummary> &tables);
// "2 copied", or "2 copied, 1 left out (deleted)".
QString RecordsText(const TableSummary &table);

}
