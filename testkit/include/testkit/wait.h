// Bounded waits for what another thread will do: a test never waits without
// a deadline of real time.
#pragma once
#include <chrono>
#include <thread>

namespace testkit {

constexpr std::chrono::seconds kWaitLimit{10};

// Asks `done()` until it holds, pausing a fifth of a millisecond between asks
// (the waiting test leaves the processor to the threads it waits for); false
// when `limit` of real time passed first.
template <class Done>
bool wait_until(Done done, std::chrono::steady_clock::duration limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace testkit
