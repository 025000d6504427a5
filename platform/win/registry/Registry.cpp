#include "Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KeyFolders.h"
#include "PublishWritten.h"
#include "StagedFiles.h"
#include "WholeFile.h"

namespace win {

struct RegKeyData {
    bool predefined;
    std::string dir;  // full folder path; empty for the predefined root (resolved per call)
};

namespace {

RegKeyData g_currentUser{true, std::string()};

constexpr const char *kValuesFile = ".values";
constexpr const char *kLockFile = ".lock";

bool EqualNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

LONG ErrnoToError(int err)
{
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_WRITE_FAULT;
    }
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirs(const std::string &path)
{
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        if (i < path.size())
            part += path[i];
    }
    return IsFolder(path);
}

// Holds an exclusive lock on a folder's lock file for its lifetime.  The
// file is only locked, never written: it is opened for reading, as a share
// mounted by the desktop refuses to open an existing file for writing in
// place, and flock takes a descriptor of any access.
class FolderLock {
public:
    explicit FolderLock(const std::string &dir)
    {
        m_fd = ::open((dir + "/" + kLockFile).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the lock
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The sub-folder of dir whose name equals part without letter case, or empty.
std::string FindChild(const std::string &dir, const std::string &part)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return std::string();
    std::string found;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !EqualNoCase(name, part))
            continue;
        struct stat st;
        if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            found = name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

LONG SplitKeyPath(const char *subKey, std::vector<std::string> &parts)
{
    std::string part;
    for (const char *p = subKey ? subKey : "";; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (!part.empty()) {
                if (part[0] == '.')
                    return ERROR_INVALID_PARAMETER;
                parts.push_back(part);
                part.clear();
            }
            if (!*p)
                return ERROR_SUCCESS;
        } else {
            part += *p;
        }
    }
}

std::string BaseDir(HKEY key)
{
    if (key == &g_currentUser)
        return SettingsRoot() + "/HKCU";
    return key->dir;
}

// The sub-folder of dir for part: part itself where a folder of that very
// spelling is there (no listing), else the one equal without letter case,
// else empty.
std::string ChildFolder(const std::string &dir, const std::string &part)
{
    return IsFolder(dir + "/" + part) ? part : FindChild(dir, part);
}

LONG OpenOrCreate(HKEY parent, const char *subKey, bool create, HKEY *result, DWORD *disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!parent)
        return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (LONG r = SplitKeyPath(subKey, parts); r != ERROR_SUCCESS)
        return r;
    const std::string base = BaseDir(parent);
    const std::string lookup = keyfolders::LookupName(base, parts);
    // A key this process found before costs one stat while its folder stands
    // (and the look for a killed writer's leftovers below: another process
    // may have been killed in it since).
    if (std::string known = keyfolders::Remembered(lookup); !known.empty() && IsFolder(known)) {
        fileio::RecoverFolder(known);
        *result = new RegKeyData{false, std::move(known)};
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    std::string dir = base;
    bool created = false;
    if (!IsFolder(dir)) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        if (!MakeDirs(dir))
            return ErrnoToError(errno);
    }
    for (const std::string &part : parts) {
        std::string child = ChildFolder(dir, part);
        if (child.empty()) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            // Under the parent's lock, so two processes agree on one spelling.
            FolderLock lock(dir);
            if (!lock.Held())
                return ErrnoToError(errno);
            child = FindChild(dir, part);
            if (child.empty()) {
                if (::mkdir((dir + "/" + part).c_str(), 0700) != 0 && errno != EEXIST)
                    return ErrnoToError(errno);
                child = part;
                created = true;
            }
        }
        dir += "/" + child;
    }
    // What a writer killed in this key left goes before this process reads
    // its values (a values file is only ever replaced whole, so the leftovers
    // never change what is read, but they are cleared by the next reader).
    fileio::RecoverFolder(dir);
    keyfolders::Remember(lookup, dir);
    *result = new RegKeyData{false, dir};
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

struct Value {
    std::string name;
    DWORD type;
    std::string data;  // raw bytes; a string value without its terminating zero
};

std::string Escape(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string &s, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Values file: one line per value, "name TAB type TAB data", with control
// characters and '%' written as %XX.  Lines that do not parse are dropped.
std::vector<Value> ReadValues(const std::string &dir)
{
    std::vector<Value> values;
    std::string text;
    if (!fileio::ReadWholeFile(dir + "/" + kValuesFile, &text))
        return values;
    // Only whole lines count: a line without its end is dropped.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue;
        Value v;
        std::string type = line.substr(t1 + 1, t2 - t1 - 1);
        char *typeEnd = nullptr;
        unsigned long t = std::strtoul(type.c_str(), &typeEnd, 10);
        if (type.empty() || *typeEnd || t > 0xFFFFFFFFul)
            continue;
        v.type = static_cast<DWORD>(t);
        if (!Unescape(line.substr(0, t1), v.name) || !Unescape(line.substr(t2 + 1), v.data))
            continue;
        values.push_back(std::move(v));
    }
    return values;
}

LONG WriteValues(const std::string &dir, const std::vector<Value> &values)
{
    std::string body;
    for (const Value &v : values)
        body += Escape(v.name) + "\t" + std::to_string(v.type) + "\t" + Escape(v.data) + "\n";
    // Written whole under a work name, synced, then named and its folder
    // synced: a kill or power cut leaves the old values or the new ones.
    const std::string path = dir + "/" + kValuesFile;
    const int err = fileio::PublishText(path, body, 0600);
    return err ? ErrnoToError(err) : ERROR_SUCCESS;
}

// Reads, changes and writes a key's values under its lock.
template <class Change>
LONG UpdateValues(HKEY key, Change change)
{
    if (!key || key->predefined)
        return ERROR_INVALID_HANDLE;
    FolderLock lock(key->dir);
    if (!lock.Held())
        return ErrnoToError(errno);
    std::vector<Value> values = ReadValues(key->dir);
    if (LONG r = change(values); r != ERROR_SUCCESS)
        return r;
    return WriteValues(key->dir, values);
}

}  // namespace

