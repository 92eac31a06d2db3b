// The shared child-window list: an enumeration stops at 499 handles and a 0;
// concurrent enumerations each walk their own result, and the shared list
// always holds one whole result.
#include <atomic>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <win/window.h>
#include "globals_exports.h"
#include "state.h"

namespace zantor {
// Builds parents with known numbers of children, enumerates them and compares both the caller's
// own list and the shared latest one. One test checks the cap on a single thread. The other has
// two threads enumerate different parents while a third reads the shared list, counting mismatches
// in atomics that are checked after the joins. Defining gbl() here gives zantor code the state
// from globals::gbl_get.
GBL* gbl() { return globals::gbl_get(); }
}  // namespace zantor

namespace {

win::HWND parent_with(int children) {
  win::HWND parent = win::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < children; ++i)
    win::CreateWindowExA(0, "STATIC", "", win::WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr, nullptr);
  return parent;
}

class ChildrenTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = win::DefWindowProcA;
    wc.lpszClassName = "STATIC";
    win::RegisterClassA(&wc);
  }
};

TEST_F(ChildrenTest, SixHundredChildrenGive499AndAZero) {
  win::HWND parent = parent_with(600);
  zantor::ChildList list;
  zantor::enumerate_children(list, parent);
  EXPECT_EQ(list.count, 499);
  // The 499 handles fill slots 0 to 498, leaving slot 499 for the closing 0.
  EXPECT_EQ(list.windows[499], nullptr);
  EXPECT_NE(list.windows[498], nullptr);
  EXPECT_EQ(zantor::latest_child_count(), 499);
  win::DestroyWindow(parent);
}

TEST_F(ChildrenTest, ConcurrentEnumerationsStayWhole) {
  // Different counts, 3 and 7, make a mixture of the two results show up.
  win::HWND small = parent_with(3), large = parent_with(7);
  zantor::ChildList small_first, large_first;
  zantor::enumerate_children(small_first, small);
  zantor::enumerate_children(large_first, large);
  auto same = [](const zantor::ChildList& a, const zantor::ChildList& b) {
    if (a.count != b.count) return false;
    // Runs to a.count inclusive so that the closing 0 is compared as well.
    for (int i = 0; i <= a.count; ++i)
      if (a.windows[i] != b.windows[i]) return false;
    return true;
  };

  std::atomic<bool> stop{false};
  std::atomic<int> bad_own{0}, bad_shared{0};
  auto enumerator = [&](win::HWND parent, const zantor::ChildList& expected) {
    testkit::ThreadTrace trace;
    for (int i = 0; i < 300; ++i) {
      zantor::ChildList mine;
      zantor::enumerate_children(mine, parent);
      if (!same(mine, expected)) ++bad_own;
    }
  };
  std::thread reader([&] {
    testkit::ThreadTrace trace;
    while (!stop) {
      zantor::ChildList seen;
      zantor::latest_children(seen);
      // Either enumerator may have stored last, so both whole results are accepted.
      if (!same(seen, small_first) && !same(seen, large_first)) ++bad_shared;
    }
  });
  std::thread a(enumerator, small, std::cref(small_first)), b(enumerator, large, std::cref(large_first));
  a.join();
  b.join();
  // Set only after both enumerators end, so the reader keeps checking for as long as they run.
  stop = true;
  reader.join();
  EXPECT_EQ(bad_own.load(), 0);
  EXPECT_EQ(bad_shared.load(), 0);
  // Destroying a parent destroys its children too.
  win::DestroyWindow(small);
  win::DestroyWindow(large);
}

}  // namespace
