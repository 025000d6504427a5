// Listing a study folder: skip rules, sub-folder order, date texts, and the
// format a scan probes first with the cycle it walks.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderEntries.h"
#include "FolderListing.h"
#include "FormatGuess.h"
#include "support/ChildProcess.h"
#include "support/TextFiles.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

// One folder holds a case for each skip rule. It is listed into files and dirs, and both
// containers stay in use to the end, so the last counts build on the first listing's three files
// and four folders.
TEST(FolderListing, SkipRulesAndOrders)
{
    TempFolder folder("listing");
    WriteText(folder.file("b.dcm"), "bb");
    WriteText(folder.file("A.img"), "a");
    WriteText(folder.file("a.hdr"), "hhh");
    WriteText(folder.file(".hidden"), "h");
    // A file of no bytes is left out of the files although its name ends in .dcm. Its name still
    // counts as read further down.
    WriteText(folder.file("empty.dcm"), "");
    ::mkfifo(folder.file("pipe").c_str(), 0600);
    // The link's target does not exist, so following it fails. The entry is skipped without making
    // the listing fail.
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling.dcm");
    // The folders are made out of order, so a sorted result has to come from ListFolder. The .git
    // folder shows that the leading-dot rule holds for folders too.
    for (const char *sub : {"c", "A", "b", ".git"})
        fs::create_directory(folder.path() / sub);

    std::vector<FolderFileEntry> files;
    CStringArray dirs;
    ASSERT_TRUE(ListFolder(folder.path().string(), files, dirs));
    std::vector<std::string> names;
    for (const FolderFileEntry &f : files)
        names.push_back(f.name);
    // The order ignores case: "a.hdr" comes before "A.img" because h precedes i. A comparison by
    // bytes would put the capital A first.
    EXPECT_EQ(names, (std::vector<std::string>{"a.hdr", "A.img", "b.dcm"}));
    EXPECT_EQ(files[2].path, folder.file("b.dcm"));
    EXPECT_EQ(files[2].size, 2);
    // Only the length is checked, because the text depends on the day the test runs. PathsAndDates
    // checks the digits.
    EXPECT_EQ(files[2].dateText.size(), 8u);

    std::string base = folder.path().string();
    // Keeping the slash is what the + 1 is for: "/tmp/abc" gives "/tmp/", the form in which
    // ListFolder reports the parent.
    std::string parent = base.substr(0, base.rfind('/') + 1);
    // The parent plus A, b and c make four. The assertion stops the test before the indexes below
    // could run past a shorter list.
    ASSERT_EQ(dirs.GetSize(), 4);
    EXPECT_STREQ(dirs[0], parent.c_str());  // ".." as the parent folder's path
    EXPECT_STREQ(dirs[1], (base + "/A").c_str());
    EXPECT_STREQ(dirs[2], (base + "/b").c_str());
    EXPECT_STREQ(dirs[3], (base + "/c").c_str());

    // Every name read but the hidden ones, whatever it is: what a rescan
    // compares with the names read alone.
    std::vector<FolderFileEntry> again;
    // Fresh containers are needed because ListFolder appends. Passing files and dirs here would
    // upset the counts at the end of the test.
    CStringArray againDirs;
    std::set<std::string> read;
    ASSERT_TRUE(ListFolder(folder.path().string(), again, againDirs, &read));
    // Nine names: three listed files, three skipped entries (empty file, pipe, dangling link) and
    // three folders. The two dot names are absent, and so is the parent, which is added to dirs
    // without being an entry read.
    const std::set<std::string> all = {"a.hdr", "A.img", "b.dcm", "empty.dcm", "pipe", "dangling.dcm", "c", "A", "b"};
    EXPECT_EQ(read, all);
    // Both ways of reading names must agree exactly, or a rescan would see a change in a folder
    // that has not changed.
    EXPECT_EQ(ListedNames(folder.path().string()), all);
    // An empty set alone does not tell a missing folder from an empty one. The optional error
    // argument, used in the retry test, does.
    EXPECT_TRUE(ListedNames(folder.file("absent")).empty());

    // A second listing appends; a folder that cannot be listed changes nothing.
    ASSERT_TRUE(ListFolder(base + "/c", files, dirs));
    // Folder c is empty, so the file count stays at 3 while its parent entry raises the folder
    // count from 4 to 5.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(dirs.GetSize(), 5);
    EXPECT_FALSE(ListFolder(folder.file("absent"), files, dirs));
    EXPECT_EQ(dirs.GetSize(), 5);
}

