#pragma once

#include "engine/DbDefDriver.h"
#include "engine/DriverRegistry.h"
#include "engine/EditState.h"

#include <QHash>
#include <QStringList>

namespace Dbf {
struct Layout;
struct CodePage;
struct CheckedFields;
}
namespace Files {
class Fd;
class Folder;
}

// "dBASE Folder" (a folder of .dbf tables) and "dBASE Table" (one .dbf file).
// Tables are matched to files by Names::Find. A build holds a lock on the
// table, writes the new table beside the old one under a temporary name of
// its own, flushes it, and renames it over the old file; files are never
// changed in place. A table that is a symbolic link has the file it points
// to rebuilt, and keeps its link.
class DbaseDriver : public DbDefDriver {
public:
    enum class Mode { Folder, SingleTable };
    explicit DbaseDriver(Mode mode);
    // The "dBASE Folder" and "dBASE Table" types, as the registry lists them.
    static DbTypeRegistration Registration(Mode mode);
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
    QString CheckField(const FieldRow &field, const QString &tableName) override;
    qint16 BuildTable(const QString &tableName) override;
    // Give the renames before the field list when a renamed field keeps a
    // width beyond the limits for new fields: the list is checked against
    // the renames known when it comes.
    qint16 SetRenameList(const FieldRenames &renames) override;
    // dBASE tables hold no required fields, defaults, key or further
    // indexes: a design naming any of them is refused, naming the field.
    qint16 SetTableDesign(const TableDesign &design) override;
    BuildPlan PlanBuild(const QString &tableName) override;
    qint16 DeleteTable(const QString &tableName) override;
    qint16 OpenRecordSource(std::unique_ptr<RecordSource> *source) override;
    qint16 OpenRecordSink(std::unique_ptr<RecordSink> *sink) override;
    qint16 CloseDatabase() override;
    QString GetErrorText(qint16 status) override;

    // How long a build or delete waits for another one on the same table
    // before it answers "locked by another program".
    void SetLockWait(int milliseconds) { lockWaitMs_ = milliseconds; }

private:
    struct Found {
        QString fileName; // the match
        int matches = 0;  // more than one: ambiguous, and fileName is empty
    };
    struct Table;
    struct Source;
    struct Build;
    class CopySource; // engine/dbase/DbaseCopySource.cpp, DbaseCopySink.cpp
    class CopySink;

    qint16 fail(qint16 status, const QString &message);
    qint16 failErrno(int err, const QString &what);
    qint16 ok();
    void resetEdit();
    QString path(const QString &fileName) const;
    QString location() const;
    QString singleTableName() const;
    // How a copy tells this database from another (RecordSource::Identity).
    static QString identityOf(const DbaseDriver &d);
    QString tableNameOf(const QString &fileName) const;
    std::optional<Files::Folder> entries();
    QStringList tableFiles(const Files::Folder &folder) const;
    Found findTable(const Files::Folder &folder, const QString &tableName) const;
    qint16 notFoundOrAmbiguous(const Found &found, const QString &tableName);
    std::optional<QByteArray> cpgOf(const QString &fileName, const Files::Folder &folder) const;
    // How far reading a table that declares no code page decides what it is
    // read in (DbfCharset.h): as far as its names need (the records are
    // read only when its names hold bytes beyond ASCII), or fully, for a
    // copy of its values or a field list with names beyond ASCII.
    enum class Charset { ForNames, Full };
    static Charset charsetFor(const FieldRows &fields, const FieldRenames &renames);
    Table readTable(const QString &fileName, const Files::Folder &folder, int fd = -1,
                    Charset charset = Charset::ForNames) const;
    bool checkTableName(const QString &tableName);
    qint16 notOpen();
    qint16 openSource(const QString &fileName, const Files::Folder &folder, const QString &what, Source *src,
                      Charset charset = Charset::ForNames);
    qint16 checkWritable(Build &b);
    qint16 refuseReadOnly(const QString &what, const QString &fileName);
    // Clears the way for a table's new name (DbaseFolder.cpp). `dry`: only
    // refuses, removes nothing, for a plan.
    qint16 clearTargetCompanions(const QString &targetBase, const QString &sourceBase, const QStringList &exts,
                                 const Files::Folder &folder, const QString &what, bool dry = false);
    QStringList linksOf(const Files::Folder &folder, const QString &entry, const QString &ext) const;
    void removeTempLeftovers(const QString &dir, const QStringList &names);
    // Puts in place the tables of a copy that was stopped after it had
    // written them all (its journal says which); see DbaseJournal.cpp.
    void finishInterruptedCopies();
    // The steps of BuildTable; each answers a status, and on a failure the
    // build's own names are removed again by undo.
    qint16 startBuild(Build &b);
    qint16 planLayout(Build &b);
    qint16 checkCarriedOver(Build &b);
    // Moves a rebuilt table's index files (.cdx, .mdx) to a name beside it
    // ("people.cdx.stale"): they index the records of the old file. The
    // sentence that says so goes to `said`; `dry` only finds them.
    qint16 setAsideIndex(Build &b, bool dry = false);
    void putIndexBack(Build &b);
    qint16 checkMemo(Build &b);
    qint16 prepareNames(Build &b);
    qint16 writeNewFile(Build &b);
    qint16 placeNewFile(Build &b);
    // The build would write the table exactly as it is.
    static bool unchanged(const Build &b);
    void planChanges(const Build &b, BuildPlan &out) const;
    qint16 countValues(const Build &b, BuildPlan &out);
    void undo(Build &b) const;
    qint16 linkCompanions(const QString &sourceBase, const QString &targetBase, const Files::Folder &folder,
                          const QString &what, QStringList *made, QStringList *moved);

    Mode mode_;
    bool open_ = false;
    QString dir_;        // the folder holding the tables
    QString singleFile_; // one-file type: the table's file name in dir_
    EditState edit_;   // the table edited, and what was handed over for its build
    QString editFile_; // the selected table's file, or the new table's
    int lockWaitMs_ = 2000;
    // The sentence of the last failure of each status: a later call that
    // succeeds leaves it, so a caller can still show why a build failed.
    QHash<qint16, QString> errors_;
};
