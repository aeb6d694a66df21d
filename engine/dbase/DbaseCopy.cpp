// A dBASE folder or table as the source or the destination of a copy
// between databases.
//
// Reading holds a shared lock on each table while it is read, so no build
// replaces it meanwhile, and leaves deleted records out (counted).
//
// Writing makes each table under temporary names beside its place (the
// .dbf, its memo file and a .cpg saying UTF-8), flushed and read back. Once
// every table is whole, a journal naming the renames is written and
// flushed: that is the moment the copy is made. The renames follow and the
// journal goes. A copy killed before the journal leaves temporary files
// only, which the next build or copy of those tables removes; one killed
// after it is finished by the next open of the folder.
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

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Messages::Quoted;
using namespace Files;
using Dbf::extLike;

// Reading and writing meet at `CopySource` and `CopySink`, which `OpenRecordSource` and
// `OpenRecordSink` hand out over an open driver. `CopySource::Open` finds, opens and locks one
// table and returns a `Reader`, which pulls records in chunks and turns each field into a
// `CopyValue`. A sink is driven per table as `BeginTable`, then per row `Prepare` for each field
// from 0 and `Append`, then `EndTable`. `Commit` at the end puts every table of the sink in place
// through one journal. `finishInterruptedCopies` replays journals left by stopped commits, and a
// sink that is destroyed without committing removes its temporary files.
constexpr size_t kChunkBytes = size_t(1) << 20;
// The only text ever written to a new table's .cpg, and the code page the new layout and its
// read-back are checked against, so every copied table is written and verified as UTF-8.
const QByteArray kUtf8Cpg = QByteArrayLiteral("UTF-8");
// Journals are recognised by this prefix and the suffix below, in `finishInterruptedCopies`. In
// `Commit` the temporary journal is made with the prefix minus its final dot.
const QString kJournalPrefix = QStringLiteral(".vodbcopy.");
const QString kJournalSuffix = QStringLiteral(".journal");

// Pure ASCII reads the same in every code page `Reader::setText` handles, so such text skips
// decoding entirely.
bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// One step of putting a copy in place.
struct Step {
    // Place puts a temporary file where nothing stands, Replace renames it over an existing file,
    // and Remove deletes an old memo file that the new table no longer has.
    enum Kind { Place, Replace, Remove } kind;
    QString from; // a temporary file (none for Remove)
    QString to;
};

// Each line is a kind word and two percent-encoded paths, so spaces inside paths cannot split a
// line. A Remove step has an empty `from`, giving `remove  /path` with two spaces, which still
// splits into three parts.
QByteArray journalText(const QList<Step> &steps)
{
    QByteArray out("VODBCOPY 1\n");
    for (const Step &s : steps) {
        out += s.kind == Step::Place ? "place " : s.kind == Step::Replace ? "replace " : "remove ";
        out += QUrl::toPercentEncoding(s.from) + ' ' + QUrl::toPercentEncoding(s.to) + '\n';
    }
    return out;
}

// Returns nullopt for a wrong first line, a line without exactly three space-separated parts, or
// an unknown kind word, so a damaged journal is never partly replayed. Blank lines, including the
// one after the final newline, are skipped.
std::optional<QList<Step>> parseJournal(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != "VODBCOPY 1")
        return std::nullopt;
    QList<Step> steps;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> parts = lines[i].split(' ');
        if (parts.size() != 3)
            return std::nullopt;
        Step s{Step::Remove, QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1])),
               QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2]))};
        if (parts[0] == "place")
            s.kind = Step::Place;
        else if (parts[0] == "replace")
            s.kind = Step::Replace;
        else if (parts[0] != "remove")
            return std::nullopt;
        steps << s;
    }
    return steps;
}

// Runs the steps; each may have been done already by a run that was
// stopped. False (errno set) at the first that fails.
bool runSteps(const QList<Step> &steps)
{
    // Steps after a failed one are still tried. The result is false if any of them failed.
    bool ok = true;
    for (const Step &s : steps) {
        const QByteArray from = native(s.from), to = native(s.to);
        // Remove only unlinks a file that `lstat` finds, so a replay after the file is already
        // gone counts as success.
        struct stat st {};
        if (s.kind == Step::Remove) {
            if (::lstat(to.constData(), &st) == 0 && ::unlink(to.constData()) != 0)
                ok = false;
            continue;
        }
        // A temporary file that no longer exists is taken to have been moved by an earlier run, so
        // replaying a half-finished journal repeats no rename.
        if (::lstat(from.constData(), &st) != 0)
            continue; // done before
        if (s.kind == Step::Place ? !placeNew(s.from, s.to) : ::rename(from.constData(), to.constData()) != 0)
            ok = false;
    }
    return ok;
}

