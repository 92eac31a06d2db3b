// Stand-in libraries for a scope: late imports are no longer intercepted and
// resolve in a folder that holds stand-ins of the libraries above the one
// under test (a library the folder lacks falls back as usual). At the end the
// folder beside the kernel and the interception are back.
//
//   testkit::StandIns standins(FAKE_ERRMSG_DIR);
//   auto* add = standins.routine<void(const char*)>("error", 200);
#pragma once
#include <dlfcn.h>
#include <string>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <zan/exports.h>

namespace testkit {

class StandIns {
 public:
  explicit StandIns(const std::string& dir) : dir_(dir), intercepted_(late::intercepted()) {
    late::set_library_dir(dir_.c_str());
    late::reset();
    late::set_intercept(false);
  }
  ~StandIns() {
    late::set_library_dir(nullptr);
    late::reset();
    late::set_intercept(intercepted_);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // The routine at `ordinal` of the stand-in "<library>.so" of the folder (a
  // test failure and null when it is missing).
  template <class F>
  F* routine(const std::string& library, uint16_t ordinal) {
    void* h = dlopen((dir_ + "/" + library + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    auto* table = static_cast<const zan::ExportTable*>(dlsym(h, (library + "_exports").c_str()));
    const zan::ExportEntry* e = table ? zan::find_export(table, ordinal) : nullptr;
    if (!e) ADD_FAILURE() << library << " has no routine " << ordinal;
    return e ? reinterpret_cast<F*>(e->function) : nullptr;
  }

 private:
  std::string dir_;
  bool intercepted_;
};

}  // namespace testkit
