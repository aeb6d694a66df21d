// Times the full reload users wait for after every save, delete and cancel:
// DBDefClass::CancelEdits with the real tree window, against the SQLite
// driver's ReadDefinitions alone on the same database.
//
//   bench_reload DATABASE [ROUNDS]
//
// Prints both medians and their ratio (goal: at most 2.0).

#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/DriverFactory.h"
#include "engine/DriverRegistry.h"
#include "ui/DBEdit.h"
#include "seam/Forms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

namespace {
const QString SQLiteType = QStringLiteral("SQLite Database");

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATABASE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

    // The engine alone.
    auto driver = DriverFactory::Create(DriverRegistry::Find(QStringLiteral("SQLite Database"))->progId);
    if (!driver || driver->OpenDatabase(path, SQLiteType) != 0) {
        std::fprintf(stderr, "cannot open %s with the SQLite driver\n", argv[1]);
        return 2;
    }

    // The program: definition object, tree window shown on the offscreen platform.
    MainMod::DbDef = std::make_shared<DBDefClass>();
    MainMod::DbDef->SetTreeProvider(&DBEdit::TreeSink);
    if (!MainMod::DbDef->OpenExistingDB(path, SQLiteType)) {
        std::fprintf(stderr, "DBDefClass cannot open %s\n", argv[1]);
        return 2;
    }
    DBEdit *window = Forms::get<DBEdit>();
    window->ShowWindow();
    QApplication::processEvents();

    const auto defs = driver->ReadDefinitions();
    const qsizetype tables = defs.tableNames ? defs.tableNames->size() : 0;

    // Rounds alternate so that both sides see the same machine load.
    QList<double> engineMs, reloadMs;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const auto d = driver->ReadDefinitions();
        engineMs << msSince(t);

        t.restart();
        MainMod::DbDef->CancelEdits();
        // What the user waits for includes the tree showing again.
        QApplication::processEvents();
        reloadMs << msSince(t);
    }

    const double engine = median(engineMs), reload = median(reloadMs);
    const double ratio = engine > 0 ? reload / engine : 0;
    std::printf("tables: %lld, tree nodes: %d\n", static_cast<long long>(tables), window->NodeCount());
    std::printf("ReadDefinitions alone: %.1f ms (median of %d)\n", engine, rounds);
    std::printf("full reload (CancelEdits + tree): %.1f ms (median of %d)\n", reload, rounds);
    std::printf("ratio: %.2f\n", ratio);

    Forms::unloadAll();
    MainMod::DbDef.reset();
    return 0;
}
