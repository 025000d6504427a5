#pragma once

#include <string>

namespace fileio {

// Reads the whole of a file with plain system calls, going on after EINTR.
// False, with errno set, when it cannot be opened or a read fails: a file of
// /proc whose process has just ended fails that way (ESRCH), and a stream
// would throw from its buffer instead.  extraOpenFlags adds to O_RDONLY |
// O_CLOEXEC (O_NOFOLLOW, say).
bool ReadWholeFile(const std::string &path, std::string *text, int extraOpenFlags = 0);

}  // namespace fileio
