// Databases opened into the library slots, the library folder a temporary
// one holding the record libraries and the call fixtures, messages recorded
// (the messages library is not in that folder).
#pragma once
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <cstring>
#include <store/database.h>
#include <store/engine.h>
#include <store/format.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <testkit/dictionary.h>
#include <testkit/env.h>
#include "nucleus_exports.h"

namespace calls {
namespace fs = std::filesystem;
constexpr uint16_t kTile = store::format::KIND_LIBRARY;
constexpr uint16_t kEntry = store::format::KIND_ENTRY_POINT;

inline std::string bin_dir() {
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(&nucleus::gbl), &info);
  std::string path = info.dli_fname;
  return path.substr(0, path.rfind('/'));
}

class CallsTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    for (const char* lib : {"record", "field", "storehub", "callee_a", "callee_b", "callee_bad"})
      fs::create_symlink(bin_dir() + "/" + lib + ".so", program.file(std::string(lib) + ".so"));
    late::set_library_dir(program.path().c_str());
    late::reset();
    late::set_intercept(false);
    std::strcpy(env.gbl()->program_dir, program.path().c_str());
  }
  void TearDown() override {
    nucleus::otherlib(nullptr, -1, 0);
    for (uint16_t s : {uint16_t(24), uint16_t(25)})
      if (env.gbl()->lib_handles[s]) store::close_database(s);
    late::set_library_dir(nullptr);
    late::reset();
  }

  // A new database file `name` in `dir` (the data folder by default).
  std::string make(const std::string& name, const testkit::TempDir* in = nullptr) {
    const std::string path = (in ? in : &data)->file(name);
    EXPECT_TRUE(store::create_file(path.c_str())) << path;
    return path;
  }
  // Makes and opens one; its slot.
  uint16_t open(const std::string& name) {
    const uint16_t s = nucleus::otherlib(const_cast<char*>(make(name).c_str()), 0, 0);
    EXPECT_NE(s, 0) << name;
    return s;
  }
  // Registers library `lib` as `file` in `slot`, with entries {name, value}.
  void add_tile(uint16_t slot, uint16_t lib, const char* file) {
    testkit::add_dictionary_record(slot, kTile, lib, file);
  }
  void add_entry(uint16_t slot, uint16_t lib, const char* name, uint16_t value) {
    testkit::add_dictionary_record(slot, kEntry, value, name, lib);
  }
  // Calls tile with the current PWS; what the routine wrote.
  std::string call_tile(uint16_t lib, uint16_t entry, uint16_t flag = 1) {
    PWS* p = env.pws();
    p->ret_name[0] = '\0';
    p->tile_flag = flag;
    p->tile_lib = lib;
    p->tile_entry = entry;
    p->tile_pending = 1;
    nucleus::tile(p);
    EXPECT_EQ(p->tile_pending, 0);
    return p->ret_name;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& c : testkit::late_calls("message")) out.push_back(c.args[1]);
    return out;
  }
  std::string message_flags(const std::string& text) const {
    for (auto& c : testkit::late_calls("message"))
      if (c.args[1] == text) return c.args[0];
    return "";
  }

  testkit::TempDir program, data;
};
}  // namespace calls
