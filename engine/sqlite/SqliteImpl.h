#pragma once

// The SQLite driver's shared implementation, private to engine/sqlite: the
// statement wrapper, what the driver reads of a table, what a rebuild plans,
// and the one struct that the driver's files (reading, rebuilding, checking
// dependent objects, names and messages) each fill in part of.

#include "engine/DbStatus.h"
#include "engine/EditState.h"
#include "engine/Messages.h"
#include "engine/Names.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/sqlite/SqliteTypes.h"
#include "engine/TableDesign.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>
#include <sqlite3.h>

namespace SqliteImpl {

constexpr int kDefaultBusyMs = 3000;
constexpr qint64 kProgressEvery = 4096;

struct SqlError {
    int code; // extended result code
    QString message;
    int sysErrno = 0; // the operating system's error behind an I/O failure
};

// A refusal or failure worked out by the driver itself. A refusal for
// values that would not survive names the field and counts the records.
struct Refusal {
    qint16 status;
    QString text;
    QString field = {};
    qint64 count = -1;
};

inline QString q(const QString &name)
{
    return SqlText::QuoteIdent(name);
}

using Messages::Quoted;
using Messages::RecordsHold;

// SQLite keeps names and statements as bytes that need not be valid UTF-8.
// The driver carries each byte that is not part of valid UTF-8 as the lone
// surrogate U+DC80..U+DCFF, so a name read from the file goes back to it
// byte for byte.
inline QString FromSqlite(const char *bytes, int size)
{
    return Names::FromBytes(bytes, size);
}
inline QByteArray ToSqlite(const QString &text)
{
    return Names::ToBytes(text);
}
using Names::Shown;
inline Names::Match FindName(const QStringList &names, const QString &name)
{
    return Names::FindShown(names, name);
}

// The status a SQLite result code stands for.
qint16 statusOf(int code);
// The removed field a message of SQLite speaks of, if any.
QString removedFieldIn(const QString &message, const QStringList &removed);
// "the field "a"" or "the fields "a" and "b"".
QString namesText(const QStringList &names);

SqlError lastError(sqlite3 *db);

class Stmt {
public:
    Stmt(sqlite3 *db, const QString &sql) : db_(db)
    {
        const QByteArray u = ToSqlite(sql);
        if (sqlite3_prepare_v2(db, u.constData(), int(u.size()), &s_, nullptr) != SQLITE_OK) {
            const SqlError e = lastError(db);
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
        const QByteArray u = ToSqlite(v);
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
        throw lastError(db_);
    }
    void reset()
    {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    QString text(int c) const
    {
        return FromSqlite(reinterpret_cast<const char *>(sqlite3_column_text(s_, c)), sqlite3_column_bytes(s_, c));
    }
    qint64 integer(int c) const { return sqlite3_column_int64(s_, c); }
    bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    int columns() const { return sqlite3_column_count(s_); }
    sqlite3_stmt *handle() const { return s_; }
    QString columnName(int c) const
    {
        const char *n = sqlite3_column_name(s_, c);
        return n ? FromSqlite(n, int(qstrlen(n))) : QString();
    }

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
    bool notnull = false;
    std::optional<QString> dflt; // the default's SQL text as stored
    SqlText::ColumnDef def;
    SqliteTypes::Mapped mapped{};
    bool generated() const { return hidden >= 2; }
    FieldRow field() const { return {name, mapped.code, mapped.length, mapped.decimals}; }
};

struct IndexInfo {
    QString name;
    QString sql;
    bool unique = false;
    bool plain = false;      // plain columns, not partial
    bool editorKind = false; // plain columns, not unique, not partial
    IndexRows rows;
};

// One constraint of a column definition after its type, from its first
// word (or CONSTRAINT) to the next one's.
struct ColumnPart {
    int start;
    int end;
    enum Kind { NotNull, Null, Default, PrimaryKey, Other } kind;
};
QList<ColumnPart> ColumnParts(const SqlText::ColumnDef &c);
// The column's text without the constraints of the kinds in `drop` (bits
// 1 << Kind).
QString WithoutParts(const SqlText::ColumnDef &c, int drop);
// A stored default (pragma table_info's text) as a design says it, for a
// field of `type`; what is not a constant of the type is kept as its SQL.
FieldDefault ReadDefault(const std::optional<QString> &sql, qint16 type);
// The SQL a default is written with after DEFAULT, for a field of `type`.
// A value was checked by SqlFieldTypes::DefaultProblem.
QString DefaultSql(const FieldDefault &d, qint16 type);

struct TriggerInfo {
    QString name;
    QString table; // the table or view it belongs to
    QString sql;
};

struct TableInfo {
    QString name;
    QString sql;
    bool isVirtual = false;
    SqlText::CreateTable parsed;
    QList<Column> columns;
    QList<IndexInfo> indexes; // explicit indexes in creation order
    int editorIndex = -1;     // the one the editor shows
    QList<TriggerInfo> triggers;
};

// The table's design as stored, fields by their stored names.
TableDesign DesignOf(const TableInfo &t);

// One column of the table being built.
struct PlanColumn {
    QString name;     // exact name in the new table
    QString renamedFrom; // the stored column it is renamed from, when it is
    QString itemText; // its definition
    QString declared; // its declared type when new or changed
    FieldRow field;   // as the caller wants it
    SqlText::Layout layout; // the text around it in the CREATE TABLE
    int oldIndex = -1;
    bool changed = false;
    bool designChanged = false; // required, default or key changed
    QString fill; // what a record without a value gets as the field becomes required
    bool generated = false;
};

struct PlannedIndex {
    QString name;
    QString sql;
    bool editor = false;
    bool unique = false;
};

// What a rebuild will do, worked out before anything is written.
struct RebuildPlan {
    QList<PlanColumn> columns;
    QStringList removed;              // stored columns the new table leaves out
    QList<PlannedIndex> indexes;
    QList<TriggerInfo> ownTriggers;   // the table's triggers as they are made again
    QList<TriggerInfo> otherTriggers; // triggers of other tables and views made again, in their order
    QStringList warnings;
    SqlText::CreateTable parsed; // the table's text, its key changed as the design says
    // With a design given: the table's design as stored and as wanted,
    // fields by their names in the new table.
    std::optional<TableDesign> stored;
    std::optional<TableDesign> wanted;
    bool keyChanged = false;
};

// What a build of an existing table does, decided by reading alone: the
// build carries it out and a plan reports it, so the two never differ.
struct Decision {
    TableInfo t;             // the table as it is
    QString target;          // its exact name once built
    bool renameTable = false;
    RebuildPlan plan;        // the fields matched to the stored columns, renames applied
    QList<QPair<QString, QString>> columnRenames; // stored name, new name
    QList<int> added;        // positions in plan.columns of new fields
    QList<int> moved;        // positions in plan.columns of fields that move
    bool structural = false; // removed, changed or moved fields, or fields added before others: a rebuild
    bool indexChanged = false;
    std::optional<IndexRows> oldIndex; // the editor's index as it is
    std::optional<IndexRows> newIndex; // and as it will be
    QList<PlanChange> designChanges;   // required, defaults, key and the other indexes
    bool designIndexes = false;        // the indexes differ from the design's
    BuildPlan::Strategy strategy = BuildPlan::Strategy::None;
};

// Views and triggers elsewhere that name the table, and the tables and views
// whose triggers must still compile.
struct Dependents {
    QStringList views;
    // Virtual tables that read the table (a full-text index with content='t'):
    // SQLite checks none of them when the table changes.
    QStringList virtuals;
    QStringList triggerTables;
    QHash<QString, QList<TriggerInfo>> triggersOf; // IdentKey of the table -> its triggers
};

// What no longer compiles, keyed by the view or by the table and the event
// ("view:v", "insert:t"), with SQLite's reason.
using Breakage = QHash<QString, QString>;

} // namespace SqliteImpl

struct SqliteDriver::Impl {
    using Column = SqliteImpl::Column;
    using TableInfo = SqliteImpl::TableInfo;
    using PlanColumn = SqliteImpl::PlanColumn;
    using PlannedIndex = SqliteImpl::PlannedIndex;
    using RebuildPlan = SqliteImpl::RebuildPlan;
    using Dependents = SqliteImpl::Dependents;
    using Breakage = SqliteImpl::Breakage;
    using TriggerInfo = SqliteImpl::TriggerInfo;
    using Decision = SqliteImpl::Decision;

