#pragma once

#include "engine/DbDefDriver.h"

#include <QString>
#include <functional>
#include <memory>

// Creates drivers from their class names (DbTypeInfo::DriverProgID), as
// the registered types (DriverRegistry) make them.
namespace DriverFactory {
using Constructor = std::function<std::unique_ptr<DbDefDriver>()>;

// nullptr for a class name nobody registered.
std::unique_ptr<DbDefDriver> Create(const QString &progId);
// Adds or replaces a class and answers what was registered before (empty
// when nothing was), so that tests can put a fake driver in place and later
// restore exactly what was there.
Constructor Register(const QString &progId, Constructor ctor);
void Unregister(const QString &progId);
}
