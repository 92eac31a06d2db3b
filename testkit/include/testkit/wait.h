// Bounded waits for what another thread will do: a test never waits without
// a deadline of real time.
#pragma once
#include <chrono>
#include <thread>

namespace testkit {

constexpr std::chrono::seconds kWaitLimit{10};

// Yields until `done()` holds; false when `limit` of real time passed first.
template <class Done>
bool wait_until(Done done, std::chrono::steady_clock::duration limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace testkit
