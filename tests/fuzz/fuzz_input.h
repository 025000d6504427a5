// Shared pieces of the fuzz programs: inputs handed to readers that take a
// path, checks that stop the run with a message, and a private settings root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A folder private to this process under $TMPDIR (made on first use, removed
// at normal exit); QTX_SETTINGS_DIR points into it so no reader touches the
// user's settings.
const std::string &ScratchFolder();

// Writes the bytes to <scratch>/<name>, replacing what was there, and gives
// the path.
std::string WriteScratchFile(const std::string &name, const std::uint8_t *data, std::size_t size);

// Prints what failed and aborts, which the fuzzer reports with the input.
[[noreturn]] void Fail(const char *what, const char *file, int line);

}  // namespace fuzz

// A property every input must keep.
#define FUZZ_CHECK(condition)                                    \
    do {                                                         \
        if (!(condition))                                        \
            ::fuzz::Fail(#condition, __FILE__, __LINE__);        \
    } while (0)
