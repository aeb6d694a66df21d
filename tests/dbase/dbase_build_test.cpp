// Building tables in real files: new tables, rebuilds that keep every value,
// refusals that change nothing, renames, deletes, the one-file type, and a
// build killed half way.

#include "DbfTestUtil.h"

#include <QRegularExpression>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace dbtest;

namespace {

const QList<TF> kPeople = {{"NAME", 'C', 10}, {"QTY", 'N', 6, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}, {"CODE", 'C', 5}};

QList<Rec> people()
{
    return {
        Rec{{"Ann", "1.50", "19991231", "T", "00123"}},
        Rec{{"Bob", "-2.25", "20000101", "F", "42"}, true},
        Rec{{"Cy", "", "", "", ""}},
        Rec{{"Dee", "100.00", "20240229", "Y", "7"}},
    };
}

struct Db {
    QTemporaryDir tmp;
    DbaseDriver d{DbaseDriver::Mode::Folder};
    QString file(const QString &n) const { return tmp.filePath(n); }
    Db() { EXPECT_EQ(d.OpenDatabase(tmp.path(), "dBASE Folder"), DbStatus::OK); }
};

} // namespace

TEST(DbaseBuild, NewTableIsWrittenAsNameDotDbfAndReadsElsewhere)
{
    Db db;
    ASSERT_OK(db.d, build(db.d, "CUSTOMER",
                          {F("ID", 2, 8), F("NAME", 1, 30), F("JOINED", 4, 8), F("ACTIVE", 5, 1),
                           F("RATE", 3, 10, 4), F("NOTES", 6, 10)},
                          true));
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"CUSTOMER.dbf", "CUSTOMER.dbt"}));
    const Definitions defs = db.d.ReadDefinitions();
    ASSERT_EQ(defs.tableNames, QStringList({"CUSTOMER"}));
    ASSERT_TRUE(defs.fields[0]);
    EXPECT_EQ(defs.fields[0]->size(), 6);
    EXPECT_EQ(defs.fields[0]->at(4), F("RATE", 3, 10, 4));
    EXPECT_EQ(defs.fields[0]->at(5), F("NOTES", 6, 10));

    const Read r = dbfread(db.file("CUSTOMER.dbf"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.fields, (QList<QStringList>{{"ID", "N", "8", "0"},
                                            {"NAME", "C", "30", "0"},
                                            {"JOINED", "D", "8", "0"},
                                            {"ACTIVE", "L", "1", "0"},
                                            {"RATE", "F", "10", "4"},
                                            {"NOTES", "M", "10", "0"}}));
    EXPECT_TRUE(r.records.isEmpty());
    // Building it again under its own name, or a new one over it, is refused.
    EXPECT_EQ(db.d.CreateTable("customer"), DbStatus::AlreadyExists);
}

TEST(DbaseBuild, RebuildKeepsValuesDeletedRecordsCodePageAndMemoBlocks)
{
    Db db;
    QList<TF> fields = kPeople;
    fields.append({"MEMO", 'M', 10});
    QList<Rec> recs = people();
    recs[0].values.append("1");
    recs[1].values.append("2");
    writeFile(db.file("people.dbf"), makeDbf(fields, recs, 0x83, 0x57));
    const QByteArray memo = makeDbt({"first note", "second note"});
    writeFile(db.file("people.dbt"), memo);
    writeFile(db.file("people.cpg"), "1252\n");

    std::vector<std::pair<qint64, qint64>> progress;
    db.d.SetProgressCallback([&](qint64 done, qint64 total) { progress.emplace_back(done, total); });
    // Reordered, one field dropped (OK), one widened (NAME), one added (EXTRA),
    // QTY given more room and another decimal place.
    ASSERT_OK(db.d, build(db.d, "PEOPLE",
                          {F("MEMO", 6, 10), F("QTY", 2, 9, 3), F("EXTRA", 1, 4), F("NAME", 1, 20), F("BORN", 4, 8),
                           F("CODE", 1, 5)}));

    // Same file names; no leftovers; memo file and code page file untouched.
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"people.cpg", "people.dbf", "people.dbt"}));
    EXPECT_EQ(readFile(db.file("people.dbt")), memo);
    EXPECT_EQ(readFile(db.file("people.cpg")), "1252\n");
    const QByteArray built = readFile(db.file("people.dbf"));
    EXPECT_EQ(quint8(built[0]), 0x83);
    EXPECT_EQ(quint8(built[29]), 0x57);
    // The memo block numbers stand as they were, byte for byte.
    const int headerLength = 32 + 6 * 32 + 1;
    const int recordLength = 1 + 10 + 9 + 4 + 20 + 8 + 5;
    EXPECT_EQ(built.mid(headerLength + 1, 10), QByteArray("         1"));
    EXPECT_EQ(built.mid(headerLength + recordLength + 1, 10), QByteArray("         2"));
    EXPECT_EQ(built.at(headerLength + recordLength), '*');
    EXPECT_EQ(built.size(), headerLength + 4 * recordLength + 1);
    EXPECT_EQ(built.back(), '\x1a');

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(4), qint64(4)));

    const Read r = dbfread(db.file("people.dbf"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.records, (QList<QStringList>{{"first note", "1.5", "", "Ann", "1999-12-31", "00123"},
                                             {"", "", "", "Cy", "", ""},
                                             {"", "100.0", "", "Dee", "2024-02-29", "7"}}));
    EXPECT_EQ(r.deleted, (QList<QStringList>{{"second note", "-2.25", "", "Bob", "2000-01-01", "42"}}));
}