// A folder whose listing cannot be made is a failure with its errno, never
// an empty folder; in a folder that lists, the entries that cannot be read
// are named.  Run without the rights that pass over file modes, which open
// every folder to root.
TEST(FolderListing, WhatCannotBeReadIsNamedNeverListedAsEmpty)
{
    TempFolder root("listing_rights");
    struct Case {
        const char *name;
        fs::perms mode;
    };
    // Mode 0311 lacks the read bit, so names cannot be read. Mode 0600 gives the names but lacks
    // the search bit, so the entries behind them cannot be examined. All three modes must end in
    // the same refusal.
    const Case unlisted[] = {{"no_read", fs::perms(0311)}, {"none", fs::perms(0000)}, {"no_search", fs::perms(0600)}};
    for (const Case &c : unlisted) {
        fs::create_directory(root.path() / c.name);
        WriteText((root.path() / c.name / "a.dcm").string(), "aa");
        fs::create_directory(root.path() / c.name / "sub");
        // The mode is set last, because the file and the sub-folder above could not be created
        // under it without special rights.
        fs::permissions(root.path() / c.name, c.mode);
    }
    const fs::path open = root.path() / "open";
    fs::create_directory(open);
    WriteText((open / "a.dcm").string(), "aa");
    fs::create_directory(open / "sealed");
    WriteText((open / "sealed" / "b.dcm").string(), "bb");
    // The link lies in a readable folder, but following it leads through sealed, so examining it
    // fails with EACCES once sealed has mode 0000.
    fs::create_symlink(open / "sealed" / "b.dcm", open / "through.dcm");
    fs::permissions(open / "sealed", fs::perms(0000));

    // The checks return a number instead of using EXPECT, since a failure recorded in a child
    // process would not reach this one. Zero means that everything held.
    const int failed = RunInChild(
        [&] {
            int row = 0;
            for (const Case &c : unlisted) {
                // Counting up before the check makes the first case return 1, which keeps 0 free
                // for success.
                ++row;
                std::vector<FolderFileEntry> files;
                CStringArray dirs;
                FolderTrouble trouble;
                // A refused listing must leave both containers empty, so not even the parent entry
                // may be added before the failure is known.
                if (ListFolder((root.path() / c.name).string(), files, dirs, nullptr, &trouble)
                    || trouble.error != EACCES || !files.empty() || dirs.GetSize() != 0)
                    return row;
            }
            std::vector<FolderFileEntry> files;
            CStringArray dirs;
            FolderTrouble trouble;
            // The folder itself lists, so trouble.error stays 0 although two of its entries cannot
            // be read. Trouble with an entry is reported apart from trouble with the folder.
            if (!ListFolder(open.string(), files, dirs, nullptr, &trouble) || trouble.error != 0)
                return 10;
            if (files.size() != 1 || files[0].name != "a.dcm" || dirs.GetSize() != 2)
                return 11;  // the parent and the sealed folder, which is shown all the same
            if (trouble.unreadable.size() != 2)
                return 12;
            // No order of the two entries is assumed. Each is recognised by its path, and the
            // folder flag must be true for sealed and false for the link.
            for (const FolderTrouble::Entry &entry : trouble.unreadable) {
                const bool sealed = entry.path == (open / "sealed").string();
                if (entry.error != EACCES || entry.folder != sealed
                    || (!sealed && entry.path != (open / "through.dcm").string()))
                    return 13;
            }
            // The two comparisons are joined by &&, so the check fails only if neither entry gives
            // the expected sentence, whichever of them comes first.
            if (UnreadableEntryNote(trouble.unreadable[0]) != "The folder " + (open / "sealed").string() +
                                                                   " cannot be read (Permission denied)." &&
                UnreadableEntryNote(trouble.unreadable[1]) != "The folder " + (open / "sealed").string() +
                                                                   " cannot be read (Permission denied).")
                return 14;
            return 0;
        },
        true);
    // The rights are given back so that the contents can be reached and removed again.
    for (const Case &c : unlisted)
        fs::permissions(root.path() / c.name, fs::perms(0755));
    fs::permissions(open / "sealed", fs::perms(0755));
    EXPECT_EQ(failed, 0) << "row 1-3: a folder that cannot be listed; 10 and above: the folder that lists";
}