// Whether a journal found in `dir` may be replayed. It is only a file in
// the folder, so it is trusted no further than the copy that writes it:
// every step moves a temporary file onto the table file or companion it
// was made beside, or removes a memo file beside a table placed in the same
// journal, and all of them lie in the folder or beside a table file the
// folder links to.
bool journalFits(const QString &dir, const QStringList &entries, const QList<Step> &steps)
{
    // A replaced table is written where its file really is (realpath).
    QSet<QString> dirs{QFileInfo(dir).absoluteFilePath(), QFileInfo(dir).canonicalFilePath()};
    // Each .dbf entry that is a link adds the directory of its real file. A replaced table is
    // written beside its target, and the journal's paths must be allowed there.
    for (const QString &e : entries)
        if (e.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive))
            if (const QString real = QFileInfo(dir + QLatin1Char('/') + e).canonicalFilePath(); !real.isEmpty())
                dirs.insert(QFileInfo(real).absolutePath());
    // Only table, memo and code-page files may be named by a step, which keeps a replayed journal
    // from touching any other file.
    static const QStringList exts{QStringLiteral(".dbf"), QStringLiteral(".dbt"), QStringLiteral(".cpg")};
    auto companionOf = [](const QString &file) {
        return std::any_of(exts.cbegin(), exts.cend(),
                           [&](const QString &x) { return file.endsWith(x, Qt::CaseInsensitive); });
    };
    QSet<QString> placed; // the tables' paths without extension
    for (const Step &st : steps) {
        const QFileInfo to(st.to);
        if (!to.isAbsolute() || !dirs.contains(to.absolutePath()) || !companionOf(to.fileName()))
            return false;
        if (st.kind == Step::Remove)
            continue;
        const QFileInfo from(st.from);
        // A placing step must move a temporary name of its own destination within one directory.
        // `isTempOf` checks the name pairing.
        if (from.absolutePath() != to.absolutePath() || !isTempOf(from.fileName(), to.fileName()))
            return false;
        if (to.fileName().endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive))
            placed.insert(to.absolutePath() + QLatin1Char('/') + baseOf(to.fileName()));
    }
    // Checked in a second pass so that a Remove may come before the placing of its table, as
    // `Commit` orders them.
    for (const Step &st : steps)
        if (st.kind == Step::Remove
            && (!st.to.endsWith(QLatin1String(".dbt"), Qt::CaseInsensitive)
                || !placed.contains(QFileInfo(st.to).absolutePath() + QLatin1Char('/') + baseOf(QFileInfo(st.to).fileName()))))
            return false;
    return true;
}

