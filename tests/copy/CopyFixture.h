#pragma once

// Copies between real databases: dBASE folders and SQLite files in a
// temporary folder, PostgreSQL databases on the test server (tests/postgres
// says how tests find it). Each test gets one PostgreSQL database of its
// own and may make a second.

#include "tests/postgres/PgFixture.h"

#include "engine/copy/CopyValues.h"
#include "engine/copy/DatabaseCopy.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/TypeText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "{";
    for (const QString &s : l)
        *os << " \"" << s.toStdString() << "\"";
    *os << " }";
}

namespace copytest {

inline const QString Folder = QStringLiteral("dBASE Folder");
inline const QString Single = QStringLiteral("dBASE Table");
inline const QString Sqlite = QStringLiteral("SQLite Database");
inline const QString Postgres = QStringLiteral("PostgreSQL Database");

// Statements on a SQLite file, with the C API alone.
inline void sqliteExec(const QString &file, const QString &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

inline QStringList sqliteRows(const QString &file, const QString &query)
{
    QStringList out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, query.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                cols << (sqlite3_column_type(s, i) == SQLITE_NULL
                             ? QStringLiteral("NULL")
                             : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i))));
            out << cols.join(QLatin1Char('|'));
        }
    else
        ADD_FAILURE() << sqlite3_errmsg(db);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// A value as the tests compare it: numbers in their shortest decimal form
// ("12.5"), logicals as true/false, NULL as NULL.
inline QString canon(const CopyValue &v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    std::string s;
    CopyValues::Decimal d;
    if (v.kind != CopyValue::Kind::Text && CopyValues::ToDecimalText(v, &s) && CopyValues::ParseDecimal(s, &d)) {
        if (d.isZero())
            return QStringLiteral("0");
        QString out = QString::fromLatin1(d.negative ? "-" : "")
                      + (d.whole.empty() ? QStringLiteral("0") : QString::fromLatin1(d.whole.data(), qsizetype(d.whole.size())));
        if (!d.fraction.empty())
            out += QLatin1Char('.') + QString::fromLatin1(d.fraction.data(), qsizetype(d.fraction.size()));
        return out;
    }
    if (v.kind == CopyValue::Kind::Logical)
        return v.integer ? QStringLiteral("true") : QStringLiteral("false");
    if (v.kind == CopyValue::Kind::Bytes)
        return QStringLiteral("x") + QString::fromLatin1(QByteArray(v.text.data(), qsizetype(v.text.size())).toHex());
    return QString::fromUtf8(v.text.data(), qsizetype(v.text.size()));
}

inline std::unique_ptr<DbDefDriver> openDriver(const QString &type, const QString &location)
{
    DbTypeCatalog cat;
    cat.InitCatalog();
    auto drv = DriverFactory::Create(cat.Item(type)->DriverProgID());
    const qint16 st = drv->OpenDatabase(location, type);
    EXPECT_EQ(st, DbStatus::OK) << drv->GetErrorText(st).toStdString();
    return drv;
}

// A table's records, read back by the database's own driver, values
// joined by '|'.
inline QStringList records(const QString &type, const QString &location, const QString &table)
{
    QStringList out;
    auto drv = openDriver(type, location);
    std::unique_ptr<RecordSource> src;
    std::unique_ptr<RecordReader> reader;
    if (drv->OpenRecordSource(&src) != DbStatus::OK || src->Open(table, &reader) != DbStatus::OK) {
        ADD_FAILURE() << "cannot read " << table.toStdString() << ": " << (src ? src->ErrorText() : drv->GetErrorText(DbStatus::NotFound)).toStdString();
        return out;
    }
    CopyRow row;
    qint16 st;
    while ((st = reader->Next(row)) == 1) {
        QStringList vals;
        for (const CopyValue &v : row)
            vals << canon(v);
        out << vals.join(QLatin1Char('|'));
    }
    EXPECT_EQ(st, 0) << reader->ErrorText().toStdString();
    return out;
}

// The tables of a database with their fields as "NAME Type(size)".
inline QMap<QString, QStringList> definitions(const QString &type, const QString &location)
{
    QMap<QString, QStringList> out;
    auto drv = openDriver(type, location);
    FieldTypeRows types = drv->GetFieldTypes(type).value_or(FieldTypeRows());
    const Definitions defs = drv->ReadDefinitions();
    for (int i = 0; defs.tableNames && i < defs.tableNames->size(); ++i) {
        QStringList fields;
        for (const FieldRow &f : defs.fields[i].value_or(FieldRows())) {
            const FieldTypeRow *t = nullptr;
            for (const FieldTypeRow &r : types)
                if (r.code == f.type && !r.description.isEmpty())
                    t = &r;
            fields << f.name + QLatin1Char(' ') + TypeText::Full(t, f);
        }
        if (defs.indexes[i])
            for (const IndexRow &r : *defs.indexes[i])
                fields << QStringLiteral("index ") + r.field + (r.ascending ? QString() : QStringLiteral(" desc"));
        out.insert(defs.tableNames->at(i), fields);
    }
    return out;
}

inline QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}

// A test with a temporary folder and a PostgreSQL database of its own, and
// the copy call as the window and vodbdef make it.
class CopyTest : public PgTest {
protected:
    QTemporaryDir tmp;
    QStringList extraDatabases;

    void TearDown() override
    {
        for (const QString &db : extraDatabases)
            admin->sql(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(db), true);
        PgTest::TearDown();
    }

    QString path(const QString &name) const { return tmp.path() + QLatin1Char('/') + name; }

    // A second database on the test server, empty; its connection string.
    QString secondDatabase()
    {
        const QString name = dbName + QStringLiteral("_b");
        admin->sql(QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(name), true);
        admin->sql(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
        extraDatabases << name;
        return PgTesting::WithOption(server, QStringLiteral("dbname"), name);
    }

    DatabaseCopy::Result copy(const QString &srcType, const QString &srcLocation, const QString &dstType,
                              const QString &dstLocation, const QStringList &tables = {}, bool replace = false,
                              const DatabaseCopy::ProgressCallback &progress = {})
    {
        auto src = copytest::openDriver(srcType, srcLocation);
        DatabaseCopy::Request r;
        r.source = src.get();
        r.sourceType = srcType;
        r.tables = tables;
        r.destinationType = dstType;
        r.destinationLocation = dstLocation;
        r.replace = replace;
        r.progress = progress;
        return DatabaseCopy::Run(r);
    }
};
