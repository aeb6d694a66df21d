// Names as SQLite keeps them, the names the driver refuses, and the
// sentences of its failures.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/Names.h"

#include <cerrno>

namespace SqliteImpl {

SqlError lastError(sqlite3 *db)
{
    return {sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_system_errno(db)};
}

qint16 statusOf(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DbStatus::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DbStatus::ReadOnly;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        return DbStatus::IoError;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DbStatus::BadFile;
    default:
        return DbStatus::Failed;
    }
}

QString removedFieldIn(const QString &message, const QStringList &removed)
{
    for (const auto &t : SqlText::Tokenize(message)) {
        const QString v = SqlText::IdentValue(message, t);
        for (const QString &r : removed)
            if (SqlText::SameIdent(v, r) || SqlText::SameIdent(v, Shown(r)))
                return r;
    }
    return {};
}

QString namesText(const QStringList &names)
{
    QStringList quoted;
    for (const QString &n : names)
        quoted << Quoted(n);
    if (quoted.size() <= 1)
        return quoted.value(0);
    const QString last = quoted.takeLast();
    return quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace SqliteImpl

using namespace SqliteImpl;

qint16 SqliteDriver::Impl::fail(qint16 status, const QString &text)
{
    // A scratch name is the driver's own business: say what it stands for.
    QString said = text;
    for (auto it = scratch.cbegin(); it != scratch.cend(); ++it)
        said.replace(it.key(), it.value());
    errors.insert(status, Shown(said));
    return status;
}

QString SqliteDriver::Impl::nameProblem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("a table needs a name");
    if (name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        return QStringLiteral("names beginning with \"sqlite_\" are reserved for SQLite itself");
    if (name.contains(QChar(0)))
        return QStringLiteral("a name cannot hold a null character");
    return {};
}

void SqliteDriver::Impl::refuseLookAlike(const QString &name, const QString &what, const QString &except)
{
    if (const auto twin = lookAlike(name, except))
        throw Refusal{DbStatus::AlreadyExists, QStringLiteral("%1: the database already holds the table %2, whose "
                                                              "name differs only in letter case.")
                                                   .arg(what, Quoted(*twin))};
}

// What went wrong with the disk or the folder, in words a user can act on,
// or nothing when SQLite's own words say it.
QString SqliteDriver::Impl::ioProblem(const SqlError &e)
{
    const bool full = (e.code & 0xff) == SQLITE_FULL
                      || ((e.code & 0xff) == SQLITE_IOERR && (e.sysErrno == ENOSPC || e.sysErrno == EDQUOT));
    if (full)
        return QStringLiteral("the disk holding %1 is full").arg(Quoted(folder()));
    if (e.code == SQLITE_READONLY_DIRECTORY
        || ((e.code & 0xff) == SQLITE_CANTOPEN && !QFileInfo(folder()).isWritable()))
        return QStringLiteral("the folder %1 cannot be written, and SQLite keeps its journal file there while "
                              "it changes the database")
            .arg(Quoted(folder()));
    return {};
}

qint16 SqliteDriver::Impl::changeFailure(const QString &what, const SqlError &e)
{
    const qint16 st = statusOf(e.code);
    if (st == DbStatus::Busy)
        return fail(st, QStringLiteral("%1: the database %2 is locked by another program (while %3). Nothing was "
                                       "changed; try again when the other program has finished.")
                            .arg(what, Quoted(fileName()), step));
    if (const QString io = ioProblem(e); !io.isEmpty())
        return fail(e.code == SQLITE_READONLY_DIRECTORY ? DbStatus::ReadOnly : DbStatus::IoError,
                    QStringLiteral("%1: %2. Nothing was changed.").arg(what, io));
    if (st == DbStatus::ReadOnly)
        return fail(st, QStringLiteral("%1: the database %2 cannot be written (%3). Nothing was changed.")
                            .arg(what, Quoted(fileName()), e.message));
    if ((e.code & 0xff) == SQLITE_CONSTRAINT)
        return fail(DbStatus::DataLoss,
                    QStringLiteral("%1: %2 failed because the records do not fit the new definition (%3). Nothing "
                                   "was changed.")
                        .arg(what, step, e.message));
    return fail(st, QStringLiteral("%1: %2 failed (%3). Nothing was changed.").arg(what, step, e.message));
}
