// The study list's sort keys, and how saver entries name the folder's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "SaverEntryMatch.h"
#include "StudyOrder.h"

namespace {
// Builds one study record. The value-initialised record leaves the fields not set here at zero, so
// they cannot make two sample studies differ.
StudyInfo Info(const char *name, const char *id, const char *description, const char *date, int images,
               const char *code)
{
    StudyInfo info{};
    SetInfoText(info.patientName, name);
    SetInfoText(info.patientId, id);
    SetInfoText(info.description, description);
    SetInfoText(info.date, date);
    SetInfoText(info.typeCode, code);
    info.numImages = images;
    return info;
}

// The names of the studies sorted with the key, as "name/date".
std::string Sorted(std::vector<StudyInfo> list, int key)
{
    // The stable sort keeps studies that compare equal in their order in kStudies, so the expected
    // strings are fixed even for ties. With key 5, brown/rest stays ahead of Brown/gated because
    // it comes first in the list.
    std::stable_sort(list.begin(), list.end(), CStudyInfoOrder(key));
    std::string out;
    for (const StudyInfo &i : list)
        out += std::string(i.patientName) + "/" + i.description + " ";
    return out;
}

// The two Browns share id, date and image count; only letter case, description and type code tell
// them apart.
const std::vector<StudyInfo> kStudies = {
    Info("brown", "2", "rest", "20050101", 64, "tiff"), Info("Adams", "3", "stress", "20040101", 8, "dicm"),
    Info("adams", "1", "Rest", "20060101", 32, "intf"), Info("Brown", "2", "gated", "20050101", 64, "dicm"),
};
}  // namespace

// Key 4 shows the pattern: the dates run 2006, 2005, 2005, 2004, newest first, and the two equal
// dates are split by description, gated before rest. Keys 0 and 7 lie outside the range and give
// key 1's order.
TEST(StudyOrder, EachKeyComparesItsThreeFields)
{
    const struct {
        int key;
        const char *order;
    } cases[] = {
        // Names equal without case: the newer date first, then description.
        {1, "adams/Rest Adams/stress Brown/gated brown/rest "},
        {2, "adams/Rest brown/rest Brown/gated Adams/stress "},
        {3, "Brown/gated adams/Rest brown/rest Adams/stress "},
        {4, "adams/Rest Brown/gated brown/rest Adams/stress "},
        {5, "Adams/stress adams/Rest brown/rest Brown/gated "},
        {6, "Adams/stress Brown/gated adams/Rest brown/rest "},
        {0, "adams/Rest Adams/stress Brown/gated brown/rest "},
        {7, "adams/Rest Adams/stress Brown/gated brown/rest "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sorted(kStudies, c.key), c.order) << "key " << c.key;
    EXPECT_EQ(CStudyInfoOrder(9).GetKey(), 1);
    // Both studies have 64 images and names equal without case, so key 5 finds no difference,
    // although description and type code differ.
    EXPECT_EQ(CStudyInfoOrder(5).Compare(kStudies[0], kStudies[3]), 0);
}

// A key kept in state shared between sorts would let one thread's sort run by the other's key, and
// is_sorted would then fail.
TEST(StudyOrder, SortsOnTwoThreadsKeepTheirOwnKeys)
{
    std::vector<StudyInfo> many;
    for (int i = 0; i < 2000; ++i) {
        char name[16], date[16];
        // 7919 shares no factor with 2000, so the names are a shuffle of p0000 to p1999 without
        // repeats: i = 1 gives p1919.
        std::snprintf(name, sizeof name, "p%04d", (i * 7919) % 2000);
        std::snprintf(date, sizeof date, "2005%04d", (i * 104729) % 2000);
        many.push_back(Info(name, "", "", date, i % 50, "dicm"));
    }
    auto check = [&](int key, bool *ok) {
        for (int round = 0; round < 20; ++round) {
            std::vector<StudyInfo> list = many;
            std::sort(list.begin(), list.end(), CStudyInfoOrder(key));
            *ok = *ok && std::is_sorted(list.begin(), list.end(), CStudyInfoOrder(key));
        }
    };
    bool byName = true, byDate = true;
    std::thread a(check, 1, &byName), b(check, 4, &byDate);
    // Both joins must come before the flags are read, as the threads write them.
    a.join();
    b.join();
    EXPECT_TRUE(byName);
    EXPECT_TRUE(byDate);
}

TEST(SaverEntryMatch, FullPathsAndBareNames)
{
    const struct {
        const char *path, *entry;
        bool match;
    } paths[] = {
        {"/data/Images/a.img", "/DATA/images/A.IMG", true},
        {"/data/images/a.img", "C:\\data\\images\\a.img", true},
        {"/data/images/a.img", "D:/data/images/a.img", true},
        {"/data/images/a.img", "data\\images\\a.img", true},
        {"/data/images/a.img", "C:\\\\data\\images\\a.img", false},
        {"/data/images/a.img", "C:\\data\\images\\b.img", false},
        {"/data/images/a.img", "/data/images/a.im", false},
    };
    for (const auto &c : paths) {
        // A fresh copy, because matching may change the entry; a full path must come back
        // unchanged.
        std::string entry = c.entry;
        EXPECT_EQ(MatchSaverEntry(c.path, "a.img", entry, true), c.match) << c.entry;
        EXPECT_EQ(SaverEntryKey(c.path, true) == SaverEntryKey(c.entry, true), c.match) << c.entry;
        EXPECT_EQ(entry, c.entry);
    }

    std::string entry = "A.IMG";
    EXPECT_TRUE(MatchSaverEntry("/x/a.img", "a.img", entry, false));
    entry = "ABC.";
    EXPECT_TRUE(MatchSaverEntry("/x/ABC", "ABC", entry, false));
    EXPECT_EQ(entry, "ABC");  // the dot is gone for good
    entry = "ABC.";
    EXPECT_FALSE(MatchSaverEntry("/x/ABD", "ABD", entry, false));
    EXPECT_EQ(entry, "ABC");
    // An exact match is found before the dot is dropped, so here the entry keeps it.
    entry = "ABC.";
    EXPECT_TRUE(MatchSaverEntry("/x/ABC.", "ABC.", entry, false));
    EXPECT_EQ(entry, "ABC.");
    entry = "/x/a.img";
    EXPECT_FALSE(MatchSaverEntry("/x/a.img", "a.img", entry, false));
}
