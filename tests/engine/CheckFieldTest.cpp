// A driver's check of one field says what a build of that field would
// refuse, in the build's own words, on real SQLite and dBASE databases.
#include "engine/DbStatus.h"
#include "engine/DbTypeCatalog.h"
#include "engine/DriverFactory.h"
#include "engine/DriverRegistry.h"
#include "tests/dbase/DbfTestUtil.h"
#include "tests/support/PrintQString.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char *name;
    const char *type; // as the type catalogue describes it
    int length;
    int decimals;
    bool refused;
};

struct DriverCases {
    QString typeName;
    QList<Case> cases;
};

class CheckFieldTest : public ::testing::TestWithParam<DriverCases> {
protected:
    QTemporaryDir dir;
    std::unique_ptr<DbDefDriver> drv;
    FieldTypeRows types;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        DbTypeCatalog catalog;
        catalog.InitCatalog();
        const auto info = catalog.Item(GetParam().typeName);
        ASSERT_TRUE(info);
        drv = DriverFactory::Create(info->DriverProgID());
        const QString location = info->LocationKind() == 1 ? dir.path() : dir.filePath(QStringLiteral("t.db"));
        ASSERT_EQ(drv->CreateDatabase(location, GetParam().typeName), DbStatus::OK);
        types = drv->GetFieldTypes(GetParam().typeName).value_or(FieldTypeRows());
    }

    qint32 code(const char *description) const
    {
        for (const FieldTypeRow &t : types)
            if (t.description == QLatin1String(description))
                return t.code;
        return 99; // a code no type has
    }

    FieldRow row(const Case &c) const { return {QString::fromUtf8(c.name), code(c.type), c.length, c.decimals}; }

    // Builds `table` with KEEP and the field; the build's status.
    qint16 build(const QString &table, const FieldRow &field, bool create)
    {
        const qint16 sel = create ? drv->CreateTable(table) : drv->SelectTable(table);
        if (sel != DbStatus::OK)
            return sel;
        FieldRows fields{{QStringLiteral("KEEP"), code("Character"), 10, 0}};
        if (field.name.compare(QStringLiteral("KEEP"), Qt::CaseInsensitive) != 0)
            fields.append(field);
        if (const qint32 st = drv->SetFieldList(fields); st != DbStatus::OK)
            return qint16(st);
        if (const qint16 st = drv->SetIndexList(std::nullopt); st != DbStatus::OK)
            return st;
        return drv->BuildTable(table);
    }
};

TEST_P(CheckFieldTest, SaysWhatTheBuildRefusesInItsWords)
{
    int n = 0;
    for (const Case &c : GetParam().cases) {
        const FieldRow f = row(c);
        SCOPED_TRACE(QStringLiteral("%1 %2(%3,%4)").arg(f.name, QLatin1String(c.type)).arg(c.length).arg(c.decimals).toStdString());
        // As a field of a new table, and as a new field of an existing one.
        const QString table = QStringLiteral("T%1").arg(++n);
        const QString forNew = drv->CheckField(f, QString());
        EXPECT_EQ(!forNew.isEmpty(), c.refused) << forNew.toStdString();
        ASSERT_EQ(build(table, {QStringLiteral("KEEP"), code("Character"), 10, 0}, true), DbStatus::OK);
        const QString sentence = drv->CheckField(f, table);
        EXPECT_EQ(!sentence.isEmpty(), c.refused) << sentence.toStdString();
        const qint16 st = build(table, f, false);
        const QString refusal = drv->GetErrorText(st);
        EXPECT_EQ(st != DbStatus::OK, c.refused) << refusal.toStdString();
        if (c.refused && st != DbStatus::OK) {
            EXPECT_TRUE(refusal.contains(sentence, Qt::CaseInsensitive))
                << refusal.toStdString() << " / " << sentence.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CheckFieldTest,
    ::testing::Values(DriverCases{QStringLiteral("SQLite Database"),
                                  {{"NAME", "Character", 50, 0, false},
                                   {"EMPTY", "Character", 0, 0, true},
                                   {"HUGE", "Character", 40000, 0, true},
                                   {"PRICE", "Numeric", 10, 2, false},
                                   {"ODD", "Numeric", 5, 6, true},
                                   {"WIDE", "Numeric", 39, 0, true},
                                   {"A_NAME_FAR_LONGER_THAN_DBASE_ALLOWS", "Character", 5, 0, false},
                                   {"WHAT", "no such type", 5, 0, true}}},
                      DriverCases{QStringLiteral("dBASE Folder"),
                                  {{"NAME", "Character", 50, 0, false},
                                   {"LONGERNAMES", "Character", 5, 0, true},
                                   {"EMPTY", "Character", 0, 0, true},
                                   {"HUGE", "Character", 255, 0, true},
                                   {"PRICE", "Numeric", 10, 2, false},
                                   {"NODIGIT", "Numeric", 5, 4, true},
                                   {"DAY", "Date", 8, 0, false},
                                   {"ÄRGER", "Character", 5, 0, true}}}),
    [](const auto &info) { return info.param.typeName.startsWith(QLatin1String("SQLite")) ? "SQLite" : "dBASE"; });

// A stored dBASE field keeps what it has (a width beyond the limits for new
// fields, a name a new field could not take); a new field does not.
TEST(CheckField, AStoredDbaseFieldKeepsWhatItHas)
{
    QTemporaryDir dir;
    dbtest::writeFile(dir.filePath(QStringLiteral("WIDE.dbf")),
                      dbtest::makeDbf({{"BIG", 'N', 30, 2}, {"A-B", 'C', 5}}, {{{"12.50", "x"}}}));
    auto drv = DriverFactory::Create(DriverRegistry::Find(QStringLiteral("dBASE Folder"))->progId);
    ASSERT_EQ(drv->OpenDatabase(dir.path(), QStringLiteral("dBASE Folder")), DbStatus::OK);
    const qint32 numeric = 2, character = 1;
    EXPECT_EQ(drv->CheckField({QStringLiteral("BIG"), numeric, 30, 2}, QStringLiteral("WIDE")), QString());
    EXPECT_EQ(drv->CheckField({QStringLiteral("A-B"), character, 5, 0}, QStringLiteral("WIDE")), QString());
    EXPECT_NE(drv->CheckField({QStringLiteral("BIG2"), numeric, 30, 2}, QStringLiteral("WIDE")), QString());
    EXPECT_NE(drv->CheckField({QStringLiteral("BIG"), numeric, 30, 2}, QString()), QString()) << "in a new table";
    EXPECT_EQ(drv->CheckField({QStringLiteral("BIG"), numeric, 31, 2}, QStringLiteral("WIDE")),
              QStringLiteral("Field BIG: this Numeric field is 1 to 30 wide (its stored width), not 31."));
}

} // namespace
