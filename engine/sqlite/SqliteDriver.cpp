#include "engine/sqlite/SqliteDriver.h"

#include "engine/DbStatus.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/SqliteTypes.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <sqlite3.h>

namespace {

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

QString q(const QString &name)
{
    return SqlText::QuoteIdent(name);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString records(qint64 n)
{
    return n == 1 ? QStringLiteral("1 record holds") : QStringLiteral("%1 records hold").arg(n);
}

QString shortValue(QString v)
{
    if (v.size() > 40)
        v = v.left(37) + QStringLiteral("...");
    return v;
}

QString typeText(const FieldRow &f)
{
    const FieldTypeRow *t = SqliteTypes::Find(qint16(f.type));
    if (!t)
        return QStringLiteral("type %1").arg(f.type);
    if (f.type == SqliteTypes::Numeric)
        return QStringLiteral("%1(%2,%3)").arg(t->description).arg(f.length).arg(f.decimals);
    if (t->varyingSize)
        return QStringLiteral("%1(%2)").arg(t->description).arg(f.length);
    return t->description;
}

qint16 statusOf(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DbStatus::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DbStatus::ReadOnly;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        return DbStatus::IoError;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DbStatus::BadFile;
    default:
        return DbStatus::Failed;
    }
}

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

struct CopyProgress {
    qint64 done = 0;
    qint64 total = 0;
    std::function<void(qint64, qint64)> report;
};

void copyProgress(sqlite3_context *ctx, int, sqlite3_value **)
{
    auto *p = static_cast<CopyProgress *>(sqlite3_user_data(ctx));
    if ((++p->done % kProgressEvery) == 0 && p->report) {
        try {
            p->report(p->done, p->total);
        } catch (...) {
            sqlite3_result_error(ctx, "the progress display failed", -1);
            return;
        }
    }
    sqlite3_result_int(ctx, 1);
}

bool isStrictTail(const QString &createSql)
{
    const int close = int(createSql.lastIndexOf(QLatin1Char(')')));
    if (close < 0)
        return false;
    const QString tail = createSql.mid(close + 1);
    for (const auto &t : SqlText::Tokenize(tail))
        if (SqlText::IsKeyword(tail, t, "STRICT"))
            return true;
    return false;
}

// The removed field a message of SQLite speaks of, if any.
QString removedFieldIn(const QString &message, const QStringList &removed)
{
    for (const auto &t : SqlText::Tokenize(message)) {
        const QString v = SqlText::IdentValue(message, t);
        for (const QString &r : removed)
            if (v.compare(r, Qt::CaseInsensitive) == 0)
                return r;
    }
    return {};
}

QStringList updateOfColumns(const QString &triggerSql)
{
    QStringList out;
    const auto toks = SqlText::Tokenize(triggerSql);
    for (int i = 0; i + 1 < toks.size(); ++i) {
        if (!SqlText::IsKeyword(triggerSql, toks[i], "UPDATE") || !SqlText::IsKeyword(triggerSql, toks[i + 1], "OF"))
            continue;
        for (int k = i + 2; k < toks.size() && !SqlText::IsKeyword(triggerSql, toks[k], "ON"); ++k)
            if (toks[k].kind != SqlText::Kind::Punct)
                out << SqlText::IdentValue(triggerSql, toks[k]);
        break;
    }
    return out;
}

} // namespace

struct SqliteDriver::Impl {
    sqlite3 *db = nullptr;
    QString path;
    int busyMs = kDefaultBusyMs;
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

    void close()
    {
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
        edit = Edit::None;
        fields.reset();
        index.reset();
        indexGiven = false;
    }

    QString fileName() const { return QFileInfo(path).fileName(); }

    // Runs exactly one statement: text taken from the file can never
    // smuggle in a second one.
    void exec(const QString &sql)
    {
        const QByteArray u = sql.toUtf8();
        sqlite3_stmt *s = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(db, u.constData(), int(u.size()), &s, &tail) != SQLITE_OK) {
            sqlite3_finalize(s);
            throw SqlError{sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
        }
        const QString rest = tail ? QString::fromUtf8(tail) : QString();
        for (const auto &t : SqlText::Tokenize(rest))
            if (!SqlText::IsPunct(rest, t, QLatin1Char(';'))) {
                sqlite3_finalize(s);
                throw SqlError{SQLITE_ERROR, QStringLiteral("a statement held more than one command")};
            }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            SqlError e{sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
            sqlite3_finalize(s);
            throw e;
        }
        sqlite3_finalize(s);
    }

    qint64 queryInt(const QString &sql, const QStringList &args = {})
    {
        Stmt s(db, sql);
        for (int i = 0; i < args.size(); ++i)
            s.bind(i + 1, args[i]);
        return s.step() ? s.integer(0) : 0;
    }

    // The first error preparing a statement gives, or nothing.
    std::optional<QString> prepareError(const QString &sql)
    {
        const QByteArray u = sql.toUtf8();
        sqlite3_stmt *s = nullptr;
        const int rc = sqlite3_prepare_v2(db, u.constData(), int(u.size()), &s, nullptr);
        sqlite3_finalize(s);
        if (rc == SQLITE_OK)
            return std::nullopt;
        return QString::fromUtf8(sqlite3_errmsg(db));
    }

    // ---- opening ---------------------------------------------------------

    qint16 open(const QString &dbName, bool create)
    {
        close();
        path = QFileInfo(dbName).absoluteFilePath(); // never read as a URI
        int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
        flags |= readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        if (create)
            flags |= SQLITE_OPEN_CREATE;
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
            close();
            return fail(statusOf(rc) == DbStatus::Failed ? DbStatus::IoError : statusOf(rc),
                        QStringLiteral("The database %1 could not be opened: %2.").arg(quoted(path), msg));
        }
        sqlite3_busy_timeout(db, busyMs);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_extended_result_codes(db, 1);
        try {
            // Reading the schema proves the file is a database and not locked away.
            queryInt(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
            exec(QStringLiteral("PRAGMA foreign_keys = ON"));
            if (create && !readOnly)
                exec(QStringLiteral("PRAGMA user_version = 0")); // writes the file header
        } catch (const SqlError &e) {
            close();
            const qint16 st = statusOf(e.code);
            if (st == DbStatus::BadFile)
                return fail(st, QStringLiteral("The file %1 is not a SQLite database.").arg(quoted(path)));
            if (st == DbStatus::Busy)
                return fail(st, QStringLiteral("The database %1 is locked by another program. Try again when it has "
                                               "finished.")
                                    .arg(quoted(path)));
            return fail(st, QStringLiteral("The database %1 could not be read: %2.").arg(quoted(path), e.message));
        }
        return DbStatus::OK;
    }

    bool typeIsOurs(const QString &dbType)
    {
        if (dbType.compare(QLatin1String(kTypeName), Qt::CaseInsensitive) == 0)
            return true;
        fail(DbStatus::Unsupported,
             QStringLiteral("The SQLite driver does not handle databases of type %1.").arg(quoted(dbType)));
        return false;
    }

    // ---- reading ---------------------------------------------------------

