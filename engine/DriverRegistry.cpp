// The database types this program knows. A new type is its driver's folder
// and one line here.
#include "engine/DriverRegistry.h"

#include "engine/dbase/DbaseDriver.h"
#include "engine/postgres/PostgresDriver.h"
#include "engine/sqlite/SqliteDriver.h"

namespace DriverRegistry {

const QList<DbTypeRegistration> &Types()
{
    static const QList<DbTypeRegistration> types{
        SqliteDriver::Registration(),
        DbaseDriver::Registration(DbaseDriver::Mode::Folder),
        DbaseDriver::Registration(DbaseDriver::Mode::SingleTable),
        PostgresDriver::Registration(),
    };
    return types;
}

const DbTypeRegistration *Find(const QString &typeName)
{
    for (const DbTypeRegistration &r : Types())
        if (r.typeName.compare(typeName, Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}

const DbTypeRegistration *FindByProgId(const QString &progId)
{
    for (const DbTypeRegistration &r : Types())
        if (r.progId == progId)
            return &r;
    return nullptr;
}

}
