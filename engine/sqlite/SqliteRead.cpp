// Opening a database and reading its table definitions.
#include "engine/sqlite/SqliteImpl.h"

#include "engine/Names.h"

#include <QFile>

#include <QRandomGenerator>
#include <QSet>

using namespace SqliteImpl;

namespace {
// Waits for another program's lock while the operation's one allowance
// lasts. sqlite3_busy_timeout would start afresh at every wait, and one
// build can meet many (each spill of the page cache asks for the lock).
int waitForLock(void *arg, int count)
{
    const QDeadlineTimer &deadline = *static_cast<const QDeadlineTimer *>(arg);
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        return 0;
    static const int steps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int nap = count < int(std::size(steps)) ? steps[count] : 100;
    sqlite3_sleep(int(qMin<qint64>(nap, left)));
    return 1;
}
}

void SqliteDriver::Impl::close()
{
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
    edit.Clear();
}

// Runs exactly one statement: text taken from the file can never
// smuggle in a second one.
void SqliteDriver::Impl::exec(const QString &sql)
{
    const QByteArray u = ToSqlite(sql);
    sqlite3_stmt *s = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db, u.constData(), int(u.size()), &s, &tail) != SQLITE_OK) {
        const SqlError e = lastError(db);
        sqlite3_finalize(s);
        throw e;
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
        const SqlError e = lastError(db);
        sqlite3_finalize(s);
        throw e;
    }
    sqlite3_finalize(s);
}

qint64 SqliteDriver::Impl::queryInt(const QString &sql, const QStringList &args)
{
    Stmt s(db, sql);
    for (int i = 0; i < args.size(); ++i)
        s.bind(i + 1, args[i]);
    return s.step() ? s.integer(0) : 0;
}

// The first error preparing a statement gives, or nothing.
std::optional<QString> SqliteDriver::Impl::prepareError(const QString &sql)
{
    const QByteArray u = ToSqlite(sql);
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v2(db, u.constData(), int(u.size()), &s, nullptr);
    sqlite3_finalize(s);
    if (rc == SQLITE_OK)
        return std::nullopt;
    return QString::fromUtf8(sqlite3_errmsg(db));
}

std::optional<QString> SqliteDriver::Impl::stepError(const QString &sql)
{
    const QByteArray u = ToSqlite(sql);
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db, u.constData(), int(u.size()), &s, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(s);
    const QString message = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return std::nullopt;
    return message;
}

void SqliteDriver::Impl::setLegacyQuotes(bool on)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, on ? 1 : 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, on ? 1 : 0, nullptr);
}

// ---- opening

qint16 SqliteDriver::Impl::open(const QString &dbName, bool create)
{
    close();
    path = QFileInfo(dbName).absoluteFilePath(); // never read as a URI
    return openConnection(create);
}

// Opens `path` and reads its schema; the edit under way is left as it is.
qint16 SqliteDriver::Impl::openConnection(bool create)
{
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    flags |= readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        db = nullptr;
        return fail(statusOf(rc) == DbStatus::Failed ? DbStatus::IoError : statusOf(rc),
                    QStringLiteral("The database %1 could not be opened: %2.").arg(Quoted(path), msg));
    }
    sqlite3_busy_handler(db, waitForLock, &lockDeadline);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // A name that does not exist is an error, never a string.
    setLegacyQuotes(false);
    sqlite3_extended_result_codes(db, 1);
    try {
        // Reading the schema proves the file is a database and not locked away.
        queryInt(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
        exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        if (create && !readOnly)
            exec(QStringLiteral("PRAGMA user_version = 0")); // writes the file header
    } catch (const SqlError &e) {
        sqlite3_close_v2(db);
        db = nullptr;
        const qint16 st = statusOf(e.code);
        if (st == DbStatus::BadFile)
            return fail(st, QStringLiteral("The file %1 is not a SQLite database.").arg(Quoted(path)));
        if (st == DbStatus::Busy)
            return fail(st, QStringLiteral("The database %1 is locked by another program. Try again when it has "
                                           "finished.")
                                .arg(Quoted(path)));
        if (const QString io = ioProblem(e); !io.isEmpty())
            return fail(st, QStringLiteral("The database %1 could not be read: %2.").arg(Quoted(path), io));
        return fail(st, QStringLiteral("The database %1 could not be read: %2.").arg(Quoted(path), e.message));
    }
    return DbStatus::OK;
}

