#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/BuildPlans.h"
#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/dbase/DbfCharset.h"
#include "engine/dbase/DbfCopy.h"
#include "engine/dbase/DbfFileNames.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/dbase/DbfShapelib.h"
#include "engine/TypeText.h"
#include "engine/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Messages::Quoted;
using namespace Files;
using Dbf::extLike;
using Dbf::isDbfName;

// A field's type as a plan shows it: "Character(20)", "Numeric(9,2)", "Date".
QString typeText(const Dbf::Field &f)
{
    const Dbf::TypeSpec *t = Dbf::typeByLetter(f.type);
    if (!t)
        return QStringLiteral("type %1").arg(QLatin1Char(f.type));
    const FieldTypeRow row{qint16(t->code), QString::fromLatin1(t->description), t->defaultSize, t->maxSize,
                           t->varyingSize, t->decimalPoint};
    return TypeText::Full(&row, {f.text, t->code, f.length, f.decimals});
}

std::optional<QByteArray> readSmallFile(const QString &path)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray buf(qsizetype(qMin<off_t>(st.st_size, 4096)), '\0');
    if (!buf.isEmpty() && !readAt(fd.get(), buf.data(), size_t(buf.size()), 0))
        return std::nullopt;
    return buf;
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
        reasons.append(QStringLiteral("field %1 cannot become %2, because %3").arg(Quoted(to.text), kind, reason));
    }
    return reasons.join(QStringLiteral("; "));
}

} // namespace

DbaseDriver::DbaseDriver(Mode mode) : mode_(mode) {}
DbaseDriver::~DbaseDriver() = default;

qint16 DbaseDriver::fail(qint16 status, const QString &message)
{
    errors_.insert(status, message);
    return status;
}

qint16 DbaseDriver::failErrno(int err, const QString &what)
{
    qint16 status = DbStatus::IoError;
    if (err == EACCES || err == EPERM || err == EROFS)
        status = DbStatus::ReadOnly;
    else if (err == ENOENT)
        status = DbStatus::NotFound;
    return fail(status, QStringLiteral("%1: %2.").arg(what, reasonOf(err)));
}

