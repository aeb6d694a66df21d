// Plans of dBASE builds (what a build would do, found without writing),
// renamed fields that keep their values, and builds that change nothing.

#include "DbfTestUtil.h"

#include <QFileInfo>

using namespace dbtest;

namespace {

using K = PlanChange::Kind;
using S = BuildPlan::Strategy;

const QList<TF> kPeople = {{"NAME", 'C', 10}, {"QTY", 'N', 6, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}, {"CODE", 'C', 5}};

QByteArray peopleFile()
{
    return makeDbf(kPeople, {
                                Rec{{"Ann", "1.50", "19991231", "T", "00123"}},
                                Rec{{"Bob", "-2.25", "20000101", "F", "42"}, true},
                                Rec{{"Cy", "", "", "", ""}},
                                Rec{{"Dee", "100.00", "20240229", "Y", "7"}},
                            });
}

const FieldRows kSame = {F("NAME", 1, 10), F("QTY", 2, 6, 2), F("BORN", 4, 8), F("OK", 5, 1), F("CODE", 1, 5)};

struct Db {
    QTemporaryDir tmp;
    DbaseDriver d{DbaseDriver::Mode::Folder};
    QString file(const QString &n) const { return tmp.filePath(n); }
    Db() { EXPECT_EQ(d.OpenDatabase(tmp.path(), "dBASE Folder"), DbStatus::OK); }
};

// Hands over what a build takes: the renames first, as the program does.
qint16 give(DbaseDriver &d, const QString &table, const FieldRows &fields, const FieldRenames &renames = {})
{
    if (const qint16 st = d.SelectTable(table))
        return st;
    if (const qint16 st = d.SetRenameList(renames))
        return st;
    if (const qint32 st = d.SetFieldList(fields))
        return qint16(st);
    return d.SetIndexList(std::nullopt);
}

QMap<QString, QByteArray> contents(const QString &dir)
{
    QMap<QString, QByteArray> out;
    for (const QString &f : filesIn(dir))
        out.insert(f, readFile(dir + "/" + f));
    return out;
}

} // namespace

