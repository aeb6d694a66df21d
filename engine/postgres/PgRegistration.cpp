#include "engine/postgres/PostgresDriver.h"

#include "engine/postgres/PgConnInfo.h"

DbTypeRegistration PostgresDriver::Registration()
{
    DbTypeRegistration r;
    r.typeName = QStringLiteral("PostgreSQL Database");
    r.location = DbLocation::Server;
    r.progId = QStringLiteral("VODBEngine.PostgreSQLDriver");
    r.features = quint32(DbFeature::Index) | quint32(DbFeature::RenameFields) | quint32(DbFeature::RenameTable)
                 | quint32(DbFeature::Transactions) | quint32(DbFeature::Plans);
    r.family = CopyFamily::PostgreSQL;
    r.makeDriver = [] { return std::make_unique<PostgresDriver>(); };
    r.shownLocation = [](const QString &location) { return PgConnInfo::WithoutPassword(location); };
    r.parseLocation = [](const QString &location) { return PgConnInfo::Parse(location); };
    r.composeLocation = [](const QList<QPair<QString, QString>> &options) { return PgConnInfo::Compose(options); };
    return r;
}
