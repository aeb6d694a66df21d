#include "model/TFields.h"

#include <gtest/gtest.h>

namespace {

QStringList orderOf(const TFields &f)
{
    QStringList names;
    for (const auto &r : f.GetFields())
        names << r.name;
    return names;
}

TFields withFields(const QStringList &names)
{
    TFields f;
    for (QString n : names)
        EXPECT_TRUE(f.AddTableField(n, 1, 10, 0));
    return f;
}

QStringList walk(TFields &f)
{
    QStringList names;
    QString name;
    for (bool ok = f.GetHead(name); ok; ok = f.GetNext(name))
        names << name;
    EXPECT_EQ(name, QString());
    return names;
}

} // namespace

TEST(TFields, NamesAreStoredInCapitalsAndMatchedWithoutCase)
{
    TFields f;
    QString name = QStringLiteral("custNo");
    EXPECT_TRUE(f.AddTableField(name, 2, 8, 1));
    EXPECT_EQ(name, QStringLiteral("CUSTNO")); // the caller's variable comes back in capitals
    QString again = QStringLiteral("CUSTNO");
    EXPECT_FALSE(f.AddTableField(again, 3, 4, 0));
    EXPECT_EQ(f.FieldCount(), 1);

    qint16 type = -1, length = -1, decimals = -1;
    EXPECT_TRUE(f.FieldExists(QStringLiteral("custno")));
    EXPECT_TRUE(f.GetField(QStringLiteral("custno"), type, length, decimals));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(decimals, 1);

    QString changed = QStringLiteral("custno");
    EXPECT_TRUE(f.ChangeTableField(changed, 5, 12, 3));
    EXPECT_EQ(changed, QStringLiteral("CUSTNO"));
    EXPECT_TRUE(f.GetLength(QStringLiteral("CustNo"), length));
    EXPECT_EQ(length, 12);
    QString missing = QStringLiteral("nope");
    EXPECT_FALSE(f.ChangeTableField(missing, 1, 1, 1));

    // Not found: the outputs keep what they held.
    type = 77;
    EXPECT_FALSE(f.GetType(QStringLiteral("nope"), type));
    EXPECT_EQ(type, 77);

    EXPECT_TRUE(f.DelField(QStringLiteral("custno")));
    EXPECT_FALSE(f.DelField(QStringLiteral("custno")));
    EXPECT_EQ(f.FieldCount(), 0);
}

TEST(TFields, StoredFieldsShowInCapitalsAndGoBackUnderTheirStoredNames)
{
    // As the definition object loads a table: straße, é and É (two columns to
    // SQLite), and a name other programs gave.
    TFields f;
    for (const QString &stored : {QStringLiteral("straße"), QStringLiteral("é"), QStringLiteral("É"),
                                  QStringLiteral("Sepal.Length")})
        EXPECT_TRUE(f.AddStoredField(stored, 1, 10, 0)) << stored.toStdString();
    EXPECT_FALSE(f.AddStoredField(QStringLiteral("é"), 1, 10, 0)) << "the exact name twice";

    // Capitals one character at a time; two that would look the same show as stored.
    EXPECT_EQ(orderOf(f), (QStringList{"STRAßE", "é", "É", "SEPAL.LENGTH"}));
    QStringList stored;
    for (const auto &r : f.GetStoredFields())
        stored << r.name;
    EXPECT_EQ(stored, (QStringList{"straße", "é", "É", "Sepal.Length"}));

    // Each name shown finds its own field, and so does the stored one.
    qint16 type = 0, length = 0, decimals = 0;
    QString name = QStringLiteral("É");
    EXPECT_TRUE(f.ChangeTableField(name, 8, 0, 0));
    EXPECT_EQ(name, QStringLiteral("É"));
    ASSERT_TRUE(f.GetField(QStringLiteral("é"), type, length, decimals));
    EXPECT_EQ(type, 1) << "é is another field than É";
    for (const char *n : {"straße", "STRAßE", "Straße", "sepal.length"})
        EXPECT_TRUE(f.FieldExists(QString::fromUtf8(n))) << n;
    EXPECT_FALSE(f.FieldExists(QStringLiteral("STRASSE")));

    // A new name that folds like a field's is refused, whatever its spelling.
    const QList<QPair<QString, bool>> added{
        {QStringLiteral("straße"), false}, {QStringLiteral("é"), false}, {QStringLiteral("è"), true},
        {QStringLiteral("STRASSE"), true}};
    for (auto [name, fresh] : added)
        EXPECT_EQ(f.AddTableField(name, 1, 5, 0), fresh) << name.toStdString();
    EXPECT_TRUE(f.DelField(QStringLiteral("STRAßE")));
    EXPECT_EQ(f.GetStoredFields().first().name, QStringLiteral("é"));
}

