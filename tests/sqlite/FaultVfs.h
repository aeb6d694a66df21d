#pragma once

// A disk that fills up and a folder that cannot be written, on demand: the
// default file system of SQLite wrapped, answering as it does on a real full
// disk (SQLITE_FULL for a file that cannot grow, a disk I/O error with
// ENOSPC for the shared memory of WAL mode that cannot grow) and in a folder
// without write permission (SQLITE_READONLY_DIRECTORY for a new journal).
// While a FaultVfs lives it is every connection's file system.

#include <cerrno>
#include <sqlite3.h>

class FaultVfs {
public:
    // Bytes the files may still grow by; negative: no limit.
    static inline sqlite3_int64 room = -1;
    static inline bool folderReadOnly = false;

    FaultVfs()
    {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.iVersion = 2;
        vfs_.szOsFile = int(sizeof(File)) + real_->szOsFile;
        vfs_.zName = "vodb_fault";
        vfs_.pNext = nullptr;
        vfs_.xOpen = open;
        vfs_.xDelete = [](sqlite3_vfs *, const char *n, int s) { return real_->xDelete(real_, n, s); };
        vfs_.xAccess = [](sqlite3_vfs *, const char *n, int f, int *o) { return real_->xAccess(real_, n, f, o); };
        vfs_.xFullPathname = [](sqlite3_vfs *, const char *n, int s, char *o) {
            return real_->xFullPathname(real_, n, s, o);
        };
        vfs_.xRandomness = [](sqlite3_vfs *, int n, char *o) { return real_->xRandomness(real_, n, o); };
        vfs_.xSleep = [](sqlite3_vfs *, int us) { return real_->xSleep(real_, us); };
        vfs_.xCurrentTime = [](sqlite3_vfs *, double *t) { return real_->xCurrentTime(real_, t); };
        vfs_.xGetLastError = [](sqlite3_vfs *, int n, char *o) { return real_->xGetLastError(real_, n, o); };
        vfs_.xCurrentTimeInt64 = [](sqlite3_vfs *, sqlite3_int64 *t) { return real_->xCurrentTimeInt64(real_, t); };
        methods_ = *fileMethods();
        sqlite3_vfs_register(&vfs_, 1);
        room = -1;
        folderReadOnly = false;
    }
    ~FaultVfs()
    {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
        room = -1;
        folderReadOnly = false;
    }
    FaultVfs(const FaultVfs &) = delete;
    FaultVfs &operator=(const FaultVfs &) = delete;

private:
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        int shmRegions;
    };

    static inline sqlite3_vfs *real_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline sqlite3_io_methods methods_{};

    static sqlite3_file *inner(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }

    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *f = reinterpret_cast<File *>(file);
        f->real = reinterpret_cast<sqlite3_file *>(f + 1);
        f->shmRegions = 0;
        f->base.pMethods = nullptr;
        if (folderReadOnly && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL))) {
            errno = EACCES;
            return SQLITE_READONLY_DIRECTORY;
        }
        const int rc = real_->xOpen(real_, name, f->real, flags, outFlags);
        if (rc == SQLITE_OK)
            f->base.pMethods = &methods_;
        return rc;
    }

    // Takes `growth` bytes of room; false when there is not that much left.
    static bool take(sqlite3_int64 growth)
    {
        if (room < 0 || growth <= 0)
            return true;
        if (growth > room) {
            room = 0;
            errno = ENOSPC;
            return false;
        }
        room -= growth;
        return true;
    }

    static const sqlite3_io_methods *fileMethods()
    {
        static sqlite3_io_methods m{};
        m.iVersion = 2;
        m.xClose = [](sqlite3_file *f) {
            sqlite3_file *r = inner(f);
            const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
            return rc;
        };
        m.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
            return inner(f)->pMethods->xRead(inner(f), b, n, o);
        };
        m.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
            sqlite3_file *r = inner(f);
            sqlite3_int64 size = 0;
            r->pMethods->xFileSize(r, &size);
            if (!take(o + n - size))
                return SQLITE_FULL;
            return r->pMethods->xWrite(r, b, n, o);
        };
        m.xTruncate = [](sqlite3_file *f, sqlite3_int64 s) { return inner(f)->pMethods->xTruncate(inner(f), s); };
        m.xSync = [](sqlite3_file *f, int fl) { return inner(f)->pMethods->xSync(inner(f), fl); };
        m.xFileSize = [](sqlite3_file *f, sqlite3_int64 *s) { return inner(f)->pMethods->xFileSize(inner(f), s); };
        m.xLock = [](sqlite3_file *f, int l) { return inner(f)->pMethods->xLock(inner(f), l); };
        m.xUnlock = [](sqlite3_file *f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); };
        m.xCheckReservedLock = [](sqlite3_file *f, int *o) {
            return inner(f)->pMethods->xCheckReservedLock(inner(f), o);
        };
        m.xFileControl = [](sqlite3_file *f, int op, void *a) {
            return inner(f)->pMethods->xFileControl(inner(f), op, a);
        };
        m.xSectorSize = [](sqlite3_file *f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file *f) {
            return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
        };
        m.xShmMap = [](sqlite3_file *f, int region, int size, int extend, void volatile **p) {
            auto *ff = reinterpret_cast<File *>(f);
            if (extend && region >= ff->shmRegions) {
                if (!take(size))
                    return SQLITE_IOERR_SHMSIZE;
                ff->shmRegions = region + 1;
            }
            return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, p);
        };
        m.xShmLock = [](sqlite3_file *f, int o, int n, int fl) {
            return inner(f)->pMethods->xShmLock(inner(f), o, n, fl);
        };
        m.xShmBarrier = [](sqlite3_file *f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
        m.xShmUnmap = [](sqlite3_file *f, int d) { return inner(f)->pMethods->xShmUnmap(inner(f), d); };
        return &m;
    }
};
