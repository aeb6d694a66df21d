#include "engine/copy/DatabaseCopy.h"

#include "engine/copy/CopyMapping.h"
#include "engine/copy/CopyValues.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/TypeText.h"
#include "engine/files/Files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace DatabaseCopy {

namespace {

using CopyMapping::Family;
using Messages::Quoted;

constexpr qint64 kProgressEvery = 4096;

struct Failure {
    qint16 status;
    QString text;
};

struct Cancelled {};

FieldTypeRows catalogueOf(DbDefDriver &drv, const QString &type)
{
    FieldTypeRows rows = drv.GetFieldTypes(type).value_or(FieldTypeRows());
    if (!rows.isEmpty())
        rows.removeLast(); // the closing row
    return rows;
}

QString driverText(DbDefDriver &drv, qint16 status, const QString &otherwise)
{
    const QString t = drv.GetErrorText(status);
    return t.isEmpty() ? otherwise : t;
}

// Why the values of one field cannot go, in the words every driver uses
// for values that a type or size cannot keep; text the field cannot store
// as it is says what is wrong with it.
QString lossClause(CopyLoss loss, const QString &field, const QString &typeText, qint64 n, const QString &example)
{
    switch (loss) {
    case CopyLoss::TrailingBlanks:
        return QStringLiteral("the field %1 cannot become %2: %3 text ending in blanks, which the field would not "
                              "keep (for example %4)")
            .arg(Quoted(field), typeText, Messages::RecordsHold(n), Quoted(example));
    case CopyLoss::BadText:
        return QStringLiteral("the field %1 cannot become %2: %3 text with characters that the field cannot store "
                              "(for example %4)")
            .arg(Quoted(field), typeText, Messages::RecordsHold(n), Quoted(example));
    default:
        return Messages::ValuesWouldNotFit(field, typeText, n, example);
    }
}

// Where a destination that did not exist is made until the copy is whole:
// a file or folder "NAME.XXXXXX.vodbtmp" beside its place, locked while the
// copy writes it, so that what a killed copy leaves is known as its own.
class FreshPlace {
public:
    ~FreshPlace() { discard(); }