    std::optional<QString> exactTableName(const QString &name)
    {
        Stmt s(db, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
        s.bind(1, name);
        if (s.step())
            return s.text(0);
        return std::nullopt;
    }

    bool nameTaken(const QString &name)
    {
        return queryInt(QStringLiteral("SELECT (SELECT count(*) FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE) + "
                                       "(SELECT count(*) FROM sqlite_temp_schema WHERE name = ?1 COLLATE NOCASE)"),
                        {name})
               > 0;
    }

    QString unusedName(const QString &base)
    {
        QString name = base;
        for (int i = 2; nameTaken(name); ++i)
            name = base + QLatin1Char('_') + QString::number(i);
        return name;
    }

    QString scratchName(const char *prefix)
    {
        return unusedName(QStringLiteral("_vodb_%1_%2")
                              .arg(QLatin1String(prefix))
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    }

    // Reads explicit indexes; the editor shows and edits the first whose
    // key is made of plain columns, without a WHERE part. The statements
    // are prepared once for all tables.
    struct IndexReader {
        Stmt list;
        Stmt cols;
        explicit IndexReader(sqlite3 *db)
            : list(db, QStringLiteral("SELECT name, \"unique\", partial FROM pragma_index_list(?1)")),
              cols(db, QStringLiteral("SELECT cid, desc FROM pragma_index_xinfo(?1) WHERE key"))
        {
        }

        // `explicitIndexes`: name and statement, in creation order.
        QList<IndexInfo> read(const QString &tableName, const QList<QPair<QString, QString>> &explicitIndexes,
                              const QHash<qint64, QString> &columnsByCid, bool stopAtEditorIndex)
        {
            QList<IndexInfo> out;
            QHash<QString, QPair<bool, bool>> listed; // name -> unique, partial
            list.reset();
            list.bind(1, tableName);
            while (list.step())
                listed.insert(list.text(0).toLower(), {list.integer(1) != 0, list.integer(2) != 0});
            for (const auto &[name, sql] : explicitIndexes) {
                IndexInfo ix;
                ix.name = name;
                ix.sql = sql;
                const auto flags = listed.value(ix.name.toLower());
                ix.unique = flags.first;
                bool plain = !flags.second;
                cols.reset();
                cols.bind(1, ix.name);
                while (cols.step()) {
                    const qint64 cid = cols.integer(0);
                    if (cid < 0 || !columnsByCid.contains(cid))
                        plain = false;
                    else
                        ix.rows.append({columnsByCid.value(cid), cols.integer(1) == 0});
                }
                ix.editorKind = plain && !ix.rows.isEmpty();
                out.append(ix);
                if (stopAtEditorIndex && ix.editorKind)
                    break;
            }
            return out;
        }
    };

    TableInfo loadTable(const QString &name)
    {
        TableInfo t;
        {
            Stmt s(db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                                      "COLLATE NOCASE"));
            s.bind(1, name);
            if (!s.step())
                throw Refusal{DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                      .arg(quoted(name), quoted(fileName()))};
            t.name = s.text(0);
            t.sql = s.text(1);
        }
        t.isVirtual = t.sql.startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
        if (t.isVirtual)
            return t;
        t.parsed = SqlText::ParseCreateTable(t.sql);
        QHash<qint64, QString> byCid;
        {
            Stmt s(db, QStringLiteral("SELECT cid, name, type, pk, hidden FROM pragma_table_xinfo(?1)"));
            s.bind(1, t.name);
            while (s.step()) {
                if (s.integer(4) == 1)
                    continue;
                Column c;
                c.name = s.text(1);
                c.declType = s.text(2);
                c.pk = int(s.integer(3));
                c.hidden = int(s.integer(4));
                c.mapped = SqliteTypes::FromDeclared(c.declType, t.parsed.strict);
                byCid.insert(s.integer(0), c.name);
                t.columns.append(c);
            }
        }
        bool matches = t.parsed.ok && t.parsed.columns.size() == t.columns.size();
        for (int i = 0; matches && i < t.columns.size(); ++i) {
            matches = t.parsed.columns[i].name.compare(t.columns[i].name, Qt::CaseInsensitive) == 0;
            if (matches)
                t.columns[i].def = t.parsed.columns[i];
        }
        if (!matches)
            t.parsed.ok = false;
        QList<QPair<QString, QString>> explicitIndexes;
        {
            Stmt s(db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
                                      "AND tbl_name = ?1 COLLATE NOCASE ORDER BY rowid"));
            s.bind(1, t.name);
            while (s.step())
                explicitIndexes.append({s.text(0), s.text(1)});
        }
        t.indexes = IndexReader(db).read(t.name, explicitIndexes, byCid, false);
        for (int i = 0; i < t.indexes.size(); ++i)
            if (t.indexes[i].editorKind) {
                t.editorIndex = i;
                break;
            }
        Stmt s(db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND sql IS NOT NULL "
                                  "AND tbl_name = ?1 COLLATE NOCASE ORDER BY rowid"));
        s.bind(1, t.name);
        while (s.step())
            t.triggers.append({s.text(0), s.text(1)});
        return t;
    }

    Definitions readDefinitions()
    {
        Definitions out;
        if (!db) {
            fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
            return out;
        }
        // One read transaction: the file is locked and checked once, not per statement.
        const bool ownTransaction = sqlite3_get_autocommit(db) != 0;
        struct EndRead {
            sqlite3 *db;
            bool active;
            ~EndRead()
            {
                if (active)
                    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
        } endRead{db, false};
        try {
            if (ownTransaction) {
                exec(QStringLiteral("BEGIN"));
                endRead.active = true;
            }
            QSet<QString> shadow;
            try {
                Stmt s(db, QStringLiteral("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'shadow'"));
                while (s.step())
                    shadow.insert(s.text(0).toLower());
            } catch (const SqlError &) {
                // an unknown virtual table module: list everything
            }
            QStringList names;
            QList<bool> strict;
            {
                Stmt s(db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                          "'sqlite\\_%' ESCAPE '\\' ORDER BY name COLLATE NOCASE"));
                while (s.step()) {
                    const QString n = s.text(0);
                    if (shadow.contains(n.toLower()))
                        continue;
                    names << n;
                    strict << isStrictTail(s.text(1));
                }
            }
            QHash<QString, QList<QPair<QString, QString>>> explicitIndexes; // table -> indexes in creation order
            {
                Stmt s(db, QStringLiteral("SELECT tbl_name, name FROM sqlite_schema WHERE type = 'index' AND sql IS "
                                          "NOT NULL ORDER BY rowid"));
                while (s.step())
                    explicitIndexes[s.text(0).toLower()].append({s.text(1), QString()});
            }
            IndexReader indexReader(db);
            Stmt cols(db, QStringLiteral("SELECT cid, name, type, hidden FROM pragma_table_xinfo(?1)"));
            for (int i = 0; i < names.size(); ++i) {
                std::optional<FieldRows> fieldRows;
                QHash<qint64, QString> byCid;
                try {
                    cols.reset();
                    cols.bind(1, names[i]);
                    FieldRows rows;
                    while (cols.step()) {
                        if (cols.integer(3) == 1)
                            continue;
                        const auto m = SqliteTypes::FromDeclared(cols.text(2), strict[i]);
                        rows.append({cols.text(1), m.code, m.length, m.decimals});
                        byCid.insert(cols.integer(0), cols.text(1));
                    }
                    if (!rows.isEmpty())
                        fieldRows = rows;
                } catch (const SqlError &) {
                    cols.reset();
                }
                std::optional<IndexRows> indexRows;
                if (fieldRows && explicitIndexes.contains(names[i].toLower())) {
                    QList<IndexInfo> ixs;
                    try {
                        ixs = indexReader.read(names[i], explicitIndexes.value(names[i].toLower()), byCid, true);
                    } catch (const SqlError &) {
                    }
                    for (const auto &ix : ixs)
                        if (ix.editorKind) {
                            indexRows = ix.rows;
                            break;
                        }
                }
                out.fields.append(fieldRows);
                out.indexes.append(indexRows);
            }
            out.tableNames = names;
        } catch (const SqlError &e) {
            out = Definitions{};
            fail(statusOf(e.code),
                 QStringLiteral("The tables of the database %1 could not be read: %2.").arg(quoted(fileName()), e.message));
        }
        return out;
    }

    // ---- checks ------------------------------------------------------------

    static QString nameProblem(const QString &name)
    {
        if (name.trimmed().isEmpty())
            return QStringLiteral("a table needs a name");
        if (name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            return QStringLiteral("names beginning with \"sqlite_\" are reserved for SQLite itself");
        if (name.contains(QChar(0)))
            return QStringLiteral("a name cannot hold a null character");
        return {};
    }

    // Views and triggers elsewhere that name the table, and the tables whose
    // triggers must still compile.
    struct Dependents {
        QStringList views;
        QStringList triggerTables;
        QHash<QString, QStringList> triggersOf; // lower-case table -> trigger names
    };

    Dependents dependents(const QString &table)
    {
        Dependents d;
        QSet<QString> seen;
        Stmt s(db, QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE type IN ('view', "
                                  "'trigger') AND sql IS NOT NULL ORDER BY rowid"));
        while (s.step()) {
            const QString type = s.text(0), name = s.text(1), on = s.text(2), sql = s.text(3);
            if (type == QLatin1String("view")) {
                if (SqlText::Mentions(sql, table))
                    d.views << name;
                continue;
            }
            if (on.compare(table, Qt::CaseInsensitive) != 0 && !SqlText::Mentions(sql, table))
                continue;
            d.triggersOf[on.toLower()] << name;
            if (!seen.contains(on.toLower())) {
                seen.insert(on.toLower());
                d.triggerTables << on;
            }
        }
        return d;
    }

    // What no longer compiles: views by name, triggers by the table they belong to.
    QHash<QString, QString> broken(const Dependents &d)
    {
        QHash<QString, QString> out;
        for (const QString &v : d.views)
            if (auto err = prepareError(QStringLiteral("SELECT * FROM ") + q(v)))
                out.insert(QStringLiteral("view:") + v.toLower(), *err);
        for (const QString &t : d.triggerTables) {
            QStringList cols;
            try {
                Stmt s(db, QStringLiteral("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 0"));
                s.bind(1, t);
                while (s.step())
                    cols << q(s.text(0));
            } catch (const SqlError &e) {
                out.insert(QStringLiteral("table:") + t.toLower(), e.message);
                continue;
            }
            QStringList stmts;
            stmts << QStringLiteral("DELETE FROM %1 WHERE 0").arg(q(t));
            if (!cols.isEmpty()) {
                QStringList sets;
                for (const QString &c : cols)
                    sets << c + QStringLiteral(" = ") + c;
                stmts << QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %1 WHERE 0").arg(q(t), cols.join(u", "));
                stmts << QStringLiteral("UPDATE %1 SET %2 WHERE 0").arg(q(t), sets.join(u", "));
            }
            for (const QString &sql : stmts)
                if (auto err = prepareError(sql)) {
                    out.insert(QStringLiteral("table:") + t.toLower(), *err);
                    break;
                }
        }
        return out;
    }

    // Refuses when something that compiled before no longer does.
    void refuseNewlyBroken(const QHash<QString, QString> &before, const QHash<QString, QString> &after,
                           const Dependents &d, const QString &tableName, const QStringList &removed,
                           bool deleting)
    {
        // The table's own triggers first: a trigger elsewhere may fail only through them.
        QStringList order{QStringLiteral("table:") + tableName.toLower()};
        for (const QString &v : d.views)
            order << QStringLiteral("view:") + v.toLower();
        for (const QString &t : d.triggerTables)
            order << QStringLiteral("table:") + t.toLower();
        for (const QString &key : order) {
            const auto it = after.constFind(key);
            if (it == after.constEnd() || before.contains(key))
                continue;
            const QString kind = it.key().section(QLatin1Char(':'), 0, 0);
            const QString obj = it.key().section(QLatin1Char(':'), 1);
            QString who;
            if (kind == QLatin1String("view")) {
                for (const QString &v : d.views)
                    if (v.toLower() == obj)
                        who = QStringLiteral("the view %1").arg(quoted(v));
            } else {
                const QStringList trg = d.triggersOf.value(obj);
                QString on = obj;
                for (const QString &t : d.triggerTables)
                    if (t.toLower() == obj)
                        on = t;
                who = trg.size() == 1 ? QStringLiteral("the trigger %1").arg(quoted(trg.first()))
                                      : QStringLiteral("a trigger on the table %1").arg(quoted(on));
            }
            if (deleting)
                throw Refusal{DbStatus::InUse,
                              QStringLiteral("The table %1 cannot be deleted: %2 uses it (%3). Nothing was changed.")
                                  .arg(quoted(tableName), who, it.value())};
            const QString field = removedFieldIn(it.value(), removed);
            if (!field.isEmpty())
                throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 cannot be removed from the table %2: %3 uses "
                                                              "it. Nothing was changed.")
                                                   .arg(quoted(field), quoted(tableName), who)};
            throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: %2 would no longer work (%3). "
                                                          "Nothing was changed.")
                                               .arg(quoted(tableName), who, it.value())};
        }
    }

    // Tables whose foreign keys involve the table: its own and its children.
    QStringList foreignKeyTables(const QString &table)
    {
        QStringList out;
        if (queryInt(QStringLiteral("SELECT count(*) FROM pragma_foreign_key_list(?1)"), {table}) > 0)
            out << table;
        Stmt s(db, QStringLiteral("SELECT DISTINCT m.name FROM sqlite_schema AS m, pragma_foreign_key_list(m.name) AS f "
                                  "WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' "
                                  "AND f.\"table\" = ?1 COLLATE NOCASE AND m.name <> ?1 COLLATE NOCASE"));
        s.bind(1, table);
        while (s.step())
            out << s.text(0);
        return out;
    }

    qint64 foreignKeyViolations(const QStringList &tables)
    {
        qint64 n = 0;
        for (const QString &t : tables)
            n += queryInt(QStringLiteral("SELECT count(*) FROM pragma_foreign_key_check(?1)"), {t});
        return n;
    }

    // A removed field that a foreign key of any table points at.
    void refuseReferencedRemovals(const QString &table, const QStringList &removed)
    {
        if (removed.isEmpty())
            return;
        Stmt s(db, QStringLiteral("SELECT m.name, f.\"to\" FROM sqlite_schema AS m, pragma_foreign_key_list(m.name) AS f "
                                  "WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%' "
                                  "AND f.\"table\" = ?1 COLLATE NOCASE"));
        s.bind(1, table);
        while (s.step()) {
            const QString to = s.text(1);
            for (const QString &r : removed)
                if (to.compare(r, Qt::CaseInsensitive) == 0)
                    throw Refusal{DbStatus::InUse,
                                  QStringLiteral("The field %1 cannot be removed from the table %2: a foreign key of the "
                                                 "table %3 refers to it. Nothing was changed.")
                                      .arg(quoted(r), quoted(table), quoted(s.text(0)))};
        }
    }

    // Refuses a changed column whose stored values would not survive.
    void checkValues(const TableInfo &t, const PlanColumn &p)
    {
        const Column &c = t.columns[p.oldIndex];
        const bool strict = t.parsed.strict;
        const FieldRow nf = SqliteTypes::Normalized(p.field);
        const auto oldAff = SqliteTypes::AffinityOf(c.declType, strict);
        const auto newAff = SqliteTypes::AffinityOf(p.declared, strict);
        const bool converts = oldAff != newAff && newAff != SqliteTypes::Affinity::Blob;
        const bool charCheck = nf.type == SqliteTypes::Character
                               && (c.mapped.code != SqliteTypes::Character || nf.length < c.mapped.length);
        const bool numCheck = nf.type == SqliteTypes::Numeric
                              && (c.mapped.code != SqliteTypes::Numeric || !c.mapped.sized
                                  || nf.length - nf.decimals < c.mapped.length - c.mapped.decimals
                                  || nf.decimals < c.mapped.decimals);
        if (!converts && !charCheck && !numCheck)
            return;

        step = QStringLiteral("checking the values of the field %1").arg(quoted(c.name));
        QString from = QStringLiteral("main.") + q(t.name);
        QString col = q(c.name);
        QString scratch;
        const QString fieldTxt =
            QStringLiteral("The field %1 of the table %2").arg(quoted(c.name), quoted(t.name));
        auto firstValue = [&](const QString &expr, const QString &where) {
            Stmt s(db, QStringLiteral("SELECT CAST(%1 AS TEXT) FROM %2 WHERE %3 LIMIT 1").arg(expr, from, where));
            return s.step() ? shortValue(s.text(0)) : QString();
        };
        struct Cleanup {
            Impl *self;
            QString *name;
            ~Cleanup()
            {
                if (!name->isEmpty())
                    sqlite3_exec(self->db, ("DROP TABLE IF EXISTS temp." + q(*name)).toUtf8().constData(), nullptr,
                                 nullptr, nullptr);
            }
        } cleanup{this, &scratch};

        if (converts) {
            // Let SQLite convert every value as the new column will, then compare.
            scratch = scratchName("check");
            exec(QStringLiteral("CREATE TEMP TABLE %1 (o, n %2)").arg(q(scratch), p.declared));
            exec(QStringLiteral("INSERT INTO temp.%1 (o, n) SELECT %2, %2 FROM %3 WHERE %2 IS NOT NULL")
                     .arg(q(scratch), col, from));
            from = QStringLiteral("temp.") + q(scratch);
            col = QStringLiteral("n");
            const QString changedWhere = QStringLiteral(
                "NOT ((typeof(o) = typeof(n) AND o = n COLLATE BINARY)"
                " OR (typeof(o) IN ('integer', 'real') AND typeof(n) IN ('integer', 'real') AND o = n)"
                " OR (typeof(o) = 'text' AND typeof(n) IN ('integer', 'real') AND CAST(n AS TEXT) = o COLLATE BINARY)"
                " OR (typeof(n) = 'text' AND typeof(o) IN ('integer', 'real')"
                "     AND typeof(CAST(n AS NUMERIC)) IN ('integer', 'real') AND CAST(n AS NUMERIC) = o))");
            const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, changedWhere));
            if (n > 0)
                throw Refusal{DbStatus::DataLoss,
                              QStringLiteral("%1 cannot become %2: %3 values that would change (for example %4). "
                                             "Nothing was changed.")
                                  .arg(fieldTxt, typeText(nf), records(n), quoted(firstValue(QStringLiteral("o"), changedWhere)))};
        }
        if (charCheck) {
            const QString where = QStringLiteral("typeof(%1) IN ('text', 'integer', 'real') AND length(%1) > %2")
                                      .arg(col)
                                      .arg(nf.length);
            const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
            if (n > 0)
                throw Refusal{DbStatus::DataLoss,
                              QStringLiteral("%1 cannot become %2: %3 longer values (for example %4). Nothing was "
                                             "changed.")
                                  .arg(fieldTxt, typeText(nf), records(n), quoted(firstValue(col, where)))};
        }
        if (numCheck) {
            const QString where =
                QStringLiteral("typeof(%1) IN ('integer', 'real') AND (abs(%1) >= 1e%2 OR (typeof(%1) = 'real' AND "
                               "round(%1, %3) <> %1))")
                    .arg(col)
                    .arg(nf.length - nf.decimals)
                    .arg(nf.decimals);
            const qint64 n = queryInt(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(from, where));
            if (n > 0)
                throw Refusal{DbStatus::DataLoss,
                              QStringLiteral("%1 cannot become %2: %3 values that do not fit (for example %4). "
                                             "Nothing was changed.")
                                  .arg(fieldTxt, typeText(nf), records(n), firstValue(col, where))};
        }
    }

    // ---- building ----------------------------------------------------------

    // Runs a change in one transaction with foreign keys off, as SQLite's
    // procedure for table changes asks; any failure rolls it all back.
    template <class F>
    void change(F &&body)
    {
        step = QStringLiteral("starting the change");
        const bool fk = queryInt(QStringLiteral("PRAGMA foreign_keys")) != 0;
        const bool legacy = queryInt(QStringLiteral("PRAGMA legacy_alter_table")) != 0;
        auto restore = [&] {
            sqlite3_exec(db, legacy ? "PRAGMA legacy_alter_table = ON" : "PRAGMA legacy_alter_table = OFF", nullptr,
                         nullptr, nullptr);
            if (fk)
                sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        };
        if (fk)
            exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        try {
            exec(QStringLiteral("BEGIN IMMEDIATE"));
            body();
            step = QStringLiteral("saving the changes");
            exec(QStringLiteral("COMMIT"));
        } catch (...) {
            if (!sqlite3_get_autocommit(db))
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            restore();
            throw;
        }
        restore();
    }

    void setLegacyAlter(bool on)
    {
        exec(on ? QStringLiteral("PRAGMA legacy_alter_table = ON") : QStringLiteral("PRAGMA legacy_alter_table = OFF"));
    }

    QString createTableSql(const QString &name, const QList<PlanColumn> &plan, const SqlText::CreateTable &parsed)
    {
        QStringList items;
        for (const auto &p : plan)
            items << p.itemText;
        items += parsed.constraints;
        QString sql = QStringLiteral("CREATE TABLE %1 (\n  %2\n)").arg(q(name), items.join(QStringLiteral(",\n  ")));
        if (!parsed.options.isEmpty())
            sql += QLatin1Char(' ') + parsed.options;
        return sql;
    }

    QString editorIndexSql(const QString &indexName, bool unique, const QString &table, const IndexRows &rows,
                           const QList<PlanColumn> &plan)
    {
        QStringList parts;
        for (const IndexRow &r : rows) {
            QString col = r.field;
            for (const auto &p : plan)
                if (p.name.compare(r.field, Qt::CaseInsensitive) == 0)
                    col = p.name;
            parts << q(col) + (r.ascending ? QString() : QStringLiteral(" DESC"));
        }
        return QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
            .arg(unique ? QStringLiteral("UNIQUE ") : QString(), q(indexName), q(table), parts.join(u", "));
    }

    static bool sameIndex(const std::optional<IndexRows> &a, const std::optional<IndexRows> &b)
    {
        if (!a || !b)
            return !a && !b;
        if (a->size() != b->size())
            return false;
        for (int i = 0; i < a->size(); ++i)
            if (a->at(i).field.compare(b->at(i).field, Qt::CaseInsensitive) != 0 || a->at(i).ascending != b->at(i).ascending)
                return false;
        return true;
    }

    QList<PlanColumn> planColumns(const TableInfo &t)
    {
        QList<PlanColumn> plan;
        for (const FieldRow &f : *fields) {
            PlanColumn p;
            p.field = SqliteTypes::Normalized(f);
            for (int i = 0; i < t.columns.size(); ++i)
                if (t.columns[i].name.compare(f.name, Qt::CaseInsensitive) == 0)
                    p.oldIndex = i;
            if (p.oldIndex < 0) {
                p.name = f.name;
                p.declared = SqliteTypes::Declare(p.field, t.parsed.strict);
                p.itemText = q(p.name) + QLatin1Char(' ') + p.declared;
            } else {
                const Column &c = t.columns[p.oldIndex];
                p.name = c.name;
                p.generated = c.generated();
                const FieldRow old = c.field();
                p.changed = old.type != p.field.type || old.length != p.field.length || old.decimals != p.field.decimals;
                if (p.changed) {
                    const QString written = c.def.text.mid(c.def.typeStart, c.def.typeEnd - c.def.typeStart);
                    p.declared = SqliteTypes::Declare(p.field, t.parsed.strict,
                                                      old.type == p.field.type ? written : QString());
                    p.itemText = SqlText::WithType(c.def, p.declared);
                } else {
                    p.declared = c.declType;
                    p.itemText = c.def.text;
                }
            }
            plan.append(p);
        }
        return plan;
    }

    QList<PlannedIndex> planIndexes(const TableInfo &t, const QString &table, const QList<PlanColumn> &plan)
    {
        QList<PlannedIndex> out;
        if (indexGiven && t.editorIndex < 0 && index)
            out.append({unusedName(table + QStringLiteral("_idx")), {}, true});
        for (int i = 0; i < t.indexes.size(); ++i) {
            const IndexInfo &ix = t.indexes[i];
            if (indexGiven && i == t.editorIndex) {
                if (index)
                    out.append({ix.name, sameIndex(index, ix.rows) ? ix.sql : QString(), true});
            } else {
                out.append({ix.name, ix.sql, false});
            }
        }
        for (auto &p : out)
            if (p.sql.isEmpty()) {
                const bool unique = t.editorIndex >= 0 && t.indexes[t.editorIndex].unique;
                p.sql = editorIndexSql(p.name, unique, table, *index, plan);
            }
        return out;
    }

    // The new structure, tried on an empty table under the real name: it
    // finds the indexes that no longer fit and refuses a change that would
    // break a trigger, a view or a constraint, before any record is copied.
    QStringList tryStructure(const TableInfo &t, const QList<PlanColumn> &plan, const QList<PlannedIndex> &indexes,
                             const QStringList &removed, const Dependents &deps, const QHash<QString, QString> &before)
    {
        QStringList dropped;
        step = QStringLiteral("checking the new structure");
        exec(QStringLiteral("SAVEPOINT vodb_try"));
        setLegacyAlter(true);
        exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(t.name), q(scratchName("old"))));
        try {
            exec(createTableSql(t.name, plan, t.parsed));
        } catch (const SqlError &e) {
            const QString field = removedFieldIn(e.message, removed);
            if (!field.isEmpty())
                throw Refusal{DbStatus::InUse,
                              QStringLiteral("The field %1 cannot be removed from the table %2: a constraint or a "
                                             "generated field of the table uses it. Nothing was changed.")
                                  .arg(quoted(field), quoted(t.name))};
            throw Refusal{DbStatus::BadField, QStringLiteral("The table %1 cannot be built: its new definition is not "
                                                             "valid (%2). Nothing was changed.")
                                                  .arg(quoted(t.name), e.message)};
        }
        for (const PlannedIndex &ix : indexes) {
            const QString sql = SqlText::ReplaceCreatedName(ix.sql, scratchName("index"));
            try {
                exec(sql.isEmpty() ? ix.sql : sql);
            } catch (const SqlError &e) {
                if (!ix.editor && e.message.contains(QLatin1String("no such column"))) {
                    dropped << ix.name;
                    continue;
                }
                throw Refusal{DbStatus::BadField,
                              QStringLiteral("The index %1 of the table %2 cannot be built: %3. Nothing was changed.")
                                  .arg(quoted(ix.name), quoted(t.name), e.message)};
            }
        }
        for (const auto &[name, sql] : t.triggers) {
            for (const QString &col : updateOfColumns(sql))
                for (const QString &r : removed)
                    if (col.compare(r, Qt::CaseInsensitive) == 0)
                        throw Refusal{DbStatus::InUse, QStringLiteral("The field %1 cannot be removed from the table "
                                                                      "%2: the trigger %3 uses it. Nothing was changed.")
                                                           .arg(quoted(r), quoted(t.name), quoted(name))};
            const QString renamed = SqlText::ReplaceCreatedName(sql, scratchName("trigger"));
            try {
                exec(renamed.isEmpty() ? sql : renamed);
            } catch (const SqlError &e) {
                throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: the trigger %2 would no "
                                                              "longer work (%3). Nothing was changed.")
                                                   .arg(quoted(t.name), quoted(name), e.message)};
            }
        }
        refuseNewlyBroken(before, broken(deps), deps, t.name, removed, false);
        exec(QStringLiteral("ROLLBACK TO vodb_try"));
        exec(QStringLiteral("RELEASE vodb_try"));
        setLegacyAlter(false);
        return dropped;
    }

    // Whether the new table's key is an alias of its rowid, so the rowid
    // comes with that column instead of being copied on its own.
    bool hasRowidAlias(const QString &fresh, const TableInfo &t, const QList<PlanColumn> &plan)
    {
        if (t.parsed.withoutRowid)
            return false;
        Stmt s(db, QStringLiteral("SELECT name, type FROM pragma_table_info(?1) WHERE pk > 0"));
        s.bind(1, fresh);
        QStringList pk, types;
        while (s.step()) {
            pk << s.text(0);
            types << s.text(1);
        }
        if (pk.size() != 1 || types.first().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) != 0)
            return false;
        for (const auto &p : plan)
            if (p.oldIndex >= 0 && p.name.compare(pk.first(), Qt::CaseInsensitive) == 0)
                return !t.columns[p.oldIndex].def.primaryKeyDesc; // SQLite's "PRIMARY KEY DESC" quirk
        return true;
    }

    // SQLite's procedure for general table changes, inside change().
    QStringList rebuild(const TableInfo &t, const QList<PlanColumn> &plan)
    {
        QStringList removed;
        for (int i = 0; i < t.columns.size(); ++i) {
            bool kept = false;
            for (const auto &p : plan)
                kept = kept || p.oldIndex == i;
            if (!kept)
                removed << t.columns[i].name;
        }
        step = QStringLiteral("checking the foreign keys");
        refuseReferencedRemovals(t.name, removed);
        for (const auto &p : plan)
            if (p.changed && !p.generated)
                checkValues(t, p);

        const QList<PlannedIndex> indexes = planIndexes(t, t.name, plan);
        const Dependents deps = dependents(t.name);
        Dependents withOwn = deps;
        if (!withOwn.triggerTables.contains(t.name, Qt::CaseInsensitive)) {
            withOwn.triggerTables << t.name;
            for (const auto &tr : t.triggers)
                withOwn.triggersOf[t.name.toLower()] << tr.first;
        }
        step = QStringLiteral("checking the views and triggers");
        const QHash<QString, QString> before = broken(withOwn);
        const QStringList fkTables = foreignKeyTables(t.name);
        step = QStringLiteral("checking the foreign keys");
        // Keys that were already broken before (a mismatch) are not this change's business.
        std::optional<qint64> fkBefore;
        try {
            fkBefore = foreignKeyViolations(fkTables);
        } catch (const SqlError &) {
        }
        std::optional<qint64> sequence;
        if (queryInt(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_sequence'")) > 0) {
            Stmt s(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?1 COLLATE NOCASE"));
            s.bind(1, t.name);
            if (s.step())
                sequence = s.integer(0);
        }

        const QStringList dropped = tryStructure(t, plan, indexes, removed, withOwn, before);

        step = QStringLiteral("creating the new table");
        const QString fresh = scratchName("new");
        exec(createTableSql(fresh, plan, t.parsed));

        step = QStringLiteral("copying the records");
        QStringList into, from;
        const bool keepRowid = !t.parsed.withoutRowid && !hasRowidAlias(fresh, t, plan);
        if (keepRowid) {
            for (const char *alias : {"rowid", "_rowid_", "oid"}) {
                const QString a = QLatin1String(alias);
                bool clash = false;
                for (const auto &c : t.columns)
                    clash = clash || c.name.compare(a, Qt::CaseInsensitive) == 0;
                for (const auto &p : plan)
                    clash = clash || p.name.compare(a, Qt::CaseInsensitive) == 0;
                if (!clash) {
                    into << a;
                    from << a;
                    break;
                }
            }
        }
        for (const auto &p : plan)
            if (p.oldIndex >= 0 && !p.generated) {
                into << q(p.name);
                from << q(t.columns[p.oldIndex].name);
            }
        CopyProgress prog;
        prog.report = progress;
        if (!from.isEmpty() && !watched()) {
            exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                     .arg(q(fresh), into.join(u", "), from.join(u", "), q(t.name)));
        } else if (!from.isEmpty()) {
            prog.total = queryInt(QStringLiteral("SELECT count(*) FROM ") + q(t.name));
            sqlite3_create_function_v2(db, "vodb_progress", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, &prog, copyProgress,
                                       nullptr, nullptr, nullptr);
            struct Unregister {
                sqlite3 *db;
                ~Unregister()
                {
                    sqlite3_create_function_v2(db, "vodb_progress", 0, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
                }
            } unregister{db};
            progress(0, prog.total);
            exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4 WHERE vodb_progress()")
                     .arg(q(fresh), into.join(u", "), from.join(u", "), q(t.name)));
            progress(prog.done, prog.total);
        }

        step = QStringLiteral("removing the old table");
        exec(QStringLiteral("DROP TABLE ") + q(t.name));
        step = QStringLiteral("renaming the new table");
        setLegacyAlter(true); // the views naming the table point at nothing until this is done
        exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(fresh), q(t.name)));
        setLegacyAlter(false);

        for (const PlannedIndex &ix : indexes) {
            if (dropped.contains(ix.name))
                continue;
            step = QStringLiteral("creating the index %1").arg(quoted(ix.name));
            exec(ix.sql);
        }
        for (const auto &[name, sql] : t.triggers) {
            step = QStringLiteral("creating the trigger %1").arg(quoted(name));
            exec(sql);
        }
        bool autoinc = false;
        for (const auto &p : plan)
            autoinc = autoinc || (p.oldIndex >= 0 && t.columns[p.oldIndex].def.autoincrement);
        if (sequence && autoinc) {
            // The counter stays where it was, even past the highest key left.
            step = QStringLiteral("keeping the AUTOINCREMENT counter");
            Stmt up(db, QStringLiteral("UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2"));
            up.bind(1, t.name).bind(2, *sequence);
            up.step();
            Stmt ins(db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                        "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)"));
            ins.bind(1, t.name).bind(2, *sequence);
            ins.step();
        }
        step = QStringLiteral("checking the foreign keys");
        const qint64 fkAfter = fkBefore ? foreignKeyViolations(fkTables) : 0;
        if (fkBefore && fkAfter > *fkBefore)
            throw Refusal{DbStatus::InUse, QStringLiteral("The table %1 cannot be built: %2 record(s) would no longer "
                                                          "match their foreign keys. Nothing was changed.")
                                               .arg(quoted(t.name))
                                               .arg(fkAfter - *fkBefore)};
        return dropped;
    }

    // Only the editor's index changes. The indexes made after it are made
    // again after it, so it stays the first one the editor sees.
    void replaceIndex(const TableInfo &t)
    {
        QList<PlanColumn> plan;
        for (const auto &c : t.columns) {
            PlanColumn p;
            p.name = c.name;
            plan << p;
        }
        const QList<PlannedIndex> indexes = planIndexes(t, t.name, plan);
        if (t.editorIndex < 0) {
            step = QStringLiteral("creating the index %1").arg(quoted(indexes.first().name));
            exec(indexes.first().sql);
            return;
        }
        for (int i = t.editorIndex; i < t.indexes.size(); ++i) {
            step = QStringLiteral("removing the index %1").arg(quoted(t.indexes[i].name));
            exec(QStringLiteral("DROP INDEX ") + q(t.indexes[i].name));
        }
        // The plan lists the indexes before the editor's one unchanged.
        for (int i = t.editorIndex; i < indexes.size(); ++i) {
            step = QStringLiteral("creating the index %1").arg(quoted(indexes[i].name));
            exec(indexes[i].sql);
        }
    }

    qint16 buildExisting(const QString &target)
    {
        TableInfo t = loadTable(table);
        if (t.isVirtual)
            throw Refusal{DbStatus::Unsupported, QStringLiteral("The table %1 is a virtual table; its structure cannot be "
                                                                "changed here.")
                                                     .arg(quoted(t.name))};
        if (!t.parsed.ok)
            throw Refusal{DbStatus::Unsupported, QStringLiteral("The definition of the table %1 could not be read, so "
                                                                "it cannot be changed here.")
                                                     .arg(quoted(t.name))};
        const bool rename = target.compare(t.name, Qt::CaseInsensitive) != 0;
        if (rename) {
            if (const QString p = nameProblem(target); !p.isEmpty())
                throw Refusal{DbStatus::BadName,
                              QStringLiteral("The table %1 cannot be named %2: %3.").arg(quoted(t.name), quoted(target), p)};
            if (nameTaken(target))
                throw Refusal{DbStatus::AlreadyExists,
                              QStringLiteral("The table %1 cannot be renamed to %2: the database already holds an "
                                             "object of that name.")
                                  .arg(quoted(t.name), quoted(target))};
        }
        QList<PlanColumn> plan = planColumns(t);
        bool structural = plan.size() != t.columns.size();
        for (int i = 0; i < plan.size(); ++i)
            structural = structural || plan[i].changed || plan[i].oldIndex != i;
        const bool indexChanged =
            indexGiven && !sameIndex(index, t.editorIndex >= 0 ? std::optional(t.indexes[t.editorIndex].rows) : std::nullopt);
        if (!rename && !structural && !indexChanged)
            return DbStatus::OK;

        QStringList dropped;
        change([&] {
            if (rename) {
                step = QStringLiteral("renaming the table %1 to %2").arg(quoted(t.name), quoted(target));
                setLegacyAlter(false); // every reference follows the new name
                exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(q(t.name), q(target)));
                t = loadTable(target);
                plan = planColumns(t);
            }
            if (structural)
                dropped = rebuild(t, plan);
            else if (indexChanged)
                replaceIndex(t);
        });
        table = t.name;
        if (dropped.isEmpty())
            return DbStatus::OK;
        QStringList names;
        for (const QString &n : dropped)
            names << quoted(n);
        return fail(DbStatus::Warning,
                    QStringLiteral("The table %1 was built. %2 used a removed field and %3 dropped.")
                        .arg(quoted(t.name),
                             (dropped.size() == 1 ? QStringLiteral("The index ") : QStringLiteral("The indexes "))
                                 + names.join(u", "),
                             dropped.size() == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    }

    qint16 buildNew(const QString &target)
    {
        if (const QString p = nameProblem(target); !p.isEmpty())
            throw Refusal{DbStatus::BadName, QStringLiteral("The table %1 cannot be created: %2.").arg(quoted(target), p)};
        if (nameTaken(target))
            throw Refusal{DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be created: the database already "
                                                                  "holds an object of that name.")
                                                       .arg(quoted(target))};
        QList<PlanColumn> plan;
        for (const FieldRow &f : *fields) {
            PlanColumn p;
            p.name = f.name;
            p.field = SqliteTypes::Normalized(f);
            p.itemText = q(f.name) + QLatin1Char(' ') + SqliteTypes::Declare(p.field, false);
            plan << p;
        }
        change([&] {
            step = QStringLiteral("creating the table");
            exec(createTableSql(target, plan, SqlText::CreateTable{}));
            if (index) {
                const QString name = unusedName(target + QStringLiteral("_idx"));
                step = QStringLiteral("creating the index %1").arg(quoted(name));
                exec(editorIndexSql(name, false, target, *index, plan));
            }
        });
        edit = Edit::Existing;
        table = target;
        return DbStatus::OK;
    }

    qint16 changeFailure(const QString &what, const SqlError &e)
    {
        const qint16 st = statusOf(e.code);
        if (st == DbStatus::Busy)
            return fail(st, QStringLiteral("%1: the database %2 is in use by another program (while %3). Nothing was "
                                           "changed; try again when the other program has finished.")
                                .arg(what, quoted(fileName()), step));
        if (st == DbStatus::ReadOnly)
            return fail(st, QStringLiteral("%1: the database %2 cannot be written (%3). Nothing was changed.")
                                .arg(what, quoted(fileName()), e.message));
        if ((e.code & 0xff) == SQLITE_CONSTRAINT)
            return fail(DbStatus::DataLoss,
                        QStringLiteral("%1: %2 failed because the records do not fit the new definition (%3). Nothing "
                                       "was changed.")
                            .arg(what, step, e.message));
        return fail(st, QStringLiteral("%1: %2 failed (%3). Nothing was changed.").arg(what, step, e.message));
    }

    qint16 build(const QString &target)
    {
        if (!db)
            return fail(DbStatus::NotOpen, QStringLiteral("No database is open, so the table %1 cannot be built.")
                                               .arg(quoted(target)));
        if (edit == Edit::None)
            return fail(DbStatus::NoTable, QStringLiteral("No table was selected or created before building %1.")
                                               .arg(quoted(target)));
        if (!fields)
            return fail(DbStatus::BadField,
                        QStringLiteral("The table %1 cannot be built: no fields were given.").arg(quoted(target)));
        const QString name = edit == Edit::Existing && target.compare(table, Qt::CaseInsensitive) == 0 ? table : target;
        try {
            return edit == Edit::New ? buildNew(name) : buildExisting(name);
        } catch (const Refusal &r) {
            return fail(r.status, r.text);
        } catch (const SqlError &e) {
            return changeFailure(QStringLiteral("The table %1 could not be built").arg(quoted(name)), e);
        }
    }

    qint16 deleteTable(const QString &name)
    {
        if (!db)
            return fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
        QString exact = name;
        try {
            const auto found = exactTableName(name);
            if (!found)
                return fail(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                    .arg(quoted(name), quoted(fileName())));
            exact = *found;
            if (exact.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
                return fail(DbStatus::Unsupported, QStringLiteral("The table %1 belongs to SQLite itself and cannot be "
                                                                  "deleted.")
                                                       .arg(quoted(exact)));
            for (const QString &child : foreignKeyTables(exact))
                if (child.compare(exact, Qt::CaseInsensitive) != 0)
                    return fail(DbStatus::InUse, QStringLiteral("The table %1 cannot be deleted: a foreign key of the "
                                                                "table %2 refers to it.")
                                                     .arg(quoted(exact), quoted(child)));
            Dependents deps = dependents(exact);
            // Its own triggers go with it.
            deps.triggerTables.removeIf([&](const QString &t) { return t.compare(exact, Qt::CaseInsensitive) == 0; });
            change([&] {
                step = QStringLiteral("checking the views and triggers");
                const auto before = broken(deps);
                step = QStringLiteral("removing the table");
                exec(QStringLiteral("DROP TABLE ") + q(exact));
                refuseNewlyBroken(before, broken(deps), deps, exact, {}, true);
            });
        } catch (const Refusal &r) {
            return fail(r.status, r.text);
        } catch (const SqlError &e) {
            return changeFailure(QStringLiteral("The table %1 could not be deleted").arg(quoted(exact)), e);
        }
        if (edit != Edit::None && table.compare(exact, Qt::CaseInsensitive) == 0)
            edit = Edit::None;
        return DbStatus::OK;
    }
};

