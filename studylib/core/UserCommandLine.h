// A user's command line as an argument vector: words at blanks and tabs,
// double quotes group (and are removed); no other character is special, so
// nothing a shell would expand is ever expanded.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> SplitUserCommandLine(const std::string &commandLine);