// A dBASE IV table stays one through a rebuild: its memo file has blocks of
// its own size with a length before each text, which a program that takes
// the table for dBASE III (0x83) would read as other texts.
TEST(DbaseBuild, DbaseFourMemoTableKeepsItsVersionAndMemoBlocks)
{
    Db db;
    writeFile(db.file("notes.dbf"), makeDbf({{"ID", 'N', 3}, {"NOTE", 'M', 10}},
                                            {Rec{{"1", "1"}}, Rec{{"2", ""}}, Rec{{"3", "3"}}}, 0x8B));
    const QByteArray memo = makeDbt4({QByteArray(70, 'x'), "short"}, 64); // blocks 1-2 and 3
    writeFile(db.file("notes.dbt"), memo);
    const QList<QByteArray> blocks = column(readFile(db.file("notes.dbf")), 1);

    ASSERT_OK(db.d, build(db.d, "NOTES", {F("ID", 2, 3), F("NOTE", 6, 10), F("EXTRA", 1, 4)}));
    const QByteArray built = readFile(db.file("notes.dbf"));
    EXPECT_EQ(quint8(built[0]), 0x8B);
    EXPECT_EQ(header(built).names, (QList<QByteArray>{"ID", "NOTE", "EXTRA"}));
    EXPECT_EQ(column(built, 1), blocks);
    EXPECT_EQ(readFile(db.file("notes.dbt")), memo);
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"notes.dbf", "notes.dbt"}));

    std::unique_ptr<RecordSource> source;
    ASSERT_EQ(db.d.OpenRecordSource(&source), DbStatus::OK);
    std::unique_ptr<RecordReader> reader;
    ASSERT_EQ(source->Open("notes", &reader), DbStatus::OK) << source->ErrorText().toStdString();
    QList<QByteArray> notes;
    CopyRow row;
    qint16 st = 0;
    while ((st = reader->Next(row)) == 1)
        notes.append(QByteArray::fromStdString(row[1].text));
    EXPECT_EQ(st, 0) << reader->ErrorText().toStdString();
    EXPECT_EQ(notes, (QList<QByteArray>{QByteArray(70, 'x'), "", "short"}));
}

