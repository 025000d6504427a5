// A FUSE disk of the tests that serves a local folder as the desktop's share
// mount (gvfsd-fuse over SMB) does in the ways that matter to a writer:
// every mode change (chmod, fchmod) answers ENOTSUP, opening an existing file
// for writing in place (O_RDWR, or O_WRONLY without O_TRUNC or O_APPEND)
// answers ENOTSUP, and a hard link EPERM.  Creating a file, truncating one
// on open, appending, renames (the no-replace one too), fsync and folder
// fsync work.
//
// Usage: refusing_disk <served folder> <mount point> [WORD...]; it runs in
// the foreground until unmounted (or ended by a signal, which unmounts).
// Words: allow_other, users other than the one mounting may enter it;
// kio, it serves the folder as KDE's share mount (kio-fuse over SMB) does
// instead: every mode change and every time set (chmod, fchmod, utime,
// utimensat, futimens) answers ENOTTY, a symbolic link ENOTTY and a hard link
// EPERM, statvfs tells nothing (0 blocks, 0 free: the FUSE library's answer
// for a disk that does not say), and existing files open for writing in place;
// times=enotty, every time set answers ENOTTY (as kio-fuse does);
// times=epoch, a time set to now answers 0 but stores 1970-01-01, other
// times are stored as given, and a file's change time shows as its
// modification time (as gvfs does both);
// ctime=now, every file's change time shows as the moment of the look (as
// kio-fuse reports it);
// eio=NAME, every read of a file named NAME answers EIO while its listing,
// looks and opens go well (as kio-fuse shows a file another computer moved
// away); repeatable;
// rename_ms=N, every rename takes N milliseconds more (a slow share);
// rename_eio=NAME:N, the first N renames of a file named NAME away from its
// name answer EIO (as kio-fuse answers a rename the share refuses while
// another computer reads the file); repeatable;
// remove_eio=TAIL:N, the first N removals (unlink, rmdir) of each file or
// folder whose name ends with TAIL (each made anew counts anew) answer EIO (as kio-fuse answers a
// removal the share refuses while another computer holds the file open);
// repeatable;
// lag=SECONDS, a folder is listed as
// it was when last read, read again only once that is SECONDS old, with the
// names looked up (stat), made or renamed into it through this mount since
// added and those removed or renamed away taken out, and the folder's
// change time shown as the moment it was last read (as kio-fuse lists
// another computer's changes about 30 s late, and dates its listing).
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string g_served;
bool g_kio = false;  // as kio-fuse, not as gvfsd-fuse

enum class Times { Kept, Refused, Epoch };
Times g_times = Times::Kept;
bool g_ctimeNow = false;                // change times as the moment of the look
std::set<std::string> g_unreadable;     // names whose reads answer EIO
long g_renameMilliseconds = 0;          // added to every rename
std::mutex g_refusedRenamesLock;
std::map<std::string, long> g_refusedRenames;  // rename_eio=: refusals left by name
std::vector<std::pair<std::string, long>> g_refusedRemovalTails;  // remove_eio=: name tail, refusals
std::map<std::string, long> g_refusedRemovals;  // remove_eio=: refusals left by name met

bool Unreadable(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return g_unreadable.count(slash ? slash + 1 : path) != 0;
}

std::string Served(const char *path) { return g_served + path; }

// lag=: each folder's listing as last read, and when.
double g_lagSeconds = 0;
struct Listing {
    std::chrono::steady_clock::time_point read;
    timespec readAt {};  // the same moment by the clock, shown as the folder's change time
    std::set<std::string> names;
};
std::mutex g_listingsLock;
std::map<std::string, Listing> g_listings;

// The folder part and the name of a path of the mount ("/a/b" -> "/a", "b").
std::pair<std::string, std::string> Split(const char *path)
{
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    return {slash == 0 ? "/" : whole.substr(0, slash), whole.substr(slash + 1)};
}

// Adds or takes out a name of its folder's kept listing, if it has one.
void Listed(const char *path, bool there)
{
    if (g_lagSeconds <= 0)
        return;
    const auto [folder, name] = Split(path);
    const std::lock_guard<std::mutex> hold(g_listingsLock);
    const auto it = g_listings.find(folder);
    if (it == g_listings.end())
        return;
    if (there)
        it->second.names.insert(name);
    else
        it->second.names.erase(name);
}

// A file or folder made anew under path's name: its removals are refused
// anew (remove_eio=).
void MadeAnew(const char *path)
{
    const std::lock_guard<std::mutex> hold(g_refusedRenamesLock);
    g_refusedRemovals.erase(Split(path).second);
}

int Answered(int result, const char *path, bool there)
{
    if (result == 0)
        Listed(path, there);
    if (result == 0 && there)
        MadeAnew(path);
    return result;
}

