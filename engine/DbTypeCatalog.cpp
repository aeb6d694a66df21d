#include "engine/DbTypeCatalog.h"

DbTypeInfo::DbTypeInfo(const DbTypeRegistration &registration) : r_(&registration) {}

QString DbTypeInfo::ShownLocation(const QString &location) const
{
    return r_->shownLocation ? r_->shownLocation(location) : location;
}

ConnectionOptions DbTypeInfo::ParseLocation(const QString &location) const
{
    if (!r_->parseLocation) {
        ConnectionOptions o;
        o.error = QStringLiteral("a database of this type is not named by a connection string");
        return o;
    }
    return r_->parseLocation(location);
}

QString DbTypeInfo::ComposeLocation(const QList<QPair<QString, QString>> &options) const
{
    return r_->composeLocation ? r_->composeLocation(options) : QString();
}

qint16 DbTypeCatalog::InitCatalog(qint32, QObject *)
{
    types_.clear();
    for (const DbTypeRegistration &r : DriverRegistry::Types())
        types_.append(std::make_shared<DbTypeInfo>(r));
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
