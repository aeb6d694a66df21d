#include "model/DbIndexField.h"
#include "model/FieldTypeList.h"

#include <gtest/gtest.h>

TEST(FieldTypeList, LookupsByPositionDescriptionAndCode)
{
    FieldTypeList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Item(1), nullptr);
    EXPECT_EQ(list.Item(QStringLiteral("Character")), nullptr);
    EXPECT_EQ(list.Item(QString(), 1), nullptr);

    EXPECT_TRUE(list.Add(1, QStringLiteral("Character"), 10, 254, true, false));
    EXPECT_TRUE(list.Add(2, QStringLiteral("Numeric"), 10, 20, true, true));
    EXPECT_TRUE(list.Add(2, QStringLiteral("Money"), 12, 12, false, true)); // code 2 again

    EXPECT_EQ(list.Item(0), nullptr);
    EXPECT_EQ(list.Item(4), nullptr);
    EXPECT_EQ(list.Item(2)->fDesc, QStringLiteral("Numeric"));
    EXPECT_EQ(list.Item(QStringLiteral("nUMERIC"))->fMaxSize, 20);
    EXPECT_EQ(list.Item(QStringLiteral("Ignored"), 2)->fDesc, QStringLiteral("Numeric")); // first with the code
    EXPECT_EQ(list.Item(QString(), 9), nullptr);

    const auto t = list.Item(QStringLiteral("Character"));
    EXPECT_EQ(t->fType, 1);
    EXPECT_EQ(t->fDefSize, 10);
    EXPECT_TRUE(t->fVaryingSize);
    EXPECT_FALSE(t->fDecimalPoint);
}

TEST(FieldTypeList, DuplicateDescriptionKeepsTheFirst)
{
    FieldTypeList list;
    list.Add(1, QStringLiteral("Date"), 8, 8, false, false);
    EXPECT_FALSE(list.Add(7, QStringLiteral("DATE"), 9, 9, true, true));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(QStringLiteral("DATE"))->fType, 1);
    EXPECT_EQ(list.Item(QStringLiteral("date"))->fDefSize, 8);
}

TEST(DbIndexField, OrderTextFollowsAscending)
{
    DbIndexField f;
    EXPECT_EQ(f.Name(), QString());
    EXPECT_FALSE(f.Ascending());
    EXPECT_EQ(f.OrderTxt(), QStringLiteral("Descending"));
    f.SetAscending(true);
    EXPECT_EQ(f.OrderTxt(), QStringLiteral("Ascending"));
    f.SetAscending(false);
    EXPECT_EQ(f.OrderTxt(), QStringLiteral("Descending"));
}

TEST(IndexCollection, KeysAreUniqueWithoutCaseAndSharedByHolders)
{
    auto index = std::make_shared<IndexCollection>();
    auto first = std::make_shared<DbIndexField>();
    first->SetName(QStringLiteral("CustNo"));
    index->Add(first, first->Name());
    auto dup = std::make_shared<DbIndexField>();
    dup->SetName(QStringLiteral("CUSTNO"));
    EXPECT_THROW(index->Add(dup, dup->Name()), VbError);
    EXPECT_EQ(index->Count(), 1);

    IndexCollectionPtr other = index; // the loaded definition and the edited table share it
    auto second = std::make_shared<DbIndexField>();
    second->SetName(QStringLiteral("Date"));
    other->Add(second, second->Name());
    EXPECT_EQ(index->Count(), 2);
    EXPECT_EQ(index->Item(2)->Name(), QStringLiteral("Date"));

    index->Remove(QStringLiteral("custno"));
    EXPECT_EQ(other->Count(), 1);
    EXPECT_EQ(other->Item(1)->Name(), QStringLiteral("Date"));
    other->Remove(1);
    EXPECT_EQ(index->Count(), 0);
    EXPECT_THROW(index->Item(1), VbError);
    EXPECT_THROW(index->Remove(QStringLiteral("date")), VbError);
}
