// The trace convention: a routine holds a Trace for its whole body. On entry
// it pushes the routine's id with trace_setup and sets position 1; `at`
// records positions as the routine goes; every exit pops and puts the
// caller's position back. Depth and step are stored through relaxed atomic
// references, since another thread may dump the record meanwhile.
#pragma once
#include <atomic>
#include <zan/records.h>
#include <zan/trace_ids.h>
#include "nucleus_exports.h"

namespace zan {
class Trace {
 public:
  explicit Trace(TraceId id) : Trace(nucleus::trace_setup(static_cast<uint16_t>(id))) {}
  // For a routine that pushed its id itself, as trace_setup does (the
  // kernel's inline push): `pushed` is what the push returned.
  explicit Trace(TRACE_REC* pushed)
      : rec_(pushed), saved_(std::atomic_ref<uint16_t>(rec_->step).load(std::memory_order_relaxed)) {
    if (!rec_->shared) std::atomic_ref<uint16_t>(rec_->step).store(1, std::memory_order_relaxed);
  }
  ~Trace() {
    if (rec_->shared) return;
    std::atomic_ref<uint16_t> depth(rec_->depth);
    depth.store(static_cast<uint16_t>(depth.load(std::memory_order_relaxed) - 2), std::memory_order_relaxed);
    std::atomic_ref<uint16_t>(rec_->step).store(saved_, std::memory_order_relaxed);
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void at(uint16_t position) {
    if (!rec_->shared) std::atomic_ref<uint16_t>(rec_->step).store(position, std::memory_order_relaxed);
  }
  TRACE_REC* record() const { return rec_; }

 private:
  TRACE_REC* rec_;
  uint16_t saved_;
};
}  // namespace zan
