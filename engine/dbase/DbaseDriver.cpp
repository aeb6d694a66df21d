#include "engine/dbase/DbaseDriver.h"

#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/dbase/DbfCopy.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/dbase/DbfShapelib.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Messages::Quoted;

const QStringList kCompanionExts = {QStringLiteral("dbt"), QStringLiteral("cpg")};

QByteArray nativePath(const QString &p)
{
    return QFile::encodeName(p);
}

bool isDbfName(const QString &fileName)
{
    return fileName.size() > 4 && fileName.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive);
}

QString baseOf(const QString &fileName)
{
    const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// The file in `dir` named `name` in any letter case; empty if none.
QString findEntry(const QString &dir, const QString &name)
{
    const QString exact = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(exact))
        return name;
    const QStringList all = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &e : all)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    return {};
}

bool syncDir(const QString &dir)
{
    const int fd = ::open(nativePath(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa {}, sb {};
    return ::stat(nativePath(a).constData(), &sa) == 0 && ::stat(nativePath(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes `data` to a new file at `path`, flushed to disk.
bool writeNewFile(const QString &path, const QByteArray &data, mode_t mode)
{
    Fd out;
    out.fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out.fd < 0)
        return false;
    if (!Dbf::writeAll(out.fd, data.constData(), size_t(data.size())))
        return false;
    return ::fsync(out.fd) == 0;
}

// Copies a file to a new file, flushed to disk.
bool copyFile(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    struct stat st {};
    ::fstat(in.handle(), &st);
    Fd out;
    out.fd = ::open(nativePath(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out.fd < 0)
        return false;
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buf.data(), buf.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!Dbf::writeAll(out.fd, buf.constData(), size_t(got)))
            return false;
    }
    return ::fsync(out.fd) == 0;
}

// Why the values of each changed field cannot move, one clause a field:
// field "NAME" cannot become Character 3, because 2 records hold longer text.
QString lostValuesMessage(const Dbf::Layout &target, const Dbf::CopyResult &copied)
{
    QStringList reasons;
    for (size_t i = 0; i < target.fields.size(); ++i) {
        const qint64 n = copied.lost[i];
        if (n == 0)
            continue;
        const Dbf::Field &to = target.fields[i];
        const QString records = Messages::RecordsHold(n);
        const QString description = QString::fromLatin1(Dbf::typeByLetter(to.type)->description);
        QString kind = description;
        if (to.type == 'C' || to.type == 'N' || to.type == 'F')
            kind += QStringLiteral(" %1").arg(to.length);
        if (to.type == 'N' || to.type == 'F')
            kind += QStringLiteral(".%1").arg(to.decimals);
        QString reason;
        switch (copied.lossKind[i]) {
        case Dbf::Loss::TooLong:
            reason = QStringLiteral("%1 longer text").arg(records);
            break;
        case Dbf::Loss::NumberDoesNotFit:
            reason = QStringLiteral("%1 numbers that do not fit").arg(records);
            break;
        default:
            reason = QStringLiteral("%1 values that a %2 field cannot take").arg(records, description);
            break;
        }
        reasons.append(QStringLiteral("field %1 cannot become %2, because %3")
                           .arg(Quoted(QString::fromLatin1(to.name)), kind, reason));
    }
    return reasons.join(QStringLiteral("; "));
}

} // namespace

DbaseDriver::DbaseDriver(Mode mode) : mode_(mode) {}
DbaseDriver::~DbaseDriver() = default;

qint16 DbaseDriver::fail(qint16 status, const QString &message)
{
    lastStatus_ = status;
    lastError_ = message;
    return status;
}

qint16 DbaseDriver::failErrno(int err, const QString &what)
{
    qint16 status = DbStatus::IoError;
    if (err == EACCES || err == EPERM || err == EROFS)
        status = DbStatus::ReadOnly;
    else if (err == ENOENT)
        status = DbStatus::NotFound;
    QString reason = QString::fromLocal8Bit(std::strerror(err));
    if (err == ENOSPC || err == EDQUOT)
        reason = QStringLiteral("the disk is full");
    return fail(status, QStringLiteral("%1: %2.").arg(what, reason));
}

qint16 DbaseDriver::ok()
{
    lastStatus_ = DbStatus::OK;
    lastError_.clear();
    return DbStatus::OK;
}

qint16 DbaseDriver::notOpen()
{
    return fail(DbStatus::NotOpen, QStringLiteral("No dBASE database is open."));
}

void DbaseDriver::resetEdit()
{
    edit_ = Edit::None;
    editName_.clear();
    editFile_.clear();
    fields_.reset();
}

QString DbaseDriver::path(const QString &fileName) const
{
    return dir_ + QLatin1Char('/') + fileName;
}

QString DbaseDriver::location() const
{
    return mode_ == Mode::Folder ? dir_ : path(singleFile_);
}

QString DbaseDriver::singleTableName() const
{
    return QFileInfo(singleFile_).completeBaseName();
}

QStringList DbaseDriver::tableFiles() const
{
    if (mode_ == Mode::SingleTable)
        return QFileInfo::exists(path(singleFile_)) ? QStringList{singleFile_} : QStringList{};
    QStringList files;
    const QStringList all = QDir(dir_).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &e : all)
        if (isDbfName(e))
            files.append(e);
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return files;
}

DbaseDriver::Found DbaseDriver::findTable(const QString &tableName) const
{
    Found found;
    for (const QString &f : tableFiles()) {
        const QString name = mode_ == Mode::Folder ? f.left(f.size() - 4) : singleTableName();
        if (name.compare(tableName, Qt::CaseInsensitive) == 0) {
            if (found.matches++ == 0)
                found.fileName = f;
        }
    }
    return found;
}

// A table name becomes a file name: it must stay one plain name in the folder.
bool DbaseDriver::checkTableName(const QString &tableName)
{
    QString why;
    if (tableName.trimmed().isEmpty())
        why = QStringLiteral("A table needs a name.");
    else if (tableName.size() > 200)
        why = QStringLiteral("The table name %1 is too long for a file name.").arg(Quoted(tableName.left(40) + QStringLiteral("...")));
    else if (tableName.startsWith(QLatin1Char('.')) || tableName.contains(QLatin1Char('/'))
             || tableName.contains(QLatin1Char('\\')))
        why = QStringLiteral("The table name %1 cannot be used as a file name.").arg(Quoted(tableName));
    else
        for (QChar c : tableName)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                why = QStringLiteral("The table name %1 holds a control character.").arg(Quoted(tableName));
                break;
            }
    if (why.isEmpty())
        return true;
    fail(DbStatus::BadName, why);
    return false;
}