// Streams one table's live records to the copy. It owns the open, locked table descriptor and the
// memo descriptor for as long as it is read.
class Reader : public RecordReader {
public:
    Reader(QString table, Fd fd, Dbf::Layout layout, Fd memo, QString memoName)
        : table_(std::move(table)), fd_(std::move(fd)), layout_(std::move(layout)), memoFd_(std::move(memo)),
          memoName_(std::move(memoName))
    {
        // The source fields keep the dBASE name, type code, length and decimals. The other members
        // are left empty or false.
        for (const Dbf::Field &f : layout_.fields)
            fields_ << SourceField{{f.text, Dbf::typeByLetter(f.type)->code, f.length, f.decimals}, QString(), false, QString(), false};
        if (memoFd_)
            memo_.open(memoFd_.get(), layout_.version);
        // A UTF-8 table needs no decoder, and a table with no known charset is read as Latin-1 in
        // `setText`, so a decoder is built only for the remaining code pages.
        utf8_ = layout_.charset.codec.compare("UTF-8", Qt::CaseInsensitive) == 0;
        if (layout_.charset.known() && !utf8_)
            decoder_ = QStringDecoder(layout_.charset.codec.constData(), QStringConverter::Flag::Stateless);
        const size_t len = size_t(layout_.recordLength);
        // Records per read: 1 MiB divided by the record length. A 100-byte record gives 10485
        // records per chunk. The max with 1 lets a record longer than 1 MiB still be read one at a
        // time.
        perChunk_ = qMax<size_t>(1, kChunkBytes / len);
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    const QList<SourceField> &Fields() const override { return fields_; }
    // The header's record count, deleted records included. `LeftOut` says how many of them were
    // skipped.
    qint64 Total() const override { return qint64(layout_.recordCount); }
    qint64 LeftOut() const override { return deleted_; }
    QString ErrorText() const override { return error_; }

    // Returns 1 with a filled row, 0 after the last record, or a status on a read or field error,
    // with `ErrorText` explaining.
    qint16 Next(CopyRow &row) override
    {
        const size_t len = size_t(layout_.recordLength);
        for (;;) {
            if (at_ >= inBuf_) {
                if (read_ >= qint64(layout_.recordCount))
                    return 0;
                // The last chunk is cut to the records that remain, so the end-of-file byte after
                // them is never read as a record.
                const size_t k = size_t(qMin<qint64>(qint64(perChunk_), qint64(layout_.recordCount) - read_));
                buf_.resize(k * len);
                // Reads by offset from the header's length instead of the file position. Chunk n
                // starts at `headerLength + n * perChunk_ * recordLength`.
                if (!readAt(fd_.get(), buf_.data(), k * len, off_t(layout_.headerLength) + off_t(read_) * off_t(len))) {
                    error_ = QStringLiteral("The table %1 could not be read: %2.").arg(Quoted(table_), reasonOf(errno));
                    return DbStatus::IoError;
                }
                read_ += qint64(k);
                at_ = 0;
                inBuf_ = k;
            }
            const char *rec = buf_.data() + at_ * len;
            ++at_;
            // A deleted record only bumps the count, and the loop goes on to the next record,
            // refilling the buffer if needed.
            if (rec[0] == Dbf::DeletedFlag) {
                ++deleted_;
                continue;
            }
            row.resize(layout_.fields.size());
            for (size_t i = 0; i < layout_.fields.size(); ++i)
                if (!set(row[i], layout_.fields[i], rec + layout_.fields[i].offset))
                    return DbStatus::BadFile;
            return 1;
        }
    }

private:
    // Text in the table's code page, as UTF-8; bytes that are no text in it
    // stay bytes. A table that declares none reads as its text decided
    // (DbfCharset.h): UTF-8, or Latin-1, which keeps every byte.
    void setText(CopyValue &v, std::string_view s)
    {
        // ASCII and UTF-8 bytes go out unchanged, but in a UTF-8 table a value that is not valid
        // UTF-8 is marked as Bytes, not Text.
        if (isAscii(s) || utf8_) {
            v.setText(utf8_ && !CopyValues::IsUtf8(s) ? CopyValue::Kind::Bytes : CopyValue::Kind::Text, s.data(),
                      s.size());
            return;
        }
        QString text;
        if (!layout_.charset.known()) {
            text = QString::fromLatin1(s.data(), qsizetype(s.size()));
        } else {
            text = decoder_.decode(QByteArrayView(s.data(), qsizetype(s.size())));
            // The decoder is stateless, and resetting it clears the error flag so the next value
            // is judged alone. The value that failed keeps its raw bytes.
            if (decoder_.hasError()) {
                decoder_.resetState();
                v.setText(CopyValue::Kind::Bytes, s.data(), s.size());
                return;
            }
        }
        const QByteArray u = text.toUtf8();
        v.setText(CopyValue::Kind::Text, u.constData(), size_t(u.size()));
    }

    // Returns false only for memo fields, where a bad pointer or an unreadable memo file stops the
    // whole read. Other types that don't parse fall back to text.
    bool set(CopyValue &v, const Dbf::Field &f, const char *src)
    {
        const std::string_view t = Dbf::valueOf(f, src);
        switch (f.type) {
        case 'C':
            setText(v, t); // blank is empty text: dBASE has no NULL text
            return true;
        case 'M': {
            if (t.empty()) {
                v.setText(CopyValue::Kind::Text, "", 0);
                return true;
            }
            // A memo field holds its block number as decimal digits.
            quint32 block = 0;
            for (char c : t) {
                // Rejecting anything above 400000000 before multiplying keeps the number in 32
                // bits: at most 400000000 * 10 + 9 = 4000000009 is computed. A non-digit or a
                // larger number is reported as no memo block.
                if (c < '0' || c > '9' || block > 400000000u) {
                    v.setText(CopyValue::Kind::Text, t.data(), t.size());
                    error_ = QStringLiteral("The table %1 could not be read: a record's memo field %2 holds %3, which "
                                            "is no memo block.")
                                 .arg(Quoted(table_), Quoted(f.text), Quoted(QString::fromLatin1(t.data(), qsizetype(t.size()))));
                    return false;
                }
                block = block * 10 + quint32(c - '0');
            }
            // A missing memo file is reported only when a record actually points into it. Tables
            // whose memo fields are all blank still read.
            if (!memoFd_) {
                error_ = QStringLiteral("The table %1 could not be read: its memo file %2 is missing, and its records "
                                        "point into it.")
                             .arg(Quoted(table_), Quoted(memoName_));
                return false;
            }
            QString why;
            if (!memo_.read(block, &memoText_, &why)) {
                error_ = QStringLiteral("The table %1 could not be read: %2.").arg(Quoted(table_), why);
                return false;
            }
            setText(v, memoText_);
            return true;
        }
        case 'N':
        case 'F': {
            // Empty is NULL. A plain decimal keeps its text. Exponent notation is rewritten to
            // plain digits in `v.text`. Anything else is copied as text so nothing is lost.
            CopyValues::Decimal d;
            if (t.empty())
                v.setNull();
            else if (CopyValues::ParseDecimal(t, &d))
                v.setText(CopyValue::Kind::Decimal, t.data(), t.size());
            else if (CopyValues::PlainFromExponent(t, &v.text))
                v.kind = CopyValue::Kind::Decimal; // "1.25898272739e+005", as GIS writers put it
            else
                v.setText(CopyValue::Kind::Text, t.data(), t.size());
            return true;
        }
        case 'D':
            if (t.empty()) {
                v.setNull();
            } else if (t.size() == 8 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                v.kind = CopyValue::Kind::Date;
                v.text.assign(t.substr(0, 4));
                v.text += '-';
                v.text += t.substr(4, 2);
                v.text += '-';
                v.text += t.substr(6, 2);
                std::string checked;
                if (!CopyValues::ToDate(v, &checked))
                    v.setText(CopyValue::Kind::Text, t.data(), t.size());
            } else {
                v.setText(CopyValue::Kind::Text, t.data(), t.size());
            }
            return true;
        case 'L':
            // One-letter true and false marks in either case. Other content, such as `?`, keeps
            // its text.
            if (t.empty())
                v.setNull();
            else if (t.size() == 1 && std::strchr("TtYy", t.front()))
                v.setLogical(true);
            else if (t.size() == 1 && std::strchr("FfNn", t.front()))
                v.setLogical(false);
            else
                v.setText(CopyValue::Kind::Text, t.data(), t.size());
            return true;
        default:
            v.setText(CopyValue::Kind::Text, t.data(), t.size());
            return true;
        }
    }

    // The table's name as given in error messages.
    QString table_;
    Fd fd_;
    Dbf::Layout layout_;
    Fd memoFd_;
    // The memo file's name, or the name it would have, used only in the missing-memo error.
    QString memoName_;
    Dbf::MemoReader memo_;
    QList<SourceField> fields_;
    bool utf8_ = false;
    QStringDecoder decoder_;
    // Reused buffer for each memo value, so large memos don't allocate per record.
    std::string memoText_;
    QByteArray buf_;
    size_t perChunk_ = 1;
    // `at_` is the next record in `buf_` and `inBuf_` how many it holds. When `at_` reaches
    // `inBuf_`, `Next` reads the following chunk.
    size_t at_ = 0, inBuf_ = 0;
    // Records fetched from the file so far, deleted ones included.
    qint64 read_ = 0;
    qint64 deleted_ = 0;
    QString error_;
};

// Device and inode, so two paths to the same folder give one identity. If `stat` fails, the path
// itself is used.
QString folderIdentity(const QString &dir)
{
    struct stat st {};
    if (::stat(native(dir).constData(), &st) != 0)
        return QStringLiteral("dbase:") + dir;
    return QStringLiteral("dbase:%1:%2").arg(st.st_dev).arg(st.st_ino);
}

} // namespace

