// The files around a table: memo files, read-only files and folders,
// symbolic links, owners and modes, builds that run at once, leftovers of a
// killed rename, a shapefile's siblings; and which file a name means.

#include "DbfTestUtil.h"
#include "engine/Names.h"
#include "engine/dbase/DbfFormat.h"

#include <QRegularExpression>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using namespace dbtest;

namespace {

struct Db {
    QTemporaryDir tmp;
    DbaseDriver d{DbaseDriver::Mode::Folder};
    QString file(const QString &n) const { return tmp.filePath(n); }
    Db() { EXPECT_EQ(d.OpenDatabase(tmp.path(), "dBASE Folder"), DbStatus::OK); }
};

struct stat statOf(const QString &path, bool follow = true)
{
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    EXPECT_EQ(follow ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st), 0) << p.constData();
    return st;
}

QStringList fieldNamesOf(const QString &path)
{
    QStringList out;
    for (const QByteArray &n : header(readFile(path)).names)
        out.append(QString::fromLatin1(n));
    return out;
}

QByteArray bigTable(int records, const QList<TF> &fields = {{"ID", 'N', 8}, {"NAME", 'C', 20}})
{
    QList<Rec> recs;
    recs.reserve(records);
    for (int i = 0; i < records; ++i)
        recs.append(Rec{{QByteArray::number(i), "name " + QByteArray::number(i)}});
    return makeDbf(fields, recs);
}

} // namespace

// Records that point into a memo file are never given a new, empty one.
TEST(DbaseFiles, MissingMemoFileIsRefusedAndNothingIsMade)
{
    struct Case {
        const char *what;
        quint8 version;
        QList<TF> fields;
        FieldRows build;
        bool refused;
        QByteArray memo = "1"; // the memo block of the first record; "" for none
    };
    const QList<Case> cases = {
        {"dBASE III memo table", 0x83, {{"ID", 'N', 3}, {"NOTE", 'M', 10}}, {F("ID", 2, 3), F("NOTE", 6, 10), F("X", 1, 2)}, true, "1"},
        {"dBASE IV memo table", 0x8B, {{"ID", 'N', 3}, {"NOTE", 'M', 10}}, {F("ID", 2, 4), F("NOTE", 6, 10)}, true, "1"},
        {"memo fields, plain version byte", 0x03, {{"ID", 'N', 3}, {"NOTE", 'M', 10}}, {F("NOTE", 6, 10)}, true, "1"},
        {"memo version byte, a memo field added", 0x83, {{"ID", 'N', 3}}, {F("ID", 2, 3), F("NEW", 6, 10)}, true, "1"},
        {"memo fields dropped", 0x83, {{"ID", 'N', 3}, {"NOTE", 'M', 10}}, {F("ID", 2, 3)}, false, "1"},
        // Nothing points into the missing file: a new, empty one is made.
        {"every memo blank", 0x83, {{"ID", 'N', 3}, {"NOTE", 'M', 10}}, {F("ID", 2, 3), F("NOTE", 6, 10), F("X", 1, 2)},
         false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        const QByteArray before =
            makeDbf(c.fields, {Rec{{"1", c.memo}}, Rec{{"2", c.memo.isEmpty() ? "" : "2"}}}, c.version);
        writeFile(db.file("notes.dbf"), before);
        // Listed as readable: only the build needs the memo file.
        const Definitions defs = db.d.ReadDefinitions();
        ASSERT_TRUE(defs.fields.value(0)) << defs.errors.value(0).toStdString();

        const qint16 st = build(db.d, "NOTES", c.build);
        if (!c.refused && c.memo.isEmpty()) {
            ASSERT_EQ(st, DbStatus::OK) << db.d.GetErrorText(st).toStdString();
            EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"notes.dbf", "notes.dbt"}));
            EXPECT_EQ(readFile(db.file("notes.dbt")), Dbf::emptyMemoFile());
            EXPECT_EQ(column(readFile(db.file("notes.dbf")), 1), (QList<QByteArray>{QByteArray(10, ' '), QByteArray(10, ' ')}));
            continue;
        }
        if (!c.refused) {
            ASSERT_EQ(st, DbStatus::OK) << db.d.GetErrorText(st).toStdString();
            EXPECT_EQ(quint8(readFile(db.file("notes.dbf"))[0]), 0x03);
            EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"notes.dbf"}));
            continue;
        }
        EXPECT_EQ(st, DbStatus::NotFound);
        const QString text = db.d.GetErrorText(st);
        EXPECT_TRUE(text.contains("memo file \"notes.dbt\" is missing")) << text.toStdString();
        EXPECT_EQ(readFile(db.file("notes.dbf")), before);
        EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"notes.dbf"}));
    }
}

