// One change of a table's design through the engine, as the editor saves
// it: opens the database, reads the table, gives its fields and its design
// with one change, and builds. The case script times the whole program.
//   bench_design TYPE LOCATION TABLE required FIELD
//   bench_design TYPE LOCATION TABLE unique INDEX FIELD
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_design TYPE LOCATION TABLE required FIELD | unique INDEX FIELD\n");
        return 2;
    }
    const QString type = QString::fromLocal8Bit(argv[1]);
    const QString location = QString::fromLocal8Bit(argv[2]);
    const QString table = QString::fromLocal8Bit(argv[3]);
    const QString what = QString::fromLocal8Bit(argv[4]);
    DbTypeCatalog cat;
    cat.InitCatalog();
    const auto info = cat.Item(type);
    if (!info)
        return 2;
    auto drv = DriverFactory::Create(info->DriverProgID());
    if (!drv || drv->OpenDatabase(location, info->TypeName()) != 0)
        return 1;
    const Definitions defs = drv->ReadDefinitions();
    const int i = defs.tableNames ? int(defs.tableNames->indexOf(table)) : -1;
    if (i < 0 || !defs.fields[i] || drv->SelectTable(table) != 0 || drv->SetFieldList(*defs.fields[i]) != 0)
        return 1;
    std::optional<TableDesign> design = drv->GetTableDesign();
    if (!design)
        return 1;
    if (what == QLatin1String("required")) {
        design->required << QString::fromLocal8Bit(argv[5]);
    } else if (what == QLatin1String("unique") && argc > 6) {
        IndexDesign index;
        index.name = QString::fromLocal8Bit(argv[5]);
        index.unique = true;
        index.fields = {{QString::fromLocal8Bit(argv[6]), true}};
        design->indexes << index;
    } else {
        return 2;
    }
    if (const qint16 s = drv->SetTableDesign(*design); s != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(drv->GetErrorText(s)));
        return 1;
    }
    if (const qint16 s = drv->BuildTable(table); s != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(drv->GetErrorText(s)));
        return 1;
    }
    drv->CloseDatabase();
    return 0;
}
