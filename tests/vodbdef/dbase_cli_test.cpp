// End to end: the vodbdef command on the two dBASE types, in real folders.


#include "tests/dbase/DbfTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CliRun {
    int exit = -1;
    QString out;
    QString err;
};

// `asNobody`: run the command as the user nobody when the tests run as root.
CliRun vodbdef(const QStringList &args, bool asNobody = false)
{
    QProcess p;
    if (asNobody && ::geteuid() == 0)
        p.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    p.setProgram(QStringLiteral(VODB_BIN_DIR "/vodbdef"));
    p.setArguments(args);
    p.start();
    p.closeWriteChannel();
    CliRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

const QString Folder = QStringLiteral("dBASE Folder");
const QString Single = QStringLiteral("dBASE Table");

QStringList files(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// name -> [(field, typeCode, size, decimals)] from `show --json`.
QMap<QString, QList<QList<QVariant>>> shown(const QString &type, const QString &location)
{
    QMap<QString, QList<QList<QVariant>>> tables;
    const CliRun r = vodbdef({QStringLiteral("show"), type, location, QStringLiteral("--json")});
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    for (const auto &t : o.value(QStringLiteral("tables")).toArray()) {
        QList<QList<QVariant>> fields;
        for (const auto &f : t.toObject().value(QStringLiteral("fields")).toArray()) {
            const QJsonObject fo = f.toObject();
            fields.append({fo.value(QStringLiteral("name")).toString(), fo.value(QStringLiteral("typeCode")).toInt(),
                           fo.value(QStringLiteral("size")).toInt(), fo.value(QStringLiteral("decimals")).toInt()});
        }
        tables.insert(t.toObject().value(QStringLiteral("name")).toString(), fields);
    }
    return tables;
}

} // namespace

TEST(DbaseCli, FolderCreateBuildRenameDelete)
{
    QTemporaryDir tmp;
    const QString db = tmp.filePath(QStringLiteral("shop"));
    CliRun r = vodbdef({"create", Folder, db});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    ASSERT_TRUE(QFileInfo(db).isDir());

    r = vodbdef({"build", Folder, db, "ITEMS", "--field", "ID:Numeric:6", "--field", "NAME:Character:20", "--field",
                 "PRICE:2:8:2", "--field", "ADDED:Date", "--field", "NOTE:Memo"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(files(db), QStringList({"ITEMS.dbf", "ITEMS.dbt"}));
    auto tables = shown(Folder, db);
    ASSERT_TRUE(tables.contains("ITEMS"));
    EXPECT_EQ(tables.value("ITEMS"), (QList<QList<QVariant>>{{"ID", 2, 6, 0},
                                                             {"NAME", 1, 20, 0},
                                                             {"PRICE", 2, 8, 2},
                                                             {"ADDED", 4, 8, 0},
                                                             {"NOTE", 6, 10, 0}}));

    // Renamed with --from: the memo file goes along.
    r = vodbdef({"build", Folder, db, "GOODS", "--from", "ITEMS", "--field", "ID:Numeric:6", "--field",
                 "NAME:Character:30", "--field", "NOTE:Memo"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(files(db), QStringList({"GOODS.dbf", "GOODS.dbt"}));
    tables = shown(Folder, db);
    EXPECT_EQ(tables.keys(), QStringList({"GOODS"}));

    r = vodbdef({"delete", Folder, db, "goods"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_TRUE(files(db).isEmpty());

    // A folder that holds tables is not created over.
    QFile::copy(QStringLiteral(VODB_SOURCE_DIR "/tests/fuzz/corpus/people.dbf"), db + "/PEOPLE.DBF");
    r = vodbdef({"create", Folder, db});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.err.contains("already holds dBASE tables")) << r.err.toStdString();
}

// A deleted table whose companion file stays (here a folder under its name,
// which no one can unlink) is deleted: exit 0 and a warning, not a refusal.
TEST(DbaseCli, DeleteThatLeavesAFileBehindIsAWarning)
{
    QTemporaryDir tmp;
    const QString db = tmp.filePath(QStringLiteral("shop"));
    CliRun r = vodbdef({"create", Folder, db});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    r = vodbdef({"build", Folder, db, "GONE", "--field", "NAME:Character:10"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    ASSERT_TRUE(QDir(db).mkpath(QStringLiteral("GONE.cpg/inside")));

    r = vodbdef({"delete", Folder, db, "gone"});
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.trimmed(), "warning: Table \"gone\" was deleted, but GONE.cpg could not be removed.");
    EXPECT_FALSE(QFileInfo::exists(db + "/GONE.dbf"));
}

TEST(DbaseCli, RefusalsExitOneWithTheEnginesMessage)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QFile::copy(QStringLiteral(VODB_SOURCE_DIR "/tests/fuzz/corpus/people.dbf"), tmp.filePath("people.dbf")));
    QFile f(tmp.filePath("people.dbf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    struct Case {
        QStringList fields;
        int exit;
        QStringList mentions;
    };
    const QList<Case> cases = {
        // The sample's deleted record is not counted.
        {{"--field", "NAME:Character:2"}, 1, {"\"NAME\"", "1 record holds", "\"Ann\""}},
        {{"--field", "NAME:Character:10", "--field", "QTY:Date"}, 1, {"\"QTY\"", "1 record holds"}},
        {{"--field", "AVERYLONGNAME:Character:5"}, 1, {"field AVERYLONGNAME:", "10"}},
        {{"--field", "NAME:Character:10", "--index", "NAME"}, 2, {"no index"}},
        // Fields with values that would go unnamed.
        {{"--field", "NAME:Character:10", "--field", "OK:Logical", "--drop", "qty"},
         1,
         {"\"BORN\" with the values of 2 records", "\"CODE\" with the values of 2 records", "--drop BORN --drop CODE"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields.join(' ').toStdString());
        const CliRun r = vodbdef(QStringList{"build", Folder, tmp.path(), "PEOPLE"} + c.fields);
        EXPECT_EQ(r.exit, c.exit) << r.err.toStdString();
        for (const QString &m : c.mentions)
            EXPECT_TRUE(r.err.contains(m)) << r.err.toStdString();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        f.close();
        EXPECT_EQ(files(tmp.path()), QStringList({"people.dbf"}));
    }
}

TEST(DbaseCli, OneFileTable)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath("ledger.dbf");
    CliRun r = vodbdef({"create", Single, file});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file)); // nothing is written before the first build

    // The first build writes the file the create left for later.
    r = vodbdef({"build", Single, file, "LEDGER", "--field", "AMOUNT:Numeric:8:2"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(shown(Single, file).value("ledger"), (QList<QList<QVariant>>{{"AMOUNT", 2, 8, 2}}));
    r = vodbdef({"build", Single, file, "LEDGER", "--field", "AMOUNT:Numeric:10:2", "--field", "PAID:Logical"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
    const auto tables = shown(Single, file);
    EXPECT_EQ(tables.value("ledger"), (QList<QList<QVariant>>{{"AMOUNT", 2, 10, 2}, {"PAID", 5, 1, 0}}));

    r = vodbdef({"build", Single, file, "BOOKS", "--from", "LEDGER", "--field", "AMOUNT:Numeric:10:2"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.err.contains("\"BOOKS\"")) << r.err.toStdString();

    r = vodbdef({"delete", Single, file, "LEDGER"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
}

// A table that cannot be read is shown with the reason; a folder that
// cannot be read is not shown as an empty database.
TEST(DbaseCli, ShowSaysWhyATableCannotBeRead)
{
    QTemporaryDir tmp;
    const QString db = tmp.filePath("db");
    ASSERT_TRUE(QDir().mkdir(db));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VODB_SOURCE_DIR "/tests/fuzz/corpus/people.dbf"), db + "/people.dbf"));
    QFile bad(db + "/bad.dbf");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray("not a table, only text that is long enough to have a header"));
    bad.close();
    const QString why = "it is not a dBASE, FoxBASE, FoxPro or Visual FoxPro table (version byte 0x6e)";

    CliRun r = vodbdef({"show", Folder, db});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("Table bad\n  (its fields could not be read: " + why + ")\nTable people\n"))
        << r.out.toStdString();

    r = vodbdef({"show", Folder, db, "--json"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    const QJsonArray tables = QJsonDocument::fromJson(r.out.toUtf8()).object().value("tables").toArray();
    ASSERT_EQ(tables.size(), 2);
    const QJsonObject b = tables[0].toObject();
    EXPECT_EQ(b.keys(), QStringList({"error", "fields", "index", "indexes", "key", "name"}));
    EXPECT_TRUE(b.value("fields").isNull());
    EXPECT_EQ(b.value("error").toString(), why);
    EXPECT_TRUE(r.out.contains("\"fields\": null,\n      \"error\": ")) << r.out.toStdString();
    EXPECT_FALSE(tables[1].toObject().contains("error"));

    // Permissions lock out the user nobody (root reads every folder).
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(db).constData(), 0311), 0);
    r = vodbdef({"show", Folder, db}, true);
    EXPECT_EQ(r.exit, 1) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("The folder \"" + db + "\" cannot be read: Permission denied.")) << r.err.toStdString();
    ::chmod(QFile::encodeName(db).constData(), 0755);
}

// GIS tables often hold N(24,15): a build keeps such a field as it is.
TEST(DbaseCli, WideNumbersOfAStoredTableAreKept)
{
    QTemporaryDir tmp;
    const QByteArray t = dbtest::makeDbf({{"AREA", 'N', 24, 15}}, {{{"1.123456789012345"}}});
    QFile f(tmp.filePath("parcels.dbf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(t);
    f.close();

    CliRun r = vodbdef({"build", Folder, tmp.path(), "PARCELS", "--field", "AREA:Numeric:24:15", "--field",
                        "OWNER:Character:20"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(shown(Folder, tmp.path()).value("parcels"),
              (QList<QList<QVariant>>{{"AREA", 2, 24, 15}, {"OWNER", 1, 20, 0}}));
    // A new field is still held to the catalogue's limit, and says which field.
    r = vodbdef({"build", Folder, tmp.path(), "PARCELS", "--field", "AREA:Numeric:24:15", "--field", "WIDE:Numeric:24"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.err.contains("field WIDE: a Numeric field is 1 to 20 wide, not 24.")) << r.err.toStdString();
}

// What 'show --json' prints goes back into 'plan' and 'build' as it is:
// every table of other programs' making plans "none", and its files stay
// byte for byte as they were. A field renamed with --rename keeps its values.
TEST(DbaseCli, ShowJsonFeedsPlanAndBuildAsItIsAndRenamesKeepValues)
{
    QTemporaryDir tmp;
    const QString db = tmp.filePath("db");
    ASSERT_TRUE(QDir().mkdir(db));
    for (const char *name : {"people.dbf", "memo.dbf", "spare.dbf", "codepage.dbf"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(VODB_SOURCE_DIR "/tests/fuzz/corpus/") + name, db + "/" + name));
    auto contents = [&] {
        QMap<QString, QByteArray> out;
        for (const QString &f : files(db)) {
            QFile file(db + "/" + f);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            out.insert(f, file.readAll());
        }
        return out;
    };
    const auto before = contents();
    CliRun r = vodbdef({"show", Folder, db, "--json"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    const QJsonArray tables = QJsonDocument::fromJson(r.out.toUtf8()).object().value("tables").toArray();
    ASSERT_EQ(tables.size(), 4);
    for (const QJsonValue &tv : tables) {
        const QJsonObject t = tv.toObject();
        SCOPED_TRACE(t.value("name").toString().toStdString());
        QStringList args{Folder, db, t.value("name").toString()};
        for (const QJsonValue &fv : t.value("fields").toArray()) {
            const QJsonObject f = fv.toObject();
            args << "--field"
                 << QStringLiteral("%1:%2:%3:%4")
                        .arg(f.value("name").toString(), f.value("type").toString())
                        .arg(f.value("size").toInt())
                        .arg(f.value("decimals").toInt());
        }
        r = vodbdef(QStringList{"plan"} + args + QStringList{"--json"});
        ASSERT_EQ(r.exit, 0) << r.err.toStdString() << r.out.toStdString();
        const QJsonObject plan = QJsonDocument::fromJson(r.out.toUtf8()).object();
        EXPECT_EQ(plan.value("strategy").toString(), "none") << r.out.toStdString();
        EXPECT_TRUE(plan.value("changes").toArray().isEmpty());
        r = vodbdef(QStringList{"build"} + args);
        ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    }
    EXPECT_EQ(contents(), before);

    const QStringList rename{"people", "--rename", "name:fullname", "--field", "FULLNAME:Character:10", "--field",
                             "QTY:Numeric:6:2", "--field", "BORN:Date", "--field", "OK:Logical", "--field", "CODE:Character:5"};
    r = vodbdef(QStringList{"plan", Folder, db} + rename);
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Table \"people\": rebuild, 3 records\n  rename \"NAME\" to \"FULLNAME\"\n");
    r = vodbdef(QStringList{"build", Folder, db} + rename);
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(shown(Folder, db).value("people").value(0), (QList<QVariant>{"FULLNAME", 1, 10, 0}));
    const QByteArray built = contents().value("people.dbf");
    EXPECT_EQ(built.mid(32 + 5 * 32 + 1 + 1, 10), QByteArray("Ann       ")) << "the first record's value";
}