qint16 DbaseDriver::OpenDatabase(const QString &dbName, const QString &)
{
    CloseDatabase();
    const QFileInfo fi(dbName);
    if (dbName.isEmpty() || !fi.exists())
        return fail(DbStatus::NotFound, QStringLiteral("%1 does not exist.").arg(Quoted(dbName)));
    if (mode_ == Mode::Folder) {
        if (!fi.isDir())
            return fail(DbStatus::NotFound, QStringLiteral("%1 is not a folder.").arg(Quoted(dbName)));
        dir_ = fi.absoluteFilePath();
    } else {
        if (fi.isDir())
            return fail(DbStatus::NotFound, QStringLiteral("%1 is a folder, not a dBASE table.").arg(Quoted(dbName)));
        dir_ = fi.absolutePath();
        singleFile_ = fi.fileName();
    }
    open_ = true;
    return ok();
}

qint16 DbaseDriver::CreateDatabase(const QString &dbName, const QString &)
{
    CloseDatabase();
    if (dbName.isEmpty())
        return fail(DbStatus::BadName, QStringLiteral("No location was given for the new database."));
    const QFileInfo fi(dbName);
    if (mode_ == Mode::Folder) {
        if (fi.exists() && !fi.isDir())
            return fail(DbStatus::AlreadyExists, QStringLiteral("%1 is a file, not a folder.").arg(Quoted(dbName)));
        if (fi.isDir()) {
            for (const QString &e : QDir(dbName).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
                if (isDbfName(e))
                    return fail(DbStatus::AlreadyExists,
                                QStringLiteral("The folder %1 already holds dBASE tables; open it instead.")
                                    .arg(Quoted(dbName)));
        } else if (!QDir().mkpath(dbName)) {
            return fail(DbStatus::IoError, QStringLiteral("The folder %1 cannot be made.").arg(Quoted(dbName)));
        }
        dir_ = QFileInfo(dbName).absoluteFilePath();
    } else {
        if (fi.exists())
            return fail(DbStatus::AlreadyExists, QStringLiteral("%1 exists already; open it instead.").arg(Quoted(dbName)));
        if (!fi.absoluteDir().exists())
            return fail(DbStatus::NotFound,
                        QStringLiteral("The folder %1 does not exist.").arg(Quoted(fi.absolutePath())));
        if (fi.completeBaseName().isEmpty())
            return fail(DbStatus::BadName, QStringLiteral("%1 has no name to give the table.").arg(Quoted(dbName)));
        // Nothing is written until the table is first built.
        dir_ = fi.absolutePath();
        singleFile_ = fi.fileName();
    }
    open_ = true;
    return ok();
}

std::optional<FieldTypeRows> DbaseDriver::GetFieldTypes(const QString &)
{
    FieldTypeRows rows;
    for (const auto &t : Dbf::types())
        rows.append({qint16(t.code), QString::fromLatin1(t.description), t.defaultSize, t.maxSize, t.varyingSize,
                     t.decimalPoint});
    rows.append(FieldTypeRow{});
    return rows;
}

Definitions DbaseDriver::ReadDefinitions()
{
    Definitions defs;
    if (!open_ || !QFileInfo(dir_).isDir()) {
        notOpen();
        return defs;
    }
    QStringList names;
    QStringList problems;
    for (const QString &file : tableFiles()) {
        const QString name = mode_ == Mode::Folder ? file.left(file.size() - 4) : singleTableName();
        names.append(name);
        QString why;
        std::optional<FieldRows> rows;
        if (const auto layout = Dbf::readLayout(path(file), &why))
            rows = Dbf::shapelibFields(path(file), *layout, &why);
        if (!rows)
            problems.append(QStringLiteral("%1: %2").arg(file, why));
        defs.fields.append(rows);
        defs.indexes.append(std::nullopt);
    }
    defs.tableNames = names;
    defs.extra = problems;
    ok();
    return defs;
}

QString DbaseDriver::GetSingleTableName()
{
    return mode_ == Mode::SingleTable ? singleTableName() : QString();
}

qint16 DbaseDriver::SelectTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    resetEdit();
    const Found found = findTable(tableName);
    if (found.matches == 0)
        return fail(DbStatus::NotFound,
                    QStringLiteral("There is no table %1 in %2.").arg(Quoted(tableName), Quoted(location())));
    if (found.matches > 1)
        return fail(DbStatus::Failed, QStringLiteral("More than one file in %1 is named %2 in some letter case; "
                                                     "rename all but one of them.")
                                          .arg(Quoted(dir_), Quoted(tableName + QStringLiteral(".dbf"))));
    QString why;
    const auto layout = Dbf::readLayout(path(found.fileName), &why);
    if (!layout || !Dbf::shapelibFields(path(found.fileName), *layout, &why))
        return fail(DbStatus::BadFile,
                    QStringLiteral("Table %1 cannot be read: %2.").arg(Quoted(tableName), why));
    edit_ = Edit::Existing;
    editName_ = tableName;
    editFile_ = found.fileName;
    return ok();
}

