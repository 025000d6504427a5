// The bytes of a small picture file, read at once by the readers that parse
// a whole file in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Reads the open stream from its start; false on a seek or read failure
// (errno tells why).
bool ReadWholeStream(std::FILE *file, std::vector<std::uint8_t> &bytes);
