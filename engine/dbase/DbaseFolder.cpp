// The folder of a dBASE database and the files in it: listing and finding
// tables, reading a table's header, the lock a build or copy takes on a
// table, and the companion files that belong to a table or travel with it.
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/dbase/DbfCharset.h"
#include "engine/dbase/DbfFileNames.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/dbase/DbfShapelib.h"
#include "engine/files/Files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Messages::Quoted;
using namespace Files;
using Dbf::isDbfName;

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

QString folderIdentity(const QString &dir)
{
    struct stat st {};
    if (::stat(native(dir).constData(), &st) != 0)
        return QStringLiteral("dbase:") + dir;
    return QStringLiteral("dbase:%1:%2").arg(st.st_dev).arg(st.st_ino);
}

} // namespace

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

qint16 DbaseDriver::refuseReadOnly(const QString &what, const QString &fileName)
{
    return fail(DbStatus::ReadOnly, QStringLiteral("%1: its file %2 is read-only.").arg(what, Quoted(fileName)));
}

// Files already named as companions of the table a build is about to make
// (a new table, or a rename's new name). The leftovers of a rename that did
// not finish (hard links to another table's companions) and empty memo
// files of a new table that did not finish are removed; anything else is
// left alone and the build refused, as it would join the table.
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

// A folder is one database; a one-file table is one of the tables beside it.
QString DbaseDriver::identityOf(const DbaseDriver &d)
{
    const QString folder = folderIdentity(d.dir_);
    return d.mode_ == Mode::SingleTable ? folder + QLatin1Char(':') + Names::Upper(d.singleFile_) : folder;
}
