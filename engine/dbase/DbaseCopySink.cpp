// A dBASE folder or table as the destination of a copy between databases.
//
// Writing makes each table under temporary names beside its place (the
// .dbf, its memo file and a .cpg saying UTF-8), flushed and read back. Once
// every table is whole, a journal naming the renames is written and
// flushed (DbaseJournal.cpp): that is the moment the copy is made. The
// renames follow and the journal goes. A copy killed before the journal
// leaves temporary files only, which the next build or copy of those tables
// removes; one killed after it is finished by the next open of the folder.
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/copy/CopyValues.h"
#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/dbase/DbfFileNames.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/dbase/DbfMemo.h"
#include "engine/dbase/DbfShapelib.h"
#include "engine/dbase/DbfValue.h"
#include "engine/files/Files.h"

#include <QFileInfo>

#include <climits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Messages::Quoted;
using namespace Files;
using Dbf::extLike;
using DbaseParts::kChunkBytes;
using DbaseParts::Step;
using DbaseParts::runSteps;
using DbaseParts::writeJournal;

const QByteArray kUtf8Cpg = QByteArrayLiteral("UTF-8");

} // namespace

class DbaseDriver::CopySink : public RecordSink {
public:
    explicit CopySink(DbaseDriver *d) : d_(d) {}
    ~CopySink() override { discard(); }

