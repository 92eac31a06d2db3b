// What the messages library's tests share: a runtime environment whose data
// directory is a fresh folder (the error log goes there), with a fixed clock,
// database, user and station, and the log read back record by record.
#pragma once
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <win/sync.h>
#include <testkit/env.h>
#include <zan/exports.h>

namespace errtest {

const std::string kRule(60, '-');

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ErrorTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    GBL* g = env.gbl();
    std::strcpy(g->data_dir, dir.path().c_str());
    std::strcpy(g->database_name, "FARM.APL");
    std::strcpy(g->user_id, "DEMO");
    std::strcpy(g->station_id, "7");
    env.clock().set_local(2026, 3, 4, 9, 5, 7, 4);
  }
  void TearDown() override {
    take_box_away();
    GBL* g = env.gbl();
    if (g->error_log) win::CloseHandle(g->error_log);
    g->error_log = nullptr;
  }
  std::string log_path() const { return dir.file("VARNO_ERROR.LOG"); }
  std::string log() const { return read_file(log_path()); }
  // The records of the log, each with its line feeds taken out again.
  std::vector<std::string> records() const {
    std::string text;
    for (char c : log())
      if (c != '\n') text += c;
    std::vector<std::string> out;
    const std::string end = "\r" + kRule + "\r\r";
    size_t at = 0;
    for (size_t e; (e = text.find(end, at)) != std::string::npos; at = e + end.size())
      out.push_back(text.substr(at, e + end.size() - at));
    return out;
  }
  // The message box errmsg left up (until the screen is next drawn).
  const MSGBOX_STATE* box() { return static_cast<const MSGBOX_STATE*>(env.pws()->msgbox); }
  std::string box_text() {
    const MSGBOX_STATE* s = box();
    return s && s->text ? s->text : "<none>";
  }
  void take_box_away() {
    auto* s = static_cast<MSGBOX_STATE*>(env.pws()->msgbox);
    env.pws()->msgbox = nullptr;
    if (s && s->release) s->release(s);
  }
  testkit::TempDir dir;
};

#ifdef FAKE_ERRMSG_DIR
// The stand-in error.so (fake_errmsg.cpp) answers the late imports of this
// library from its folder while the scope lasts; its own routines are
// reached through routine().
class StandIn {
 public:
  StandIn() {
    late::set_library_dir(FAKE_ERRMSG_DIR);
    late::reset();
    late::set_intercept(false);
    void* h = dlopen(FAKE_ERRMSG_DIR "/error.so", RTLD_NOW | RTLD_LOCAL);
    if (h) table_ = static_cast<const zan::ExportTable*>(dlsym(h, "error_exports"));
  }
  ~StandIn() {
    late::set_library_dir(nullptr);
    late::reset();
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  // A test helper of the stand-in (ordinals 200 and up), null when missing.
  using Helper = void (*)(void*);
  Helper routine(uint16_t ordinal) const {
    const zan::ExportEntry* e = table_ ? zan::find_export(table_, ordinal) : nullptr;
    return e ? reinterpret_cast<Helper>(e->function) : nullptr;
  }

 private:
  const zan::ExportTable* table_ = nullptr;
};
#endif

}  // namespace errtest
