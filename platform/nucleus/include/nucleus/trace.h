// The trace convention: a routine holds a Trace for its whole body. On entry
// it pushes the routine's id with trace_setup and sets position 1; `at`
// records positions as the routine goes; every exit pops and puts the
// caller's position back.
#pragma once
#include <zan/records.h>
#include <zan/trace_ids.h>
#include "nucleus_exports.h"

namespace zan {
class Trace {
 public:
  explicit Trace(TraceId id)
      : rec_(nucleus::trace_setup(static_cast<uint16_t>(id))), saved_(rec_->step) {
    if (!rec_->shared) rec_->step = 1;
  }
  ~Trace() {
    if (rec_->shared) return;
    rec_->depth -= 2;
    rec_->step = saved_;
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void at(uint16_t position) {
    if (!rec_->shared) rec_->step = position;
  }
  TRACE_REC* record() const { return rec_; }

 private:
  TRACE_REC* rec_;
  uint16_t saved_;
};
}  // namespace zan