SqliteDriver::SqliteDriver() : d(std::make_unique<Impl>())
{
    d->progress = [this](qint64 done, qint64 total) { reportProgress(done, total); };
    d->watched = [this] { return hasProgressCallback(); };
}

SqliteDriver::~SqliteDriver() = default;

void SqliteDriver::SetBusyTimeout(int milliseconds)
{
    d->busyMs = milliseconds;
    if (d->db)
        sqlite3_busy_timeout(d->db, milliseconds);
}

void SqliteDriver::SetReadOnly(bool readOnly)
{
    d->readOnly = readOnly;
}

qint16 SqliteDriver::OpenDatabase(const QString &dbName, const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return DbStatus::Unsupported;
    const QFileInfo fi(dbName);
    if (dbName.isEmpty() || !fi.exists())
        return d->fail(DbStatus::NotFound,
                       QStringLiteral("The database file %1 does not exist.").arg(quoted(fi.absoluteFilePath())));
    if (!fi.isFile())
        return d->fail(DbStatus::BadFile, QStringLiteral("%1 is not a file.").arg(quoted(fi.absoluteFilePath())));
    return d->open(dbName, false);
}

qint16 SqliteDriver::CreateDatabase(const QString &dbName, const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return DbStatus::Unsupported;
    const QFileInfo fi(dbName);
    if (dbName.isEmpty())
        return d->fail(DbStatus::BadName, QStringLiteral("A new database needs a file name."));
    // An empty file is an empty database; anything else would be overwritten.
    if (fi.exists() && (!fi.isFile() || fi.size() > 0))
        return d->fail(DbStatus::AlreadyExists, QStringLiteral("The file %1 exists already; open it instead or choose "
                                                               "another name.")
                                                    .arg(quoted(fi.absoluteFilePath())));
    if (!fi.absoluteDir().exists())
        return d->fail(DbStatus::NotFound,
                       QStringLiteral("The folder %1 does not exist.").arg(quoted(fi.absolutePath())));
    if (d->readOnly)
        return d->fail(DbStatus::ReadOnly, QStringLiteral("A database cannot be created while the driver is set "
                                                          "to read only."));
    return d->open(dbName, true);
}