int Answer(int result) { return result < 0 ? -errno : result; }

int GetAttr(const char *path, struct stat *st, fuse_file_info *fi)
{
    const int result = Answer(fi ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(Served(path).c_str(), st));
    // gvfs shows a file's change time as its modification time.
    if (result == 0 && g_times == Times::Epoch)
        st->st_ctim = st->st_mtim;
    if (result == 0 && g_ctimeNow)
        ::clock_gettime(CLOCK_REALTIME, &st->st_ctim);
    if (result == 0 && !fi && std::strcmp(path, "/") != 0)
        Listed(path, true);
    if (result == 0 && g_lagSeconds > 0 && S_ISDIR(st->st_mode)) {
        // As kio-fuse, a folder listed shows the moment of its listing.
        const std::lock_guard<std::mutex> hold(g_listingsLock);
        const auto kept = g_listings.find(path);
        if (kept != g_listings.end())
            st->st_ctim = kept->second.readAt;
    }
    return result;
}

int ReadKeptListing(const char *path, void *buffer, fuse_fill_dir_t fill)
{
    std::set<std::string> names;
    {
        const std::lock_guard<std::mutex> hold(g_listingsLock);
        Listing &kept = g_listings[path];
        const auto now = std::chrono::steady_clock::now();
        if (kept.names.empty() || now - kept.read >= std::chrono::duration<double>(g_lagSeconds)) {
            DIR *dir = ::opendir(Served(path).c_str());
            if (!dir) {
                g_listings.erase(path);
                return -errno;
            }
            kept.names.clear();
            while (const dirent *entry = ::readdir(dir))
                kept.names.insert(entry->d_name);
            ::closedir(dir);
            kept.read = now;
            ::clock_gettime(CLOCK_REALTIME, &kept.readAt);
        }
        names = kept.names;
    }
    for (const std::string &name : names)
        if (fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    return 0;
}

int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (g_lagSeconds > 0)
        return ReadKeptListing(path, buffer, fill);
    DIR *dir = ::opendir(Served(path).c_str());
    if (!dir)
        return -errno;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int MakeDir(const char *path, mode_t mode) { return Answered(Answer(::mkdir(Served(path).c_str(), mode)), path, true); }
// True when a removal of path is to be refused now (remove_eio=).
bool RemovalRefused(const char *path)
{
    const std::string name = Split(path).second;
    const std::lock_guard<std::mutex> hold(g_refusedRenamesLock);
    for (const auto &[tail, refusals] : g_refusedRemovalTails)
        if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
            const auto left = g_refusedRemovals.emplace(name, refusals).first;
            if (left->second <= 0)
                return false;
            --left->second;
            return true;
        }
    return false;
}

int Unlink(const char *path)
{
    if (RemovalRefused(path))
        return -EIO;
    return Answered(Answer(::unlink(Served(path).c_str())), path, false);
}

int RemoveDir(const char *path)
{
    if (RemovalRefused(path))
        return -EIO;
    return Answered(Answer(::rmdir(Served(path).c_str())), path, false);
}

// True when a rename of path is to be refused now (rename_eio=).
bool RenameRefused(const char *path)
{
    const std::lock_guard<std::mutex> hold(g_refusedRenamesLock);
    const auto it = g_refusedRenames.find(Split(path).second);
    if (it == g_refusedRenames.end() || it->second <= 0)
        return false;
    --it->second;
    return true;
}

int Rename(const char *from, const char *to, unsigned int flags)
{
    if (g_renameMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_renameMilliseconds));
    if (RenameRefused(from))
        return -EIO;
    const int result = Answer(::renameat2(AT_FDCWD, Served(from).c_str(), AT_FDCWD, Served(to).c_str(), flags));
    if (result == 0 && !(flags & RENAME_EXCHANGE))
        Listed(from, false);
    return Answered(result, to, true);
}

int Link(const char *, const char *) { return -EPERM; }
int SymLink(const char *, const char *) { return g_kio ? -ENOTTY : -ENOTSUP; }
int ChangeMode(const char *, mode_t, fuse_file_info *) { return g_kio ? -ENOTTY : -ENOTSUP; }
int ChangeOwner(const char *, uid_t, gid_t, fuse_file_info *) { return 0; }

int Truncate(const char *path, off_t size, fuse_file_info *fi)
{
    if (fi)
        return Answer(::ftruncate(static_cast<int>(fi->fh), size));
    return Answer(::truncate(Served(path).c_str(), size));
}

