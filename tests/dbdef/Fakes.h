/*
 * Scripts a DbDefDriver for the definition object's tests and records what goes into the tree.
 * FakeDriver holds a FakeEngine by reference. Every override appends an entry to the engine's
 * calls and answers with the status or data a test set there beforehand, keeping any field and
 * index lists it was handed. FakeDriverScope registers, under the SQLite driver id, a factory that
 * builds FakeDrivers over the scope's own engine, and registers the SqliteDriver factory again
 * when it is destroyed. Drivers made inside the scope must therefore be gone before it ends.
 */
#pragma once

// A scripted driver and a recording tree for the definition object's tests.

#include "dbdef/DbTreeSink.h"
#include "engine/DbDefDriver.h"
#include "engine/DriverFactory.h"
#include "engine/sqlite/SqliteDriver.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

// Readable QStrings in test failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// What the fake engine answers and what it was asked.
struct FakeEngine {
    // Entries read "Op:argument" (OpenDatabase gives "OpenDatabase:name|type", CloseDatabase gives
    // "CloseDatabase:"); ReadDefinitions, SetFieldList and SetIndexList log their bare name.
    QStringList calls;
    // Each is returned unchanged by the matching call, and is zero unless a test sets it.
    qint16 openStatus = 0, createDbStatus = 0, selectStatus = 0, createTableStatus = 0, indexStatus = 0,
           buildStatus = 0, deleteStatus = 0, closeStatus = 0;
    qint32 fieldListStatus = 0;
    // Ends in a row with code 0. A test may replace the rows, or set nullopt so that GetFieldTypes
    // answers with none.
    std::optional<FieldTypeRows> fieldTypes = FieldTypeRows{
        {1, QStringLiteral("Character"), 10, 254, true, false},
        {2, QStringLiteral("Integer"), 4, 4, false, false},
        {3, QStringLiteral("Numeric"), 10, 20, true, true},
        {0, QStringLiteral("(closing row)"), 0, 0, false, false},
    };
    Definitions defs;
    FieldRows lastFields;
    std::optional<IndexRows> lastIndex;
    // Overwritten on every ReadDefinitions with whether a wait cursor was overridden at that
    // moment.
    bool busyWhileReading = false;
};

class FakeDriver : public DbDefDriver {
public:
    // The engine is referenced, not owned, and must outlive the driver.
    explicit FakeDriver(FakeEngine &e) : e_(e) {}

    qint16 OpenDatabase(const QString &n, const QString &t) override { return log("OpenDatabase", n + '|' + t, e_.openStatus); }
    qint16 CreateDatabase(const QString &n, const QString &t) override { return log("CreateDatabase", n + '|' + t, e_.createDbStatus); }
    std::optional<FieldTypeRows> GetFieldTypes(const QString &t) override
    {
        e_.calls << QStringLiteral("GetFieldTypes:") + t;
        return e_.fieldTypes;
    }
    Definitions ReadDefinitions() override
    {
        e_.calls << QStringLiteral("ReadDefinitions");
        // overrideCursor is null when no cursor is overridden; the null check leaves the flag
        // false then.
        const QCursor *c = QGuiApplication::overrideCursor();
        e_.busyWhileReading = c && c->shape() == Qt::WaitCursor;
        return e_.defs;
    }
    QString GetSingleTableName() override
    {
        e_.calls << QStringLiteral("GetSingleTableName");
        return QStringLiteral("ONLY");
    }
    qint16 SelectTable(const QString &t) override { return log("SelectTable", t, e_.selectStatus); }
    qint16 CreateTable(const QString &t) override { return log("CreateTable", t, e_.createTableStatus); }
    qint32 SetFieldList(const FieldRows &fields) override
    {
        e_.calls << QStringLiteral("SetFieldList");
        // Kept so a test can compare the rows the definition object sent.
        e_.lastFields = fields;
        return e_.fieldListStatus;
    }
    qint16 SetIndexList(const std::optional<IndexRows> &index) override
    {
        e_.calls << QStringLiteral("SetIndexList");
        e_.lastIndex = index;
        return e_.indexStatus;
    }
    qint16 BuildTable(const QString &t) override
    {
        // Reports 1 of 2 before logging the build, whatever status follows.
        reportProgress(1, 2);
        return log("BuildTable", t, e_.buildStatus);
    }
    qint16 DeleteTable(const QString &t) override { return log("DeleteTable", t, e_.deleteStatus); }
    qint16 CloseDatabase() override { return log("CloseDatabase", QString(), e_.closeStatus); }
    QString GetErrorText(qint16 status) override { return QStringLiteral("fake error %1").arg(status); }

private:
    qint16 log(const char *op, const QString &arg, qint16 status)
    {
        e_.calls << QString::fromLatin1(op) + QLatin1Char(':') + arg;
        return status;
    }
    FakeEngine &e_;
};