// A read-only table is refused as SQLite refuses a read-only file; a folder
// that cannot be read does not open as an empty database.
TEST(DbaseFiles, ReadOnlyTablesAndUnreadableFolders)
{
    Db db;
    const QByteArray before = makeDbf({{"NAME", 'C', 5}}, {Rec{{"Ann"}}});
    writeFile(db.file("locked.dbf"), before);
    ASSERT_TRUE(QFile::setPermissions(db.file("locked.dbf"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    EXPECT_EQ(build(db.d, "LOCKED", {F("NAME", 1, 8)}), DbStatus::ReadOnly);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::ReadOnly).contains("\"locked.dbf\" is read-only"))
        << db.d.GetErrorText(DbStatus::ReadOnly).toStdString();
    EXPECT_EQ(db.d.DeleteTable("LOCKED"), DbStatus::ReadOnly);
    EXPECT_EQ(readFile(db.file("locked.dbf")), before);
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"locked.dbf"}));
    // It still reads, and a build that would leave it as it is goes through
    // without writing, as its plan says.
    EXPECT_TRUE(db.d.ReadDefinitions().fields.value(0));
    ASSERT_EQ(db.d.SelectTable("LOCKED"), DbStatus::OK);
    ASSERT_EQ(db.d.SetFieldList({F("NAME", 1, 5)}), DbStatus::OK);
    ASSERT_EQ(db.d.SetIndexList(std::nullopt), DbStatus::OK);
    EXPECT_EQ(db.d.PlanBuild("LOCKED").strategy, BuildPlan::Strategy::None);
    ASSERT_OK(db.d, build(db.d, "LOCKED", {F("NAME", 1, 5)}));
    EXPECT_EQ(readFile(db.file("locked.dbf")), before);
    ASSERT_EQ(db.d.SelectTable("LOCKED"), DbStatus::OK);
    ASSERT_EQ(db.d.SetFieldList({F("NAME", 1, 8)}), DbStatus::OK);
    ASSERT_EQ(db.d.SetIndexList(std::nullopt), DbStatus::OK);
    EXPECT_EQ(db.d.PlanBuild("LOCKED").status, DbStatus::ReadOnly);

    // A folder that cannot be written: the plan says so as the build would.
    const QString fixed = db.file("fixed");
    ASSERT_TRUE(QDir().mkdir(fixed));
    writeFile(fixed + "/t.dbf", before);
    ASSERT_EQ(::chmod(QFile::encodeName(db.tmp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(fixed + "/t.dbf").constData(), 65534, 65534), ::geteuid() == 0 ? 0 : -1);
    ASSERT_EQ(::chmod(QFile::encodeName(fixed).constData(), 0555), 0);
    const int shown = asNobody([&] {
        DbaseDriver d(DbaseDriver::Mode::Folder);
        if (d.OpenDatabase(fixed, "dBASE Folder") != DbStatus::OK || d.SelectTable("T") != DbStatus::OK
            || d.SetFieldList({F("NAME", 1, 8)}) != DbStatus::OK || d.SetIndexList(std::nullopt) != DbStatus::OK)
            return 1;
        const BuildPlan p = d.PlanBuild("T");
        if (p.status == DbStatus::OK || !p.refusal || !p.refusal->contains("no new file can be written"))
            return 2;
        return d.BuildTable("T") == p.status ? 0 : 3;
    });
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fixed).constData(), 0755), 0);

    // A folder its user may not list (as root every folder can be read, so
    // the child gives up root first).
    const QString shut = db.file("shut");
    ASSERT_TRUE(QDir().mkdir(shut));
    writeFile(shut + "/t.dbf", before);
    ASSERT_EQ(::chmod(QFile::encodeName(db.tmp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shut).constData(), 0311), 0);
    const int exit = asNobody([&] {
        DbaseDriver d(DbaseDriver::Mode::Folder);
        const qint16 st = d.OpenDatabase(shut, "dBASE Folder");
        if (st != DbStatus::BadFile)
            return 1;
        if (!d.GetErrorText(st).contains("cannot be read"))
            return 2;
        return d.ReadDefinitions().tableNames ? 3 : 0;
    });
    EXPECT_EQ(exit, 0);
}

