// What a command-line program needs before it calls the engine's libraries:
// the GBL with a private heap, the memory-module pool, a trace record on the
// calling thread and a current PWS. One at a time, on the main thread.
#pragma once
#include <memory>
#include <zan/records.h>

namespace workload {

class Runtime {
 public:
  // `screen_name` names the PWS (at most 79 characters are kept).
  explicit Runtime(const char* screen_name);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  GBL* gbl() const { return gbl_; }
  PWS* pws() const { return pws_; }

 private:
  GBL* gbl_;
  PWS* pws_ = nullptr;
  std::unique_ptr<TRACE_REC> trace_;
};

}  // namespace workload