std::optional<FieldTypeRows> SqliteDriver::GetFieldTypes(const QString &dbType)
{
    if (!d->typeIsOurs(dbType))
        return std::nullopt;
    FieldTypeRows rows = SqliteTypes::Catalogue();
    rows.append(FieldTypeRow{});
    return rows;
}

Definitions SqliteDriver::ReadDefinitions()
{
    return d->readDefinitions();
}

QString SqliteDriver::GetSingleTableName()
{
    return {};
}

qint16 SqliteDriver::SelectTable(const QString &tableName)
{
    if (!d->db)
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    try {
        const auto exact = d->exactTableName(tableName);
        if (!exact)
            return d->fail(DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                   .arg(quoted(tableName), quoted(d->fileName())));
        if (exact->startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            return d->fail(DbStatus::Unsupported,
                           QStringLiteral("The table %1 belongs to SQLite itself and cannot be edited.").arg(quoted(*exact)));
        d->edit = Impl::Edit::Existing;
        d->table = *exact;
    } catch (const SqlError &e) {
        return d->fail(statusOf(e.code), QStringLiteral("The table %1 could not be selected: %2.")
                                             .arg(quoted(tableName), e.message));
    }
    d->fields.reset();
    d->index.reset();
    d->indexGiven = false;
    return DbStatus::OK;
}

qint16 SqliteDriver::CreateTable(const QString &tableName)
{
    if (!d->db)
        return d->fail(DbStatus::NotOpen, QStringLiteral("No database is open."));
    if (const QString p = Impl::nameProblem(tableName); !p.isEmpty())
        return d->fail(DbStatus::BadName,
                       QStringLiteral("The table %1 cannot be created: %2.").arg(quoted(tableName), p));
    try {
        if (d->nameTaken(tableName))
            return d->fail(DbStatus::AlreadyExists, QStringLiteral("The table %1 cannot be created: the database "
                                                                   "already holds an object of that name.")
                                                        .arg(quoted(tableName)));
    } catch (const SqlError &e) {
        return d->fail(statusOf(e.code), QStringLiteral("The table %1 cannot be created: %2.")
                                             .arg(quoted(tableName), e.message));
    }
    d->edit = Impl::Edit::New;
    d->table = tableName;
    d->fields.reset();
    d->index.reset();
    d->indexGiven = false;
    return DbStatus::OK;
}

qint32 SqliteDriver::SetFieldList(const FieldRows &fields)
{
    if (d->edit == Impl::Edit::None)
        return d->fail(DbStatus::NoTable, QStringLiteral("No table was selected or created before its fields were "
                                                         "given."));
    const QString t = quoted(d->table);
    if (fields.isEmpty())
        return d->fail(DbStatus::BadField, QStringLiteral("The table %1 needs at least one field.").arg(t));
    QSet<QString> seen;
    FieldRows out;
    for (int i = 0; i < fields.size(); ++i) {
        const FieldRow &f = fields[i];
        if (f.name.trimmed().isEmpty() || f.name.contains(QChar(0)))
            return d->fail(DbStatus::BadField,
                           QStringLiteral("Field %1 of the table %2 has no usable name.").arg(i + 1).arg(t));
        const QString key = f.name.toLower();
        if (seen.contains(key))
            return d->fail(DbStatus::BadField,
                           QStringLiteral("The table %1 has the field %2 twice.").arg(t, quoted(f.name)));
        seen.insert(key);
        const FieldTypeRow *type = SqliteTypes::Find(qint16(f.type));
        if (!type)
            return d->fail(DbStatus::BadField, QStringLiteral("The field %1 of the table %2 has the unknown type "
                                                              "code %3.")
                                                   .arg(quoted(f.name), t)
                                                   .arg(f.type));
        if (f.type == SqliteTypes::Character && (f.length < 1 || f.length > SqliteTypes::kMaxCharacter))
            return d->fail(DbStatus::BadField, QStringLiteral("The field %1 of the table %2 cannot be %3 characters "
                                                              "long: a Character field holds 1 to %4.")
                                                   .arg(quoted(f.name), t)
                                                   .arg(f.length)
                                                   .arg(SqliteTypes::kMaxCharacter));
        if (f.type == SqliteTypes::Numeric
            && (f.length < 1 || f.length > SqliteTypes::kMaxPrecision || f.decimals < 0 || f.decimals > f.length))
            return d->fail(DbStatus::BadField, QStringLiteral("The field %1 of the table %2 cannot have %3 digits with "
                                                              "%4 decimal places: a Numeric field has 1 to %5 digits, "
                                                              "at most all of them decimal places.")
                                                   .arg(quoted(f.name), t)
                                                   .arg(f.length)
                                                   .arg(f.decimals)
                                                   .arg(SqliteTypes::kMaxPrecision));
        out.append(SqliteTypes::Normalized(f));
    }
    d->fields = out;
    return DbStatus::OK;
}

qint16 SqliteDriver::SetIndexList(const std::optional<IndexRows> &index)
{
    if (d->edit == Impl::Edit::None)
        return d->fail(DbStatus::NoTable, QStringLiteral("No table was selected or created before its index was "
                                                         "given."));
    std::optional<IndexRows> rows = index;
    if (rows && rows->isEmpty())
        rows.reset();
    if (rows) {
        QSet<QString> seen;
        for (const IndexRow &r : *rows) {
            bool known = !d->fields;
            if (d->fields)
                for (const FieldRow &f : *d->fields)
                    known = known || f.name.compare(r.field, Qt::CaseInsensitive) == 0;
            if (!known || r.field.isEmpty())
                return d->fail(DbStatus::BadField, QStringLiteral("The index of the table %1 names the field %2, "
                                                                  "which the table does not have.")
                                                       .arg(quoted(d->table), quoted(r.field)));
            if (seen.contains(r.field.toLower()))
                return d->fail(DbStatus::BadField, QStringLiteral("The index of the table %1 names the field %2 "
                                                                  "twice.")
                                                       .arg(quoted(d->table), quoted(r.field)));
            seen.insert(r.field.toLower());
        }
    }
    d->index = rows;
    d->indexGiven = true;
    return DbStatus::OK;
}

qint16 SqliteDriver::BuildTable(const QString &tableName)
{
    return d->build(tableName);
}

qint16 SqliteDriver::DeleteTable(const QString &tableName)
{
    return d->deleteTable(tableName);
}

qint16 SqliteDriver::CloseDatabase()
{
    d->close();
    return DbStatus::OK;
}

QString SqliteDriver::GetErrorText(qint16 status)
{
    if (status == DbStatus::OK)
        return {};
    const auto it = d->errors.constFind(status);
    if (it != d->errors.constEnd())
        return *it;
    return QStringLiteral("The SQLite driver reported status %1.").arg(status);
}
