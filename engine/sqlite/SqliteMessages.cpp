// Names the driver refuses, and the sentences of its failures.
#include "engine/sqlite/SqliteImpl.h"

namespace SqliteImpl {

QString shortValue(QString v)
{
    if (v.size() > 40)
        v = v.left(37) + QStringLiteral("...");
    return v;
}

QString typeText(const FieldRow &f)
{
    const FieldTypeRow *t = SqliteTypes::Find(qint16(f.type));
    if (!t)
        return QStringLiteral("type %1").arg(f.type);
    if (f.type == SqliteTypes::Numeric)
        return QStringLiteral("%1(%2,%3)").arg(t->description).arg(f.length).arg(f.decimals);
    if (t->varyingSize)
        return QStringLiteral("%1(%2)").arg(t->description).arg(f.length);
    return t->description;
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
            if (v.compare(r, Qt::CaseInsensitive) == 0)
                return r;
    }
    return {};
}

} // namespace SqliteImpl

using namespace SqliteImpl;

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

qint16 SqliteDriver::Impl::changeFailure(const QString &what, const SqlError &e)
{
    const qint16 st = statusOf(e.code);
    if (st == DbStatus::Busy)
        return fail(st, QStringLiteral("%1: the database %2 is in use by another program (while %3). Nothing was "
                                       "changed; try again when the other program has finished.")
                            .arg(what, Quoted(fileName()), step));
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
