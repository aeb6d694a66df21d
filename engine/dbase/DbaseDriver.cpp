// The dBASE driver's DbDefDriver API: opening and making a database, its
// tables and the edit handed over before a build. The folder and its files
// are in DbaseFolder.cpp, the build in DbaseBuild.cpp, its plan in
// DbasePlan.cpp, a copy's source and sink in DbaseCopySource.cpp and
// DbaseCopySink.cpp, and the journal that puts a copy in place in
// DbaseJournal.cpp.
#include "engine/dbase/DbaseDriver.h"
#include "engine/dbase/DbaseParts.h"

#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/dbase/DbfFileNames.h"
#include "engine/dbase/DbfFormat.h"
#include "engine/files/Files.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Messages::Quoted;
using namespace Files;
using Dbf::isDbfName;

} // namespace

DbaseDriver::DbaseDriver(Mode mode) : mode_(mode) {}
DbaseDriver::~DbaseDriver() = default;

qint16 DbaseDriver::fail(qint16 status, const QString &message)
{
    errors_.insert(status, message);
    return status;
}

qint16 DbaseDriver::failErrno(int err, const QString &what)
{
    qint16 status = DbStatus::IoError;
    if (err == EACCES || err == EPERM || err == EROFS)
        status = DbStatus::ReadOnly;
    else if (err == ENOENT)
        status = DbStatus::NotFound;
    return fail(status, QStringLiteral("%1: %2.").arg(what, reasonOf(err)));
}

qint16 DbaseDriver::ok()
{
    return DbStatus::OK;
}

qint16 DbaseDriver::notOpen()
{
    return fail(DbStatus::NotOpen, QStringLiteral("No dBASE database is open."));
}

void DbaseDriver::resetEdit()
{
    edit_.Clear();
    editFile_.clear();
}

