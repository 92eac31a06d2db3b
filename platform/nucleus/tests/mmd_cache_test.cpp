// The thread caches of memory modules: the pool's limits and counts while
// other threads hold cached descriptors, faults found on the cached path,
// modules freed on another thread, the diagnostics while threads allocate,
// what a thread's end gives back, and heaps destroyed under a cache.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include "probe_file.h"
#include <testkit/wait.h>
#include <win/kernel.h>
#include <nucleus/nucleus.h>

namespace {

using nucleus::fremod;
using nucleus::getmod;

constexpr uint32_t kPoolBytes = 480000;
constexpr auto kLongWait = std::chrono::seconds(60);
const char* const kLow = "Available client MMDs down to 5% - EXIT ZANTOR NOW!";

MMD_HEADER* header(MMD* m) { return reinterpret_cast<MMD_HEADER*>(m->header); }

std::vector<std::string> message_texts() {
  std::vector<std::string> out;
  for (auto& c : testkit::late_calls("message")) out.push_back(c.args.at(1));
  return out;
}

// Descriptors on the free chain as GBL shows it, the caches not taken back.
uint32_t chain_length(const GBL* g) {
  uint32_t n = 0;
  for (const MMD* p = g->mmd_free; p && n <= kMmdPool; p = p->next_free) ++n;
  return n;
}

// A thread that fills its cache with a few modules made and freed, makes
// `live` modules and keeps them until it is let go.
class Holder {
 public:
  explicit Holder(int live) : thread_([this, live] { run(live); }) {}
  ~Holder() {
    let_go();
    thread_.join();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool wait_ready() { return testkit::wait_until([&] { return ready_.load(); }); }
  void let_go() { go_ = true; }

 private:
  void run(int live) {
    testkit::ThreadTrace trace;
    for (int i = 0; i < 40; ++i) fremod(getmod(8 + 4 * i));
    std::vector<MMD*> kept;
    for (int i = 0; i < live; ++i) kept.push_back(getmod(20));
    ready_ = true;
    testkit::wait_until([&] { return go_.load(); }, kLongWait);
    for (MMD* m : kept) fremod(m);
  }

  std::atomic<bool> ready_{false};
  std::atomic<bool> go_{false};
  std::thread thread_;
};

struct HolderCase {
  const char* name;
  int live;  // modules each of the two holders keeps
};
const HolderCase kHolderCases[] = {
    {"others hold cached descriptors", 0},
    {"others hold modules of their own as well", 150},
};

// Threads that make and free modules in a loop, each keeping a few, until
// stopped; `body` runs once per round with the thread's number.
class Workers {
 public:
  Workers(int count, std::function<void(int, int)> body) : ops_(count), body_(std::move(body)) {
    for (int t = 0; t < count; ++t) threads_.emplace_back([this, t] { run(t); });
  }
  ~Workers() { stop(); }

  // True once every thread has done `more` rounds past where it stood.
  bool wait_rounds(int more) {
    std::vector<int> start;
    for (auto& n : ops_) start.push_back(n.load());
    return testkit::wait_until([&] {
      for (size_t t = 0; t < ops_.size(); ++t)
        if (ops_[t].load() < start[t] + more) return false;
      return true;
    }, kLongWait);
  }
  void stop() {
    stop_ = true;
    for (auto& th : threads_)
      if (th.joinable()) th.join();
  }

 private:
  void run(int t) {
    testkit::ThreadTrace trace;
    for (int i = 0; !stop_.load(); ++i) {
      body_(t, i);
      ++ops_[t];
    }
  }

