// The Windows-like share the share tests run on (Samba through smbnetfs,
// support/SmbShare.h): it holds what is written, ignores letter case, has no
// links, keeps no modes, fails or renames the names Windows refuses, refuses
// to remove a file another process holds open, runs beside another share,
// and leaves nothing behind.  The same server as a KDE desktop hands it to
// other programs (Samba through kio-fuse, support/KioFuseShare.h): mode and
// time changes answer ENOTTY and free space is told as zeros; no links; the
// no-replace rename works; a file held open cannot be removed but can be
// renamed; names ignore letter case; a folder's listing is the server's as
// of the moment shown as its change time; only this user enters it, and
// nothing is left behind.  Root only; skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/KioFuseShare.h"
#include "support/SmbShare.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteAll(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The mount table's line of the mount at path, or "".
std::string MountAt(const std::string &path)
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" " + path + " ") != std::string::npos)
            return line;
    return "";
}

// Processes whose command line names text.
int ProcessesNaming(const std::string &text)
{
    int count = 0;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string args = ReadAll(entry.path().string() + "/cmdline");
        std::replace(args.begin(), args.end(), '\0', ' ');
        count += entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos &&
                 args.find(text) != std::string::npos;
    }
    return count;
}

// The errno a call left (0 when it succeeded).
template <typename Call>
int ErrnoOf(Call call)
{
    errno = 0;
    return call() == 0 ? 0 : errno;
}

}  // namespace

