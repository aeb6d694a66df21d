// How a field's type reads in the editor, in vodbdef and in messages.
#include "engine/TypeText.h"

#include <gtest/gtest.h>

TEST(TypeText, SizeForVaryingTypesAndDecimalsWhereAsked)
{
    const FieldTypeRow character{1, QStringLiteral("Character"), 10, 254, true, false};
    const FieldTypeRow numeric{2, QStringLiteral("Numeric"), 10, 20, true, true};
    const FieldTypeRow date{3, QStringLiteral("Date"), 8, 8, false, false};

    EXPECT_EQ(TypeText::Sized(character.description, true, 8), QStringLiteral("Character(8)"));
    EXPECT_EQ(TypeText::Sized(date.description, false, 8), QStringLiteral("Date"));
    EXPECT_EQ(TypeText::Sized(numeric.description, true, 12), QStringLiteral("Numeric(12)"));

    EXPECT_EQ(TypeText::Full(&numeric, {QStringLiteral("PRICE"), 2, 12, 2}), QStringLiteral("Numeric(12,2)"));
    EXPECT_EQ(TypeText::Full(&character, {QStringLiteral("NAME"), 1, 30, 0}), QStringLiteral("Character(30)"));
    EXPECT_EQ(TypeText::Full(&date, {QStringLiteral("SINCE"), 3, 8, 0}), QStringLiteral("Date"));
    EXPECT_EQ(TypeText::Full(nullptr, {QStringLiteral("ODD"), 7, 4, 0}), QStringLiteral("type 7"));
}
