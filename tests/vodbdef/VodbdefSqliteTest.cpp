// The built vodbdef command on SQLite files: output, JSON and exit codes.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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
                                                 {"decimals", 0}, {"required", false}, {"default", QJsonValue::Null}}));
    EXPECT_EQ(fields[2].toObject()["decimals"].toInt(), 2);
    EXPECT_EQ(t["index"].toArray(), (QJsonArray{QJsonObject{{"field", "NAME"}, {"ascending", true}},
                                                QJsonObject{{"field", "ID"}, {"ascending", false}}}));

    // Records survive a rename that also drops a field and widens another.
    sqlite3 *h = nullptr;
    sqlite3_open(db.toUtf8().constData(), &h);
    sqlite3_exec(h, "INSERT INTO ITEMS VALUES (1, 'pen', 1.5), (2, 'ink', 2.25)", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    r = run({"build", kType, db, "goods", "--from", "items", "--field", "id:3", "--field", "name:1:40", "--drop",
             "price", "--no-index"});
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

    r = run({"build", kType, db, "t", "--field", "n:Integer", "--index", "n", "--drop", "code"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("warning: ") && r.err.contains("\"t_code\"")) << r.err.toStdString();

    r = run({"show", kType, dir.filePath("missing.db")});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.isEmpty());
}

// Each kind of argument that cannot be used: exit 2, a message naming it,
// and nothing made.
TEST_F(Vodbdef, UsageErrorsExitWithTwoNamingTheBadArgument)
{
    struct Case {
        QStringList args;
        QString named; // what the message must say
    };
    const QString x = QStringLiteral("x.db");
    const QStringList build{"build", kType, x, "t", "--field", "a:Integer"};
    const QList<Case> cases = {
        {{}, "a command is needed"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"types", "extra"}, "\"extra\" is one too many"},
        {{"show", "Paradox", x}, "\"Paradox\" is unknown"},
        {{"show", kType}, "LOCATION is missing"},
        {{"show", kType, x, "--jsn"}, "unknown option \"--jsn\""},
        {{"delete", kType, x}, "TABLE is missing"},
        {{"delete", kType, x, "t", "u"}, "\"u\" is one too many"},
        {{"build", kType, x, "t"}, "needs at least one --field"},
        {{"plan", kType, x, "t"}, "needs at least one --field"},
        {{"build", kType, x, "t", "--field", "a"}, "--field \"a\""},
        {{"build", kType, x, "t", "--field"}, "--field needs a value"},
        {{"build", kType, x, "t", "--field", "a:NoSuchType"}, "\"NoSuchType\""},
        {{"build", kType, x, "t", "--field", "a:Character:0"}, "not 0"},
        {{"build", kType, x, "t", "--field", "a:Integer:8:2"}, "Integer has no decimal places"},
        {{"plan", kType, x, "t", "--field", "a:Integer:8:2"}, "Integer has no decimal places"},
        {{"build", kType, x, "t", "--field", "a b:Integer"}, "\"a b\""},
        {{"build", kType, x, "1t", "--field", "a:Integer"}, "\"1t\""},
        {build + QStringList{"--index", "b"}, "index field b"},
        {build + QStringList{"--index", "a:sideways"}, "a:sideways"},
        {{"build", "dBASE Folder", "x", "t", "--field", "a:Character", "--index", "a"}, "--index"},
        {build + QStringList{"--json"}, "unknown option \"--json\""},
        {build + QStringList{"--rename", "a"}, "--rename \"a\""},
        {{"plan", kType, x, "t", "--field", "a:Integer", "--rename", ":a"}, "--rename \":a\""},
        {{"plan", kType, x, "t", "--field", "a:Integer", "--rename", "b:a b"}, "\"a b\""},
        {build + QStringList{"--from"}, "--from needs a value"},
        {build + QStringList{"--from", "u", "--from", "v"}, "--from may be given once"},
        {build + QStringList{"--index", "a", "--no-index"}, "--index and --no-index"},
        {build + QStringList{"--drop", "a"}, "--drop \"a\""},
        {build + QStringList{"--drop-all=yes"}, "--drop-all takes no value"},
        {{"plan", kType, x, "t", "--field", "a:Integer", "--drop"}, "--drop needs a value"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("vodbdef: ") && r.err.contains(c.named)) << c.args.join(' ').toStdString()
                                                                                << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(x)));
    EXPECT_EQ(run({"--help"}).code, 0);
}

