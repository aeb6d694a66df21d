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

// A design names fields of the list (written back as the list names them),
// and its refusals say what is wrong in one sentence.
TEST(EditState, TheDesignNamesFieldsOfTheList)
{
    constexpr qint32 date = 3, dateTime = 8;
    EditState e;
    e.SelectExisting("T");
    EXPECT_EQ(said(e.SetDesign({}, Names::Upper, date, dateTime)), "The design of the table \"T\" was given before its fields.");
    e.SetFields({F("ID"), F("NAME"), {"DAY", date, 8, 0}});

    auto index = [](const char *name, IndexRows rows, bool unique = false, bool editor = false) {
        IndexDesign i;
        i.name = QString::fromLatin1(name);
        i.fields = rows;
        i.unique = unique;
        i.editor = editor;
        return i;
    };
    TableDesign d;
    d.required = {"id", "Name"};
    d.defaults.insert("name", {FieldDefault::Kind::Value, "x"});
    d.defaults.insert("day", {FieldDefault::Kind::CurrentDate, {}});
    d.key = {"id"};
    d.indexes = {index("by_name", {{"name", true}}, false, true), index("u_day", {{"DAY", false}}, true)};
    ASSERT_EQ(said(e.SetDesign(d, Names::Upper, date, dateTime)), "");
    ASSERT_TRUE(e.design());
    EXPECT_EQ(e.design()->required, QStringList({"ID", "NAME"}));
    EXPECT_EQ(e.design()->key, QStringList({"ID"}));
    EXPECT_EQ(e.design()->defaultOf("DAY").kind, FieldDefault::Kind::CurrentDate);
    EXPECT_EQ(e.design()->indexes[1].fields, IndexRows({{"DAY", false}}));
    EXPECT_EQ(e.index(), IndexRows({{"NAME", true}})) << "the editor's index is the design's";

    // A later index replaces the design's editor index, under its name.
    ASSERT_EQ(said(e.SetIndex(IndexRows{{"ID", true}})), "");
    ASSERT_TRUE(e.design()->editorIndex());
    EXPECT_EQ(e.design()->editorIndex()->name, "by_name");
    EXPECT_EQ(e.design()->editorIndex()->fields, IndexRows({{"ID", true}}));
    EXPECT_EQ(e.design()->indexes.size(), 2);

    const struct {
        const char *what;
        std::function<void(TableDesign &)> change;
        const char *said;
    } refused[] = {
        {"unknown required field", [](TableDesign &t) { t.required << "ZIP"; },
         "The table \"T\": the list of required fields names the field \"ZIP\", which the table does not have."},
        {"key field twice", [](TableDesign &t) { t.key << "ID"; },
         "The table \"T\": the primary key names the field \"ID\" twice."},
        {"current date for a text field",
         [](TableDesign &t) { t.defaults.insert("NAME", {FieldDefault::Kind::CurrentDate, {}}); },
         "The table \"T\": the field \"NAME\" cannot default to the current date: it is not a Date field."},
        {"two indexes of one name", [&](TableDesign &t) { t.indexes << index("BY_NAME", {{"ID", true}}); },
         "The table \"T\": two indexes are named \"BY_NAME\"."},
        {"an index without fields", [&](TableDesign &t) { t.indexes << index("empty", {}); },
         "The table \"T\": the index \"empty\" names no field."},
        {"a unique editor index", [&](TableDesign &t) { t.indexes[0].unique = true; },
         "The table \"T\": the index \"by_name\" cannot be the editor's index: it is unique or kept as it is."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        TableDesign bad = d;
        c.change(bad);
        const auto r = e.SetDesign(bad, Names::Upper, date, dateTime);
        EXPECT_EQ(said(r), QString::fromUtf8(c.said));
        EXPECT_EQ(e.design()->editorIndex()->fields, IndexRows({{"ID", true}})) << "a refused design changes nothing";
    }
}
