// A memory module owned by the scope: freed with fremod at its end unless
// released first.
#pragma once
#include <zan/records.h>
#include "nucleus_exports.h"

namespace testkit {

class Module {
 public:
  explicit Module(MMD* m = nullptr) : m_(m) {}
  ~Module() { reset(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module(Module&& o) noexcept : m_(o.release()) {}

  MMD* get() const { return m_; }
  operator MMD*() const { return m_; }
  MMD* operator->() const { return m_; }
  MMD* release() {
    MMD* m = m_;
    m_ = nullptr;
    return m;
  }
  void reset(MMD* m = nullptr) {
    if (m_) nucleus::fremod(m_);
    m_ = m;
  }

 private:
  MMD* m_;
};

}  // namespace testkit
