// Two threads calling one library at once for the first time.
#include <memory>
#include <thread>
#include <zan/exports.h>
#include "calls_fixture.h"

namespace calls {
namespace {

using CallsThreadsTest = CallsTest;

TEST_F(CallsThreadsTest, TwoThreadsLoadAndCallOneLibrary) {
  const uint16_t a = open("A.APL");
  add_tile(a, 7, "CALLEE_A");
  // This handle keeps callee_a loaded while release_tiles runs between rounds, so its counter is
  // not lost with an unload.
  void* h = dlopen(program.file("callee_a.so").c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr);
  auto* table = static_cast<const zan::ExportTable*>(dlsym(h, "callee_a_exports"));
  ASSERT_NE(table, nullptr);
  auto bumps = reinterpret_cast<int32_t (*)()>(zan::find_export(table, 2)->function);
  const int32_t before = bumps();

  constexpr int kRounds = 20;
  auto caller = [] {
    // Each thread has its own trace and PWS; the handle table is what they share.
    testkit::ThreadTrace trace;
    auto p = std::make_unique<PWS>();
    p->tile_flag = 1;
    p->tile_lib = 7;
    p->tile_entry = 4;
    for (int k = 0; k < kRounds; ++k) {
      p->tile_pending = 1;
      nucleus::tile(p.get());
      EXPECT_EQ(p->tile_pending, 0);
    }
  };
  for (int round = 0; round < 5; ++round) {
    // Empties the table before both threads start, so every round begins with a first load. No
    // call may be lost: 5 rounds of 2 threads with 20 calls raise the counter by 200.
    nucleus::release_tiles();
    std::thread one(caller), two(caller);
    one.join();
    two.join();
  }
  EXPECT_EQ(bumps() - before, 5 * 2 * kRounds);
  EXPECT_EQ(nucleus::get_libhandle_array()[7], h);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace calls