    qint16 BeginTable(const QString &name, const QList<DestField> &fields, const std::optional<IndexRows> &index,
                      bool replace) override
    {
        const QString what = QStringLiteral("Table %1 was not copied").arg(Quoted(name));
        if (index && !index->isEmpty())
            return failed(d_->fail(DbStatus::Unsupported, QStringLiteral("dBASE tables have no index here; copy "
                                                                         "table %1 without one.")
                                                              .arg(Quoted(name))));
        Pending p;
        p.table = name;
        auto list = d_->entries();
        if (!list)
            return failed(DbStatus::BadFile);
        // The table it replaces, locked until the copy is in place; else
        // the folder, locked while the copy runs, so no build adds the name.
        QString existing;
        if (d_->mode_ == Mode::SingleTable) {
            if (!Names::SameFolded(name, d_->singleTableName()))
                return failed(d_->fail(DbStatus::BadName, QStringLiteral("This database holds one table, %1, named "
                                                                         "after its file.")
                                                              .arg(Quoted(d_->singleTableName()))));
            struct stat st {};
            if (::lstat(native(d_->path(d_->singleFile_)).constData(), &st) == 0)
                existing = d_->singleFile_;
            p.file = d_->singleFile_;
        } else {
            if (!d_->checkTableName(name))
                return failed(DbStatus::BadName);
            const Found found = d_->findTable(*list, name);
            if (found.matches > 1)
                return failed(d_->notFoundOrAmbiguous(found, name));
            existing = found.fileName;
            p.file = existing.isEmpty() ? name + QStringLiteral(".dbf") : existing;
        }
        if (!existing.isEmpty() && !replace)
            return failed(d_->fail(DbStatus::AlreadyExists,
                                   QStringLiteral("A table named %1 exists already in %2.").arg(Quoted(name), Quoted(d_->dir_))));
        QString outDir = d_->dir_, outName = p.file;
        struct stat like {};
        bool keepOwner = false;
        if (!existing.isEmpty()) {
            // The same lock and checks as a build of it.
            Source src;
            qint16 opened = d_->openSource(existing, *list, what, &src);
            if (opened == DbStatus::OK && src.readOnly)
                opened = d_->refuseReadOnly(what, existing);
            if (const qint16 st = opened) {
                if (st != DbStatus::BadFile)
                    return failed(st);
                // A table that cannot be read can still be replaced; it must be ours to write.
                src.fd.reset(::open(native(d_->path(existing)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                if (!src.fd || !lock(src.fd.get(), d_->lockWaitMs_) || ::fstat(src.fd.get(), &src.st) != 0)
                    return failed(st);
                char real[PATH_MAX];
                if (!::realpath(native(d_->path(existing)).constData(), real))
                    return failed(st);
                src.realDir = QFileInfo(fromNative(real)).absolutePath();
                src.realName = QFileInfo(fromNative(real)).fileName();
            }
            outDir = src.realDir;
            outName = src.realName;
            like = src.st;
            keepOwner = true;
            p.lock = std::move(src.fd);
            p.target = outDir + QLatin1Char('/') + outName;
        } else {
            if (!folderLock_) {
                folderLock_.reset(::open(native(d_->dir_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (folderLock_ && !lock(folderLock_.get(), d_->lockWaitMs_))
                    return failed(d_->fail(DbStatus::Busy, QStringLiteral("%1: the folder %2 is locked by another "
                                                                          "program. Try again when it has finished.")
                                                               .arg(what, Quoted(d_->dir_))));
                list = d_->entries(); // as it is now that nobody else adds a table
                if (!list)
                    return failed(DbStatus::BadFile);
            }
            if (!list->find(p.file).isEmpty() || d_->findTable(*list, name).matches > 0)
                return failed(d_->fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(name))));
            if (const qint16 st = d_->clearTargetCompanions(baseOf(p.file), QString(), Dbf::siblingExts(),
                                                            *list, what))
                return failed(st);
            list = d_->entries();
            if (!list)
                return failed(DbStatus::BadFile);
            p.target = d_->path(p.file);
        }
        const QString base = baseOf(p.file);
        d_->removeTempLeftovers(d_->dir_, {p.file, base + QStringLiteral(".dbt"), base + QStringLiteral(".cpg")});
        if (outDir != d_->dir_)
            d_->removeTempLeftovers(outDir, {outName});

        // The fields, checked as a new table's with names in UTF-8.
        Dbf::Layout utf8;
        utf8.charset = Dbf::codePageOf(kUtf8Cpg, 0);
        FieldRows rows;
        for (const DestField &f : fields)
            rows << f.field;
        QString why;
        auto checked = Dbf::checkFieldList(rows, &utf8, &why);
        if (!checked)
            return failed(d_->fail(DbStatus::BadField, QStringLiteral("%1: %2").arg(what, why)));
        p.layout.fields = std::move(checked->fields);
        p.layout.version = p.layout.hasMemo() ? Dbf::VersionMemo3 : Dbf::VersionPlain;
        p.layout.charset = utf8.charset;

        // Its files under temporary names: the table, its memo file, its code page.
        auto temp = [&](const QString &dir, const QString &final, Fd *fd, QString *path) {
            QString tempName;
            *fd = makeTemp(dir, final, 0666, &tempName);
            if (!*fd)
                return false;
            *path = dir + QLatin1Char('/') + tempName;
            return !keepOwner || keepOwnerAndMode(fd->get(), like);
        };
        const QString dbtFinal = list->find(base + QStringLiteral(".dbt"));
        const QString cpgFinal = list->find(base + QStringLiteral(".cpg"));
        p.dbtTarget = d_->path(dbtFinal.isEmpty() ? base + QLatin1Char('.') + extLike(p.file, QStringLiteral("dbt")) : dbtFinal);
        p.cpgTarget = d_->path(cpgFinal.isEmpty() ? base + QLatin1Char('.') + extLike(p.file, QStringLiteral("cpg")) : cpgFinal);
        p.replacing = !existing.isEmpty();
        p.hadDbt = !dbtFinal.isEmpty();
        pending_.push_back(std::move(p));
        Pending &q = pending_.back();
        if (!temp(outDir, outName, &q.dbf, &q.dbfTemp)
            || (q.layout.hasMemo() && !temp(d_->dir_, QFileInfo(q.dbtTarget).fileName(), &q.dbt, &q.dbtTemp))
            || !temp(d_->dir_, QFileInfo(q.cpgTarget).fileName(), &q.cpg, &q.cpgTemp))
            return failed(d_->failErrno(errno, QStringLiteral("%1; its files cannot be written in %2").arg(what, Quoted(outDir))));
        const QByteArray header = Dbf::encodeHeader(q.layout);
        if (!writeAll(q.dbf.get(), header.constData(), size_t(header.size()))
            || !writeAll(q.cpg.get(), kUtf8Cpg.constData(), size_t(kUtf8Cpg.size()))
            || (q.dbt && !memo_.start(q.dbt.get())))
            return failed(d_->failErrno(errno, what));
        record_.assign(size_t(q.layout.recordLength), ' ');
        out_.clear();
        records_ = 0;
        return DbStatus::OK;
    }

    CopyLoss Prepare(int field, const CopyValue &v) override
    {
        if (field == 0)
            std::memset(record_.data(), ' ', record_.size());
        const Pending &p = pending_.back();
        const Dbf::Field &f = p.layout.fields[size_t(field)];
        char *dst = record_.data() + f.offset;
        if (v.isNull())
            return CopyLoss::None; // blank: NULL where the type has it, else empty
        switch (f.type) {
        case 'C': {
            if (!CopyValues::ToText(v, &scratch_))
                return CopyLoss::NotConvertible;
            if (scratch_.find('\0') != std::string::npos || !CopyValues::IsUtf8(scratch_))
                return CopyLoss::BadText;
            if (qsizetype(scratch_.size()) > f.length)
                return CopyLoss::TooLong;
            if (!scratch_.empty() && scratch_.back() == ' ')
                return CopyLoss::TrailingBlanks;
            std::memcpy(dst, scratch_.data(), scratch_.size());
            return CopyLoss::None;
        }
        case 'M': {
            if (!CopyValues::ToText(v, &scratch_))
                return CopyLoss::NotConvertible;
            if (scratch_.empty())
                return CopyLoss::None;
            if (scratch_.find(Dbf::MemoEnd) != std::string::npos || !CopyValues::IsUtf8(scratch_))
                return CopyLoss::BadText;
            quint32 block = 0;
            if (!memo_.add(scratch_, &block)) {
                ioErrno_ = errno;
                return CopyLoss::None; // Append reports it
            }
            const std::string n = std::to_string(block);
            std::memcpy(dst + f.length - int(n.size()), n.data(), n.size());
            return CopyLoss::None;
        }
        case 'N':
        case 'F':
            if (!CopyValues::ToDecimalText(v, &scratch_))
                return CopyLoss::NotConvertible;
            switch (Dbf::putNumber(scratch_, f, dst)) {
            case Dbf::Loss::None:
                return CopyLoss::None;
            case Dbf::Loss::NumberDoesNotFit:
                // A Float field holds what its decimal places cannot in
                // scientific notation, as the programs that write them do.
                if (f.type == 'F' && Dbf::putExponent(scratch_, f, dst) == Dbf::Loss::None)
                    return CopyLoss::None;
                return CopyLoss::DoesNotFit;
            default:
                return CopyLoss::NotConvertible;
            }
        case 'D':
            // YYYYMMDD: no dates before the common era, no infinity.
            if (!CopyValues::ToDate(v, &scratch_) || !CopyValues::InCommonEra(scratch_))
                return CopyLoss::NotConvertible;
            std::memcpy(dst, scratch_.data(), 4);
            std::memcpy(dst + 4, scratch_.data() + 5, 2);
            std::memcpy(dst + 6, scratch_.data() + 8, 2);
            return CopyLoss::None;
        case 'L': {
            bool b;
            if (!CopyValues::ToLogical(v, &b))
                return CopyLoss::NotConvertible;
            *dst = b ? 'T' : 'F';
            return CopyLoss::None;
        }
        default:
            return CopyLoss::NotConvertible;
        }
    }

    qint16 Append() override
    {
        if (ioErrno_)
            return writeFailure(ioErrno_);
        out_.append(record_);
        ++records_;
        if (out_.size() >= kChunkBytes && !flush())
            return writeFailure(errno);
        return DbStatus::OK;
    }

    qint16 EndTable() override
    {
        Pending &p = pending_.back();
        const char eof = Dbf::EndOfFile;
        out_.push_back(eof);
        if (records_ > qint64(std::numeric_limits<qint32>::max()))
            return failed(d_->fail(DbStatus::Unsupported, QStringLiteral("Table %1 was not copied: a dBASE table holds "
                                                                         "at most %2 records.")
                                                              .arg(Quoted(p.table),
                                                                   Messages::Count(std::numeric_limits<qint32>::max()))));
        p.layout.recordCount = quint32(records_);
        const QByteArray header = Dbf::encodeHeader(p.layout);
        if (!flush() || ::pwrite(p.dbf.get(), header.constData(), size_t(header.size()), 0) != header.size()
            || (p.dbt && !memo_.finish()) || ::fsync(p.dbf.get()) != 0 || (p.dbt && ::fsync(p.dbt.get()) != 0)
            || ::fsync(p.cpg.get()) != 0)
            return writeFailure(errno);
        QString why;
        const auto written = Dbf::readLayout(p.dbfTemp, &why, kUtf8Cpg);
        if (!written || !Dbf::shapelibAgrees(p.dbfTemp, *written, &why))
            return failed(d_->fail(DbStatus::IoError, QStringLiteral("Table %1 was not copied; the new file does not "
                                                                     "read back: %2.")
                                                          .arg(Quoted(p.table), why)));
        return DbStatus::OK;
    }

    qint16 Commit() override
    {
        // Companions first, so the table never shows without them; a
        // replaced table's memo file goes when the new one has none.
        QList<Step> steps;
        for (const Pending &p : pending_) {
            const Step::Kind kind = p.replacing ? Step::Replace : Step::Place;
            if (p.dbt)
                steps << Step{p.hadDbt ? Step::Replace : Step::Place, p.dbtTemp, p.dbtTarget};
            else if (p.hadDbt)
                steps << Step{Step::Remove, QString(), p.dbtTarget};
            steps << Step{QFileInfo::exists(p.cpgTarget) ? Step::Replace : kind, p.cpgTemp, p.cpgTarget};
            steps << Step{kind, p.dbfTemp, p.target};
        }
        QString journalPath;
        if (!writeJournal(d_->dir_, steps, &journalPath))
            return writeFailure(errno);
        // From here the copy is made: what is left undone is finished by the next open.
        const bool done = runSteps(steps);
        const int err = errno;
        for (const Pending &p : pending_) {
            syncDir(QFileInfo(p.target).absolutePath());
            if (QFileInfo(p.target).absolutePath() != d_->dir_)
                syncDir(d_->dir_);
        }
        if (!done) {
            // The journal now owns the temporary files: the next open places them.
            pending_.clear();
            return failed(d_->failErrno(err, QStringLiteral("The copy was made, but not every table could be put in "
                                                            "place yet; opening the folder again finishes it")));
        }
        ::unlink(native(journalPath).constData());
        syncDir(d_->dir_);
        pending_.clear();
        folderLock_.reset();
        return DbStatus::OK;
    }

    QString ErrorText() const override { return error_; }
    QString Identity() const override { return identityOf(*d_); }

private:
    struct Pending {
        QString table;
        QString file;   // its .dbf's name in the folder
        QString target; // where its .dbf goes (a link's target when it is one)
        QString dbtTarget, cpgTarget;
        bool replacing = false;
        bool hadDbt = false;
        Dbf::Layout layout;
        Fd lock; // the replaced table's
        Fd dbf, dbt, cpg;
        QString dbfTemp, dbtTemp, cpgTemp;
    };

    bool flush()
    {
        const bool ok = writeAll(pending_.back().dbf.get(), out_.data(), out_.size());
        out_.clear();
        return ok;
    }

    qint16 writeFailure(int err)
    {
        return failed(d_->failErrno(err, QStringLiteral("Table %1 was not copied").arg(Quoted(pending_.empty() ? QString() : pending_.back().table))));
    }

    qint16 failed(qint16 status)
    {
        error_ = d_->GetErrorText(status);
        return status;
    }

    void discard()
    {
        for (const Pending &p : pending_)
            for (const QString &t : {p.dbfTemp, p.dbtTemp, p.cpgTemp})
                if (!t.isEmpty())
                    ::unlink(native(t).constData());
        pending_.clear();
    }

    DbaseDriver *d_;
    Fd folderLock_;
    std::vector<Pending> pending_;
    Dbf::MemoWriter memo_;
    std::string record_;
    std::string out_;
    std::string scratch_;
    qint64 records_ = 0;
    int ioErrno_ = 0;
    QString error_;
};

qint16 DbaseDriver::OpenRecordSink(std::unique_ptr<RecordSink> *sink)
{
    sink->reset();
    if (!open_)
        return notOpen();
    finishInterruptedCopies();
    *sink = std::make_unique<CopySink>(this);
    return DbStatus::OK;
}
