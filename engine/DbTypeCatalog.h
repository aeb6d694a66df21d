#pragma once

#include "engine/DriverRegistry.h"

#include <QList>
#include <QString>
#include <memory>

class QObject;

// One database type of the catalogue: a view of its registration.
class DbTypeInfo {
public:
    explicit DbTypeInfo(const DbTypeRegistration &registration);

    // LocationKind values: a folder, and a database on a server named by a
    // connection string; any other value is one file.
    static constexpr int FolderLocation = int(DbLocation::Folder);
    static constexpr int ServerLocation = int(DbLocation::Server);

    QString TypeName() const { return r_->typeName; }
    // 1: the database is a folder; 3: a connection string; anything else: one file.
    int LocationKind() const { return int(r_->location); }
    // A Qt name filter for the file dialog.
    QString FileFilter() const { return r_->fileFilter; }
    bool SupportsIndex() const { return Has(DbFeature::Index); }
    bool AllowsTableRename() const { return Has(DbFeature::RenameTable); }
    QString DriverProgID() const { return r_->progId; }

    bool Has(DbFeature feature) const { return r_->has(feature); }
    // The database is one table (a "dBASE Table").
    bool HoldsOneTable() const { return Has(DbFeature::OneTable); }
    CopyFamily Family() const { return r_->family; }
    // The location as it may be shown, stored or logged: without a password.
    QString ShownLocation(const QString &location) const;
    // A server type's connection string as options, and back; a type whose
    // location is a path answers not ok.
    ConnectionOptions ParseLocation(const QString &location) const;
    QString ComposeLocation(const QList<QPair<QString, QString>> &options) const;

private:
    const DbTypeRegistration *r_;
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
