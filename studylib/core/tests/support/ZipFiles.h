// Makes a zip archive with the zip program, for tests.
#pragma once

#include <string>
#include <vector>

#include "RunProgram.h"
#include "UserConfig.h"

// Runs zip with the options (default "-9j") on the archive and the files;
// true when zip ran and exited with 0.
inline bool ZipFiles(const std::string &archive, const std::vector<std::string> &files,
                     const std::vector<std::string> &options = {"-9j"})
{
    std::vector<std::string> argv = {FindProgram("zip")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(archive);
    argv.insert(argv.end(), files.begin(), files.end());
    int exitCode = -1;
    return RunProgramAndWait(argv, false, 20000, nullptr, &exitCode) == 0 && exitCode == 0;
}