    sqlite3 *db = nullptr;
    QString path;
    int busyMs = SqliteImpl::kDefaultBusyMs;
    bool readOnly = false;
    bool inPlace = true; // fields added at the end and renamed fields change the table in place
    QDeadlineTimer lockDeadline; // how long this operation may still wait for locks

    EditState edit; // the table edited, and what was handed over for its build

    QHash<qint16, QString> errors;
    std::function<void(qint64, qint64)> progress;
    std::function<bool()> watched; // whether anyone follows the progress
    QString step; // what a change is doing, for its error text
    QHash<QString, QString> scratch; // scratch names made for this change -> what a message says instead

    ~Impl() { close(); }

    qint16 fail(qint16 status, const QString &text);

    void close();
    QString fileName() const { return QFileInfo(path).fileName(); }
    QString folder() const { return QFileInfo(path).absolutePath(); }
    // Starts the one wait for locks an operation may spend.
    void startOperation() { lockDeadline = QDeadlineTimer(busyMs); }

    // Statements (SqliteRead.cpp).
    void exec(const QString &sql);
    qint64 queryInt(const QString &sql, const QStringList &args = {});
    std::optional<QString> prepareError(const QString &sql);
    // Also runs the statement's first step: a virtual table reads the
    // tables behind it only then.
    std::optional<QString> stepError(const QString &sql);
    // SQLite's old reading of "text" as a string where no such name exists:
    // off for the driver's own statements, on while statements of the
    // schema itself run or are checked, as every program reads them.
    void setLegacyQuotes(bool on);
    struct LegacyQuotes {
        Impl *d;
        explicit LegacyQuotes(Impl *impl) : d(impl) { d->setLegacyQuotes(true); }
        ~LegacyQuotes() { d->setLegacyQuotes(false); }
    };