// A table that is a symbolic link: the file it points to is rebuilt (its
// temporary file beside it), and the link stays a link, also when renamed.
TEST(DbaseFiles, SymbolicLinksAreKept)
{
    Db db;
    ASSERT_TRUE(QDir().mkdir(db.file("real")));
    ASSERT_TRUE(QDir().mkdir(db.file("db")));
    writeFile(db.file("real/data.dbf"), makeDbf({{"NAME", 'C', 5}}, {Rec{{"Ann"}}}));
    ASSERT_EQ(::symlink("../real/data.dbf", QFile::encodeName(db.file("db/t.dbf")).constData()), 0);
    DbaseDriver d(DbaseDriver::Mode::Folder);
    ASSERT_EQ(d.OpenDatabase(db.file("db"), "dBASE Folder"), DbStatus::OK);

    ASSERT_OK(d, build(d, "T", {F("NAME", 1, 5), F("AGE", 2, 3)}));
    EXPECT_TRUE(S_ISLNK(statOf(db.file("db/t.dbf"), false).st_mode));
    EXPECT_EQ(fieldNamesOf(db.file("real/data.dbf")), QStringList({"NAME", "AGE"}));
    EXPECT_EQ(filesIn(db.file("real")), QStringList({"data.dbf"}));

    // Renamed: the link moves, the file stays where it is.
    ASSERT_OK(d, build(d, "T", {F("NAME", 1, 6)}, false, "U"));
    EXPECT_EQ(filesIn(db.file("db")), QStringList({"U.dbf"}));
    char text[256] = {};
    ASSERT_GT(::readlink(QFile::encodeName(db.file("db/U.dbf")).constData(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "../real/data.dbf");
    EXPECT_EQ(fieldNamesOf(db.file("real/data.dbf")), QStringList({"NAME"}));
    EXPECT_EQ(filesIn(db.file("real")), QStringList({"data.dbf"}));

    // A one-file database opened through a link.
    DbaseDriver single(DbaseDriver::Mode::SingleTable);
    ASSERT_EQ(single.OpenDatabase(db.file("db/U.dbf"), "dBASE Table"), DbStatus::OK);
    ASSERT_OK(single, build(single, "U", {F("NAME", 1, 7)}));
    EXPECT_TRUE(S_ISLNK(statOf(db.file("db/U.dbf"), false).st_mode));
    EXPECT_EQ(header(readFile(db.file("real/data.dbf"))).fields[0][1], "7");
}

// A rebuilt table keeps its owner, group and mode, and a memo file made
// for it gets them too.
TEST(DbaseFiles, OwnerAndModeAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    Db db;
    writeFile(db.file("t.dbf"), makeDbf({{"NAME", 'C', 5}}, {Rec{{"Ann"}}}));
    const QByteArray t = QFile::encodeName(db.file("t.dbf"));
    ASSERT_EQ(::chown(t.constData(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(t.constData(), 0640), 0);

    ASSERT_OK(db.d, build(db.d, "T", {F("NAME", 1, 5), F("NOTE", 6, 10)}));
    for (const char *f : {"t.dbf", "t.dbt"}) {
        SCOPED_TRACE(f);
        const struct stat st = statOf(db.file(f));
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 8765u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }

    // Someone who may write the folder but cannot give the file its owner
    // back is refused, and the table stays as it was.
    ASSERT_EQ(::chmod(QFile::encodeName(db.tmp.path()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(t.constData(), 0666), 0);
    const QByteArray before = readFile(db.file("t.dbf"));
    const int exit = asNobody([&] {
        DbaseDriver d(DbaseDriver::Mode::Folder);
        d.OpenDatabase(db.tmp.path(), "dBASE Folder");
        const qint16 st = build(d, "T", {F("NAME", 1, 6), F("NOTE", 6, 10)});
        return st == DbStatus::ReadOnly && d.GetErrorText(st).contains("another user") ? 0 : 1;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(readFile(db.file("t.dbf")), before);
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"t.dbf", "t.dbt"}));
}

// A build holds a lock on its table: another build waits for it, or, when
// the wait runs out, says so and changes nothing.
TEST(DbaseFiles, ABuildHoldsItsTableLocked)
{
    Db db;
    const QByteArray before = makeDbf({{"NAME", 'C', 5}}, {Rec{{"Ann"}}});
    writeFile(db.file("t.dbf"), before);
    int held = ::open(QFile::encodeName(db.file("t.dbf")).constData(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    db.d.SetLockWait(50);
    EXPECT_EQ(build(db.d, "T", {F("NAME", 1, 8)}), DbStatus::Busy);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::Busy).contains("locked by another program"));
    EXPECT_EQ(db.d.DeleteTable("T"), DbStatus::Busy);
    EXPECT_EQ(readFile(db.file("t.dbf")), before);
    ::close(held);

    // A temporary file is a leftover only once no build holds it.
    const QString left = db.file("t.dbf.AbC123.vodbtmp");
    writeFile(left, "being written");
    held = ::open(QFile::encodeName(left).constData(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_OK(db.d, build(db.d, "T", {F("NAME", 1, 8)}));
    EXPECT_TRUE(QFileInfo::exists(left));
    ::close(held);
    ASSERT_OK(db.d, build(db.d, "T", {F("NAME", 1, 9)}));
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"t.dbf"}));
}

// Two builds of one table at once: each says what happened, and the table
// ends up as the one that finished last built it, with every record.
TEST(DbaseFiles, TwoBuildsAtOnceBothTellTheTruth)
{
    Db db;
    const int records = 20000;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        writeFile(db.file("t.dbf"), bigTable(records));
        // Each child prints its name to a pipe the moment its build returns.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        QList<pid_t> children;
        for (const char *extra : {"A", "B"}) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(fds[0]);
                DbaseDriver d(DbaseDriver::Mode::Folder);
                d.OpenDatabase(db.tmp.path(), "dBASE Folder");
                d.SetProgressCallback([](qint64, qint64) { ::usleep(100 * 1000); });
                const qint16 st = build(d, "T", {F("ID", 2, 8), F("NAME", 1, 20), F(extra, 1, 1)});
                if (st == DbStatus::OK)
                    (void)!::write(fds[1], extra, 1);
                ::_exit(st);
            }
            children.append(child);
        }
        ::close(fds[1]);
        QList<int> statuses;
        for (pid_t c : children) {
            int status = 0;
            ::waitpid(c, &status, 0);
            statuses.append(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        char order[3] = {};
        const ssize_t n = ::read(fds[0], order, 2);
        ::close(fds[0]);
        for (int st : statuses)
            EXPECT_TRUE(st == DbStatus::OK || st == DbStatus::Busy) << st;
        ASSERT_GE(n, 1);
        const QString last = QString::fromLatin1(order + n - 1, 1);
        EXPECT_EQ(fieldNamesOf(db.file("t.dbf")), QStringList({"ID", "NAME", last}));
        EXPECT_EQ(header(readFile(db.file("t.dbf"))).records, quint32(records));
        EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"t.dbf"}));
    }
}

