// The driver's check of one field says what a build of that field would
// refuse, in the build's own words.
#include "PgFixture.h"

#include "engine/postgres/PgTypes.h"

TEST_F(PgTest, CheckFieldSaysWhatTheBuildRefuses)
{
    struct Case {
        FieldRow field;
        bool refused;
    };
    // The cases cover a good and a zero or oversized character length, a numeric whose decimals
    // exceed its length, a server column name, and a 64- versus 63-character name that pins the
    // name limit from both sides.
    const QList<Case> cases{
        {F("NAME", PgTypes::Character, 50), false},
        {F("EMPTY", PgTypes::Character, 0), true},
        {F("HUGE", PgTypes::Character, 40000), true},
        {F("PRICE", PgTypes::Numeric, 10, 2), false},
        {F("ODD", PgTypes::Numeric, 5, 6), true},
        {F("xmin", PgTypes::Integer), true},
        {F(QString(64, QLatin1Char('N')), PgTypes::Integer), true},
        {F(QString(63, QLatin1Char('N')), PgTypes::Integer), false},
    };
    open();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field.name.left(20).toStdString());
        const QString table = QStringLiteral("T%1").arg(++n);
        // An empty table name checks the field alone, before any table exists, and must already
        // agree with the expected refusal.
        EXPECT_EQ(drv.CheckField(c.field, QString()).isEmpty(), !c.refused);
        // Each case gets a fresh table (T1, T2, …) holding one kept field, so every check and
        // build starts from the same shape.
        ASSERT_EQ(build(table, table, {F("KEEP", PgTypes::Character, 10)}, std::nullopt, true), DbStatus::OK) << err(1);
        const QString sentence = drv.CheckField(c.field, table);
        EXPECT_EQ(sentence.isEmpty(), !c.refused) << sentence.toStdString();
        const qint16 st = build(table, table, {F("KEEP", PgTypes::Character, 10), c.field});
        EXPECT_EQ(st != DbStatus::OK, c.refused) << err(st);
        if (c.refused && st != DbStatus::OK) {
            // The build's own error text must contain the check's sentence word for word.
            EXPECT_TRUE(drv.GetErrorText(st).contains(sentence)) << err(st) << " / " << sentence.toStdString();
        }
    }
}
