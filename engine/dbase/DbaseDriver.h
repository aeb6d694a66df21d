#pragma once

#include "engine/DbDefDriver.h"

#include <QStringList>

// "dBASE Folder" (a folder of .dbf tables) and "dBASE Table" (one .dbf file).
// Tables are matched to files without regard to letter case. A build writes
// the new table beside the old one under a temporary name, flushes it, and
// renames it over the old file; files are never changed in place.
class DbaseDriver : public DbDefDriver {
public:
    enum class Mode { Folder, SingleTable };
    explicit DbaseDriver(Mode mode);
    ~DbaseDriver() override;

    qint16 OpenDatabase(const QString &dbName, const QString &dbType) override;
    qint16 CreateDatabase(const QString &dbName, const QString &dbType) override;
    std::optional<FieldTypeRows> GetFieldTypes(const QString &dbType) override;
    Definitions ReadDefinitions() override;
    QString GetSingleTableName() override;
    qint16 SelectTable(const QString &tableName) override;
    qint16 CreateTable(const QString &tableName) override;
    qint32 SetFieldList(const FieldRows &fields) override;
    qint16 SetIndexList(const std::optional<IndexRows> &index) override;
    qint16 BuildTable(const QString &tableName) override;
    qint16 DeleteTable(const QString &tableName) override;
    qint16 CloseDatabase() override;
    QString GetErrorText(qint16 status) override;

    // The suffix a table's file carries while it is being rebuilt.
    static QString tempSuffix() { return QStringLiteral(".vodbtmp"); }

private:
    enum class Edit { None, Existing, New };
    struct Found {
        QString fileName; // the first match
        int matches = 0;
    };

    qint16 fail(qint16 status, const QString &message);
    qint16 failErrno(int err, const QString &what);
    qint16 ok();
    void resetEdit();
    QString path(const QString &fileName) const;
    QString location() const;
    QString singleTableName() const;
    QStringList tableFiles() const;
    Found findTable(const QString &tableName) const;
    bool checkTableName(const QString &tableName);
    qint16 notOpen();
    qint16 linkCompanions(const QString &sourceBase, const QString &targetBase, const QString &what,
                          QStringList *made, QStringList *moved);

    Mode mode_;
    bool open_ = false;
    QString dir_;        // the folder holding the tables
    QString singleFile_; // one-file type: the table's file name in dir_
    Edit edit_ = Edit::None;
    QString editName_;
    QString editFile_; // the selected table's file, or the new table's
    std::optional<FieldRows> fields_;
    qint16 lastStatus_ = 0;
    QString lastError_;
};
