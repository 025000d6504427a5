#include "idl_runtime.h"

#include <dlfcn.h>

#include <cstdio>

namespace idl {
namespace {

using MessageFn = void (*)(int code, int action, ...);

// Looked up once, when the module that holds this layer is loaded.
struct Runtime {
  MessageFn message = nullptr;
  Runtime() { message = reinterpret_cast<MessageFn>(dlsym(RTLD_DEFAULT, "IDL_Message")); }
};

Runtime &runtime() {
  static Runtime rt;
  return rt;
}

[[maybe_unused]] const Runtime &loaded_at_start = runtime();

}  // namespace

bool has_runtime() { return runtime().message != nullptr; }

void message(const char *text) {
  if (MessageFn fn = runtime().message) {
    fn(-1, 0, text);  // IDL_M_GENERIC, IDL_MSG_RET
    return;
  }
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace idl