    // Removes what killed copies left for `finalPath`, then makes the new place.
    bool make(const QString &finalPath, bool folder, QString *why)
    {
        final_ = QFileInfo(finalPath).absoluteFilePath();
        folder_ = folder;
        const QString dir = QFileInfo(final_).absolutePath();
        const QString name = QFileInfo(final_).fileName();
        if (!QFileInfo(dir).isDir()) {
            *why = QStringLiteral("The folder %1 does not exist.").arg(Quoted(dir));
            return false;
        }
        removeLeftovers(dir, name);
        QString tempName;
        if (folder) {
            for (int attempt = 0; attempt < 100 && temp_.isEmpty(); ++attempt) {
                Files::Fd probe = Files::makeTemp(dir, name, 0600, &tempName);
                if (!probe)
                    break;
                // The name is ours: a folder takes its place.
                const QString path = dir + QLatin1Char('/') + tempName;
                ::unlink(Files::native(path).constData());
                if (::mkdir(Files::native(path).constData(), 0777) == 0)
                    temp_ = path;
            }
            // The dBASE destination locks the folder itself while it writes.
        } else {
            lock_ = Files::makeTemp(dir, name, 0666, &tempName);
            if (lock_)
                temp_ = dir + QLatin1Char('/') + tempName;
        }
        if (temp_.isEmpty()) {
            *why = QStringLiteral("%1 cannot be made: %2.").arg(Quoted(final_), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        return true;
    }

    QString temp() const { return temp_; }

    // Moves the finished database to its place, if nothing took it meanwhile.
    bool place(QString *why)
    {
        if (!Files::placeNew(temp_, final_)) {
            *why = errno == EEXIST ? QStringLiteral("%1 was made by another program while the copy ran.").arg(Quoted(final_))
                                   : QStringLiteral("%1 cannot be put in place: %2.")
                                         .arg(Quoted(final_), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        Files::syncDir(QFileInfo(final_).absolutePath());
        temp_.clear();
        lock_.reset();
        return true;
    }

    void discard()
    {
        if (temp_.isEmpty())
            return;
        if (folder_)
            QDir(temp_).removeRecursively();
        else
            for (const char *suffix : {"", "-journal", "-wal", "-shm"})
                ::unlink(Files::native(temp_ + QLatin1String(suffix)).constData());
        temp_.clear();
        lock_.reset();
    }

private:
    static void removeLeftovers(const QString &dir, const QString &name)
    {
        const auto entries = Files::listFolder(dir);
        if (!entries)
            return;
        for (QString e : *entries) {
            const QString path = dir + QLatin1Char('/') + e;
            for (const char *suffix : {"-journal", "-wal", "-shm"})
                if (e.endsWith(QLatin1String(suffix)))
                    e.chop(int(qstrlen(suffix)));
            if (!Files::isTempOf(e, name))
                continue;
            const QString base = dir + QLatin1Char('/') + e;
            Files::Fd fd(::open(Files::native(base).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                continue; // a copy that runs now
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                ::unlink(Files::native(path).constData());
        }
    }

    QString final_;
    QString temp_;
    bool folder_ = false;
    Files::Fd lock_;
};

class Copier {
public:
    explicit Copier(const Request &r) : req_(r) {}

    Result run()
    {
        Result result;
        try {
            prepareSource();
            openDestination();
            measureAndMap();
            copy();
            finish();
            result.tables = summaries_;
        } catch (const Failure &f) {
            result.status = f.status;
            result.error = f.text;
        } catch (const Cancelled &) {
            result.status = DbStatus::Failed;
            result.cancelled = true;
            result.error = CancelledText();
        }
        // Undone (a sink that did not commit), then closed, then what a
        // new destination's temporary place still holds removed.
        sink_.reset();
        source_.reset();
        // A server's database made for a copy that did not finish goes
        // again, and one a killed copy left, which this copy took as its own.
        if (own_ != Ownership::NotOwn && result.status != DbStatus::OK) {
            const qint16 dropped = dest_->DropCreatedDatabase();
            QString said = ownName_;
            if (!said.isEmpty())
                said[0] = said[0].toUpper();
            if (dropped == DbStatus::OK)
                result.error += QLatin1Char(' ')
                                + (own_ == Ownership::Made
                                       ? QStringLiteral("%1 was made for the copy and has been removed again.")
                                       : QStringLiteral("%1, which an earlier copy made and left empty, has been "
                                                        "removed again."))
                                      .arg(said);
            else if (dropped != DbStatus::Unsupported)
                result.error += QLatin1Char(' ') + dest_->GetErrorText(dropped);
        }
        if (ownedDestination_)
            ownedDestination_->CloseDatabase();
        fresh_.discard();
        return result;
    }

private:
    struct Table {
        QString source;
        QString destination;
        bool exists = false;
        QList<SourceField> fields;
        QList<CopyMapping::Profile> profiles;
        QList<CopyMapping::FieldMap> maps;
        std::optional<IndexRows> sourceIndex;
        QString leftOut; // why the table is not copied; empty when it is
    };

    const Request &req_;
    std::optional<Family> sourceFamily_, destFamily_;
    FieldTypeRows sourceTypes_, destTypes_;
    std::unique_ptr<RecordSource> source_;
    using Ownership = DbDefDriver::CopyOwnership;

    std::unique_ptr<DbDefDriver> ownedDestination_;
    DbDefDriver *dest_ = nullptr;
    Ownership own_ = Ownership::NotOwn; // a server's database that is the copy's own
    QString ownName_;                   // and its name in sentences
    std::unique_ptr<RecordSink> sink_;
    FreshPlace fresh_;
    bool singleTable_ = false;
    QList<Table> tables_;
    QList<TableSummary> summaries_;
    Progress progress_;

    [[noreturn]] static void fail(qint16 status, const QString &text) { throw Failure{status, text}; }

    void report(bool force = false)
    {
        if (!req_.progress || (!force && progress_.done % kProgressEvery != 0))
            return;
        if (!req_.progress(progress_))
            throw Cancelled{};
    }

    void prepareSource()
    {
        if (!req_.source)
            fail(DbStatus::NotOpen, QStringLiteral("No database is open to copy from."));
        DbTypeCatalog cat;
        cat.InitCatalog();
        const auto srcType = cat.Item(req_.sourceType);
        sourceFamily_ = srcType ? std::optional<Family>(srcType->Family()) : std::nullopt;
        if (!sourceFamily_)
            fail(DbStatus::Unsupported,
                 QStringLiteral("Tables of the type %1 cannot be copied.").arg(Quoted(req_.sourceType)));
        sourceTypes_ = catalogueOf(*req_.source, req_.sourceType);

        const Definitions defs = req_.source->ReadDefinitions();
        if (!defs.tableNames)
            fail(DbStatus::Failed, driverText(*req_.source, DbStatus::Failed,
                                              QStringLiteral("The tables of the source could not be read.")));
        const QStringList names = *defs.tableNames;
        QList<int> chosen;
        if (req_.tables.isEmpty()) {
            for (int i = 0; i < names.size(); ++i)
                chosen << i;
        } else {
            for (const QString &t : req_.tables) {
                const Names::Match m = Names::Find(names, t);
                if (m.ambiguous())
                    fail(DbStatus::BadName, QStringLiteral("The name %1 could mean more than one table of the source; "
                                                           "give it exactly as it is written.")
                                                .arg(Quoted(t)));
                if (m.index < 0)
                    fail(DbStatus::NotFound, QStringLiteral("The source has no table %1.").arg(Quoted(t)));
                if (!chosen.contains(m.index))
                    chosen << m.index;
            }
        }
        if (chosen.isEmpty())
            fail(DbStatus::NotFound, QStringLiteral("The source holds no tables to copy."));

        const qint16 st = req_.source->OpenRecordSource(&source_);
        if (st != DbStatus::OK || !source_)
            fail(st ? st : DbStatus::Failed,
                 driverText(*req_.source, st, QStringLiteral("The source cannot be read for a copy.")));

        int toCopy = 0;
        for (int i : chosen) {
            // A table that holds no records of its own (a virtual table) is
            // left out of a copy of every table, and said so.
            const QString skip = req_.tables.isEmpty() ? source_->LeftOutOfWholeCopy(names[i]) : QString();
            if (!skip.isEmpty()) {
                Table t;
                t.source = t.destination = names[i];
                t.leftOut = skip;
                tables_ << t;
                continue;
            }
            if (!defs.fields.value(i)) {
                const QString why = defs.errors.value(i);
                fail(DbStatus::BadFile, why.isEmpty()
                                            ? QStringLiteral("The table %1 cannot be read.").arg(Quoted(names[i]))
                                            : QStringLiteral("The table %1 cannot be read: %2.").arg(Quoted(names[i]), why));
            }
            Table t;
            t.source = names[i];
            t.destination = names[i];
            t.sourceIndex = defs.indexes.value(i);
            tables_ << t;
            ++toCopy;
        }
        if (toCopy == 0)
            fail(DbStatus::NotFound, QStringLiteral("The source holds no tables of records to copy: %1.")
                                         .arg(leftOutText()));
    }

    QString leftOutText() const
    {
        QStringList why;
        for (const Table &t : tables_)
            if (!t.leftOut.isEmpty())
                why << QStringLiteral("%1 is %2").arg(Quoted(t.source), t.leftOut);
        return why.join(QStringLiteral("; "));
    }

    void openDestination()
    {
        DbTypeCatalog cat;
        cat.InitCatalog();
        const auto type = cat.Item(req_.destinationType);
        if (!type)
            fail(DbStatus::Unsupported, QStringLiteral("The database type %1 is unknown.").arg(Quoted(req_.destinationType)));
        destFamily_ = type->Family();
        singleTable_ = type->HoldsOneTable();
        dest_ = req_.destination;
        if (!dest_) {
            ownedDestination_ = DriverFactory::Create(type->DriverProgID());
            if (!ownedDestination_)
                fail(DbStatus::Unsupported,
                     QStringLiteral("No driver is available for the database type %1.").arg(Quoted(type->TypeName())));
            dest_ = ownedDestination_.get();
            dest_->SetPasswordCallback(req_.password);
            const QString where = req_.destinationLocation;
            if (where.trimmed().isEmpty())
                fail(DbStatus::NotFound, QStringLiteral("No destination was given."));
            qint16 st;
            QString openText; // why a server's database could not be opened, when making it fails too
            if (type->LocationKind() == DbTypeInfo::ServerLocation) {
                st = dest_->OpenDatabase(where, type->TypeName());
                if (st != DbStatus::OK) {
                    openText = driverText(*dest_, st, QString());
                    st = dest_->CreateDatabase(where, type->TypeName());
                }
            } else if (QFileInfo::exists(where) || singleTable_) {
                // A dBASE Table writes its file only when its table is placed.
                st = QFileInfo::exists(where) ? dest_->OpenDatabase(where, type->TypeName())
                                              : dest_->CreateDatabase(where, type->TypeName());
            } else {
                QString why;
                if (!fresh_.make(where, type->LocationKind() == DbTypeInfo::FolderLocation, &why))
                    fail(DbStatus::IoError, why);
                st = dest_->CreateDatabase(fresh_.temp(), type->TypeName());
            }
            if (st != DbStatus::OK) {
                const QString text = driverText(*dest_, st, QStringLiteral("The destination cannot be opened."));
                fail(st, openText.isEmpty() || openText == text ? text : openText + QLatin1Char(' ') + text);
            }
        }
        own_ = dest_->ClaimForCopy(&ownName_);
        destTypes_ = catalogueOf(*dest_, type->TypeName());

        QStringList names;
        QList<int> copied;
        for (int i = 0; i < tables_.size(); ++i)
            if (tables_[i].leftOut.isEmpty()) {
                names << tables_[i].source;
                copied << i;
            }
        const Checked checked = CheckBeforeWriting(*req_.source, names, *type, dest_, req_.replace);
        if (checked.status != DbStatus::OK)
            fail(checked.status, checked.error);
        for (int k = 0; k < copied.size(); ++k) {
            tables_[copied[k]].destination = checked.names[k];
            tables_[copied[k]].exists = checked.exists[k];
        }

        const qint16 st = dest_->OpenRecordSink(&sink_);
        if (st != DbStatus::OK || !sink_)
            fail(st ? st : DbStatus::Failed,
                 driverText(*dest_, st, QStringLiteral("The destination cannot be written for a copy.")));
    }

    std::unique_ptr<RecordReader> open(const Table &t)
    {
        std::unique_ptr<RecordReader> reader;
        const qint16 st = source_->Open(t.source, &reader);
        if (st != DbStatus::OK || !reader)
            fail(st ? st : DbStatus::Failed, source_->ErrorText());
        return reader;
    }

    void startProgress(int i, bool measuring, qint64 total)
    {
        progress_.table = tables_[i].source;
        progress_.tableNumber = i + 1;
        progress_.tables = int(tables_.size());
        progress_.measuring = measuring;
        progress_.done = 0;
        progress_.total = total;
        report(true);
    }

    // The fields of every table in the destination, with what the values
    // need measured first where sizes depend on them; a field nothing
    // holds is refused before anything is written.
    void measureAndMap()
    {
        for (int i = 0; i < tables_.size(); ++i) {
            Table &t = tables_[i];
            if (!t.leftOut.isEmpty())
                continue;
            auto reader = open(t);
            t.fields = reader->Fields();
            // A shapefile's attribute table may hold records and no fields;
            // no destination here makes such a table.
            if (t.fields.isEmpty())
                fail(DbStatus::BadField, QStringLiteral("The table %1 cannot be copied: it has no fields, and a table "
                                                        "in the destination needs at least one. Give it a field "
                                                        "first, or leave it out. Nothing was written.")
                                             .arg(Quoted(t.source)));
            t.profiles = QList<CopyMapping::Profile>(t.fields.size());
            for (int k = 0; k < t.fields.size(); ++k) {
                const CopyMapping::FieldMap m = CopyMapping::Map(*sourceFamily_, sourceTypes_, t.fields[k],
                                                                 *destFamily_, destTypes_);
                if (!m.refusal.isEmpty())
                    fail(DbStatus::BadField, QStringLiteral("The table %1 cannot be copied: its field %2 (%3) has no "
                                                            "field type in the destination to go into, as %4. "
                                                            "Nothing was written.")
                                                 .arg(Quoted(t.source), Quoted(t.fields[k].field.name),
                                                      TypeText::Full(sourceTypes_, t.fields[k].field), m.refusal));
            }
            QList<int> measured;
            for (int k = 0; k < t.fields.size(); ++k)
                if (CopyMapping::NeedsProfile(*sourceFamily_, sourceTypes_, t.fields[k], *destFamily_)) {
                    measured << k;
                    t.profiles[k].measured = true;
                }
            if (measured.isEmpty())
                continue;
            startProgress(i, true, reader->Total());
            CopyRow row;
            std::string scratch;
            qint16 st;
            while ((st = reader->Next(row)) == 1) {
                for (int k : measured)
                    t.profiles[k].add(row[size_t(k)], &scratch);
                ++progress_.done;
                report();
            }
            if (st != 0)
                fail(st, reader->ErrorText());
        }
        for (Table &t : tables_)
            for (int k = 0; k < t.fields.size(); ++k)
                t.maps << CopyMapping::Map(*sourceFamily_, sourceTypes_, t.fields[k], *destFamily_, destTypes_,
                                           t.profiles[k]);
    }

    void copy()
    {
        for (int i = 0; i < tables_.size(); ++i) {
            const Table &t = tables_[i];
            TableSummary s;
            s.source = t.source;
            s.destination = t.destination;
            if (!t.leftOut.isEmpty()) {
                s.notCopied = t.leftOut;
                summaries_ << s;
                continue;
            }
            s.replaced = t.exists;
            QList<DestField> fields;
            for (int k = 0; k < t.fields.size(); ++k) {
                fields << t.maps[k].to;
                QStringList notes;
                if (!t.maps[k].to.sameType && !t.fields[k].note.isEmpty())
                    notes << t.fields[k].note;
                if (!t.maps[k].note.isEmpty())
                    notes << t.maps[k].note;
                s.fields << FieldSummary{t.fields[k].field.name, TypeText::Full(sourceTypes_, t.fields[k].field),
                                         TypeText::Full(destTypes_, t.maps[k].to.field), notes.join(QStringLiteral("; "))};
            }
            s.index = CopyMapping::MapIndex(t.sourceIndex, *destFamily_, &s.indexNote);

            qint16 st = sink_->BeginTable(t.destination, fields, s.index, t.exists);
            if (st != DbStatus::OK)
                fail(st, sink_->ErrorText());
            auto reader = open(t);
            startProgress(i, false, reader->Total());
            const int n = int(fields.size());
            std::vector<qint64> lost(size_t(n), 0);
            std::vector<CopyLoss> kind(size_t(n), CopyLoss::None);
            QStringList example(n);
            bool losing = false;
            CopyRow row;
            while ((st = reader->Next(row)) == 1) {
                bool bad = false;
                for (int k = 0; k < n; ++k) {
                    const CopyLoss loss = sink_->Prepare(k, row[size_t(k)]);
                    if (loss == CopyLoss::None)
                        continue;
                    if (lost[size_t(k)]++ == 0) {
                        kind[size_t(k)] = loss;
                        example[k] = CopyValues::Shown(row[size_t(k)]);
                    }
                    bad = true;
                }
                losing = losing || bad;
                // Once a value cannot go, the rest is only counted.
                if (!losing && (st = sink_->Append()) != DbStatus::OK)
                    fail(st, sink_->ErrorText());
                ++progress_.done;
                report();
            }
            if (st != 0)
                fail(st, reader->ErrorText());
            if (losing) {
                QStringList reasons;
                for (int k = 0; k < n; ++k) {
                    if (lost[size_t(k)] == 0)
                        continue;
                    const FieldRow &to = fields[k].field;
                    reasons << lossClause(kind[size_t(k)], to.name, TypeText::Full(destTypes_, to), lost[size_t(k)],
                                          example[k]);
                }
                fail(DbStatus::DataLoss, QStringLiteral("The table %1 was not copied, and nothing was written: %2.")
                                             .arg(Quoted(t.source), reasons.join(QStringLiteral("; "))));
            }
            s.copied = progress_.done;
            s.leftOut = reader->LeftOut();
            if (s.leftOut > 0)
                s.leftOutReason = QStringLiteral("deleted");
            reader.reset();
            st = sink_->EndTable();
            if (st != DbStatus::OK)
                fail(st, sink_->ErrorText());
            report(true);
            summaries_ << s;
        }
    }

    void finish()
    {
        source_.reset(); // the read ends before the write is saved
        const qint16 st = sink_->Commit();
        if (st != DbStatus::OK)
            fail(st, sink_->ErrorText());
        sink_.reset();
        if (!fresh_.temp().isEmpty()) {
            ownedDestination_->CloseDatabase();
            QString why;
            if (!fresh_.place(&why))
                fail(DbStatus::AlreadyExists, why + QStringLiteral(" Nothing was written."));
        }
    }
};

// A dBASE destination keeps every table's new files open, and locked, until
// the last one is written; a folder of a few hundred tables needs more than
// the usual soft limit of 1,024 descriptors. The hard limit is ours to take.
void raiseOpenFileLimit()
{
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

} // namespace

Result Run(const Request &request)
{
    raiseOpenFileLimit();
    return Copier(request).run();
}

QString CancelledText()
{
    return QStringLiteral("The copy was cancelled; nothing was written.");
}

}
