/*
 * Gives each SQLite test its own temporary folder and database path, a driver under test, and
 * helpers that reach the same file through separate sqlite3 connections. A test usually prepares
 * the file with sql() and calls open() so the driver loads it. It then reads back through the
 * driver with fieldsOf or indexOf, or straight from SQLite with rows, one and schemaOf. Each
 * helper opens and closes its own connection, so nothing stays open between steps while the driver
 * works on the file. The PrintTo overloads let gtest show these values in failure messages.
 */
#pragma once

#include "engine/DbStatus.h"
#include "engine/sqlite/SqliteDriver.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

// The quotes make an empty string visible in a failure message.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const FieldRow &f, std::ostream *os)
{
    *os << f.name.toStdString() << ':' << f.type << ':' << f.length << ':' << f.decimals;
}

inline void PrintTo(const IndexRow &r, std::ostream *os)
{
    *os << r.field.toStdString() << (r.ascending ? "" : " DESC");
}

// Length and decimals default to zero, so F("", 8) is type 8 with neither.
inline FieldRow F(const QString &name, qint32 type, qint32 length = 0, qint32 decimals = 0)
{
    return {name, type, length, decimals};
}

// A database file in a temporary folder, the driver under test, and a
// connection of its own to set the file up and look at it afterwards.
class SqliteTest : public ::testing::Test {
protected:
    static inline const QString kType = QStringLiteral("SQLite Database");

    QTemporaryDir dir;
    QString path;
    SqliteDriver drv;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The file does not exist yet; sql() or CreateDatabase makes it.
        path = dir.filePath(QStringLiteral("test.db"));
    }

    // Runs statements on a connection of the test's own.
    void sql(const QString &statements) const
    {
        sqlite3 *db = nullptr;
        // sqlite3_open creates a missing file, so sql() can set up a database the driver never
        // created.
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, statements.toUtf8().constData(), nullptr, nullptr, &err);
        // The message is copied before sqlite3_free releases it, and the connection is closed
        // before the ASSERT, which returns from this function when it fails.
        const QString msg = err ? QString::fromUtf8(err) : QString();
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << msg.toStdString() << "\n" << statements.toStdString();
    }

    // Every row of a query, columns joined by '|'; NULL reads "NULL".
    QStringList rows(const QString &query, bool foreignKeys = false) const
    {
        QStringList out;
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // SQLite leaves foreign keys off on each new connection, so callers that need them
        // enforced ask for them here.
        if (foreignKeys)
            sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        sqlite3_stmt *s = nullptr;
        const QByteArray q = query.toUtf8();
        // ADD_FAILURE does not return, so a query that cannot be prepared is recorded as a failure
        // and yields an empty list.
        if (sqlite3_prepare_v2(db, q.constData(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << query.toStdString();
            sqlite3_close(db);
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                cols << (sqlite3_column_type(s, i) == SQLITE_NULL
                             ? QStringLiteral("NULL")
                             : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i))));
            out << cols.join(QLatin1Char('|'));
        }
        // A step that ends in anything but SQLITE_DONE is reported, but the rows read before it
        // are still returned.
        if (rc != SQLITE_DONE)
            ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << query.toStdString();
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    QString one(const QString &query) const
    {
        const QStringList r = rows(query);
        // With no row this returns an empty string, so a missing row and empty text read the same.
        return r.isEmpty() ? QString() : r.first();
    }

    QString schemaOf(const QString &name) const
    {
        // Doubling single quotes keeps a name containing an apostrophe inside the SQL literal.
        return one(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = '%1'").arg(QString(name).replace("'", "''")));
    }

    void open()
    {
        // The message expression runs only on failure, and it calls OpenDatabase again just to get
        // a status to describe.
        ASSERT_EQ(drv.OpenDatabase(path, kType), DbStatus::OK) << drv.GetErrorText(drv.OpenDatabase(path, kType)).toStdString();
    }

    // Selects an existing table, or creates a new one, and builds it.
    qint16 build(const QString &selectOrNew, const QString &target, const FieldRows &fields,
                 const std::optional<IndexRows> &index = std::nullopt, bool isNew = false)
    {
        // The first status that is not OK is returned, so BuildTable runs only after the select or
        // create, the field list and the index list have all succeeded.
        const qint16 sel = isNew ? drv.CreateTable(selectOrNew) : drv.SelectTable(selectOrNew);
        if (sel != DbStatus::OK)
            return sel;
        const qint32 f = drv.SetFieldList(fields);
        if (f != DbStatus::OK)
            return qint16(f);
        const qint16 i = drv.SetIndexList(index);
        if (i != DbStatus::OK)
            return i;
        return drv.BuildTable(target);
    }

    std::string err(qint16 status) { return drv.GetErrorText(status).toStdString(); }

    // The table's fields as ReadDefinitions gives them.
    FieldRows fieldsOf(const QString &table)
    {
        const Definitions defs = drv.ReadDefinitions();
        if (!defs.tableNames)
            return {};
        const int i = int(defs.tableNames->indexOf(table));
        // An unknown table and a table whose fields could not be read both give an empty list.
        if (i < 0 || !defs.fields[i])
            return {};
        return *defs.fields[i];
    }

    std::optional<IndexRows> indexOf(const QString &table)
    {
        const Definitions defs = drv.ReadDefinitions();
        const int i = defs.tableNames ? int(defs.tableNames->indexOf(table)) : -1;
        if (i < 0)
            return std::nullopt;
        // The optional index passes through as it is, so an unknown table and a table with no
        // index both read as nullopt.
        return defs.indexes[i];
    }
};
