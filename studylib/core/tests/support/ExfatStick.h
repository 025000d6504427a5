// A real exFAT stick through FUSE: a 32 MiB image made by mkfs.exfat, on a
// loop device, mounted by exfat-fuse below a temporary folder.  It needs
// root (a loop device and a FUSE mount) and the tools; without them it says
// why not, for the test to skip.  Link corvane_process_testing.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "RunCapture.h"
#include "TestDisk.h"

namespace exfat_stick {

// The program's path: in PATH, else in the system folders (root's tools
// live in sbin, which a user's PATH may lack).
inline std::string ProgramPath(const std::string &name)
{
    std::string found = proc::find_in_path(name);
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (found.empty() && ::access((std::string(dir) + name).c_str(), X_OK) == 0)
            found = std::string(dir) + name;
    return found;
}

inline bool HaveProgram(const std::string &name) { return !ProgramPath(name).empty(); }

// Runs a program quietly (within a minute): its output's first line, or ""
// with ok false.
inline std::string Run(std::vector<std::string> argv, bool *ok)
{
    argv[0] = ProgramPath(argv[0]);
    const proc_testing::Ran ran = proc_testing::RunCapture(argv, proc_testing::Errors::Dropped, 60000);
    *ok = ran.exit_code == 0;
    std::string out = ran.output.substr(0, ran.output.find('\n'));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace exfat_stick

// Everything goes again with the object.  options, when given, are the
// mount's own (-o): "umask=077" shows every file and folder as the owner's
// alone, where exFAT, which keeps no modes, shows 0777 by default.
class ExfatStick : public TestDisk {
public:
    explicit ExfatStick(const std::string &options = std::string()) : TestDisk("exfat_stick")
    {
        using exfat_stick::HaveProgram;
        using exfat_stick::Run;
        namespace fs = std::filesystem;
        if (::geteuid() != 0) {
            m_why = "not root: a loop device and a FUSE mount need it";
            return;
        }
        for (const char *program : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "umount"})
            if (!HaveProgram(program)) {
                m_why = std::string(program) + " is not installed (packages exfatprogs, exfat-fuse, fuse3)";
                return;
            }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "no /dev/fuse";
            return;
        }
        const std::string image = m_base.file("stick.img");
        m_folder = m_base.file("mnt");
        fs::create_directories(m_folder);
        if (FILE *f = std::fopen(image.c_str(), "wb"))
            std::fclose(f);
        bool ok = ::truncate(image.c_str(), 32L << 20) == 0;
        if (ok)
            Run({"mkfs.exfat", image}, &ok);
        if (!ok) {
            m_why = "mkfs.exfat failed";
            return;
        }
        m_loop = Run({"losetup", "-f", "--show", image}, &ok);
        if (!ok || m_loop.empty()) {
            m_why = "no loop device could be set up";
            m_loop.clear();
            return;
        }
        std::vector<std::string> mount = {"mount.exfat-fuse", m_loop, m_folder};
        if (!options.empty())
            mount.insert(mount.begin() + 1, {"-o", options});
        Run(mount, &ok);
        if (!ok) {
            m_why = "the exFAT FUSE mount failed";
            return;
        }
        m_mounted = true;
    }
    ~ExfatStick()
    {
        using exfat_stick::Run;
        bool ok = false;
        // FUSE may still hold the folder for a moment after the last file closed.
        for (int attempt = 0; m_mounted && attempt < 100; ++attempt) {
            Run({"umount", m_folder}, &ok);
            if (ok)
                break;
            ::usleep(100000);
        }
        if (!m_loop.empty())
            Run({"losetup", "-d", m_loop}, &ok);
    }

private:
    std::string m_loop;
};
