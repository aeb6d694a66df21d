#pragma once

#include "dbdef/DbTreeSink.h"
#include "engine/DbDefDriver.h"
#include "model/DbIndexField.h"
#include "model/TFields.h"

#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The one object through which the program opens, creates and closes a
// database and reads, builds and deletes table definitions. It is the only
// caller of the engine's driver. It includes no window header: the tree
// window, the main window's Close item and the report of a run-time error
// are reached through hooks.
class DBDefClass {
public:
    DBDefClass();
    ~DBDefClass();

    QString dBName() const;
    // Hands the index to the driver; the status is ignored.
    void SetIndices(const std::optional<IndexRows> &Indices);
    void CancelEdits();
    QString GetSingleTableName();
    bool OpenExistingDB(const QString &DbName, const QString &DbType);
    bool NewDB(const QString &DbName, const QString &DbType);
    // Builds the table and reloads every definition. A table that was not
    // built keeps its edits in CurTableFields for another try.
    bool SaveTable(QString TableName);
    // Indices: the index rows, or std::nullopt when the table has no index.
    // Hands the engine CurTableFields (GetStoredFields) and the fields renamed
    // in it (GetRenames: TFields::RenameField keeps a field's values under
    // its new name), then the index.
    bool SetFields(QString TableName, const std::optional<IndexRows> &Indices);
    // What SaveTable(TableName) would do, worked out by the engine without
    // writing anything; call it after a successful SetFields, before
    // SaveTable. The plan gives the strategy (BuildPlan::Strategy::Rebuild
    // copies `records` records), every change with its field (a Drop's
    // `values` counts the records that lose a value; an Index change whose
    // `to` is empty removes the table's index), the warnings the build would
    // give (an index or a uniqueness rule that goes with a removed field,
    // among others) and, when the build would refuse, `refusal`, the sentence
    // SaveTable would show. Shows no message. Without fields handed over, or
    // with no database open, the plan is refused with DbStatus::NoTable.
    BuildPlan PlanTable(const QString &TableName);
    // The fields handed over are not to be saved after all (the user
    // cancelled): SaveTable needs SetFields again.
    void DiscardFields() { FieldsReady = false; }
    bool CloseDB();
    bool TransOutstanding() const;
    QString dBType() const;
    bool EditNewTable();
    bool EditExistingTable(const QString &TableName);
    bool DeleteTable(const QString &TableName);
    // What the database type would refuse the field with, as a field of the
    // table being edited (the engine's sentence, naming fields as the editor
    // lists them); "" when it holds it or no database is open.
    QString CheckField(const FieldRow &field) const;

    // The tree window, created (not shown) when it does not exist yet.
    using TreeProvider = std::function<DbTreeSink *()>;
    void SetTreeProvider(TreeProvider provider);
    // Enables or disables the main window's Close item.
    void SetCloseMenuHook(std::function<void(bool enabled)> hook);
    // Reports a run-time error that a save ends with (the main window's ReportError).
    void SetErrorHook(std::function<void(const std::exception &error)> hook);
    // Passed on to every driver; the table editor shows it while saving.
    void SetProgressCallback(ProgressCallback callback);
    // Passed on to every driver: answers a server that asks for a password.
    // The main window sets it around an open or a new database only. When
    // the user declines (the callback answers std::nullopt), the open or
    // new database that asked fails without a message, as a Cancel does.
    void SetPasswordCallback(PasswordCallback callback);

    bool IsOpen() const;
    DbDefDriver *Driver() const;

private:
    std::unique_ptr<DbDefDriver> CreateDriver(const QString &DbType);
    // password_ as the drivers get it: it notes a declined password.
    PasswordCallback DriverPasswordCallback();
    void LoadFieldTypes(const QString &DbType);
    void LoadDefinitions();
    static bool IsIndexField(const QString &FieldName, const std::optional<IndexRows> &Indexes);
    void AddTableToTree(DbTreeSink *tree, const QString &TableName, TFields &Fields,
                        const std::optional<IndexRows> &Indexes);
    bool FindTable(const QString &TableName);
    bool ConfirmClose();
    // The open driver; a run-time error when none was ever opened.
    DbDefDriver &driver() const;
    DbTreeSink *tree() const;
    void ReportRunTimeError(const std::exception &error) const;
    static void ReportStatus(DbDefDriver &driver, qint16 status, const QString &title);
    // One message naming the tables the last load could not read, and why.
    void ReportUnreadableTables();

    std::unique_ptr<DbDefDriver> Driver_;
    // One index collection per loaded table, paired by position with TableFieldSets.
    QList<IndexCollectionPtr> TableIndexSets;
    bool TransPending = false;
    bool DbOpen = false;
    bool NewTableMode = false;
    QString DbNameText;
    QString DbTypeText;
    bool FieldsReady = false;
    // The existing table being edited, and whether the engine must select it
    // again before its fields are handed over (a build of it failed).
    QString SelectedTable;
    bool ReselectTable = false;

    // "NAME: reason" for each table the last load could not read.
    QStringList Unreadable_;
    // FieldTypeText by type code and length, during one load.
    QHash<quint32, QString> typeTexts_;
    TreeProvider treeProvider_;
    std::function<void(bool)> closeMenuHook_;
    std::function<void(const std::exception &)> errorHook_;
    ProgressCallback progress_;
    PasswordCallback password_;
    // The user declined a password during the current open or new database.
    bool passwordDeclined_ = false;
};
