#pragma once

#include <cstdint>
#include <string>

namespace vornavi {

// The text of an AVIFile result code; "unknown avi result code" otherwise.
const char *avi_result_text(int32_t code);
// "AVI Creation Error:  %d  [%s]" for a code.
std::string avi_error_line(int32_t code);

}  // namespace vornavi
