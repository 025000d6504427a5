#include "idl_recorder.h"

#include <cstdarg>
#include <mutex>

namespace idl_recorder {
namespace {
std::mutex guard;
std::vector<Message> recorded;
}  // namespace

const std::vector<Message> &messages() { return recorded; }

void clear() {
  std::lock_guard lock(guard);
  recorded.clear();
}

std::string text() {
  std::lock_guard lock(guard);
  std::string all;
  for (const auto &m : recorded) all += m.text + "\n";
  return all;
}

}  // namespace idl_recorder

extern "C" void IDL_Message(int code, int action, ...) {
  va_list ap;
  va_start(ap, action);
  const char *text = va_arg(ap, const char *);
  va_end(ap);
  std::lock_guard lock(idl_recorder::guard);
  idl_recorder::recorded.push_back({code, action, text ? text : ""});
}
