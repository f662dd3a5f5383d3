/*
 * Checks the tooth record's default values, its box and mask lookups and its copying, then the
 * two-digit FDI number check. Each test builds its own values and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "core/types.h"

namespace {

TEST(Tooth, DefaultIsTheCanonicalEmptyObject)
{
    const qln::Tooth tooth;
    EXPECT_EQ(tooth.id, 0);
    EXPECT_EQ(tooth.fdi, 0);
    EXPECT_TRUE(qln::isEmpty(tooth));
    EXPECT_TRUE(tooth.mask.empty());
    EXPECT_FALSE(tooth.automatic);
    EXPECT_FALSE(tooth.reviewed);
    EXPECT_TRUE(tooth.included);
    EXPECT_EQ(tooth.confidence, -1.0f);
}

TEST(Tooth, EmptinessAndMembership)
{
    qln::Tooth flat;
    // Zero height alone makes the tooth empty, although position and width are set.
    flat.box = {3, 4, 5, 0};
    EXPECT_TRUE(qln::isEmpty(flat));
    EXPECT_FALSE(qln::contains(flat, 3, 4));

    qln::Tooth tooth;
    tooth.box = {10, 20, 3, 2};
    // The mask is row by row, one byte per box pixel: (12, 21) is index (21 - 20) * 3 + (12 - 10)
    // = 5.
    tooth.mask = {0, 1, 0, 0, 0, 255};
    EXPECT_FALSE(qln::isEmpty(tooth));
    EXPECT_TRUE(qln::contains(tooth, 11, 20));   // a byte of 1 is inside
    EXPECT_TRUE(qln::contains(tooth, 12, 21));   // last byte of the mask
    EXPECT_FALSE(qln::contains(tooth, 13, 20));  // just right of the box
    EXPECT_FALSE(qln::contains(tooth, 10, 20));
}

TEST(Tooth, CopyOwnsItsMask)
{
    qln::Tooth source;
    source.box = {0, 0, 2, 1};
    source.mask = {255, 0};
    qln::Tooth copy = source;
    copy.mask[1] = 255;
    EXPECT_EQ(source.mask[1], 0);
}

TEST(Fdi, ValidNumbers)
{
    struct Case { int fdi; bool valid; };
    // Tens 1 to 4 take units 1 to 8 and tens 5 to 8 take 1 to 5, so 18 and 55 pass while 19 and 56
    // fail.
    const Case cases[] = {
        {0, false},  {10, false}, {11, true},  {18, true},  {19, false}, {20, false}, {21, true},
        {28, true},  {38, true},  {41, true},  {48, true},  {49, false}, {50, false}, {51, true},
        {55, true},  {56, false}, {61, true},  {65, true},  {75, true},  {81, true},  {85, true},
        {86, false}, {91, false}, {-11, false}, {111, false},
    };
    for (const Case& c : cases) EXPECT_EQ(qln::isValidFdi(c.fdi), c.valid) << c.fdi;
}

}  // namespace