// A share's client answers a folder's opening with an I/O error now and then
// under load: the folder is opened again and listed whole.  Another error,
// or an I/O error that lasts, is the listing's answer, never an empty folder.
TEST(FolderListing, AnOpeningTheShareFailsForAMomentIsTriedAgain)
{
    TempFolder folder("listing_retried");
    WriteText(folder.file("a.dcm"), "aa");
    WriteText(folder.file("b.dcm"), "bb");
    struct Case {
        const char *what;
        int error;
        long times;
        bool lists;
        int answer;
    };
    // Three EIO failures must be outlasted within one call. The single EACCES would be gone on a
    // second try, so its failure shows that it is not retried. The shift gives about 1.1e12
    // failures, far more than a listing can sit out.
    const Case cases[] = {
        {"an I/O error three times", EIO, 3, true, 0},
        {"another error once", EACCES, 1, false, EACCES},
        {"an I/O error that lasts", EIO, 1L << 40, false, EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fileio::testing::FailFolderOpenings(c.error, c.times);
        std::vector<FolderFileEntry> files;
        CStringArray dirs;
        FolderTrouble trouble;
        EXPECT_EQ(ListFolder(folder.path().string(), files, dirs, nullptr, &trouble), c.lists);
        EXPECT_EQ(trouble.error, c.answer);
        EXPECT_EQ(files.size(), c.lists ? 2u : 0u);
        // The first call has used up failures, so the count is set again. Otherwise ListedNames
        // would meet none in the three-times case.
        fileio::testing::FailFolderOpenings(c.error, c.times);
        // Starting at -1 shows that ListedNames writes the error on success too, when 0 is
        // expected.
        int error = -1;
        EXPECT_EQ(ListedNames(folder.path().string(), &error).size(), c.lists ? 2u : 0u);
        EXPECT_EQ(error, c.answer);
    }
    // The failures still pending from the lasting case are cleared, or folder openings in later
    // tests would fail as well.
    fileio::testing::FailFolderOpenings(0, 0);
}

TEST(FolderListing, PathsAndDates)
{
    // For ".." the last name is cut and the slash before it stays; a slash at the end of the input
    // makes no difference. A bare name without a slash has the root as its parent.
    EXPECT_EQ(SubFolderPath("/data/studies", ".."), "/data/");
    EXPECT_EQ(SubFolderPath("/data/studies/", ".."), "/data/");
    EXPECT_EQ(SubFolderPath("/data", ".."), "/");
    EXPECT_EQ(SubFolderPath("studies", ".."), "/");
    EXPECT_EQ(SubFolderPath("\\data\\studies", "x"), "/data/studies/x");
    EXPECT_EQ(SubFolderPath("/data/", "x"), "/data/x");

    // With no usable time the text is what a zeroed std::tm gives: year 0 + 1900, month 0 + 1, day
    // 0. Negative times count as unset.
    EXPECT_EQ(FileDateText(0, 0), "19000100");
    EXPECT_EQ(FileDateText(-5, -1), "19000100");
    std::tm t{};
    t.tm_year = 2005 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 8;
    // Noon leaves half a day on either side, so the local-time conversion stays on the 8th and
    // adding 86400 seconds lands on the 9th.
    t.tm_hour = 12;
    std::int64_t dec8 = std::mktime(&t);
    EXPECT_EQ(FileDateText(dec8, 0), "20051208");
    EXPECT_EQ(FileDateText(0, dec8), "20051208");
    EXPECT_EQ(FileDateText(dec8 + 86400, dec8), "20051209");

    CStringArray list;
    // Traced: b stands alone, A goes before it, c goes last, and a lands behind A and before b.
    for (const char *p : {"/x/b", "/x/A", "/x/c", "/x/a"})
        InsertFolderPathSorted(list, p);
    ASSERT_EQ(list.GetSize(), 4);
    EXPECT_STREQ(list[0], "/x/A");
    EXPECT_STREQ(list[1], "/x/a");  // equal without case: after the one already there
    EXPECT_STREQ(list[2], "/x/b");
    EXPECT_STREQ(list[3], "/x/c");
}

TEST(FormatGuess, FirstFormatByName)
{
    // Without a dot the length decides: 15 letters give kPicker, 16 give kToshiba. Extensions are
    // compared without case, and an extension of no special meaning such as .abc falls to kIfile.
    const struct {
        const char *name;
        int type;
    } cases[] = {
        {"abcdefghijklmno", probe::kPicker},   {"abcdefghijklmnop", probe::kToshiba}, {"abc#3", probe::kPicker},
        {"x.h00", probe::kIfile},              {"x.x", probe::kIfile},               {"x.123", probe::kIfile},
        {"x.abc", probe::kIfile},              {"x.AVI", probe::kAVI},               {"x.ge", probe::kGE},
        {"x.gif", probe::kGIF},                {"x.hdr", probe::kIfile},             {"x.INTF", probe::kIfile},
        {"x.int", probe::kIfile},              {"x.ihd", probe::kIfile},             {"x.tif", probe::kTiff},
        {"x.Tiff", probe::kTiff},              {"x.img", probe::kADAC},              {"x.idb", probe::kSMV},
        {"x.jpg", probe::kJPEG},               {"x.jpe", probe::kJPEG},              {"x.jfif", probe::kJPEG},
        {"x.jpeg", probe::kJPEG},              {"x.brondi", probe::kTransfer},       {"x.pxf", probe::kPicker},
        {"x.dcm", probe::kDicom},              {"x.DIC", probe::kDicom},             {"x.dicom", probe::kDicom},
        {"sp0001.dcm", probe::kDicom},         {"x.qvm", probe::kIfile},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GuessFormatFromName(c.name), c.type) << c.name;
}

TEST(FormatGuess, TheCycleVisitsEveryFormatOnce)
{
    const int expected[] = {probe::kDicom,   probe::kADAC,   probe::kGE,   probe::kSMV,  probe::kTransfer,
                            probe::kPicker,  probe::kToshiba, probe::kICON, probe::kPict, probe::kTiff,
                            probe::kAVI,     probe::kGIF,    probe::kJPEG, probe::kIfile};
    // The walk starts at kIfile, the last entry of the list, so the fourteenth step has to come
    // back to it and close the ring. A format left out of the ring would fail here.
    int type = probe::kIfile;
    for (int next : expected) {
        type = NextProbeType(type);
        EXPECT_EQ(type, next);
    }
    // A type outside the ring gives 0, and 0 gives 0 again, so such a walk cannot slip into the
    // ring.
    EXPECT_EQ(NextProbeType(probe::kUnknown), 0);
    EXPECT_EQ(NextProbeType(0), 0);
}
