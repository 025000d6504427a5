// Unpacking study archives made by the real zip program: members land in the
// study folder, nothing is overwritten, failures keep the archive, names with
// quotes or shell characters run nothing, and the current folder never moves.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "BrondiException.h"
#include "FaultWalk.h"
#include "FileSteps.h"
#include "RunProgram.h"
#include "StagedFiles.h"
#include "UnpackStudyArchive.h"
#include "UserConfig.h"
#include "support/TextFiles.h"
#include "support/TempFolder.h"
#include "support/ZipFiles.h"

namespace fs = std::filesystem;

namespace {

// Every entry of a folder, hidden ones included, sorted.
std::vector<std::string> Entries(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const CStringArray &notes)
{
    std::string all;
    for (const CString &n : notes)
        all += n.str() + "\n";
    return all;
}

class UnpackArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        cwd = fs::current_path();
    }
    void TearDown() override
    {
        EXPECT_EQ(fs::current_path(), cwd) << "the process's current folder moved";
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // Makes the archive with "zip -9j" from files (name, contents) written in
    // a staging folder.
    void Zip(const std::string &archive, const std::vector<std::pair<std::string, std::string>> &members,
             const std::vector<std::string> &options = {"-9j"})
    {
        TempFolder staging("unpack_staging");
        std::vector<std::string> files;
        for (const auto &[name, contents] : members) {
            WriteText(staging.file(name), contents);
            files.push_back(staging.file(name));
        }
        ASSERT_TRUE(ZipFiles(archive, files, options));
    }

    TempFolder settings{"unpack_settings"};
    TempFolder folder{"unpack"};
    fs::path cwd;
};

}  // namespace

TEST_F(UnpackArchive, MembersLandInTheArchivesFolder)
{
    std::string archive = folder.file("x.qvz");
    Zip(archive, {{"a.img", "AAAA"}, {"a.qvm", "saver"}});
    CStringArray notes;
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 0) << Joined(notes);
    EXPECT_TRUE(notes.IsEmpty());
    EXPECT_EQ(ReadText(folder.file("a.img")), "AAAA");
    EXPECT_EQ(ReadText(folder.file("a.qvm")), "saver");
    // No private folder is left behind; the archive itself is the caller's to delete.
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"a.img", "a.qvm", "x.qvz"}));

    // Upper-case extension, and a working folder of its own.
    TempFolder other("unpack_other");
    std::string upper = folder.file("Y.QVZ");
    Zip(upper, {{"b.img", "BB"}});
    EXPECT_EQ(UnpackStudyArchive(upper, other.path().string(), &notes), 0) << Joined(notes);
    EXPECT_EQ(Entries(other.path()), (std::vector<std::string>{"b.img"}));
    EXPECT_FALSE(fs::exists(folder.file("b.img")));
}

TEST_F(UnpackArchive, OtherExtensionsAreNotTouched)
{
    std::string archive = folder.file("x.zip");
    Zip(archive, {{"a.img", "AAAA"}});
    CStringArray notes;
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 1);
    EXPECT_TRUE(notes.IsEmpty());
    EXPECT_FALSE(fs::exists(folder.file("a.img")));
    EXPECT_TRUE(IsStudyArchive("/a/b.QvZ"));
    EXPECT_FALSE(IsStudyArchive("/a.qvz/b"));
    EXPECT_FALSE(IsStudyArchive("qvz"));
}

TEST_F(UnpackArchive, ExistingFilesAreNeverReplacedAndAClashPlacesNothing)
{
    std::string archive = folder.file("x.qvz");
    Zip(archive, {{"a.img", "from archive"}, {"b.img", "B"}, {"c.img", "same"}});
    WriteText(folder.file("a.img"), "study file already here");
    WriteText(folder.file("c.img"), "same");
    CStringArray notes;
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 1);
    EXPECT_EQ(ReadText(folder.file("a.img")), "study file already here");
    EXPECT_EQ(ReadText(folder.file("c.img")), "same");
    ASSERT_EQ(notes.GetSize(), 1) << Joined(notes);
    EXPECT_NE(notes[0].str().find("member a.img was not unpacked: a different file of that name"), std::string::npos)
        << notes[0].str();
    EXPECT_NE(notes[0].str().find("the archive is kept"), std::string::npos);
    // All or nothing: the free name b.img is not taken either.
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"a.img", "c.img", "x.qvz"}));

    // A file whose name differs only in letter case holds the name as well
    // (a saver's entries name files without letter case).
    fs::rename(folder.file("a.img"), folder.file("A.IMG"));
    notes.RemoveAll();
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 1);
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"A.IMG", "c.img", "x.qvz"}));

    // Once the clash is gone the archive goes in whole; the file with the
    // same bytes counts as present.
    fs::remove(folder.file("A.IMG"));
    notes.RemoveAll();
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 0) << Joined(notes);
    EXPECT_EQ(ReadText(folder.file("a.img")), "from archive");
    EXPECT_EQ(ReadText(folder.file("b.img")), "B");
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"a.img", "b.img", "c.img", "x.qvz"}));
}