TEST(DbaseBuild, TypeChangesThatKeepEveryValueGoThrough)
{
    Db db;
    writeFile(db.file("t.dbf"), makeDbf({{"A", 'C', 8}, {"B", 'N', 8, 2}, {"C", 'D', 8}, {"D", 'C', 3}, {"E", 'N', 3}},
                                        {Rec{{"12.5", "3.10", "20200102", "t", "7"}}, Rec{{"", "", "", "", ""}},
                                         Rec{{"-0.25", "-4.00", "19000101", "N", "-12"}}}));
    ASSERT_OK(db.d, build(db.d, "T", {F("A", 2, 6, 2), F("B", 1, 8), F("C", 1, 8), F("D", 5, 1), F("E", 3, 5, 1)}));
    const Read r = dbfread(db.file("t.dbf"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.records, (QList<QStringList>{{"12.5", "3.10", "20200102", "T", "7.0"},
                                             {"", "", "", "", ""},
                                             {"-0.25", "-4.00", "19000101", "F", "-12.0"}}));
    // Numbers are right-aligned with their decimal places filled in.
    EXPECT_EQ(readFile(db.file("t.dbf")).mid(32 + 5 * 32 + 1 + 1, 6), QByteArray(" 12.50"));
}

// A change that would cut or spoil a stored value is refused with the field,
// the number of records (deleted ones aside) and a value, and the file stays
// exactly as it was.
TEST(DbaseBuild, LossyChangesAreRefusedAndChangeNothing)
{
    struct Case {
        const char *what;
        FieldRows fields;
        QStringList mentions;
    };
    const QList<Case> cases = {
        {"shorter character", {F("NAME", 1, 2)},
         {"the field \"NAME\" cannot become Character(2): 2 records hold values that would not fit (for example "
          "\"Ann\")"}},
        // Only the deleted record's value: a rebuild keeps deleted records, so it counts, said apart.
        {"fewer decimals", {F("QTY", 2, 6, 1)},
         {"the field \"QTY\" cannot become Numeric(6,1): 1 deleted record holds values that would not fit (for "
          "example \"-2.25\")"}},
        {"narrower number", {F("QTY", 2, 4, 2)}, {"\"QTY\"", "1 record holds", "\"100.00\""}},
        {"text into numeric", {F("NAME", 2, 10)}, {"\"NAME\"", "3 records", "Numeric(10,0)"}},
        {"leading zeros into numeric", {F("CODE", 2, 5)}, {"\"CODE\"", "1 record holds", "\"00123\""}},
        {"date into logical", {F("BORN", 5, 1)}, {"\"BORN\"", "2 records", "Logical"}},
        {"numbers into date", {F("QTY", 4, 8)}, {"\"QTY\"", "2 records"}},
        {"two fields at once", {F("NAME", 1, 2), F("CODE", 4, 8)}, {"\"NAME\"", "\"CODE\"", "2 records"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        const QByteArray before = makeDbf(kPeople, people());
        writeFile(db.file("people.dbf"), before);
        EXPECT_EQ(build(db.d, "PEOPLE", c.fields), DbStatus::DataLoss);
        const QString text = db.d.GetErrorText(DbStatus::DataLoss);
        for (const QString &m : c.mentions)
            EXPECT_TRUE(text.contains(m)) << text.toStdString() << " lacks " << m.toStdString();
        EXPECT_EQ(readFile(db.file("people.dbf")), before);
        EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"people.dbf"}));
    }
}

// The value a refusal shows reads as the table's code page says.
TEST(DbaseBuild, ARefusalShowsItsValueInTheTablesCodePage)
{
    Db db;
    writeFile(db.file("t.dbf"), makeDbf({{"NAME", 'C', 10}}, {Rec{{"\xc4RGER"}}}, 0x03, 0x57));
    EXPECT_EQ(build(db.d, "T", {F("NAME", 1, 3)}), DbStatus::DataLoss);
    EXPECT_EQ(db.d.GetErrorText(DbStatus::DataLoss),
              QString::fromUtf8("Table \"T\" was not built, nothing was changed: the field \"NAME\" cannot become "
                                "Character(3): 1 record holds values that would not fit (for example \"\xc3\x84RGER\")."));
}

TEST(DbaseBuild, MemoFieldsCannotTurnIntoValues)
{
    Db db;
    writeFile(db.file("m.dbf"), makeDbf({{"ID", 'N', 3}, {"NOTE", 'M', 10}}, {Rec{{"1", "1"}}, Rec{{"2", ""}}}, 0x83));
    writeFile(db.file("m.dbt"), makeDbt({"a note"}));
    EXPECT_EQ(build(db.d, "M", {F("ID", 2, 3), F("NOTE", 1, 10)}), DbStatus::DataLoss);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::DataLoss).contains("1 record holds"));
    // Dropping the memo field is a choice, not a loss; the memo file stays.
    ASSERT_OK(db.d, build(db.d, "M", {F("ID", 2, 3)}));
    EXPECT_EQ(quint8(readFile(db.file("m.dbf"))[0]), 0x03);
    EXPECT_TRUE(QFileInfo::exists(db.file("m.dbt")));
}

