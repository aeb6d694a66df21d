// Names as SQLite keeps them, the names the driver refuses, and the
// sentences of its failures.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/Names.h"

#include <cerrno>

namespace SqliteImpl {

namespace {
constexpr char16_t kEscapeBase = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at p (at most n bytes), or 0.
int validSequence(const unsigned char *p, int n)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // no overlong forms
        if (b == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < len; ++i)
        if (!isContinuation(p[i]))
            return 0;
    return len;
}

bool isEscape(char16_t u)
{
    return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF;
}
}

QString FromSqlite(const char *bytes, int size)
{
    if (!bytes || size <= 0)
        return QString();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    int i = 0;
    while (i < size && p[i] < 0x80)
        ++i;
    if (i == size)
        return QString::fromLatin1(bytes, size);
    QString out = QString::fromLatin1(bytes, i);
    out.reserve(size);
    while (i < size) {
        const int len = validSequence(p + i, size - i);
        if (len == 0) {
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
        } else {
            out.append(QString::fromUtf8(bytes + i, len));
            i += len;
        }
    }
    return out;
}

QByteArray ToSqlite(const QString &text)
{
    bool escaped = false;
    for (const QChar c : text)
        escaped = escaped || isEscape(c.unicode());
    if (!escaped)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 3);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // A lone low surrogate only: after a high surrogate it is half of a character.
        if (isEscape(u) && !(i > 0 && text.at(i - 1).isHighSurrogate())) {
            out.append(QStringView(text).mid(runStart, i - runStart).toUtf8());
            out.append(char(u - kEscapeBase));
            runStart = i + 1;
        }
    }
    out.append(QStringView(text).mid(runStart).toUtf8());
    return out;
}

QString Shown(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (isEscape(out.at(i).unicode()) && !(i > 0 && out.at(i - 1).isHighSurrogate()))
            out[i] = QChar::ReplacementCharacter;
    return out;
}

Names::Match FindName(const QStringList &names, const QString &name)
{
    Names::Match m = Names::Find(names, name);
    if (m.index >= 0 || m.ambiguous())
        return m;
    QStringList shown;
    for (const QString &n : names)
        shown << Shown(n);
    return Names::Find(shown, Shown(name));
}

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
