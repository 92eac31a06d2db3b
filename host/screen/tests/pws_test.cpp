/*
 * Follows working contexts (PWS) through their life: scrn_new_pws links one into the GBL's
 * pws_list, and scrn_free_pws takes it off again along with its heap. That list and the use_count
 * of a context are shared between threads under screen_lock, so the helpers take the lock before
 * looking. A free must wait while use_count is held, and must leave unlisted contexts alone.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>
#include <screen/keys.h>
#include <screen/pws.h>
#include <testkit/env.h>
#include <testkit/wait.h>
#include <win/kernel.h>
#include <zan/spin.h>
#include "screen_exports.h"

namespace {
using namespace screen;

bool listed(GBL* g, PWS* p) {
  zan::SpinGuard lock(g->screen_lock, g);
  return pws_listed(g, p);
}

class PwsTest : public testkit::RuntimeTest {};

TEST_F(PwsTest, NewWorkingContextIsListedAndTiedToItsParent) {
  env.pws()->database = 3;
  PWS* w = scrn_new_pws(env.pws());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(listed(env.gbl(), w));
  EXPECT_EQ(w->parent, env.pws());
  EXPECT_EQ(w->database, 3);
  EXPECT_STREQ(w->screen_name, "TEST");
  EXPECT_EQ(w->use_count, 0);
  // Its own heap, zero-filled blocks as modules expect.
  auto* block = static_cast<unsigned char*>(win::HeapAlloc(w->heap, win::HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[63], 0);
  scrn_free_pws(w, 0);  // the heap goes with it
  EXPECT_FALSE(listed(env.gbl(), w));
}

TEST_F(PwsTest, FreeingDropsAReleaseMarkLeftOnTheContext) {
  PWS* w = scrn_new_pws(nullptr);
  release_input(w);
  EXPECT_TRUE(input_released(w));
  scrn_free_pws(w, 0);
  EXPECT_FALSE(input_released(w));
}

TEST_F(PwsTest, CurrentContextIsPerThread) {
  PWS* p = nullptr;
  scrn_get_pws(&p);
  EXPECT_EQ(p, env.pws());
  // Starts non-null, so the null at the end proves that scrn_get_pws wrote it on a thread that had
  // selected nothing.
  PWS* seen = env.pws();
  std::thread t([&] { scrn_get_pws(&seen); });
  t.join();
  EXPECT_EQ(seen, nullptr);

  PWS* w = scrn_new_pws(env.pws());
  scrn_select_pws(w);
  scrn_get_pws(&p);
  EXPECT_EQ(p, w);
  scrn_free_pws(w, 0);
  scrn_get_pws(&p);
  EXPECT_EQ(p, nullptr);  // never left pointing at a freed context
  scrn_select_pws(env.pws());
}

size_t listed_count(GBL* g) {
  zan::SpinGuard lock(g->screen_lock, g);
  size_t n = 0;
  for (PWS* p = g->pws_list; p; p = p->next) ++n;
  return n;
}

TEST_F(PwsTest, FreeingIsSafeForUnknownAndRepeatedContexts) {
  GBL* g = env.gbl();
  PWS* w = scrn_new_pws(nullptr);
  PWS* kept = scrn_new_pws(nullptr);
  scrn_free_pws(w, 0);
  EXPECT_FALSE(listed(g, w));
  // Counted after the first free, so the repeated, unknown and null frees must all leave this
  // number unchanged, and freeing kept must lower it by exactly one.
  const size_t count = listed_count(g);
  scrn_free_pws(w, 0);  // freed already: not on the list, nothing happens
  EXPECT_EQ(listed_count(g), count);
  EXPECT_TRUE(listed(g, kept));
  EXPECT_TRUE(listed(g, env.pws()));
  PWS stranger{};
  scrn_free_pws(&stranger, 0);  // not on the list: nothing happens
  scrn_free_pws(nullptr, 0);
  EXPECT_EQ(listed_count(g), count);
  scrn_free_pws(kept, 0);
  EXPECT_FALSE(listed(g, kept));
  EXPECT_EQ(listed_count(g), count - 1);
  env.pws()->working = 0;       // a screen's own context is not freed here
  scrn_free_pws(env.pws(), 0);
  EXPECT_TRUE(listed(env.gbl(), env.pws()));
  env.pws()->working = 1;
}

TEST_F(PwsTest, FreeWaitsWhileAnotherThreadHoldsTheContext) {
  GBL* g = env.gbl();
  PWS* w = scrn_new_pws(env.pws());
  {
    zan::SpinGuard lock(g->screen_lock, g);
    w->use_count = 1;
  }
  std::atomic<bool> freed{false};
  std::thread t([&] {
    scrn_free_pws(w, 0);
    freed = true;
  });
  // The freeing thread sleeps on the fake clock while it waits.
  const bool waited = testkit::wait_until([&] { return env.clock().slept_ms() > 0; });
  EXPECT_FALSE(freed.load());
  {
    // Checking the list and dropping use_count under one hold of the lock keeps the freeing thread
    // from acting between the two.
    zan::SpinGuard lock(g->screen_lock, g);
    EXPECT_TRUE(pws_listed(g, w));
    w->use_count = 0;
  }
  t.join();
  // Asserted only after the join: a fatal failure returns from the test, and destroying a thread
  // that is still joinable ends the process.
  ASSERT_TRUE(waited) << "the freeing thread never waited";
  EXPECT_TRUE(freed.load());
  EXPECT_FALSE(listed(g, w));
}

TEST_F(PwsTest, ManyThreadsMakeAndFreeContextsConcurrently) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) scrn_free_pws(scrn_new_pws(env.pws()), 0);
    });
  for (auto& t : threads) t.join();
  // With the four threads joined, the list can be walked without the lock. Their 800 contexts must
  // be gone, leaving the fixture's own.
  int n = 0;
  for (PWS* q = env.gbl()->pws_list; q; q = q->next) ++n;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(env.gbl()->screen_lock, 0u);
}

}  // namespace