qint16 DbaseDriver::OpenDatabase(const QString &dbName, const QString &)
{
    CloseDatabase();
    const QString abs = absoluteText(dbName);
    struct stat st {};
    if (dbName.isEmpty() || ::stat(native(abs).constData(), &st) != 0)
        return fail(DbStatus::NotFound, QStringLiteral("%1 does not exist.").arg(Quoted(dbName)));
    const bool isDir = S_ISDIR(st.st_mode);
    if (mode_ == Mode::Folder) {
        if (!isDir)
            return fail(DbStatus::NotFound, QStringLiteral("%1 is not a folder.").arg(Quoted(dbName)));
        if (!listFolder(abs))
            return fail(DbStatus::BadFile,
                        QStringLiteral("The folder %1 cannot be read: %2.").arg(Quoted(dbName), reasonOf(errno)));
        dir_ = abs;
    } else {
        if (isDir)
            return fail(DbStatus::NotFound, QStringLiteral("%1 is a folder, not a dBASE table.").arg(Quoted(dbName)));
        Fd fd(::open(native(abs).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return fail(DbStatus::BadFile,
                        QStringLiteral("The table %1 cannot be read: %2.").arg(Quoted(dbName), reasonOf(errno)));
        const qsizetype slash = abs.lastIndexOf(QLatin1Char('/'));
        dir_ = slash > 0 ? abs.left(slash) : QStringLiteral("/");
        singleFile_ = abs.mid(slash + 1);
    }
    open_ = true;
    finishInterruptedCopies();
    return ok();
}

qint16 DbaseDriver::CreateDatabase(const QString &dbName, const QString &)
{
    CloseDatabase();
    if (dbName.isEmpty())
        return fail(DbStatus::BadName, QStringLiteral("No location was given for the new database."));
    const QFileInfo fi(dbName);
    if (mode_ == Mode::Folder) {
        if (fi.exists() && !fi.isDir())
            return fail(DbStatus::AlreadyExists, QStringLiteral("%1 is a file, not a folder.").arg(Quoted(dbName)));
        if (fi.isDir()) {
            const auto list = listFolder(fi.absoluteFilePath());
            if (!list)
                return fail(DbStatus::BadFile,
                            QStringLiteral("The folder %1 cannot be read: %2.").arg(Quoted(dbName), reasonOf(errno)));
            for (const QString &e : *list)
                if (isDbfName(e))
                    return fail(DbStatus::AlreadyExists,
                                QStringLiteral("The folder %1 already holds dBASE tables; open it instead.")
                                    .arg(Quoted(dbName)));
        } else if (!QDir().mkpath(dbName)) {
            return fail(DbStatus::IoError, QStringLiteral("The folder %1 cannot be made.").arg(Quoted(dbName)));
        }
        dir_ = QFileInfo(dbName).absoluteFilePath();
    } else {
        struct stat st {};
        if (::lstat(native(absoluteText(dbName)).constData(), &st) == 0)
            return fail(DbStatus::AlreadyExists, QStringLiteral("%1 exists already; open it instead.").arg(Quoted(dbName)));
        if (!fi.absoluteDir().exists())
            return fail(DbStatus::NotFound,
                        QStringLiteral("The folder %1 does not exist.").arg(Quoted(fi.absolutePath())));
        if (fi.completeBaseName().isEmpty())
            return fail(DbStatus::BadName, QStringLiteral("%1 has no name to give the table.").arg(Quoted(dbName)));
        // Nothing is written until the table is first built.
        dir_ = fi.absolutePath();
        singleFile_ = fi.fileName();
    }
    open_ = true;
    return ok();
}

std::optional<FieldTypeRows> DbaseDriver::GetFieldTypes(const QString &)
{
    FieldTypeRows rows;
    for (const auto &t : Dbf::types())
        rows.append({qint16(t.code), QString::fromLatin1(t.description), t.defaultSize, t.maxSize, t.varyingSize,
                     t.decimalPoint});
    rows.append(FieldTypeRow{});
    return rows;
}

Definitions DbaseDriver::ReadDefinitions()
{
    Definitions defs;
    if (!open_) {
        notOpen();
        return defs;
    }
    const auto list = entries();
    if (!list)
        return defs;
    QStringList names;
    QStringList problems;
    for (const QString &file : tableFiles(*list)) {
        names.append(tableNameOf(file));
        const Table t = readTable(file, *list);
        std::optional<FieldRows> rows;
        if (t.layout)
            rows = Dbf::toFieldRows(*t.layout);
        else
            problems.append(QStringLiteral("%1: %2").arg(file, t.why));
        defs.fields.append(rows);
        defs.errors.append(t.layout ? QString() : t.why);
        defs.indexes.append(std::nullopt);
    }
    defs.tableNames = names;
    defs.extra = problems;
    return defs;
}

QString DbaseDriver::GetSingleTableName()
{
    return mode_ == Mode::SingleTable ? singleTableName() : QString();
}

qint16 DbaseDriver::SelectTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    resetEdit();
    const auto list = entries();
    if (!list)
        return DbStatus::BadFile;
    const Found found = findTable(*list, tableName);
    if (found.fileName.isEmpty())
        return notFoundOrAmbiguous(found, tableName);
    const Table t = readTable(found.fileName, *list);
    if (!t.layout)
        return fail(DbStatus::BadFile, QStringLiteral("Table %1 cannot be read: %2.").arg(Quoted(tableName), t.why));
    edit_.SelectExisting(tableName);
    editFile_ = found.fileName;
    return ok();
}

qint16 DbaseDriver::CreateTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    resetEdit();
    if (mode_ == Mode::SingleTable) {
        if (!Names::SameFolded(tableName, singleTableName()))
            return fail(DbStatus::BadName, QStringLiteral("This database holds one table, %1, named after its file.")
                                               .arg(Quoted(singleTableName())));
        if (QFileInfo::exists(path(singleFile_)))
            return fail(DbStatus::AlreadyExists, QStringLiteral("Table %1 exists already.").arg(Quoted(tableName)));
        editFile_ = singleFile_;
    } else {
        if (!checkTableName(tableName))
            return DbStatus::BadName;
        const auto list = entries();
        if (!list)
            return DbStatus::BadFile;
        if (findTable(*list, tableName).matches > 0)
            return fail(DbStatus::AlreadyExists, QStringLiteral("A table named %1 exists already in %2.")
                                                     .arg(Quoted(tableName), Quoted(dir_)));
        editFile_ = tableName + QStringLiteral(".dbf");
    }
    edit_.CreateNew(tableName);
    return ok();
}

