// Changes the driver refuses, or carries out with a warning, and the file
// states (locked, read-only) it reports clearly instead of hanging.
#include "SqliteFixture.h"

#include <QElapsedTimer>

namespace {
const char *kShop = "CREATE TABLE shop (id INTEGER PRIMARY KEY, code TEXT, qty INT, price NUMERIC(8,2), label VARCHAR(10),"
                    " CHECK (qty >= 0));"
                    "INSERT INTO shop VALUES (1, '0012', 3, 1.25, 'short'), (2, '12', 4, 12.5, 'longer one');";
}

TEST_F(SqliteTest, ChangesThatWouldAlterStoredValuesAreRefused)
{
    sql(kShop);
    open();
    const QString before = schemaOf("shop");
    struct Case {
        FieldRow changed;
        int column;
        const char *clause;
    };
    const Case cases[] = {
        // "0012" would turn into 12.
        {F("CODE", 3), 1, "the field \"code\" cannot become Integer: 1 record holds values that would not fit (for "
                          "example \"0012\")"},
        {F("LABEL", 1, 5), 4, "the field \"label\" cannot become Character(5): 1 record holds values that would not "
                              "fit (for example \"longer one\")"},
        {F("PRICE", 2, 8, 1), 3, "the field \"price\" cannot become Numeric(8,1): 1 record holds values that would not "
                                 "fit (for example \"1.25\")"},
        // Neither fits two integer digits and no decimals.
        {F("PRICE", 2, 2, 0), 3, "the field \"price\" cannot become Numeric(2,0): 2 records hold values that would not "
                                 "fit (for example \"1.25\")"},
    };
    for (const auto &c : cases) {
        FieldRows fields{F("ID", 3), F("CODE", 8), F("QTY", 3), F("PRICE", 2, 8, 2), F("LABEL", 1, 10)};
        fields[c.column] = c.changed;
        const qint16 st = build("shop", "SHOP", fields);
        EXPECT_EQ(st, DbStatus::DataLoss) << c.clause;
        EXPECT_EQ(drv.GetErrorText(DbStatus::DataLoss),
                  QStringLiteral("In the table \"shop\", %1. Nothing was changed.").arg(QString::fromUtf8(c.clause)));
    }
    EXPECT_EQ(schemaOf("shop"), before);
    EXPECT_EQ(rows("SELECT code, price, label FROM shop ORDER BY id"),
              (QStringList{"0012|1.25|short", "12|12.5|longer one"}));
}

TEST_F(SqliteTest, ChangesThatKeepEveryValueGoThrough)
{
    sql("CREATE TABLE t (a TEXT, b INT, c REAL, d TEXT);"
        "INSERT INTO t VALUES ('12', 7, 2.0, 'abc'), ('-3', 123456789012, 0.5, NULL);");
    open();
    // text digits to Integer, Integer to Character, Float to Numeric, text that is no number to Integer.
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 1, 12), F("C", 2, 5, 1), F("D", 3)}), DbStatus::OK) << err(7);
    EXPECT_EQ(rows("SELECT typeof(a), a, typeof(b), b, c, d FROM t"),
              (QStringList{"integer|12|text|7|2|abc", "integer|-3|text|123456789012|0.5|NULL"}));
}

TEST_F(SqliteTest, FloatThatTextWouldRoundIsRefused)
{
    sql("CREATE TABLE t (r REAL); INSERT INTO t VALUES (0.1 + 0.2);");
    open();
    EXPECT_EQ(build("t", "T", {F("R", 8)}), DbStatus::DataLoss) << err(0);
}

TEST_F(SqliteTest, RemovedFieldDropsOtherIndexesWithAWarning)
{
    sql("CREATE TABLE t (a INT, b INT, c INT);"
        "CREATE INDEX t_a ON t (a);"
        "CREATE INDEX t_bc ON t (b, c);"
        "CREATE INDEX t_part ON t (a) WHERE c > 0;");
    open();
    ASSERT_EQ(build("t", "T", {F("A", 3), F("B", 3)}, IndexRows{{"A", true}}), DbStatus::Warning);
    const QString text = drv.GetErrorText(DbStatus::Warning);
    EXPECT_TRUE(text.contains("\"t_bc\"") && text.contains("\"t_part\"")) << text.toStdString();
    EXPECT_EQ(rows("SELECT name FROM sqlite_schema WHERE type = 'index'"), QStringList{"t_a"});
    EXPECT_EQ(fieldsOf("t").size(), 2);
}

