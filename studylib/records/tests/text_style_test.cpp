// The small value types and text routines the settings records share:
// indenting and appending lines, merging display attributes, label colours.
#include <gtest/gtest.h>

#include "DisplayAttr.h"
#include "TextRoutines.h"
#include "TextStyle.h"

TEST(TextRoutines, IndentText)
{
    // Spaces go in at the start of each line, even an empty one, so "\n" with 3 gives three spaces
    // and the line feed. Nothing is added after a final line feed, and empty text stays empty.
    struct Case {
        const char *text;
        int n;
        const char *expected;
    } cases[] = {
        {"", 4, ""},
        {"a\nb\n", 2, "  a\n  b\n"},
        {"a\nb", 2, "  a\n  b"},
        {"one line", 4, "    one line"},
        {"\n", 3, "   \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IndentText(c.text, c.n).str(), c.expected) << c.text;
}

TEST(TextRoutines, AppendLine)
{
    EXPECT_EQ(AppendLine("", "x").str(), "x");
    EXPECT_EQ(AppendLine("a", "x").str(), "a\nx");
    // The separating line feed goes in whenever there is text before it, even if that text already
    // ends with one. Empty text gets none.
    EXPECT_EQ(AppendLine("a\n", "").str(), "a\n\n");
}

TEST(DisplayAttr, MergeKeepsWhatTheOtherLeavesUnset)
{
    CDisplayAttr base;
    base.m_TemporalCine.Set(true);
    base.m_SpatialCine.Set(false);
    base.m_StartCine.Set(true);
    base.m_TemporalCineType.m_value = CINE_ROCK;
    base.m_SpatialCineType.m_value = CINE_BACK;
    base.m_nNumTicksTemporal = 5;
    base.m_nNumTicksSpatial = 6;
    base.m_nNumTicksRock = 7;
    base.m_nNumCineImages = 8;

    CDisplayAttr other;
    // -1 marks a cine type or tick count as unset, so the base's value survives the merge. The
    // tri-states of this object are left as constructed, which also counts as unset.
    other.m_TemporalCineType.m_value = -1;
    other.m_SpatialCineType.m_value = -1;
    other.m_nNumTicksTemporal = -1;
    other.m_nNumTicksSpatial = -1;
    other.m_nNumTicksRock = 70;
    other.m_nNumSpatialImages = 11;
    other.m_nNumTemporalImages = 12;
    other.m_nNumCineImages = 13;
    other.m_CineFrameScreenDim = CSize(64, 48);
    other.m_nCurSpatialImage = 2;
    other.m_nCurTemporalImage = 3;

    CDisplayAttr merged = base;
    merged.Merge(other);
    EXPECT_TRUE(merged.m_TemporalCine.IsOn());
    EXPECT_TRUE(merged.m_SpatialCine.IsSet());
    EXPECT_FALSE(merged.m_SpatialCine.IsOn());
    EXPECT_TRUE(merged.m_StartCine.IsOn());
    EXPECT_EQ(merged.m_TemporalCineType.m_value, CINE_ROCK);
    EXPECT_EQ(merged.m_SpatialCineType.m_value, CINE_BACK);
    EXPECT_EQ(merged.m_nNumTicksTemporal, 5);
    EXPECT_EQ(merged.m_nNumTicksSpatial, 6);
    // The tick counts are merged one by one: 70 replaces 7 here while the two at -1 leave 5 and 6
    // in place.
    EXPECT_EQ(merged.m_nNumTicksRock, 70);
    EXPECT_EQ(merged.m_nNumSpatialImages, 11);
    EXPECT_EQ(merged.m_nNumTemporalImages, 12);
    EXPECT_EQ(merged.m_nNumCineImages, 13);
    EXPECT_EQ(merged.m_CineFrameScreenDim, CSize(64, 48));
    EXPECT_EQ(merged.m_nCurSpatialImage, 2);
    EXPECT_EQ(merged.m_nCurTemporalImage, 3);

    // Set values of the other win.
    CDisplayAttr setOther;
    // Off is a set value, so it must replace the base's on. Testing IsOn() alone in the merge
    // would lose it.
    setOther.m_TemporalCine.Set(false);
    setOther.m_SpatialCineType.m_value = CINE_OSCILLATE;
    merged = base;
    merged.Merge(setOther);
    EXPECT_TRUE(merged.m_TemporalCine.IsSet());
    EXPECT_FALSE(merged.m_TemporalCine.IsOn());
    EXPECT_EQ(merged.m_SpatialCineType.m_value, CINE_OSCILLATE);
    // Image counts have no unset mark. The other's 0, which nobody set here, replaces the base's
    // 8.
    EXPECT_EQ(merged.m_nNumCineImages, 0);
}

TEST(TextStyle, DefaultsAndColours)
{
    CTextStyle style;
    EXPECT_TRUE(style.m_strText.IsEmpty());
    EXPECT_EQ(style.m_strFontName.str(), "Arial");
    EXPECT_EQ(style.m_nPointSize, 12);
    EXPECT_EQ(style.m_crForeground, 0x00FF00u);
    EXPECT_EQ(style.m_crBackground, 0u);
    EXPECT_TRUE(style.m_bTransparent);
    EXPECT_TRUE(style.m_bHorizontal);

    EXPECT_EQ(ParseColour("255,0,0"), 0x0000FFu);
    EXPECT_EQ(ParseColour("255, 0, 0"), 0x0000FFu);
    // The first number is red and goes into the low byte: 1 + 2 * 256 + 3 * 65536 is 0x030201.
    EXPECT_EQ(ParseColour("1, 2, 3"), 0x030201u);
    // 256 becomes 0 and 259 becomes 3; they are neither clamped to 255 nor carried into the next
    // colour.
    EXPECT_EQ(ParseColour("256, 2, 259"), 0x030200u);  // low 8 bits of each number
    // Missing numbers are 0.
    EXPECT_EQ(ParseColour("7"), 0x000007u);
    EXPECT_EQ(ParseColour("7, 8"), 0x000807u);
    EXPECT_EQ(ParseColour(""), 0u);
    // Writes the numbers in the order ParseColour() reads them, so a colour survives being saved
    // and read again.
    EXPECT_EQ(FormatColour(0x030201u).str(), "1, 2, 3");
}
