#include "DiskAbilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "BusyRetry.h"
#include "FolderDisk.h"
#include "ScratchFolders.h"
#include "WriterNames.h"

namespace fileio {

namespace {

// A disk as this process meets it: its device number and where it is mounted
// (a device number alone may come back for a later mount).
using DiskKey = std::pair<dev_t, std::string>;

struct Kept {
    std::mutex probing;  // one probe at a time for the disk
    // Under g_keptLock, so that a look at what is known never waits for a
    // probe under way (a lease's renewal must not).
    bool known = false;
    DiskAbilities abilities;
};

std::mutex g_keptLock;
std::map<DiskKey, std::shared_ptr<Kept>> g_kept;
std::atomic<long> g_probes{0};
std::mutex g_midwayLock;
std::function<void(const std::string &)> g_midway;  // testing::SetProbeMidway

bool KeyOf(const std::string &path, DiskKey *key)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const FolderDisk disk = DiskOfFolder(path);
    *key = {st.st_dev, disk.found ? disk.mountPoint : std::string()};
    return true;
}

std::shared_ptr<Kept> KeptFor(const DiskKey &key, bool make)
{
    std::lock_guard<std::mutex> hold(g_keptLock);
    auto found = g_kept.find(key);
    if (found != g_kept.end())
        return found->second;
    if (!make)
        return nullptr;
    return g_kept[key] = std::make_shared<Kept>();
}

int Answer(int rc) { return rc == 0 ? 0 : errno; }

// A time a disk keeps to the second (FAT to two): one read back within that
// of what was set holds.
bool Near(time_t a, time_t b, time_t slack) { return a >= b - slack && a <= b + slack; }

std::string SwappedCase(const std::string &name)
{
    std::string swapped = name;
    for (char &c : swapped) {
        const unsigned char u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::islower(u) ? std::toupper(u) : u);
    }
    return swapped;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

// The probe's files, in a scratch folder of its own in folder
// (ScratchFolders.h: a work name of this process), all removed with it when
// it ends.  Never loose in the folder: the probe sets its file's times (and
// gvfs stores 1970 for a time set to now), and a file of another computer's
// writer that looks decades old is one another station's scan removes.  A
// scratch folder is judged by its own times, which the probe's files keep
// recent; a killed probe's is cleared by the next reader as any dead
// writer's scratch.
class ProbeFiles {
public:
    explicit ProbeFiles(const std::string &folder)
    {
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
        for (int n = 0; n < 100; ++n) {
            const std::string scratch = prefix + WorkFileName(kDiskProbeStem, n, kScratchSuffix);
            if (::mkdir(scratch.c_str(), 0700) == 0) {
                if (::lstat(scratch.c_str(), &m_made) == 0)
                    m_scratch = scratch;
                else
                    ::rmdir(scratch.c_str());
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }
    ~ProbeFiles()
    {
        if (m_scratch.empty())
            return;
        for (const std::string &name : m_names)
            RemoveRetriedWhileBusy(name);
        // A share's client may refuse it for a moment (EBUSY while another
        // computer looks into it).
        RetriedWhileBusy(m_scratch, [&] { return ::rmdir(m_scratch.c_str()) == 0 || errno == ENOENT ? 0 : errno; });
    }
    ProbeFiles(const ProbeFiles &) = delete;
    ProbeFiles &operator=(const ProbeFiles &) = delete;

    // False when the scratch folder could not be made.
    bool Made() const { return !m_scratch.empty(); }
    // True while the scratch folder is still the one made (not removed, nor
    // replaced, by anyone meanwhile).
    bool StillMade() const
    {
        struct stat now;
        return ::lstat(m_scratch.c_str(), &now) == 0 && now.st_dev == m_made.st_dev && now.st_ino == m_made.st_ino;
    }
    // The nth name in the scratch folder, kept for removal.  A copy: a
    // reference into the list would not outlive the next name.
    std::string Name(int n)
    {
        m_names.push_back(m_scratch + "/probe" + std::to_string(n));
        return m_names.back();
    }
    // Makes the file at name exclusively: its descriptor, or -1 with errno.
    static int Make(const std::string &name)
    {
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }

private:
    std::string m_scratch;
    struct stat m_made {};
    std::vector<std::string> m_names;
};

// True while the file at path is the one made (its stat then: the probe
// never writes into it).
bool StillTheFile(const std::string &path, const struct stat &made)
{
    struct stat now;
    return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == made.st_dev
           && now.st_ino == made.st_ino && now.st_size == made.st_size;
}

void ProbeModes(const std::string &file, DiskAbilities &d)
{
    for (const mode_t mode : {mode_t(0640), mode_t(0600)}) {
        const int err = Answer(::chmod(file.c_str(), mode));
        if (err || ModeOf(file) != mode) {
            d.keepsModes = false;
            d.modeError = err;
            return;
        }
    }
}

void ProbeTimes(const std::string &file, time_t diskNow, DiskAbilities &d)
{
    // A moment of the recent past (hours, not decades: no file of the probe
    // may look like a long-dead writer's), on an even second (FAT keeps
    // two-second times).
    const time_t moment = (diskNow - 3 * 3600) & ~static_cast<time_t>(1);
    const struct timespec past[2] = {{moment, 0}, {moment, 0}};
    struct stat st;
    int err = Answer(::utimensat(AT_FDCWD, file.c_str(), past, AT_SYMLINK_NOFOLLOW));
    d.setsTimes = !err && ::stat(file.c_str(), &st) == 0 && Near(st.st_mtime, moment, 2);
    d.timeError = err;
    // Now, as the disk's clock gives it: a file made a moment ago has it (a
    // slow disk's probe may take minutes; one that keeps 1970 or the past
    // moment is decades off).
    err = Answer(::utimensat(AT_FDCWD, file.c_str(), nullptr, AT_SYMLINK_NOFOLLOW));
    d.setsTimeToNow = !err && ::stat(file.c_str(), &st) == 0 && Near(st.st_mtime, diskNow, 600);
    if (!d.timeError)
        d.timeError = err;
}

// Renames without replacing: a taken name stays taken, a free one is had.
bool ProbeNoReplaceRename(ProbeFiles &files, const std::string &file)
{
    const std::string taken = files.Name(3);
    const int fd = ProbeFiles::Make(taken);
    if (fd < 0)
        return false;
    ::close(fd);
    const bool refused = ::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0
                         && errno == EEXIST && ::access(taken.c_str(), F_OK) == 0;
    const std::string fresh = files.Name(4);
    return refused && ::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, fresh.c_str(), RENAME_NOREPLACE) == 0
           && ::access(fresh.c_str(), F_OK) == 0;
}

// One probe in folder: probed false when its first file cannot be made, or
// when its file or scratch folder changed or went under it (another
// computer's doing): its answers were then read on something else.
DiskAbilities ProbeOnce(const std::string &folder)
{
    DiskAbilities d;
    ProbeFiles files(folder);
    if (!files.Made())
        return d;
    const std::string file = files.Name(0);
    int fd = ProbeFiles::Make(file);
    if (fd < 0)
        return d;
    ++g_probes;
    struct stat made;
    const bool stated = ::fstat(fd, &made) == 0;
    ::close(fd);
    if (!stated)
        return d;
    ProbeModes(file, d);
    ProbeTimes(file, made.st_mtime, d);
    {
        std::function<void(const std::string &)> midway;
        {
            std::lock_guard<std::mutex> hold(g_midwayLock);
            midway = g_midway;
        }
        if (midway)
            midway(file);
    }
    // Gone or replaced by now, its exclusive create below would be had.
    if (!StillTheFile(file, made))
        return DiskAbilities();

    fd = ProbeFiles::Make(file);
    d.exclusiveCreate = fd < 0 && errno == EEXIST;
    if (fd >= 0)
        ::close(fd);

    const std::string linked = files.Name(1);
    d.hardLinkError = Answer(::link(file.c_str(), linked.c_str()));
    d.hardLinks = !d.hardLinkError && ::access(linked.c_str(), F_OK) == 0;
    const std::string symbolic = files.Name(2);
    d.symbolicLinkError = Answer(::symlink(FileNameOf(file).c_str(), symbolic.c_str()));
    d.symbolicLinks = !d.symbolicLinkError;

    d.noReplaceRename = ProbeNoReplaceRename(files, file);

    // Letter case, on a file of its own: kio-fuse keeps each name it was
    // asked for, and lists one whose file has gone under its other name for
    // some 30 s, so the name of other letters is renamed back onto the
    // file's own (a server may take that for a rename over the file itself).
    const std::string cased = files.Name(5);
    fd = ProbeFiles::Make(cased);
    if (fd >= 0) {
        ::close(fd);
        struct stat other;
        const std::string otherCase = FolderForAbilities(cased) + "/" + SwappedCase(FileNameOf(cased));
        d.foldsCase = ::stat(otherCase.c_str(), &other) == 0 && S_ISREG(other.st_mode) && other.st_size == 0;
        if (d.foldsCase)
            ::rename(otherCase.c_str(), cased.c_str());
    }

    struct statvfs space;
    d.reportsSpace = ::statvfs(folder.c_str(), &space) == 0 && space.f_blocks > 0;

    // Last: the file removed while held open (where that fails it goes once
    // let go, as the probe ends).  Only the probe's own file, as made.
    if (!files.StillMade() || !StillTheFile(file, made))
        return DiskAbilities();
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_ino != made.st_ino) {
        if (fd >= 0)
            ::close(fd);
        return DiskAbilities();
    }
    d.removesOpenFiles = ::unlink(file.c_str()) == 0;
    ::close(fd);
    d.probed = true;
    return d;
}

// The probe in folder, made again (a few times) where one was disturbed.
DiskAbilities Probe(const std::string &folder)
{
    DiskAbilities d;
    for (int tries = 0; tries < 3 && !d.probed; ++tries)
        d = ProbeOnce(folder);
    return d;
}

}  // namespace

