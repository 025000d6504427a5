// A folder on a file system of its own that holds about `bytes` (a tmpfs
// mounted there): the disk that fills part way through a fetch.  Root mounts
// it as it is; another user in a user and mount namespace of the test
// program's own (SmallDisksMountable, registered before the tests start),
// where the library that writes there and the test that looks see it alike.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/OwnMountNamespace.h"

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes)
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/small-disk-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            m_why = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        m_path = pattern;
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options(bytes).c_str()) == 0) {
            m_mounted = true;
            return;
        }
        m_refused = errno == EPERM || errno == EACCES;
        m_why = std::string("mount tmpfs: ") + std::strerror(errno);
        if (!NamespaceRefusal().empty())
            m_why += "; " + NamespaceRefusal();
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        if (!m_path.empty())
            ::rmdir(m_path.c_str());
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool Mounted() const { return m_mounted; }
    // Not mounted because this user may not mount here (neither as root nor
    // in a namespace of its own): a test skips the checks that need the disk.
    bool MountingRefused() const { return !m_mounted && m_refused; }
    const std::string &Path() const { return m_path; }
    const std::string &Why() const { return m_why; }

    // Room again, as a user makes it (tmpfs takes a new size in place).
    bool Grow(std::size_t bytes) const
    {
        return ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, Options(bytes).c_str()) ==
               0;
    }

    // Why the namespace was not entered ("" when it was, or was not needed).
    static std::string &NamespaceRefusal()
    {
        static std::string why;
        return why;
    }

private:
    static std::string Options(std::size_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0700"; }

    std::string m_path, m_why;
    bool m_mounted = false, m_refused = false;
};

// Registered by a test program that mounts small disks: enters the namespace
// while the program still has one thread.
class SmallDisksMountable : public ::testing::Environment {
public:
    void SetUp() override { SmallFileSystem::NamespaceRefusal() = EnterOwnMountNamespace(); }
};
