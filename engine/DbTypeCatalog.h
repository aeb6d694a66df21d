#pragma once

#include <QList>
#include <QString>
#include <memory>

class QObject;

// One database type of the catalogue.
class DbTypeInfo {
public:
    DbTypeInfo(QString typeName, int locationKind, QString fileFilter, bool supportsIndex,
               bool allowsTableRename, QString driverProgId);

    // LocationKind values: a folder, and a database on a server named by a
    // connection string; any other value is one file.
    static constexpr int FolderLocation = 1;
    static constexpr int ServerLocation = 3;

    QString TypeName() const { return typeName_; }
    // 1: the database is a folder; 3: a connection string; anything else: one file.
    int LocationKind() const { return locationKind_; }
    // A Qt name filter for the file dialog.
    QString FileFilter() const { return fileFilter_; }
    bool SupportsIndex() const { return supportsIndex_; }
    bool AllowsTableRename() const { return allowsTableRename_; }
    QString DriverProgID() const { return driverProgId_; }

private:
    QString typeName_;
    int locationKind_;
    QString fileFilter_;
    bool supportsIndex_;
    bool allowsTableRename_;
    QString driverProgId_;
};

class DbTypeCatalog {
public:
    // Fills the catalogue; the arguments are accepted for compatibility and unused.
    qint16 InitCatalog(qint32 flags = 0, QObject *context = nullptr);
    int Count() const { return int(types_.size()); }
    // 1-based position; nullptr outside 1..Count.
    std::shared_ptr<DbTypeInfo> Item(int position) const;
    // Type name, compared without regard to letter case; nullptr when unknown.
    std::shared_ptr<DbTypeInfo> Item(const QString &typeName) const;

private:
    QList<std::shared_ptr<DbTypeInfo>> types_;
};