TEST(DbaseBuild, AddingTheFirstMemoFieldMakesAMemoFile)
{
    Db db;
    writeFile(db.file("t.DBF"), makeDbf({{"ID", 'N', 3}}, {Rec{{"1"}}}));
    ASSERT_OK(db.d, build(db.d, "T", {F("ID", 2, 3), F("NOTE", 6, 10)}));
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"t.DBF", "t.DBT"}));
    const Read r = dbfread(db.file("t.DBF"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.records, (QList<QStringList>{{"1", ""}}));
}

TEST(DbaseBuild, RenameMovesTheTableWithItsCompanions)
{
    Db db;
    writeFile(db.file("old.dbf"), makeDbf({{"ID", 'N', 3}, {"NOTE", 'M', 10}}, {Rec{{"1", "1"}}}, 0x83, 0x03));
    writeFile(db.file("old.dbt"), makeDbt({"kept"}));
    writeFile(db.file("old.cpg"), "437");
    writeFile(db.file("other.dbf"), makeDbf({{"X", 'C', 1}}, {}));

    // A name taken by another table is refused, in any letter case.
    EXPECT_EQ(build(db.d, "OLD", {F("ID", 2, 3), F("NOTE", 6, 10)}, false, "OTHER"), DbStatus::AlreadyExists);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::AlreadyExists).contains("\"OTHER\""));
    // A stray memo file under the new name would join the table: refused.
    writeFile(db.file("NEW.dbt"), "stray");
    EXPECT_EQ(build(db.d, "OLD", {F("ID", 2, 3), F("NOTE", 6, 10)}, false, "NEW"), DbStatus::AlreadyExists);
    EXPECT_TRUE(db.d.GetErrorText(DbStatus::AlreadyExists).contains("NEW.dbt"));
    QFile::remove(db.file("NEW.dbt"));
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"old.cpg", "old.dbf", "old.dbt", "other.dbf"}));

    ASSERT_OK(db.d, build(db.d, "OLD", {F("ID", 2, 3), F("NOTE", 6, 10)}, false, "NEW"));
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"NEW.cpg", "NEW.dbf", "NEW.dbt", "other.dbf"}));
    EXPECT_EQ(readFile(db.file("NEW.cpg")), "437");
    EXPECT_EQ(quint8(readFile(db.file("NEW.dbf"))[29]), 0x03);
    const Read r = dbfread(db.file("NEW.dbf"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.records, (QList<QStringList>{{"1", "kept"}}));
    EXPECT_EQ(db.d.ReadDefinitions().tableNames, QStringList({"NEW", "other"}));

    // A table whose name differs only in letter case keeps its file.
    ASSERT_OK(db.d, build(db.d, "other", {F("X", 1, 2)}, false, "OTHER"));
    EXPECT_TRUE(QFileInfo::exists(db.file("other.dbf")));
}

TEST(DbaseBuild, DeleteRemovesTheFileAndItsCompanions)
{
    Db db;
    writeFile(db.file("Gone.DBF"), makeDbf({{"ID", 'N', 3}}, {}));
    writeFile(db.file("Gone.dbt"), makeDbt({}));
    writeFile(db.file("gone.CPG"), "437");
    writeFile(db.file("Gone.DBF.vodbtmp"), "left over");
    writeFile(db.file("Gone2.dbf"), makeDbf({{"ID", 'N', 3}}, {}));
    EXPECT_EQ(db.d.DeleteTable("missing"), DbStatus::NotFound);
    ASSERT_EQ(db.d.DeleteTable("GONE"), DbStatus::OK);
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"Gone2.dbf"}));
}

