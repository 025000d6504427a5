// A disk folder location whose folder cannot be listed fails its search with
// the cause (the system's text, the folder named) instead of listing no
// study; a folder beside it that can be read lists as before, and a
// sub-folder that cannot be read is a note beside the rows.  locprobe runs
// as a user would: bound by the folders' modes, as their owner, also when the
// tests run as root, whose rights would otherwise open every folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BrondiDir_DiskPath.h"
#include "CompanionTestStdy.h"
#include "LocationTestSupport.h"
#include "LocprobeRun.h"
#include "PtDirBase.h"
#include "Selector.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct ProbeRun {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

// locprobe LOCATION search, without the rights that pass over file modes.
ProbeRun SearchAsUser(const std::string &locationFile)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!GiveUpFileRights())
            ::_exit(90);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        const char *argv[] = {"locprobe", locationFile.c_str(), "search", nullptr};
        ::execv(LOCPROBE_PATH, const_cast<char *const *>(argv));
        ::_exit(91);
    }
    ::close(pipeFds[1]);
    ProbeRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

int CountRows(const std::string &output)
{
    int rows = 0;
    for (std::size_t at = 0; (at = output.find("\"Pt Name\"", at)) != std::string::npos; ++at)
        ++rows;
    return rows;
}

class UnreadableFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        ::setenv("LOCPROBE_TEST_FORMAT", "1", 1);
    }
    void TearDown() override
    {
        for (const fs::path &folder : made)
            fs::permissions(folder, fs::perms(0755));
        ::unsetenv("LOCPROBE_TEST_FORMAT");
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // A folder holding two studies, given the mode, with a location file.
    std::string FolderOfTwoStudies(const std::string &name, fs::perms mode)
    {
        const fs::path folder = root.path() / name;
        fs::create_directory(folder);
        WriteTestStudy(folder, "jones", "Jones Ann", "123", "Stress", "20260301", 60, 3);
        WriteTestStudy(folder, "smith", "Smith Cy", "77", "Rest", "20260301", 60, 1);
        fs::permissions(folder, mode);
        made.push_back(folder);
        const std::string location = root.file(name + ".loc");
        WriteDiskLocation(location, folder.string());
        return location;
    }

    TempFolder settings{"unreadable_settings"};
    TempFolder root{"unreadable_root"};
    std::vector<fs::path> made;
};

}  // namespace

TEST_F(UnreadableFolder, EachFolderThatCannotBeListedFailsTheSearchWithItsCause)
{
    struct Case {
        const char *name;
        fs::perms mode;
    };
    const Case cases[] = {
        {"no_read_right", fs::perms(0311)},    // may be searched, not read
        {"no_right_at_all", fs::perms(0000)},  // a disc mounted for another group
        {"no_search_right", fs::perms(0600)},  // may be read, its entries not looked at
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string location = FolderOfTwoStudies(c.name, c.mode);
        const ProbeRun run = SearchAsUser(location);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("Can't search the folder " + (root.path() / c.name).string()), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
        EXPECT_EQ(CountRows(run.output), 0) << run.output;
    }

    // A folder beside them, which may be read, lists as before.
    const ProbeRun readable = SearchAsUser(FolderOfTwoStudies("readable", fs::perms(0777)));
    EXPECT_EQ(readable.exitCode, 0) << readable.output;
    EXPECT_EQ(CountRows(readable.output), 2) << readable.output;
    EXPECT_EQ(readable.output.find("note:"), std::string::npos) << readable.output;
}

TEST_F(UnreadableFolder, ASubFolderThatCannotBeReadIsANoteAndTheRestLists)
{
    const std::string location = FolderOfTwoStudies("with_sealed", fs::perms(0777));
    const fs::path sealed = root.path() / "with_sealed" / "sealed";
    fs::create_directory(sealed);
    WriteTestStudy(sealed, "hidden", "Hidden Pat", "9", "Stress", "20260301", 60, 1);
    fs::permissions(sealed, fs::perms(0000));
    made.push_back(sealed);

    const ProbeRun run = SearchAsUser(location);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(CountRows(run.output), 2) << run.output;
    EXPECT_NE(run.output.find("note: The folder " + sealed.string() + " cannot be read (Permission denied)."),
              std::string::npos)
        << run.output;
}

// Descriptors run out (every one taken, as by a process that leaks them):
// the search fails with that cause instead of listing nothing.
TEST_F(UnreadableFolder, AProcessOutOfDescriptorsFailsTheSearchWithItsCause)
{
    const char *savedClass = SetStudyClassName(STUDY_TYPE_IFILE, RUNTIME_CLASS(CCompanionTestStdy)->m_lpszClassName);
    const fs::path folder = root.path() / "studies";
    fs::create_directory(folder);
    WriteTestStudy(folder, "jones", "Jones Ann", "123", "Stress", "20260301", 60, 3);
    WriteTestStudy(folder, "smith", "Smith Cy", "77", "Rest", "20260301", 60, 1);
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    location.m_strPath = folder.string();
    CTransferStatus status;
    CBrondiDir_DiskPath dir(location, &status, false);
    auto search = [&] {
        std::vector<CMatch> keys, rows;
        dir.Search(1, keys, rows);
        return rows.size();
    };
    EXPECT_EQ(search(), 2u);

    // The sanitizers check an object's type by reading its memory through a
    // pipe, for which no descriptor is left below: the failure's path runs
    // once first, on a folder that does not exist, so that its types are
    // known by then.
    {
        CPtDirBase warm;
        const std::string absent = (root.path() / "absent").string();
        warm.ScanDir(absent.c_str(), absent.c_str());
        EXPECT_EQ(ThrownBy([&] { warm.ThrowIfUnlisted("CBrondiDir_DiskPath::Search", "Can't search the folder"); })
                      .category,
                  "No such file or directory");
    }

    // A low limit keeps the filling short; both are given back.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    const int filled = errno;
    Thrown t = ThrownBy([&] { search(); });
    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    ASSERT_EQ(filled, EMFILE);
    EXPECT_EQ(t.context, "CBrondiDir_DiskPath::Search");
    EXPECT_EQ(t.message, "Can't search the folder " + folder.string());
    EXPECT_EQ(t.category, "Too many open files");
    // With descriptors back, the folder lists again.
    EXPECT_EQ(search(), 2u);
    SetStudyClassName(STUDY_TYPE_IFILE, savedClass);
}
