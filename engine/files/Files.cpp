#include "engine/files/Files.h"

#include "engine/Names.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace Files {

Fd &Fd::operator=(Fd &&o) noexcept
{
    if (this != &o)
        reset(o.release());
    return *this;
}

int Fd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool Fd::close()
{
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

bool readAt(int fd, void *buf, size_t n, off_t offset)
{
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the file ended early (or shrank while it was read)
            return false;
        }
        p += got;
        n -= size_t(got);
        offset += got;
    }
    return true;
}

bool writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        p += put;
        n -= size_t(put);
    }
    return true;
}

QByteArray native(const QString &path)
{
    return Names::ToBytes(path);
}

QString fromNative(const char *bytes)
{
    return Names::FromBytes(bytes, int(std::strlen(bytes)));
}

QString absoluteText(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

std::optional<QStringList> listFolder(const QString &dir)
{
    DIR *d = ::opendir(native(dir).constData());
    if (!d)
        return std::nullopt;
    QStringList out;
    errno = 0;
    while (const dirent *e = ::readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        out.append(fromNative(n));
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    return out;
}

Folder::Folder(QStringList entries) : entries_(std::move(entries))
{
    exact_.reserve(entries_.size());
    folded_.reserve(entries_.size());
    for (int i = 0; i < entries_.size(); ++i) {
        exact_.insert(entries_.at(i), i);
        const QString key = Names::Upper(entries_.at(i));
        if (!folded_.contains(key))
            folded_.insert(key, i);
    }
}

QString Folder::find(const QString &name) const
{
    // File names fold as the program's names do, so "Straße.DBT" belongs
    // to the table "STRAßE".
    if (const auto it = exact_.constFind(name); it != exact_.constEnd())
        return entries_.at(*it);
    if (const auto it = folded_.constFind(Names::Upper(name)); it != folded_.constEnd())
        return entries_.at(*it);
    return {};
}

bool syncDir(const QString &dir)
{
    Fd fd(::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false;
    return ::fsync(fd.get()) == 0;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa {}, sb {};
    return ::stat(native(a).constData(), &sa) == 0 && ::stat(native(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString baseOf(const QString &fileName)
{
    const int dot = int(fileName.lastIndexOf(QLatin1Char('.')));
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString reasonOf(int err)
{
    if (err == ENOSPC || err == EDQUOT)
        return QStringLiteral("the disk is full");
    return QString::fromLocal8Bit(std::strerror(err));
}

bool lock(int fd, int waitMs, bool shared)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // A file system without locks: builds run as they did before locks.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            return true;
        if (errno != EWOULDBLOCK || clock.elapsed() >= waitMs)
            return false;
        ::usleep(10 * 1000);
    }
}

bool removeUnlocked(const QString &path)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false; // a build that runs now is writing it
    return ::unlink(native(path).constData()) == 0;
}

bool isTempOf(const QString &entry, const QString &name)
{
    const QString suffix = tempSuffix();
    if (!entry.endsWith(suffix) || entry.size() < name.size() + suffix.size()
        || !Names::SameFolded(entry.left(name.size()), name))
        return false;
    const QString middle = entry.mid(name.size(), entry.size() - name.size() - suffix.size());
    if (middle.isEmpty())
        return true;
    if (middle.size() != 7 || middle.at(0) != QLatin1Char('.'))
        return false;
    for (QChar c : middle.mid(1))
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80))
            return false;
    return true;
}

Fd makeTemp(const QString &dir, const QString &name, mode_t mode, QString *tempName)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString random;
        for (int i = 0; i < 6; ++i)
            random += QLatin1Char(chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))]);
        const QString candidate = name + QLatin1Char('.') + random + tempSuffix();
        Fd fd(::open(native(dir + QLatin1Char('/') + candidate).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return fd;
        }
        ::flock(fd.get(), LOCK_EX | LOCK_NB); // new and unique: nobody else holds it
        *tempName = candidate;
        return fd;
    }
    errno = EEXIST;
    return Fd();
}

bool keepOwnerAndMode(int fd, const struct stat &like)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != like.st_uid || now.st_gid != like.st_gid) && ::fchown(fd, like.st_uid, like.st_gid) != 0)
        return false;
    // After the owner, which may clear the set-id bits.
    return ::fchmod(fd, like.st_mode & 07777) == 0;
}

bool placeNew(const QString &temp, const QString &to)
{
    const QByteArray from = native(temp);
    const QByteArray dest = native(to);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, dest.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link fails the same
    // way when the name is taken.
    if (::link(from.constData(), dest.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

bool linkOrCopy(const QString &from, const QString &to)
{
    const QByteArray src = native(from);
    if (::link(src.constData(), native(to).constData()) == 0)
        return true;
    if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV)
        return false;
    // No hard links here: a copy under a temporary name, then placed.
    Fd in(::open(src.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0)
        return false;
    const int slash = int(to.lastIndexOf(QLatin1Char('/')));
    const QString dir = to.left(slash);
    QString tempName;
    Fd out = makeTemp(dir, to.mid(slash + 1), 0600, &tempName);
    if (!out)
        return false;
    const QString temp = dir + QLatin1Char('/') + tempName;
    bool ok = keepOwnerAndMode(out.get(), st);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (off_t at = 0; ok;) {
        const ssize_t got = ::pread(in.get(), buf.data(), size_t(buf.size()), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = writeAll(out.get(), buf.constData(), size_t(got));
        at += got;
    }
    ok = ok && ::fsync(out.get()) == 0 && out.close() && placeNew(temp, to);
    if (!ok) {
        const int err = errno;
        ::unlink(native(temp).constData());
        errno = err;
    }
    return ok;
}

}
