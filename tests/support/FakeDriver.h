#pragma once

// A driver for tests, for what real files cannot produce on demand: its
// tables are kept in memory, every status can be scripted, and it records
// what it was asked.

#include "engine/DbDefDriver.h"
#include "engine/DriverFactory.h"
#include "tests/support/PrintQString.h"

#include <QStringList>

// What the fake driver keeps and answers. The tables are listed as
// ReadDefinitions answers them: a build or delete changes them as a database
// would, and a test may also set them outright, even to what no database
// holds (a table whose fields cannot be read, two tables of one name). A
// scripted failure of a build or delete leaves them as they are.
struct FakeEngine {
    struct Table {
        FieldRows fields;
        std::optional<IndexRows> index;
    };

    Definitions defs;
    // Codes 1 Character, 2 Numeric, 3 Date, 4 Big, 5 Integer, and the
    // closing row drivers end the list with.
    std::optional<FieldTypeRows> fieldTypes = FieldTypeRows{
        {1, QStringLiteral("Character"), 10, 254, true, false},
        {2, QStringLiteral("Numeric"), 10, 20, true, true},
        {3, QStringLiteral("Date"), 8, 8, false, false},
        {4, QStringLiteral("Big"), 10, 65535, true, false},
        {5, QStringLiteral("Integer"), 4, 4, false, false},
        {0, QStringLiteral("(closing row)"), 0, 0, false, false},
    };
    QString singleTable; // what GetSingleTableName answers

    qint16 openStatus = 0, createDbStatus = 0, selectStatus = 0, createTableStatus = 0, indexStatus = 0,
           buildStatus = 0, deleteStatus = 0, closeStatus = 0;
    qint32 fieldListStatus = 0;
    // What CheckField answers (field, table); nothing set answers "".
    std::function<QString(const FieldRow &, const QString &)> checkField;
    // Like a driver that keeps only its latest sentence: once a later read
    // has succeeded, the text of an earlier failure is gone.
    bool forgetsErrors = false;
    qint64 buildRows = 0; // rows a build reports progress for
    // What PlanBuild answers (its table set to the one asked for); without
    // one, the refusal of a type that cannot plan.
    std::optional<BuildPlan> plan;
    int plans = 0; // PlanBuild calls
    FieldRenames lastRenames;

    // Every call as "Operation:argument" ("ReadDefinitions", "SetFieldList" bare).
    QStringList calls;
    FieldRows lastFields;
    std::optional<IndexRows> lastIndex;
    // Seen from inside the engine: the busy pointer while reading; the save's
    // progress dialog and the busy pointer while building.
    bool busyWhileReading = false;
    bool sawProgressDialog = false;
    bool sawBusyPointer = false;

    // Adds a table, or replaces the one of that name (any letter case).
    void put(const QString &name, FieldRows fields, std::optional<IndexRows> index = std::nullopt);
    bool has(const QString &name) const;
    // The first table of that name; no fields when there is none.
    Table table(const QString &name) const;
    // Position of the first table of that name, -1 when none.
    int find(const QString &name) const;
};

class FakeDriver : public DbDefDriver {
public:
    explicit FakeDriver(FakeEngine &engine) : e_(engine) {}

    qint16 OpenDatabase(const QString &dbName, const QString &dbType) override;
    qint16 CreateDatabase(const QString &dbName, const QString &dbType) override;
    std::optional<FieldTypeRows> GetFieldTypes(const QString &dbType) override;
    Definitions ReadDefinitions() override;
    QString GetSingleTableName() override;
    qint16 SelectTable(const QString &tableName) override;
    qint16 CreateTable(const QString &tableName) override;
    qint32 SetFieldList(const FieldRows &fields) override;
    qint16 SetIndexList(const std::optional<IndexRows> &index) override;
    QString CheckField(const FieldRow &field, const QString &tableName) override;
    qint16 SetRenameList(const FieldRenames &renames) override;
    BuildPlan PlanBuild(const QString &tableName) override;
    qint16 BuildTable(const QString &tableName) override;
    qint16 DeleteTable(const QString &tableName) override;
    qint16 CloseDatabase() override;
    QString GetErrorText(qint16 status) override;

private:
    qint16 log(const char *operation, const QString &argument, qint16 status);

    FakeEngine &e_;
    qint16 lastFailure_ = 0;
    QString selected_;
    bool newTable_ = false;
};

// The catalogue's types are fixed, so for the life of this object the fake
// answers for the class of the "SQLite Database" type; whatever was
// registered before comes back afterwards.
class FakeDriverScope {
public:
    static inline const QString Type = QStringLiteral("SQLite Database");
    FakeEngine engine;

    FakeDriverScope();
    ~FakeDriverScope();
    FakeDriverScope(const FakeDriverScope &) = delete;
    FakeDriverScope &operator=(const FakeDriverScope &) = delete;

private:
    DriverFactory::Constructor previous_;
};
