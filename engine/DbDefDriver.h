#pragma once

#include "engine/DbStatus.h"
#include "engine/EngineTypes.h"
#include "engine/RecordStream.h"

#include <QString>

// The driver of one open database. Every operation is synchronous; statuses
// are DbStatus values. After a failure GetErrorText(status) gives a sentence
// naming the table, the field and the reason.
//
// Editing follows this order: SelectTable (an existing table) or CreateTable
// (a new one), then SetFieldList and SetIndexList, then BuildTable. Building
// under another name than the selected table renames it.
class DbDefDriver {
public:
    virtual ~DbDefDriver() = default;

    virtual qint16 OpenDatabase(const QString &dbName, const QString &dbType) = 0;
    virtual qint16 CreateDatabase(const QString &dbName, const QString &dbType) = 0;
    // The type rows followed by one closing row that callers never read.
    virtual std::optional<FieldTypeRows> GetFieldTypes(const QString &dbType) = 0;
    virtual Definitions ReadDefinitions() = 0;
    virtual QString GetSingleTableName() = 0;
    virtual qint16 SelectTable(const QString &tableName) = 0;
    virtual qint16 CreateTable(const QString &tableName) = 0;
    virtual qint32 SetFieldList(const FieldRows &fields) = 0;
    // No rows (std::nullopt) means the table has no index.
    virtual qint16 SetIndexList(const std::optional<IndexRows> &index) = 0;
    // The sentence SetFieldList or BuildTable would refuse this one field
    // with, as a field of the existing table `tableName` ("" for a new
    // table): a name or a size the database type cannot hold, decimals the
    // size cannot hold. "" when the type holds it. What depends on the other
    // fields (a name twice, the sum of their sizes) is the whole list's.
    // Writes nothing and needs no table to be selected.
    virtual QString CheckField(const FieldRow &field, const QString &tableName)
    {
        (void)field;
        (void)tableName;
        return {};
    }
    virtual qint16 BuildTable(const QString &tableName) = 0;
    // Fields the next BuildTable renames, keeping their values. Drivers that
    // cannot rename fields refuse a list that is not empty.
    virtual qint16 SetRenameList(const FieldRenames &renames)
    {
        return renames.isEmpty() ? DbStatus::OK : DbStatus::Unsupported;
    }
    // The selected table's required fields, defaults, key and indexes as
    // stored, named as its fields are; for a new table, an empty design.
    // std::nullopt when no table is selected or the type holds none of them.
    virtual std::optional<TableDesign> GetTableDesign() { return std::nullopt; }
    // The design the next BuildTable gives the table, named as the field
    // list names its fields (after SetFieldList and SetRenameList). Without
    // it a build keeps the table's design, following renames and removed
    // fields. It replaces the index SetIndexList gave with its editor index,
    // and a later SetIndexList replaces that one. A type that holds none of
    // these refuses any design that is not empty, in words naming the field.
    virtual qint16 SetTableDesign(const TableDesign &design)
    {
        return design == TableDesign{} ? DbStatus::OK : DbStatus::Unsupported;
    }
    // What BuildTable(tableName) would do with the same inputs, without
    // writing anything.
    virtual BuildPlan PlanBuild(const QString &tableName)
    {
        BuildPlan p;
        p.status = DbStatus::Unsupported;
        p.table = tableName;
        p.refusal = QStringLiteral("This database type cannot plan a build.");
        return p;
    }
    // The open database as a source or a destination of a copy between
    // databases (engine/copy/DatabaseCopy.h). Types that cannot answer
    // Unsupported.
    virtual qint16 OpenRecordSource(std::unique_ptr<RecordSource> *source)
    {
        source->reset();
        return DbStatus::Unsupported;
    }
    virtual qint16 OpenRecordSink(std::unique_ptr<RecordSink> *sink)
    {
        sink->reset();
        return DbStatus::Unsupported;
    }
    virtual qint16 DeleteTable(const QString &tableName) = 0;
    // Whose the open database on a server is, asked by a copy before it
    // writes: one that CreateDatabase made in this session, or one that a
    // copy made and, killed, left behind empty, is the copy's own. It is
    // marked as such on the server until the copy is saved (the saving
    // clears the mark with it), so should the copy not be saved,
    // DropCreatedDatabase removes it again, and should it be killed, the
    // next copy knows it. `name` says how sentences name the database.
    // Types whose new databases a copy makes under a temporary name answer
    // NotOwn.
    enum class CopyOwnership : quint8 { NotOwn, Made, LeftByACopy };
    virtual CopyOwnership ClaimForCopy(QString * /*name*/) { return CopyOwnership::NotOwn; }
    // Removes the database that is the copy's own (ClaimForCopy), so a copy
    // that made it and then failed leaves the server as it was; a database
    // that no longer carries the mark (the copy was saved after all, or
    // another session has come to use it) stays. Closes the database.
    // Types whose new databases a copy makes under a temporary name answer
    // Unsupported.
    virtual qint16 DropCreatedDatabase() { return DbStatus::Unsupported; }
    virtual qint16 CloseDatabase() = 0;
    virtual QString GetErrorText(qint16 status) = 0;

    void SetProgressCallback(ProgressCallback cb) { progress_ = std::move(cb); }
    // Asked for a password when a database on a server wants one that the
    // usual places (the password file, the service file, the environment)
    // do not give. The driver uses the answer once and keeps it nowhere.
    void SetPasswordCallback(PasswordCallback cb) { password_ = std::move(cb); }

protected:
    void reportProgress(qint64 done, qint64 total) const
    {
        if (progress_)
            progress_(done, total);
    }
    // Lets a driver skip counting work that nobody watches.
    bool hasProgressCallback() const { return bool(progress_); }
    const PasswordCallback &passwordCallback() const { return password_; }

private:
    ProgressCallback progress_;
    PasswordCallback password_;
};