// A folder is one database; a one-file table is one of the tables beside it.
QString DbaseDriver::identityOf(const DbaseDriver &d)
{
    const QString folder = folderIdentity(d.dir_);
    // The file name is upper-cased, so the case of the name does not give one table two
    // identities.
    return d.mode_ == Mode::SingleTable ? folder + QLatin1Char(':') + Names::Upper(d.singleFile_) : folder;
}

class DbaseDriver::CopySource : public RecordSource {
public:
    explicit CopySource(DbaseDriver *d) : d_(d) {}

    // The table stays locked by the descriptor handed to the `Reader`, until that reader is
    // destroyed.
    qint16 Open(const QString &table, std::unique_ptr<RecordReader> *reader) override
    {
        // A failed folder listing is reported as BadFile.
        const auto list = d_->entries();
        if (!list)
            return failed(DbStatus::BadFile);
        const Found found = d_->findTable(*list, table);
        if (found.fileName.isEmpty())
            return failed(d_->notFoundOrAmbiguous(found, table));
        // O_NONBLOCK keeps the open from waiting on a special file.
        Fd fd(::open(native(d_->path(found.fileName)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return failed(d_->failErrno(errno, QStringLiteral("Table %1 cannot be read").arg(Quoted(table))));
        if (!lock(fd.get(), d_->lockWaitMs_, true))
            return failed(d_->fail(DbStatus::Busy, QStringLiteral("Table %1 cannot be read: it is locked by another "
                                                                  "program that is changing it. Try again when that "
                                                                  "has finished.")
                                                       .arg(Quoted(table))));
        // Decided before the first value: the whole table is read in one charset.
        Table t = d_->readTable(found.fileName, *list, fd.get(), Charset::Full);
        if (!t.layout)
            return failed(d_->fail(DbStatus::BadFile, QStringLiteral("Table %1 cannot be read: %2.").arg(Quoted(table), t.why)));
        const QString base = baseOf(found.fileName);
        QString memoName = list->find(base + QStringLiteral(".dbt"));
        Fd memo;
        // The memo file is opened only when the layout uses one and the folder has it. A missing
        // one is left for `Reader` to report when a record needs it.
        if (t.layout->hasMemo() && !memoName.isEmpty()) {
            memo.reset(::open(native(d_->path(memoName)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (!memo) // there, but not to be read: say why, not that it is missing
                return failed(d_->failErrno(
                    errno, QStringLiteral("Table %1 cannot be read: its memo file %2 cannot be opened")
                               .arg(Quoted(table), Quoted(memoName))));
        }
        // The expected name takes its extension's case from the .dbf through `extLike`, for the
        // message about a missing memo file.
        if (memoName.isEmpty())
            memoName = base + QLatin1Char('.') + extLike(found.fileName, QStringLiteral("dbt"));
        *reader = std::make_unique<Reader>(d_->tableNameOf(found.fileName), std::move(fd), std::move(*t.layout),
                                           std::move(memo), memoName);
        return DbStatus::OK;
    }

    QString ErrorText() const override { return error_; }
    QString Identity() const override { return identityOf(*d_); }

private:
    // Keeps the driver's text for the status, so `ErrorText` answers after any failed call.
    qint16 failed(qint16 status)
    {
        error_ = d_->GetErrorText(status);
        return status;
    }

    DbaseDriver *d_;
    QString error_;
};

// Collects the tables of one copy as temporary files and puts them all in place in `Commit`.
class DbaseDriver::CopySink : public RecordSink {
public:
    explicit CopySink(DbaseDriver *d) : d_(d) {}
    // Any table not committed loses its temporary files. After a commit `pending_` is empty, so
    // nothing is removed.
    ~CopySink() override { discard(); }

    qint16 BeginTable(const QString &name, const QList<DestField> &fields, const std::optional<IndexRows> &index,
                      bool replace) override
    {
        const QString what = QStringLiteral("Table %1 was not copied").arg(Quoted(name));
        // A dBASE table here has no index, so a request that carries index rows is refused instead
        // of dropped silently.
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
        // In single-table mode the one file is the only possible target. It counts as existing
        // whenever `lstat` finds it, a dangling link included.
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
            // More than one file matching the name is ambiguous and refused. Exactly zero means a
            // new table.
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
            // A read-only table is refused like any other failure to open it.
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
                // The real path decides where the new file is written, so a link is kept and its
                // target is replaced.
                if (!::realpath(native(d_->path(existing)).constData(), real))
                    return failed(st);
                src.realDir = QFileInfo(fromNative(real)).absolutePath();
                src.realName = QFileInfo(fromNative(real)).fileName();
            }
            outDir = src.realDir;
            outName = src.realName;
            // The new file copies the replaced file's owner and mode through `keepOwnerAndMode`,
            // which needs this `stat`.
            like = src.st;
            keepOwner = true;
            // The replaced table stays locked until its `Pending` is cleared after `Commit`.
            p.lock = std::move(src.fd);
            p.target = outDir + QLatin1Char('/') + outName;
        } else {
            // The folder lock is taken once per sink and held until a successful `Commit`. The
            // listing is read again under it, because another program may have added a table while
            // the sink waited.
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
            // Checked under the folder lock: the planned file name or any match of the table name
            // means the table appeared meanwhile.
            if (!list->find(p.file).isEmpty() || d_->findTable(*list, name).matches > 0)
                return failed(d_->fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(name))));
            // Old companion files that would belong to the new table are cleared first. The
            // listing is read again afterwards, since that may have changed it.
            if (const qint16 st = d_->clearTargetCompanions(baseOf(p.file), QString(), Dbf::siblingExts(),
                                                            *list, what))
                return failed(st);
            list = d_->entries();
            if (!list)
                return failed(DbStatus::BadFile);
            p.target = d_->path(p.file);
        }
        const QString base = baseOf(p.file);
        // Temporary files from earlier runs that stopped are removed for this table's names. The
        // names are also checked in the link's directory when the table is written there.
        d_->removeTempLeftovers(d_->dir_, {p.file, base + QStringLiteral(".dbt"), base + QStringLiteral(".cpg")});
        if (outDir != d_->dir_)
            d_->removeTempLeftovers(outDir, {outName});

        // The fields, checked as a new table's with names in UTF-8.
        Dbf::Layout utf8;
        // New tables are always UTF-8, so field names are checked against that code page.
        utf8.charset = Dbf::codePageOf(kUtf8Cpg, 0);
        FieldRows rows;
        for (const DestField &f : fields)
            rows << f.field;
        QString why;
        auto checked = Dbf::checkFieldList(rows, &utf8, &why);
        if (!checked)
            return failed(d_->fail(DbStatus::BadField, QStringLiteral("%1: %2").arg(what, why)));
        p.layout.fields = std::move(checked->fields);
        // The memo version is chosen only when a field needs a memo file.
        p.layout.version = p.layout.hasMemo() ? Dbf::VersionMemo3 : Dbf::VersionPlain;
        p.layout.charset = utf8.charset;

        // Its files under temporary names: the table, its memo file, its code page.
        auto temp = [&](const QString &dir, const QString &final, Fd *fd, QString *path) {
            QString tempName;
            *fd = makeTemp(dir, final, 0666, &tempName);
            if (!*fd)
                return false;
            *path = dir + QLatin1Char('/') + tempName;
            // A new table keeps the mode `makeTemp` gives it. A replacement also takes the old
            // file's owner and mode, and fails when it cannot.
            return !keepOwner || keepOwnerAndMode(fd->get(), like);
        };
        const QString dbtFinal = list->find(base + QStringLiteral(".dbt"));
        const QString cpgFinal = list->find(base + QStringLiteral(".cpg"));
        // An existing companion keeps its spelling. Otherwise its extension follows the case of
        // the .dbf: `FOO.DBF` gets `FOO.DBT`.
        p.dbtTarget = d_->path(dbtFinal.isEmpty() ? base + QLatin1Char('.') + extLike(p.file, QStringLiteral("dbt")) : dbtFinal);
        p.cpgTarget = d_->path(cpgFinal.isEmpty() ? base + QLatin1Char('.') + extLike(p.file, QStringLiteral("cpg")) : cpgFinal);
        p.replacing = !existing.isEmpty();
        p.hadDbt = !dbtFinal.isEmpty();
        // Pushed before any temporary file is made, so `discard` also removes those made before a
        // later one fails.
        pending_.push_back(std::move(p));
        Pending &q = pending_.back();
        // The .dbf goes beside its real target, but the memo and .cpg temporaries always go in the
        // folder, where their targets are.
        if (!temp(outDir, outName, &q.dbf, &q.dbfTemp)
            || (q.layout.hasMemo() && !temp(d_->dir_, QFileInfo(q.dbtTarget).fileName(), &q.dbt, &q.dbtTemp))
            || !temp(d_->dir_, QFileInfo(q.cpgTarget).fileName(), &q.cpg, &q.cpgTemp))
            return failed(d_->failErrno(errno, QStringLiteral("%1; its files cannot be written in %2").arg(what, Quoted(outDir))));
        // The header written now is rewritten at offset 0 by `EndTable` once the record count is
        // known. This write reserves its place.
        const QByteArray header = Dbf::encodeHeader(q.layout);
        if (!writeAll(q.dbf.get(), header.constData(), size_t(header.size()))
            || !writeAll(q.cpg.get(), kUtf8Cpg.constData(), size_t(kUtf8Cpg.size()))
            || (q.dbt && !memo_.start(q.dbt.get())))
            return failed(d_->failErrno(errno, what));
        // The record buffer starts blank. Its first byte stays a blank, the mark of a live record.
        record_.assign(size_t(q.layout.recordLength), ' ');
        out_.clear();
        records_ = 0;
        return DbStatus::OK;
    }

    // Fills one field of the current record. Field 0 blanks the whole record first, so every row
    // must start at field 0.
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
            // The limit is in bytes of UTF-8, not characters.
            if (qsizetype(scratch_.size()) > f.length)
                return CopyLoss::TooLong;
            // Trailing blanks cannot be told from the blank padding of the field, so they would be
            // lost on reading.
            if (!scratch_.empty() && scratch_.back() == ' ')
                return CopyLoss::TrailingBlanks;
            std::memcpy(dst, scratch_.data(), scratch_.size());
            return CopyLoss::None;
        }
        case 'M': {
            if (!CopyValues::ToText(v, &scratch_))
                return CopyLoss::NotConvertible;
            // An empty memo leaves the pointer blank, which `Reader` reads back as empty text.
            if (scratch_.empty())
                return CopyLoss::None;
            // A value holding the memo end byte would be cut short there when read, so it is
            // refused.
            if (scratch_.find(Dbf::MemoEnd) != std::string::npos || !CopyValues::IsUtf8(scratch_))
                return CopyLoss::BadText;
            quint32 block = 0;
            // A memo write error keeps its errno. The row is then refused by `Append`, where the
            // caller gets the status.
            if (!memo_.add(scratch_, &block)) {
                ioErrno_ = errno;
                return CopyLoss::None; // Append reports it
            }
            const std::string n = std::to_string(block);
            // The block number is right-aligned in the field: block 42 in a 10-wide field fills
            // its last two bytes.
            std::memcpy(dst + f.length - int(n.size()), n.data(), n.size());
            return CopyLoss::None;
        }
        case 'N':
        case 'F':
            if (!CopyValues::ToDecimalText(v, &scratch_))
                return CopyLoss::NotConvertible;
            // `putNumber` writes into the field as its width and decimals allow, and reports when
            // that fails.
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
            // `ToDate` yields YYYY-MM-DD, and the dashes at offsets 4 and 7 are skipped to store
            // YYYYMMDD.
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
        // A memo failure noted in `Prepare` fails this row.
        if (ioErrno_)
            return writeFailure(ioErrno_);
        out_.append(record_);
        ++records_;
        // Records are gathered in `out_` and written once it reaches 1 MiB.
        if (out_.size() >= kChunkBytes && !flush())
            return writeFailure(errno);
        return DbStatus::OK;
    }

