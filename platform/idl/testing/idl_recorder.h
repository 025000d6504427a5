// Recording stand-in for the IDL runtime library.  A test program linked with
// it provides IDL_Message (and, later, the widget-stub routines), and reads
// back what the modules sent.
#pragma once

#include <string>
#include <vector>

extern "C" {
void IDL_Message(int code, int action, ...);
}

namespace idl_recorder {

struct Message {
  int code;
  int action;
  std::string text;
};

const std::vector<Message> &messages();
void clear();
// All message texts joined, each followed by a line end.
std::string text();

}  // namespace idl_recorder
