#include "WriterNames.h"

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ClaimedNames.h"
#include "DiskAbilities.h"
#include "JournalText.h"
#include "ScratchFolders.h"
#include "WholeFile.h"

namespace fileio {

namespace {

constexpr char kMarker[] = "~qtx";
// Room left for the marker, the writer and the suffix within 255 bytes.
constexpr std::size_t kLongestStem = 120;
// The boot time the kernel reports moves by a second now and then.
constexpr long long kStartSlack = 2;

std::mutex g_testingLock;
std::string g_hostOverride;
long g_nowOffset = 0;

bool HostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool Digits(const std::string &text)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string RealHost()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    std::string host;
    for (const char *p = name; *p && *p != '.' && host.size() < 32; ++p)
        host.push_back(HostCharacter(*p) ? *p : '-');
    if (host.empty())
        host = "host";
    // Two computers may share a host name (a default one, or a cloned
    // system); their machine ids differ.
    for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (in >> id && id.size() >= 8) {
            std::string digits;
            for (std::size_t i = 0; i < 8; ++i)
                digits.push_back(HostCharacter(id[i]) ? id[i] : '0');
            return host + "-" + digits;
        }
    }
    return host;
}

// When pid started, in seconds since the epoch, from /proc; 0 when unknown.
long long ProcessStart(long pid)
{
    static const long long bootTime = [] {
        std::ifstream in("/proc/stat");
        in.imbue(std::locale::classic());
        std::string key;
        long long value = 0;
        while (in >> key)
            if (key == "btime" && in >> value)
                return value;
        return 0LL;
    }();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (bootTime <= 0 || ticksPerSecond <= 0)
        return 0;
    // Read with system calls: the process may end while its file is read.
    std::string text;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &text))
        return 0;
    // The command name in parentheses may hold blanks; the fields after it
    // start with the third, and the start time is the twenty-second.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index)
        if (index == 22)
            return Digits(field) ? bootTime + std::atoll(field.c_str()) / ticksPerSecond : 0;
    return 0;
}

long long OwnStart()
{
    static std::mutex lock;
    static long cachedPid = 0;
    static long long cachedStart = 0;
    std::lock_guard<std::mutex> guard(lock);
    // A forked child is another process with a start of its own.
    if (cachedPid != ::getpid()) {
        cachedPid = ::getpid();
        cachedStart = ProcessStart(cachedPid);
    }
    return cachedStart;
}

bool SameStart(long long a, long long b) { return a <= 0 || b <= 0 || std::llabs(a - b) <= kStartSlack; }

// The stem cut to at most kLongestStem bytes, never inside a UTF-8 sequence
// (of at most four bytes; a name that is no UTF-8 is cut where it is long).
std::string ShortStem(const std::string &stem)
{
    if (stem.size() <= kLongestStem)
        return stem;
    std::size_t end = kLongestStem;
    while (end > kLongestStem - 3 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80)
        --end;
    if ((static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80)
        end = kLongestStem;
    return stem.substr(0, end);
}

}  // namespace

std::string FileNameOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ThisHost()
{
    std::lock_guard<std::mutex> guard(g_testingLock);
    if (!g_hostOverride.empty())
        return g_hostOverride;
    // Kept in a plain array, which has nothing to destroy: work still running
    // while the process exits may use it, and a module unloaded by its host
    // leaves nothing behind.
    struct HostText {
        char text[64];
    };
    static const HostText real = [] {
        HostText kept{};
        RealHost().copy(kept.text, sizeof kept.text - 1);
        return kept;
    }();
    return real.text;
}

WorkFileWriter ThisWriter() { return WorkFileWriter{ThisHost(), static_cast<long>(::getpid()), OwnStart()}; }

std::string WorkFileName(const std::string &stem, int n, const std::string &suffix, const WorkFileWriter &writer)
{
    return WorkFileNamePrefix(stem) + writer.host + "." + std::to_string(writer.pid) + "."
           + std::to_string(writer.start) + "." + std::to_string(n) + suffix;
}

std::string WorkFileNamePrefix(const std::string &stem) { return "." + ShortStem(stem) + kMarker + "."; }

std::string WorkFileName(const std::string &stem, int n, const std::string &suffix)
{
    return WorkFileName(stem, n, suffix, ThisWriter());
}

