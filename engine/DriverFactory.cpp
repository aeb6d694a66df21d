#include "engine/DriverFactory.h"

#include "engine/dbase/DbaseDriver.h"
#include "engine/postgres/PostgresDriver.h"
#include "engine/sqlite/SqliteDriver.h"

#include <QHash>

namespace {
QHash<QString, DriverFactory::Constructor> &registry()
{
    static QHash<QString, DriverFactory::Constructor> map = [] {
        QHash<QString, DriverFactory::Constructor> m;
        m.insert(QString::fromLatin1(DriverIds::SQLite), [] { return std::make_unique<SqliteDriver>(); });
        m.insert(QString::fromLatin1(DriverIds::DbaseFolder),
                 [] { return std::make_unique<DbaseDriver>(DbaseDriver::Mode::Folder); });
        m.insert(QString::fromLatin1(DriverIds::DbaseTable),
                 [] { return std::make_unique<DbaseDriver>(DbaseDriver::Mode::SingleTable); });
        m.insert(QString::fromLatin1(DriverIds::PostgreSQL), [] { return std::make_unique<PostgresDriver>(); });
        return m;
    }();
    return map;
}
}

namespace DriverFactory {
std::unique_ptr<DbDefDriver> Create(const QString &progId)
{
    auto it = registry().constFind(progId);
    if (it == registry().constEnd())
        return nullptr;
    return (*it)();
}

Constructor Register(const QString &progId, Constructor ctor)
{
    Constructor previous = registry().value(progId);
    registry().insert(progId, std::move(ctor));
    return previous;
}

void Unregister(const QString &progId)
{
    registry().remove(progId);
}
}