// The catalogue's types are fixed, so for the length of one test the fake
// answers for the class name of the "SQLite Database" type; the real driver
// is put back afterwards.
class FakeDriverScope {
public:
    FakeEngine engine;
    static inline const QString Type = QStringLiteral("SQLite Database");

    FakeDriverScope()
    {
        // The factory captures this, so each driver it makes refers to this scope's engine.
        DriverFactory::Register(QString::fromLatin1(DriverIds::SQLite),
                                [this] { return std::make_unique<FakeDriver>(engine); });
    }
    ~FakeDriverScope()
    {
        // Puts back the SqliteDriver factory, whatever was registered for the id before the scope.
        DriverFactory::Register(QString::fromLatin1(DriverIds::SQLite), [] { return std::make_unique<SqliteDriver>(); });
    }
    // Copying is refused because the registered factory points at this object.
    FakeDriverScope(const FakeDriverScope &) = delete;
    FakeDriverScope &operator=(const FakeDriverScope &) = delete;
};

// Records what the definition object puts into the tree.
class RecordingTree : public DbTreeSink {
public:
    struct Node {
        QString parent; // "" for a root
        QString key, text;
        int image = 0;
    };
    QList<Node> nodes;
    // Maps a key to its index in nodes. A key added twice points at its later node while both stay
    // in the list.
    QHash<QString, int> byKey;
    QSet<QString> collapsed;
    QString selected;
    bool editButtons = false;
    int resets = 0;

    void ResetDBTree() override
    {
        nodes.clear();
        byKey.clear();
        collapsed.clear();
        selected.clear();
        editButtons = false;
        ++resets;
    }
    void AddTreeRoot(const QString &Key, const QString &Text, int Image) override { add({QString(), Key, Text, Image}); }
    void AddTreeBranch(const QString &ParentKey, int Relationship, const QString &Key, const QString &Text,
                       int Image) override
    {
        // These are non-fatal checks: a wrong relationship or an unknown parent is reported, yet
        // the node is still added.
        EXPECT_EQ(Relationship, tvwChild);
        EXPECT_TRUE(byKey.contains(ParentKey)) << ParentKey.toStdString();
        add({ParentKey, Key, Text, Image});
    }
    void CollapseNode(const QString &Key) override { collapsed.insert(Key); }
    int NodeCount() const override { return int(nodes.size()); }
    void SelectFirstNode() override { selected = nodes.isEmpty() ? QString() : nodes.first().key; }
    void EnableEditButtons(bool enabled) override { editButtons = enabled; }

    QStringList roots() const
    {
        QStringList out;
        for (const Node &n : nodes)
            if (n.parent.isEmpty())
                out << n.text;
        return out;
    }
    QStringList childTexts(const QString &key) const
    {
        QStringList out;
        for (const Node &n : nodes)
            if (n.parent == key)
                out << n.text;
        return out;
    }

private:
    void add(const Node &n)
    {
        byKey.insert(n.key, int(nodes.size()));
        nodes.append(n);
    }
};
