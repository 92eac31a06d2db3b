// The environment every runtime test starts from: a fresh GBL (the module table
// kept), the descriptor pool handed over, a private shared heap, a trace record
// on the test thread, a PWS made current, late imports intercepted and
// recorded, and a fake clock.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <testkit/clock.h>
#include <zan/records.h>

namespace testkit {

class Environment {
 public:
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  GBL* gbl() const { return gbl_; }
  PWS* pws() const { return pws_; }
  TRACE_REC* trace() const { return trace_.get(); }
  FakeClock& clock() { return clock_.clock(); }

 private:
  GBL* gbl_;
  PWS* pws_ = nullptr;
  std::unique_ptr<TRACE_REC> trace_;
  ClockScope clock_;
};

// Gives the calling thread a trace record of its own for a scope.
class ThreadTrace {
 public:
  ThreadTrace();
  ~ThreadTrace();
  TRACE_REC* record() { return &rec_; }

 private:
  TRACE_REC rec_{};
};

// A gtest fixture holding an Environment.
class RuntimeTest : public ::testing::Test {
 protected:
  Environment env;
};

// Late-import calls recorded since the environment started.
std::vector<late::Call> late_calls();
// Calls of `name` (all of them, or those whose first-but-one argument, the
// message text, equals `text`).
std::vector<late::Call> late_calls(const std::string& name);
size_t message_count(const std::string& text);

// A directory removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testkit
