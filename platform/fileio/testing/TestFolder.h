// A scratch folder for file tests, with the looks the checks need: the names
// in it, a file's bytes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fileio::testing {

// Every name in folder and its sub-folders (as "sub/name"), dot files included.
inline std::set<std::string> NamesIn(const std::string &folder, const std::string &prefix = "")
{
    std::set<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st;
            const std::string path = folder + "/" + name;
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                const std::set<std::string> inner = NamesIn(path, prefix + name + "/");
                names.insert(prefix + name + "/");
                names.insert(inner.begin(), inner.end());
            } else {
                names.insert(prefix + name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// A process id no process has: the kernel gives every process an id below
// its ceiling (4194304 on a 64-bit system; /proc/sys/kernel/pid_max may set
// it lower), so a writer named by this id is surely gone.  A child that has
// ended would do only until the system gives its id to another process,
// which a busy machine does within seconds.
inline long GonePid() { return 4194304; }

inline std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A span the library reads from the environment (GivenSpan.h) set to so
// many seconds while it lives.
class SpanScope {
public:
    SpanScope(const char *variable, double seconds) : m_variable(variable)
    {
        ::setenv(variable, std::to_string(seconds).c_str(), 1);
    }
    ~SpanScope() { ::unsetenv(m_variable); }
    SpanScope(const SpanScope &) = delete;
    SpanScope &operator=(const SpanScope &) = delete;

private:
    const char *m_variable;
};

// A shorter journal lease (QTX_JOURNAL_LEASE_SECONDS) while it lives: a
// test waits seconds, not minutes, for another computer's writer to count
// as gone.
class LeaseScope : public SpanScope {
public:
    explicit LeaseScope(double seconds) : SpanScope("QTX_JOURNAL_LEASE_SECONDS", seconds) {}
};

inline void RemoveTree(const std::string &folder)
{
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(path);
            else
                ::unlink(path.c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

// A new empty folder under $TMPDIR (or /tmp), removed with the object.
class TestFolder {
public:
    TestFolder()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane_files_XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TestFolder() { RemoveTree(m_path); }
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }
    // Empties the folder (keeps it).
    void Clear()
    {
        RemoveTree(m_path);
        ::mkdir(m_path.c_str(), 0700);
    }

private:
    std::string m_path;
};

}  // namespace fileio::testing
