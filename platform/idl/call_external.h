// The CALL_EXTERNAL calling form: 32-bit result, argument count, array of
// argument addresses.  Routines declared with CALL_EXTERNAL are exported with
// C linkage; everything else in a module stays hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define CALL_EXTERNAL extern "C" __attribute__((visibility("default"))) int32_t

namespace idl {

// IDL's string descriptor: 32-bit length, 16-bit type, text address at byte
// offset 8.  An empty string has length 0 (and may have no text).
struct String {
  int32_t length;
  int16_t type;
  char *text;
};
static_assert(sizeof(void *) != 8 || __builtin_offsetof(String, text) == 8);

// The text of an IDL string argument; empty for an empty string or none.
inline std::string text_of(const void *argument) {
  const auto *s = static_cast<const String *>(argument);
  return s && s->length > 0 && s->text ? std::string(s->text, static_cast<size_t>(s->length)) : std::string();
}

}  // namespace idl