bool SqliteDriver::Impl::typeIsOurs(const QString &dbType)
{
    if (dbType.compare(QLatin1String(kTypeName), Qt::CaseInsensitive) == 0)
        return true;
    fail(DbStatus::Unsupported,
         QStringLiteral("The SQLite driver does not handle databases of type %1.").arg(Quoted(dbType)));
    return false;
}

// ---- reading

QStringList SqliteDriver::Impl::tableNames()
{
    QStringList out;
    Stmt s(db, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table'"));
    while (s.step())
        out << s.text(0);
    return out;
}

std::optional<QString> SqliteDriver::Impl::resolveTable(const QString &name)
{
    const QStringList names = tableNames();
    const Names::Match m = FindName(names, name);
    if (m.ambiguous()) {
        QStringList candidates;
        for (int i : m.candidates)
            candidates << names.at(i);
        throw Refusal{DbStatus::BadName, QStringLiteral("The name %1 could mean the tables %2; give the name exactly "
                                                        "as it is written.")
                                             .arg(Quoted(name), namesText(candidates))};
    }
    if (m.index < 0)
        return std::nullopt;
    return names.at(m.index);
}

// A table whose name differs from `name` in letter case only: a new name
// must not look like one the editor already shows (SQLite would take "Ü"
// beside "ü", the program would not tell them apart).
std::optional<QString> SqliteDriver::Impl::lookAlike(const QString &name, const QString &except)
{
    for (const QString &t : tableNames())
        if (t != except && Names::SameFolded(t, name))
            return t;
    return std::nullopt;
}

bool SqliteDriver::Impl::nameTaken(const QString &name)
{
    return queryInt(QStringLiteral("SELECT (SELECT count(*) FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE) + "
                                   "(SELECT count(*) FROM sqlite_temp_schema WHERE name = ?1 COLLATE NOCASE)"),
                    {name})
           > 0;
}

QString SqliteDriver::Impl::unusedName(const QString &base)
{
    QString name = base;
    for (int i = 2; nameTaken(name); ++i)
        name = base + QLatin1Char('_') + QString::number(i);
    return name;
}

// A name for a table, index or trigger the driver makes for a moment; a
// message that would show it says `shownAs` instead.
QString SqliteDriver::Impl::scratchName(const char *prefix, const QString &shownAs)
{
    const QString name = unusedName(QStringLiteral("_vodb_%1_%2")
                                        .arg(QLatin1String(prefix))
                                        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    scratch.insert(name, shownAs);
    return name;
}

namespace {

// Reads explicit indexes; the editor shows and edits the first whose
// key is made of plain columns, that is no uniqueness rule and has no
// WHERE part. The statements are prepared once for all tables., without a WHERE part. The statements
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
            listed.insert(SqlText::IdentKey(list.text(0)), {list.integer(1) != 0, list.integer(2) != 0});
        for (const auto &[name, sql] : explicitIndexes) {
            IndexInfo ix;
            ix.name = name;
            ix.sql = sql;
            const auto flags = listed.value(SqlText::IdentKey(ix.name));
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
            ix.plain = plain && !ix.rows.isEmpty();
            ix.editorKind = ix.plain && !ix.unique;
            out.append(ix);
            if (stopAtEditorIndex && ix.editorKind)
                break;
        }
        return out;
    }
};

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

} // namespace

