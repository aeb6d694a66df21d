#pragma once

// What the parts of the PostgreSQL driver share: the open connection, the
// table being edited, and the plan of a build, which the build and
// PlanBuild both work out the same way.

#include "engine/DbStatus.h"
#include "engine/EditState.h"
#include "engine/Messages.h"
#include "engine/postgres/PgConn.h"
#include "engine/postgres/PgTypes.h"
#include "engine/postgres/PostgresDriver.h"

#include <QHash>
#include <QSet>
#include <memory>

namespace PgDrv {

// A refusal or failure worked out by the driver itself.
struct Refusal {
    qint16 status;
    QString text;
};

QString quoted(const QString &name);

// One column of a stored table.
struct Column {
    int attnum = 0;
    QString name;
    QString typeText; // the declared type, exactly as the server writes it
    QString baseOid;  // the type, or a domain's underlying type
    PgTypes::ColumnType base;
    FieldRow field;    // how it reads
    QString collation; // qualified name when it is not its type's own
    bool collatable = false;
    bool inherited = false; // it comes from a parent table
};

struct EditorIndex {
    QString name;
    QList<QPair<int, bool>> keys; // field number, ascending
};

struct Table {
    QString oid;
    QString name;
    QString relkind;
    bool partition = false;
    bool inherits = false;  // has parents
    bool inherited = false; // has children
    bool typed = false;     // made OF a composite type
    QString extension;      // the extension the table belongs to
    QList<Column> columns;
    std::optional<EditorIndex> index;
    int position(int attnum) const; // index into columns, -1 when none
};

// Something that depends on a table or on one of its fields.
struct Dependent {
    enum class Kind {
        Index,
        Sequence,
        Default,
        Constraint,
        ForeignKey,
        Rule,
        View,
        Trigger,
        Policy,
        Statistics,
        Generated,
        Other
    };
    Kind kind = Kind::Other;
    int field = 0; // the field number it depends on; 0 for the whole table
    QString name;
    QString table;       // the table a foreign key belongs to
    QList<int> columns;  // the fields of a constraint or index
    QString description; // the server's own words, for the kinds without a name
    QString relation;    // the relation it is or belongs to (a view's field), when it is one
    // "the view "v"", "the foreign key "f" of the table "c"", ...
    QString phrase() const;
};

// One field of the table a build makes.
struct FieldPlan {
    FieldRow field; // as asked, canonical; the name is the field's final name
    int old = -1;   // its column in Table::columns; -1 for a new field
    bool renamed = false;
    bool changed = false; // type or size
    QString declared;     // the type to write, for a new or changed field
};

// An index as it was, to make it again with what the editor does not show.
struct SavedIndex {
    QString name;
    QString def;
    QString comment;
    QString tablespace;
    bool clustered = false;
    bool hasComment = false;
};

// The indexes of a table that pass `filter` (SQL on pg_index i), oldest first.
QList<SavedIndex> SaveIndexes(Pg::Conn &conn, const QString &tableOid, const QString &filter);
// Makes a saved index again (or, for one a constraint made, only its
// comment and clustering).
void RestoreIndex(Pg::Conn &conn, const QString &schema, const QString &tableSql, const SavedIndex &s, bool create,
                  QString &step);

// A right on a table, view or sequence, or on one of its fields.
struct Grant {
    QString column, grantee, privilege; // grantee quoted, or PUBLIC
    bool grantable = false;
};

// The rights given on a relation and on its fields, as the server holds them.
QList<Grant> ReadGrants(Pg::Conn &conn, const QString &relOid);
// Gives exactly `grants` on `object` (of `kind`: TABLE, SEQUENCE), whose
// owner is `owner` (quoted): what the object was given on its own (its
// maker's default privileges) goes first; without an ACL (`hasAcl` false)
// it keeps only its owner's rights.
void SetRights(Pg::Conn &conn, const QString &kind, const QString &object, const QString &owner, bool hasAcl,
               const QList<Grant> &grants);

// A view or materialized view that reads the table, directly or through
// other views, and that a build makes again.
struct ViewRef {
    QString oid;
    QString schema;
    QString name;
    bool materialized = false;
    QString shown; // its name as plans and sentences give it
    QString phrase() const;
};

// The views of a build, read before the change, dropped, and made again
// after it exactly as they were.
class KeptViews {
public:
    KeptViews(Pg::Conn &conn, QString &step);
    ~KeptViews();
    KeptViews(const KeptViews &) = delete;
    KeptViews &operator=(const KeptViews &) = delete;
    void save(const QList<ViewRef> &views); // views in the order they are made
    void drop();
    // Throws Refusal naming the view the change leaves unable to work.
    void restore(const QString &table);

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

// An index of the table other than its key, as the design reads it.
struct StoredIndex {
    QString oid;
    QString constraint;   // 'u' or 'x' when a constraint made it
    QList<int> attnums;   // every field it uses, expressions too
};

// A table's design as stored, with what a build needs to change it.
struct StoredDesign {
    TableDesign design;                 // in stored names
    QString keyIndexOid;                // the key's index
    QHash<QString, StoredIndex> indexes; // by name
    QSet<QString> identity;             // fields with an identity sequence
    QHash<QString, QString> typeText;   // by field: the declared type
};

// What a build does to the required fields, defaults, key and indexes,
// all in final field names. Only when the caller gave a design.
struct DesignWork {
    bool given = false;
    TableDesign was, wanted;
    StoredDesign stored;
    bool dropKey = false, addKey = false;
    QString keyName;
    QStringList dropIndexes;        // stored names
    QList<IndexDesign> makeIndexes; // new or changed
    QStringList setRequired, clearRequired, setDefault, dropDefault;
    QStringList filled;          // newly required fields whose empty values get the default
    QSet<QString> onAddColumn;   // new fields that get their default and NOT NULL as they are added
    bool changed() const
    {
        return dropKey || addKey || !dropIndexes.isEmpty() || !makeIndexes.isEmpty() || !setRequired.isEmpty()
               || !clearRequired.isEmpty() || !setDefault.isEmpty() || !dropDefault.isEmpty();
    }
};

// Everything a build would do, worked out before anything is written.
struct Work {
    bool isNew = false;
    Table t;
    QString target;
    bool renameTable = false;
    QList<FieldPlan> fields;
    QList<int> dropped; // positions in t.columns
    bool reorder = false;
    bool indexChanged = false;
    std::optional<IndexRows> index; // the wanted index, in final field names
    QStringList droppedObjects;     // indexes and constraints that go with removed fields
    QList<ViewRef> views;           // made again around the change, in the order they are made
    QStringList functionWarnings;   // functions whose text names a removed or renamed field
    QStringList functionsBuilt;     // the same, as the build says them afterwards
    BuildPlan plan;
    // Worked out on the way:
    QStringList asked;                 // the field names as the caller gave them
    QSet<int> droppedNumbers;          // field numbers of the removed fields
    QList<int> moved;                  // positions in `fields` of the fields that move
    std::optional<IndexRows> original; // the editor's index as it was, in stored names
    DesignWork design;
};

}

struct PostgresDriver::Impl {
    using Refusal = PgDrv::Refusal;