TEST(TFields, ARenamedStoredFieldGoesToTheEngineUnderItsNewNameWithItsStoredOne)
{
    TFields f;
    for (const QString &stored : {QStringLiteral("zip"), QStringLiteral("city"), QStringLiteral("note")})
        EXPECT_TRUE(f.AddStoredField(stored, 1, 10, 0));
    QString added = QStringLiteral("extra");
    ASSERT_TRUE(f.AddTableField(added, 3, 8, 0));
    ASSERT_TRUE(f.SwitchFields(1, 2));

    QString name = QStringLiteral("postCode");
    ASSERT_TRUE(f.RenameField(QStringLiteral("ZIP"), name));
    EXPECT_EQ(name, QStringLiteral("POSTCODE"));
    name = QStringLiteral("more");
    ASSERT_TRUE(f.RenameField(QStringLiteral("extra"), name)) << "a new field is renamed too";
    // Shown and stored under the new name, in its place; the old name is gone.
    EXPECT_EQ(orderOf(f), (QStringList{"CITY", "POSTCODE", "NOTE", "MORE"}));
    QStringList stored;
    for (const auto &r : f.GetStoredFields())
        stored << r.name;
    EXPECT_EQ(stored, (QStringList{"city", "POSTCODE", "note", "MORE"}));
    // One field's stored name, as the list gives it.
    EXPECT_EQ(f.StoredNameOf(QStringLiteral("CITY")), QStringLiteral("city"));
    EXPECT_EQ(f.StoredNameOf(QStringLiteral("postcode")), QStringLiteral("POSTCODE"));
    EXPECT_EQ(f.StoredNameOf(QStringLiteral("zip")), QString());
    EXPECT_EQ(f.GetFieldName(1), QStringLiteral("POSTCODE"));
    EXPECT_TRUE(f.FieldExists(QStringLiteral("postcode")));
    EXPECT_FALSE(f.FieldExists(QStringLiteral("zip")));
    EXPECT_EQ(f.GetRenames(), (FieldRenames{{"zip", "POSTCODE"}})) << "only fields the database holds";

    // A name another field has, in any capitals, or no field: refused, nothing changes.
    for (const auto &[from, to] : QList<QPair<QString, QString>>{
             {"POSTCODE", "City"}, {"POSTCODE", "more"}, {"nosuch", "X"}, {"NOTE", " "}}) {
        QString n = to;
        EXPECT_FALSE(f.RenameField(from, n)) << from.toStdString() << " to " << to.toStdString();
    }
    EXPECT_EQ(orderOf(f), (QStringList{"CITY", "POSTCODE", "NOTE", "MORE"}));
    EXPECT_EQ(f.GetRenames(), (FieldRenames{{"zip", "POSTCODE"}}));

    // A new name for the name the field is stored under: no rename any more;
    // a name freed by a rename may be given to another field.
    name = QStringLiteral("Zip");
    ASSERT_TRUE(f.RenameField(QStringLiteral("POSTCODE"), name));
    EXPECT_TRUE(f.GetRenames().isEmpty());
    EXPECT_EQ(f.GetStoredFields().at(1).name, QStringLiteral("zip"));
    name = QStringLiteral("town");
    ASSERT_TRUE(f.RenameField(QStringLiteral("city"), name));
    QString freed = QStringLiteral("CITY");
    EXPECT_TRUE(f.AddTableField(freed, 1, 5, 0));
    EXPECT_EQ(f.GetRenames(), (FieldRenames{{"city", "TOWN"}}));
    EXPECT_TRUE(f.DelField(QStringLiteral("TOWN")));
    EXPECT_TRUE(f.GetRenames().isEmpty()) << "a removed field is no longer renamed";
}

TEST(TFields, SixteenBitValuesRoundTrip)
{
    TFields f;
    QString name = QStringLiteral("BIG");
    f.AddTableField(name, -1, 32767, -32768);
    const FieldRows rows = f.GetFields();
    EXPECT_EQ(rows.at(0).type, -1);
    EXPECT_EQ(rows.at(0).length, 32767);
    EXPECT_EQ(rows.at(0).decimals, -32768);
    qint16 d = 0;
    f.GetDecimals(name, d);
    EXPECT_EQ(d, -32768);
}