qint16 DbaseDriver::CreateTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    resetEdit();
    if (mode_ == Mode::SingleTable) {
        if (tableName.compare(singleTableName(), Qt::CaseInsensitive) != 0)
            return fail(DbStatus::BadName, QStringLiteral("This database holds one table, %1, named after its file.")
                                               .arg(Quoted(singleTableName())));
        if (QFileInfo::exists(path(singleFile_)))
            return fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(tableName)));
        editFile_ = singleFile_;
    } else {
        if (!checkTableName(tableName))
            return lastStatus_;
        if (findTable(tableName).matches > 0)
            return fail(DbStatus::AlreadyExists, QStringLiteral("A table named %1 exists already in %2.")
                                                     .arg(Quoted(tableName), Quoted(dir_)));
        editFile_ = tableName + QStringLiteral(".dbf");
    }
    edit_ = Edit::New;
    editName_ = tableName;
    return ok();
}

qint32 DbaseDriver::SetFieldList(const FieldRows &fields)
{
    if (!open_)
        return notOpen();
    if (edit_ == Edit::None)
        return fail(DbStatus::NoTable, QStringLiteral("Select or create a table before handing over its fields."));
    FieldRows checked = fields;
    QString why;
    if (!Dbf::checkFieldList(checked, &why))
        return fail(DbStatus::BadField, QStringLiteral("Table %1: %2").arg(Quoted(editName_), why));
    fields_ = checked;
    return ok();
}

