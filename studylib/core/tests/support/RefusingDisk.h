// A FUSE disk of the tests' own (refusing_disk/refusing_disk.cpp) serving a
// local folder as the desktop's share mount does where it matters to a
// writer: every mode change and every open of an existing file for writing
// in place answers ENOTSUP, a hard link EPERM.  Mounted without allow_other,
// only this user can enter it; with othersAllowed it is a disk that others
// may enter, where the library must still count a refused mode as a
// failure.  It needs /dev/fuse (and, for a user, fusermount3, and for
// othersAllowed "user_allow_other" in /etc/fuse.conf); without them it says
// why not, for the test to skip.  KioLikeDisk is the same disk as KDE's
// share mount (kio-fuse) serves it instead: mode changes, time sets and
// symbolic links answer ENOTTY, hard links EPERM, statvfs zeros, and files
// open for writing in place.  The test program is built with
// REFUSING_DISK_PROGRAM naming the program.  Link corvane_process_testing.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SambaServer.h"
#include "TestDisk.h"

class RefusingDisk : public TestDisk {
public:
    // words: more of the program's words (kio, times=enotty, times=epoch).
    explicit RefusingDisk(bool othersAllowed = false, const std::vector<std::string> &words = {})
        : TestDisk("refusing_disk")
    {
        namespace fs = std::filesystem;
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "no /dev/fuse";
            return;
        }
        if (::geteuid() != 0 && exfat_stick::ProgramPath("fusermount3").empty()) {
            m_why = "fusermount3 is not installed (package fuse3)";
            return;
        }
        m_served = m_base.file("served");
        m_mount = m_base.file("mnt");
        fs::create_directories(m_served);
        fs::create_directories(m_mount);
        std::vector<std::string> argv = {REFUSING_DISK_PROGRAM, m_served, m_mount};
        if (othersAllowed)
            argv.push_back("allow_other");
        argv.insert(argv.end(), words.begin(), words.end());
        const std::string log = m_base.file("refusing_disk.out");
        m_pid = smb_share::Start(argv, smb_share::Environment(), log);
        if (m_pid < 0) {
            m_why = "refusing_disk did not start";
            return;
        }
        struct stat below {};
        ::stat(m_base.path().c_str(), &below);
        bool ended = false;
        const bool shown = smb_share::WaitFor(
            [&] {
                struct stat st {};
                return (ended = smb_share::Ended(m_pid)) ||
                       (::stat(m_mount.c_str(), &st) == 0 && st.st_dev != below.st_dev);
            },
            60);
        if (ended || !shown) {
            if (!ended)
                smb_share::EndGroup(m_pid);
            m_pid = -1;
            m_why = "refusing_disk did not mount within 60 s" + smb_share::Tail(log);
            return;
        }
        m_folder = m_mount;
        m_mounted = true;
    }
    ~RefusingDisk()
    {
        if (m_mounted)
            smb_share::UnmountWhenIdle(m_mount);
        if (m_pid > 0)
            smb_share::EndGroup(m_pid);
    }

    // The served folder on the local disk (Folder() is its mount), for what
    // the disk really holds.
    const std::string &Served() const { return m_served; }

private:
    std::string m_served, m_mount;
    pid_t m_pid = -1;
};

class KioLikeDisk : public RefusingDisk {
public:
    KioLikeDisk() : RefusingDisk(false, {"kio"}) {}
};
