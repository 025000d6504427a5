// The launcher's steps, apart from main so that tests can reach them.
#pragma once

#include <optional>
#include <string>

namespace corvane {

// The root folder (ending in '/') of a launcher installed at program_path in
// a folder directly below the root; none when the launcher's folder has no
// parent (or the path is not absolute).
std::optional<std::string> root_folder(const std::string &program_path);

// The folder for the version file: TEMP, else TMPDIR, else /tmp.
std::string temp_folder();

// Runs the launcher; returns its exit code.
int launch(int argc, char **argv, const std::string &program_path);

}  // namespace corvane
