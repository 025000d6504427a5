#pragma once

#include <string>

namespace infozip {

// False for archive member names that would leave the target folder:
// absolute paths, drive letters, and ".." path components (with / or \).
bool safe_member_name(const std::string &name);

}  // namespace infozip
