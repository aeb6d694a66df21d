// What every driver is handed before a build, and the checks it makes in
// the same sentences for every database type.
#include "engine/DbStatus.h"
#include "engine/EditState.h"
#include "engine/Names.h"

#include "tests/support/PrintQString.h"

#include <gtest/gtest.h>

namespace {
FieldRow F(const QString &name)
{
    return {name, 1, 10, 0};
}

// The sentence of a refusal, or "" when the call was taken.
QString said(const std::optional<EditState::Refusal> &r)
{
    return r ? r->text : QString();
}
}

TEST(EditState, CallsComeInOrder)
{
    EditState e;
    EXPECT_EQ(said(e.CanTakeFields()), "No table was selected or created before its fields were given.");
    EXPECT_EQ(said(e.SetIndex(IndexRows{{"A", true}})), "No table was selected or created before its index was given.");
    EXPECT_EQ(said(e.CheckBuildable("T")), "No table was selected or created before building \"T\".");
    EXPECT_EQ(e.CheckBuildable("T")->status, DbStatus::NoTable);
    EXPECT_EQ(said(e.SetRenames({}, Names::Upper)), "") << "no renames is always taken";

    e.CreateNew("T");
    EXPECT_EQ(said(e.CheckBuildable("T")), "The table \"T\" cannot be built: no fields were given.");
    EXPECT_EQ(e.CheckBuildable("T")->status, DbStatus::NoTable);
    EXPECT_EQ(said(e.SetRenames({{"A", "B"}}, Names::Upper)),
              "Fields can be renamed only in a table that exists; select it first.");
    e.SetFields({F("A")});
    EXPECT_FALSE(e.CheckBuildable("T"));

    // Another table starts from nothing; a build keeps what it was given
    // but the renames, which it made.
    e.SelectExisting("U");
    EXPECT_TRUE(e.existing());
    EXPECT_FALSE(e.fields());
    e.SetFields({F("A"), F("B")});
    ASSERT_FALSE(e.SetIndex(IndexRows{{"b", false}}));
    ASSERT_FALSE(e.SetRenames({{"OLD", "B"}}, Names::Upper));
    e.Built("V");
    EXPECT_EQ(e.table(), "V");
    EXPECT_TRUE(e.existing());
    EXPECT_EQ(e.fields()->size(), 2);
    EXPECT_TRUE(e.indexGiven());
    EXPECT_EQ(*e.index(), (IndexRows{{"b", false}}));
    EXPECT_TRUE(e.renames().isEmpty());
    e.Clear();
    EXPECT_FALSE(e.editing());
    EXPECT_FALSE(e.indexGiven());
}

TEST(EditState, TheIndexNamesFieldsOfTheListOnce)
{
    const struct {
        const char *name;
        bool fieldsGiven;
        IndexRows index;
        const char *said;
    } cases[] = {
        {"two fields", true, {{"code", true}, {"Name", false}}, ""},
        {"a field in other letters", true, {{"CODE", true}}, ""},
        {"fields that differ in letter case only", true, {{"Name", true}, {"NAME", true}}, ""},
        {"a field twice", true, {{"code", true}, {"code", false}},
         "The index of the table \"T\" names the field \"code\" twice."},
        {"a field twice in other letters", true, {{"code", true}, {"CODE", false}},
         "The index of the table \"T\" names the field \"CODE\" twice."},
        {"no such field", true, {{"nope", true}},
         "The index of the table \"T\" names the field \"nope\", which the table does not have."},
        {"either of two fields", true, {{"name", true}},
         "The index of the table \"T\" names the field \"name\", which the table does not have."},
        {"no name", true, {{"", true}}, "The index of the table \"T\" names the field \"\", which the table does not have."},
        {"before the fields", false, {{"a", true}, {"A", true}}, ""},
        {"before the fields, twice", false, {{"a", true}, {"a", true}},
         "The index of the table \"T\" names the field \"a\" twice."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditState e;
        e.SelectExisting("T");
        if (c.fieldsGiven)
            e.SetFields({F("code"), F("Name"), F("NAME")});
        const auto r = e.SetIndex(c.index);
        EXPECT_EQ(said(r), QString::fromUtf8(c.said));
        EXPECT_EQ(e.indexGiven(), !r);
        if (r) {
            EXPECT_EQ(r->status, DbStatus::BadField);
        }
    }
    EditState e;
    e.SelectExisting("T");
    ASSERT_FALSE(e.SetIndex(IndexRows{}));
    EXPECT_TRUE(e.indexGiven());
    EXPECT_FALSE(e.index()) << "an empty list is no index";
}

TEST(EditState, RenamesStandTogether)
{
    const struct {
        FieldRenames renames;
        const char *said;
    } cases[] = {
        {{{"a", "x"}, {"b", "y"}}, ""},
        {{{"a", ""}}, "A rename in the table \"T\" lacks a field name."},
        {{{"", "x"}}, "A rename in the table \"T\" lacks a field name."},
        {{{"a", "x"}, {"A", "y"}}, "The field \"A\" of the table \"T\" is renamed twice."},
        {{{"a", "x"}, {"b", "X"}}, "Two fields of the table \"T\" are renamed to \"X\"."},
    };
    for (const auto &c : cases) {
        EditState e;
        e.SelectExisting("T");
        ASSERT_FALSE(e.SetRenames({{"old", "new"}}, Names::Upper));
        const auto r = e.SetRenames(c.renames, Names::Upper);
        EXPECT_EQ(said(r), QString::fromUtf8(c.said));
        // A refused list leaves the one given before.
        const FieldRenames before{{"old", "new"}};
        EXPECT_EQ(e.renames(), r ? before : c.renames);
    }
}
