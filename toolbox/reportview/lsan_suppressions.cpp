// Sanitizer builds only: fontconfig (under Tk's Xft fonts) keeps its caches
// for the life of the process and never frees them; that is not our leak.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// Keeps standard error to the program's own messages.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_options() {
  return "print_suppressions=0";
}