int SetTimes(const char *path, const timespec given[2], fuse_file_info *fi)
{
    if (g_kio || g_times == Times::Refused)
        return -ENOTTY;
    timespec times[2] = {given[0], given[1]};
    for (timespec &t : times)
        if (g_times == Times::Epoch && t.tv_nsec == UTIME_NOW)
            t = timespec{0, 0};
    if (fi)
        return Answer(::futimens(static_cast<int>(fi->fh), times));
    return Answer(::utimensat(AT_FDCWD, Served(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Create(const char *path, mode_t mode, fuse_file_info *fi)
{
    const int fd = ::open(Served(path).c_str(), fi->flags | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    Listed(path, true);
    MadeAnew(path);
    return 0;
}

int Open(const char *path, fuse_file_info *fi)
{
    // An existing file is opened for writing only to be made anew.
    const int access = fi->flags & O_ACCMODE;
    if (!g_kio && (access == O_RDWR || (access == O_WRONLY && !(fi->flags & (O_TRUNC | O_APPEND)))))
        return -ENOTSUP;
    const int fd = ::open(Served(path).c_str(), fi->flags | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    if (Unreadable(path))
        return -EIO;
    return Answer(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Write(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    return Answer(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int StatFs(const char *path, struct statvfs *st) { return Answer(::statvfs(Served(path).c_str(), st)); }

int Release(const char *, fuse_file_info *fi) { return Answer(::close(static_cast<int>(fi->fh))); }

int Sync(const char *, int dataOnly, fuse_file_info *fi)
{
    const int fd = static_cast<int>(fi->fh);
    return Answer(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int SyncDir(const char *path, int, fuse_file_info *)
{
    const int fd = ::open(Served(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int result = Answer(::fsync(fd));
    ::close(fd);
    return result;
}

int Access(const char *path, int mask) { return Answer(::access(Served(path).c_str(), mask)); }

void *Init(fuse_conn_info *conn, fuse_config *config)
{
    // The open sees O_TRUNC itself rather than a truncation before it.
    conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // Every call asks the served folder afresh, as a share is asked.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    bool othersAllowed = false, known = argc >= 3;
    for (int i = 3; i < argc && known; ++i) {
        const std::string word = argv[i];
        if (word == "allow_other")
            othersAllowed = true;
        else if (word == "kio")
            g_kio = true;
        else if (word == "times=enotty")
            g_times = Times::Refused;
        else if (word == "times=epoch")
            g_times = Times::Epoch;
        else if (word == "ctime=now")
            g_ctimeNow = true;
        else if (word.rfind("eio=", 0) == 0 && word.size() > 4)
            g_unreadable.insert(word.substr(4));
        else if (word.rfind("rename_ms=", 0) == 0)
            g_renameMilliseconds = std::atol(word.c_str() + 10);
        else if (word.rfind("rename_eio=", 0) == 0 && word.find(':') != std::string::npos)
            g_refusedRenames[word.substr(11, word.rfind(':') - 11)] = std::atol(word.c_str() + word.rfind(':') + 1);
        else if (word.rfind("remove_eio=", 0) == 0 && word.rfind(':') > 11)
            g_refusedRemovalTails.emplace_back(word.substr(11, word.rfind(':') - 11),
                                               std::atol(word.c_str() + word.rfind(':') + 1));
        else if (word.rfind("lag=", 0) == 0 && std::atof(word.c_str() + 4) > 0)
            g_lagSeconds = std::atof(word.c_str() + 4);
        else
            known = false;
    }
    if (!known) {
        std::fprintf(stderr, "usage: %s <served folder> <mount point> [allow_other] [kio] [times=enotty|times=epoch] [ctime=now] "
                             "[eio=NAME]... [rename_ms=N] [rename_eio=NAME:N]... [remove_eio=TAIL:N]... [lag=SECONDS]\n",
                     argv[0]);
        return 2;
    }
    char resolved[PATH_MAX];
    if (!::realpath(argv[1], resolved)) {
        std::perror(argv[1]);
        return 2;
    }
    g_served = resolved;
    fuse_operations ops {};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.mkdir = MakeDir;
    ops.unlink = Unlink;
    ops.rmdir = RemoveDir;
    ops.rename = Rename;
    ops.link = Link;
    ops.symlink = SymLink;
    ops.chmod = ChangeMode;
    ops.chown = ChangeOwner;
    ops.truncate = Truncate;
    ops.utimens = SetTimes;
    ops.create = Create;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    if (!g_kio)
        ops.statfs = StatFs;
    ops.release = Release;
    ops.fsync = Sync;
    ops.fsyncdir = SyncDir;
    ops.access = Access;
    ops.init = Init;
    std::string options = "fsname=refusing_disk,subtype=refusing_disk";
    if (othersAllowed)
        options += ",allow_other";
    std::vector<char *> args = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-o"), options.data(), argv[2]};
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
