// Opens each built module by file name and checks that it exports exactly the
// routine names listed for it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunCapture.h"

namespace {

// Compares built modules with a manifest in both directions. Each manifest entry pairs a module
// path with its listed names; the module is loaded and its plain names resolved, then the symbols
// that nm reports are matched against the same list. An unlisted symbol fails the test, and so
// does a listed name with no symbol.
struct ModuleEntry {
  std::string path;
  std::vector<std::string> names;
};

std::vector<ModuleEntry> read_manifest() {
  std::vector<ModuleEntry> modules;
  std::ifstream in(MODULE_MANIFEST);
  std::string line;
  while (std::getline(in, line)) {
    auto bar = line.find('|');
    // The bar splits the module path from the path of its name list; a line without one is
    // skipped.
    if (bar == std::string::npos) continue;
    ModuleEntry e{line.substr(0, bar), {}};
    std::ifstream list(line.substr(bar + 1));
    std::string name;
    while (std::getline(list, name))
      if (!name.empty()) e.names.push_back(name);
    modules.push_back(e);
  }
  return modules;
}

// Defined dynamic symbols of a file, demangled.
std::set<std::string> defined_symbols(const std::string &path) {
  std::set<std::string> names;
  std::istringstream lines(
      proc_testing::RunCapture({"nm", "-D", "-C", "--defined-only", path}, proc_testing::Errors::Dropped).output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string addr, type, name;
    row >> addr >> type;
    // Demangled names can contain spaces, as in "f(int, char)", so the rest of the row is taken
    // whole.
    std::getline(row, name);
    if (!name.empty() && name[0] == ' ') name.erase(0, 1);
    if (type == "A") continue;  // version nodes
    names.insert(name);
  }
  return names;
}

bool matches(const std::string &symbol, const std::string &pattern) {
  // "ns::*" accepts "ns::f(int)"; a lone "*" is compared literally, so it cannot match everything.
  if (pattern.size() > 1 && pattern.ends_with("*"))
    return symbol.starts_with(pattern.substr(0, pattern.size() - 1));
  return symbol == pattern;
}

}  // namespace

TEST(ModuleExports, EachModuleExportsExactlyItsRoutines) {
  auto modules = read_manifest();
  for (const auto &m : modules) {
    SCOPED_TRACE(m.path);
    // RTLD_NOW makes unresolved function references fail here rather than at a first call.
    void *h = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    // dlsym needs the linker's name, so demangled names with "::" are left to the nm comparison.
    for (const auto &name : m.names)
      if (name.find("::") == std::string::npos) {
        EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name;
      }
    dlclose(h);

    auto symbols = defined_symbols(m.path);
    for (const auto &s : symbols) {
      bool listed = false;
      for (const auto &name : m.names) listed = listed || matches(s, name);
      EXPECT_TRUE(listed) << "unexpected export " << s;
    }
    for (const auto &name : m.names) {
      // One pattern may cover several symbols but needs at least one.
      bool present = false;
      for (const auto &s : symbols) present = present || matches(s, name);
      EXPECT_TRUE(present) << "missing export " << name;
    }
  }
}