    // Ends the current table by writing its remaining records, its final header and syncing its
    // files, then reading it back.
    qint16 EndTable() override
    {
        Pending &p = pending_.back();
        const char eof = Dbf::EndOfFile;
        out_.push_back(eof);
        // The limit is tested after the end byte is queued but before any further write, so a
        // table that is too big is never finished.
        if (records_ > qint64(std::numeric_limits<qint32>::max()))
            return failed(d_->fail(DbStatus::Unsupported, QStringLiteral("Table %1 was not copied: a dBASE table holds "
                                                                         "at most %2 records.")
                                                              .arg(Quoted(p.table))
                                                              .arg(std::numeric_limits<qint32>::max())));
        p.layout.recordCount = quint32(records_);
        const QByteArray header = Dbf::encodeHeader(p.layout);
        // The buffered records go first, then the header with the count, the memo's finish, then
        // an `fsync` of each file. All must be on disk before `Commit` may name them in a journal.
        if (!flush() || ::pwrite(p.dbf.get(), header.constData(), size_t(header.size()), 0) != header.size()
            || (p.dbt && !memo_.finish()) || ::fsync(p.dbf.get()) != 0 || (p.dbt && ::fsync(p.dbt.get()) != 0)
            || ::fsync(p.cpg.get()) != 0)
            return writeFailure(errno);
        QString why;
        // The new file is read back both by this code's own reader and by shapelib. A file either
        // one rejects fails the table.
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
        // Every pending table goes into one journal, so the whole copy lands together or not at
        // all.
        for (const Pending &p : pending_) {
            const Step::Kind kind = p.replacing ? Step::Replace : Step::Place;
            if (p.dbt)
                steps << Step{p.hadDbt ? Step::Replace : Step::Place, p.dbtTemp, p.dbtTarget};
            else if (p.hadDbt)
                steps << Step{Step::Remove, QString(), p.dbtTarget};
            // A .cpg that exists is replaced even for a new table, since the folder may hold one
            // left without its table.
            steps << Step{QFileInfo::exists(p.cpgTarget) ? Step::Replace : kind, p.cpgTemp, p.cpgTarget};
            steps << Step{kind, p.dbfTemp, p.target};
        }
        QString journalTemp;
        // The journal is written under a temporary name first, so replay never sees a half-written
        // one. It is renamed to a name ending in the suffix only after `fsync`.
        Fd journal = makeTemp(d_->dir_, kJournalPrefix.chopped(1), 0600, &journalTemp);
        const QByteArray text = journalText(steps);
        // The final name borrows six characters of the temporary name after the prefix, giving
        // this commit its own journal.
        const QString journalPath = d_->dir_ + QLatin1Char('/') + kJournalPrefix
                                    + journalTemp.mid(kJournalPrefix.size(), 6) + kJournalSuffix;
        bool named = false;
        if (!journal || !writeAll(journal.get(), text.constData(), size_t(text.size()))
            || ::fsync(journal.get()) != 0
            || !(named = ::rename(native(d_->dir_ + QLatin1Char('/') + journalTemp).constData(),
                                  native(journalPath).constData())
                         == 0)
            || !syncDir(d_->dir_)) {
            const int err = errno;
            // Nothing is placed yet: the journal goes with the temporary
            // files, or it would name files that are no longer there.
            if (!journalTemp.isEmpty())
                ::unlink(native(named ? journalPath : d_->dir_ + QLatin1Char('/') + journalTemp).constData());
            return writeFailure(err);
        }
        // From here the copy is made: what is left undone is finished by the next open.
        const bool done = runSteps(steps);
        // Saved before the directory syncs below can change errno.
        const int err = errno;
        // Syncs each directory a step renamed into. A link's target directory is not the folder,
        // so the folder is synced too.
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

    // Writes to the last pending table, the one being built. The buffer is emptied even on
    // failure.
    bool flush()
    {
        const bool ok = writeAll(pending_.back().dbf.get(), out_.data(), out_.size());
        out_.clear();
        return ok;
    }

    qint16 writeFailure(int err)
    {
        // Names the table being built, or none when no table was begun.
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

// Run before each sink is made. Each journal whose steps all succeed is removed, and any other is
// left for a later open.
void DbaseDriver::finishInterruptedCopies()
{
    const auto list = listFolder(dir_);
    if (!list)
        return;
    for (const QString &e : *list) {
        if (!e.startsWith(kJournalPrefix) || !e.endsWith(kJournalSuffix))
            continue;
        const QString path = dir_ + QLatin1Char('/') + e;
        Fd fd(::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // A journal that cannot be opened or exclusively locked at once is skipped. O_NOFOLLOW
        // refuses a journal name that is a link.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a copy that runs now
        struct stat st {};
        // Only journals owned by the effective user are replayed.
        if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid())
            continue; // not written by a copy of this user's
        QByteArray text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd.get(), buf, sizeof buf)) > 0)
            text.append(buf, n);
        const auto steps = parseJournal(text);
        // The journal is removed only if it parses, fits the folder and all its steps run. The
        // syncs before and after make the renames durable before the journal goes, and its removal
        // durable after.
        if (steps && journalFits(dir_, *list, *steps) && runSteps(*steps)) {
            syncDir(dir_);
            ::unlink(native(path).constData());
            syncDir(dir_);
        }
    }
}

qint16 DbaseDriver::OpenRecordSource(std::unique_ptr<RecordSource> *source)
{
    source->reset();
    if (!open_)
        return notOpen();
    *source = std::make_unique<CopySource>(this);
    return DbStatus::OK;
}

qint16 DbaseDriver::OpenRecordSink(std::unique_ptr<RecordSink> *sink)
{
    sink->reset();
    if (!open_)
        return notOpen();
    // Interrupted copies are finished before a new sink starts writing into the folder.
    finishInterruptedCopies();
    *sink = std::make_unique<CopySink>(this);
    return DbStatus::OK;
}
