#pragma once

// The SQLite driver's shared implementation, private to engine/sqlite: the
// statement wrapper, what the driver reads of a table, and the one struct
// that the driver's files (reading, rebuilding, checking dependent objects,
// messages) each fill in part of.

#include "engine/DbStatus.h"
#include "engine/Messages.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/SqliteTypes.h"

#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QStringList>
#include <functional>
#include <optional>
#include <sqlite3.h>

namespace SqliteImpl {

constexpr int kDefaultBusyMs = 3000;
constexpr qint64 kProgressEvery = 4096;

struct SqlError {
    int code;
    QString message;
};

// A refusal or failure worked out by the driver itself.
struct Refusal {
    qint16 status;
    QString text;
};

inline QString q(const QString &name)
{
    return SqlText::QuoteIdent(name);
}

using Messages::Quoted;
using Messages::RecordsHold;

// The status a SQLite result code stands for.
qint16 statusOf(int code);
// A value short enough to quote in a sentence.
QString shortValue(QString v);
// A field's type as a sentence shows it: "Character(10)".
QString typeText(const FieldRow &f);
// The removed field a message of SQLite speaks of, if any.
QString removedFieldIn(const QString &message, const QStringList &removed);

class Stmt {
public:
    Stmt(sqlite3 *db, const QString &sql) : db_(db)
    {
        const QByteArray u = sql.toUtf8();
        if (sqlite3_prepare_v2(db, u.constData(), int(u.size()), &s_, nullptr) != SQLITE_OK) {
            SqlError e{sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
            sqlite3_finalize(s_);
            s_ = nullptr;
            throw e;
        }
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    Stmt &bind(int i, const QString &v)
    {
        const QByteArray u = v.toUtf8();
        sqlite3_bind_text(s_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &bind(int i, qint64 v)
    {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    bool step()
    {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw SqlError{sqlite3_extended_errcode(db_), QString::fromUtf8(sqlite3_errmsg(db_))};
    }
    void reset()
    {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    QString text(int c) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s_, c)),
                                 sqlite3_column_bytes(s_, c));
    }
    qint64 integer(int c) const { return sqlite3_column_int64(s_, c); }
    bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }

private:
    sqlite3 *db_;
    sqlite3_stmt *s_ = nullptr;
};

// One column of a stored table.
struct Column {
    QString name;
    QString declType;
    int hidden = 0; // 2, 3: generated
    int pk = 0;
    SqlText::ColumnDef def;
    SqliteTypes::Mapped mapped{};
    bool generated() const { return hidden >= 2; }
    FieldRow field() const { return {name, mapped.code, mapped.length, mapped.decimals}; }
};

struct IndexInfo {
    QString name;
    QString sql;
    bool unique = false;
    bool editorKind = false; // plain columns, not partial
    IndexRows rows;
};

struct TableInfo {
    QString name;
    QString sql;
    bool isVirtual = false;
    SqlText::CreateTable parsed;
    QList<Column> columns;
    QList<IndexInfo> indexes; // explicit indexes in creation order
    int editorIndex = -1;     // the one the editor shows
    QList<QPair<QString, QString>> triggers; // name, statement
};

// One column of the table being built.
struct PlanColumn {
    QString name;     // exact name in the new table
    QString itemText; // its definition
    QString declared; // its declared type when new or changed
    FieldRow field;   // as the caller wants it
    int oldIndex = -1;
    bool changed = false;
    bool generated = false;
};

struct PlannedIndex {
    QString name;
    QString sql;
    bool editor = false;
};

// Views and triggers elsewhere that name the table, and the tables whose
// triggers must still compile.
struct Dependents {
    QStringList views;
    QStringList triggerTables;
    QHash<QString, QStringList> triggersOf; // lower-case table -> trigger names
};

} // namespace SqliteImpl

struct SqliteDriver::Impl {
    using Column = SqliteImpl::Column;
    using TableInfo = SqliteImpl::TableInfo;
    using PlanColumn = SqliteImpl::PlanColumn;
    using PlannedIndex = SqliteImpl::PlannedIndex;
    using Dependents = SqliteImpl::Dependents;