qint16 DbaseDriver::SetIndexList(const std::optional<IndexRows> &index)
{
    if (!open_)
        return notOpen();
    if (index && !index->isEmpty())
        return fail(DbStatus::Unsupported,
                    QStringLiteral("dBASE tables have no index here; build table %1 without one.").arg(Quoted(editName_)));
    return ok();
}

// Gives each companion file of `sourceBase` a second name under
// `targetBase`: a hard link, or a flushed copy where links are not possible.
// Every name made is added to `made`, every companion found to `moved`.
qint16 DbaseDriver::linkCompanions(const QString &sourceBase, const QString &targetBase, const QString &what,
                                   QStringList *made, QStringList *moved)
{
    for (const QString &ext : kCompanionExts) {
        const QString from = findEntry(dir_, sourceBase + QLatin1Char('.') + ext);
        const QString existing = findEntry(dir_, targetBase + QLatin1Char('.') + ext);
        if (!existing.isEmpty() && !(!from.isEmpty() && sameFile(path(from), path(existing))))
            return fail(DbStatus::AlreadyExists,
                        QStringLiteral("%1: the folder already holds %2, which would become part of it. Move or "
                                       "delete that file first.")
                            .arg(what, Quoted(existing)));
        if (from.isEmpty())
            continue;
        moved->append(from);
        if (!existing.isEmpty())
            continue; // linked by an earlier try that did not finish
        const QString to = targetBase + from.mid(sourceBase.size());
        if (::link(nativePath(path(from)).constData(), nativePath(path(to)).constData()) == 0) {
            made->append(to);
            continue;
        }
        // No hard links here: copy it.
        const QString tmp = to + tempSuffix();
        if (!copyFile(path(from), path(tmp)) || QFileInfo::exists(path(to))
            || ::rename(nativePath(path(tmp)).constData(), nativePath(path(to)).constData()) != 0) {
            const int err = errno;
            QFile::remove(path(tmp));
            return failErrno(err, QStringLiteral("%1; %2 cannot be copied").arg(what, Quoted(from)));
        }
        made->append(to);
    }
    return DbStatus::OK;
}