TEST_F(UnpackArchive, ArchivesOfOneSetThatClaimTheSameNameWithOtherBytes)
{
    // Two archives unpacked together whose members share a name: the first
    // goes in whole, the second stays out whole and may go elsewhere; an
    // identical member in both is no clash.
    Zip(folder.file("one.qvz"), {{"img1.dcm", "first patient 1"}, {"img2.dcm", "first patient 2"}, {"same", "S"}});
    Zip(folder.file("two.qvz"), {{"img1.dcm", "second patient 1"}, {"img3.dcm", "second patient 3"}});
    Zip(folder.file("three.qvz"), {{"same", "S"}, {"own.dcm", "third"}});
    CStringArray notes;
    StudyArchiveUnpacking unpacking;
    for (const char *name : {"one.qvz", "two.qvz", "three.qvz"})
        ASSERT_TRUE(unpacking.Add(folder.file(name), "", &notes)) << Joined(notes);
    std::vector<std::string> clashed;
    const std::vector<std::string> whole = unpacking.Finish(&notes, &clashed);
    EXPECT_EQ(whole, (std::vector<std::string>{folder.file("one.qvz"), folder.file("three.qvz")}));
    EXPECT_EQ(clashed, (std::vector<std::string>{folder.file("two.qvz")}));
    EXPECT_EQ(ReadText(folder.file("img1.dcm")), "first patient 1");
    EXPECT_FALSE(fs::exists(folder.file("img3.dcm")));
    EXPECT_EQ(ReadText(folder.file("own.dcm")), "third");

    TempFolder elsewhere("unpack_elsewhere");
    EXPECT_TRUE(unpacking.PlaceWholeInto(folder.file("two.qvz"), elsewhere.path().string(), &notes)) << Joined(notes);
    EXPECT_EQ(Entries(elsewhere.path()), (std::vector<std::string>{"img1.dcm", "img3.dcm"}));
    EXPECT_EQ(ReadText(elsewhere.file("img1.dcm")), "second patient 1");
    // Again (a later scan): what is there already counts as present.
    EXPECT_TRUE(unpacking.PlaceWholeInto(folder.file("two.qvz"), elsewhere.path().string(), &notes)) << Joined(notes);
    EXPECT_EQ(Entries(elsewhere.path()), (std::vector<std::string>{"img1.dcm", "img3.dcm"}));
}

TEST_F(UnpackArchive, FailedUnpackingKeepsTheArchiveAndLeavesNothing)
{
    // A damaged archive, three days old, that begins with "PK".
    std::string archive = folder.file("old.qvz");
    WriteText(archive, "PK\x03\x04 this is no zip archive at all");
    struct utimbuf old = {::time(nullptr) - 3 * 86400, ::time(nullptr) - 3 * 86400};
    ASSERT_EQ(::utime(archive.c_str(), &old), 0);
    CStringArray notes;
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 1);
    ASSERT_EQ(notes.GetSize(), 1);
    EXPECT_NE(notes[0].str().find("Unpacking " + archive + " failed: unzip exit code"), std::string::npos)
        << notes[0].str();
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"old.qvz"}));

    // A real archive truncated halfway: no member of it appears.
    std::string cut = folder.file("cut.qvz");
    Zip(cut, {{"a.img", std::string(20000, 'a')}, {"b.img", std::string(20000, 'b')}}, {"-0j"});
    fs::resize_file(cut, fs::file_size(cut) / 2);
    notes.RemoveAll();
    EXPECT_EQ(UnpackStudyArchive(cut, "", &notes), 1);
    EXPECT_EQ(notes.GetSize(), 1);
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"cut.qvz", "old.qvz"}));

    // A working folder that does not exist.
    notes.RemoveAll();
    EXPECT_EQ(UnpackStudyArchive(cut, folder.file("absent"), &notes), 1);
    EXPECT_EQ(notes.GetSize(), 1);
}