TEST(TFields, FieldOrderAgainstInsertionOrder)
{
    TFields f = withFields({"A", "B", "C"});
    EXPECT_FALSE(f.IsReordered());
    qint32 ord = 0;
    EXPECT_TRUE(f.GetOrdinalValue(QStringLiteral("b"), ord));
    EXPECT_EQ(ord, 2);

    EXPECT_TRUE(f.SwitchFields(1, 3));
    EXPECT_EQ(orderOf(f), QStringList({"C", "B", "A"}));
    EXPECT_EQ(f.GetFieldName(1), QStringLiteral("A")); // insertion order is untouched
    EXPECT_TRUE(f.IsReordered());
    EXPECT_EQ(walk(f), QStringList({"C", "B", "A"}));
    f.GetOrdinalValue(QStringLiteral("A"), ord);
    EXPECT_EQ(ord, 3);
    f.GetOrdinalValue(QStringLiteral("C"), ord);
    EXPECT_EQ(ord, 1);

    // Deleting keeps the others' relative order (DelOrdinal).
    EXPECT_TRUE(f.DelField(QStringLiteral("B")));
    EXPECT_EQ(orderOf(f), QStringList({"C", "A"}));
    EXPECT_EQ(f.FieldOrderAt(1), 2);
    EXPECT_EQ(f.FieldOrderAt(2), 1);
    QString d = QStringLiteral("D");
    f.AddTableField(d, 1, 1, 0);
    EXPECT_EQ(orderOf(f), QStringList({"C", "A", "D"}));
}

TEST(TFields, SwitchOfInnerFieldsIsReordered)
{
    TFields f = withFields({"A", "B", "C", "D"});
    EXPECT_TRUE(f.SwitchFields(2, 4));
    EXPECT_TRUE(f.IsReordered());
    EXPECT_EQ(orderOf(f), QStringList({"A", "D", "C", "B"}));
}

TEST(TFields, SwitchRefusesBadPositions)
{
    TFields f = withFields({"A", "B", "C"});
    const std::pair<int, int> bad[] = {{2, 2}, {0, 1}, {1, 4}, {-1, 2}};
    for (auto [a, b] : bad) {
        EXPECT_FALSE(f.SwitchFields(a, b)) << a << "," << b;
        EXPECT_EQ(orderOf(f), QStringList({"A", "B", "C"}));
    }
}

TEST(TFields, FieldOrderGrowsByTen)
{
    TFields f;
    EXPECT_EQ(f.FieldOrderUpperBound(), 10);
    for (int i = 1; i <= 11; ++i) {
        QString n = QStringLiteral("F%1").arg(i);
        f.AddTableField(n, 1, 1, 0);
    }
    EXPECT_EQ(f.FieldOrderUpperBound(), 21);
    EXPECT_EQ(f.GetFields().size(), 11);
}

TEST(TFields, EmptySetAndBounds)
{
    TFields f;
    QString name = QStringLiteral("x");
    EXPECT_FALSE(f.GetHead(name));
    EXPECT_EQ(name, QString());
    EXPECT_FALSE(f.IsReordered());
    EXPECT_THROW(f.GetFields(), VbError);

    f = withFields({"A"});
    EXPECT_EQ(f.GetFieldName(2), QString());
    EXPECT_THROW(f.GetFieldName(0), VbError);
    EXPECT_EQ(walk(f), QStringList({"A"}));
}

TEST(TFields, ResetKeepsTablenameAndStartsOver)
{
    TFields f = withFields({"A", "B", "C"});
    f.SetTablename(QStringLiteral("Orders"));
    f.SwitchFields(1, 3);
    f.Reset();
    EXPECT_EQ(f.FieldCount(), 0);
    QString x = QStringLiteral("x");
    f.AddTableField(x, 1, 1, 0);
    EXPECT_EQ(f.FieldCount(), 1);
    EXPECT_EQ(orderOf(f), QStringList({"X"}));
    EXPECT_EQ(f.Tablename(), QStringLiteral("Orders"));
    EXPECT_FALSE(f.IsReordered());
}

// Counts and positions are 16-bit: the set stops at 32,767 fields instead
// of wrapping, and every position stays reachable.
TEST(TFields, HoldsAtMost32767Fields)
{
    TFields f;
    for (int i = 1; i <= TFields::MaxFields; ++i) {
        QString n = QStringLiteral("F%1").arg(i);
        ASSERT_TRUE(f.AddTableField(n, 1, 1, 0)) << i;
    }
    QString more = QStringLiteral("ONE_MORE");
    EXPECT_FALSE(f.AddTableField(more, 1, 1, 0));
    EXPECT_FALSE(f.FieldExists(more));
    EXPECT_EQ(f.FieldCount(), 32767);
    EXPECT_TRUE(f.SwitchFields(1, 32767));
    const QStringList names = walk(f);
    ASSERT_EQ(names.size(), 32767);
    EXPECT_EQ(names.first(), QStringLiteral("F32767"));
    EXPECT_EQ(names.last(), QStringLiteral("F1"));
    EXPECT_EQ(f.GetFieldName(32767), QStringLiteral("F32767"));
}