TableInfo SqliteDriver::Impl::loadTable(const QString &name)
{
    TableInfo t;
    {
        Stmt s(db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name = ?1"));
        s.bind(1, name);
        if (!s.step())
            throw Refusal{DbStatus::NotFound, QStringLiteral("The table %1 does not exist in the database %2.")
                                                  .arg(Quoted(name), Quoted(fileName()))};
        t.name = s.text(0);
        t.sql = s.text(1);
    }
    t.isVirtual = t.sql.startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
    if (t.isVirtual)
        return t;
    t.parsed = SqlText::ParseCreateTable(t.sql);
    QHash<qint64, QString> byCid;
    {
        Stmt s(db, QStringLiteral("SELECT cid, name, type, pk, hidden, \"notnull\", dflt_value FROM "
                                  "pragma_table_xinfo(?1)"));
        s.bind(1, t.name);
        while (s.step()) {
            if (s.integer(4) == 1)
                continue;
            Column c;
            c.name = s.text(1);
            c.declType = s.text(2);
            c.pk = int(s.integer(3));
            c.hidden = int(s.integer(4));
            c.notnull = s.integer(5) != 0;
            if (!s.isNull(6))
                c.dflt = s.text(6);
            c.mapped = SqliteTypes::FromDeclared(c.declType, t.parsed.strict);
            byCid.insert(s.integer(0), c.name);
            t.columns.append(c);
        }
    }
    bool matches = t.parsed.ok && t.parsed.columns.size() == t.columns.size();
    for (int i = 0; matches && i < t.columns.size(); ++i) {
        matches = t.parsed.columns[i].name == t.columns[i].name;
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
    Stmt s(db, QStringLiteral("SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = 'trigger' AND sql IS NOT "
                              "NULL AND tbl_name = ?1 COLLATE NOCASE ORDER BY rowid"));
    s.bind(1, t.name);
    while (s.step())
        t.triggers.append({s.text(0), s.text(1), s.text(2)});
    return t;
}

Definitions SqliteDriver::Impl::readDefinitions()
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
                shadow.insert(SqlText::IdentKey(s.text(0)));
        } catch (const SqlError &) {
            // an unknown virtual table module: list everything
        }
        QStringList names, sqls;
        QList<bool> strict;
        {
            Stmt s(db, QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                      "'sqlite\\_%' ESCAPE '\\' ORDER BY name COLLATE NOCASE"));
            while (s.step()) {
                const QString n = s.text(0);
                if (shadow.contains(SqlText::IdentKey(n)))
                    continue;
                names << n;
                sqls << s.text(1);
                strict << isStrictTail(s.text(1));
            }
        }
        QHash<QString, QList<QPair<QString, QString>>> explicitIndexes; // table -> indexes in creation order
        {
            Stmt s(db, QStringLiteral("SELECT tbl_name, name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS "
                                      "NOT NULL ORDER BY rowid"));
            while (s.step())
                explicitIndexes[SqlText::IdentKey(s.text(0))].append({s.text(1), s.text(2)});
        }
        IndexReader indexReader(db);
        Stmt cols(db, QStringLiteral("SELECT cid, name, type, hidden, \"notnull\", dflt_value, pk FROM "
                                     "pragma_table_xinfo(?1)"));
        for (int i = 0; i < names.size(); ++i) {
            std::optional<FieldRows> fieldRows;
            QString why; // SQLite's reason when the fields cannot be read
            QHash<qint64, QString> byCid;
            // What the design is read from: the columns, the text, the indexes.
            TableInfo t;
            t.name = names[i];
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
                    Column c;
                    c.name = cols.text(1);
                    c.hidden = int(cols.integer(3));
                    c.notnull = cols.integer(4) != 0;
                    if (!cols.isNull(5))
                        c.dflt = cols.text(5);
                    c.pk = int(cols.integer(6));
                    c.mapped = m;
                    t.columns << c;
                }
                if (!rows.isEmpty())
                    fieldRows = rows;
            } catch (const SqlError &e) {
                cols.reset();
                why = e.message;
            }
            std::optional<IndexRows> indexRows;
            if (fieldRows && explicitIndexes.contains(SqlText::IdentKey(names[i]))) {
                try {
                    t.indexes = indexReader.read(names[i], explicitIndexes.value(SqlText::IdentKey(names[i])), byCid,
                                                 false);
                } catch (const SqlError &) {
                }
                for (int k = 0; k < t.indexes.size(); ++k)
                    if (t.indexes[k].editorKind) {
                        indexRows = t.indexes[k].rows;
                        t.editorIndex = k;
                        break;
                    }
            }
            std::optional<TableDesign> design;
            if (fieldRows && !sqls[i].startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive)) {
                t.parsed = SqlText::ParseCreateTable(sqls[i]);
                bool matches = t.parsed.ok && t.parsed.columns.size() == t.columns.size();
                for (int k = 0; matches && k < t.columns.size(); ++k) {
                    matches = t.parsed.columns[k].name == t.columns[k].name;
                    if (matches)
                        t.columns[k].def = t.parsed.columns[k];
                }
                design = DesignOf(t);
            }
            out.fields.append(fieldRows);
            out.indexes.append(indexRows);
            out.errors.append(fieldRows ? QString() : why);
            out.designs.append(design);
        }
        out.tableNames = names;
    } catch (const SqlError &e) {
        out = Definitions{};
        fail(statusOf(e.code),
             QStringLiteral("The tables of the database %1 could not be read: %2.").arg(Quoted(fileName()), e.message));
    }
    return out;
}
