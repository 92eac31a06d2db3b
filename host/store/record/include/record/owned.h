// A record buffer owned by a scope: given back with fremod on every exit of
// the scope that holds it, unless released first. Moving it hands the buffer
// on; the moved-from holder is empty and frees nothing.
#pragma once
#include <cstdint>
#include <utility>
#include <zan/records.h>
#include "nucleus_exports.h"
#include "record_exports.h"

namespace record {

class Owned {
 public:
  Owned() = default;
  explicit Owned(MMD* m) noexcept : m_(m) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : m_(o.release()) {}
  Owned& operator=(Owned&& o) {
    if (this != &o) reset(o.release());
    return *this;
  }

  MMD* get() const noexcept { return m_; }
  explicit operator bool() const noexcept { return m_ != nullptr; }
  // The buffer, no longer owned: the caller gives it back.
  MMD* release() noexcept { return std::exchange(m_, nullptr); }
  // Frees the buffer held and holds `m` instead.
  void reset(MMD* m = nullptr) {
    if (MMD* old = std::exchange(m_, m)) nucleus::fremod(old);
  }

 private:
  MMD* m_ = nullptr;
};

// The record of `id` in `database` (0: the current one), owned by the
// caller's scope; empty when it cannot be read. Id 0 names no record and is
// not asked for, so the thread's error stays as it was.
inline Owned read_owned(uint16_t database, uint64_t id) {
  return Owned(id ? rec_read(database, id) : nullptr);
}

}  // namespace record