// A rename killed half way leaves the new name's companions as links to the
// old table's files. They are never adopted by another table of that name;
// the rename itself, tried again, finishes.
TEST(DbaseFiles, LeftoversOfAKilledRename)
{
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "rename tried again" : "new table of that name");
        Db db;
        writeFile(db.file("old.dbf"), bigTable(40000, {{"ID", 'N', 8}, {"NAME", 'C', 20}, {"NOTE", 'M', 10}}));
        const QByteArray memo = makeDbt({"kept"});
        writeFile(db.file("old.dbt"), memo);
        writeFile(db.file("old.cpg"), "UTF-8");
        const pid_t child = ::fork();
        if (child == 0) {
            DbaseDriver d(DbaseDriver::Mode::Folder);
            d.OpenDatabase(db.tmp.path(), "dBASE Folder");
            d.SetProgressCallback([](qint64 done, qint64 total) {
                if (done > total / 2)
                    ::kill(::getpid(), SIGKILL);
            });
            build(d, "OLD", {F("ID", 2, 8), F("NAME", 1, 20), F("NOTE", 6, 10)}, false, "NEW");
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(statOf(db.file("NEW.dbt")).st_ino, statOf(db.file("old.dbt")).st_ino);

        if (retry) {
            ASSERT_OK(db.d, build(db.d, "OLD", {F("ID", 2, 8), F("NAME", 1, 20), F("NOTE", 6, 10)}, false, "NEW"));
            EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"NEW.cpg", "NEW.dbf", "NEW.dbt"}));
            EXPECT_EQ(readFile(db.file("NEW.dbt")), memo);
            continue;
        }
        ASSERT_OK(db.d, build(db.d, "NEW", {F("TEXT", 6, 10)}, true));
        // (The killed build's temporary file is the old table's to clear.)
        const QStringList files = filesIn(db.tmp.path()).filter(QRegularExpression("^(?!old\\.dbf\\..*\\.vodbtmp$)"));
        EXPECT_EQ(files, QStringList({"NEW.dbf", "NEW.dbt", "old.cpg", "old.dbf", "old.dbt"}));
        EXPECT_NE(statOf(db.file("NEW.dbt")).st_ino, statOf(db.file("old.dbt")).st_ino);
        EXPECT_EQ(readFile(db.file("NEW.dbt")), makeDbt({}));
        EXPECT_EQ(readFile(db.file("old.dbt")), memo);
        EXPECT_EQ(statOf(db.file("old.dbt")).st_nlink, 1u);
    }
}