qint16 DbaseDriver::ok()
{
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
    renames_.clear();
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

QString DbaseDriver::tableNameOf(const QString &fileName) const
{
    return mode_ == Mode::Folder ? fileName.left(fileName.size() - 4) : singleTableName();
}

// The folder's entries. A one-file database whose folder cannot be listed
// still knows its own files by name.
std::optional<Folder> DbaseDriver::entries()
{
    if (auto list = listFolder(dir_))
        return Folder(std::move(*list));
    const int err = errno;
    if (mode_ == Mode::SingleTable) {
        QStringList known;
        const QString base = baseOf(singleFile_);
        for (const QString &n : QStringList{singleFile_} + QStringList{base + QStringLiteral(".dbt"),
                                                                        base + QStringLiteral(".DBT"),
                                                                        base + QStringLiteral(".cpg"),
                                                                        base + QStringLiteral(".CPG")}) {
            struct stat st {};
            if (::lstat(native(path(n)).constData(), &st) == 0)
                known.append(n);
        }
        return Folder(known);
    }
    fail(DbStatus::BadFile, QStringLiteral("The folder %1 cannot be read: %2.").arg(Quoted(dir_), reasonOf(err)));
    return std::nullopt;
}

// The tables among the entries: files named *.dbf in any letter case, and
// links named so, even when they lead nowhere (they are listed as unreadable).
QStringList DbaseDriver::tableFiles(const Folder &folder) const
{
    if (mode_ == Mode::SingleTable) {
        struct stat st {};
        return ::lstat(native(path(singleFile_)).constData(), &st) == 0 ? QStringList{singleFile_} : QStringList{};
    }
    QStringList files;
    for (const QString &e : folder.entries()) {
        if (!isDbfName(e))
            continue;
        struct stat st {};
        const QByteArray p = native(path(e));
        if (::stat(p.constData(), &st) == 0 ? S_ISREG(st.st_mode)
                                            : ::lstat(p.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            files.append(e);
    }
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return files;
}

DbaseDriver::Found DbaseDriver::findTable(const Folder &folder, const QString &tableName) const
{
    const QStringList files = tableFiles(folder);
    QStringList names;
    for (const QString &f : files)
        names.append(tableNameOf(f));
    // Also as a listing shows a name whose file name holds bytes that are no UTF-8.
    const Names::Match m = Names::FindShown(names, tableName);
    Found found;
    found.matches = int(m.candidates.size());
    if (m.index >= 0) {
        found.fileName = files.at(m.index);
        found.matches = 1;
    }
    return found;
}

qint16 DbaseDriver::notFoundOrAmbiguous(const Found &found, const QString &tableName)
{
    if (found.matches == 0)
        return fail(DbStatus::NotFound,
                    QStringLiteral("There is no table %1 in %2.").arg(Quoted(tableName), Quoted(location())));
    return fail(DbStatus::Failed, QStringLiteral("More than one file in %1 is named %2 in some letter case; "
                                                 "rename all but one of them.")
                                      .arg(Quoted(dir_), Quoted(tableName + QStringLiteral(".dbf"))));
}

// The text of a table's .cpg file, if it has one.
std::optional<QByteArray> DbaseDriver::cpgOf(const QString &fileName, const Folder &folder) const
{
    const QString cpgFile = folder.find(baseOf(fileName) + QStringLiteral(".cpg"));
    return cpgFile.isEmpty() ? std::nullopt : readSmallFile(path(cpgFile));
}

DbaseDriver::Charset DbaseDriver::charsetFor(const FieldRows &fields, const FieldRenames &renames)
{
    auto beyondAscii = [](const QString &name) {
        return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() >= 0x80; });
    };
    for (const FieldRow &f : fields)
        if (beyondAscii(f.name))
            return Charset::Full;
    for (const FieldRename &r : renames)
        if (beyondAscii(r.to))
            return Charset::Full;
    return Charset::ForNames;
}

DbaseDriver::Table DbaseDriver::readTable(const QString &fileName, const Folder &folder, int fd, Charset charset) const
{
    Table t;
    const QString p = path(fileName);
    Fd own;
    if (fd < 0) {
        own.reset(::open(native(p).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!own) {
            const int err = errno;
            const QString target = QFile::symLinkTarget(p);
            t.why = err == ENOENT && !target.isEmpty()
                        ? QStringLiteral("it is a link to %1, which does not exist").arg(Quoted(target))
                        : QStringLiteral("it cannot be opened (%1)").arg(reasonOf(err));
            return t;
        }
        fd = own.get();
    }
    t.cpg = cpgOf(fileName, folder);
    t.layout = Dbf::readLayout(fd, &t.why, t.cpg);
    if (t.layout && !Dbf::shapelibAgrees(p, *t.layout, &t.why))
        t.layout.reset();
    if (t.layout && !t.layout->charset.known() && (charset == Charset::Full || Dbf::namesAwaitCharset(*t.layout))) {
        Fd memo;
        if (t.layout->hasMemo())
            if (const QString memoFile = folder.find(baseOf(fileName) + QStringLiteral(".dbt")); !memoFile.isEmpty())
                memo.reset(::open(native(path(memoFile)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!Dbf::settleCharset(fd, *t.layout, memo.get(), &t.why))
            t.layout.reset();
    }
    return t;
}

// A table name becomes a file name: it must stay one plain name in the folder.
bool DbaseDriver::checkTableName(const QString &tableName)
{
    QString why;
    if (tableName.trimmed().isEmpty())
        why = QStringLiteral("A table needs a name.");
    else if (tableName.size() > 200)
        why = QStringLiteral("The table name %1 is too long for a file name.")
                  .arg(Quoted(tableName.left(40) + QStringLiteral("...")));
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
    const QString abs = absoluteText(dbName);
    struct stat st {};
    if (dbName.isEmpty() || ::stat(native(abs).constData(), &st) != 0)
        return fail(DbStatus::NotFound, QStringLiteral("%1 does not exist.").arg(Quoted(dbName)));
    const bool isDir = S_ISDIR(st.st_mode);
    if (mode_ == Mode::Folder) {
        if (!isDir)
            return fail(DbStatus::NotFound, QStringLiteral("%1 is not a folder.").arg(Quoted(dbName)));
        if (!listFolder(abs))
            return fail(DbStatus::BadFile,
                        QStringLiteral("The folder %1 cannot be read: %2.").arg(Quoted(dbName), reasonOf(errno)));
        dir_ = abs;
    } else {
        if (isDir)
            return fail(DbStatus::NotFound, QStringLiteral("%1 is a folder, not a dBASE table.").arg(Quoted(dbName)));
        Fd fd(::open(native(abs).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return fail(DbStatus::BadFile,
                        QStringLiteral("The table %1 cannot be read: %2.").arg(Quoted(dbName), reasonOf(errno)));
        const qsizetype slash = abs.lastIndexOf(QLatin1Char('/'));
        dir_ = slash > 0 ? abs.left(slash) : QStringLiteral("/");
        singleFile_ = abs.mid(slash + 1);
    }
    open_ = true;
    finishInterruptedCopies();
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
            const auto list = listFolder(fi.absoluteFilePath());
            if (!list)
                return fail(DbStatus::BadFile,
                            QStringLiteral("The folder %1 cannot be read: %2.").arg(Quoted(dbName), reasonOf(errno)));
            for (const QString &e : *list)
                if (isDbfName(e))
                    return fail(DbStatus::AlreadyExists,
                                QStringLiteral("The folder %1 already holds dBASE tables; open it instead.")
                                    .arg(Quoted(dbName)));
        } else if (!QDir().mkpath(dbName)) {
            return fail(DbStatus::IoError, QStringLiteral("The folder %1 cannot be made.").arg(Quoted(dbName)));
        }
        dir_ = QFileInfo(dbName).absoluteFilePath();
    } else {
        struct stat st {};
        if (::lstat(native(absoluteText(dbName)).constData(), &st) == 0)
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
    if (!open_) {
        notOpen();
        return defs;
    }
    const auto list = entries();
    if (!list)
        return defs;
    QStringList names;
    QStringList problems;
    for (const QString &file : tableFiles(*list)) {
        names.append(tableNameOf(file));
        const Table t = readTable(file, *list);
        std::optional<FieldRows> rows;
        if (t.layout)
            rows = Dbf::toFieldRows(*t.layout);
        else
            problems.append(QStringLiteral("%1: %2").arg(file, t.why));
        defs.fields.append(rows);
        defs.errors.append(t.layout ? QString() : t.why);
        defs.indexes.append(std::nullopt);
    }
    defs.tableNames = names;
    defs.extra = problems;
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
    const auto list = entries();
    if (!list)
        return DbStatus::BadFile;
    const Found found = findTable(*list, tableName);
    if (found.fileName.isEmpty())
        return notFoundOrAmbiguous(found, tableName);
    const Table t = readTable(found.fileName, *list);
    if (!t.layout)
        return fail(DbStatus::BadFile, QStringLiteral("Table %1 cannot be read: %2.").arg(Quoted(tableName), t.why));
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
        if (!Names::SameFolded(tableName, singleTableName()))
            return fail(DbStatus::BadName, QStringLiteral("This database holds one table, %1, named after its file.")
                                               .arg(Quoted(singleTableName())));
        if (QFileInfo::exists(path(singleFile_)))
            return fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(tableName)));
        editFile_ = singleFile_;
    } else {
        if (!checkTableName(tableName))
            return DbStatus::BadName;
        const auto list = entries();
        if (!list)
            return DbStatus::BadFile;
        if (findTable(*list, tableName).matches > 0)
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
    // An existing table's fields are checked against it as it is now; the
    // build checks them again against what it finds then.
    Table t;
    if (edit_ == Edit::Existing) {
        const auto list = entries();
        if (!list)
            return DbStatus::BadFile;
        t = readTable(editFile_, *list, -1, charsetFor(fields, renames_));
        if (!t.layout)
            return fail(DbStatus::BadFile, QStringLiteral("Table %1 cannot be read: %2.").arg(Quoted(editName_), t.why));
    }
    FieldRows checked = fields;
    QString why;
    if (!Dbf::checkFieldList(checked, t.layout ? &*t.layout : nullptr, &why, renames_))
        return fail(DbStatus::BadField, QStringLiteral("Table %1: %2").arg(Quoted(editName_), why));
    fields_ = checked;
    return ok();
}

qint16 DbaseDriver::SetRenameList(const FieldRenames &renames)
{
    if (!open_)
        return notOpen();
    if (renames.isEmpty()) {
        renames_.clear();
        return ok();
    }
    if (edit_ != Edit::Existing)
        return fail(DbStatus::NoTable,
                    QStringLiteral("Fields can be renamed only in a table that exists; select it first."));
    QSet<QString> froms, tos;
    for (const FieldRename &r : renames) {
        if (r.from.isEmpty() || r.to.trimmed().isEmpty())
            return fail(DbStatus::BadField,
                        QStringLiteral("A rename in table %1 lacks a field name.").arg(Quoted(editName_)));
        if (froms.contains(Names::Upper(r.from)))
            return fail(DbStatus::BadField, QStringLiteral("Field %1 of table %2 is renamed twice.")
                                                .arg(Quoted(r.from), Quoted(editName_)));
        if (tos.contains(Names::Upper(r.to)))
            return fail(DbStatus::BadField, QStringLiteral("Two fields of table %1 are renamed to %2.")
                                                .arg(Quoted(editName_), Quoted(r.to)));
        froms.insert(Names::Upper(r.from));
        tos.insert(Names::Upper(r.to));
    }
    const FieldRenames before = renames_;
    renames_ = renames;
    // A field list given already is checked again with the renames.
    if (fields_) {
        const std::optional<FieldRows> given = fields_;
        if (const qint32 st = SetFieldList(*given); st != DbStatus::OK) {
            renames_ = before;
            fields_ = given;
            return qint16(st);
        }
    }
    return ok();
}

QString DbaseDriver::CheckField(const FieldRow &field, const QString &tableName)
{
    // An existing table's field is checked against the table as it is now:
    // its code page, and what a stored field keeps.
    Table t;
    if (open_ && !tableName.isEmpty())
        if (const auto list = entries()) {
            const Found found = findTable(*list, tableName);
            if (!found.fileName.isEmpty())
                t = readTable(found.fileName, *list, -1, charsetFor({field}, {}));
        }
    FieldRow f = field;
    QString why;
    if (Dbf::checkField(f, t.layout ? &*t.layout : nullptr, &why))
        return {};
    // The list's sentences name the field after the table; on its own it
    // begins the sentence.
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    return why;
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

// Opens the table a build starts from and takes its lock; a build of the
// same table that runs now is waited for, briefly. The file is checked
// again once the lock is held: it may have been replaced meanwhile.
qint16 DbaseDriver::openSource(const QString &fileName, const Folder &folder, const QString &what, Source *src,
                               Charset charset)
{
    const QString p = path(fileName);
    for (;;) {
        src->fd.reset(::open(native(p).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!src->fd)
            return failErrno(errno, QStringLiteral("%1; %2 cannot be opened").arg(what, Quoted(fileName)));
        if (!lock(src->fd.get(), lockWaitMs_)) {
            if (errno == EWOULDBLOCK)
                return fail(DbStatus::Busy,
                            QStringLiteral("%1: it is locked by another program that is changing it. Try again "
                                           "when that has finished.")
                                .arg(what));
            return failErrno(errno, QStringLiteral("%1; %2 cannot be locked").arg(what, Quoted(fileName)));
        }
        struct stat now {};
        if (::fstat(src->fd.get(), &src->st) == 0 && ::stat(native(p).constData(), &now) == 0
            && now.st_dev == src->st.st_dev && now.st_ino == src->st.st_ino)
            break;
    }

    char real[PATH_MAX];
    if (!::realpath(native(p).constData(), real))
        return failErrno(errno, QStringLiteral("%1; %2 cannot be followed").arg(what, Quoted(fileName)));
    const QString realPath = fromNative(real);
    src->realDir = QFileInfo(realPath).absolutePath();
    src->realName = QFileInfo(realPath).fileName();
    struct stat link {};
    if (::lstat(native(p).constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        QByteArray text(PATH_MAX, '\0');
        const ssize_t n = ::readlink(native(p).constData(), text.data(), size_t(text.size()));
        if (n > 0)
            src->linkText = fromNative(text.left(n).constData());
    }
    src->readOnly = ::faccessat(AT_FDCWD, real, W_OK, AT_EACCESS) != 0 || (src->st.st_mode & 0222) == 0;

    Table t = readTable(fileName, folder, src->fd.get(), charset);
    if (!t.layout)
        return fail(DbStatus::BadFile, QStringLiteral("%1: %2 cannot be read: %3.").arg(what, Quoted(fileName), t.why));
    src->layout = std::move(t.layout);
    src->cpg = t.cpg;
    return DbStatus::OK;
}

// Temporary files of builds that did not finish, for the given names.
void DbaseDriver::removeTempLeftovers(const QString &dir, const QStringList &names)
{
    const auto list = listFolder(dir);
    if (!list)
        return;
    for (const QString &e : *list)
        for (const QString &n : names)
            if (isTempOf(e, n)) {
                removeUnlocked(dir + QLatin1Char('/') + e);
                break;
            }
}

// The other names of `entry` among the files with extension `ext`: hard
// links that a rename which did not finish leaves behind.
QStringList DbaseDriver::linksOf(const Folder &folder, const QString &entry, const QString &ext) const
{
    QStringList out;
    struct stat st {};
    if (::lstat(native(path(entry)).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2)
        return out;
    for (const QString &other : folder.entries()) {
        struct stat os {};
        if (other != entry && other.endsWith(QLatin1Char('.') + ext, Qt::CaseInsensitive)
            && ::lstat(native(path(other)).constData(), &os) == 0 && os.st_dev == st.st_dev && os.st_ino == st.st_ino)
            out.append(other);
    }
    return out;
}

// Files already named as companions of the table a build is about to make
// (a new table, or a rename's new name). The leftovers of a rename that did
// not finish (hard links to another table's companions) and empty memo
// files of a new table that did not finish are removed; anything else is
// left alone and the build refused, as it would join the table.
qint16 DbaseDriver::refuseReadOnly(const QString &what, const QString &fileName)
{
    return fail(DbStatus::ReadOnly, QStringLiteral("%1: its file %2 is read-only.").arg(what, Quoted(fileName)));
}

qint16 DbaseDriver::clearTargetCompanions(const QString &targetBase, const QString &sourceBase,
                                          const QStringList &exts, const Folder &folder, const QString &what,
                                          bool dry)
{
    for (const QString &ext : exts) {
        const QString e = folder.find(targetBase + QLatin1Char('.') + ext);
        if (e.isEmpty())
            continue;
        if (!sourceBase.isEmpty()) {
            const QString from = folder.find(sourceBase + QLatin1Char('.') + ext);
            if (!from.isEmpty() && sameFile(path(from), path(e)))
                continue; // linked by an earlier try of this rename
        }
        QString owner; // the table whose companion this file also is
        for (const QString &other : linksOf(folder, e, ext)) {
            owner = folder.find(other.left(other.size() - ext.size() - 1) + QStringLiteral(".dbf"));
            if (!owner.isEmpty())
                break;
        }
        if (!owner.isEmpty() && dry)
            continue; // the build would remove it
        if (!owner.isEmpty()) {
            // Only when no build of that table runs now, which may be the rename.
            Fd fd(::open(native(path(owner)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (fd && !lock(fd.get(), lockWaitMs_))
                return fail(DbStatus::Busy, QStringLiteral("%1: table %2 is being renamed to it by another program. "
                                                           "Try again when that has finished.")
                                                .arg(what, Quoted(tableNameOf(owner))));
            if (::unlink(native(path(e)).constData()) != 0)
                return failErrno(errno, QStringLiteral("%1; %2 cannot be removed").arg(what, Quoted(e)));
            continue;
        }
        if (sourceBase.isEmpty() && ext == QLatin1String("dbt") && linksOf(folder, e, ext).isEmpty()
            && readSmallFile(path(e)) == Dbf::emptyMemoFile()) {
            if (!dry)
                ::unlink(native(path(e)).constData());
            continue;
        }
        return fail(DbStatus::AlreadyExists,
                    QStringLiteral("%1: the folder already holds %2, which would become part of it. Move or "
                                   "delete that file first.")
                        .arg(what, Quoted(e)));
    }
    return DbStatus::OK;
}

// Gives each sibling file of `sourceBase` a second name under `targetBase`:
// a hard link, or a flushed copy where links are not possible. Every name
// made is added to `made`, every sibling found to `moved`.
qint16 DbaseDriver::linkCompanions(const QString &sourceBase, const QString &targetBase, const Folder &folder,
                                   const QString &what, QStringList *made, QStringList *moved)
{
    for (const QString &ext : Dbf::siblingExts()) {
        const QString from = folder.find(sourceBase + QLatin1Char('.') + ext);
        if (from.isEmpty())
            continue;
        moved->append(from);
        const QString existing = folder.find(targetBase + QLatin1Char('.') + ext);
        if (!existing.isEmpty() && sameFile(path(from), path(existing)))
            continue; // linked by an earlier try that did not finish
        if (!existing.isEmpty())
            return fail(DbStatus::AlreadyExists,
                        QStringLiteral("%1: the folder already holds %2, which would become part of it. Move or "
                                       "delete that file first.")
                            .arg(what, Quoted(existing)));
        const QString to = targetBase + from.mid(sourceBase.size());
        if (!linkOrCopy(path(from), path(to)))
            return failErrno(errno, QStringLiteral("%1; %2 cannot be given its new name").arg(what, Quoted(from)));
        made->append(to);
    }
    return DbStatus::OK;
}

// One build, from its start to the new file in place.
struct DbaseDriver::Build {
    QString table;
    QString what; // "Table "T" was not built"
    QString sourceFile, targetFile, sourceBase, targetBase;
    bool renaming = false;
    Folder folder;
    Source src;
    Fd folderLock;
    Dbf::Layout target;
    std::vector<int> sourceOf;
    std::vector<bool> renamed;
    QString tempPath;
    QStringList made;  // names this build made; removed again if it does not go through
    QStringList moved; // a renamed table's siblings, removed once it went through

    const Dbf::Layout *source() const { return src.layout ? &*src.layout : nullptr; }
};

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
    b.sourceFile = edit_ == Edit::Existing ? editFile_ : QString();
    if (mode_ == Mode::SingleTable) {
        if (!Names::SameFolded(b.table, singleTableName()))
            return fail(DbStatus::Unsupported,
                        QStringLiteral("The table of a one-file database is named after its file (%1); it cannot "
                                       "become %2.")
                            .arg(Quoted(singleTableName()), Quoted(b.table)));
        b.targetFile = singleFile_;
    } else if (edit_ == Edit::Existing && Names::SameFolded(b.table, editName_)) {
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
        const qint16 st = openSource(b.sourceFile, b.folder, b.what, &b.src, charsetFor(*fields_, renames_));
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
    FieldRows rows = *fields_;
    QString why;
    auto checked = Dbf::checkFieldList(rows, source, &why, renames_);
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
        return fail(DbStatus::DataLoss,
                    QStringLiteral("%1, nothing was changed: %2.").arg(b.what, lostValuesMessage(b.target, copied)));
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
    if (edit_ == Edit::None)
        return fail(DbStatus::NoTable, QStringLiteral("Select or create a table before building it."));
    if (!fields_)
        return fail(DbStatus::NoTable, QStringLiteral("No fields were handed over for table %1.").arg(Quoted(tableName)));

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

void DbaseDriver::planChanges(const Build &b, BuildPlan &out) const
{
    using BuildPlans::Change;
    using Kind = PlanChange::Kind;
    const Dbf::Layout *source = b.source();
    if (!source) {
        out.strategy = BuildPlan::Strategy::Create;
        for (const Dbf::Field &f : b.target.fields)
            out.changes << Change(Kind::Add, f.text, {}, typeText(f));
        return;
    }
    out.from = tableNameOf(b.sourceFile);
    out.records = source->recordCount;
    out.strategy = unchanged(b) ? BuildPlan::Strategy::None : BuildPlan::Strategy::Rebuild;
    if (b.renaming)
        out.changes << Change(Kind::RenameTable, {}, out.from, b.table);
    std::vector<bool> kept(source->fields.size(), false);
    for (int j : b.sourceOf)
        if (j >= 0)
            kept[size_t(j)] = true;
    for (size_t j = 0; j < kept.size(); ++j)
        if (!kept[j])
            out.changes << Change(Kind::Drop, source->fields[j].text, typeText(source->fields[j]));
    QList<int> oldPositions;
    for (size_t i = 0; i < b.target.fields.size(); ++i) {
        const int j = b.sourceOf[i];
        oldPositions << j;
        // A stored name written anew (also in other capitals) is a rename.
        if (j >= 0 && (b.renamed[i] || b.target.fields[i].name != source->fields[size_t(j)].name))
            out.changes << Change(Kind::Rename, b.target.fields[i].text, source->fields[size_t(j)].text,
                                  b.target.fields[i].text);
    }
    for (size_t i = 0; i < b.target.fields.size(); ++i) {
        const int j = b.sourceOf[i];
        if (j < 0 || Dbf::sameStorage(source->fields[size_t(j)], b.target.fields[i]))
            continue;
        const Dbf::Field &from = source->fields[size_t(j)];
        const Dbf::Field &to = b.target.fields[i];
        out.changes << Change(from.type == to.type ? Kind::Resize : Kind::Retype, to.text, typeText(from), typeText(to));
    }
    for (size_t i = 0; i < b.target.fields.size(); ++i)
        if (b.sourceOf[i] < 0)
            out.changes << Change(Kind::Add, b.target.fields[i].text, {}, typeText(b.target.fields[i]));
    for (int i : BuildPlans::Moved(oldPositions))
        out.changes << Change(Kind::Move, b.target.fields[size_t(i)].text, QString::number(oldPositions[i] + 1),
                              QString::number(i + 1));
}

// The values the user needs to know of: those a removed field holds, and
// those a changed field could not keep (the build would refuse them). The
// records are read only when a field is removed, or changed in a way that
// can lose a value; a Character field made wider never does.
qint16 DbaseDriver::countValues(const Build &b, BuildPlan &out)
{
    const Dbf::Layout *source = b.source();
    if (!source)
        return DbStatus::OK;
    std::vector<int> dropped;
    std::vector<bool> kept(source->fields.size(), false);
    for (int j : b.sourceOf)
        if (j >= 0)
            kept[size_t(j)] = true;
    for (size_t j = 0; j < kept.size(); ++j)
        if (!kept[j])
            dropped.push_back(int(j));
    bool risky = false;
    for (size_t i = 0; i < b.target.fields.size(); ++i) {
        const int j = b.sourceOf[i];
        if (j < 0)
            continue;
        const Dbf::Field &from = source->fields[size_t(j)];
        const Dbf::Field &to = b.target.fields[i];
        risky = risky || !(Dbf::sameStorage(from, to) || (from.type == 'C' && to.type == 'C' && to.length >= from.length));
    }
    if (dropped.empty() && !risky)
        return DbStatus::OK;
    Dbf::Layout target = b.target;
    const Dbf::CopyResult scan = Dbf::copyRecords(b.src.fd.get(), source, target, b.sourceOf, -1, {}, dropped);
    if (!scan.ioOk)
        return failErrno(scan.ioErrno, QStringLiteral("%1; %2 failed").arg(b.what, scan.ioWhat));
    size_t d = 0;
    for (PlanChange &c : out.changes) {
        if (c.kind == PlanChange::Kind::Drop)
            c.values = scan.filled[d++];
        if (c.kind == PlanChange::Kind::Resize || c.kind == PlanChange::Kind::Retype)
            for (size_t i = 0; i < target.fields.size(); ++i)
                if (target.fields[i].text == c.field && scan.lost[i] > 0)
                    c.values = scan.lost[i];
    }
    if (scan.lostTotal() > 0)
        return fail(DbStatus::DataLoss,
                    QStringLiteral("%1, nothing was changed: %2.").arg(b.what, lostValuesMessage(target, scan)));
    return DbStatus::OK;
}

// The build's own steps up to the point where it would write, then the
// counts; nothing is written or removed.
BuildPlan DbaseDriver::PlanBuild(const QString &tableName)
{
    BuildPlan out;
    out.table = tableName;
    auto refuse = [&](qint16 status) {
        out.status = status;
        out.refusal = GetErrorText(status);
        return out;
    };
    if (!open_)
        return refuse(notOpen());
    if (edit_ == Edit::None)
        return refuse(fail(DbStatus::NoTable, QStringLiteral("Select or create a table before building it.")));
    if (!fields_)
        return refuse(fail(DbStatus::NoTable,
                           QStringLiteral("No fields were handed over for table %1.").arg(Quoted(tableName))));
    Build b;
    b.table = tableName;
    if (const qint16 st = startBuild(b))
        return refuse(st);
    if (b.source() && !b.renaming)
        out.table = tableNameOf(b.targetFile);
    if (const qint16 st = planLayout(b))
        return refuse(st);
    planChanges(b, out);
    if (out.strategy == BuildPlan::Strategy::None)
        return out;
    if (const qint16 st = checkWritable(b))
        return refuse(st);
    if (const qint16 st = checkMemo(b))
        return refuse(st);
    if (b.sourceFile.isEmpty() || b.renaming) {
        if (const qint16 st = clearTargetCompanions(b.targetBase, b.sourceBase, Dbf::siblingExts(), b.folder, b.what, true))
            return refuse(st);
    }
    if (const qint16 st = countValues(b, out))
        return refuse(st);
    return out;
}

qint16 DbaseDriver::DeleteTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    const auto list = entries();
    if (!list)
        return DbStatus::BadFile;
    const Found found = findTable(*list, tableName);
    if (found.fileName.isEmpty())
        return notFoundOrAmbiguous(found, tableName);
    const QString what = QStringLiteral("Table %1 cannot be deleted").arg(Quoted(tableName));
    const QString file = found.fileName;

    // Not while a build of it runs; not when its file is read-only.
    Fd fd(::open(native(path(file)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd) {
        if (!lock(fd.get(), lockWaitMs_))
            return fail(DbStatus::Busy, QStringLiteral("%1: it is locked by another program that is changing it. Try "
                                                       "again when that has finished.")
                                            .arg(what));
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0
            && ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, native(path(file)).constData(), W_OK, AT_EACCESS) != 0))
            return refuseReadOnly(what, file);
    }

    // Its companions, and names left linked to them by a rename that did not
    // finish (they belong to no table).
    const QString base = baseOf(file);
    QStringList rest;
    for (const QString &ext : Dbf::companionExts()) {
        const QString c = list->find(base + QLatin1Char('.') + ext);
        if (c.isEmpty())
            continue;
        rest.append(c);
        for (const QString &other : linksOf(*list, c, ext))
            if (list->find(other.left(other.size() - ext.size() - 1) + QStringLiteral(".dbf")).isEmpty())
                rest.append(other);
    }

    if (::unlink(native(path(file)).constData()) != 0)
        return failErrno(errno, what);
    if (edit_ == Edit::Existing && editFile_ == file)
        resetEdit();
    QStringList tempNames{file};
    for (const QString &ext : Dbf::companionExts())
        tempNames.append(base + QLatin1Char('.') + ext);
    removeTempLeftovers(dir_, tempNames);
    QStringList stuck;
    for (const QString &c : rest)
        if (::unlink(native(path(c)).constData()) != 0)
            stuck.append(c);
    syncDir(dir_);
    if (!stuck.isEmpty())
        return fail(DbStatus::Warning, QStringLiteral("Table %1 was deleted, but %2 could not be removed.")
                                           .arg(Quoted(tableName), stuck.join(QStringLiteral(", "))));
    // A shapefile's geometry is more than the table: it stays, and is named.
    QStringList kept;
    if (const auto now = entries())
        for (const QString &ext : Dbf::siblingExts())
            if (!Dbf::companionExts().contains(ext))
                if (const QString f = now->find(base + QLatin1Char('.') + ext); !f.isEmpty())
                    kept.append(f);
    if (!kept.isEmpty())
        return fail(DbStatus::Warning, QStringLiteral("Table %1 was deleted; %2 stayed in the folder. A new table of "
                                                      "that name is refused while they are there.")
                                           .arg(Quoted(tableName), kept.join(QStringLiteral(", "))));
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
    if (status == DbStatus::OK)
        return QString();
    const auto it = errors_.constFind(status);
    if (it != errors_.constEnd())
        return *it;
    switch (status) {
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
