// A series of images whose header files a scan joins into one study (each
// image a header and its data file, support for CCompanionTestStdy), put in
// a folder, and the saver the first scan gives it there.  The scan must take
// the Interfile type as CCompanionTestStdy (the caller's fixture sets it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CompanionTestStdy.h"
#include "StudyOperationWalk.h"

// The saver's path, "" when the scan wrote none.
inline std::string PutSeries(const std::string &folder, const std::string &base, const std::string &patient,
                             int images = 4)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < images; ++i) {
        const std::string name = base + std::to_string(10 + i);
        CCompanionTestStdy::WriteFiles(folder + "/" + name + ".cth", name + ".raw", patient, "ID-" + patient,
                                       "Stress", 1, 1, std::string(32, static_cast<char>('a' + i)), 4, 4);
    }
    EXPECT_EQ(study_walk::Listed(folder).size(), 1u) << "the first scan of " << folder;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (study_walk::IsSaverName(entry.path().filename().string()))
            return entry.path().string();
    return "";
}
