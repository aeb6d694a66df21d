#pragma once

#include "engine/dbase/DbfFormat.h"
#include "engine/dbase/DbfValue.h"

#include <functional>
#include <string>

namespace Dbf {

struct CopyResult {
    bool ioOk = true;
    int ioErrno = 0;
    QString ioWhat;                  // which step failed
    std::vector<qint64> lost;         // per new field: records whose value cannot move, deleted ones aside
    std::vector<qint64> lostDeleted;  // per new field: deleted records whose value cannot move
    std::vector<std::string> example; // per new field: one of those values as stored, a live record's if any
    std::vector<qint64> filled;      // per entry of `countFilled`: records whose value is not empty
    qint64 lostTotal() const;
};

// Writes the whole table to `outFd`: the header of `target`, then every
// record of the old table (`inFd` laid out as `source`; none for a new table)
// with its values moved field by field. `sourceOf[i]` is the old field that
// new field i takes its values from, or -1 for a new, blank field. Deletion
// flags are copied as they are. Once a value is found that cannot move, the
// rest is only counted, not written; values of deleted records are counted
// apart. `progress` gets (records done, records).
// With `outFd` -1 nothing is written: the records are only read, for the
// counts, and not at all when no value needs a look. `countFilled` lists old
// fields whose values that are not empty are counted.
CopyResult copyRecords(int inFd, const Layout *source, Layout &target, const std::vector<int> &sourceOf, int outFd,
                       const std::function<void(qint64, qint64)> &progress, const std::vector<int> &countFilled = {});

}