// `vodbdef --help` and each command's --help (or -h) print on standard
// output from the same declarations: the command's usage line is the one
// the overview gives, and its options are listed.
TEST_F(Vodbdef, HelpForTheProgramAndEachCommand)
{
    const Result all = run({"--help"});
    ASSERT_EQ(all.code, 0);
    EXPECT_TRUE(all.err.isEmpty());
    for (const QString &cmd : QStringList{"types", "create", "show", "build", "plan", "delete", "copy"}) {
        SCOPED_TRACE(cmd.toStdString());
        const Result r = run({cmd, "--help"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(run({cmd, "-h"}).out, r.out);
        ASSERT_TRUE(r.out.startsWith("usage: vodbdef " + cmd)) << r.out.toStdString();
        const QString usage = r.out.left(r.out.indexOf("\n\n")).mid(int(strlen("usage: "))).simplified();
        const int at = int(all.out.indexOf("  vodbdef " + cmd));
        ASSERT_GE(at, 0) << all.out.toStdString();
        const int end = int(all.out.indexOf(QRegularExpression("\n(  vodbdef |\n)"), at + 1));
        EXPECT_EQ(all.out.mid(at, end - at).simplified(), usage);
        EXPECT_TRUE(r.out.contains("  -h, --help ")) << r.out.toStdString();
    }
    const Result build = run({"build", "--help"});
    for (const char *option : {"  TYPE ", "  LOCATION ", "  TABLE ", "  --from OLDTABLE ", "  --rename OLD:NEW ",
                               "  --field NAME:TYPE[:SIZE[:DECIMALS]]\n", "  --index FIELD[:desc] ", "  --no-index ",
                               "  --drop NAME ", "  --drop-all "})
        EXPECT_TRUE(build.out.contains(QLatin1String(option))) << option << "\n" << build.out.toStdString();
    EXPECT_FALSE(build.out.contains("  --json "));
    EXPECT_TRUE(run({"plan", "--help"}).out.contains("  --json "));
    // Asked for alongside other arguments, help still wins.
    EXPECT_EQ(run({"build", kType, "x.db", "--help"}).out, build.out);
}

// An argument that begins with '-' is an option unless it follows '--'.
TEST_F(Vodbdef, AnArgumentThatBeginsWithADashFollowsTwoDashes)
{
    Result r = run({"create", kType, "-shop.db"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("unknown option \"-shop.db\"")) << r.err.toStdString();
    ASSERT_EQ(run({"create", kType, "--", "-shop.db"}).code, 0);
    r = run({"build", kType, "--field", "a:Integer", "--", "-shop.db", "t"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = run({"show", kType, "--json", "--", "-shop.db"});
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()["tables"].toArray()[0].toObject()["name"], "T")
        << r.out.toStdString();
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
         {"t", "--field", "a:3:8", "--field", "é:3:8", "--drop", "É"}, 0, "t", "a,é", "3|1"},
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
    r = run(QStringList{"build", kType, db} + change + QStringList{"--drop", "note"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(one("SELECT group_concat(id || TITLE || qty, ',') FROM items"), "1ann1,2bob2,3cy3");
    EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 'items_name'"), "CREATE INDEX items_name ON items (\"TITLE\")");
}

// A build that would remove fields holding values is refused, naming each
// with its count and the --drop that lets it through, and writes nothing; a
// field no record holds a value in goes without. A plan asks for nothing.
TEST_F(Vodbdef, ABuildThatWouldLoseValuesIsRefusedUnlessEachFieldIsNamedWithDrop)
{
    struct Case {
        QStringList args; // after "build TYPE LOCATION items"
        int code;
        QString columns; // afterwards
        QStringList said, unsaid;
    };
    const QString all = "id,name,note,blank";
    const QList<Case> cases = {
        // Meant as "add a field", the way a new user tries it first.
        {{"--field", "zip:Character:10"}, 1, all,
         {"\"id\" with the values of 1,204 records", "\"name\" with the values of 1,204 records",
          "\"note\" with the values of 602 records", "--drop id --drop name --drop note", "--drop-all"},
         {"blank"}},
        {{"--field", "id:Integer", "--field", "name:Text"}, 1, all,
         {"the field \"note\" with the values of 602 records", "--drop note"}, {"blank", "\"name\""}},
        {{"--field", "id:Integer", "--drop", "NAME"}, 1, all, {"\"note\"", "--drop note"}, {"\"name\""}},
        {{"--field", "id:Integer", "--field", "name:Text", "--drop", "note"}, 0, "id,name", {}, {}},
        {{"--field", "zip:Character:10", "--drop-all"}, 0, "ZIP", {}, {}},
        // Only empty values go: nothing to name.
        {{"--field", "id:Integer", "--field", "name:Text", "--field", "note:Text"}, 0, "id,name,note", {}, {}},
        {{"--rename", "note:remark", "--field", "id:Integer", "--field", "name:Text", "--field", "remark:Text"}, 0,
         "id,name,REMARK", {}, {}},
        // --drop names a field the build removes, or it is a mistake.
        {{"--field", "id:Integer", "--field", "name:Text", "--drop", "zip"}, 2, all, {"--drop \"zip\""}, {}},
        {{"--field", "id:Integer", "--drop-all", "--drop", "id"}, 2, all, {"--drop \"id\""}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QFile::remove(db);
        sqlite3 *h = nullptr;
        sqlite3_open(db.toUtf8().constData(), &h);
        sqlite3_exec(h, "CREATE TABLE items (id INTEGER, name TEXT, note TEXT, blank TEXT);"
                        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1204) "
                        "INSERT INTO items SELECT x, 'n' || x, CASE WHEN x % 2 = 0 THEN 'x' END, "
                        "CASE WHEN x % 2 = 0 THEN '' END FROM n;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(h);
        const QByteArray before = bytesOf(db);
        const Result r = run(QStringList{"build", kType, db, "items"} + c.args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_EQ(one("SELECT group_concat(name) FROM pragma_table_info('items')"), c.columns);
        if (c.code != 0)
            EXPECT_EQ(bytesOf(db), before);
        else
            EXPECT_EQ(one("SELECT count(*) FROM items"), "1204");
        for (const QString &s : c.said)
            EXPECT_TRUE(r.err.contains(s)) << r.err.toStdString();
        for (const QString &s : c.unsaid)
            EXPECT_FALSE(r.err.contains(s)) << r.err.toStdString();
    }
    // A plan lists what goes, and goes ahead.
    const Result r = run({"plan", kType, db, "items", "--field", "zip:Character:10"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("  drop \"note\" Text, with the values of 602 records\n")) << r.out.toStdString();
}

// A build without --index keeps the editor's index, its fields following
// renames; a removed field leaves it. The table's other indexes stay, and
// --no-index removes the editor's (the next plain index becomes it).
TEST_F(Vodbdef, ABuildWithoutIndexKeepsTheIndexAndNoIndexRemovesIt)
{
    sqlite3 *h = nullptr;
    sqlite3_open(db.toUtf8().constData(), &h);
    sqlite3_exec(h, "CREATE TABLE t (a INT, b TEXT, c TEXT, d TEXT); CREATE INDEX t_ab ON t (a, b DESC);"
                    "CREATE INDEX t_c ON t (c); CREATE UNIQUE INDEX t_u ON t (d);"
                    "INSERT INTO t VALUES (1, 'x', 'y', 'z'), (2, 'p', 'q', 'r');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(h);
    auto index = [&] { return show()["tables"].toArray()[0].toObject()["index"].toArray(); };
    auto indexes = [&] { return one("SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name)"); };
    auto row = [](const char *field, bool ascending) { return QJsonObject{{"field", field}, {"ascending", ascending}}; };

    // A new order (every record copied), then a renamed field (in place).
    Result r = run({"build", kType, db, "t", "--field", "b:Text", "--field", "a:Integer", "--field", "c:Text", "--field", "d:Text"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(index(), (QJsonArray{row("a", true), row("b", false)}));
    r = run({"build", kType, db, "t", "--rename", "b:bee", "--field", "bee:Text", "--field", "a:Integer", "--field",
             "c:Text", "--field", "d:Text"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(index(), (QJsonArray{row("a", true), row("BEE", false)}));
    EXPECT_EQ(indexes(), "t_ab,t_c,t_u");

    const QStringList dropped{"t", "--field", "a:Integer", "--field", "c:Text", "--field", "d:Text", "--drop", "bee"};
    r = run(QStringList{"plan", kType, db} + dropped);
    EXPECT_TRUE(r.out.contains("  index from \"a, BEE DESC\" to \"a\"\n")) << r.out.toStdString();
    r = run(QStringList{"build", kType, db} + dropped);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(index(), (QJsonArray{row("a", true)}));
    EXPECT_EQ(indexes(), "t_ab,t_c,t_u");

    r = run({"build", kType, db, "t", "--field", "a:Integer", "--field", "c:Text", "--field", "d:Text", "--no-index"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(indexes(), "t_c,t_u");
    EXPECT_EQ(one("SELECT group_concat(a || c || d) FROM t"), "1yz,2qr");
}

// What 'show --json' prints goes back into 'plan' and 'build' as it is, with
// its index or without --index (which keeps it): an unchanged table plans
// "none" and its file stays byte for byte as it was.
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
        // With the index as shown, and without --index, which keeps it.
        QStringList withIndex = args;
        for (const QJsonValue &iv : t["index"].toArray())
            withIndex << "--index" << iv.toObject()["field"].toString() + (iv.toObject()["ascending"].toBool() ? "" : ":desc");
        for (const QStringList &given : {withIndex, args}) {
            Result r = run(QStringList{"plan"} + given + QStringList{"--json"});
            ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
            EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object()["strategy"].toString(), "none") << r.out.toStdString();
            r = run(QStringList{"build"} + given);
            ASSERT_EQ(r.code, 0) << r.err.toStdString();
        }
    }
    EXPECT_EQ(bytesOf(db), before);
}
