#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/stat.h>

// The file-system steps a driver that keeps its tables in files takes, and
// a copy that makes such a database: listing a folder, locks, temporary
// files beside a target, placing them atomically, keeping a file's owner
// and mode.
namespace Files {

// An open file descriptor, closed (and its lock released) when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);
    // Closes it now and says whether the close went well.
    bool close();

private:
    int fd_ = -1;
};

// A path as the file system spells it, and back: bytes that are no UTF-8
// in a file name (an archive unpacked from Windows) survive the round trip.
QByteArray native(const QString &path);
QString fromNative(const char *bytes);
// A path made absolute as text alone: QFileInfo would spell a name that is
// no UTF-8 otherwise when it asks the file system.
QString absoluteText(const QString &path);

// Reads exactly `n` bytes at `offset`; false (errno set) on a short read or an error.
bool readAt(int fd, void *buf, size_t n, off_t offset);
// Writes all `n` bytes; false (errno set) on an error.
bool writeAll(int fd, const char *p, size_t n);

// Every entry of a folder but "." and ".."; nothing, with errno set, when
// the folder cannot be read.
std::optional<QStringList> listFolder(const QString &dir);

// A folder's entries as listed once, found by name in any letter case.
class Folder {
public:
    Folder() = default;
    explicit Folder(QStringList entries);
    const QStringList &entries() const { return entries_; }
    // The entry named `name`: spelt exactly so, else the first that differs
    // only in letter case (as Names folds it); empty when there is none.
    QString find(const QString &name) const;

private:
    QStringList entries_;
    QHash<QString, int> exact_;
    QHash<QString, int> folded_; // the first entry of each folded name
};

bool syncDir(const QString &dir);
bool sameFile(const QString &a, const QString &b);

// Takes an advisory lock on `fd`, exclusive unless `shared`, waiting up to
// `waitMs` for another holder to let go. False (errno EWOULDBLOCK) when it
// did not; true also where the file system has no locks.
bool lock(int fd, int waitMs, bool shared = false);

// "people" for "people.dbf".
QString baseOf(const QString &fileName);
// An errno in words a user can act on.
QString reasonOf(int err);

// Removes `path` when it is a file that no build holds locked; a build
// holds its temporary files locked for as long as it runs.
bool removeUnlocked(const QString &path);

// The suffix of every temporary file a build writes.
inline QString tempSuffix()
{
    return QStringLiteral(".vodbtmp");
}
// Whether `entry` is a temporary file written for `name` (this build's
// form "NAME.XXXXXX.vodbtmp" or the older "NAME.vodbtmp"); letter case aside.
bool isTempOf(const QString &entry, const QString &name);

// Creates a new file "NAME.XXXXXX.vodbtmp" in `dir` with `mode` (less the
// umask), exclusively, and locks it. Its name goes to `tempName`.
Fd makeTemp(const QString &dir, const QString &name, mode_t mode, QString *tempName);

// Gives `fd` the owner, group and mode of `like`. False (errno set) when
// the owner or group cannot be given.
bool keepOwnerAndMode(int fd, const struct stat &like);

// Makes `to` a new name of `from` that no existing file loses: a hard link,
// or where the file system has none a flushed copy with the same owner and
// mode. False (errno set) on failure; EEXIST when `to` exists.
bool linkOrCopy(const QString &from, const QString &to);

// Places the finished file `temp` at `to` when nothing is there yet. False
// with errno EEXIST when something is.
bool placeNew(const QString &temp, const QString &to);

}
