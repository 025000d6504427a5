// Study files on disk: verified copies, free names, moves, deletes and study
// zip archives made by the real zip program and listed by unzip.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <utility>

#include "BrondiException.h"
#include "FDS.h"
#include "MultiStdy.h"
#include "process.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/BrondiFailure.h"
#include "support/TestStudy.h"


namespace {

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next call looks at the file. A file already there is cut to nothing first, and binary mode keeps
// "\r\n" as two bytes, which the size sums below count on.
void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Gives an empty string for a file that cannot be opened, so a comparison with expected text fails
// there instead of stopping the test.
std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The member names of a zip archive, as unzip lists them.
std::vector<std::string> ZipMembers(const std::string &archive)
{
    std::string out;
    proc::Options options;
    options.capture = &out;
    // The argument list starts with the program's own name, as argv does. The output is collected
    // in a local that must outlive the run, and it is printed if unzip fails.
    proc::Result r = proc::run("/usr/bin/unzip", {"unzip", "-Z1", archive}, options);
    EXPECT_EQ(r.exit_code, 0) << out;
    std::vector<std::string> names;
    std::stringstream lines(out);
    // One name per line, so a trailing newline adds no empty entry, and the names stay in archive
    // order, which the tests compare.
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    return names;
}

// What `unzip -t` says of an archive: 0 when every member tests good.
int ZipTestExitCode(const std::string &archive)
{
    std::string out;
    proc::Options options;
    options.capture = &out;
    // The exit code is returned and not checked here, so each caller states what it expects.
    return proc::run("/usr/bin/unzip", {"unzip", "-tq", archive}, options).exit_code;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const TempFolder &dir)
{
    std::vector<std::string> names;
    // The iteration order is unspecified, so without the sort below a comparison with a fixed list
    // could fail by chance. Subfolders are listed too.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A study of two files in a folder, with a saver file beside them.
struct TwoFileStudy {
    // The names are parameters so that tests can use awkward ones, or put two studies in one
    // archive without equal member names.
    explicit TwoFileStudy(const TempFolder &dir, const std::string &first = "img1.dcm",
                          const std::string &second = "img2.dcm", const std::string &saverName = "study.qvm")
    {
        study = new CTestStdy;
        for (const std::string &name : {first, second}) {
            // The file must exist before its record is filled, since InitFromPath fails on a
            // missing path. The text holds the name, so a mix-up of files shows; for "img1.dcm" it
            // is 10 + 8 = 18 bytes.
            Write(dir.file(name), "pixels of " + name);
            CFDS *f = new CFDS;
            EXPECT_TRUE(f->InitFromPath(dir.file(name).c_str()));
            study->AddFile(f);
        }
        Write(dir.file(saverName), "study saver\r\n");
        CStudySaver *saver = new CStudySaver;
        saver->SetFileName(dir.file(saverName).c_str());
        saver->SetStudy(study);
    }
    // After Release the pointer is null and this does nothing, so the new owner's delete is the
    // only one.
    ~TwoFileStudy() { delete study; }
    // The study for an owner that deletes it.
    CTestStdy *Release() { return std::exchange(study, nullptr); }
    // The index follows the order of the names given to the constructor. Not to be called after
    // Release, when study is null.
    CFDS *File(int i) { return study->m_Files->GetAt(i); }
    CTestStdy *study;
};
}  // namespace

// First in this program, so that no earlier look-up has found zip yet.
TEST(StudyFile, MissingZipProgramIsReported)
{
    TempFolder dir("nozip");
    Write(dir.file("a.dcm"), "a");
    // The changed environment stays in the child process, so later tests still find zip. The
    // lambda's return value comes back as rc.
    int rc = RunInChild([&] {
        ::setenv("PATH", "/nonexistent", 1);
        ::setenv("QTX_SETTINGS_DIR", dir.path().c_str(), 1);
        CFDS f;
        f.InitFromPath(dir.file("a.dcm").c_str());
        CBrondiException *e = Caught([&] { f.AddToQVZ(dir.file("a.qvz").c_str()); });
        return e && MessageOf(e) == "zip program not found" ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST(StudyFile, RecordsDescribeFiles)
{
    TempFolder dir("fds");
    Write(dir.file("heart.dcm"), "12345");
    CFDS f;
    ASSERT_TRUE(f.InitFromPath(dir.file("heart.dcm").c_str()));
    EXPECT_STREQ(f.GetName(), "heart.dcm");
    EXPECT_EQ(f.m_Size, 5);
    EXPECT_EQ(std::string(f.GetDate()), CTime::GetCurrentTime().Format("%Y%m%d").str());
    EXPECT_EQ(f.GetAgeDays(), 0);
    // A failed InitFromPath must leave the record as it was, which the next line checks against
    // the earlier name.
    EXPECT_FALSE(f.InitFromPath(dir.file("missing.dcm").c_str()));
    EXPECT_STREQ(f.GetName(), "heart.dcm");  // unchanged

    CFDS sized;
    // The size is handed over as 0, yet 5 is expected below, so GetFileSize has to take it from
    // the disk.
    sized.SetFields(dir.file("heart.dcm").c_str(), "heart.dcm", "", 0);
    EXPECT_EQ(sized.GetFileSize(), 5);
    // The name ".." is resolved and not appended: "/a/b/" with ".." gives "/a/". The next record
    // shows the plain case, where the missing separator is put in.
    CFDS parent("/a/b/", "..", "", 0);
    EXPECT_STREQ(parent.GetPath(), "/a/");
    CFDS entry("/a/b", "c.dcm", "20240101", 3);
    EXPECT_STREQ(entry.GetPath(), "/a/b/c.dcm");
    // A copy takes over the descriptive fields but not the links: it starts with no owner and no
    // next file.
    CFDS copy(entry);
    EXPECT_STREQ(copy.GetDate(), "20240101");
    EXPECT_EQ(copy.m_Owner, nullptr);
    EXPECT_EQ(copy.m_NextFile, -1);

    // SetFields accepts a path that does not exist; the failure comes only when IsReadOnly asks
    // the disk.
    CFDS gone;
    gone.SetFields("/nonexistent/x.dcm", "x.dcm", "", 0);
    CBrondiException *e = Caught([&] { gone.IsReadOnly(); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetCategoryText(), "Checking read only status of file [/nonexistent/x.dcm]--");
    e->Delete();
}

TEST(StudyFile, CopiesAreVerifiedAndNeverOverwrite)
{
    TempFolder src("copy_src"), dst("copy_dst");
    TwoFileStudy s(src);
    ::chmod(s.File(0)->GetPath(), 0444);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s.study->CopyOurFile(s.File(i), dst.path().c_str()), 0);
    EXPECT_EQ(Read(dst.file("img1.dcm")), "pixels of img1.dcm");
    struct stat st;
    ::stat(dst.file("img1.dcm").c_str(), &st);
    // The source is 0444, so a copy that kept its mode would give 0444 & 0600 = 0400 and fail
    // here. Only the owner's bits are compared, because the rest may depend on the umask.
    EXPECT_EQ(st.st_mode & 0600, 0600u);  // a read-only source is readable and writable at the destination

    Write(dst.file("img2.dcm"), "newer");
    // The copy is asked of the study, but the context checked below names CFDS::CopyOurFile, so
    // the record's own error must reach the caller.
    CBrondiException *e = Caught([&] { s.study->CopyOurFile(s.File(1), dst.path().c_str()); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetCategoryList()[0], "System copy operation");
    EXPECT_STREQ(e->GetContextList()[0].Left(26), "CFDS::CopyOurFile (img2.dc");
    e->Delete();
    EXPECT_EQ(Read(dst.file("img2.dcm")), "newer");

    // Under a free name when the name is taken; long names are cut to 16 characters.
    CFDS *companion = reinterpret_cast<CFDS *>(1);
    // The companion pointer starts at a non-null dummy that is never followed, so finding it null
    // afterwards proves that the call set it.
    CFDS *copy = s.study->CopyOurFileUnique(s.File(1), (dst.path().string() + "/").c_str(), &companion);
    EXPECT_EQ(companion, nullptr);
    std::string name = copy->GetName();
    // rfind with position 0 tests for a prefix. The middle of the free name is left open; only the
    // "img2_" start and the "_0.dcm" end are fixed.
    EXPECT_EQ(name.rfind("img2_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "_0.dcm") << name;
    EXPECT_EQ(Read(copy->GetPath()), "pixels of img2.dcm");
    delete copy;

    TempFolder longSrc("copy_long");
    const std::string longName = "a_rather_long_study_file_name.dcm";
    Write(longSrc.file(longName), "x");
    // The name has to be taken, or the copy would keep its full name and the cut to
    // "a_rather_long_st" (16 characters) plus "_" would not be seen.
    Write(dst.file(longName), "taken");
    CFDS longFile;
    longFile.InitFromPath(longSrc.file(longName).c_str());
    copy = longFile.CopyOurFileUnique((dst.path().string() + "/").c_str());
    EXPECT_EQ(std::string(copy->GetName()).rfind("a_rather_long_st_", 0), 0u) << copy->GetName();
    delete copy;
}

// A destination folder named without its trailing separator takes the copy
// inside it, under its own name or a free one; nothing appears beside it.
TEST(StudyFile, UniqueCopyLandsInsideAFolderNamedEitherWay)
{
    struct Case {
        const char *name;
        bool separator, taken, throughStudy;
    } cases[] = {
        {"record, no separator, free name", false, false, false},
        {"record, no separator, taken name", false, true, false},
        {"study, no separator, free name", false, false, true},
        {"study, no separator, taken name", false, true, true},
        {"record, separator, free name", true, false, false},
        {"study, separator, taken name", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The destination lies inside an outer folder of its own, so a path joined without a
        // separator, such as "dstimg2.dcm", would show up beside "dst".
        TempFolder src("unique_src"), outer("unique_outer");
        const std::filesystem::path target = outer.path() / "dst";
        std::filesystem::create_directory(target);
        if (c.taken)
            Write((target / "img2.dcm").string(), "taken");
        TwoFileStudy s(src);
        const std::string folder = target.string() + (c.separator ? "/" : "");
        CFDS *companion = nullptr;
        // Both routes return a new record that the caller owns; the unique_ptr frees it at the end
        // of each case.
        std::unique_ptr<CFDS> copy(c.throughStudy ? s.study->CopyOurFileUnique(s.File(1), folder.c_str(), &companion)
                                                  : s.File(1)->CopyOurFileUnique(folder.c_str()));
        ASSERT_TRUE(copy);
        EXPECT_EQ(std::filesystem::path(copy->GetPath()).parent_path(), target);
        EXPECT_EQ(Read(copy->GetPath()), "pixels of img2.dcm");
        // The copy keeps its own name exactly when that name was free, so both directions are
        // checked in one comparison.
        EXPECT_EQ(std::string(copy->GetName()) == "img2.dcm", !c.taken) << copy->GetName();
        EXPECT_EQ(Entries(outer), std::vector<std::string>{"dst"});
        if (c.taken) {
            EXPECT_EQ(Read((target / "img2.dcm").string()), "taken");
        }
    }
}

TEST(StudyFile, MovesAndDeletes)
{
    TempFolder src("move_src"), dst("move_dst");
    TwoFileStudy s(src);
    ::chmod(s.File(1)->GetPath(), 0444);
    // The first file is writable and the second was made read-only above. Both calls report 0,
    // though only the first source goes away.
    EXPECT_EQ(s.study->MoveOurFile(s.File(0), dst.path().c_str()), 0);
    EXPECT_EQ(s.study->MoveOurFile(s.File(1), dst.path().c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(src.file("img1.dcm")));  // moved
    EXPECT_TRUE(std::filesystem::exists(src.file("img2.dcm")));   // read-only: copied, source stays
    EXPECT_EQ(Read(dst.file("img1.dcm")), "pixels of img1.dcm");
    EXPECT_EQ(Read(dst.file("img2.dcm")), "pixels of img2.dcm");

    // Moving onto an existing file fails and overwrites nothing.
    Write(src.file("img1.dcm"), "second");
    // The record still holds the source path after the move, so this call tries to move the
    // rewritten "second" file onto the copy already in dst.
    CBrondiException *e = Caught([&] { s.File(0)->MoveOurFile(dst.path().c_str()); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetContextList()[0].Left(27), "CFDS::MoveOurFile (img1.dcm");
    e->Delete();
    EXPECT_EQ(Read(dst.file("img1.dcm")), "pixels of img1.dcm");
    e = Caught([&] { s.File(0)->MoveOurFile(std::string(5000, 'd').c_str()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MessageOf(e), "Path too long.");

    // The first file now holds only the 6 bytes of "second", but its record still says 18, so the
    // sum is 49 and not 37.
    EXPECT_EQ(s.study->GetSize(), 18 + 18 + 13);  // the sizes the records hold, and the saver file
    // Deletes at the recorded paths: the rewritten first file, the read-only second one and the
    // saver. The copies in dst are not in these records.
    EXPECT_EQ(s.study->DelStudy(), 0);
    EXPECT_FALSE(std::filesystem::exists(src.file("img1.dcm")));
    EXPECT_FALSE(std::filesystem::exists(src.file("img2.dcm")));
    EXPECT_FALSE(std::filesystem::exists(src.file("study.qvm")));
    // The records outlive their files, so they can still be asked. A file that is already gone
    // counts as deleted, while a record with no path gives -2.
    EXPECT_EQ(s.File(0)->DeleteOurFile(), 0);  // already gone
    CFDS empty;
    EXPECT_EQ(empty.DeleteOurFile(), -2);
}

TEST(StudyFile, ArchivesHoldOddNamesAndRunNothing)
{
    TempFolder dir("qvz");
    // A shell would run the $(...) and backtick parts and expand the "*", and a leading dash could
    // be read as an option by zip. Each name must reach zip as plain text.
    const std::string odd1 = "it's \"quoted\" $(touch pwned).dcm";
    const std::string odd2 = "-starts with dash `touch pwned2` *.dcm";
    TwoFileStudy s(dir, odd1, odd2);
    const std::string archive = dir.file("study archive.qvz");
    EXPECT_EQ(s.study->AddToQVZ(archive.c_str()), 0);
    // Members carry bare names without their folder, in the order the files were added, with the
    // saver last.
    EXPECT_EQ(ZipMembers(archive), (std::vector<std::string>{odd1, odd2, "study.qvm"}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned2")));
    // A command run by a shell would leave its file in the current folder, which need not be the
    // study's, so that is looked at too.
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    // A later file joins the existing archive.
    Write(dir.file("extra.dcm"), "extra");
    CFDS extra;
    extra.InitFromPath(dir.file("extra.dcm").c_str());
    EXPECT_EQ(extra.AddToQVZ(archive.c_str()), 0);
    EXPECT_EQ(ZipMembers(archive).size(), 4u);

    CBrondiException *e = Caught([&] { extra.AddToQVZ("ab"); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MessageOf(e), "Output file not valid.");
    e = Caught([&] { extra.AddToQVZ(nullptr); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MessageOf(e), "Null pointer to output file.");
    // A study to which no file was added is refused, even though the archive named here is a good
    // one.
    CTestStdy none;
    e = Caught([&] { none.AddToQVZ(archive.c_str()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MessageOf(e), "Null file list.");
}

// A member the zip program cannot add fails the whole archive with the
// library's exception and leaves the archive as it was before the call: the
// earlier archive untouched, or none at all.
TEST(StudyFile, ArchiveWithAMemberZipCannotAddFails)
{
    struct Case {
        const char *name;
        bool priorArchive;
        std::function<void(const std::string &)> spoil;  // done to the second file
        // Root can read a file whatever its mode, so the case with mode 0 only fails in a child
        // without those rights.
        bool asUnprivileged;
    };
    const std::vector<Case> cases = {
        {"file gone since the listing", true, [](const std::string &f) { std::filesystem::remove(f); }, false},
        {"folder in its place", false,
         [](const std::string &f) {
             std::filesystem::remove(f);
             std::filesystem::create_directory(f);
         },
         false},
        {"unreadable file", true, [](const std::string &f) { ::chmod(f.c_str(), 0); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir("qvz_fail");
        // The child may run as another user, who must be able to enter the folder and write in it.
        // Otherwise the call could fail for a reason other than the spoilt file.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);  // for the unprivileged child
        TwoFileStudy s(dir);
        const std::string archive = dir.file("study.qvz");
        std::string before;
        if (c.priorArchive) {
            Write(dir.file("old.dcm"), "an earlier study");
            CFDS old;
            ASSERT_TRUE(old.InitFromPath(dir.file("old.dcm").c_str()));
            ASSERT_EQ(old.AddToQVZ(archive.c_str()), 0);
            before = Read(archive);
        }
        const std::string spoilt = s.File(1)->GetPath();
        c.spoil(spoilt);
        // Listed after the file is spoilt and before the call, so any difference later is
        // something the call itself left or removed.
        const std::vector<std::string> entries = Entries(dir);
        // The exception is judged inside the child, and only a number comes back: 1 for no
        // exception, 2 for a wrong message, 0 for the expected one.
        const int rc = RunInChild(
            [&] {
                CBrondiException *e = Caught([&] { s.study->AddToQVZ(archive.c_str()); });
                if (!e)
                    return 1;
                const std::string message = MessageOf(e);
                // The comparison stops before the exit code, so the cases need not agree on zip's
                // number.
                return message.rfind("Can't add file to archive: " + spoilt + " (zip exit code ", 0) == 0 ? 0 : 2;
            },
            c.asUnprivileged);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Entries(dir), entries);  // no archive made, no working copy left
        if (c.priorArchive) {
            EXPECT_EQ(Read(archive), before);
            EXPECT_EQ(ZipTestExitCode(archive), 0);
            EXPECT_EQ(ZipMembers(archive), std::vector<std::string>{"old.dcm"});
        }
    }
}

// A host that ignores SIGCHLD (inherited from its launcher): the archive is
// still built, and a member zip cannot add still gives zip's own exit code,
// never "could not be started".
TEST(StudyFile, ArchivesWhenTheHostIgnoresChildSignals)
{
    TempFolder dir("qvz_sigign");
    TwoFileStudy s(dir);
    const std::string archive = dir.file("study.qvz");
    const std::string spoilt = s.File(1)->GetPath();
    // With SIGCHLD ignored the system reaps children by itself, and a plain wait for zip finds
    // none and loses its exit code. The setting is made in a child process so that the other tests
    // keep the normal one.
    const int rc = RunInChild([&] {
        ::signal(SIGCHLD, SIG_IGN);
        if (CBrondiException *e = Caught([&] { s.study->AddToQVZ(archive.c_str()); })) {
            std::fprintf(stderr, "%s\n", MessageOf(e).c_str());
            return 1;
        }
        // Removed only after the first archive is built, so that one can be checked for all three
        // members after the child ends.
        std::filesystem::remove(spoilt);
        CBrondiException *e = Caught([&] { s.study->AddToQVZ(dir.file("second.qvz").c_str()); });
        if (!e)
            return 2;
        const std::string message = MessageOf(e);
        std::fprintf(stderr, "%s\n", message.c_str());
        // Here the number itself matters: it shows that zip's real status was collected despite
        // the ignored signal.
        return message.rfind("Can't add file to archive: " + spoilt + " (zip exit code 12)", 0) == 0 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ZipMembers(archive), (std::vector<std::string>{"img1.dcm", "img2.dcm", "study.qvm"}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("second.qvz")));
}

TEST(StudyFile, StudyJoinsAnExistingArchiveWhole)
{
    TempFolder dir("qvz_join");
    TwoFileStudy s(dir);
    const std::string archive = dir.file("study.qvz");
    Write(dir.file("old.dcm"), "an earlier study");
    CFDS old;
    ASSERT_TRUE(old.InitFromPath(dir.file("old.dcm").c_str()));
    ASSERT_EQ(old.AddToQVZ(archive.c_str()), 0);
    EXPECT_EQ(s.study->AddToQVZ(archive.c_str()), 0);
    EXPECT_EQ(ZipTestExitCode(archive), 0);
    // The earlier member stays in front and the study's files follow it, so joining adds to the
    // archive and does not rebuild it from the study alone.
    EXPECT_EQ(ZipMembers(archive), (std::vector<std::string>{"old.dcm", "img1.dcm", "img2.dcm", "study.qvm"}));
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"img1.dcm", "img2.dcm", "old.dcm", "study.qvm", "study.qvz"}));

    // A saver file that went away fails the study too, and the archive stays.
    const std::string good = Read(archive);
    std::filesystem::remove(dir.file("study.qvm"));
    // Failure gives "no failure" when nothing is thrown, so any other text means that the call
    // failed; the wording is left open here.
    EXPECT_NE(Failure([&] { s.study->AddToQVZ(archive.c_str()); }), "no failure");
    EXPECT_EQ(Read(archive), good);
}

// A combined study is archived whole: one sub-study that fails leaves no
// archive with the other's files.
TEST(StudyFile, CombinedStudyArchiveIsAllOrNothing)
{
    TempFolder rest("qvz_rest"), stress("qvz_stress"), out("qvz_out");
    TwoFileStudy first(rest, "rest1.dcm", "rest2.dcm", "rest.qvm");
    TwoFileStudy second(stress, "stress1.dcm", "stress2.dcm", "stress.qvm");
    CMultiStdy multi;
    multi.m_SubStudies = new CStudyList;
    // Release hands the study over to the list, so the helper's destructor does not delete it a
    // second time.
    multi.m_SubStudies->Add(first.Release());
    multi.m_SubStudies->Add(second.Release());
    const std::string archive = out.file("multi.qvz");

    // The missing file belongs to the second sub-study, so the first one's files could already
    // have been added when the failure comes.
    std::filesystem::remove(stress.file("stress2.dcm"));
    EXPECT_EQ(Failure([&] { multi.AddToQVZ(archive.c_str()); }),
              "Can't add file to archive: " + stress.file("stress2.dcm") + " (zip exit code 12)");
    EXPECT_TRUE(Entries(out).empty());

    // The new text is 12 bytes where the record was made from 21, and the study is still archived,
    // so the recorded size does not hold it back.
    Write(stress.file("stress2.dcm"), "pixels again");
    // Success is 1 for a combined study, whereas a single study's AddToQVZ gives 0.
    EXPECT_EQ(multi.AddToQVZ(archive.c_str()), 1);
    EXPECT_EQ(ZipTestExitCode(archive), 0);
    EXPECT_EQ(ZipMembers(archive), (std::vector<std::string>{"rest1.dcm", "rest2.dcm", "rest.qvm", "stress1.dcm",
                                                              "stress2.dcm", "stress.qvm"}));
    EXPECT_EQ(Entries(out), std::vector<std::string>{"multi.qvz"});
}