// A shapefile's attribute table takes its geometry, index and projection
// files along when renamed, or the rename is refused naming the file in
// the way.
TEST(DbaseFiles, RenamingAShapefilesTableMovesEverySibling)
{
    const QStringList siblings = {"shp", "shx", "prj", "qix", "sbn", "sbx", "cpg", "dbt", "shp.xml"};
    Db db;
    writeFile(db.file("roads.dbf"), makeDbf({{"ID", 'N', 4}, {"NOTE", 'M', 10}}, {Rec{{"1", "1"}}}, 0x83));
    for (const QString &ext : siblings)
        writeFile(db.file("roads." + ext), ext == "dbt" ? makeDbt({"a note"}) : ("content of " + ext).toLatin1());
    writeFile(db.file("streets.shp"), "in the way");
    const QStringList before = filesIn(db.tmp.path());

    EXPECT_EQ(build(db.d, "ROADS", {F("ID", 2, 4), F("NOTE", 6, 10)}, false, "STREETS"), DbStatus::AlreadyExists);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::AlreadyExists).contains("\"streets.shp\""));
    EXPECT_EQ(filesIn(db.tmp.path()), before);
    QFile::remove(db.file("streets.shp"));

    ASSERT_OK(db.d, build(db.d, "ROADS", {F("ID", 2, 4), F("NOTE", 6, 10)}, false, "STREETS"));
    QStringList expected{"STREETS.dbf"};
    for (const QString &ext : siblings)
        expected.append("STREETS." + ext);
    expected.sort();
    EXPECT_EQ(filesIn(db.tmp.path()), expected);
    EXPECT_EQ(readFile(db.file("STREETS.prj")), "content of prj");
    const Read r = dbfread(db.file("STREETS.dbf"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.records, (QList<QStringList>{{"1", "a note"}}));
}

// A deleted shapefile table's geometry stays and is named; no new table of
// that name (built or copied) takes it over.
TEST(DbaseFiles, AShapefilesGeometryOutlivesItsTableAndIsNotTakenOver)
{
    Db db;
    writeFile(db.file("roads.dbf"), makeDbf({{"ID", 'N', 4}}, {Rec{{"1"}}}));
    for (const char *ext : {"shp", "shx", "prj"})
        writeFile(db.file(QStringLiteral("roads.") + ext), "geometry");

    EXPECT_EQ(db.d.DeleteTable("ROADS"), DbStatus::Warning);
    EXPECT_EQ(db.d.GetErrorText(DbStatus::Warning),
              "Table \"ROADS\" was deleted; roads.shp, roads.shx, roads.prj stayed in the folder. A new table of that "
              "name is refused while they are there.");
    const QStringList left = filesIn(db.tmp.path());
    EXPECT_EQ(left, QStringList({"roads.prj", "roads.shp", "roads.shx"}));

    EXPECT_EQ(build(db.d, "ROADS", {F("OWNER", 1, 10)}, true), DbStatus::AlreadyExists);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::AlreadyExists).contains("\"roads.shp\", which would become part of it"));
    ASSERT_EQ(db.d.CreateTable("ROADS"), DbStatus::OK);
    ASSERT_EQ(db.d.SetFieldList({F("OWNER", 1, 10)}), DbStatus::OK);
    ASSERT_EQ(db.d.SetIndexList(std::nullopt), DbStatus::OK);
    const BuildPlan p = db.d.PlanBuild("ROADS");
    EXPECT_EQ(p.status, DbStatus::AlreadyExists);
    EXPECT_EQ(filesIn(db.tmp.path()), left);
}

