#include "tools/vodbdef/CopyCommand.h"
#include "engine/Messages.h"

#include "tools/vodbdef/Args.h"
#include "tools/vodbdef/Cli.h"
#include "tools/vodbdef/CliText.h"

#include "engine/copy/CopySummary.h"
#include "engine/copy/DatabaseCopy.h"
#include "engine/DbStatus.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/Names.h"

#include <QElapsedTimer>

#include <csignal>
#include <sys/stat.h>

namespace VodbDef {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    interrupted = 1;
}

// Ctrl-C stops the copy the way Cancel does, so the destination is left
// as it was at once; a second one ends the program.
class InterruptScope {
public:
    InterruptScope()
    {
        interrupted = 0;
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &before_);
    }
    ~InterruptScope() { sigaction(SIGINT, &before_, nullptr); }

private:
    struct sigaction before_ {};
};

QString json(const QList<DatabaseCopy::TableSummary> &tables, const QString &srcType, const QString &srcWhere,
             const QString &dstType, const QString &dstWhere)
{
    const QString in1(4, QLatin1Char(' ')), in2(6, QLatin1Char(' ')), in3(8, QLatin1Char(' '));
    QStringList ts;
    for (const auto &t : tables) {
        QStringList fs;
        for (const auto &f : t.fields)
            fs << jsonObject({{QStringLiteral("name"), jsonString(f.name)},
                              {QStringLiteral("from"), jsonString(f.from)},
                              {QStringLiteral("to"), jsonString(f.to)},
                              {QStringLiteral("note"), jsonString(f.note)}},
                             in3);
        QStringList is;
        if (t.index)
            for (const IndexRow &r : *t.index)
                is << jsonObject({{QStringLiteral("field"), jsonString(r.field)},
                                  {QStringLiteral("ascending"), r.ascending ? QStringLiteral("true") : QStringLiteral("false")}},
                                 in3);
        ts << jsonObject({{QStringLiteral("name"), jsonString(t.source)},
                          {QStringLiteral("destination"), jsonString(t.destination)},
                          {QStringLiteral("replaced"), t.replaced ? QStringLiteral("true") : QStringLiteral("false")},
                          {QStringLiteral("fields"), jsonArray(fs, in2)},
                          {QStringLiteral("index"), jsonArray(is, in2)},
                          {QStringLiteral("indexNote"), jsonString(t.indexNote)},
                          {QStringLiteral("records"), QString::number(t.copied)},
                          {QStringLiteral("leftOut"), QString::number(t.leftOut)},
                          {QStringLiteral("leftOutReason"), jsonString(t.leftOutReason)},
                          {QStringLiteral("notCopied"), t.notCopied.isEmpty() ? QStringLiteral("null") : jsonString(t.notCopied)}},
                         in1);
    }
    return jsonObject({{QStringLiteral("source"), jsonObject({{QStringLiteral("type"), jsonString(srcType)},
                                                              {QStringLiteral("location"), jsonString(srcWhere)}},
                                                             QStringLiteral("  "))},
                       {QStringLiteral("destination"), jsonObject({{QStringLiteral("type"), jsonString(dstType)},
                                                                   {QStringLiteral("location"), jsonString(dstWhere)}},
                                                                  QStringLiteral("  "))},
                       {QStringLiteral("tables"), jsonArray(ts, QStringLiteral("  "))}},
                      QString());
}

} // namespace

void DeclareCopy(CLI::App &root, CopyArgs &a)
{
    Arguments c(*root.add_subcommand("copy", "copy tables with every record into a database of any type"));
    c.command().footer(
        "Every table of the source is copied, or those named with --table, into DST_LOCATION (made when nothing is "
        "there yet). A table that exists in the destination is refused unless --replace is given. Nothing is written "
        "unless every table is copied; a value that would change is refused. It prints what each table became, its "
        "fields with their types in the source and in the destination and the records copied. It exits 0 when every "
        "table was copied, 1 when the copy was refused or failed.");
    c.positional("SRC_TYPE", a.sourceType, "the source's database type, as 'vodbdef types' lists it");
    c.positional("SRC_LOCATION", a.source, "the source database");
    c.positional("DST_TYPE", a.destinationType, "the destination's database type");
    c.positional("DST_LOCATION", a.destination, "the destination database, made when nothing is there yet");
    c.values("--table", "NAME", a.tables, "copy this table of the source (every table when none is named)");
    c.flag("--replace", a.replace, "replace the tables that exist in the destination");
    c.flag("--json", a.json, "print what each table became as JSON");
}