TEST(DbaseBuild, OneFileTableIsNamedAfterItsFile)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath("ledger.dat");
    DbaseDriver d(DbaseDriver::Mode::SingleTable);
    ASSERT_EQ(d.CreateDatabase(file, "dBASE Table"), DbStatus::OK);
    EXPECT_EQ(d.GetSingleTableName(), "ledger");
    EXPECT_EQ(d.CreateTable("OTHER"), DbStatus::BadName);
    ASSERT_OK(d, build(d, "LEDGER", {F("AMOUNT", 2, 10, 2)}, true));
    EXPECT_EQ(filesIn(tmp.path()), QStringList({"ledger.dat"}));
    const Definitions defs = d.ReadDefinitions();
    ASSERT_EQ(defs.tableNames, QStringList({"ledger"}));
    ASSERT_TRUE(defs.fields[0]);

    // Reopened, it rebuilds in place of itself but cannot be renamed.
    DbaseDriver again(DbaseDriver::Mode::SingleTable);
    ASSERT_EQ(again.OpenDatabase(file, "dBASE Table"), DbStatus::OK);
    EXPECT_EQ(build(again, "LEDGER", {F("AMOUNT", 2, 12, 2)}, false, "BOOKS"), DbStatus::Unsupported);
    EXPECT_TRUE(again.GetErrorText(DbStatus::Unsupported).contains("\"BOOKS\""));
    ASSERT_OK(again, build(again, "LEDGER", {F("AMOUNT", 2, 12, 2)}));
    const Read r = dbfread(file);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.fields, (QList<QStringList>{{"AMOUNT", "N", "12", "2"}}));

    ASSERT_EQ(again.DeleteTable("ledger"), DbStatus::OK);
    EXPECT_TRUE(filesIn(tmp.path()).isEmpty());
    EXPECT_EQ(again.ReadDefinitions().tableNames, QStringList());
}

TEST(DbaseBuild, OrderOfCallsIsChecked)
{
    Db db;
    EXPECT_EQ(db.d.BuildTable("T"), DbStatus::NoTable);
    EXPECT_EQ(db.d.SetFieldList({F("A", 1, 1)}), DbStatus::NoTable);
    ASSERT_EQ(db.d.CreateTable("T"), DbStatus::OK);
    EXPECT_EQ(db.d.BuildTable("T"), DbStatus::NoTable); // no fields yet
    EXPECT_EQ(db.d.SelectTable("NOPE"), DbStatus::NotFound);
    EXPECT_EQ(db.d.CreateTable("../escape"), DbStatus::BadName);
    EXPECT_EQ(db.d.CreateTable(".hidden"), DbStatus::BadName);
    db.d.CloseDatabase();
    EXPECT_EQ(db.d.CreateTable("T"), DbStatus::NotOpen);
}

// dBASE tables hold no design: each part of one is refused in words naming
// the field, an empty one is taken, and reading gives none.
TEST(DbaseBuild, ADesignIsRefusedNamingTheField)
{
    Db db;
    ASSERT_EQ(db.d.CreateTable("T"), DbStatus::OK);
    ASSERT_EQ(db.d.SetFieldList({F("A", 1, 5), F("B", 2, 5)}), DbStatus::OK);
    EXPECT_EQ(db.d.SetTableDesign({}), DbStatus::OK);
    const struct {
        std::function<void(TableDesign &)> set;
        const char *said;
    } cases[] = {
        {[](TableDesign &d) { d.required = {"A"}; },
         "dBASE tables have no required fields: the field \"A\" of the table \"T\" cannot be made required."},
        {[](TableDesign &d) { d.defaults.insert("B", {FieldDefault::Kind::Value, "1"}); },
         "dBASE tables have no defaults: the field \"B\" of the table \"T\" cannot have one."},
        {[](TableDesign &d) { d.key = {"A"}; },
         "dBASE tables have no primary key: the field \"A\" of the table \"T\" cannot be one."},
        {[](TableDesign &d) { d.indexes = {IndexDesign{"ix", true, {{"B", true}}, false, std::nullopt}}; },
         "dBASE tables have no index here: the index \"ix\" on the field \"B\" of the table \"T\" cannot be made."},
    };
    for (const auto &c : cases) {
        TableDesign d;
        c.set(d);
        const qint16 st = db.d.SetTableDesign(d);
        EXPECT_EQ(st, DbStatus::Unsupported);
        EXPECT_EQ(db.d.GetErrorText(st), c.said);
    }
    ASSERT_EQ(db.d.BuildTable("T"), DbStatus::OK);
    ASSERT_EQ(db.d.SelectTable("T"), DbStatus::OK);
    EXPECT_FALSE(db.d.GetTableDesign());
    const Definitions defs = db.d.ReadDefinitions();
    for (const auto &d : defs.designs)
        EXPECT_FALSE(d);
}

