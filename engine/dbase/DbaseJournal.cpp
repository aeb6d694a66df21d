// The journal of a copy into a dBASE folder: the renames that put its
// tables in place, written down and flushed before the first of them, so
// that a copy stopped on the way is finished by the next open of the
// folder, never left half in place. See DbaseCopySink.cpp.
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/files/Files.h"

#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Files;
using DbaseParts::Step;

namespace {

const QString kJournalPrefix = QStringLiteral(".vodbcopy.");
const QString kJournalSuffix = QStringLiteral(".journal");

QByteArray journalText(const QList<Step> &steps)
{
    QByteArray out("VODBCOPY 1\n");
    for (const Step &s : steps) {
        out += s.kind == Step::Place ? "place " : s.kind == Step::Replace ? "replace " : "remove ";
        out += QUrl::toPercentEncoding(s.from) + ' ' + QUrl::toPercentEncoding(s.to) + '\n';
    }
    return out;
}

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
    for (const QString &e : entries)
        if (e.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive))
            if (const QString real = QFileInfo(dir + QLatin1Char('/') + e).canonicalFilePath(); !real.isEmpty())
                dirs.insert(QFileInfo(real).absolutePath());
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
        if (from.absolutePath() != to.absolutePath() || !isTempOf(from.fileName(), to.fileName()))
            return false;
        if (to.fileName().endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive))
            placed.insert(to.absolutePath() + QLatin1Char('/') + baseOf(to.fileName()));
    }
    for (const Step &st : steps)
        if (st.kind == Step::Remove
            && (!st.to.endsWith(QLatin1String(".dbt"), Qt::CaseInsensitive)
                || !placed.contains(QFileInfo(st.to).absolutePath() + QLatin1Char('/') + baseOf(QFileInfo(st.to).fileName()))))
            return false;
    return true;
}

} // namespace

namespace DbaseParts {

bool runSteps(const QList<Step> &steps)
{
    bool ok = true;
    for (const Step &s : steps) {
        const QByteArray from = native(s.from), to = native(s.to);
        struct stat st {};
        if (s.kind == Step::Remove) {
            if (::lstat(to.constData(), &st) == 0 && ::unlink(to.constData()) != 0)
                ok = false;
            continue;
        }
        if (::lstat(from.constData(), &st) != 0)
            continue; // done before
        if (s.kind == Step::Place ? !placeNew(s.from, s.to) : ::rename(from.constData(), to.constData()) != 0)
            ok = false;
    }
    return ok;
}

bool writeJournal(const QString &dir, const QList<Step> &steps, QString *journalPath)
{
    QString journalTemp;
    Fd journal = makeTemp(dir, kJournalPrefix.chopped(1), 0600, &journalTemp);
    const QByteArray text = journalText(steps);
    *journalPath = dir + QLatin1Char('/') + kJournalPrefix + journalTemp.mid(kJournalPrefix.size(), 6) + kJournalSuffix;
    bool named = false;
    if (!journal || !writeAll(journal.get(), text.constData(), size_t(text.size()))
        || ::fsync(journal.get()) != 0
        || !(named = ::rename(native(dir + QLatin1Char('/') + journalTemp).constData(),
                              native(*journalPath).constData())
                     == 0)
        || !syncDir(dir)) {
        const int err = errno;
        // Nothing is placed yet: the journal goes with the temporary
        // files, or it would name files that are no longer there.
        if (!journalTemp.isEmpty())
            ::unlink(native(named ? *journalPath : dir + QLatin1Char('/') + journalTemp).constData());
        errno = err;
        return false;
    }
    return true;
}

} // namespace DbaseParts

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
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a copy that runs now
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid())
            continue; // not written by a copy of this user's
        QByteArray text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd.get(), buf, sizeof buf)) > 0)
            text.append(buf, n);
        const auto steps = parseJournal(text);
        if (steps && journalFits(dir_, *list, *steps) && DbaseParts::runSteps(*steps)) {
            syncDir(dir_);
            ::unlink(native(path).constData());
            syncDir(dir_);
        }
    }
}