    // Opening and reading (SqliteRead.cpp).
    qint16 open(const QString &dbName, bool create);
    qint16 openConnection(bool create);
    bool typeIsOurs(const QString &dbType);
    QStringList tableNames();
    // The one table a name given by a caller means, as Names::Find decides.
    std::optional<QString> resolveTable(const QString &name);
    bool nameTaken(const QString &name);
    std::optional<QString> lookAlike(const QString &name, const QString &except = QString());
    void refuseLookAlike(const QString &name, const QString &what, const QString &except = QString());
    QString unusedName(const QString &base);
    QString scratchName(const char *prefix, const QString &shownAs);
    TableInfo loadTable(const QString &name);
    Definitions readDefinitions();

    // The design (SqliteDesign.cpp).
    static bool isPrimaryKey(const QString &constraintText);
    static QString indexSql(const IndexDesign &ix, const QString &name, const QString &table);
    std::optional<TableDesign> tableDesign();
    qint16 setDesign(const TableDesign &design);
    void applyDesign(const TableInfo &t, RebuildPlan &plan);
    QList<PlannedIndex> designIndexes(const TableInfo &t, const QString &table, const QList<PlanColumn> &plan,
                                      const TableDesign &wanted);
    void decideDesign(Decision &d);
    void replaceDesignIndexes(const TableInfo &t, const QList<PlannedIndex> &planned);
    QString duplicates(const QString &table, const QStringList &columns, const QString &what);

    // Names and messages (SqliteMessages.cpp).
    static QString nameProblem(const QString &name);
    qint16 changeFailure(const QString &what, const SqliteImpl::SqlError &e);
    QString ioProblem(const SqliteImpl::SqlError &e);

    // Checks of dependent objects and stored values (SqliteChecks.cpp).
    Dependents dependents(const QString &table);
    Breakage broken(const Dependents &d);
    QString culprit(const QString &key, const Dependents &d);
    void refuseNewlyBroken(const Breakage &before, const Breakage &after, const Dependents &d,
                           const QString &tableName, const QStringList &removed, bool deleting);
    QHash<QString, QStringList> viewColumns();
    QStringList reorderedViews(const QHash<QString, QStringList> &before, const QHash<QString, QStringList> &after);
    QStringList foreignKeyTables(const QString &table);
    qint64 foreignKeyViolations(const QStringList &tables);
    void refuseReferencedRemovals(const QString &table, const QStringList &removed);
    void checkValues(const TableInfo &t, const PlanColumn &p);