// A build killed half way leaves the old table whole; its temporary file is
// ignored when reading and cleared by the next build.
TEST(DbaseBuild, KillInTheMiddleLeavesTheOldTableWhole)
{
    Db db;
    QList<Rec> recs;
    const int n = 120000;
    recs.reserve(n);
    for (int i = 0; i < n; ++i)
        recs.append(Rec{{QByteArray::number(i), "name " + QByteArray::number(i)}, i % 7 == 0});
    const QByteArray before = makeDbf({{"ID", 'N', 8}, {"NAME", 'C', 20}}, recs);
    writeFile(db.file("big.dbf"), before);
    const FieldRows wider = {F("ID", 2, 8), F("NAME", 1, 20), F("ADDED", 1, 10)};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DbaseDriver d(DbaseDriver::Mode::Folder);
        d.OpenDatabase(db.tmp.path(), "dBASE Folder");
        d.SetProgressCallback([](qint64 done, qint64 total) {
            if (done > total / 2)
                ::kill(::getpid(), SIGKILL);
        });
        build(d, "BIG", wider);
        ::_exit(3); // the build finished: the kill never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(readFile(db.file("big.dbf")), before);
    const QStringList files = filesIn(db.tmp.path());
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    EXPECT_EQ(files[0], "big.dbf");
    EXPECT_TRUE(QRegularExpression("^big\\.dbf\\.[A-Za-z0-9]{6}\\.vodbtmp$").match(files[1]).hasMatch()) << files[1].toStdString();
    EXPECT_GT(QFileInfo(db.file(files[1])).size(), 0);
    const Definitions defs = db.d.ReadDefinitions();
    EXPECT_EQ(defs.tableNames, QStringList({"big"}));

    ASSERT_OK(db.d, build(db.d, "BIG", wider));
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"big.dbf"}));
    const QByteArray after = readFile(db.file("big.dbf"));
    const int recordLength = 1 + 8 + 20 + 10;
    EXPECT_EQ(after.size(), 32 + 3 * 32 + 1 + qint64(n) * recordLength + 1);
    // The last record, deleted flag and all.
    const QByteArray last = after.mid(after.size() - 1 - recordLength, recordLength);
    EXPECT_EQ(last, QByteArray(" ") + QByteArray("  119999") + QByteArray("name 119999").leftJustified(20) +
                        QByteArray(10, ' '));
    EXPECT_EQ(after.at(32 + 3 * 32 + 1), '*'); // record 0 was deleted
}

// A folder its user may not write: the build says so, naming the table,
// and writes nothing. Root writes anywhere, so there the build runs as the
// user nobody, who owns the file but not the folder.
TEST(DbaseBuild, ReadOnlyFolderGivesAClearError)
{
    Db db;
    const QByteArray before = makeDbf(kPeople, people());
    writeFile(db.file("people.dbf"), before);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(db.file("people.dbf")).constData(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(db.tmp.path()).constData(), 0555), 0);
    const int exit = asNobody([&] {
        DbaseDriver d(DbaseDriver::Mode::Folder);
        if (d.OpenDatabase(db.tmp.path(), "dBASE Folder") != DbStatus::OK)
            return 1;
        if (build(d, "PEOPLE", {F("NAME", 1, 12)}) != DbStatus::ReadOnly)
            return 2;
        const QString text = d.GetErrorText(DbStatus::ReadOnly);
        return text.contains("\"PEOPLE\"") && text.contains("no new file can be written") ? 0 : 3;
    });
    ASSERT_EQ(::chmod(QFile::encodeName(db.tmp.path()).constData(), 0700), 0);
    if (exit == NoNobody)
        GTEST_SKIP() << "root cannot become the user nobody (65534) here";
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(readFile(db.file("people.dbf")), before);
    EXPECT_EQ(filesIn(db.tmp.path()), QStringList({"people.dbf"}));
}
