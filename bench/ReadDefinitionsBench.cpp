// Times the engine alone on one database: open, field types and every
// table definition, as the editor loads a database. Prints the best of
// several runs in seconds.
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"

#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_read_definitions TYPE LOCATION [RUNS]\n");
        return 2;
    }
    const QString type = QString::fromLocal8Bit(argv[1]);
    const QString location = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    DbTypeCatalog cat;
    cat.InitCatalog();
    const auto info = cat.Item(type);
    if (!info) {
        std::fprintf(stderr, "unknown type\n");
        return 2;
    }
    qint64 best = -1;
    int tables = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        auto drv = DriverFactory::Create(info->DriverProgID());
        if (!drv || drv->OpenDatabase(location, info->TypeName()) != 0)
            return 1;
        drv->GetFieldTypes(info->TypeName());
        const Definitions defs = drv->ReadDefinitions();
        drv->CloseDatabase();
        const qint64 ns = t.nsecsElapsed();
        tables = defs.tableNames ? int(defs.tableNames->size()) : -1;
        if (best < 0 || ns < best)
            best = ns;
    }
    std::printf("%.4f %d\n", double(best) / 1e9, tables);
    return 0;
}
