// The built vodbdef command on SQLite files: output, JSON and exit codes.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

const QString kType = QStringLiteral("SQLite Database");

class Vodbdef : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString db;

    void SetUp() override { db = dir.filePath(QStringLiteral("shop.db")); }

    // Run in the temporary folder, so a relative path lands there.
    Result run(const QStringList &args) const
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(VODB_BIN_DIR "/vodbdef"), args);
        Result r;
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QJsonObject show()
    {
        const Result r = run({"show", kType, db, "--json"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }

    QString one(const QString &query) const
    {
        sqlite3 *h = nullptr;
        sqlite3_open(db.toUtf8().constData(), &h);
        sqlite3_stmt *s = nullptr;
        QString v;
        if (sqlite3_prepare_v2(h, query.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(h);
        return v;
    }
};

} // namespace

TEST_F(Vodbdef, TypesListsTheCatalogueWithFieldTypes)
{
    const Result r = run({"types"});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith("SQLite Database:"));
    EXPECT_TRUE(r.out.contains("Character") && r.out.contains("dBASE Folder") && r.out.contains("dBASE Table"));
}

TEST_F(Vodbdef, CreateBuildShowRenameAndDelete)
{
    ASSERT_EQ(run({"create", kType, db}).code, 0);
    EXPECT_EQ(run({"create", kType, db}).code, 1) << "the file exists now";

    Result r = run({"build", kType, db, "items", "--field", "id:Integer", "--field", "name:character:30", "--field",
                    "price:2:9:2", "--index", "name", "--index", "id:desc"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << "no progress on a pipe: " << r.err.toStdString();

    QJsonObject doc = show();
    EXPECT_EQ(doc["type"].toString(), kType);
    EXPECT_EQ(doc["location"].toString(), db);
    QJsonArray tables = doc["tables"].toArray();
    ASSERT_EQ(tables.size(), 1);
    QJsonObject t = tables[0].toObject();
    EXPECT_EQ(t["name"].toString(), "ITEMS");
    const QJsonArray fields = t["fields"].toArray();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[1].toObject(), (QJsonObject{{"name", "NAME"}, {"type", "Character"}, {"typeCode", 1}, {"size", 30},
                                                 {"decimals", 0}}));
    EXPECT_EQ(fields[2].toObject()["decimals"].toInt(), 2);
    EXPECT_EQ(t["index"].toArray(), (QJsonArray{QJsonObject{{"field", "NAME"}, {"ascending", true}},
                                                QJsonObject{{"field", "ID"}, {"ascending", false}}}));

    // Records survive a rename that also drops a field and widens another.
    sqlite3 *h = nullptr;
    sqlite3_open(db.toUtf8().constData(), &h);
    sqlite3_exec(h, "INSERT INTO ITEMS VALUES (1, 'pen', 1.5), (2, 'ink', 2.25)", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    r = run({"build", kType, db, "goods", "--from", "items", "--field", "id:3", "--field", "name:1:40"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(one("SELECT group_concat(id || name, ',') FROM GOODS"), "1pen,2ink");
    t = show()["tables"].toArray()[0].toObject();
    EXPECT_EQ(t["name"].toString(), "GOODS");
    EXPECT_EQ(t["fields"].toArray().size(), 2);
    EXPECT_TRUE(t["index"].toArray().isEmpty());

    r = run({"show", kType, db});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("Table GOODS") && r.out.contains("Character(40)")) << r.out.toStdString();

    EXPECT_EQ(run({"delete", kType, db, "goods"}).code, 0);
    EXPECT_TRUE(show()["tables"].toArray().isEmpty());
    r = run({"delete", kType, db, "goods"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("does not exist"));
}

TEST_F(Vodbdef, EngineRefusalsAndWarningsGoToStandardError)
{
    ASSERT_EQ(run({"create", kType, db}).code, 0);
    ASSERT_EQ(run({"build", kType, db, "t", "--field", "code:Text", "--field", "n:Integer", "--index", "n"}).code, 0);
    sqlite3 *h = nullptr;
    sqlite3_open(db.toUtf8().constData(), &h);
    sqlite3_exec(h, "INSERT INTO T VALUES ('0012', 1); CREATE INDEX t_code ON T (CODE, N);", nullptr, nullptr, nullptr);
    sqlite3_close(h);

    Result r = run({"build", kType, db, "t", "--field", "code:Integer", "--field", "n:Integer", "--index", "n"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("\"CODE\"") && r.err.contains("1 record")) << r.err.toStdString();

    r = run({"build", kType, db, "t", "--field", "n:Integer", "--index", "n"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("warning: ") && r.err.contains("\"t_code\"")) << r.err.toStdString();

    r = run({"show", kType, dir.filePath("missing.db")});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.isEmpty());
}

TEST_F(Vodbdef, UsageErrorsExitWithTwo)
{
    const QList<QStringList> cases = {
        {},
        {"frobnicate"},
        {"types", "extra"},
        {"show", "Paradox", "x.db"},
        {"build", kType, "x.db", "t"},
        {"build", kType, "x.db", "t", "--field", "a"},
        {"build", kType, "x.db", "t", "--field", "a:NoSuchType"},
        {"build", kType, "x.db", "t", "--field", "a:Character:0"},
        {"build", kType, "x.db", "t", "--field", "a:Integer:8:2"},
        {"build", kType, "x.db", "t", "--field", "a b:Integer"},
        {"build", kType, "x.db", "1t", "--field", "a:Integer"},
        {"build", kType, "x.db", "t", "--field", "a:Integer", "--index", "b"},
        {"build", kType, "x.db", "t", "--field", "a:Integer", "--index", "a:sideways"},
        {"build", "dBASE Folder", "x", "t", "--field", "a:Character", "--index", "a"},
        {"delete", kType, "x.db"},
        {"plan", kType, "x.db", "t"},
        {"plan", kType, "x.db", "t", "--field", "a:Integer:8:2"},
        {"build", kType, "x.db", "t", "--field", "a:Integer", "--json"},
        {"build", kType, "x.db", "t", "--field", "a:Integer", "--rename", "a"},
        {"plan", kType, "x.db", "t", "--field", "a:Integer", "--rename", ":a"},
        {"plan", kType, "x.db", "t", "--field", "a:Integer", "--rename", "b:a b"},
    };
    for (const QStringList &args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("vodbdef: ")) << args.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("x.db")));
    EXPECT_EQ(run({"--help"}).code, 0);
}

TEST_F(Vodbdef, NamesThatExistAreKeptAsTheyAreNewNamesFollowTheRules)
{
    struct Case {
        QString schema;     // one table, one record
        QStringList args;   // after "build TYPE LOCATION"
        int code;
        QString table;
        QString columns;
        QString values;
    };
    const QString iris = QStringLiteral("CREATE TABLE \"iris data\" (\"Sepal.Length\" REAL, \"WITH SPACE\" TEXT, \"P(Q)\" INT);"
                                        "INSERT INTO \"iris data\" VALUES (5.1, 'w', 7);");
    const QList<Case> cases = {
        // A capital of another length never stands for a name: straße stays straße.
        {"CREATE TABLE kunden (id INTEGER PRIMARY KEY, straße TEXT); INSERT INTO kunden VALUES (1, 'x');",
         {"kunden", "--field", "id:3", "--field", "straße:8"}, 0, "kunden", "id,straße", "1|x"},
        {"CREATE TABLE kunden (id INTEGER PRIMARY KEY, straße TEXT); INSERT INTO kunden VALUES (1, 'x');",
         {"KUNDEN", "--field", "ID:3", "--field", "STRAßE:8"}, 0, "kunden", "id,straße", "1|x"},
        // é and É are two columns: the one spelled so is kept.
        {"CREATE TABLE t (é INT, \"É\" TEXT, a INT); INSERT INTO t VALUES (1, 2, 3);",
         {"t", "--field", "a:3:8", "--field", "é:3:8"}, 0, "t", "a,é", "3|1"},
        // Names other programs gave, which the rules for new names refuse, are kept and can move.
        {iris,
         {"iris data", "--field", "P(Q):Integer", "--field", "with space:Text", "--field", "sepal.length:Float",
          "--index", "p(q)"},
         0, "iris data", "P(Q),WITH SPACE,Sepal.Length", "7|w|5.1"},
        {iris, {"iris data", "--field", "P(Q):Integer", "--field", "NEW.ONE:Integer"}, 2,
         "iris data", "Sepal.Length,WITH SPACE,P(Q)", "5.1|w|7"},
        // A rename in letter case only is a rename, never a silent nothing.
        {"CREATE TABLE k (name TEXT, b INT); INSERT INTO k VALUES ('x', 1);",
         {"k", "--rename", "name:Name", "--field", "Name:Text", "--field", "b:Integer"}, 0, "k", "NAME,b", "x|1"},
        {"CREATE TABLE k (NAME TEXT, b INT); INSERT INTO k VALUES ('x', 1);",
         {"k", "--rename", "NAME:name", "--field", "name:Text", "--field", "b:Integer"}, 2, "k", "NAME,b", "x|1"},
        {"CREATE TABLE k (name TEXT, b INT); INSERT INTO k VALUES ('x', 1);",
         {"K", "--from", "k", "--field", "name:Text", "--field", "b:Integer"}, 2, "k", "name,b", "x|1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QFile::remove(db);
        sqlite3 *h = nullptr;
        sqlite3_open(db.toUtf8().constData(), &h);
        sqlite3_exec(h, c.schema.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_close(h);
        const Result r = run(QStringList{"build", kType, db} + c.args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        const QString quoted = "\"" + c.table + "\"";
        EXPECT_EQ(one("SELECT group_concat(name) FROM pragma_table_info('" + c.table + "')"), c.columns);
        EXPECT_EQ(one("SELECT group_concat(name) FROM sqlite_schema WHERE type = 'table'"), c.table);
        sqlite3_open(db.toUtf8().constData(), &h);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, ("SELECT * FROM " + quoted).toUtf8().constData(), -1, &s, nullptr);
        QStringList values;
        if (s && sqlite3_step(s) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
        sqlite3_finalize(s);
        sqlite3_close(h);
        EXPECT_EQ(values.join('|'), c.values);
    }
}

TEST_F(Vodbdef, ANameThatIsNoUtf8KeepsItsValuesWhenGivenAsShowPrintsIt)
{
    sqlite3 *h = nullptr;
    sqlite3_open(db.toUtf8().constData(), &h);
    sqlite3_exec(h, "CREATE TABLE t(\"a\xff\" INT, b INT); INSERT INTO t VALUES (1, 2);", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    // The listing and JSON show the byte as U+FFFD.
    Result r = run({"show", kType, db});
    const QString shown = QStringLiteral("a\ufffd");
    EXPECT_TRUE(r.out.contains(shown + "  Integer")) << r.out.toStdString();
    const QJsonArray fields = show()["tables"].toArray()[0].toObject()["fields"].toArray();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].toObject()["name"].toString(), shown);
    r = run({"build", kType, db, "t", "--field", "b:3", "--field", shown + ":3"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(one("SELECT typeof(b) || b || group_concat(name, '') FROM t, pragma_table_info('t') WHERE cid = 1"),
              "integer2a\ufffd");
    EXPECT_EQ(one("SELECT * FROM t LIMIT 1"), "2");
    EXPECT_EQ(one("SELECT count(*) FROM pragma_table_info('t') WHERE name = CAST(X'61FF' AS TEXT)"), "1");
}

namespace {
QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}

TEST_F(Vodbdef, PlanSaysWhatABuildWouldDoAndWritesNothing)
{
    ASSERT_EQ(run({"create", kType, db}).code, 0);
    sqlite3 *h = nullptr;
    sqlite3_open(db.toUtf8().constData(), &h);
    sqlite3_exec(h, "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(10), note TEXT, qty INT);"
                    "CREATE INDEX items_name ON items (name);"
                    "INSERT INTO items VALUES (1, 'ann', 'x', 1), (2, 'bob', '', 2), (3, 'cy', NULL, 3);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(h);
    const QByteArray before = bytesOf(db);
    const QStringList change{"items", "--rename", "name:title", "--field", "id:Integer", "--field",
                             "title:Character:10", "--field", "qty:Integer", "--field", "city:Character:20",
                             "--index", "title"};

    Result r = run(QStringList{"plan", kType, db} + change + QStringList{"--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject want{
        {"table", "items"},
        {"from", "items"},
        {"strategy", "rebuild"},
        {"records", 3},
        {"changes", QJsonArray{QJsonObject{{"kind", "drop"}, {"field", "note"}, {"from", "Text"}, {"values", 1}},
                               QJsonObject{{"kind", "rename"}, {"field", "TITLE"}, {"from", "name"}, {"to", "TITLE"}},
                               QJsonObject{{"kind", "add"}, {"field", "CITY"}, {"to", "Character(20)"}}}},
        {"warnings", QJsonArray{}},
        {"refusal", QJsonValue::Null}};
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object(), want) << r.out.toStdString();
    int at = 0; // the keys in the order the issue gives them
    for (const char *key : {"\"table\"", "\"from\"", "\"strategy\"", "\"records\"", "\"changes\"", "\"warnings\"",
                            "\"refusal\""}) {
        const int next = int(r.out.indexOf(QLatin1String(key)));
        EXPECT_GT(next, at) << key;
        at = next;
    }
    r = run(QStringList{"plan", kType, db} + change);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Table \"items\": rebuild, 3 records\n"
                     "  drop \"note\" Text, with the value of 1 record\n"
                     "  rename \"name\" to \"TITLE\"\n"
                     "  add \"CITY\" Character(20)\n");
    EXPECT_EQ(bytesOf(db), before);

    // Refused: exit 1, with the sentence and the records that do not fit.
    r = run({"plan", kType, db, "items", "--field", "id:Integer", "--field", "name:Character:2", "--field", "note:Text",
             "--field", "qty:Integer", "--index", "name", "--json"});
    EXPECT_EQ(r.code, 1);
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_TRUE(o["refusal"].toString().contains("2 records hold")) << r.out.toStdString();
    EXPECT_EQ(o["changes"].toArray()[0].toObject()["values"].toInt(), 2);
    // Refused before any planning (a field the engine does not take): a plan all the same.
    r = run({"plan", kType, db, "items", "--field", "id:Integer", "--field", "name:Character:99999", "--json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(QJsonDocument::fromJson(r.out.toUtf8()).object()["refusal"].toString().contains("99,999"))
        << r.out.toStdString();
    // In place, and none.
    r = run({"plan", kType, db, "items", "--field", "id:Integer", "--field", "name:Character:10", "--field", "note:Text",
             "--field", "qty:Integer", "--field", "more:Integer", "--index", "name", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()["strategy"].toString(), "in place");
    EXPECT_EQ(bytesOf(db), before);

    // A new table, in a file that does not exist yet: planned, nothing made.
    r = run({"plan", kType, dir.filePath("new.db"), "t", "--field", "a:Integer", "--index", "a:desc", "--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(o["strategy"].toString(), "create");
    EXPECT_TRUE(o["from"].isNull());
    EXPECT_EQ(o["changes"].toArray()[1].toObject(),
              (QJsonObject{{"kind", "index"}, {"from", QJsonValue::Null}, {"to", "A DESC"}}));
    EXPECT_FALSE(QFile::exists(dir.filePath("new.db")));

    // The build does it, and the renamed field keeps its values and its index.
    r = run(QStringList{"build", kType, db} + change);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(one("SELECT group_concat(id || TITLE || qty, ',') FROM items"), "1ann1,2bob2,3cy3");
    EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 'items_name'"), "CREATE INDEX items_name ON items (\"TITLE\")");
}

// What 'show --json' prints goes back into 'plan' and 'build' as it is: an
// unchanged table plans "none" and its file stays byte for byte as it was.
TEST_F(Vodbdef, ShowJsonFeedsPlanAndBuildAsItIs)
{
    ASSERT_EQ(run({"create", kType, db}).code, 0);
    sqlite3 *h = nullptr;
    sqlite3_open(db.toUtf8().constData(), &h);
    sqlite3_exec(h, "CREATE TABLE t (a nvarchar(20), b NUMERIC, c DOUBLE, d BOOLEAN, e TIMESTAMP, f BLOB, g, h INT, "
                    "i DECIMAL(9,2), j TEXT, k DATE, \"Mixed Case\" TEXT, l VARCHAR(0), \"time:stamp\" TEXT);"
                    "CREATE INDEX t_ix ON t (a, h DESC, \"time:stamp\"); INSERT INTO t (a, i) VALUES ('x', 1.25);"
                    "CREATE TABLE plain (id INTEGER PRIMARY KEY, name TEXT);"
                    "CREATE TABLE \" padded \" (\" lead\" INT, \"trail \" TEXT); INSERT INTO \" padded \" VALUES (7, 'x');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(h);
    const QByteArray before = bytesOf(db);
    for (const QJsonValue &tv : show()["tables"].toArray()) {
        const QJsonObject t = tv.toObject();
        SCOPED_TRACE(t["name"].toString().toStdString());
        QStringList args{kType, db, t["name"].toString()};
        for (const QJsonValue &fv : t["fields"].toArray()) {
            const QJsonObject f = fv.toObject();
            args << "--field"
                 << QStringLiteral("%1:%2:%3:%4")
                        .arg(f["name"].toString(), f["type"].toString())
                        .arg(f["size"].toInt())
                        .arg(f["decimals"].toInt());
        }
        for (const QJsonValue &iv : t["index"].toArray())
            args << "--index" << iv.toObject()["field"].toString() + (iv.toObject()["ascending"].toBool() ? "" : ":desc");
        Result r = run(QStringList{"plan"} + args + QStringList{"--json"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()["strategy"].toString(), "none") << r.out.toStdString();
        r = run(QStringList{"build"} + args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    EXPECT_EQ(bytesOf(db), before);
}
