#include "ui/MainMod.h"

#include <gtest/gtest.h>

using namespace MainMod;

TEST(MainMod, FindBadCharReportsTheFirstInListOrder)
{
    struct Case {
        const char *name;
        bool bad;
        const char *reported;
    };
    const Case cases[] = {
        {"CUST_NO1", false, ""},
        {"CUST NO", true, "<space>"},
        {"A\\B", true, "\\"},
        {"A,B.C", true, "."},      // the full stop stands before the comma in the list
        {"A.B C", true, "<space>"}, // the blank is first in the list
        {"PRICE$", true, "$"},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        QString bad = QStringLiteral("stale");
        EXPECT_EQ(FindBadChar(QString::fromLatin1(c.name), bad), c.bad) << c.name;
        EXPECT_EQ(bad, QString::fromLatin1(c.reported)) << c.name;
    }
}

TEST(MainMod, TextChecks)
{
    EXPECT_FALSE(IsAllDigits(QString()));
    EXPECT_TRUE(IsAllDigits(QStringLiteral("007")));
    EXPECT_FALSE(IsAllDigits(QStringLiteral("-1")));
    EXPECT_FALSE(IsAllDigits(QStringLiteral("1.5")));
    EXPECT_FALSE(IsAllDigits(QStringLiteral(" 1")));

    EXPECT_EQ(StripTrailingSemicolon(QStringLiteral("SQLite Database;")), QStringLiteral("SQLite Database"));
    EXPECT_EQ(StripTrailingSemicolon(QStringLiteral("a;b;")), QStringLiteral("a;b;"));
    EXPECT_EQ(StripTrailingSemicolon(QStringLiteral(";")), QString());
    EXPECT_EQ(StripTrailingSemicolon(QString()), QString());

    EXPECT_EQ(ParentFolder(QStringLiteral("/data/shop/orders.db")), QStringLiteral("/data/shop"));
    EXPECT_EQ(ParentFolder(QStringLiteral("/data/shop/")), QString());
    EXPECT_EQ(ParentFolder(QStringLiteral("orders.db")), QString());
    EXPECT_EQ(ParentFolder(QStringLiteral("/orders.db")), QString());

    EXPECT_TRUE(StatusOK(0));
    EXPECT_FALSE(StatusOK(1));
    EXPECT_FALSE(StatusOK(-1));
}

TEST(MainMod, FieldTypeTextAppendsSizeForVaryingTypes)
{
    FieldTypes = std::make_shared<FieldTypeList>();
    FieldTypes->Add(1, QStringLiteral("Character"), 10, 254, true, false);
    FieldTypes->Add(4, QStringLiteral("Date"), 8, 8, false, false);
    EXPECT_EQ(FieldTypeText(1, 8), QStringLiteral("Character(8)"));
    EXPECT_EQ(FieldTypeText(4, 8), QStringLiteral("Date"));
    EXPECT_THROW(FieldTypeText(99, 1), VbError);
    FieldTypes.reset();
}

TEST(MainMod, LookupsInTheTableBeingEdited)
{
    IndexFields.reset();
    EXPECT_EQ(FindIndexField(QStringLiteral("A")), 0);
    IndexFields = std::make_shared<IndexCollection>();
    for (const char *n : {"CustNo", "Date"}) {
        auto f = std::make_shared<DbIndexField>();
        f->SetName(QString::fromLatin1(n));
        IndexFields->Add(f, f->Name());
    }
    EXPECT_EQ(FindIndexField(QStringLiteral("DATE")), 2);
    EXPECT_EQ(FindIndexField(QStringLiteral("custno")), 1);
    EXPECT_EQ(FindIndexField(QStringLiteral("Other")), 0);
    IndexFields.reset();

    CurTableFields.reset();
    EXPECT_FALSE(FieldNameExists(QStringLiteral("A")));
    CurTableFields = std::make_shared<TFields>();
    QString n = QStringLiteral("Amount");
    CurTableFields->AddTableField(n, 1, 1, 0);
    EXPECT_TRUE(FieldNameExists(QStringLiteral("amount")));
    EXPECT_FALSE(FieldNameExists(QStringLiteral("amounts")));
    CurTableFields.reset();
}

// The engine names a field as it is stored; the windows write it as the
// field list shows it.
TEST(MainMod, FieldsNamedAsTheListShowsThem)
{
    CurTableFields = std::make_shared<TFields>();
    for (const char *stored : {"city", "code", "é", "É"})
        ASSERT_TRUE(CurTableFields->AddStoredField(QString::fromUtf8(stored), 1, 10, 0));
    QString sku = QStringLiteral("sku");
    ASSERT_TRUE(CurTableFields->RenameField(QStringLiteral("CODE"), sku));
    const struct {
        const char *name, *listed;
    } names[] = {
        {"city", "CITY"}, {"CITY", "CITY"}, {"code", "CODE"}, {"SKU", "SKU"},
        {"é", "é"},       {"É", "É"},       {"gone", "GONE"},
    };
    for (const auto &n : names)
        EXPECT_EQ(ListedFieldName(QString::fromUtf8(n.name)), QString::fromUtf8(n.listed)) << n.name;

    const struct {
        const char *engine, *shown;
    } sentences[] = {
        {"The field \"city\" is too short.", "The field \"CITY\" is too short."},
        {"Fields \"city\", \"é\" and \"gone\" repeat; field \"code\" too.",
         "Fields \"CITY\", \"é\" and \"GONE\" repeat; field \"CODE\" too."},
        {"The table \"city\" stays.", "The table \"city\" stays."},
    };
    for (const auto &s : sentences)
        EXPECT_EQ(AsListed(QString::fromUtf8(s.engine)), QString::fromUtf8(s.shown)) << s.engine;
    CurTableFields.reset();
    EXPECT_EQ(AsListed(QStringLiteral("The field \"city\" is too short.")), "The field \"city\" is too short.");
}