// The sentence of a failed build outlives the calls that follow it, such as
// the reload after a failed save.
TEST(DbaseFiles, ErrorTextOfEachStatusOutlivesLaterCalls)
{
    Db db;
    writeFile(db.file("t.dbf"), makeDbf({{"NAME", 'C', 10}}, {Rec{{"Annabel"}}}));
    ASSERT_EQ(build(db.d, "T", {F("NAME", 1, 3)}), DbStatus::DataLoss);
    EXPECT_EQ(db.d.SelectTable("NOPE"), DbStatus::NotFound);
    ASSERT_TRUE(db.d.ReadDefinitions().tableNames);
    ASSERT_EQ(db.d.SelectTable("T"), DbStatus::OK);
    EXPECT_EQ(db.d.GetErrorText(DbStatus::DataLoss),
              "Table \"T\" was not built, nothing was changed: the field \"NAME\" cannot become Character(3): 1 "
              "record holds values that would not fit (for example \"Annabel\").");
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::NotFound).contains("\"NOPE\""));
}

// A file name in the bytes of a Windows code page (an unpacked archive) is a
// table like any other: listed, found as a listing shows it, rebuilt in place.
TEST(DbaseFiles, AFileNameThatIsNoUtf8IsATableLikeAnyOther)
{
    Db db;
    const QByteArray raw = QFile::encodeName(db.tmp.path()) + "/M\xfcller.dbf";
    {
        QFile f;
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        f.write(makeDbf({{"NAME", 'C', 8}}, {Rec{{"Anna"}}}));
    }
    const Definitions defs = db.d.ReadDefinitions();
    ASSERT_TRUE(defs.tableNames);
    ASSERT_EQ(defs.tableNames->size(), 1);
    EXPECT_EQ(Names::Shown(defs.tableNames->at(0)), QStringLiteral("M\uFFFDller"));
    ASSERT_TRUE(defs.fields.value(0));

    ASSERT_OK(db.d, build(db.d, QStringLiteral("M\uFFFDller"), {F("NAME", 1, 8), F("CITY", 1, 10)}));
    // Rebuilt under its own bytes, with its record.
    QByteArray bytes;
    {
        QFile f;
        const int fd = ::open(raw.constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        bytes = f.readAll();
    }
    EXPECT_EQ(header(bytes).names, (QList<QByteArray>{"NAME", "CITY"}));
    EXPECT_EQ(column(bytes, 0), QList<QByteArray>{"Anna    "});
    // Nothing beside it (QDir does not list such names).
    int entries = 0;
    if (DIR *d = ::opendir(QFile::encodeName(db.tmp.path()).constData())) {
        while (const dirent *e = ::readdir(d))
            entries += e->d_name[0] != '.';
        ::closedir(d);
    }
    EXPECT_EQ(entries, 1);
}

// A name means the file spelt exactly so; otherwise the only one that
// differs in letter case; with several such, none.
TEST(DbaseFiles, TableNamesMatchExactSpellingFirst)
{
    Db db;
    writeFile(db.file("abc.dbf"), makeDbf({{"LOWER", 'C', 1}}, {}));
    writeFile(db.file("ABC.dbf"), makeDbf({{"UPPER", 'C', 1}}, {}));
    writeFile(db.file("\xc3\xa9t\xc3\xa9.dbf"), makeDbf({{"SUMMER", 'C', 1}}, {}));
    ASSERT_OK(db.d, build(db.d, "abc", {F("LOWER", 1, 2)}));
    EXPECT_EQ(header(readFile(db.file("abc.dbf"))).fields[0][1], "2");
    EXPECT_EQ(header(readFile(db.file("ABC.dbf"))).fields[0][1], "1");
    EXPECT_EQ(db.d.SelectTable("Abc"), DbStatus::Failed);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::Failed).contains("More than one file"));
    // Letter case outside ASCII folds too.
    ASSERT_OK(db.d, build(db.d, QString::fromUtf8("\xc3\x89T\xc3\x89"), {F("SUMMER", 1, 3)}));
    EXPECT_EQ(header(readFile(db.file("\xc3\xa9t\xc3\xa9.dbf"))).fields[0][1], "3");
}
