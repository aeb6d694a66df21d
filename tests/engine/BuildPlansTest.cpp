// How a plan is put to the user before a save: the sentences, and which
// plans ask at all.
#include "engine/BuildPlans.h"
#include "engine/Messages.h"

#include "tests/support/PrintQString.h"

#include <gtest/gtest.h>

using Kind = PlanChange::Kind;

namespace {
PlanChange Drop(const QString &field, qint64 values)
{
    PlanChange c = BuildPlans::Change(Kind::Drop, field, QStringLiteral("Character(10)"));
    c.values = values;
    return c;
}

BuildPlan Plan(QList<PlanChange> changes, qint64 records = 10, QStringList warnings = {},
               BuildPlan::Strategy strategy = BuildPlan::Strategy::Rebuild)
{
    BuildPlan p;
    p.table = p.from = QStringLiteral("ORDERS");
    p.strategy = strategy;
    p.records = records;
    p.changes = std::move(changes);
    p.warnings = std::move(warnings);
    return p;
}
}

TEST(BuildPlans, CountsAreGroupedByThousands)
{
    const struct {
        qint64 n;
        const char *text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {100000, "100,000"},
                 {1234567, "1,234,567"}, {-12345, "-12,345"}};
    for (const auto &c : cases)
        EXPECT_EQ(Messages::Count(c.n), QString::fromLatin1(c.text));
}

// A field moves when it leaves the longest run that keeps its order; the
// plan names it only when its place changes, and prefers a run that keeps
// fields in their places.
TEST(BuildPlans, MovesNameTheFieldsWhosePlaceChanges)
{
    const struct {
        const char *what;
        QList<int> oldPositions; // of the fields A, B, C, ... of the new list
        QStringList said;
    } cases[] = {
        {"unchanged", {0, 1, 2}, {}},
        {"two swapped", {1, 0, 2}, {"A 2>1"}},
        {"reversed, the middle one stays", {2, 1, 0}, {"A 3>1", "C 1>3"}},
        {"the one between stays", {0, 3, 2, 1}, {"B 4>2", "D 2>4"}},
        {"new and removed fields", {-1, 1, 0}, {"C 1>3"}},
        {"one left in its place outside the run", {3, 4, 2, 0, 1}, {"D 1>4", "E 2>5"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList names;
        for (int i = 0; i < c.oldPositions.size(); ++i)
            names << QString(QChar(u'A' + i));
        QStringList said;
        for (const PlanChange &m : BuildPlans::Moves(names, c.oldPositions)) {
            EXPECT_EQ(m.kind, Kind::Move);
            said << QStringLiteral("%1 %2>%3").arg(m.field, m.from, m.to);
        }
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(BuildPlans::Moved(c.oldPositions).isEmpty(), c.said.isEmpty()) << "a new order, or none";
    }
}

TEST(BuildPlans, SentencesForEachKindOfChange)
{
    auto change = [](Kind kind, const char *field, const char *from, const char *to, qint64 values = -1) {
        PlanChange c = BuildPlans::Change(kind, QString::fromLatin1(field), QString::fromLatin1(from),
                                          QString::fromLatin1(to));
        c.values = values;
        return c;
    };
    const struct {
        PlanChange change;
        const char *sentence;
    } cases[] = {
        {Drop("ZIP", 1234), "Field ZIP will be removed with its values in 1,234 records."},
        {Drop("ZIP", 1), "Field ZIP will be removed with its value in 1 record."},
        {Drop("ZIP", 0), "Field ZIP will be removed; no record holds a value in it."},
        {Drop("ZIP", -1), "Field ZIP will be removed with its values."},
        {change(Kind::Add, "NOTE", "", "Character(20)"), "Field NOTE will be added as Character(20)."},
        {change(Kind::Rename, "POSTCODE", "ZIP", "POSTCODE"), "Field ZIP will be renamed POSTCODE and keep its values."},
        {change(Kind::Resize, "NAME", "Character(30)", "Character(10)", 2500),
         "Field NAME will change from Character(30) to Character(10), which the values of 2,500 records do not fit."},
        {change(Kind::Retype, "QTY", "Character(5)", "Integer"), "Field QTY will change from Character(5) to Integer."},
        {change(Kind::Move, "QTY", "3", "1"), "Field QTY will move from place 3 to place 1."},
        {change(Kind::Index, "", "", "A, B DESC"), "The table will get an index on A, B DESC."},
        {change(Kind::Index, "", "A, B DESC", ""), "The table's index on A, B DESC will be removed."},
        {change(Kind::Index, "", "A, B", "A"), "The table's index will change from A, B to A."},
        {change(Kind::RenameTable, "", "ORDERS", "SALES"), "The table ORDERS will be renamed SALES."},
        {change(Kind::View, "", "TOTALS", ""), "The view TOTALS will be made again as it was."},
        {change(Kind::View, "", "DAILY", "materialized view"),
         "The materialized view DAILY will be made again and filled anew."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BuildPlans::Sentence(c.change), QString::fromLatin1(c.sentence));
    EXPECT_EQ(BuildPlans::RewriteSentence(1234567),
              "All 1,234,567 records will be copied into the rebuilt table, which can take a while.");
}

TEST(BuildPlans, WhatAskedForConfirmation)
{
    using BuildPlans::Change;
    const QString warning = QStringLiteral("The unique index \"BYZIP\" uses a removed field and will be dropped: its "
                                           "rule that no two records hold the same values there will be gone.");
    BuildPlan refused = Plan({Drop("ZIP", 5)});
    refused.refusal = QStringLiteral("No.");
    const struct {
        const char *name;
        BuildPlan plan;
        QStringList sentences;
    } cases[] = {
        {"drop with values", Plan({Drop("ZIP", 1234), Drop("NOTE", 0)}),
         {"Field ZIP will be removed with its values in 1,234 records."}},
        {"drop of a field no record fills", Plan({Drop("NOTE", 0)}), {}},
        {"drop not counted", Plan({Drop("NOTE", -1)}), {"Field NOTE will be removed with its values."}},
        {"index dropped", Plan({Change(Kind::Index, {}, "A", {})}), {"The table's index on A will be removed."}},
        {"index changed", Plan({Change(Kind::Index, {}, "A", "B")}), {"The table's index will change from A to B."}},
        {"index made", Plan({Change(Kind::Index, {}, {}, "B")}), {}},
        {"warning", Plan({Drop("ZIP", 0)}, 10, {warning}), {warning}},
        {"large rebuild", Plan({Change(Kind::Move, "A", "1", "2")}, 100000),
         {"All 100,000 records will be copied into the rebuilt table, which can take a while."}},
        {"just below large", Plan({Change(Kind::Move, "A", "1", "2")}, 99999), {}},
        {"large but in place", Plan({Change(Kind::Add, "A", {}, "Integer")}, 5000000, {}, BuildPlan::Strategy::InPlace),
         {}},
        {"plain add on a small table", Plan({Change(Kind::Add, "A", {}, "Integer")}), {}},
        {"refused", refused, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BuildPlans::ConfirmSentences(c.plan), c.sentences) << c.name;
}
