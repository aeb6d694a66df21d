// A dBASE table is read in one code page for the listing, a build and a
// copy: the one it declares (.cpg first, then its code page byte), or, when
// it declares none, UTF-8 if all its text is UTF-8 and Latin-1 otherwise.
#include "tests/copy/CopyFixture.h"
#include "tests/dbase/DbfTestUtil.h"

namespace {

using namespace copytest;

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Bytes read as Latin-1 reads them, one character a byte.
QString l1(const char *bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

// Each table: a Character field and a Memo field, a live record and a
// deleted one. The field's name as shown, every copied value as SQLite holds
// it, and a build adding a field that leaves every stored byte as it was.
TEST_F(CopyTest, ATableIsReadInOneCodePageForTheListingTheCopyAndABuild)
{
    const char *privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"; // Привет in UTF-8
    struct Case {
        const char *what;
        std::optional<QByteArray> cpg;
        quint8 languageDriver;
        const char *name;              // the Character field's name, stored
        QList<QByteArray> values;      // live, deleted
        QList<QByteArray> memos;       // live, deleted
        QString shown;                 // the name as listed
        QStringList copied;            // the live record's values as SQLite holds them
    };
    const QList<Case> cases = {
        {"code page byte 0x57: Windows 1252", std::nullopt, 0x57, "SUM\x80", {"10 \x80", "x"}, {"\x93q\x94", "x"},
         u("SUM\xe2\x82\xac"), {u("10 \xe2\x82\xac"), u("\xe2\x80\x9cq\xe2\x80\x9d")}},
        {"code page byte 0x03: Windows 1252", std::nullopt, 0x03, "\xc4RGER", {"\xe9t\xe9", "x"}, {"na\xefve", "x"},
         u("\xc3\x84RGER"), {u("\xc3\xa9t\xc3\xa9"), u("na\xc3\xafve")}},
        {"code page byte 0xC9: Windows 1251", std::nullopt, 0xC9, "\xc8\xcc\xdf", {"\xcf\xf0\xe8\xe2\xe5\xf2", "x"},
         {"\xec\xe8\xf0", "x"}, u("\xd0\x98\xd0\x9c\xd0\xaf"), {u(privet), u("\xd0\xbc\xd0\xb8\xd1\x80")}},
        {"a .cpg before the code page byte", QByteArray("ANSI 1251"), 0x57, "\xc8\xcc\xdf",
         {"\xcf\xf0\xe8\xe2\xe5\xf2", "x"}, {"\xec\xe8\xf0", "x"}, u("\xd0\x98\xd0\x9c\xd0\xaf"),
         {u(privet), u("\xd0\xbc\xd0\xb8\xd1\x80")}},
        {"no code page, UTF-8 Cyrillic values", std::nullopt, 0, "NAME", {privet, "x"},
         {"\xd0\xbc\xd0\xb8\xd1\x80", "x"}, u("NAME"), {u(privet), u("\xd0\xbc\xd0\xb8\xd1\x80")}},
        {"no code page, UTF-8 names", std::nullopt, 0, "\xd0\x98\xd0\x9c\xd0\xaf", {"abc", "x"}, {"def", "x"},
         u("\xd0\x98\xd0\x9c\xd0\xaf"), {u("abc"), u("def")}},
        {"a .cpg naming no known code page counts as none", QByteArray("KLINGON"), 0, "NAME", {privet, "x"},
         {"", "x"}, u("NAME"), {u(privet), QString()}},
        {"no code page, Latin-1 bytes that are no UTF-8", std::nullopt, 0, "NAME", {"\xe9t\xe9", "x"},
         {"na\xefve", "x"}, u("NAME"), {u("\xc3\xa9t\xc3\xa9"), u("na\xc3\xafve")}},
        {"no code page, a deleted record's Latin-1 bytes count", std::nullopt, 0, "NAME", {privet, "\xe9t\xe9"},
         {"", "x"}, u("NAME"), {l1(privet), QString()}},
        {"no code page, a memo text's Latin-1 bytes count", std::nullopt, 0, "NAME", {privet, "x"},
         {"na\xefve", "x"}, u("NAME"), {l1(privet), u("na\xc3\xafve")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QList<dbtest::TF> fields{{c.name, 'C', 12}, {"NOTE", 'M', 10}};
        const QByteArray dbf = dbtest::makeDbf(
            fields, {dbtest::Rec{{c.values[0], "1"}}, dbtest::Rec{{c.values[1], "2"}, true}}, 0x83, c.languageDriver);
        const QByteArray dbt = dbtest::makeDbt(c.memos);
        dbtest::writeFile(dir.filePath("T.dbf"), dbf);
        dbtest::writeFile(dir.filePath("T.dbt"), dbt);
        if (c.cpg)
            dbtest::writeFile(dir.filePath("T.cpg"), *c.cpg);

        EXPECT_EQ(definitions(Folder, dir.path()).value("T"),
                  (QStringList{c.shown + " Character(12)", "NOTE Memo"}));

        const QString db = dir.filePath("copy.db");
        const DatabaseCopy::Result r = copy(Folder, dir.path(), Sqlite, db);
        ASSERT_EQ(r.status, DbStatus::OK) << r.error.toStdString();
        EXPECT_EQ(sqliteRows(db, "SELECT name FROM pragma_table_info('T')"), (QStringList{c.shown, "NOTE"}));
        const QStringList rows = sqliteRows(db, "SELECT * FROM T");
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].split('|'), c.copied);

        DbaseDriver d(DbaseDriver::Mode::Folder);
        ASSERT_OK(d, d.OpenDatabase(dir.path(), Folder));
        ASSERT_OK(d, dbtest::build(d, "T", {{c.shown, 1, 12, 0}, {"NOTE", 6, 10, 0}, {"ADDED", 1, 3, 0}}));
        const QByteArray built = dbtest::readFile(dir.filePath("T.dbf"));
        const dbtest::Header h = dbtest::header(built);
        EXPECT_EQ(h.names, (QList<QByteArray>{c.name, "NOTE", "ADDED"}));
        EXPECT_EQ(quint8(built[29]), c.languageDriver);
        const int before = dbtest::header(dbf).headerLength, length = 1 + 12 + 10;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(built.mid(h.headerLength + i * (length + 3), length), dbf.mid(before + i * length, length)) << i;
        EXPECT_EQ(dbtest::readFile(dir.filePath("T.dbt")), dbt);
        EXPECT_EQ(dbtest::readFile(dir.filePath("T.cpg")), c.cpg.value_or("<missing>"));
        EXPECT_EQ(definitions(Folder, dir.path()).value("T").value(0), c.shown + " Character(12)");
    }
}
