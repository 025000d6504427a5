// The DICOM folder fixture of the location tests: random patients and
// studies made by fixtures/make_dicom_folder.py (DICOM_FOLDER_SCRIPT), with
// the manifest it prints.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "LocprobeRun.h"
#include "process.h"

struct DicomStudy {
    std::string name;  // as the study shows it: '^' read as a blank
    std::string id;
    std::vector<std::string> files;
};

// The script's folders made in this process, by seed: the script is
// deterministic for a seed, and a case that needs the same folder again gets
// a copy of the files instead of a second run of python and one dump2dcm per
// file (most of such a case's processor time).  Removed when the process
// that made them exits (not a forked child that calls exit).
struct MadeDicomFolders {
    struct Made {
        std::string folder, manifest;
    };
    std::map<int, Made> bySeed;
    pid_t maker = ::getpid();
    ~MadeDicomFolders()
    {
        if (::getpid() != maker)
            return;
        std::error_code ec;
        for (const auto &[seed, made] : bySeed)
            std::filesystem::remove_all(made.folder, ec);
    }
};

// Runs the fixture script into folder (or copies the files the same seed
// made before) and reads its manifest.
inline std::vector<DicomStudy> MakeDicomFolder(const std::string &folder, int seed)
{
    static MadeDicomFolders made;
    auto it = made.bySeed.find(seed);
    if (it == made.bySeed.end()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dicom-folder-XXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr) << "no temporary folder for the fixture";
        std::string out;
        proc::Options options;
        options.capture = &out;
        options.capture_errors = false;
        options.timeout_ms = 60000;
        proc::Result r = proc::run("/usr/bin/python3", {"python3", DICOM_FOLDER_SCRIPT, tmpl, std::to_string(seed)},
                                   options);
        EXPECT_EQ(r.exit_code, 0) << out;
        if (r.exit_code != 0)
            return {};
        it = made.bySeed.emplace(seed, MadeDicomFolders::Made{tmpl, out}).first;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const auto &entry : std::filesystem::directory_iterator(it->second.folder)) {
        std::filesystem::copy_file(entry.path(), std::filesystem::path(folder) / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << "copying " << entry.path() << ": " << ec.message();
    }
    const std::string &out = it->second.manifest;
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
