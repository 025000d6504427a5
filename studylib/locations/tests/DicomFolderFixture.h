// The DICOM folder fixture of the location tests: random patients and
// studies made by fixtures/make_dicom_folder.py (DICOM_FOLDER_SCRIPT), with
// the manifest it prints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "LocprobeRun.h"
#include "process.h"

struct DicomStudy {
    std::string name;  // as the study shows it: '^' read as a blank
    std::string id;
    std::vector<std::string> files;
};

// Runs the fixture script into folder and reads its manifest.
inline std::vector<DicomStudy> MakeDicomFolder(const std::string &folder, int seed)
{
    std::string out;
    proc::Options options;
    options.capture = &out;
    options.capture_errors = false;
    options.timeout_ms = 60000;
    proc::Result r = proc::run("/usr/bin/python3", {"python3", DICOM_FOLDER_SCRIPT, folder, std::to_string(seed)},
                               options);
    EXPECT_EQ(r.exit_code, 0) << out;
    std::vector<DicomStudy> studies;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        DicomStudy s{JsonField(line, "name"), JsonField(line, "id"), {}};
        std::replace(s.name.begin(), s.name.end(), '^', ' ');
        const std::size_t list = line.find("\"files\": [");
        for (std::size_t at = line.find('"', list + 10); at != std::string::npos && at < line.find(']', list);
             at = line.find('"', line.find('"', at + 1) + 1))
            s.files.push_back(line.substr(at + 1, line.find('"', at + 1) - at - 1));
        studies.push_back(s);
    }
    return studies;
}
