// What every disk harness of the tests gives (an exFAT stick, the shares,
// the tests' own FUSE disk): whether it is mounted, else why not (for the
// test to skip); the folder on it where the test works; and folders of the
// local disk beside it.  All of it lies below a temporary folder of the
// harness's own, removed after the harness has unmounted its disk.
#pragma once

#include <filesystem>
#include <string>

#include "TempFolder.h"

class TestDisk {
public:
    TestDisk(const TestDisk &) = delete;
    TestDisk &operator=(const TestDisk &) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string &WhyNot() const { return m_why; }
    // The folder on the disk where the test works.
    const std::string &Folder() const { return m_folder; }
    // A folder of the local disk beside the disk (made if missing).
    std::string Local(const std::string &name) const
    {
        const std::string path = m_base.file(name);
        std::filesystem::create_directories(path);
        return path;
    }

protected:
    explicit TestDisk(const std::string &tag) : m_base(tag) {}
    ~TestDisk() = default;

    TempFolder m_base;
    std::string m_folder, m_why;
    bool m_mounted = false;
};
