#include "engine/DriverFactory.h"

#include "engine/DriverRegistry.h"

#include <QHash>

namespace {
// The registered types' drivers, and what tests put in their place.
QHash<QString, DriverFactory::Constructor> &registry()
{
    static QHash<QString, DriverFactory::Constructor> map = [] {
        QHash<QString, DriverFactory::Constructor> m;
        for (const DbTypeRegistration &r : DriverRegistry::Types())
            m.insert(r.progId, r.makeDriver);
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