qint16 DbaseDriver::BuildTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    if (edit_ == Edit::None)
        return fail(DbStatus::NoTable, QStringLiteral("Select or create a table before building it."));
    if (!fields_)
        return fail(DbStatus::NoTable, QStringLiteral("No fields were handed over for table %1.").arg(Quoted(tableName)));

    // Where the table comes from and where it goes.
    const QString sourceFile = edit_ == Edit::Existing ? editFile_ : QString();
    QString targetFile;
    if (mode_ == Mode::SingleTable) {
        if (tableName.compare(singleTableName(), Qt::CaseInsensitive) != 0)
            return fail(DbStatus::Unsupported,
                        QStringLiteral("The table of a one-file database is named after its file (%1); it cannot "
                                       "become %2.")
                            .arg(Quoted(singleTableName()), Quoted(tableName)));
        targetFile = singleFile_;
    } else if (edit_ == Edit::Existing && tableName.compare(editName_, Qt::CaseInsensitive) == 0) {
        targetFile = editFile_;
    } else {
        if (!checkTableName(tableName))
            return lastStatus_;
        if (findTable(tableName).matches > 0)
            return fail(DbStatus::AlreadyExists, QStringLiteral("A table named %1 exists already in %2.")
                                                     .arg(Quoted(tableName), Quoted(dir_)));
        targetFile = tableName + QStringLiteral(".dbf");
    }
    if (sourceFile.isEmpty() && QFileInfo::exists(path(targetFile)))
        return fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(tableName)));
    const bool renaming = !sourceFile.isEmpty() && sourceFile != targetFile;
    const QString what = QStringLiteral("Table %1 was not built").arg(Quoted(tableName));

    // The old table, checked again: it may have changed since it was selected.
    Fd in;
    std::optional<Dbf::Layout> source;
    struct stat st {};
    if (!sourceFile.isEmpty()) {
        in.fd = ::open(nativePath(path(sourceFile)).constData(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0)
            return failErrno(errno, QStringLiteral("%1; %2 cannot be opened").arg(what, Quoted(sourceFile)));
        QString why;
        source = Dbf::readLayout(in.fd, &why);
        if (!source)
            return fail(DbStatus::BadFile, QStringLiteral("%1: %2 cannot be read: %3.").arg(what, Quoted(sourceFile), why));
        ::fstat(in.fd, &st);
    }

    Dbf::Layout target;
    std::vector<int> sourceOf;
    for (const FieldRow &row : *fields_) {
        Dbf::Field f;
        f.name = row.name.toLatin1();
        f.type = Dbf::typeByCode(row.type)->letter;
        f.length = row.length;
        f.decimals = row.decimals;
        target.fields.push_back(f);
        sourceOf.push_back(source ? source->indexOf(f.name) : -1);
    }
    const bool memo = target.hasMemo();
    target.version = !memo ? Dbf::VersionPlain
                     : (source && source->version == Dbf::VersionMemo4) ? Dbf::VersionMemo4
                                                                        : Dbf::VersionMemo3;
    target.codePage = source ? source->codePage : 0;

    // Leftovers of an earlier build that did not finish.
    const QString sourceBase = baseOf(sourceFile);
    const QString targetBase = baseOf(targetFile);
    auto removeLeftovers = [&](const QString &file, const QString &base) {
        if (file.isEmpty())
            return;
        QStringList names{file};
        for (const QString &ext : kCompanionExts)
            names.append(base + QLatin1Char('.') + ext);
        for (const QString &n : names) {
            const QString left = findEntry(dir_, n + tempSuffix());
            if (!left.isEmpty())
                QFile::remove(path(left));
        }
    };
    removeLeftovers(sourceFile, sourceBase);
    removeLeftovers(targetFile, targetBase);

    // Files this build made; removed again if it does not go through.
    QStringList made;
    auto undo = [&]() {
        for (const QString &m : made)
            QFile::remove(path(m));
    };
    const QString targetExtCase = targetFile.endsWith(QLatin1String(".DBF")) ? QStringLiteral("DBT") : QStringLiteral("dbt");

    // A renamed table's companions appear under the new name before its
    // .dbf does, so the new name is whole the moment it exists.
    QStringList movedCompanions;
    if (renaming) {
        const qint16 st = linkCompanions(sourceBase, targetBase, what, &made, &movedCompanions);
        if (st != DbStatus::OK) {
            undo();
            return st;
        }
    }

    // A table with memo fields needs a memo file; a new one starts empty.
    if (memo && findEntry(dir_, targetBase + QStringLiteral(".dbt")).isEmpty()) {
        const QString memoFile = targetBase + QLatin1Char('.') + targetExtCase;
        const QString tmp = memoFile + tempSuffix();
        if (!writeNewFile(path(tmp), Dbf::emptyMemoFile(), 0666)
            || ::rename(nativePath(path(tmp)).constData(), nativePath(path(memoFile)).constData()) != 0) {
            const int err = errno;
            QFile::remove(path(tmp));
            undo();
            return failErrno(err, QStringLiteral("%1; its memo file cannot be written").arg(what));
        }
        made.append(memoFile);
    }

    // The new table, under a temporary name beside the old one.
    const QString tempFile = targetFile + tempSuffix();
    Fd out;
    out.fd = ::open(nativePath(path(tempFile)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        const int err = errno;
        undo();
        return failErrno(err, QStringLiteral("%1; no new file can be written in %2").arg(what, Quoted(dir_)));
    }
    made.prepend(tempFile);
    if (source)
        ::fchmod(out.fd, st.st_mode & 07777);

    const Dbf::CopyResult copied = Dbf::copyRecords(in.fd, source ? &*source : nullptr, target, sourceOf, out.fd,
                                                    [this](qint64 done, qint64 total) { reportProgress(done, total); });
    if (!copied.ioOk) {
        undo();
        return failErrno(copied.ioErrno, QStringLiteral("%1; %2 failed").arg(what, copied.ioWhat));
    }
    if (copied.lostTotal() > 0) {
        undo();
        return fail(DbStatus::DataLoss,
                    QStringLiteral("%1, nothing was changed: %2.").arg(what, lostValuesMessage(target, copied)));
    }
    if (::fsync(out.fd) != 0 || ::close(out.fd) != 0) {
        out.fd = -1;
        const int err = errno;
        undo();
        return failErrno(err, QStringLiteral("%1; the new file cannot be flushed to disk").arg(what));
    }
    out.fd = -1;

    // Read it back as any reader would before it replaces anything.
    QString why;
    const auto written = Dbf::readLayout(path(tempFile), &why);
    if (!written || !Dbf::shapelibFields(path(tempFile), *written, &why)) {
        undo();
        return fail(DbStatus::IoError, QStringLiteral("%1; the new file does not read back: %2.").arg(what, why));
    }

    if (::rename(nativePath(path(tempFile)).constData(), nativePath(path(targetFile)).constData()) != 0) {
        const int err = errno;
        undo();
        return failErrno(err, QStringLiteral("%1; the new file cannot replace the old one").arg(what));
    }
    syncDir(dir_);
    resetEdit();

    if (renaming) {
        QStringList stuck;
        for (const QString &old : QStringList{sourceFile} + movedCompanions)
            if (!QFile::remove(path(old)))
                stuck.append(old);
        syncDir(dir_);
        if (!stuck.isEmpty())
            return fail(DbStatus::Warning, QStringLiteral("Table %1 was built, but %2 could not be removed.")
                                               .arg(Quoted(tableName), stuck.join(QStringLiteral(", "))));
    }
    return ok();
}

qint16 DbaseDriver::DeleteTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    const Found found = findTable(tableName);
    if (found.matches == 0)
        return fail(DbStatus::NotFound,
                    QStringLiteral("There is no table %1 in %2.").arg(Quoted(tableName), Quoted(location())));
    if (found.matches > 1)
        return fail(DbStatus::Failed, QStringLiteral("More than one file in %1 is named %2 in some letter case; "
                                                     "rename all but one of them.")
                                          .arg(Quoted(dir_), Quoted(tableName + QStringLiteral(".dbf"))));
    if (::unlink(nativePath(path(found.fileName)).constData()) != 0)
        return failErrno(errno, QStringLiteral("Table %1 cannot be deleted").arg(Quoted(tableName)));
    if (edit_ == Edit::Existing && editFile_ == found.fileName)
        resetEdit();
    const QString base = baseOf(found.fileName);
    QStringList rest;
    for (const QString &ext : kCompanionExts) {
        const QString c = findEntry(dir_, base + QLatin1Char('.') + ext);
        if (!c.isEmpty())
            rest.append(c);
    }
    for (const QString &n : QStringList{found.fileName} + rest) {
        const QString left = findEntry(dir_, n + tempSuffix());
        if (!left.isEmpty())
            rest.append(left);
    }
    QStringList stuck;
    for (const QString &c : rest)
        if (!QFile::remove(path(c)))
            stuck.append(c);
    syncDir(dir_);
    if (!stuck.isEmpty())
        return fail(DbStatus::Warning, QStringLiteral("Table %1 was deleted, but %2 could not be removed.")
                                           .arg(Quoted(tableName), stuck.join(QStringLiteral(", "))));
    return ok();
}

qint16 DbaseDriver::CloseDatabase()
{
    open_ = false;
    dir_.clear();
    singleFile_.clear();
    resetEdit();
    return ok();
}

QString DbaseDriver::GetErrorText(qint16 status)
{
    if (status == lastStatus_ && !lastError_.isEmpty())
        return lastError_;
    switch (status) {
    case DbStatus::OK:
        return QString();
    case DbStatus::NotOpen:
        return QStringLiteral("No dBASE database is open.");
    case DbStatus::NotFound:
        return QStringLiteral("The table or database does not exist.");
    case DbStatus::AlreadyExists:
        return QStringLiteral("The table or database exists already.");
    case DbStatus::BadFile:
        return QStringLiteral("The file cannot be read as a dBASE table.");
    default:
        return QStringLiteral("The dBASE operation failed.");
    }
}