// A host that ignores SIGCHLD: unzip's real exit code still decides, so an
// archive is unpacked (and a damaged one kept) as under any other host.
TEST_F(UnpackArchive, ExitCodesHoldWhenTheHostIgnoresChildSignals)
{
    std::string archive = folder.file("x.qvz");
    Zip(archive, {{"a.img", "AAAA"}});
    std::string damaged = folder.file("bad.qvz");
    WriteText(damaged, "PK\x03\x04 this is no zip archive at all");
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    CStringArray notes, damagedNotes;
    const int unpacked = UnpackStudyArchive(archive, "", &notes);
    const int kept = UnpackStudyArchive(damaged, "", &damagedNotes);
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(unpacked, 0) << Joined(notes);
    EXPECT_EQ(ReadText(folder.file("a.img")), "AAAA");
    EXPECT_EQ(kept, 1);
    ASSERT_EQ(damagedNotes.GetSize(), 1);
    EXPECT_NE(damagedNotes[0].str().find("Unpacking " + damaged + " failed: unzip exit code 9"), std::string::npos)
        << damagedNotes[0].str();
}

TEST_F(UnpackArchive, LinksInsideTheArchiveAreNotUnpacked)
{
    TempFolder staging("unpack_links");
    WriteText(staging.file("a.img"), "A");
    fs::create_symlink("/etc/passwd", staging.path() / "evil.img");
    std::string archive = folder.file("x.qvz");
    // -y stores the link itself.
    ASSERT_TRUE(ZipFiles(archive, {staging.file("a.img"), staging.file("evil.img")}, {"-9jy"}));
    CStringArray notes;
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 1);
    ASSERT_EQ(notes.GetSize(), 1);
    EXPECT_NE(notes[0].str().find("member evil.img is not a plain file"), std::string::npos) << notes[0].str();
    // All or nothing: its plain member stays out too.
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"x.qvz"}));
}

TEST_F(UnpackArchive, NamesWithQuotesAndShellCharactersRunNothing)
{
    // Folder and archive names full of quotes, blanks, command substitutions
    // and unzip wildcards; a sibling archive that the wildcards would match.
    fs::path odd = folder.path() / "it's \"$(touch PWNED1)\" `touch PWNED2`; [x]";
    fs::create_directories(odd);
    std::string name = "a'b\"$(touch PWNED3);c*[1]?.qvz";
    std::string archive = (odd / name).string();
    Zip(archive, {{"$(touch PWNED4).img", "ODD"}, {"plain.img", "P"}});
    Zip((odd / "a'b\"$(touch PWNED3);cZZ1Q.qvz").string(), {{"sibling.img", "must not appear"}});

    CStringArray notes;
    EXPECT_EQ(UnpackStudyArchive(archive, "", &notes), 0) << Joined(notes);
    EXPECT_EQ(ReadText((odd / "$(touch PWNED4).img").string()), "ODD");
    EXPECT_EQ(ReadText((odd / "plain.img").string()), "P");
    EXPECT_FALSE(fs::exists(odd / "sibling.img"));
    for (const auto &entry : fs::recursive_directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("PWNED", 0), std::string::npos) << entry.path();
    for (const char *planted : {"PWNED1", "PWNED2", "PWNED3", "PWNED4"})
        EXPECT_FALSE(fs::exists(cwd / planted));

    // An archive whose name begins with '-' is not read as an option.
    std::string dash = folder.file("-x.qvz");
    Zip(dash, {{"d.img", "D"}});
    EXPECT_EQ(UnpackStudyArchive(dash, "", &notes), 0) << Joined(notes);
    EXPECT_EQ(ReadText(folder.file("d.img")), "D");
}

