// Databases opened into the library slots, the library folder a temporary
// one holding the record libraries and the call fixtures with every library
// of the program directory that they need, messages recorded (the messages
// library is not in that folder).
#pragma once
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <cstring>
#include <vector>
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

// The libraries a shared library names as needed (its DT_NEEDED entries);
// empty when the file is not a 64-bit ELF file.
inline std::vector<std::string> needed_libraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  auto read = [&](uint64_t at, void* out, size_t size) {
    in.seekg(std::streamoff(at));
    return bool(in.read(static_cast<char*>(out), std::streamsize(size)));
  };
  Elf64_Ehdr head{};
  if (!read(0, &head, sizeof head) || std::memcmp(head.e_ident, ELFMAG, SELFMAG) != 0 ||
      head.e_ident[EI_CLASS] != ELFCLASS64 || head.e_shentsize != sizeof(Elf64_Shdr))
    return {};
  std::vector<Elf64_Shdr> sections(head.e_shnum);
  if (!read(head.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return {};
  std::vector<std::string> out;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNAMIC || s.sh_link >= sections.size()) continue;
    std::string names(sections[s.sh_link].sh_size, '\0');
    std::vector<Elf64_Dyn> entries(s.sh_size / sizeof(Elf64_Dyn));
    if (!read(sections[s.sh_link].sh_offset, names.data(), names.size()) ||
        !read(s.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)))
      return {};
    for (const Elf64_Dyn& d : entries)
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < names.size()) out.emplace_back(names.c_str() + d.d_un.d_val);
  }
  return out;
}

// Links the libraries `libs` of the program directory into `dir`, and every
// library of the program directory that they need, directly or not: loaded
// from there, a library finds its own beside it ($ORIGIN), and a build that
// links a test without one of them must not make it missing.
inline void link_libraries(const testkit::TempDir& dir, std::initializer_list<const char*> libs) {
  std::vector<std::string> todo;
  for (const char* lib : libs) todo.push_back(std::string(lib) + ".so");
  for (std::set<std::string> linked; !todo.empty();) {
    const std::string name = todo.back();
    todo.pop_back();
    const std::string from = bin_dir() + "/" + name;
    if (!linked.insert(name).second || !fs::exists(from)) continue;  // done, or a system library
    fs::create_symlink(from, dir.file(name));
    for (std::string& n : needed_libraries(from)) todo.push_back(std::move(n));
  }
}

class CallsTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    link_libraries(program, {"record", "field", "storehub", "callee_a", "callee_b", "callee_bad"});
    // A library the late imports reach that does not load would send its
    // calls to their fallbacks without a word.
    for (const char* lib : {"record", "field", "storehub"}) {
      void* h = dlopen(program.file(std::string(lib) + ".so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      ASSERT_NE(h, nullptr) << lib << ".so does not load from the library folder: " << dlerror();
      dlclose(h);
    }
    late::set_library_dir(program.path().c_str());
    late::reset();
    late::set_intercept(false);
    std::strcpy(env.gbl()->program_dir, program.path().c_str());
  }
  void TearDown() override {
    for (const late::Call& c : late::recorded())
      EXPECT_FALSE(fs::exists(program.file(c.library + ".so")))
          << c.name << " went to its fallback, though " << c.library << ".so is in the library folder";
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
