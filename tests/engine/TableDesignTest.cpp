// The words plans use for a table's design, and a design following the
// table's fields through renames and removals.
#include "engine/TableDesign.h"

#include "tests/support/PrintQString.h"

#include <gtest/gtest.h>

TEST(TableDesign, FollowsRenamesAndRemovedFields)
{
    TableDesign d;
    d.required = {"A", "B"};
    d.defaults.insert("A", {FieldDefault::Kind::Value, "1"});
    d.defaults.insert("B", {FieldDefault::Kind::CurrentDate, {}});
    d.key = {"A", "C"};
    d.keyName = "t_pkey";
    IndexDesign onB{"ix_b", true, {{"B", false}}, false, std::nullopt};
    IndexDesign onA{"ix_a", false, {{"A", true}}, true, std::nullopt};
    IndexDesign expr{"ix_e", false, {}, false, QString("CREATE INDEX ix_e ON t (lower(b))")};
    d.indexes = {onB, onA, expr};

    // A becomes X; B goes; C stays.
    const TableDesign f = TableDesigns::Follow(d, [](const QString &n) {
        return n == "A" ? QString("X") : n == "B" ? QString() : n;
    });
    EXPECT_EQ(f.required, QStringList({"X"}));
    EXPECT_EQ(f.defaults.size(), 1);
    EXPECT_EQ(f.defaultOf("X").text, "1");
    EXPECT_EQ(f.key, QStringList({"X", "C"}));
    EXPECT_EQ(f.keyName, "t_pkey");
    ASSERT_EQ(f.indexes.size(), 2) << "the index on the removed field goes; the kept one stays";
    EXPECT_EQ(f.indexes[0].fields, IndexRows({{"X", true}}));
    EXPECT_TRUE(f.indexes[1].kept);

    const TableDesign noKey = TableDesigns::Follow(d, [](const QString &n) { return n == "C" ? QString() : n; });
    EXPECT_TRUE(noKey.key.isEmpty()) << "a key without one of its fields is no key";
    EXPECT_TRUE(noKey.keyName.isEmpty());
}

TEST(TableDesign, Words)
{
    EXPECT_EQ(TableDesigns::DefaultText({}), "");
    EXPECT_EQ(TableDesigns::DefaultText({FieldDefault::Kind::Value, "x"}), "x");
    EXPECT_EQ(TableDesigns::DefaultText({FieldDefault::Kind::CurrentDate, {}}), "current date");
    EXPECT_EQ(TableDesigns::DefaultText({FieldDefault::Kind::CurrentDateTime, {}}), "current date-time");
    EXPECT_EQ(TableDesigns::DefaultText({FieldDefault::Kind::Kept, "nextval('s')"}), "nextval('s')");
    EXPECT_EQ(TableDesigns::KeyText({"A", "B"}), "A, B");
    EXPECT_EQ(TableDesigns::IndexText({"i", true, {{"A", true}, {"B", false}}, false, std::nullopt}), "unique A, B DESC");
}