    sqlite3 *db = nullptr;
    QString path;
    int busyMs = SqliteImpl::kDefaultBusyMs;
    bool readOnly = false;

    enum class Edit { None, Existing, New } edit = Edit::None;
    QString table; // exact name of the selected table, or the new table's name
    std::optional<FieldRows> fields;
    bool indexGiven = false;
    std::optional<IndexRows> index;

    QHash<qint16, QString> errors;
    std::function<void(qint64, qint64)> progress;
    std::function<bool()> watched; // whether anyone follows the progress
    QString step; // what a change is doing, for its error text

    ~Impl() { close(); }

    qint16 fail(qint16 status, const QString &text)
    {
        errors.insert(status, text);
        return status;
    }

    void close();
    QString fileName() const { return QFileInfo(path).fileName(); }

    // Statements (SqliteRead.cpp).
    void exec(const QString &sql);
    qint64 queryInt(const QString &sql, const QStringList &args = {});
    std::optional<QString> prepareError(const QString &sql);

    // Opening and reading (SqliteRead.cpp).
    qint16 open(const QString &dbName, bool create);
    bool typeIsOurs(const QString &dbType);
    std::optional<QString> exactTableName(const QString &name);
    bool nameTaken(const QString &name);
    QString unusedName(const QString &base);
    QString scratchName(const char *prefix);
    TableInfo loadTable(const QString &name);
    Definitions readDefinitions();

    // Names and messages (SqliteMessages.cpp).
    static QString nameProblem(const QString &name);
    qint16 changeFailure(const QString &what, const SqliteImpl::SqlError &e);

    // Checks of dependent objects and stored values (SqliteChecks.cpp).
    Dependents dependents(const QString &table);
    QHash<QString, QString> broken(const Dependents &d);
    void refuseNewlyBroken(const QHash<QString, QString> &before, const QHash<QString, QString> &after,
                           const Dependents &d, const QString &tableName, const QStringList &removed, bool deleting);
    QStringList foreignKeyTables(const QString &table);
    qint64 foreignKeyViolations(const QStringList &tables);
    void refuseReferencedRemovals(const QString &table, const QStringList &removed);
    void checkValues(const TableInfo &t, const PlanColumn &p);

    // Building (SqliteRebuild.cpp).
    void change(const std::function<void()> &body);
    void setLegacyAlter(bool on);
    QString createTableSql(const QString &name, const QList<PlanColumn> &plan, const SqlText::CreateTable &parsed);
    QString editorIndexSql(const QString &indexName, bool unique, const QString &table, const IndexRows &rows,
                           const QList<PlanColumn> &plan);
    static bool sameIndex(const std::optional<IndexRows> &a, const std::optional<IndexRows> &b);
    QList<PlanColumn> planColumns(const TableInfo &t);
    QList<PlannedIndex> planIndexes(const TableInfo &t, const QString &table, const QList<PlanColumn> &plan);
    QStringList tryStructure(const TableInfo &t, const QList<PlanColumn> &plan, const QList<PlannedIndex> &indexes,
                             const QStringList &removed, const Dependents &deps, const QHash<QString, QString> &before);
    bool hasRowidAlias(const QString &fresh, const TableInfo &t, const QList<PlanColumn> &plan);
    QStringList removedColumns(const TableInfo &t, const QList<PlanColumn> &plan);
    std::optional<qint64> autoincrementCounter(const QString &table);
    void keepAutoincrementCounter(const TableInfo &t, const QList<PlanColumn> &plan, std::optional<qint64> sequence);
    void copyRecords(const TableInfo &t, const QString &fresh, const QList<PlanColumn> &plan);
    QStringList rebuild(const TableInfo &t, const QList<PlanColumn> &plan);
    void replaceIndex(const TableInfo &t);
    qint16 buildExisting(const QString &target);
    qint16 buildNew(const QString &target);
    qint16 build(const QString &target);
    qint16 deleteTable(const QString &name);
};