qint32 DbaseDriver::SetFieldList(const FieldRows &fields)
{
    if (!open_)
        return notOpen();
    if (const auto r = edit_.CanTakeFields())
        return fail(r->status, r->text);
    // An existing table's fields are checked against it as it is now; the
    // build checks them again against what it finds then.
    Table t;
    if (edit_.existing()) {
        const auto list = entries();
        if (!list)
            return DbStatus::BadFile;
        t = readTable(editFile_, *list, -1, charsetFor(fields, edit_.renames()));
        if (!t.layout)
            return fail(DbStatus::BadFile, QStringLiteral("Table %1 cannot be read: %2.").arg(Quoted(edit_.table()), t.why));
    }
    FieldRows checked = fields;
    QString why;
    if (!Dbf::checkFieldList(checked, t.layout ? &*t.layout : nullptr, &why, edit_.renames()))
        return fail(DbStatus::BadField, QStringLiteral("Table %1: %2").arg(Quoted(edit_.table()), why));
    edit_.SetFields(checked);
    return ok();
}

qint16 DbaseDriver::SetRenameList(const FieldRenames &renames)
{
    if (!open_)
        return notOpen();
    const FieldRenames before = edit_.renames();
    if (const auto r = edit_.SetRenames(renames, Names::Upper))
        return fail(r->status, r->text);
    // A field list given already is checked again with the renames.
    if (const std::optional<FieldRows> given = edit_.fields()) {
        if (const qint32 st = SetFieldList(*given); st != DbStatus::OK) {
            edit_.SetRenames(before, Names::Upper);
            return qint16(st);
        }
    }
    return ok();
}

QString DbaseDriver::CheckField(const FieldRow &field, const QString &tableName)
{
    // An existing table's field is checked against the table as it is now:
    // its code page, and what a stored field keeps.
    Table t;
    if (open_ && !tableName.isEmpty())
        if (const auto list = entries()) {
            const Found found = findTable(*list, tableName);
            if (!found.fileName.isEmpty())
                t = readTable(found.fileName, *list, -1, charsetFor({field}, {}));
        }
    FieldRow f = field;
    QString why;
    if (Dbf::checkField(f, t.layout ? &*t.layout : nullptr, &why))
        return {};
    // The list's sentences name the field after the table; on its own it
    // begins the sentence.
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    return why;
}

qint16 DbaseDriver::SetIndexList(const std::optional<IndexRows> &index)
{
    if (!open_)
        return notOpen();
    if (index && !index->isEmpty())
        return fail(DbStatus::Unsupported,
                    QStringLiteral("dBASE tables have no index here; build table %1 without one.").arg(Quoted(edit_.table())));
    return ok();
}

qint16 DbaseDriver::SetTableDesign(const TableDesign &design)
{
    if (!open_)
        return notOpen();
    const QString table = Quoted(edit_.table());
    auto refuse = [this](const QString &text) { return fail(DbStatus::Unsupported, text); };
    if (!design.required.isEmpty())
        return refuse(QStringLiteral("dBASE tables have no required fields: the field %1 of the table %2 cannot be "
                                     "made required.")
                          .arg(Quoted(design.required.first()), table));
    for (auto it = design.defaults.cbegin(); it != design.defaults.cend(); ++it)
        if (it.value().kind != FieldDefault::Kind::None)
            return refuse(QStringLiteral("dBASE tables have no defaults: the field %1 of the table %2 cannot have one.")
                              .arg(Quoted(it.key()), table));
    if (!design.key.isEmpty())
        return refuse(QStringLiteral("dBASE tables have no primary key: the field %1 of the table %2 cannot be one.")
                          .arg(Quoted(design.key.first()), table));
    for (const IndexDesign &i : design.indexes) {
        const QString field = i.fields.isEmpty() ? QString() : i.fields.first().field;
        return refuse(QStringLiteral("dBASE tables have no index here: the index %1 on the field %2 of the table %3 "
                                     "cannot be made.")
                          .arg(Quoted(i.name), Quoted(field), table));
    }
    return ok();
}