int Copy(const CopyArgs &a, FILE *out, FILE *err, bool showProgress, const PasswordCallback &ask)
{
    QStringList tables;
    for (const QString &t : a.tables) {
        if (t.trimmed().isEmpty())
            throw UsageError{QStringLiteral("--table needs a table name")};
        tables << t.trimmed();
    }
    DbTypeCatalog cat;
    cat.InitCatalog();
    const auto srcType = TypeNamed(cat, a.sourceType);
    const auto dstType = TypeNamed(cat, a.destinationType);
    if (a.source.trimmed().isEmpty() || a.destination.trimmed().isEmpty())
        throw UsageError{QStringLiteral("a location cannot be empty")};
    // Whether DST_LOCATION held anything before: a new one holds no tables to replace.
    struct stat there {};
    const bool destinationWasThere = dstType->LocationKind() == DbTypeInfo::ServerLocation
                                     || ::lstat(Names::ToBytes(a.destination).constData(), &there) == 0;

    auto source = DriverFactory::Create(srcType->DriverProgID());
    if (!source) {
        println(err, QStringLiteral("No driver is available for the database type \"%1\".").arg(srcType->TypeName()));
        return kRefused;
    }
    source->SetPasswordCallback(ask);
    if (const qint16 st = source->OpenDatabase(a.source, srcType->TypeName()); st != 0) {
        println(err, source->GetErrorText(st));
        return kRefused;
    }

    DatabaseCopy::Request req;
    req.source = source.get();
    req.sourceType = srcType->TypeName();
    req.tables = tables;
    req.destinationType = dstType->TypeName();
    req.destinationLocation = a.destination;
    req.replace = a.replace;
    req.password = ask;
    bool shown = false;
    QElapsedTimer sinceShown;
    req.progress = [&](const DatabaseCopy::Progress &p) {
        // A few times a second is enough for the eye.
        if (showProgress && (!shown || sinceShown.elapsed() >= 100 || p.done == 0 || p.done == p.total)) {
            sinceShown.start();
            QString line = QStringLiteral("\r%1 %2 (table %3 of %4): %5")
                               .arg(p.measuring ? QStringLiteral("Reading") : QStringLiteral("Copying"), p.table)
                               .arg(p.tableNumber)
                               .arg(p.tables)
                               .arg(Messages::Count(p.done));
            if (p.total > 0)
                line += QStringLiteral(" of %1 records (%2%)").arg(Messages::Count(p.total)).arg(qMin<qint64>(100, p.done * 100 / p.total));
            else
                line += QStringLiteral(" records");
            print(err, line + QStringLiteral("\x1b[K"));
            fflush(err);
            shown = true;
        }
        return interrupted == 0;
    };
    DatabaseCopy::Result r;
    {
        InterruptScope scope;
        r = DatabaseCopy::Run(req);
    }
    if (shown)
        print(err, QStringLiteral("\n"));
    if (r.status != DbStatus::OK) {
        // Refused for tables the destination holds (not for a name two of
        // the source's tables would share, nor for a destination made just
        // now): --replace lets it through.
        auto namesClash = [&] {
            const QStringList copied = tables.isEmpty() ? DatabaseCopy::TablesOfWholeCopy(*source) : tables;
            return DatabaseCopy::CheckBeforeWriting(*source, copied, *dstType, nullptr, false).status != DbStatus::OK;
        };
        QString why = r.error;
        if (!a.replace && r.status == DbStatus::AlreadyExists && destinationWasThere && !namesClash())
            why += QStringLiteral(" Give --replace to replace, or name only the other tables with --table.");
        source->CloseDatabase();
        println(err, why);
        return kRefused;
    }
    source->CloseDatabase();
    if (a.json)
        println(out, json(r.tables, srcType->TypeName(), ShownLocation(*srcType, a.source), dstType->TypeName(),
                          ShownLocation(*dstType, a.destination)));
    else
        print(out, DatabaseCopy::SummaryText(r.tables));
    return kOk;
}

}
