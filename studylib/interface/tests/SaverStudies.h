// Real studies for the interface tests: one DICOM file made by DCMTK's
// dump2dcm, with its saver file.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "FDS.h"
#include "PtStdy.h"
#include "StudyProbe.h"
#include "support/TextFiles.h"

// One 8x8 NM image as dump2dcm reads it (the DICOM format takes no smaller).
inline std::string DumpText(const std::string &patient, int instance)
{
    const std::string uid = "1.2.826.0.1.3680043.9.7434.33." + std::to_string(instance);
    std::string pixels;
    for (int i = 0; i < 64; ++i) {
        char value[8];
        std::snprintf(value, sizeof value, "%s%04x", i ? "\\" : "", (i * 37 + instance) % 4096);
        pixels += value;
    }
    return "(0002,0002) UI [1.2.840.10008.5.1.4.1.1.20]\n(0002,0003) UI [" + uid +
           "]\n(0002,0010) UI [1.2.840.10008.1.2.1]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.20]\n"
           "(0008,0018) UI [" + uid + "]\n(0008,0020) DA [20250102]\n(0008,0060) CS [NM]\n"
           "(0008,1030) LO [Perfusion]\n(0010,0010) PN [" + patient + "]\n(0010,0020) LO [ID" +
           std::to_string(instance) + "]\n(0020,000d) UI [" + uid + ".1]\n(0020,000e) UI [" + uid +
           ".2]\n(0020,0010) SH [1]\n(0020,0011) IS [1]\n(0020,0013) IS [1]\n(0028,0002) US 1\n"
           "(0028,0004) CS [MONOCHROME2]\n(0028,0008) IS [1]\n(0028,0010) US 8\n(0028,0011) US 8\n"
           "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n(7fe0,0010) OW " +
           pixels + "\n";
}

extern char **environ;

// dump2dcm DUMP DICOM, its exit status (-1 when it did not run to its end).
// Spawned, not run through a copy of the test process: under the sanitizers
// such a copy costs several times the tool's own run.
inline int Dump2Dcm(const std::string &dump, const std::string &dicom)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string args[] = {"dump2dcm", dump, dicom};
    char *argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/usr/bin/dump2dcm", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A DICOM study of one file in folder, with its saver file; the saver's path.
inline std::string MakeSaverStudy(const std::filesystem::path &folder, const std::string &name, int instance)
{
    const std::string dump = (folder / (name + ".txt")).string();
    const std::string dicom = (folder / (name + ".dcm")).string();
    WriteText(dump, DumpText("Doe^" + name, instance));
    EXPECT_EQ(Dump2Dcm(dump, dicom), 0);
    std::filesystem::remove(dump);
    CFDS file;
    EXPECT_TRUE(file.InitFromPath(dicom.c_str()));
    EXPECT_TRUE(ProbeStudyFile(&file, false)) << dicom;
    std::unique_ptr<CPtStdy> study(file.m_Owner);
    file.m_Owner = nullptr;
    if (!study)
        return std::string();
    study->MakeSaver((folder.string() + "/").c_str(), "");
    return study->GetSaverName();
}