TEST(SmbShareHarness, HoldsWhatIsWrittenIgnoresLetterCaseAndHasNoLinks)
{
    SmbShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "the Samba share through smbnetfs not checked: " << share.WhyNot();
    const std::string folder = share.Folder();
    WriteAll(folder + "/Study.txt", "bytes of the study");
    EXPECT_EQ(ReadAll(share.Served() + "/Study.txt"), "bytes of the study") << "the server holds the file";
    EXPECT_EQ(ReadAll(folder + "/STUDY.TXT"), "bytes of the study") << "names ignore letter case";
    errno = 0;
    EXPECT_EQ(::open((folder + "/study.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
    EXPECT_EQ(errno, EEXIST) << "a name of other letter case is the same file";
    int listed = 0;
    for (const auto &entry : fs::directory_iterator(folder)) {
        ++listed;
        EXPECT_EQ(entry.path().filename(), "Study.txt") << "the name keeps the case it was made with";
    }
    EXPECT_EQ(listed, 1);

    errno = 0;
    EXPECT_NE(::link((folder + "/Study.txt").c_str(), (folder + "/Hard.txt").c_str()), 0);
    EXPECT_EQ(errno, EPERM) << "no hard links";
    errno = 0;
    EXPECT_NE(::symlink("Study.txt", (folder + "/Soft.txt").c_str()), 0);
    EXPECT_EQ(errno, ENOSYS) << "no symbolic links";
    errno = 0;
    EXPECT_NE(::renameat2(AT_FDCWD, (folder + "/Study.txt").c_str(), AT_FDCWD, (folder + "/Moved.txt").c_str(),
                          RENAME_NOREPLACE),
              0);
    EXPECT_EQ(errno, EINVAL) << "no rename that refuses to replace";
    EXPECT_EQ(::rename((folder + "/Study.txt").c_str(), (folder + "/Moved.txt").c_str()), 0) << "a plain rename";
    EXPECT_EQ(ReadAll(share.Served() + "/Moved.txt"), "bytes of the study");

    // chmod answers success and changes nothing.
    fs::create_directory(folder + "/Private");
    EXPECT_EQ(::chmod((folder + "/Private").c_str(), 0700), 0);
    EXPECT_EQ(::chmod((folder + "/Moved.txt").c_str(), 0600), 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/Private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((folder + "/Moved.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SmbShareHarness, NamesWindowsRefusesFailOrAreListedUnderOtherNames)
{
    SmbShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "the Samba share through smbnetfs not checked: " << share.WhyNot();
    const std::string folder = share.Folder();
    // A device name is made, but listed under an 8.3 name.
    WriteAll(folder + "/CON", "device");
    EXPECT_TRUE(fs::exists(share.Served() + "/CON"));
    std::string listed;
    for (const auto &entry : fs::directory_iterator(folder))
        listed += entry.path().filename().string();
    EXPECT_NE(listed, "CON");
    EXPECT_NE(listed.find('~'), std::string::npos) << listed;
    // A name with a ? is cut there.
    WriteAll(folder + "/cut?here", "cut");
    EXPECT_EQ(ReadAll(share.Served() + "/cut"), "cut");
    // A name with a colon fails as a hardware fault would; the share comes
    // back a moment later.
    errno = 0;
    EXPECT_EQ(::open((folder + "/Lab:Nuclear").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
    EXPECT_EQ(errno, EIO);
    struct stat st {};
    EXPECT_TRUE(smb_share::WaitFor([&] { return ::stat((folder + "/cut").c_str(), &st) == 0; }, 60));
    EXPECT_FALSE(fs::exists(share.Served() + "/Lab:Nuclear"));
}

TEST(SmbShareHarness, AFileHeldOpenByAnotherProcessCannotBeRemovedUntilItIsClosed)
{
    SmbShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "the Samba share through smbnetfs not checked: " << share.WhyNot();
    const std::string image = share.Folder() + "/image.dcm";
    WriteAll(image, "image");
    {
        HeldOpen viewer(image);
        ASSERT_TRUE(viewer.Holding());
        errno = 0;
        EXPECT_NE(::unlink(image.c_str()), 0);
        EXPECT_EQ(errno, EBUSY);
        errno = 0;
        EXPECT_NE(::rename(image.c_str(), (share.Folder() + "/other.dcm").c_str()), 0);
        EXPECT_EQ(errno, EBUSY);
    }
    // The share learns of the close a moment after it.
    EXPECT_TRUE(smb_share::WaitFor([&] { return ::unlink(image.c_str()) == 0; }, 60)) << "removed once closed";
    EXPECT_FALSE(fs::exists(share.Served() + "/image.dcm"));
}

TEST(SmbShareHarness, TwoSharesRunSideBySideAndLeaveNothingBehind)
{
    std::string mountOne, servedOne;
    {
        SmbShare one;
        if (!one.Mounted())
            GTEST_SKIP() << "the Samba share through smbnetfs not checked: " << one.WhyNot();
        SmbShare two;
        ASSERT_TRUE(two.Mounted()) << two.WhyNot();
        EXPECT_NE(one.Folder(), two.Folder());
        WriteAll(one.Folder() + "/one.txt", "1");
        WriteAll(two.Folder() + "/two.txt", "2");
        EXPECT_TRUE(fs::exists(one.Served() + "/one.txt"));
        EXPECT_FALSE(fs::exists(one.Served() + "/two.txt"));
        EXPECT_TRUE(fs::exists(two.Served() + "/two.txt"));
        mountOne = one.Folder();
        servedOne = one.Served();
        EXPECT_NE(MountAt(mountOne).find(" - fuse.smbnetfs "), std::string::npos) << MountAt(mountOne);
        EXPECT_EQ(MountAt(mountOne).find("allow_other"), std::string::npos);
        EXPECT_GE(ProcessesNaming(fs::path(servedOne).parent_path().string()), 2) << "smbd and smbnetfs";
    }
    EXPECT_EQ(MountAt(mountOne), "");
    EXPECT_EQ(MountAt(fs::path(servedOne).parent_path().string() + "/mnt"), "");
    EXPECT_EQ(ProcessesNaming(fs::path(servedOne).parent_path().string()), 0);
    EXPECT_FALSE(fs::exists(servedOne));
}

TEST(KioFuseShareHarness, ModesAndTimesAnswerEnottyFreeSpaceIsZerosAndThereAreNoLinks)
{
    KioFuseShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "the Samba share through kio-fuse not checked: " << share.WhyNot();
    const std::string folder = share.Folder();
    const std::string file = folder + "/Study.txt";
    WriteAll(file, "bytes of the study");
    EXPECT_EQ(ReadAll(share.Served() + "/Study.txt"), "bytes of the study") << "the server holds the file";

    EXPECT_EQ(ErrnoOf([&] { return ::chmod(file.c_str(), 0600); }), ENOTTY);
    EXPECT_EQ(ErrnoOf([&] { return ::chmod(folder.c_str(), 0700); }), ENOTTY);
    EXPECT_EQ(ErrnoOf([&] { return ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0); }), ENOTTY);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(ErrnoOf([&] { return ::fchmod(fd, 0600); }), ENOTTY);
    EXPECT_EQ(ErrnoOf([&] { return ::futimens(fd, nullptr); }), ENOTTY);
    // Written in place and made durable.
    EXPECT_EQ(::pwrite(fd, "BYTES", 5, 0), 5);
    EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(ReadAll(share.Served() + "/Study.txt"), "BYTES of the study");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    struct statvfs space {};
    ASSERT_EQ(::statvfs(folder.c_str(), &space), 0);
    EXPECT_EQ(space.f_blocks, 0u);
    EXPECT_EQ(space.f_bfree, 0u);
    EXPECT_EQ(space.f_bavail, 0u);

    EXPECT_EQ(ErrnoOf([&] { return ::link(file.c_str(), (folder + "/Hard.txt").c_str()); }), EPERM);
    EXPECT_EQ(ErrnoOf([&] { return ::symlink("Study.txt", (folder + "/Soft.txt").c_str()); }), ENOTTY);
    EXPECT_EQ(ErrnoOf([&] {
                  return ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, (folder + "/Moved.txt").c_str(),
                                     RENAME_NOREPLACE);
              }),
              0)
        << "the no-replace rename onto a free name";
    EXPECT_EQ(ReadAll(share.Served() + "/Moved.txt"), "BYTES of the study");
    EXPECT_FALSE(fs::exists(share.Served() + "/Study.txt"));
}

TEST(KioFuseShareHarness, AFileHeldOpenCannotBeRemovedButCanBeRenamedAndNamesIgnoreLetterCase)
{
    KioFuseShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "the Samba share through kio-fuse not checked: " << share.WhyNot();
    const std::string image = share.Folder() + "/image.dcm", renamed = share.Folder() + "/renamed.dcm";
    WriteAll(image, "image");
    {
        HeldOpen viewer(image);
        ASSERT_TRUE(viewer.Holding());
        EXPECT_EQ(ErrnoOf([&] { return ::unlink(image.c_str()); }), EBUSY);
        EXPECT_EQ(ErrnoOf([&] { return ::rename(image.c_str(), renamed.c_str()); }), 0);
    }
    EXPECT_TRUE(smb_share::WaitFor([&] { return ::unlink(renamed.c_str()) == 0; }, 60)) << "removed once closed";
    EXPECT_FALSE(fs::exists(share.Served() + "/renamed.dcm"));
    EXPECT_FALSE(fs::exists(share.Served() + "/image.dcm"));

    // Names of other letters find the same file; an exclusive create there fails.
    const std::string folder = share.Folder() + "/case";
    fs::create_directory(folder);
    WriteAll(folder + "/Study.txt", "bytes of the study");
    EXPECT_EQ(ReadAll(folder + "/STUDY.TXT"), "bytes of the study");
    EXPECT_EQ(ErrnoOf([&] {
                  const int fd = ::open((folder + "/study.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                  return fd >= 0 ? ::close(fd) : -1;
              }),
              EEXIST);
    int served = 0;
    for (const auto &entry : fs::directory_iterator(share.Served() + "/case")) {
        ++served;
        EXPECT_EQ(entry.path().filename(), "Study.txt") << "the name keeps the case it was made with";
    }
    EXPECT_EQ(served, 1);
}

TEST(KioFuseShareHarness, OnlyThisUserEntersItAndNothingIsLeftBehind)
{
    std::string folder, work;
    {
        KioFuseShare share;
        if (!share.Mounted())
            GTEST_SKIP() << "the Samba share through kio-fuse not checked: " << share.WhyNot();
        folder = share.Folder();
        work = fs::path(share.Served()).parent_path().string();
        const std::string mount = folder.substr(0, folder.find("/smb/"));
        EXPECT_NE(MountAt(mount).find(" - fuse.kio-fuse "), std::string::npos) << MountAt(mount);
        EXPECT_EQ(MountAt(mount).find("allow_other"), std::string::npos);
        EXPECT_EQ(folder.find(kio_fuse_share::kPassword), std::string::npos) << "no password in the path";
    }
    EXPECT_EQ(MountAt(folder.substr(0, folder.find("/smb/"))), "");
    EXPECT_FALSE(fs::exists(work));
}

namespace {

// The names a listing of folder shows.
std::set<std::string> NamesListed(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

long long ChangeTimeOf(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec : -1;
}

long long NowNanoseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

// What the listing-lag rule (ListingLag.h) builds on: kio-fuse lists a
// folder from the server when it was not listed within its lag, and then
// shows that moment as the folder's change time; listed again within the
// lag, it shows the same picture (a file the server got behind its back is
// missing) and the same change time, plus a name looked up since.
TEST(KioFuseShareHarness, AFolderListedFromTheServerShowsThatMomentAsItsChangeTime)
{
    KioFuseShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "the Samba share through kio-fuse not checked: " << share.WhyNot();
    const std::string folder = share.Folder() + "/listed";
    fs::create_directory(folder);
    WriteAll(share.Served() + "/listed/before.dcm", "another computer's");
    const long long started = NowNanoseconds();
    const long long before = ChangeTimeOf(folder);
    EXPECT_EQ(NamesListed(folder), std::set<std::string>{"before.dcm"}) << "a first listing asks the server";
    const long long listed = ChangeTimeOf(folder);
    EXPECT_GE(listed, started) << "the folder dated at its listing";
    EXPECT_NE(listed, before);

    WriteAll(share.Served() + "/listed/behind.dcm", "another computer's");
    EXPECT_EQ(NamesListed(folder), std::set<std::string>{"before.dcm"}) << "listed again within the lag";
    EXPECT_EQ(ChangeTimeOf(folder), listed) << "the same picture, the same time";
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/behind.dcm").c_str(), &st), 0) << "a look by name asks the server";
    EXPECT_GT(st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, listed);
    EXPECT_EQ(NamesListed(folder), (std::set<std::string>{"before.dcm", "behind.dcm"}));
    EXPECT_EQ(ChangeTimeOf(folder), listed);
    if (std::getenv("QTX_TEST_KIO_FUSE_LAG")) {
        // By hand: the picture renewed once the lag has passed.
        WriteAll(share.Served() + "/listed/later.dcm", "another computer's");
        std::this_thread::sleep_for(std::chrono::seconds(31));
        const long long renewing = NowNanoseconds();
        EXPECT_EQ(NamesListed(folder), (std::set<std::string>{"before.dcm", "behind.dcm", "later.dcm"}));
        EXPECT_GE(ChangeTimeOf(folder), renewing);
        ASSERT_EQ(::stat((folder + "/before.dcm").c_str(), &st), 0);
        EXPECT_GE(st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, renewing) << "children dated then too";
    }
}