TEST_F(UnpackArchive, ConcurrentUnpackingInTwoFolders)
{
    TempFolder second("unpack_second");
    Zip(folder.file("x.qvz"), {{"one.img", "1"}});
    Zip(second.file("y.qvz"), {{"two.img", "2"}});
    int results[2] = {-1, -1};
    std::thread a([&] {
        for (int i = 0; i < 5 && results[0] != 1; ++i) {
            fs::remove(folder.file("one.img"));
            results[0] = UnpackStudyArchive(folder.file("x.qvz"), "", nullptr);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 5 && results[1] != 1; ++i) {
            fs::remove(second.file("two.img"));
            results[1] = UnpackStudyArchive(second.file("y.qvz"), "", nullptr);
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"one.img", "x.qvz"}));
    EXPECT_EQ(Entries(second.path()), (std::vector<std::string>{"two.img", "y.qvz"}));
}

TEST_F(UnpackArchive, EachArchiveIsWholeOrAbsentWhereverItsUnpackingStops)
{
    // Two archives unpacked together whose first member names clash: one
    // goes into the folder, the other whole into a folder of its own.  Walked
    // through a full disk, a failing disk and a kill at every file step, each
    // way a folder may name files: once the next reader has cleared what a
    // killed writer left, each folder holds one archive's members whole or
    // none, and a run after that puts both whole, one in each folder.
    TempFolder elsewhere("unpack_walk_elsewhere");
    const std::string x = folder.file("x.qvz"), y = folder.file("y.qvz");
    Zip(x, {{"a.img", "x-a"}, {"b.img", "x-b"}, {"c.img", "x-c"}});
    Zip(y, {{"a.img", "y-a"}, {"d.img", "y-d"}});
    using Files = std::map<std::string, std::string>;
    const Files xs = {{"a.img", "x-a"}, {"b.img", "x-b"}, {"c.img", "x-c"}}, ys = {{"a.img", "y-a"}, {"d.img", "y-d"}};

    auto clear = [&] {
        for (const fs::path &f : {folder.path(), elsewhere.path()})
            for (const std::string &name : Entries(f))
                if (f != folder.path() || (name != "x.qvz" && name != "y.qvz"))
                    fs::remove_all(f / name);
    };
    auto run = [&] {
        StudyArchiveUnpacking unpacking;
        unpacking.Add(x, "", nullptr);
        unpacking.Add(y, "", nullptr);
        std::vector<std::string> clashed;
        unpacking.Finish(nullptr, &clashed);
        for (const std::string &archive : clashed)
            unpacking.PlaceWholeInto(archive, elsewhere.path().string(), nullptr);
    };
    // The finished files of a folder, archives and writers' work left out.
    auto finished = [](const fs::path &f) {
        Files files;
        for (const std::string &name : Entries(f))
            if (!fileio::IsWritersWorkFile(name) && fs::is_regular_file(f / name) && fs::path(name).extension() != ".qvz")
                files[name] = ReadText((f / name).string());
        return files;
    };
    auto check = [&](const std::string &how, long n, bool killed) {
        SCOPED_TRACE(how + ", step " + std::to_string(n));
        if (killed) {
            fileio::RecoverFolder(folder.path().string());
            fileio::RecoverFolder(elsewhere.path().string());
            for (const fs::path &f : {folder.path(), elsewhere.path()})
                for (const std::string &name : Entries(f))
                    EXPECT_FALSE(fileio::IsWritersWorkFile(name)) << name << " left after the next reader";
        }
        const Files here = finished(folder.path()), there = finished(elsewhere.path());
        EXPECT_TRUE(here.empty() || here == xs || here == ys) << here.size() << " files in the folder";
        EXPECT_TRUE(there.empty() || there == xs || there == ys) << there.size() << " files elsewhere";
        run();
        const std::set<Files> both = {finished(folder.path()), finished(elsewhere.path())};
        EXPECT_TRUE(both == (std::set<Files>{xs, ys})) << "after a run without faults";
    };
    // (A failing step takes the same ways out whatever its error; a kill
    // leaves what only the next reader can clear, which differs by the way
    // names are given.)  Under the sanitizers a sample of the steps
    // (WalkSample.h); every step in the normal build.
    const fileio::testing::SampledWalks sampled;
    EXPECT_GT(fileio::testing::WalkFailures(ENOSPC, clear, run, [&](long n, bool) { check("full disk", n, false); }), 0);
    for (fileio::testing::RenameWay way : fileio::testing::kRenameWays) {
        fileio::testing::RenameWayScope scope(way);
        const std::string kind = fileio::testing::RenameKind(way);
        EXPECT_GT(fileio::testing::WalkKills(clear, run, [&](long n, bool killed) { check(kind + ", kill", n, killed); }),
                  0);
    }
    clear();
}