std::string FolderForAbilities(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return path;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

DiskAbilities AbilitiesOfDisk(const std::string &folder)
{
    DiskKey key;
    if (!KeyOf(folder, &key))
        return {};
    const std::shared_ptr<Kept> kept = KeptFor(key, true);
    std::lock_guard<std::mutex> probing(kept->probing);
    {
        std::lock_guard<std::mutex> hold(g_keptLock);
        if (kept->known)
            return kept->abilities;
    }
    const DiskAbilities found = Probe(folder);
    std::lock_guard<std::mutex> hold(g_keptLock);
    kept->abilities = found;
    kept->known = found.probed;
    return found;
}

DiskAbilities KnownAbilitiesOfDisk(const std::string &path)
{
    DiskKey key;
    if (!KeyOf(path, &key))
        return {};
    const std::shared_ptr<Kept> kept = KeptFor(key, false);
    if (!kept)
        return {};
    std::lock_guard<std::mutex> hold(g_keptLock);
    return kept->known ? kept->abilities : DiskAbilities();
}

namespace {

DiskAbilities AbilitiesAfterFailure(const std::string &path, int err)
{
    if (err == 0 || err == EEXIST || err == ENOENT)
        return {};
    return AbilitiesOfDisk(FolderForAbilities(path));
}

}  // namespace

bool FailedForWantOfHardLinks(const std::string &path, int err)
{
    const DiskAbilities disk = AbilitiesAfterFailure(path, err);
    return disk.probed && !disk.hardLinks;
}

bool FailedForWantOfNoReplaceRename(const std::string &path, int err)
{
    const DiskAbilities disk = AbilitiesAfterFailure(path, err);
    return disk.probed && !disk.noReplaceRename;
}

namespace testing {

long DiskProbesMade() { return g_probes.load(); }

void SetProbeMidway(std::function<void(const std::string &file)> midway)
{
    std::lock_guard<std::mutex> hold(g_midwayLock);
    g_midway = std::move(midway);
}

void ForgetDiskAbilities()
{
    std::lock_guard<std::mutex> hold(g_keptLock);
    g_kept.clear();
}

}  // namespace testing

}  // namespace fileio
