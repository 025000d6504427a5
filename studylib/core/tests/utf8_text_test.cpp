// The library's UTF-8 texts: undeclared texts, cuts at character boundaries,
// DICOM character sets read and chosen, and case-blind matching of names.
#include <gtest/gtest.h>

#include <string>

#include "DicomCharset.h"
#include "Match.h"
#include "PatternMatch.h"
#include "StudyInfo.h"
#include "Utf8Text.h"

TEST(Utf8Text, UndeclaredTextsStayWhenUtf8AndAreReadAsWindows1252Otherwise)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Smith", "Smith"},
        {"M\xC3\xBCller", "M\xC3\xBCller"},            // UTF-8 as is
        {"M\xFCller", "M\xC3\xBCller"},                // Latin-1 byte
        {"\x80 \x8C\x64ipe \x96", "\xE2\x82\xAC \xC5\x92" "dipe \xE2\x80\x93"},  // Windows-1252's own letters
        {"\xC3", "\xC3\x83"},                          // a cut character is no UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // nor is a surrogate
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UndeclaredTextToUtf8(c.in), c.out) << c.in;
        EXPECT_TRUE(IsUtf8(UndeclaredTextToUtf8(c.in)));
    }
}

TEST(Utf8Text, CutsNeverSplitACharacter)
{
    struct Case {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        {"M\xC3\xBCller", 2, "M"},                       // inside the two-byte u-umlaut
        {"M\xC3\xBCller", 3, "M\xC3\xBC"},
        {"\xE5\xB1\xB1\xE7\x94\xB0", 5, "\xE5\xB1\xB1"},  // inside a three-byte letter
        {"\xF0\x9F\x98\x80x", 3, ""},                    // inside a four-byte one
        {"abc", 10, "abc"},
        {"\xFC\xFC\xFC", 2, "\xFC\xFC"},                 // not UTF-8: a byte cut
    };
    for (const Case &c : cases)
        EXPECT_EQ(CutUtf8(c.text, c.max), c.cut) << c.text << " " << c.max;

    char field[8];
    SetInfoText(field, "ABCDEF\xC3\xBC");  // the letter would need bytes 7 and 8
    EXPECT_STREQ(field, "ABCDEF");
    SetInfoText(field, "ABCD\xFC");  // undeclared Latin-1 becomes UTF-8 first
    EXPECT_STREQ(field, "ABCD\xC3\xBC");
}

TEST(DicomCharset, TextsReadByTheirDeclaredSet)
{
    struct Case {
        const char *set;
        std::string bytes;
        bool personName;
        std::string utf8;
    } cases[] = {
        {"ISO_IR 100", "M\xDCLLER^J\xDCRGEN", true, "M\xC3\x9CLLER^J\xC3\x9CRGEN"},
        {"ISO_IR 100", "M\xC3\xBC", false, "M\xC3\x83\xC2\xBC"},  // the declared set wins over look
        {"ISO_IR 144", "\xB8\xD2\xD0\xDD\xDE\xD2", true, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2"},
        {"ISO_IR 126", "\xC4\xE9\xEF", false, "\xCE\x94\xCE\xB9\xCE\xBF"},
        {"ISO_IR 192", "\xE7\x8E\x8B", true, "\xE7\x8E\x8B"},
        {"GB18030", "\xCD\xF5", true, "\xE7\x8E\x8B"},
        // Japanese: JIS X 0208 after ESC $ B, back to ASCII at ESC ( B and at '^'.
        {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:", true,
         "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E"},
        // Inside JIS X 0208 a '=' byte is half a letter, no delimiter of a name.
        {"\\ISO 2022 IR 87", "\x1B$B=P\x1B(B^Taro", true, "\xE5\x87\xBA^Taro"},
        // Half-width katakana in G1 of ISO 2022 IR 13.
        {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\xC0\xDE", true, "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E"},
        // Korean: KS X 1001 in G1 after ESC $ ) C.
        {"\\ISO 2022 IR 149", "\x1B$)C\xC8\xAB", true, "\xED\x99\x8D"},
        // Latin-1 as a code extension.
        {"\\ISO 2022 IR 100", "\x1B-A\xE9t\xE9", false, "\xC3\xA9t\xC3\xA9"},
        // Nothing declared, an unknown set, or bytes the set cannot hold: undeclared.
        {"", "G\xC3\xB3mez", true, "G\xC3\xB3mez"},
        {"", "G\xF3mez", true, "G\xC3\xB3mez"},
        {"ISO_IR 999", "G\xF3mez", true, "G\xC3\xB3mez"},
        {"\\ISO 2022 IR 87", "\x1B$Z\xF3", true, "\x1B$Z\xC3\xB3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DicomTextToUtf8(c.bytes, c.set, c.personName), c.utf8) << c.set << " " << c.bytes;
}

TEST(DicomCharset, WritersDeclareLatin1WhenEveryTextFitsElseUtf8)
{
    EXPECT_EQ(DicomCharsetFor({"Smith", "M\xC3\xBCller"}), "ISO_IR 100");
    EXPECT_EQ(DicomCharsetFor({"M\xC3\xBCller", "\xD0\x98"}), "ISO_IR 192");
    EXPECT_EQ(DicomCharsetFor({"\xE2\x82\xAC"}), "ISO_IR 192");  // the euro sign is no Latin-1
    EXPECT_EQ(DicomTextBytes("M\xC3\xBCller", "ISO_IR 100"), "M\xFCller");
    EXPECT_EQ(DicomTextBytes("M\xC3\xBCller", "ISO_IR 192"), "M\xC3\xBCller");
}

TEST(Utf8Text, NamesMatchWithoutCaseAsAReaderSeesThem)
{
    struct Case {
        std::string text, prefix;
        bool match;
    } cases[] = {
        {"M\xC3\xBCller", "M\xC3\x9CLL", true},                            // MÜLL finds Müller
        {"M\xC3\xBCller", "MULL", false},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2", "\xD0\xB8\xD0\x92", true},  // иВ finds Иванов
        {"Stra\xC3\x9F" "e", "STRASS", true},                             // ß folds to ss
        {"Smith", "SM", true},
        {"Sm", "SMITH", false},
        {"", "", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.match) << c.text << " / " << c.prefix;
        CMatchValue key;
        key.SetType(FIELD_TYPE_STRING);
        key.SetFromText(c.prefix);
        EXPECT_EQ(key.Matches(c.text.c_str()), c.match) << c.text << " / " << c.prefix;
    }
    EXPECT_EQ(MatchTermList("Belastung \xC3\x84RZTE", "\xC3\xA4rzte;ruhe"), 1);
    EXPECT_EQ(MatchTermList("\xCE\x9A\xCE\xB1\xCF\x81\xCE\xB4\xCE\xB9\xCE\xB1", "\xCE\xBA\xCE\x91\xCE\xA1"), 1);
}
