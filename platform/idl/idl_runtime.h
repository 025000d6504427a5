// Stand-in for the IDL runtime library's exported routines.
//
// The modules call IDL through this layer.  Inside a real IDL process the
// routines are found by IDL's exported names; elsewhere (a test, a plain
// program) the message routine prints one line on standard output.
#pragma once

namespace idl {

// IDL_Message(-1, 0, text): shows one line of text in IDL's output.
void message(const char *text);

// True when the process provides IDL_Message (a real IDL or a test stand-in).
bool has_runtime();

}  // namespace idl