    Pg::Conn conn;
    // The connection that made the open database, kept while the session
    // may still take it back (DropCreatedDatabase), and that database's name.
    std::unique_ptr<Pg::Conn> maker;
    QString made;
    // The open database carries the mark of a copy that has not been saved
    // (ClaimForCopy); the copy's COMMIT clears it.
    bool marked = false;
    QString where;  // "the database "x" on "host"", for sentences
    QString schema; // the first schema on the search path
    QString schemaOid;
    int lockMs = kDefaultLockTimeoutMs;

    EditState edit; // the table edited, and what was handed over for its build

    QHash<qint16, QString> errors;
    std::function<void(qint64, qint64)> progress;
    std::function<bool()> watched;
    std::function<PasswordCallback()> passwordPrompt;
    QString step;            // what a build is doing, for its error text
    bool committing = false; // a COMMIT is on its way to the server

    qint16 fail(qint16 status, const QString &text)
    {
        errors.insert(status, Messages::SingleStops(text));
        return status;
    }

    void close();
    bool typeIsOurs(const QString &dbType);

    // ---- opening (PostgresDriver.cpp)
    qint16 open(const QString &conninfo, QByteArray *remembered = nullptr);
    qint16 create(const QString &conninfo);
    qint16 dropMade();
    DbDefDriver::CopyOwnership claimForCopy(QString *name);
    // A connection to a maintenance database of the same server, with the
    // same options, from which a database is made or removed.
    std::unique_ptr<Pg::Conn> maintenance(QList<QPair<QString, QString>> options, QByteArray *remembered,
                                          QString *error);
    void setUpSession();
    // A connection that broke between two calls is made again.
    void ensureConnected();
    QString q(const QString &name) const { return conn.ident(name); }
    QString qualified(const QString &name) const { return conn.ident(schema) + QLatin1Char('.') + conn.ident(name); }

