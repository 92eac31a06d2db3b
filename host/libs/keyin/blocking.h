// The mark a screen carries while it waits inside the keyboard library
// (F8_BLOCKING_INPUT): the session thread releases such a screen when it does
// not answer an exit in time.
#pragma once
#include <atomic>
#include <zan/records.h>

namespace keyin {

// The calling thread's current context.
PWS* current();

// Sets the mark for a scope; an inner scope leaves it to the outer one.
class BlockingInput {
 public:
  explicit BlockingInput(PWS* p) : p_(p) {
    if (p_) owner_ = (zan::set_bits(p_->flags[8], F8_BLOCKING_INPUT) & F8_BLOCKING_INPUT) == 0;
  }
  ~BlockingInput() {
    if (p_ && owner_) zan::clear_bits(p_->flags[8], F8_BLOCKING_INPUT);
  }
  BlockingInput(const BlockingInput&) = delete;
  BlockingInput& operator=(const BlockingInput&) = delete;

 private:
  PWS* p_;
  bool owner_ = false;
};

}  // namespace keyin