TEST(DbasePlan, PlansSayWhatABuildWouldDoAndWriteNothing)
{
    Db db;
    writeFile(db.file("t.dbf"), peopleFile());
    const struct {
        const char *what;
        QString target;
        FieldRows fields;
        FieldRenames renames;
        S strategy;
        QList<QPair<K, QString>> changes; // kind and field
        qint64 values;                    // of the first change
        qint16 status;
    } cases[] = {
        {"unchanged", "T", kSame, {}, S::None, {}, -1, DbStatus::OK},
        {"added at the end", "T", kSame + FieldRows{F("EXTRA", 1, 4)}, {}, S::Rebuild, {{K::Add, "EXTRA"}}, -1,
         DbStatus::OK},
        {"removed, with its values (a deleted record's too)", "T", kSame.mid(0, 4), {}, S::Rebuild,
         {{K::Drop, "CODE"}}, 3, DbStatus::OK},
        {"renamed", "T", {F("FULLNAME", 1, 10), kSame[1], kSame[2], kSame[3], kSame[4]}, {{"NAME", "FULLNAME"}},
         S::Rebuild, {{K::Rename, "FULLNAME"}}, -1, DbStatus::OK},
        {"widened", "T", {F("NAME", 1, 20), kSame[1], kSame[2], kSame[3], kSame[4]}, {}, S::Rebuild,
         {{K::Resize, "NAME"}}, -1, DbStatus::OK},
        {"narrowed too far (deleted records aside)", "T", {F("NAME", 1, 2), kSame[1], kSame[2], kSame[3], kSame[4]},
         {}, S::Rebuild, {{K::Resize, "NAME"}}, 2, DbStatus::DataLoss},
        {"retyped", "T", {kSame[0], F("QTY", 1, 10), kSame[2], kSame[3], kSame[4]}, {}, S::Rebuild,
         {{K::Retype, "QTY"}}, -1, DbStatus::OK},
        {"a number that no longer fits", "T", {kSame[0], F("QTY", 2, 4, 2), kSame[2], kSame[3], kSame[4]}, {},
         S::Rebuild, {{K::Resize, "QTY"}}, 1, DbStatus::DataLoss},
        {"moved", "T", {kSame[1], kSame[0], kSame[2], kSame[3], kSame[4]}, {}, S::Rebuild, {{K::Move, "QTY"}}, -1,
         DbStatus::OK},
        {"table renamed", "PEOPLE", kSame, {}, S::Rebuild, {{K::RenameTable, ""}}, -1, DbStatus::OK},
    };
    QTemporaryDir other;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = contents(db.tmp.path());
        ASSERT_EQ(give(db.d, "t", c.fields, c.renames), DbStatus::OK) << db.d.GetErrorText(6).toStdString();
        const BuildPlan p = db.d.PlanBuild(c.target);
        EXPECT_EQ(contents(db.tmp.path()), before) << "a plan writes nothing";
        EXPECT_EQ(p.strategy, c.strategy);
        EXPECT_EQ(p.status, c.status) << (p.refusal ? p.refusal->toStdString() : "");
        EXPECT_EQ(p.refusal.has_value(), c.status != DbStatus::OK);
        EXPECT_EQ(p.records, 4);
        EXPECT_EQ(p.from, "t");
        EXPECT_EQ(p.table, c.target == "T" ? "t" : c.target);
        ASSERT_EQ(p.changes.size(), c.changes.size());
        for (int i = 0; i < c.changes.size(); ++i) {
            EXPECT_EQ(p.changes[i].kind, c.changes[i].first);
            EXPECT_EQ(p.changes[i].field, c.changes[i].second);
        }
        if (!c.changes.isEmpty()) {
            EXPECT_EQ(p.changes[0].values, c.values);
        }

        // The build does what the plan said and answers the same.
        QFile::remove(other.filePath("t.dbf"));
        QFile::remove(other.filePath("PEOPLE.dbf"));
        writeFile(other.filePath("t.dbf"), peopleFile());
        DbaseDriver d(DbaseDriver::Mode::Folder);
        ASSERT_EQ(d.OpenDatabase(other.path(), "dBASE Folder"), DbStatus::OK);
        ASSERT_EQ(give(d, "t", c.fields, c.renames), DbStatus::OK);
        const qint16 built = d.BuildTable(c.target);
        EXPECT_EQ(built, p.status) << d.GetErrorText(built).toStdString();
        if (p.refusal) {
            EXPECT_EQ(d.GetErrorText(built), *p.refusal);
        }
    }
    ASSERT_EQ(give(db.d, "t", {F("NAME", 1, 20)}), DbStatus::OK);
    const BuildPlan p = db.d.PlanBuild("t");
    ASSERT_EQ(p.changes.size(), 5);
    EXPECT_EQ(p.changes[4].from, "Character(10)");
    EXPECT_EQ(p.changes[4].to, "Character(20)");
    EXPECT_EQ(p.changes[0].from, "Numeric(6,2)");

    ASSERT_EQ(db.d.CreateTable("fresh"), DbStatus::OK);
    ASSERT_EQ(db.d.SetFieldList({F("A", 1, 3), F("D", 4, 8)}), DbStatus::OK);
    const BuildPlan fresh = db.d.PlanBuild("fresh");
    EXPECT_EQ(fresh.strategy, S::Create);
    EXPECT_EQ(fresh.status, DbStatus::OK);
    EXPECT_EQ(fresh.records, 0);
    ASSERT_EQ(fresh.changes.size(), 2);
    EXPECT_EQ(fresh.changes[1].to, "Date");
    EXPECT_FALSE(QFile::exists(db.file("fresh.dbf")));
}

TEST(DbasePlan, ABuildThatChangesNothingLeavesTheFileAsItIs)
{
    Db db;
    writeFile(db.file("t.dbf"), peopleFile());
    const QDateTime modified = QFileInfo(db.file("t.dbf")).lastModified();
    ASSERT_EQ(give(db.d, "t", kSame), DbStatus::OK);
    ASSERT_OK(db.d, db.d.BuildTable("T"));
    EXPECT_EQ(readFile(db.file("t.dbf")), peopleFile());
    EXPECT_EQ(QFileInfo(db.file("t.dbf")).lastModified(), modified);
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList{"t.dbf"});
}