    // Deciding what a build does (SqlitePlan.cpp).
    // `withRenames`: the rename list applies (before the renames are made).
    QList<PlanColumn> planColumns(const TableInfo &t, bool withRenames);
    QList<PlannedIndex> planIndexes(const TableInfo &t, const QString &table, const QList<PlanColumn> &plan);
    std::optional<IndexRows> resolvedIndex(const QList<PlanColumn> &plan) const;
    void planTriggers(const TableInfo &t, RebuildPlan &plan);
    RebuildPlan planRebuild(const TableInfo &t, bool withRenames = false);
    QString createTableSql(const QString &name, const QList<PlanColumn> &plan, const SqlText::CreateTable &parsed,
                           const QString &formerName = QString());
    QString editorIndexSql(const QString &indexName, const QString &table, const IndexRows &rows,
                           const QHash<QString, QString> &collations = {});
    static QString failingObject(const QString &message);
    static bool ownsObject(const SqliteImpl::TableInfo &t, const QString &name);
    QHash<QString, QString> collations(const SqliteImpl::IndexInfo &ix, const SqliteImpl::TableInfo &t,
                                       const QList<SqliteImpl::PlanColumn> &plan);
    static bool sameIndex(const std::optional<IndexRows> &a, const std::optional<IndexRows> &b);

    // The decision and the plan that reports it (SqliteDecision.cpp).
    QString targetName(const QString &target);
    void checkNewTable(const QString &target);
    Decision decide(const QString &target);
    BuildPlan plan(const QString &target);
    BuildPlan planNew(const QString &target);
    void countValues(const Decision &d, BuildPlan &out);
    static QStringList warningsOf(const RebuildPlan &plan, const QStringList &dropped, bool planned);

    // Changing a table in place (SqliteInPlace.cpp).
    void renameColumns(const Decision &d, const TableInfo &t);
    void addColumns(const TableInfo &t, const RebuildPlan &plan, const Decision &d);
    void createNew(const QString &target);

    // Doing it (SqliteRebuild.cpp).
    // `keep` false: the change is rolled back, for a plan.
    void change(const std::function<void()> &body, bool keep = true);
    void recoverAfterFailure();
    void setLegacyAlter(bool on);
    void createStored(const QString &sql);
    // The indexes that go because a field they use is removed; `views`
    // also adds the warnings for views whose columns change their order.
    QStringList tryStructure(const TableInfo &t, RebuildPlan &plan, const Dependents &deps, const Breakage &before,
                             bool views);
    // Carries out a decision; `dry` makes only the changes that take the
    // same time however many records there are, and checks, for a plan to
    // roll back. Returns what the build warns of.
    QStringList carryOut(const Decision &d, bool dry);
    void addViewWarnings(const TableInfo &t, RebuildPlan &plan, const QHash<QString, QStringList> &viewsBefore,
                         bool planned);
    Dependents dependentsWithOwn(const TableInfo &t);
    void preCopyChecks(const TableInfo &t, const RebuildPlan &plan);
    void createNewTable(const TableInfo &t, const RebuildPlan &plan, const QString &name);
    QStringList finishStructure(const TableInfo &t, const RebuildPlan &plan, const Dependents &deps,
                                const Breakage &before, bool trial);
    void remakeOtherTriggers(const RebuildPlan &plan);
    bool hasRowidAlias(const QString &fresh, const TableInfo &t, const QList<PlanColumn> &plan);
    std::optional<qint64> autoincrementCounter(const QString &table);
    void keepAutoincrementCounter(const TableInfo &t, const QList<PlanColumn> &plan, std::optional<qint64> sequence);
    bool hasStatistics(const QString &table);
    void copyRecords(const TableInfo &t, const QString &fresh, const QList<PlanColumn> &plan);
    QStringList rebuild(const TableInfo &t, RebuildPlan &plan);
    void replaceIndex(const TableInfo &t, const QList<PlanColumn> &plan);
    qint16 buildExisting(const QString &target);
    qint16 buildNew(const QString &target);
    // Throws the refusal when there is nothing to build from: no database,
    // no table selected or created, no fields given.
    void checkBuildable(const QString &target) const;
    qint16 build(const QString &target);
    qint16 deleteTable(const QString &name);
};
