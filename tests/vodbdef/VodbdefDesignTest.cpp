// vodbdef and a table's design on SQLite files: what 'show --json' says,
// the options that set it, and a table given back with --definition.
#include <QFile>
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

class VodbdefDesign : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString db;

    void SetUp() override
    {
        db = dir.filePath(QStringLiteral("shop.db"));
        sql("CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT NOT NULL DEFAULT 'x', day DATE DEFAULT "
            "CURRENT_DATE, qty INTEGER, note TEXT DEFAULT (lower('A')));"
            "CREATE INDEX by_day ON items (day DESC);"
            "CREATE UNIQUE INDEX u_code ON items (code);"
            "CREATE INDEX low_note ON items (lower(note));"
            "INSERT INTO items (id, code, qty) VALUES (1, 'a', 1), (2, 'b', NULL), (3, 'c', 1);");
    }

    void sql(const char *statements) const
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        sqlite3_close(h);
    }

    Result run(const QStringList &args, const QByteArray &input = {}) const
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(VODB_BIN_DIR "/vodbdef"), args);
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        Result r;
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QJsonObject table()
    {
        const Result r = run({"show", kType, db, "--json"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value("tables").toArray().first().toObject();
    }

    QByteArray bytes() const
    {
        QFile f(db);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString schema() const
    {
        sqlite3 *h = nullptr;
        sqlite3_open(db.toUtf8().constData(), &h);
        sqlite3_stmt *s = nullptr;
        QString v;
        sqlite3_prepare_v2(h, "SELECT group_concat(sql, ';') FROM sqlite_schema", -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(h);
        return v;
    }
};

const QStringList kFields = {"--field", "id:Integer", "--field", "code:Text", "--field", "day:Date",
                             "--field", "qty:Integer", "--field", "note:Text", "--index", "day:desc"};

} // namespace

TEST_F(VodbdefDesign, ShowJsonSaysEveryProperty)
{
    const QJsonObject t = table();
    const QJsonArray fields = t.value("fields").toArray();
    const QJsonObject code = fields[1].toObject();
    EXPECT_EQ(code.value("required"), true);
    EXPECT_EQ(code.value("default"), "x");
    EXPECT_EQ(code.value("defaultKind"), "value");
    EXPECT_EQ(fields[2].toObject().value("default"), "current date");
    EXPECT_EQ(fields[2].toObject().value("defaultKind"), "current date");
    EXPECT_EQ(fields[3].toObject().value("required"), false);
    EXPECT_TRUE(fields[3].toObject().value("default").isNull());
    EXPECT_FALSE(fields[3].toObject().contains("defaultKind"));
    EXPECT_EQ(fields[4].toObject().value("defaultKind"), "kept");
    EXPECT_EQ(fields[4].toObject().value("default"), "lower('A')");
    EXPECT_EQ(t.value("key"), QJsonArray({"id"}));
    const QJsonArray indexes = t.value("indexes").toArray();
    ASSERT_EQ(indexes.size(), 3);
    EXPECT_EQ(QJsonDocument(indexes[0].toObject()).toJson(QJsonDocument::Compact),
              R"({"editor":true,"fields":[{"descending":true,"name":"day"}],"kept":null,"name":"by_day","unique":false})");
    EXPECT_EQ(indexes[1].toObject().value("unique"), true);
    EXPECT_EQ(indexes[2].toObject().value("kept"), "CREATE INDEX low_note ON items (lower(note))");
    EXPECT_TRUE(indexes[2].toObject().value("fields").toArray().isEmpty());
}

// A table shown and given back plans none and leaves the file byte for
// byte, from a file and from standard input.
TEST_F(VodbdefDesign, ADefinitionGivenBackChangesNothing)
{
    const QByteArray json = QJsonDocument(table()).toJson();
    const QString file = dir.filePath("items.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    const QByteArray before = bytes();
    Result r = run({"plan", kType, db, "items", "--definition", file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Table \"items\": none, 3 records\n");
    r = run({"build", kType, db, "items", "--definition", "-"}, json);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(bytes(), before);

    // Changed in the JSON: the plan says what, and the build does it.
    QJsonObject t = table();
    QJsonArray fields = t.value("fields").toArray();
    QJsonObject qty = fields[3].toObject();
    qty["required"] = true;
    qty["default"] = "0";
    qty["defaultKind"] = "value";
    fields[3] = qty;
    t["fields"] = fields;
    r = run({"plan", kType, db, "items", "--definition", "-", "--json"}, QJsonDocument(t).toJson());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject plan = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(plan.value("strategy"), "rebuild");
    const QJsonArray changes = plan.value("changes").toArray();
    ASSERT_EQ(changes.size(), 2) << r.out.toStdString();
    EXPECT_EQ(QJsonDocument(changes[0].toObject()).toJson(QJsonDocument::Compact),
              R"({"field":"qty","from":null,"kind":"required","to":"required","values":1})");
    EXPECT_EQ(QJsonDocument(changes[1].toObject()).toJson(QJsonDocument::Compact),
              R"({"field":"qty","from":null,"kind":"default","to":"0"})");
    r = run({"build", kType, db, "items", "--definition", "-"}, QJsonDocument(t).toJson());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(schema().contains("qty INTEGER NOT NULL DEFAULT 0")) << schema().toStdString();
}

TEST_F(VodbdefDesign, OptionsAddToTheDesign)
{
    Result r = run(QStringList{"plan", kType, db, "items"} + kFields
                   + QStringList{"--required", "qty", "--default", "qty=7", "--add-index", "by_qty=qty:desc,id:unique"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Table \"items\": rebuild, 3 records\n"
                     "  required \"qty\" set, 1 record gets the default\n"
                     "  default \"qty\" from none to 7\n"
                     "  add index \"by_qty\" unique qty DESC, id\n");
    r = run(QStringList{"build", kType, db, "items"} + kFields
            + QStringList{"--required", "qty", "--default", "qty=7", "--add-index", "by_qty=qty:desc,id:unique"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject t = table();
    EXPECT_EQ(t.value("fields").toArray()[3].toObject().value("required"), true);
    EXPECT_EQ(t.value("indexes").toArray().size(), 4) << "the others stay";

    // Refusals in words, the file as it was.
    const QByteArray before = bytes();
    const struct {
        QStringList args;
        int code;
        const char *said;
    } refused[] = {
        {{"--key", "qty"}, 1,
         "The table \"items\" cannot get the primary key qty: 1 value is held by more than one record (for example "
         "\"1\"). Nothing was changed."},
        {{"--default", "day=soon"}, 1,
         "The default \"soon\" does not fit the field \"day\" of the table \"items\": a Date field takes a date "
         "written YYYY-MM-DD."},
        {{"--required", "zip"}, 2, "vodbdef: --required: \"zip\" is not one of the fields given"},
        {{"--definition", "-", "--required", "qty"}, 2, "vodbdef: --required and --definition cannot be given together"},
    };
    for (const auto &c : refused) {
        r = run(QStringList{"build", kType, db, "items"} + (c.code == 2 && c.args[0] == "--definition" ? QStringList{}
                                                                                                      : kFields)
                + c.args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_EQ(r.err.split('\n').first(), c.said);
    }
    EXPECT_EQ(bytes(), before);
}