HKEY const HKEY_CURRENT_USER = &g_currentUser;

std::string SettingsRoot()
{
    const char *own = std::getenv("QTX_SETTINGS_DIR");
    if (own && *own)
        return own;
    std::string config;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        config = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || !*home) {
            passwd *pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        config = std::string(home) + "/.config";
    }
    return config + "/Tolvane-registry";
}

LONG RegOpenKeyEx(HKEY parent, const char *subKey, DWORD, DWORD, HKEY *result)
{
    return OpenOrCreate(parent, subKey, false, result, nullptr);
}

LONG RegCreateKeyEx(HKEY parent, const char *subKey, DWORD, HKEY *result, DWORD *disposition)
{
    return OpenOrCreate(parent, subKey, true, result, disposition);
}

LONG RegCloseKey(HKEY key)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!key->predefined)
        delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char *valueName, DWORD *type, BYTE *data, DWORD *cbData)
{
    if (!key || key->predefined)
        return ERROR_INVALID_HANDLE;
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    std::string name = valueName ? valueName : "";
    for (const Value &v : ReadValues(key->dir)) {
        if (!EqualNoCase(v.name, name))
            continue;
        std::string bytes = v.data;
        if (v.type == REG_SZ)
            bytes += '\0';
        if (type)
            *type = v.type;
        DWORD size = static_cast<DWORD>(bytes.size());
        if (!data) {
            if (cbData)
                *cbData = size;
            return ERROR_SUCCESS;
        }
        DWORD room = *cbData;
        *cbData = size;
        if (room < size)
            return ERROR_MORE_DATA;
        std::memcpy(data, bytes.data(), size);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG RegSetValueEx(HKEY key, const char *valueName, DWORD type, const BYTE *data, DWORD cbData)
{
    if (!data && cbData)
        return ERROR_INVALID_PARAMETER;
    std::string bytes(reinterpret_cast<const char *>(data ? data : reinterpret_cast<const BYTE *>("")), cbData);
    if (type == REG_SZ && !bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    std::string name = valueName ? valueName : "";
    return UpdateValues(key, [&](std::vector<Value> &values) {
        for (Value &v : values)
            if (EqualNoCase(v.name, name)) {
                v.type = type;
                v.data = bytes;
                return ERROR_SUCCESS;
            }
        values.push_back(Value{name, type, bytes});
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, const char *valueName)
{
    std::string name = valueName ? valueName : "";
    return UpdateValues(key, [&](std::vector<Value> &values) {
        for (size_t i = 0; i < values.size(); ++i)
            if (EqualNoCase(values[i].name, name)) {
                values.erase(values.begin() + static_cast<long>(i));
                return ERROR_SUCCESS;
            }
        return ERROR_FILE_NOT_FOUND;
    });
}

}  // namespace win