TEST(DbasePlan, RenamedFieldsKeepTheirValues)
{
    Db db;
    writeFile(db.file("t.dbf"), peopleFile());
    // A rename with a new width, a rename onto a removed field's name.
    ASSERT_OK(db.d, give(db.d, "t", {F("FULLNAME", 1, 12), kSame[1], F("OK", 4, 8), kSame[4]},
                         {{"name", "FULLNAME"}, {"BORN", "OK"}}));
    ASSERT_OK(db.d, db.d.BuildTable("t"));
    Read r = dbfread(db.file("t.dbf"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(header(readFile(db.file("t.dbf"))).names, (QList<QByteArray>{"FULLNAME", "QTY", "OK", "CODE"}));
    EXPECT_EQ(r.records, (QList<QStringList>{{"Ann", "1.5", "1999-12-31", "00123"},
                                             {"Cy", "", "", ""},
                                             {"Dee", "100.0", "2024-02-29", "7"}}));
    // Two fields that swap their names.
    ASSERT_OK(db.d, give(db.d, "t", {F("CODE", 1, 12), kSame[1], F("OK", 4, 8), F("FULLNAME", 1, 5)},
                         {{"FULLNAME", "CODE"}, {"CODE", "FULLNAME"}}));
    ASSERT_OK(db.d, db.d.BuildTable("t"));
    r = dbfread(db.file("t.dbf"));
    EXPECT_EQ(r.fields.value(0).value(0), "CODE");
    EXPECT_EQ(r.records.value(0), (QStringList{"Ann", "1.5", "1999-12-31", "00123"}));

    const struct {
        FieldRenames renames;
        FieldRows fields;
        const char *said;
    } bad[] = {
        {{{"NOSUCH", "Z"}}, {F("Z", 1, 12)}, "no such field to rename"},
        {{{"CODE", "Z"}}, {F("CODE", 1, 12), F("FULLNAME", 1, 5)}, "which is not in the list of fields"},
        {{{"CODE", "A_NAME_TOO_LONG"}}, {F("A_NAME_TOO_LONG", 1, 12)}, "1 to 10"},
        {{{"CODE", "BAD NAME"}}, {F("BAD NAME", 1, 12)}, "BAD NAME"},
        {{{"CODE", "X"}, {"code", "Y"}}, {F("X", 1, 12)}, "renamed twice"},
        {{{"CODE", "X"}, {"QTY", "x"}}, {F("X", 1, 12)}, "are renamed to"},
    };
    const QByteArray before = readFile(db.file("t.dbf"));
    for (const auto &c : bad) {
        EXPECT_EQ(give(db.d, "t", c.fields, c.renames), DbStatus::BadField) << c.said;
        EXPECT_TRUE(db.d.GetErrorText(DbStatus::BadField).contains(c.said))
            << db.d.GetErrorText(DbStatus::BadField).toStdString();
    }
    EXPECT_EQ(readFile(db.file("t.dbf")), before);
    ASSERT_EQ(db.d.CreateTable("NEW"), DbStatus::OK);
    EXPECT_EQ(db.d.SetRenameList({{"A", "B"}}), DbStatus::NoTable);
}

// A stored field wider than new fields may be (a GDAL Numeric 24.15) keeps
// its width under its new name, in both dBASE types.
TEST(DbasePlan, ARenamedFieldKeepsItsStoredWidth)
{
    for (const auto mode : {DbaseDriver::Mode::Folder, DbaseDriver::Mode::SingleTable}) {
        QTemporaryDir tmp;
        writeFile(tmp.filePath("geo.dbf"),
                  makeDbf({{"AREA", 'N', 24, 15}, {"ID", 'N', 5}}, {Rec{{"1.500000000000000", "7"}}}));
        DbaseDriver d(mode);
        ASSERT_EQ(d.OpenDatabase(mode == DbaseDriver::Mode::Folder ? tmp.path() : tmp.filePath("geo.dbf"),
                                 mode == DbaseDriver::Mode::Folder ? "dBASE Folder" : "dBASE Table"),
                  DbStatus::OK);
        ASSERT_OK(d, give(d, "geo", {F("SURFACE", 2, 24, 15), F("ID", 2, 5)}, {{"AREA", "SURFACE"}}));
        const BuildPlan p = d.PlanBuild("geo");
        EXPECT_EQ(p.status, DbStatus::OK);
        ASSERT_EQ(p.changes.size(), 1);
        EXPECT_EQ(p.changes[0].kind, K::Rename);
        EXPECT_EQ(p.changes[0].from, "AREA");
        ASSERT_OK(d, d.BuildTable("geo"));
        const Header h = header(readFile(tmp.filePath("geo.dbf")));
        EXPECT_EQ(h.names, (QList<QByteArray>{"SURFACE", "ID"}));
        EXPECT_EQ(h.fields.value(0), (QStringList{"N", "24", "15"}));
        EXPECT_EQ(column(readFile(tmp.filePath("geo.dbf")), 0), QList<QByteArray>{"       1.500000000000000"});
    }
}