  std::vector<std::atomic<int>> ops_;
  std::function<void(int, int)> body_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class MmdCacheTest : public testkit::RuntimeTest {
 protected:
  GBL* g = env.gbl();
  nutest::ProbeDir probes{g};
  std::vector<std::string> probe_lines() const { return probes.lines(); }

  void expect_pool_empty() {
    nucleus::mmd_settle();
    EXPECT_EQ(g->mmd_taken, 0u);
    EXPECT_EQ(g->mmd_in_use, 0u);
    EXPECT_EQ(g->mmd_bytes, kPoolBytes);
    EXPECT_EQ(nucleus::check_mmd_chain(), 0);
  }
};

// ---------------------------------------------------------------------------
// The pool's limits

TEST_F(MmdCacheTest, PoolRefusesTheModuleBeyondTenThousandWhileOtherThreadsHoldCachedDescriptors) {
  for (const HolderCase& c : kHolderCases) {
    SCOPED_TRACE(c.name);
    late::clear_recorded();
    std::vector<MMD*> made;
    {
      Holder a(c.live), b(c.live);
      ASSERT_TRUE(a.wait_ready() && b.wait_ready());
      ASSERT_LT(chain_length(g), uint32_t(kMmdPool - 2 * c.live))
          << "the holders' caches must keep descriptors off the chain for the case to mean anything";
      while (made.size() <= kMmdPool) {
        MMD* m = getmod(0);
        if (!m) break;
        made.push_back(m);
      }
      EXPECT_EQ(made.size(), size_t(kMmdPool - 2 * c.live));
      EXPECT_EQ(testkit::message_count("No more MMDs available"), 1u);
      for (MMD* m : made) ASSERT_EQ(fremod(m), 1);
    }
    EXPECT_EQ(testkit::message_count("Damaged MMD available chain"), 0u);
    expect_pool_empty();
  }
}

TEST_F(MmdCacheTest, PoolWarnsAtTheModuleThatPutsMoreThanNineThousandFiveHundredInUseOnAllThreads) {
  for (const HolderCase& c : kHolderCases) {
    SCOPED_TRACE(c.name);
    late::clear_recorded();
    g->mmd_low_warned = 0;  // warned once per process: each case starts unwarned
    std::vector<MMD*> made;
    {
      Holder a(c.live), b(c.live);
      ASSERT_TRUE(a.wait_ready() && b.wait_ready());
      for (int i = 0; i < 9500 - 2 * c.live; ++i) made.push_back(getmod(0));
      EXPECT_EQ(testkit::message_count(kLow), 0u);
      made.push_back(getmod(0));  // the 9,501st in use
      EXPECT_EQ(testkit::message_count(kLow), 1u);
      for (MMD* m : made) ASSERT_EQ(fremod(m), 1);
    }
    expect_pool_empty();
  }
}

// ---------------------------------------------------------------------------
// Faults of modules made on the cached path

TEST_F(MmdCacheTest, FaultsOfModulesMadeWithoutThePoolWordAreReportedAsBefore) {
  std::string contents = std::string(44, ' ') + "OVERFLOW";
  contents += std::string(60 - contents.size(), ' ');
  struct Case {
    const char* name;
    void (*spoil)(MMD*);
    std::vector<std::string> texts;
    uint16_t result;
  };
  const Case cases[] = {
      {"guard overwritten", [](MMD* m) { std::memcpy(m->data + 44, "OVERFLOW", 8); },
       {"Memory module overflow has occurred\rMod size: 44\rFile no.: 0\rPWS Screen: TEST\rContents: " +
        contents},
       1},
      {"size past the block", [](MMD* m) { header(m)->size = 46; }, {"MMD->MOD size too big"}, 1},
      {"size zero", [](MMD* m) { header(m)->size = 0; }, {}, 1},
      {"header of another descriptor", [](MMD* m) { header(m)->owner = m + 1; }, {"Attempt to free non-MMD"},
       0},
  };
  fremod(getmod(40));  // the stash now holds descriptors
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    late::clear_recorded();
    const uint32_t taken = g->mmd_taken;
    MMD* m = getmod(40);  // data size 44
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(g->mmd_taken, taken) << "made from the cache, GBL untouched";
    c.spoil(m);
    EXPECT_EQ(fremod(m), c.result);
    EXPECT_EQ(message_texts(), c.texts);
    if (c.result == 0) {
      EXPECT_NE(m->block, nullptr);  // still live
      header(m)->owner = m;
      EXPECT_EQ(fremod(m), 1);
    }
    EXPECT_EQ(m->block, nullptr);
    expect_pool_empty();
  }
}

// A block a class hands out again may hold more than the module it now
// carries; fremod checks the size against the block's size, not against
// what the block could hold.
TEST_F(MmdCacheTest, SizeIsCheckedAgainstTheBlocksSizeNotWhatItCouldHold) {
  MMD* first = getmod(40);  // data size 44, in the class of sizes up to 48
  uint8_t* block = first->block;
  ASSERT_EQ(fremod(first), 1);
  MMD* m = getmod(34);  // data size 38, same class
  ASSERT_EQ(m->block, block) << "the freed block must come back for the case to mean anything";
  EXPECT_EQ(win::HeapSize(g->heap, 0, m->block), 38u + 24);
  for (int i = 0; i < 38; ++i) ASSERT_EQ(m->data[i], 0) << i;

  // The size the block held before and could hold again, with a guard where
  // that size puts it: only the block's size shows the fault.
  header(m)->size = 44;
  std::memcpy(m->data + 44, &m, sizeof m);
  EXPECT_EQ(fremod(m), 1);
  EXPECT_EQ(message_texts(), std::vector<std::string>{"MMD->MOD size too big"});
  EXPECT_EQ(m->block, nullptr);
  expect_pool_empty();  // the 38 bytes it really held are taken off
}

// ---------------------------------------------------------------------------
// Threads

TEST_F(MmdCacheTest, ModulesMadeOnOneThreadAndFreedOnAnotherComeBackWhole) {
  constexpr int kModules = 2000;
  std::mutex mutex;
  std::deque<MMD*> handed;
  std::atomic<bool> made_all{false};
  std::atomic<int> freed{0}, wrong{0};
  std::thread maker([&] {
    testkit::ThreadTrace trace;
    for (int i = 0; i < kModules; ++i) {
      MMD* m = getmod(8 + i % 500);
      if (!m) {
        ++wrong;
        continue;
      }
      std::memset(m->data, 'm', header(m)->size);
      std::lock_guard lock(mutex);
      handed.push_back(m);
    }
    made_all = true;
  });
  std::thread freer([&] {
    testkit::ThreadTrace trace;
    for (;;) {
      MMD* m = nullptr;
      {
        std::lock_guard lock(mutex);
        if (!handed.empty()) {
          m = handed.front();
          handed.pop_front();
        }
      }
      if (m) {
        const uint8_t* block = m->block;
        if (fremod(m) == 1 && !m->block && block) {
          ++freed;
        } else {
          ++wrong;
        }
      } else if (made_all.load()) {
        std::lock_guard lock(mutex);
        if (handed.empty()) break;
      }
    }
  });
  maker.join();
  freer.join();
  EXPECT_EQ(freed.load(), kModules);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(message_texts().empty());
  expect_pool_empty();
}

TEST_F(MmdCacheTest, ThreadEndGivesItsCacheBackToThePool) {
  std::vector<MMD*> kept;
  uint32_t kept_bytes = 0;
  std::thread t([&] {
    testkit::ThreadTrace trace;
    for (int i = 0; i < 50; ++i) fremod(getmod(8 + 8 * i));
    for (int i = 0; i < 3; ++i) {
      kept.push_back(getmod(30 + 10 * i));
      kept_bytes += header(kept.back())->size;
    }
  });
  t.join();
  // As the thread's end left them: no mmd_settle.
  EXPECT_EQ(g->mmd_taken, 3u);
  EXPECT_EQ(g->mmd_in_use, 3u);
  EXPECT_EQ(g->mmd_bytes, kPoolBytes + kept_bytes);
  EXPECT_EQ(g->mmd_serial, 53u);
  EXPECT_EQ(chain_length(g), uint32_t(kMmdPool - 3));
  for (MMD* m : kept) EXPECT_EQ(fremod(m), 1);
  expect_pool_empty();
}

TEST_F(MmdCacheTest, TrackingTurnedOnWhileFourThreadsAllocateRecordsWhatEachKeeps) {
  constexpr int kThreads = 4;
  enum Phase { churning, keeping, churning_again };
  std::atomic<int> phase{churning};
  std::atomic<int> kept_count{0};
  MMD* kept[kThreads] = {};
  // While keeping, a thread makes one module and then waits, so that the
  // report finds only the kept ones live.
  Workers workers(kThreads, [&](int t, int i) {
    if (phase.load() != keeping) {
      fremod(getmod(8 + i % 100));
    } else if (!kept[t]) {
      kept[t] = getmod(14 + 2 * t);  // data size 18 + 2t, made while tracking is on
      ++kept_count;
    } else {
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(workers.wait_rounds(200));
  nucleus::track_mmds();
  phase = keeping;
  ASSERT_TRUE(testkit::wait_until([&] { return kept_count.load() == kThreads; }, kLongWait));
  nucleus::track_mmds();  // stopping
  nucleus::track_mmds();  // the report
  phase = churning_again;
  ASSERT_TRUE(workers.wait_rounds(200));
  workers.stop();

  // Times vary with the waits for the pool word (the clock is the test's).
  const std::vector<std::string> lines = probe_lines();
  ASSERT_EQ(lines.size(), size_t(kThreads + 2));
  EXPECT_EQ(lines.front().rfind("MMD Tracking started: ", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back().rfind("MMD Tracking stopped: ", 0), 0u) << lines.back();
  std::multiset<std::string> reported, expected;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const size_t at = lines[i].find(", size: ");
    EXPECT_EQ(lines[i].rfind("MMD not freed, alc time: ", 0), 0u) << lines[i];
    reported.insert(at == std::string::npos ? lines[i] : lines[i].substr(at));
  }
  for (int t = 0; t < kThreads; ++t) expected.insert(", size: " + std::to_string(18 + 2 * t) + ", file: 0   ");
  EXPECT_EQ(reported, expected);
  for (MMD* m : kept) EXPECT_EQ(fremod(m), 1);
  EXPECT_TRUE(message_texts().empty());
  expect_pool_empty();
}

TEST_F(MmdCacheTest, LeakTestStartedWhileFourThreadsAllocateNumbersLaterModulesAfterEveryEarlierOne) {
  constexpr int kThreads = 4;
  // The threads pause only around the test's end, so that what was made
  // while it ran is known exactly.
  enum Phase { before, running, pausing, ended };
  struct Made {
    int phase;  // when the getmod began
    uint32_t serial;
  };
  std::atomic<int> phase{before};
  std::vector<Made> made[kThreads];
  Workers workers(kThreads, [&](int t, int i) {
    const int now = phase.load();
    if (now == pausing) {
      std::this_thread::yield();
      return;
    }
    MMD* m = getmod(8 + i % 60);
    made[t].push_back({now, m->serial});
    fremod(m);
  });
  ASSERT_TRUE(workers.wait_rounds(300));
  nucleus::test_mmd_leaks();
  const uint32_t base = g->leak_test_base;
  phase = running;
  ASSERT_TRUE(workers.wait_rounds(300));
  phase = pausing;
  ASSERT_TRUE(workers.wait_rounds(2));
  nucleus::test_mmd_leaks();  // nothing kept: the test ends
  phase = ended;
  ASSERT_TRUE(workers.wait_rounds(300));
  workers.stop();
  EXPECT_EQ(message_texts(), (std::vector<std::string>{
                                 "MMD leak test started. Run test code once,\rthen press [Ctrl-F12].",
                                 "No MMD leaks were detected."}));

  std::vector<uint32_t> all, during;
  uint32_t last_during = 0;
  for (const auto& list : made)
    for (const Made& x : list) {
      all.push_back(x.serial);
      if (x.phase == running) {
        EXPECT_GT(x.serial, base);
      }
      if (x.phase != ended && x.serial > base) {
        during.push_back(x.serial);
        last_during = std::max(last_during, x.serial);
      }
    }
  EXPECT_EQ(std::set<uint32_t>(all.begin(), all.end()).size(), all.size()) << "serials are never given twice";
  // While the test runs, serials follow each other with no gap; after it,
  // they go on above every one it gave.
  std::sort(during.begin(), during.end());
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(during.front(), base + 1);
  EXPECT_EQ(during.back(), base + during.size());
  for (const auto& list : made)
    for (const Made& x : list)
      if (x.phase == ended) {
        EXPECT_GT(x.serial, last_during);
      }
  expect_pool_empty();
}

// The guard check and the chain check read every descriptor while other
// threads make and free modules without the pool word.
TEST_F(MmdCacheTest, ChecksOfThePoolWhileThreadsMakeAndFreeModulesFindNothingWrong) {
  constexpr int kThreads = 4, kHeld = 8;
  std::vector<std::vector<MMD*>> held(kThreads, std::vector<MMD*>(kHeld));
  Workers workers(kThreads, [&](int t, int i) {
    MMD*& slot = held[t][i % kHeld];
    if (slot) fremod(slot);
    slot = getmod(8 + (i + t) % 300);
    if (slot) std::memset(slot->data, 'a' + t, header(slot)->size);
  });
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(workers.wait_rounds(100));
    nucleus::test_cookies();
    EXPECT_EQ(nucleus::check_mmd_chain(), 0);
  }
  workers.stop();
  EXPECT_TRUE(message_texts().empty());
  for (auto& list : held)
    for (MMD* m : list) EXPECT_EQ(fremod(m), 1);
  expect_pool_empty();
}

// ---------------------------------------------------------------------------
// Heaps

// The cache keeps freed blocks of the shared heap; once that heap is
// destroyed they are gone with it and must never be handed out or freed
// again (AddressSanitizer fails the test if they are).
TEST_F(MmdCacheTest, BlocksOfADestroyedHeapAreNeverUsedAgain) {
  struct Case {
    const char* name;
    bool create_first;  // false: the new heap may take the destroyed one's handle
  };
  const Case cases[] = {{"new heap made before", true}, {"new heap made after", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    late::clear_recorded();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(fremod(getmod(8 + 16 * i)), 1);
    win::HANDLE old_heap = g->heap;
    win::HANDLE new_heap = c.create_first ? win::HeapCreate(0, 0, 0) : nullptr;
    ASSERT_TRUE(win::HeapDestroy(old_heap));
    if (!new_heap) new_heap = win::HeapCreate(0, 0, 0);
    g->heap = new_heap;  // destroyed with the environment
    for (int i = 0; i < 20; ++i) {
      MMD* m = getmod(8 + 16 * i);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(win::HeapSize(new_heap, 0, m->block), header(m)->size + 24u);
      std::memset(m->data, 'x', header(m)->size);
      EXPECT_EQ(fremod(m), 1);
    }
    EXPECT_TRUE(message_texts().empty());
  }
  expect_pool_empty();
}

}  // namespace
