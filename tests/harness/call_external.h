// Calls CALL_EXTERNAL routines the way the IDL application does: an argument
// count and an array of argument addresses.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace callext {

// IDL's string descriptor in its 64-bit layout: text address at byte offset 8.
struct IdlString {
  int32_t length;
  int16_t type;
  char *text;
};
static_assert(offsetof(IdlString, text) == 8);

using Routine = int32_t (*)(int32_t argc, void *argv[]);

// The argument-address array.  Variables stay owned by the test; strings and
// scalars added by value are kept here so their addresses stay valid.
class Args {
 public:
  template <class T>
  Args &ref(T &variable) {
    addresses_.push_back(static_cast<void *>(&variable));
    return *this;
  }
  template <class T>
  Args &array(std::vector<T> &values) {
    addresses_.push_back(static_cast<void *>(values.data()));
    return *this;
  }
  template <class T>
  Args &value(T v) {
    auto &slot = scalars_.emplace_back();
    static_assert(sizeof(T) <= sizeof(slot.bytes));
    std::memcpy(slot.bytes, &v, sizeof(T));
    addresses_.push_back(static_cast<void *>(slot.bytes));
    return *this;
  }
  Args &string(const std::string &s) {
    auto &text = texts_.emplace_back(s.begin(), s.end());
    text.push_back('\0');
    strings_.push_back({static_cast<int32_t>(s.size()), 7, s.empty() ? nullptr : text.data()});
    addresses_.push_back(static_cast<void *>(&strings_.back()));
    return *this;
  }
  // An IDL string array: consecutive descriptors.
  Args &strings(const std::vector<std::string> &list) {
    auto &block = string_arrays_.emplace_back();
    for (const auto &s : list) {
      auto &text = texts_.emplace_back(s.begin(), s.end());
      text.push_back('\0');
      block.push_back({static_cast<int32_t>(s.size()), 7, s.empty() ? nullptr : text.data()});
    }
    addresses_.push_back(static_cast<void *>(block.data()));
    return *this;
  }
  Args &null() {
    addresses_.push_back(nullptr);
    return *this;
  }

  int32_t argc() const { return static_cast<int32_t>(addresses_.size()); }
  void **argv() { return addresses_.data(); }
  int32_t call(Routine routine) { return routine(argc(), argv()); }

 private:
  std::vector<void *> addresses_;
  struct Slot {
    alignas(8) unsigned char bytes[16];
  };
  std::deque<Slot> scalars_;
  std::deque<std::vector<char>> texts_;
  std::deque<IdlString> strings_;
  std::deque<std::vector<IdlString>> string_arrays_;
};

// A module opened by file name, as IDL's CALL_EXTERNAL does.
class Module {
 public:
  explicit Module(const std::string &path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
  }
  ~Module() {
    if (handle_) dlclose(handle_);
  }
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  Routine routine(const char *name) const {
    void *p = dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("no routine ") + name);
    return reinterpret_cast<Routine>(p);
  }
  void *symbol(const char *name) const { return dlsym(handle_, name); }

 private:
  void *handle_;
};

}  // namespace callext