bool ParseWorkFileName(const std::string &name, const std::string &suffix, WorkFileWriter *writer)
{
    if (name.size() <= suffix.size() + 1 || name[0] != '.'
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // From the end: the number, the start, the process id and the host.
    std::string rest = name.substr(1, name.size() - suffix.size() - 1);
    std::string fields[4];
    for (std::string &field : fields) {
        const std::size_t dot = rest.find_last_of('.');
        if (dot == std::string::npos)
            return false;
        field = rest.substr(dot + 1);
        rest.erase(dot);
    }
    const std::string &number = fields[0], &start = fields[1], &pid = fields[2], &host = fields[3];
    // A process id is a positive int: no other number names a process.
    if (!Digits(number) || !Digits(start) || !Digits(pid) || pid.size() > 10 || host.empty())
        return false;
    const long long pidValue = std::atoll(pid.c_str());
    if (pidValue <= 0 || pidValue > INT_MAX)
        return false;
    for (char c : host)
        if (!HostCharacter(c))
            return false;
    const std::size_t marker = sizeof kMarker - 1;
    if (rest.size() < marker || rest.compare(rest.size() - marker, marker, kMarker) != 0)
        return false;
    if (writer) {
        writer->host = host;
        writer->pid = static_cast<long>(pidValue);
        writer->start = std::atoll(start.c_str());
    }
    return true;
}

bool IsGoneWriterOfThisComputer(const WorkFileWriter &writer)
{
    if (writer.pid == ::getpid())
        return !SameStart(writer.start, OwnStart());
    if (::kill(static_cast<pid_t>(writer.pid), 0) != 0 && errno == ESRCH)
        return true;
    // The process id may have been given to a later process.
    return !SameStart(writer.start, ProcessStart(writer.pid));
}

namespace {

// Work files a writer makes under their work name and writes there (a set's
// journal, written whole and renamed over the last, a claim's journal,
// a scratch folder made by mkdir): their modification time is their last
// write.  A temporary may be a hard link of an old file or a copy given its
// source's times, and a taken file is an old file renamed: for those the
// change time tells when the writer last touched them.
bool WrittenWhereNamed(const std::string &suffix)
{
    return suffix == kJournalSuffix || suffix == kClaimSuffix || suffix == kScratchSuffix;
}

// True where no writer can give a file of path's disk an older modification
// time than its last write: the disk keeps no time set and makes no hard
// link (kio-fuse answers ENOTTY and EPERM), so that a temporary's
// modification time is its last write there, and the change time, which
// such a client may make up (kio-fuse: the moment of the look), counts for
// nothing.  Asked only of a temporary its modification time alone would
// take for dead.
bool OnlyWritesDate(const std::string &path)
{
    const DiskAbilities disk = AbilitiesOfDisk(FolderForAbilities(path));
    return disk.probed && !disk.setsTimes && !disk.hardLinks;
}

}  // namespace

bool IsAbandonedWorkFile(const std::string &path, const std::string &suffix)
{
    WorkFileWriter writer;
    if (!ParseWorkFileName(FileNameOf(path), suffix, &writer))
        return false;
    if (writer.host == ThisHost())
        return IsGoneWriterOfThisComputer(writer);
    // Another computer's processes cannot be seen from here: its writer is
    // taken for gone only once nobody has touched the file for long.  The
    // change time counts too where the file may be an old one linked or
    // renamed here (not WrittenWhereNamed), and only where a writer can
    // date a file back (OnlyWritesDate): a share's client may make it up
    // (kio-fuse gives the moment of the look, so that such a file would
    // never age).  The long rule is this computer's clock: a day and a
    // half outweighs any two clocks' difference.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    long offset;
    {
        std::lock_guard<std::mutex> guard(g_testingLock);
        offset = g_nowOffset;
    }
    const long long now = static_cast<long long>(std::time(nullptr)) + offset;
    if (now - st.st_mtime < kForeignWorkFileSeconds)
        return false;
    return WrittenWhereNamed(suffix) || now - st.st_ctime >= kForeignWorkFileSeconds || OnlyWritesDate(path);
}

bool IsTrustedWorkFile(const std::string &path)
{
    struct stat st, folder;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Others who may change the file must be able to remove any file in its
    // folder anyway (the folder writable to them, without the sticky bit):
    // then a journal of theirs gains them nothing.  So it is on a file system
    // without owners and modes (exFAT, FAT), where every file reads as
    // everyone's.
    const mode_t othersWrite = st.st_mode & (S_IWGRP | S_IWOTH);
    if (othersWrite == 0)
        return true;
    const std::size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(parent.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) != 0)
        return false;
    if (folder.st_mode & S_IWOTH)
        return true;
    // Only the file's group may change it: that same group must be able to
    // remove files in the folder.
    return othersWrite == S_IWGRP && (folder.st_mode & S_IWGRP) && folder.st_gid == st.st_gid;
}

namespace testing {

void SetThisHost(const std::string &host)
{
    std::lock_guard<std::mutex> guard(g_testingLock);
    g_hostOverride = host;
}

void SetClockAhead(long seconds)
{
    std::lock_guard<std::mutex> guard(g_testingLock);
    g_nowOffset = seconds;
}

}  // namespace testing

}  // namespace fileio