qint16 DbaseDriver::DeleteTable(const QString &tableName)
{
    if (!open_)
        return notOpen();
    const auto list = entries();
    if (!list)
        return DbStatus::BadFile;
    const Found found = findTable(*list, tableName);
    if (found.fileName.isEmpty())
        return notFoundOrAmbiguous(found, tableName);
    const QString what = QStringLiteral("Table %1 cannot be deleted").arg(Quoted(tableName));
    const QString file = found.fileName;

    // Not while a build of it runs; not when its file is read-only.
    Fd fd(::open(native(path(file)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd) {
        if (!lock(fd.get(), lockWaitMs_))
            return fail(DbStatus::Busy, QStringLiteral("%1: it is locked by another program that is changing it. Try "
                                                       "again when that has finished.")
                                            .arg(what));
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0
            && ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, native(path(file)).constData(), W_OK, AT_EACCESS) != 0))
            return refuseReadOnly(what, file);
    }

    // Its companions, and names left linked to them by a rename that did not
    // finish (they belong to no table).
    const QString base = baseOf(file);
    QStringList rest;
    for (const QString &ext : Dbf::companionExts()) {
        const QString c = list->find(base + QLatin1Char('.') + ext);
        if (c.isEmpty())
            continue;
        rest.append(c);
        for (const QString &other : linksOf(*list, c, ext))
            if (list->find(other.left(other.size() - ext.size() - 1) + QStringLiteral(".dbf")).isEmpty())
                rest.append(other);
    }

    if (::unlink(native(path(file)).constData()) != 0)
        return failErrno(errno, what);
    if (edit_.existing() && editFile_ == file)
        resetEdit();
    QStringList tempNames{file};
    for (const QString &ext : Dbf::companionExts())
        tempNames.append(base + QLatin1Char('.') + ext);
    removeTempLeftovers(dir_, tempNames);
    QStringList stuck;
    for (const QString &c : rest)
        if (::unlink(native(path(c)).constData()) != 0)
            stuck.append(c);
    syncDir(dir_);
    if (!stuck.isEmpty())
        return fail(DbStatus::Warning, QStringLiteral("Table %1 was deleted, but %2 could not be removed.")
                                           .arg(Quoted(tableName), stuck.join(QStringLiteral(", "))));
    // A shapefile's geometry is more than the table: it stays, and is named.
    QStringList kept;
    if (const auto now = entries())
        for (const QString &ext : Dbf::siblingExts())
            if (!Dbf::companionExts().contains(ext))
                if (const QString f = now->find(base + QLatin1Char('.') + ext); !f.isEmpty())
                    kept.append(f);
    if (!kept.isEmpty())
        return fail(DbStatus::Warning, QStringLiteral("Table %1 was deleted; %2 stayed in the folder. A new table of "
                                                      "that name is refused while they are there.")
                                           .arg(Quoted(tableName), kept.join(QStringLiteral(", "))));
    return ok();
}

qint16 DbaseDriver::CloseDatabase()
{
    open_ = false;
    dir_.clear();
    singleFile_.clear();
    resetEdit();
    return ok();
}

QString DbaseDriver::GetErrorText(qint16 status)
{
    if (status == DbStatus::OK)
        return QString();
    const auto it = errors_.constFind(status);
    if (it != errors_.constEnd())
        return *it;
    switch (status) {
    case DbStatus::NotOpen:
        return QStringLiteral("No dBASE database is open.");
    case DbStatus::NotFound:
        return QStringLiteral("The table or database does not exist.");
    case DbStatus::AlreadyExists:
        return QStringLiteral("The table or database exists already.");
    case DbStatus::BadFile:
        return QStringLiteral("The file cannot be read as a dBASE table.");
    default:
        return QStringLiteral("The dBASE operation failed.");
    }
}