    // ---- reading (PgCatalog.cpp)
    Definitions readDefinitions();
    std::optional<QString> exactTableName(const QString &name); // throws Refusal when ambiguous
    bool nameTaken(const QString &name);
    QString unusedName(const QString &base);
    PgDrv::Table loadTable(const QString &name);
    QList<PgDrv::Dependent> dependents(const QString &tableOid);
    // Triggers whose functions would write into other fields after a new order.
    QStringList positionalTriggers(const PgDrv::Table &t);
    // The functions the table's triggers call and those whose text names the
    // table: their names (as sentences give them) and their source text.
    QList<QPair<QString, QString>> functionsNaming(const PgDrv::Table &t);
    // The oids of the indexes that could be the editor's, oldest first.
    QStringList plainIndexes(const QString &tableOid);
    static QString nameProblem(const QString &name, bool field);

    // ---- required fields, defaults, key and indexes (PgDesign.cpp)
    // The stored designs of the schema's tables (or of one), by table oid.
    QHash<QString, PgDrv::StoredDesign> readDesigns(const QString &tableOid);
    std::optional<TableDesign> tableDesign();
    qint16 setDesign(const TableDesign &design);
    void findDesign(PgDrv::Work &w);
    void listDesign(PgDrv::Work &w);
    void checkDesign(PgDrv::Work &w, bool checking, bool counting);
    void checkForeignKeys(PgDrv::Work &w);
    // What ADD COLUMN adds for a new field: its default and NOT NULL.
    QString addColumnDesign(const PgDrv::Work &w, const QString &field);
    void executeDesign(PgDrv::Work &w, const QString &tableSql);
    // Refuses when values of `columns` (SQL names, for the fields `fields`)
    // repeat in `tableSql`.
    void refuseRepeats(const QString &table, const QString &tableSql, const QStringList &fields,
                       const QStringList &columns, const QString &what);
    // The name a new editor's index gets: the design's, or one of its own.
    QString newEditorIndexName(const QString &table);

    // ---- planning (PgPlan.cpp)
    void analyze(PgDrv::Work &w, const QString &target, bool checking, bool counting);
    void analyzeNew(PgDrv::Work &w, const QString &target);
    void matchFields(PgDrv::Work &w);
    void findOrder(PgDrv::Work &w);
    void findIndex(PgDrv::Work &w);
    void listDrops(PgDrv::Work &w, bool counting);
    void checkInherited(PgDrv::Work &w);
    void checkDrops(PgDrv::Work &w, const QList<PgDrv::Dependent> &deps);
    void checkChanges(PgDrv::Work &w, const QList<PgDrv::Dependent> &deps, bool checking);
    void checkReorder(PgDrv::Work &w, const QList<PgDrv::Dependent> &deps);
    // ---- views that a change carries along (PgViews.cpp)
    void listViews(PgDrv::Work &w);
    void checkViews(PgDrv::Work &w, bool checking);
    void warnFunctions(PgDrv::Work &w);
    void checkValues(PgDrv::Work &w, const PgDrv::FieldPlan &p);
    QString conversion(const PgDrv::Column &from, const QString &toType, const QString &value);
    QString conversionBack(const PgDrv::Column &to, const QString &fromType, const QString &value);
    qint64 recordCount(const PgDrv::Table &t, bool exact);

    // ---- building (PgBuild.cpp)
    template <class F>
    void transaction(F &&body, bool commit);
    void execute(PgDrv::Work &w);
    void rewrite(const QString &tableName, const QStringList &order, const std::optional<QString> &editorIndex);
    void refuseOnStandby(const QString &table);
    qint16 build(const QString &target);
    BuildPlan plan(const QString &target);
    qint16 deleteTable(const QString &name);
    qint16 serverFailure(const QString &what, const Pg::Error &e, bool committing);
};
