// A dBASE build: the new table written beside the old one under a
// temporary name, flushed, read back and renamed over it, in steps that
// each answer a status; the plan runs the same steps up to the write.
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/dbase/DbfCopy.h"
#include "engine/dbase/DbfFileNames.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/dbase/DbfShapelib.h"
#include "engine/files/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Messages::Quoted;
using namespace Files;
using Dbf::extLike;

using DbaseParts::lostValuesMessage;

} // namespace

void DbaseDriver::undo(Build &b) const
{
    if (!b.tempPath.isEmpty())
        ::unlink(native(b.tempPath).constData());
    for (const QString &m : b.made)
        ::unlink(native(path(m)).constData());
}

// Where the table comes from and where it goes; the old table locked and
// read again (it may have changed since it was selected). A new table locks
// the folder instead, for the moment it takes.
qint16 DbaseDriver::startBuild(Build &b)
{
    auto list = entries();
    if (!list)
        return DbStatus::BadFile;
    b.folder = std::move(*list);
    b.sourceFile = edit_.existing() ? editFile_ : QString();
    if (mode_ == Mode::SingleTable) {
        if (!Names::SameFolded(b.table, singleTableName()))
            return fail(DbStatus::Unsupported,
                        QStringLiteral("The table of a one-file database is named after its file (%1); it cannot "
                                       "become %2.")
                            .arg(Quoted(singleTableName()), Quoted(b.table)));
        b.targetFile = singleFile_;
    } else if (edit_.existing() && Names::SameFolded(b.table, edit_.table())) {
        b.targetFile = editFile_;
    } else {
        if (!checkTableName(b.table))
            return DbStatus::BadName;
        if (findTable(b.folder, b.table).matches > 0)
            return fail(DbStatus::AlreadyExists, QStringLiteral("A table named %1 exists already in %2.")
                                                     .arg(Quoted(b.table), Quoted(dir_)));
        b.targetFile = b.table + QStringLiteral(".dbf");
    }
    b.renaming = !b.sourceFile.isEmpty() && b.sourceFile != b.targetFile;
    b.what = QStringLiteral("Table %1 was not built").arg(Quoted(b.table));
    b.sourceBase = baseOf(b.sourceFile);
    b.targetBase = baseOf(b.targetFile);
    if (!b.sourceFile.isEmpty()) {
        const qint16 st = openSource(b.sourceFile, b.folder, b.what, &b.src, charsetFor(*edit_.fields(), edit_.renames()));
        // A rename makes new names in the folder, as a new table does: not
        // while another build or copy makes names there.
        if (st != DbStatus::OK || !b.renaming)
            return st;
    }

    b.folderLock.reset(::open(native(dir_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (b.folderLock && !lock(b.folderLock.get(), lockWaitMs_))
        return fail(DbStatus::Busy, QStringLiteral("%1: the folder %2 is locked by another program. Try again when it "
                                                   "has finished.")
                                        .arg(b.what, Quoted(dir_)));
    list = entries(); // as it is now that nobody else adds a table
    if (!list)
        return DbStatus::BadFile;
    b.folder = std::move(*list);
    if (!b.folder.find(b.targetFile).isEmpty())
        return fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(b.table)));
    return DbStatus::OK;
}

// What a build that would write needs of the folder and the file: the
// sentences the write itself would fail with, said before anything is done.
qint16 DbaseDriver::checkWritable(Build &b)
{
    if (b.source() && b.src.readOnly)
        return refuseReadOnly(b.what, b.sourceFile);
    const QString outDir = b.source() ? b.src.realDir : dir_;
    if (::faccessat(AT_FDCWD, native(outDir).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return failErrno(errno, QStringLiteral("%1; no new file can be written in %2").arg(b.what, Quoted(outDir)));
    return DbStatus::OK;
}

// The new layout, from the field list checked against the table as found.
qint16 DbaseDriver::planLayout(Build &b)
{
    const Dbf::Layout *source = b.source();
    FieldRows rows = *edit_.fields();
    QString why;
    auto checked = Dbf::checkFieldList(rows, source, &why, edit_.renames());
    if (!checked)
        return fail(DbStatus::BadField, QStringLiteral("%1: %2").arg(b.what, why));
    b.target.fields = std::move(checked->fields);
    b.sourceOf = std::move(checked->sourceOf);
    b.renamed = std::move(checked->renamed);
    const bool memo = b.target.hasMemo();
    b.target.version = !memo ? Dbf::VersionPlain
                       : (source && source->version == Dbf::VersionMemo4) ? Dbf::VersionMemo4
                                                                          : Dbf::VersionMemo3;
    b.target.codePage = source ? source->codePage : 0;
    if (source)
        b.target.spare = source->spare;
    return DbStatus::OK;
}

// Records that point into a memo file must keep the one they point into.
qint16 DbaseDriver::checkMemo(Build &b)
{
    const Dbf::Layout *source = b.source();
    if (b.target.hasMemo() && source && source->declaresMemo()
        && b.folder.find(b.sourceBase + QStringLiteral(".dbt")).isEmpty()) {
        // When no record points into the missing file (every memo blank), a
        // new, empty one is all the table needs.
        std::vector<int> memos;
        for (size_t j = 0; j < source->fields.size(); ++j)
            if (source->fields[j].type == 'M')
                memos.push_back(int(j));
        Dbf::Layout target = b.target;
        const Dbf::CopyResult scan = Dbf::copyRecords(b.src.fd.get(), source, target, b.sourceOf, -1, {}, memos);
        if (!scan.ioOk)
            return failErrno(scan.ioErrno, QStringLiteral("%1; %2 failed").arg(b.what, scan.ioWhat));
        qint64 pointing = 0;
        for (const qint64 n : scan.filled)
            pointing += n;
        if (pointing == 0 && !memos.empty())
            return DbStatus::OK;
        return fail(DbStatus::NotFound,
                    QStringLiteral("%1: its memo file %2 is missing, and its records point into it. Put the memo file "
                                   "back beside the table, or remove its Memo fields.")
                        .arg(b.what, Quoted(b.sourceBase + QLatin1Char('.') + extLike(b.sourceFile, QStringLiteral("dbt")))));
    }
    return DbStatus::OK;
}

// Clears what earlier builds left, then gives the table the names it needs
// before its .dbf appears: a renamed table's siblings (and its link, when it
// is one) under the new name, and a first memo field's empty memo file.
qint16 DbaseDriver::prepareNames(Build &b)
{
    // A copy killed since the folder was opened left files its journal
    // places: they are placed now, not taken for this build's leftovers.
    finishInterruptedCopies();
    QStringList leftoverNames{b.sourceFile, b.targetFile};
    for (const QString &ext : Dbf::siblingExts()) {
        if (!b.sourceBase.isEmpty())
            leftoverNames.append(b.sourceBase + QLatin1Char('.') + ext);
        leftoverNames.append(b.targetBase + QLatin1Char('.') + ext);
    }
    leftoverNames.removeAll(QString());
    removeTempLeftovers(dir_, leftoverNames);
    if (b.source() && b.src.realDir != dir_)
        removeTempLeftovers(b.src.realDir, {b.src.realName});
    if (b.sourceFile.isEmpty() || b.renaming) {
        // A new name must not take over another table's files, nor a
        // shapefile's geometry that outlived its deleted table.
        if (const qint16 st = clearTargetCompanions(b.targetBase, b.sourceBase, Dbf::siblingExts(), b.folder, b.what))
            return st;
        auto list = entries();
        if (!list)
            return DbStatus::BadFile;
        b.folder = std::move(*list);
    }

    if (b.renaming) {
        if (const qint16 st = linkCompanions(b.sourceBase, b.targetBase, b.folder, b.what, &b.made, &b.moved))
            return st;
        if (!b.src.linkText.isEmpty()) {
            if (::symlink(native(b.src.linkText).constData(), native(path(b.targetFile)).constData()) != 0)
                return failErrno(errno, QStringLiteral("%1; the link %2 cannot be made").arg(b.what, Quoted(b.targetFile)));
            b.made.append(b.targetFile);
        }
    }

    if (!b.target.hasMemo()
        || !Folder(listFolder(dir_).value_or(b.folder.entries())).find(b.targetBase + QStringLiteral(".dbt")).isEmpty())
        return DbStatus::OK;
    const QString memoFile = b.targetBase + QLatin1Char('.') + extLike(b.targetFile, QStringLiteral("dbt"));
    QString tmp;
    Fd out = makeTemp(dir_, memoFile, 0666, &tmp);
    const QByteArray empty = Dbf::emptyMemoFile();
    const bool written = out && (!b.source() || keepOwnerAndMode(out.get(), b.src.st))
                         && writeAll(out.get(), empty.constData(), size_t(empty.size()))
                         && ::fsync(out.get()) == 0 && out.close() && placeNew(path(tmp), path(memoFile));
    if (!written) {
        const int err = errno;
        if (!tmp.isEmpty())
            ::unlink(native(path(tmp)).constData());
        return failErrno(err, QStringLiteral("%1; its memo file cannot be written").arg(b.what));
    }
    b.made.append(memoFile);
    return DbStatus::OK;
}

// The new table, under a temporary name beside the file it replaces, with
// that file's owner and mode, flushed and read back as any reader would.
qint16 DbaseDriver::writeNewFile(Build &b)
{
    const Dbf::Layout *source = b.source();
    const QString outDir = source ? b.src.realDir : dir_;
    QString tempName;
    Fd out = makeTemp(outDir, source ? b.src.realName : b.targetFile, 0666, &tempName);
    if (!out)
        return failErrno(errno, QStringLiteral("%1; no new file can be written in %2").arg(b.what, Quoted(outDir)));
    b.tempPath = outDir + QLatin1Char('/') + tempName;
    if (source && !keepOwnerAndMode(out.get(), b.src.st))
        return fail(DbStatus::ReadOnly, QStringLiteral("%1: its file %2 belongs to another user or group, and the "
                                                       "rebuilt file could not keep them (%3).")
                                            .arg(b.what, Quoted(b.sourceFile), reasonOf(errno)));

    const Dbf::CopyResult copied =
        Dbf::copyRecords(b.src.fd.get(), source, b.target, b.sourceOf, out.get(),
                         [this](qint64 done, qint64 total) { reportProgress(done, total); });
    if (!copied.ioOk)
        return failErrno(copied.ioErrno, QStringLiteral("%1; %2 failed").arg(b.what, copied.ioWhat));
    if (copied.lostTotal() > 0)
        return fail(DbStatus::DataLoss, lostValuesMessage(b.what, *source, b.target, copied));
    if (::fsync(out.get()) != 0 || !out.close())
        return failErrno(errno, QStringLiteral("%1; the new file cannot be flushed to disk").arg(b.what));

    QString why;
    const auto written = Dbf::readLayout(b.tempPath, &why, b.src.cpg);
    if (!written || !Dbf::shapelibAgrees(b.tempPath, *written, &why))
        return fail(DbStatus::IoError, QStringLiteral("%1; the new file does not read back: %2.").arg(b.what, why));
    return DbStatus::OK;
}

// Over the file the table is (a link's target, also when the link is
// renamed); a renamed or new table's file under a name nothing holds yet.
qint16 DbaseDriver::placeNewFile(Build &b)
{
    const QString realPath = b.src.realDir + QLatin1Char('/') + b.src.realName;
    const bool placed = b.source() && (!b.renaming || !b.src.linkText.isEmpty())
                            ? ::rename(native(b.tempPath).constData(), native(realPath).constData()) == 0
                            : placeNew(b.tempPath, path(b.targetFile));
    if (!placed) {
        if (errno == EEXIST)
            return fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(b.table)));
        return failErrno(errno, QStringLiteral("%1; the new file cannot replace the old one").arg(b.what));
    }
    b.tempPath.clear();
    b.made.clear();
    syncDir(b.source() ? b.src.realDir : dir_);
    if (b.source() && b.src.realDir != dir_)
        syncDir(dir_);
    return DbStatus::OK;
}

qint16 DbaseDriver::BuildTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    if (const auto r = edit_.CheckBuildable(tableName))
        return fail(r->status, r->text);

    Build b;
    b.table = tableName;
    for (auto step : {&DbaseDriver::startBuild, &DbaseDriver::planLayout, &DbaseDriver::checkWritable,
                      &DbaseDriver::checkMemo, &DbaseDriver::prepareNames, &DbaseDriver::writeNewFile,
                      &DbaseDriver::placeNewFile}) {
        if (const qint16 st = (this->*step)(b)) {
            undo(b);
            return st;
        }
        // A table that would come out as it is stays untouched, byte for byte.
        if (step == &DbaseDriver::planLayout && unchanged(b)) {
            resetEdit();
            return ok();
        }
    }
    resetEdit();

    // A renamed table's old names go once the new one is whole.
    if (b.renaming) {
        QStringList stuck;
        for (const QString &old : QStringList{b.sourceFile} + b.moved)
            if (::unlink(native(path(old)).constData()) != 0)
                stuck.append(old);
        syncDir(dir_);
        if (!stuck.isEmpty())
            return fail(DbStatus::Warning, QStringLiteral("Table %1 was built, but %2 could not be removed.")
                                               .arg(Quoted(tableName), stuck.join(QStringLiteral(", "))));
    }
    return ok();
}

bool DbaseDriver::unchanged(const Build &b)
{
    const Dbf::Layout *source = b.source();
    if (!source || b.renaming || source->fields.size() != b.target.fields.size())
        return false;
    for (size_t i = 0; i < b.target.fields.size(); ++i) {
        const Dbf::Field &from = source->fields[i];
        const Dbf::Field &to = b.target.fields[i];
        if (b.sourceOf[i] != int(i) || from.name != to.name || !Dbf::sameStorage(from, to))
            return false;
    }
    return true;
}
