// The rules for table and field names that the editor and vodbdef share.
#include "engine/NameRules.h"

#include <gtest/gtest.h>

TEST(NameRules, TableAndFieldNames)
{
    using NameRules::Fault;
    const struct {
        const char16_t *name;
        Fault table, field;
        char16_t bad; // the reported character, for BadChar
    } cases[] = {
        {u"ORDERS_2", Fault::None, Fault::None, 0},
        {u"", Fault::Empty, Fault::Empty, 0},
        {u"1ABC", Fault::LeadingDigit, Fault::None, 0},
        {u"1 A", Fault::LeadingDigit, Fault::BadChar, u' '}, // the digit is looked at first
        {u"A.B C", Fault::BadChar, Fault::BadChar, u' '},    // the list's order, not the name's
        {u"A,B.C", Fault::BadChar, Fault::BadChar, u'.'},
        {u"A\\B", Fault::BadChar, Fault::BadChar, u'\\'},
        {u"A\"B", Fault::None, Fault::None, 0},
        {u"\u0663X", Fault::None, Fault::None, 0}, // only 0-9 count as a leading digit
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf16(c.name);
        SCOPED_TRACE(name.toStdString());
        const NameRules::Check table = NameRules::TableName(name);
        const NameRules::Check field = NameRules::FieldName(name);
        EXPECT_EQ(table.fault, c.table);
        EXPECT_EQ(field.fault, c.field);
        EXPECT_EQ(table.ok(), c.table == Fault::None);
        if (c.table == Fault::BadChar) {
            EXPECT_EQ(table.badChar, QChar(c.bad));
        }
        if (c.field == Fault::BadChar) {
            EXPECT_EQ(field.badChar, QChar(c.bad));
        }
    }
}
