// Texts held to their VR's length as the DICOM writer puts them into a file:
// cut at character boundaries of the declared set, per value and per name
// component group, and left byte for byte when they fit.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "DicomValueFit.h"

namespace {
const char *const kLatin1 = "ISO_IR 100";
const char *const kUtf8 = "ISO_IR 192";

std::string Times(const std::string &value, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += value;
    return out;
}
}  // namespace

TEST(DicomValueFit, ValuesAreCutToTheirVrAtCharacterBoundaries)
{
    const std::string ue = "\xC3\xBC";          // u-umlaut in UTF-8
    const std::string yama = "\xE5\xB1\xB1";    // a three-byte letter
    const std::string smile = "\xF0\x9F\x98\x80";  // a four-byte one
    struct Case {
        const char *vr, *set;
        std::string in, out;
    } cases[] = {
        // A Picker study ID of three joined header texts.
        {"SH", kLatin1, "STUDYTXTRESTSERIES1", "STUDYTXTRESTSERI"},
        {"SH", kLatin1, "EXACTLY16CHARSXY", "EXACTLY16CHARSXY"},
        {"SH", kLatin1, "ODD ", "ODD "},               // the padding blank stays
        {"SH", "", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOP"},  // no set declared: bytes
        // Latin-1: one byte a character.
        {"SH", kLatin1, Times("\xFC", 20), Times("\xFC", 16)},
        {"LO", kLatin1, Times("M\xFCller ", 10), Times("M\xFCller ", 9) + "M"},
        // UTF-8: bytes counted, never a character split.
        {"SH", kUtf8, Times(ue, 17), Times(ue, 8)},
        {"SH", kUtf8, Times(ue, 8), Times(ue, 8)},               // 16 bytes
        {"SH", kUtf8, Times(ue, 7) + "ab ", Times(ue, 7) + "ab "},  // 16 bytes and the padding blank
        {"SH", kUtf8, Times("a", 15) + yama, Times("a", 15)},
        {"SH", kUtf8, "abcdefghijklm" + yama + yama, "abcdefghijklm" + yama},
        {"LO", kUtf8, Times(smile, 17), Times(smile, 16)},
        {"LO", kUtf8, "ab" + Times(smile, 16), "ab" + Times(smile, 15)},
        // VRs of the default repertoire count bytes; a stray letter is not split.
        {"CS", kUtf8, "ABCDEFGHIJKLMNO" + ue, "ABCDEFGHIJKLMNO"},
        {"CS", kLatin1, "ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOP"},
        {"DA", kLatin1, "2001110912", "20011109"},
        {"TM", kLatin1, "120000.12345678", "120000.1234567"},
        {"IS", kLatin1, "12345678901234", "123456789012"},
        {"AS", kLatin1, "045Y1", "045Y"},
        {"AE", kLatin1, "STATION_NAME_TOO_LONG", "STATION_NAME_TOO"},
        // Blanks a cut leaves at the end are dropped.
        {"SH", kLatin1, "ABCDEFGHIJKL    XYZ", "ABCDEFGHIJKL"},
        {"LO", kUtf8, Times("a", 61) + ue + " " + yama, Times("a", 61) + ue},
        // Multi-valued: each value on its own.
        {"CS", kLatin1, "ORIGINAL\\PRIMARY\\RECON GATED TOMO\\EMISSION",
         "ORIGINAL\\PRIMARY\\RECON GATED TOMO\\EMISSION"},
        {"CS", kLatin1, "SHORT\\ABCDEFGHIJKLMNOPQRSTU\\X", "SHORT\\ABCDEFGHIJKLMNOP\\X"},
        {"DS", kLatin1, "1.5\\1234567.1234567890 ", "1.5\\1234567.12345678"},
        {"SH", kUtf8, Times(ue, 20) + "\\" + Times(yama, 3), Times(ue, 8) + "\\" + Times(yama, 3)},
        // Names: 64 bytes per component group.
        {"PN", kUtf8, Times("A", 70) + "^B=" + Times(yama, 70) + "=" + Times(ue, 3),
         Times("A", 64) + "=" + Times(yama, 21) + "=" + Times(ue, 3)},
        {"PN", kLatin1, Times("a", 60) + "^bcdefg\\DOE^JOHN", Times("a", 60) + "^bcd\\DOE^JOHN"},
        {"PN", kLatin1, "DOE^JOHN=" + Times("x", 64), "DOE^JOHN=" + Times("x", 64)},
        // Single-valued texts: a backslash is a character like any other.
        {"LT", kLatin1, Times("ab\\", 3414), Times("ab\\", 3413) + "a"},
        {"ST", kUtf8, Times(ue, 1025), Times(ue, 512)},
        // A UID keeps no dot at the end of its cut.
        {"UI", kLatin1, Times("1.2.", 16) + "345", Times("1.2.", 15) + "1.2"},
        // VRs without a text limit pass as they are.
        {"UN", kLatin1, Times("z", 100), Times("z", 100)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FitDicomValue(c.vr, c.in, c.set), c.out) << c.vr << " " << c.set << " [" << c.in << "]";
}

TEST(DicomValueFit, ListTextsFollowTheListsCharacterSet)
{
    const std::string ue = "\xC3\xBC";
    for (const char *set : {kLatin1, kUtf8}) {
        const bool utf8 = std::string(set) == kUtf8;
        const std::string name = utf8 ? Times(ue, 20) : Times("\xFC", 20);
        std::list<CDicomElement> list;
        list.emplace_back(0x0008, 0x0005, -1, DCM_VR_CS, std::string(set));
        list.emplace_back(0x0010, 0x0010, -1, DCM_VR_PN, name);
        list.emplace_back(0x0020, 0x0010, -1, DCM_VR_SH, name);
        list.emplace_back(0x0028, 0x0008, 2, DCM_VR_IS, 7);  // a number the element formats
        list.emplace_back(0xFFFF, 0xFFFF, 0, DCM_VR_LIST_END, 0);
        list.emplace_back(0x0020, 0x0011, -1, DCM_VR_SH, name);  // past the end marker: never written
        FitDicomTexts(list);
        auto it = std::next(list.begin());
        EXPECT_EQ(it->GetValue(), name) << set;  // a name fits 64 bytes
        ++it;
        EXPECT_EQ(it->GetValue(), utf8 ? Times(ue, 8) : Times("\xFC", 16)) << set;
        EXPECT_EQ(it->GetLength(), 16) << set;
        ++it;
        EXPECT_EQ(it->GetLength(), 2) << set;
        EXPECT_EQ(it->GetNumber(), 7u) << set;
        EXPECT_EQ(list.back().GetValue(), name) << set;
    }
}