TEST_F(SqliteTest, RemovedFieldStillUsedElsewhereIsRefused)
{
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY, a INT, b INT, c INT, d INT UNIQUE, e INT, f INT, CHECK (c > 0));"
        "CREATE TABLE child (x INT REFERENCES t(d));"
        "CREATE TABLE other (y INT);"
        "CREATE VIEW v AS SELECT a FROM t;"
        "CREATE TRIGGER t_upd AFTER UPDATE ON t BEGIN UPDATE other SET y = new.b; END;"
        "CREATE TRIGGER o_ins AFTER INSERT ON other BEGIN UPDATE t SET e = 1; END;"
        // A view that takes inserts only: its INSTEAD OF triggers are checked all the same,
        // and of two triggers for one event the one that breaks is named.
        "CREATE VIEW entry AS SELECT 1 AS x;"
        "CREATE TRIGGER entry_log INSTEAD OF INSERT ON entry BEGIN INSERT INTO other VALUES (new.x); END;"
        "CREATE TRIGGER entry_t INSTEAD OF INSERT ON entry BEGIN INSERT INTO t (c, f) VALUES (1, new.x); END;"
        "INSERT INTO t VALUES (1, 1, 1, 1, 1, 1, 1);");
    open();
    const QString before = schemaOf("t");
    const FieldRows all{F("ID", 3), F("A", 3), F("B", 3), F("C", 3), F("D", 3), F("E", 3), F("F", 3)};
    struct Case {
        const char *removed;
        const char *who;
    };
    const Case cases[] = {{"A", "the view \"v\""},
                          {"B", "the trigger \"t_upd\""},
                          {"C", "constraint"},
                          {"D", "\"child\""},
                          {"E", "the trigger \"o_ins\""},
                          {"F", "the trigger \"entry_t\""}};
    for (const auto &c : cases) {
        FieldRows fields = all;
        fields.removeIf([&](const FieldRow &f) { return f.name == QLatin1String(c.removed); });
        EXPECT_EQ(build("t", "T", fields), DbStatus::InUse) << c.removed << err(1);
        const QString text = drv.GetErrorText(DbStatus::InUse);
        EXPECT_TRUE(text.contains(c.who) && text.contains("\"t\"")) << c.removed << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\"%1\"").arg(QString(c.removed).toLower()))) << text.toStdString();
    }
    EXPECT_EQ(schemaOf("t"), before);
    EXPECT_EQ(one("SELECT count(*) FROM t"), "1");
}

TEST_F(SqliteTest, DeleteTableRemovesItUnlessSomethingNeedsIt)
{
    sql("CREATE TABLE p (id INTEGER PRIMARY KEY);"
        "CREATE TABLE c (pid INT REFERENCES p(id));"
        "CREATE TABLE lone (x INT); CREATE TABLE seen (x INT); CREATE VIEW sv AS SELECT x FROM seen;");
    open();
    EXPECT_EQ(drv.DeleteTable("P"), DbStatus::InUse);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::InUse).contains("\"c\""));
    EXPECT_EQ(drv.DeleteTable("seen"), DbStatus::InUse);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::InUse).contains("\"sv\""));
    EXPECT_EQ(drv.DeleteTable("LONE"), DbStatus::OK);
    EXPECT_EQ(drv.DeleteTable("lone"), DbStatus::NotFound);
    EXPECT_EQ(drv.ReadDefinitions().tableNames->join(','), "c,p,seen");
}

TEST_F(SqliteTest, FieldAndIndexListsAreChecked)
{
    sql("CREATE TABLE t (a INT)");
    open();
    EXPECT_EQ(drv.SetFieldList({F("A", 3)}), DbStatus::NoTable);
    ASSERT_EQ(drv.SelectTable("T"), DbStatus::OK);
    EXPECT_EQ(drv.SetFieldList({}), DbStatus::BadField);
    EXPECT_EQ(drv.SetFieldList({F("A", 3), F("a", 8)}), DbStatus::BadField);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::BadField).contains("twice"));
    EXPECT_EQ(drv.SetFieldList({F("A", 99)}), DbStatus::BadField);
    EXPECT_EQ(drv.SetFieldList({F("A", 1, 0)}), DbStatus::BadField);
    EXPECT_EQ(drv.SetFieldList({F("A", 2, 5, 6)}), DbStatus::BadField);
    ASSERT_EQ(drv.SetFieldList({F("A", 3)}), DbStatus::OK);
    EXPECT_EQ(drv.SetIndexList(IndexRows{{"B", true}}), DbStatus::BadField);
    EXPECT_EQ(drv.SelectTable("nope"), DbStatus::NotFound);
    EXPECT_EQ(drv.CreateTable("sqlite_mine"), DbStatus::BadName);
    EXPECT_EQ(drv.CreateTable("t"), DbStatus::AlreadyExists);
}

TEST_F(SqliteTest, LockedDatabaseGivesAClearErrorAfterAShortWait)
{
    sql("CREATE TABLE t (a INT); INSERT INTO t VALUES (1);");
    drv.SetBusyTimeout(300);
    open();
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer timer;
    timer.start();
    const qint16 st = build("t", "T", {F("A", 3), F("B", 3)});
    EXPECT_LT(timer.elapsed(), 5000);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(st, DbStatus::Busy);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::Busy).contains("locked by another program")) << err(DbStatus::Busy);
    EXPECT_EQ(fieldsOf("t").size(), 1);
}

TEST_F(SqliteTest, ReadOnlyDatabaseRefusesChanges)
{
    sql("CREATE TABLE t (a INT)");
    drv.SetReadOnly(true);
    open();
    EXPECT_EQ(fieldsOf("t").size(), 1);
    EXPECT_EQ(build("t", "T", {F("A", 3), F("B", 3)}), DbStatus::ReadOnly);
    EXPECT_TRUE(drv.GetErrorText(DbStatus::ReadOnly).contains("cannot be written"));
    EXPECT_EQ(drv.DeleteTable("t"), DbStatus::ReadOnly);
}
