// VornFindWindow: a window by title and class.
#include <string>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "win_messages.h"

// Arguments: title, class (IDL strings).  An empty title looks for the class
// alone; an empty class matches any class.  Texts are used whole, whatever
// their length.
GUARDED_CALL_EXTERNAL(VornFindWindow, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 2 || !argv) {
    idl::message("Incorrect Number of Arguments to VornFindWindow().");
    return 0;
  }
  const std::string title = idl::text_of(argv[0]);
  const std::string cls = idl::text_of(argv[1]);
  return static_cast<int32_t>(win::FindWindow(cls.c_str(), title.empty() ? nullptr : title.c_str()));
}
