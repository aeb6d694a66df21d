#include "engine/DbTypeCatalog.h"

#include "engine/DriverFactory.h"

DbTypeInfo::DbTypeInfo(QString typeName, int locationKind, QString fileFilter, bool supportsIndex,
                       bool allowsTableRename, QString driverProgId)
    : typeName_(std::move(typeName)), locationKind_(locationKind), fileFilter_(std::move(fileFilter)),
      supportsIndex_(supportsIndex), allowsTableRename_(allowsTableRename),
      driverProgId_(std::move(driverProgId))
{
}

qint16 DbTypeCatalog::InitCatalog(qint32, QObject *)
{
    types_.clear();
    types_.append(std::make_shared<DbTypeInfo>(
        QStringLiteral("SQLite Database"), 2,
        QStringLiteral("SQLite databases (*.db *.sqlite *.sqlite3 *.db3);;All files (*)"), true, true,
        QString::fromLatin1(DriverIds::SQLite)));
    types_.append(std::make_shared<DbTypeInfo>(QStringLiteral("dBASE Folder"), 1, QString(), false, true,
                                               QString::fromLatin1(DriverIds::DbaseFolder)));
    types_.append(std::make_shared<DbTypeInfo>(QStringLiteral("dBASE Table"), 2,
                                               QStringLiteral("dBASE tables (*.dbf);;All files (*)"), false,
                                               false, QString::fromLatin1(DriverIds::DbaseTable)));
    types_.append(std::make_shared<DbTypeInfo>(QStringLiteral("PostgreSQL Database"), DbTypeInfo::ServerLocation,
                                               QString(), true, true, QString::fromLatin1(DriverIds::PostgreSQL)));
    return 0;
}

std::shared_ptr<DbTypeInfo> DbTypeCatalog::Item(int position) const
{
    if (position < 1 || position > types_.size())
        return nullptr;
    return types_.at(position - 1);
}

std::shared_ptr<DbTypeInfo> DbTypeCatalog::Item(const QString &typeName) const
{
    for (const auto &t : types_)
        if (t->TypeName().compare(typeName, Qt::CaseInsensitive) == 0)
            return t;
    return nullptr;
}
