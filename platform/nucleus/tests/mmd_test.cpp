// Memory modules: getmod, enlarge, fremod, the pool counters and lock, the
// leak test, the tracking table and the free-chain check.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include "probe_file.h"
#include <testkit/wait.h>
#include <win/kernel.h>
#include <zan/messages.h>
#include <nucleus/nucleus.h>

namespace {

using nucleus::enlarge;
using nucleus::fremod;
using nucleus::getmod;

// The flag pair the tests below expect on refusals and damage reports from getmod and on a failed
// enlarge. The reports from fremod that they check carry MSG_TRACE alone, so the two groups must
// not be mixed up.
constexpr uint32_t kImportantTrace = zan::MSG_IMPORTANT | zan::MSG_TRACE;
// Value of mmd_bytes with no module allocated. A live module adds its data size to it, without the
// 16 header bytes and the 8 guard bytes.
constexpr uint32_t kPoolBytes = 480000;

MMD_HEADER* header(MMD* m) { return reinterpret_cast<MMD_HEADER*>(m->header); }

// Reads the guard, a copy of the descriptor's own address stored right behind the data. It goes
// through memcpy because the data size can be odd after enlarge, which leaves the guard unaligned.
MMD* guard_at(MMD* m, size_t data_offset) {
  MMD* seen = nullptr;
  std::memcpy(&seen, m->data + data_offset, sizeof seen);
  return seen;
}

// Texts in the order they were reported, so comparing the whole vector also proves that nothing
// else was said.
std::vector<std::string> message_texts() {
  std::vector<std::string> out;
  for (auto& c : testkit::late_calls("message")) out.push_back(c.args.at(1));
  return out;
}

// Flags of the only message with `text`.
uint32_t message_flags(const std::string& text) {
  uint32_t flags = 0;
  int seen = 0;
  for (auto& c : testkit::late_calls("message"))
    if (c.args.at(1) == text) {
      flags = static_cast<uint32_t>(std::stoul(c.args.at(0)));
      ++seen;
    }
  // A missing or repeated text fails here. Tests that loop over cases therefore clear the recorded
  // calls before each round, or an earlier round's message would be counted again.
  EXPECT_EQ(seen, 1) << text;
  return flags;
}

// Snapshot for tests of calls that must change nothing. The defaulted comparison takes in the
// serial and the chain head too, so a refused call that used up a number or moved the chain shows
// up.
struct Counters {
  uint32_t taken, in_use, bytes, serial;
  MMD* free_head;
  bool operator==(const Counters&) const = default;
};

// Calls mmd_settle before reading the fields, as the tests that read them directly do.
Counters counters(const GBL* g) {
  nucleus::mmd_settle();
  return {g->mmd_taken, g->mmd_in_use, g->mmd_bytes, g->mmd_serial, g->mmd_free};
}

// A heap handle that the heap refuses for every call.
alignas(16) uint64_t bogus_heap[8] = {};

// Common state for the tests: the runtime's global block and the probe file lines. The member
// order matters, because probes is constructed from g and g must be set first.
class MmdTest : public testkit::RuntimeTest {
 protected:
  GBL* g = env.gbl();
  nutest::ProbeDir probes{g};
  std::vector<std::string> probe_lines() const { return probes.lines(); }
};

// ---------------------------------------------------------------------------
// getmod

TEST_F(MmdTest, DataSizeIsTheRequestRoundedUpToEvenPlusFour) {
  struct Case {
    int32_t n;
    uint32_t size;
  };
  // The size is n rounded up to even, plus 4: 5 becomes 6 and then 10, the same as for 6, while
  // 1001 becomes 1002 and then 1006.
  const Case cases[] = {{0, 4}, {1, 6}, {5, 10}, {6, 10}, {64, 68}, {1001, 1006}};
  uint32_t bytes = kPoolBytes;
  uint32_t serial = 0;
  for (const Case& c : cases) {
    MMD* m = getmod(c.n);
    ASSERT_NE(m, nullptr) << c.n;
    EXPECT_EQ(header(m)->size, c.size) << c.n;
    EXPECT_EQ(header(m)->owner, m);
    EXPECT_EQ(header(m)->flags, 0u);
    EXPECT_EQ(m->header, m->block);
    // The 16-byte header sits at the start of the block and the data follows it directly. With the
    // 8-byte guard at the end, a block takes its data size plus 24 bytes.
    EXPECT_EQ(m->data, reinterpret_cast<char*>(m->block) + 16);
    EXPECT_EQ(m->cursor, m->data);
    EXPECT_EQ(m->record_area, nullptr);
    EXPECT_EQ(guard_at(m, c.size), m) << c.n;
    EXPECT_EQ(m->serial, ++serial);
    EXPECT_EQ(m->owner, env.pws());
    // The bytes added by the rounding and the extra 4 must read as zero as well, not just the
    // bytes asked for.
    for (uint32_t i = 0; i < c.size; ++i) ASSERT_EQ(m->data[i], 0) << c.n << " byte " << i;
    bytes += c.size;
    nucleus::mmd_settle();
    EXPECT_EQ(g->mmd_bytes, bytes);
  }
  EXPECT_EQ(g->mmd_taken, std::size(cases));
  EXPECT_EQ(g->mmd_in_use, std::size(cases));
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(MmdTest, OwnerOverrideRecordsTheOwnerTagInsteadOfThePws) {
  g->sys_flags |= SYS_OWNER_OVERRIDE;
  g->owner_pws = 77;
  MMD* tagged = getmod(8);
  // The override is read when the module is made. Dropping it between the two calls shows that the
  // first module keeps its tag and the second gets the PWS as usual.
  g->sys_flags &= ~SYS_OWNER_OVERRIDE;
  MMD* plain = getmod(8);
  ASSERT_NE(tagged, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(tagged->owner, nullptr);
  EXPECT_EQ(tagged->owner_tag, 77);
  EXPECT_EQ(plain->owner, env.pws());
  EXPECT_EQ(plain->owner_tag, 0);
}

// Takes the whole pool of 10,000 descriptors, then gives it all back. The warning threshold is
// strict: 9,500 taken leaves exactly 500, which is 5%, and stays silent; the 9,501st leaves 499
// and warns.
TEST_F(MmdTest, FillingThePoolWarnsOnceAndRefusesTheModuleBeyondIt) {
  const char* low = "Available client MMDs down to 5% - EXIT ZANTOR NOW!";
  std::vector<MMD*> live;
  for (int i = 0; i < 9500; ++i) live.push_back(getmod(0));
  EXPECT_EQ(testkit::message_count(low), 0u);
  live.push_back(getmod(0));  // the 9,501st
  EXPECT_EQ(testkit::message_count(low), 1u);
  EXPECT_EQ(message_flags(low), kImportantTrace);
  while (live.size() < 10000) live.push_back(getmod(0));
  for (MMD* m : live) ASSERT_NE(m, nullptr);
  EXPECT_EQ(testkit::message_count(low), 1u);
  nucleus::mmd_settle();
  // With the last descriptor handed out the chain is empty. Here that is normal and gives the "No
  // more MMDs" text, unlike an empty chain with descriptors still untaken.
  EXPECT_EQ(g->mmd_free, nullptr);

  const Counters full = counters(g);
  EXPECT_EQ(getmod(10), nullptr);
  EXPECT_EQ(message_flags("No more MMDs available"), kImportantTrace);
  // Compares the serial as well, so a request refused for lack of descriptors uses up no number.
  EXPECT_EQ(counters(g), full);

  // Once per process: dropping below and going above again says nothing.
  EXPECT_EQ(fremod(live.back()), 1);
  live.back() = getmod(0);
  EXPECT_EQ(testkit::message_count(low), 1u);

  for (MMD* m : live) ASSERT_EQ(fremod(m), 1);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_taken, 0u);
  EXPECT_EQ(g->mmd_in_use, 0u);
  EXPECT_EQ(g->mmd_bytes, kPoolBytes);
  EXPECT_EQ(nucleus::check_mmd_chain(), 0);
  EXPECT_EQ(testkit::message_count("Damaged MMD available chain"), 0u);
}

// Sizes are refused before a descriptor is used up. Negative requests get the same text as those
// that are too large, INT32_MIN included.
TEST_F(MmdTest, RefusedSizesLeaveTheCountersAndTheChainAlone) {
  struct Case {
    int32_t n;
    const char* text;
  };
  const Case cases[] = {
      {1000000000, "Getmod failed, size > 1GB"},
      {999999976, "Getmod failed, size > 1GB"},  // 999,999,980 + 24 is over 1,000,000,000
      {-1, "Getmod failed, size > 1GB"},
      {INT32_MIN, "Getmod failed, size > 1GB"},
  };
  for (const Case& c : cases) {
    late::clear_recorded();
    const Counters before = counters(g);
    EXPECT_EQ(getmod(c.n), nullptr) << c.n;
    EXPECT_EQ(message_flags(c.text), kImportantTrace) << c.n;
    nucleus::mmd_settle();
    // The fields are compared one by one and the serial is left out, so this test makes no
    // statement about it.
    EXPECT_EQ(g->mmd_taken, before.taken);
    EXPECT_EQ(g->mmd_in_use, before.in_use);
    EXPECT_EQ(g->mmd_bytes, before.bytes);
    EXPECT_EQ(g->mmd_free, before.free_head);
  }
}

TEST_F(MmdTest, HeapRefusalGivesOutOfMemoryAndNothingIsTaken) {
  win::HANDLE heap = g->heap;
  // The invalid handle is in place just for the one getmod and is put back before the checks,
  // since later heap calls need the real one.
  g->heap = bogus_heap;
  const Counters before = counters(g);
  MMD* m = getmod(16);
  g->heap = heap;
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(message_flags("Out of memory"), kImportantTrace);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_taken, before.taken);
  EXPECT_EQ(g->mmd_in_use, before.in_use);
  EXPECT_EQ(g->mmd_bytes, before.bytes);
  EXPECT_EQ(g->mmd_free, before.free_head);
  // The descriptor at the head must still look free. A block pointer left in it would make the
  // next getmod treat it as live.
  EXPECT_EQ(g->mmd_free->block, nullptr);
}

// A non-null block is what marks a descriptor as live. getmod must not hand out such a head, so it
// drops it from the chain, reports it and takes the next one.
TEST_F(MmdTest, LiveDescriptorOnTheFreeChainIsReportedAndSkipped) {
  MMD* head = g->mmd_free;
  MMD* second = head->next_free;
  MMD* third = second->next_free;
  uint8_t foreign[32] = {};
  head->block = foreign;  // claimed by someone who never took it off the chain
  MMD* m = getmod(4);
  EXPECT_EQ(m, second);
  EXPECT_EQ(message_flags("Live MMD in available chain"), kImportantTrace);
  nucleus::mmd_settle();
  // The skipped descriptor is not counted as taken; just the one handed out is.
  EXPECT_EQ(g->mmd_taken, 1u);
  EXPECT_EQ(g->mmd_free, third);  // the live one is off the chain
  // The block points into a local array of this test, so it is cleared before the test returns.
  head->block = nullptr;
  EXPECT_EQ(fremod(m), 1);
}

TEST_F(MmdTest, EmptyChainWithDescriptorsLeftIsReportedAsDamaged) {
  // Nothing has been taken, yet the chain is empty. getmod tells this from a full pool by the
  // count of taken descriptors, and so reports damage instead of "No more MMDs available".
  g->mmd_free = nullptr;
  EXPECT_EQ(getmod(4), nullptr);
  EXPECT_EQ(message_flags("Damaged MMD available chain"), kImportantTrace);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_taken, 0u);
}

// ---------------------------------------------------------------------------
// fremod

TEST_F(MmdTest, FreeingGivesTheDescriptorBackAndRestoresTheCounters) {
  // The expected successor once the module is freed: fremod pushes the descriptor on the head of
  // the chain, so the chain is as it was before getmod.
  MMD* second = g->mmd_free->next_free;
  MMD* m = getmod(30);
  ASSERT_NE(m, nullptr);
  m->flags = MMDF_CLEARED_BY_FREE;
  EXPECT_EQ(fremod(m), 1);
  EXPECT_EQ(m->block, nullptr);
  EXPECT_EQ(m->flags, 0);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_free, m);
  EXPECT_EQ(m->next_free, second);
  // The owner outlives the free. Code must look at block, not owner, to tell whether a descriptor
  // is live.
  EXPECT_EQ(m->owner, env.pws());
  EXPECT_EQ(g->mmd_taken, 0u);
  EXPECT_EQ(g->mmd_in_use, 0u);
  EXPECT_EQ(g->mmd_bytes, kPoolBytes);
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(MmdTest, FreeingTwiceChangesNothingTheSecondTime) {
  // This module stays live so that the counters are above their empty values; a second fremod that
  // wrongly counted down would then show in the comparison.
  getmod(8);
  MMD* m = getmod(8);
  ASSERT_EQ(fremod(m), 1);
  const Counters after_first = counters(g);
  EXPECT_EQ(fremod(m), 0);
  EXPECT_EQ(counters(g), after_first);
  EXPECT_EQ(nucleus::check_mmd_chain(), 0);
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(MmdTest, NullAndForeignPointersAreRefused) {
  EXPECT_EQ(fremod(nullptr), 0);
  EXPECT_TRUE(message_texts().empty());

  // Three addresses that are no descriptor: one outside the table, one within it but 8 bytes off
  // an element start, and the one just past the last element. fremod has to check range and
  // alignment before it reads any field.
  MMD outside{};
  char* inside = reinterpret_cast<char*>(g->mmd_table) + 3 * sizeof(MMD) + 8;  // misaligned
  MMD* candidates[] = {&outside, reinterpret_cast<MMD*>(inside), g->mmd_table + kMmdPool};
  const Counters before = counters(g);
  for (MMD* p : candidates) {
    late::clear_recorded();
    EXPECT_EQ(fremod(p), 0);
    EXPECT_EQ(message_flags("Attempt to free non-MMD"), zan::MSG_TRACE);
  }
  EXPECT_EQ(counters(g), before);
}

// The header holds a back pointer to its descriptor, and fremod insists that the two agree. On a
// mismatch it frees nothing and leaves the block with the module.
TEST_F(MmdTest, HeaderNotPointingBackIsRefusedAndTheModuleStaysLive) {
  MMD* m = getmod(12);
  MMD* other = getmod(12);
  header(m)->owner = other;
  const Counters before = counters(g);
  EXPECT_EQ(fremod(m), 0);
  EXPECT_EQ(message_flags("Attempt to free non-MMD"), zan::MSG_TRACE);
  EXPECT_NE(m->block, nullptr);
  EXPECT_EQ(counters(g), before);
  // With the back pointer restored the same call succeeds, so the refusal left no mark on the
  // module.
  header(m)->owner = m;
  EXPECT_EQ(fremod(m), 1);
}

TEST_F(MmdTest, WritingUpToTheEndOfTheDataAreaIsNoOverflow) {
  MMD* m = getmod(5);  // data size 10: the byte after the request and the spare ones are data
  // 5 rounds up to 6, plus 4 gives 10, so the guard starts at offset 10 and is not touched by this
  // fill.
  std::memset(m->data, 'x', 10);
  EXPECT_EQ(fremod(m), 1);
  EXPECT_TRUE(message_texts().empty());
}

// The overflow report names the size, the file number, the owner's screen and the first part of
// the contents. Damage to the guard does not stop the free: the block goes back and the counters
// return to their empty values.
TEST_F(MmdTest, OverwrittenGuardIsReportedAndTheModuleStillFreed) {
  const std::string head = "Memory module overflow has occurred\rMod size: 44\rFile no.: 513\rPWS Screen: ";
  // Data: "CUST" at 0, the file number 513 at 16, NUL elsewhere; the guard
  // overwritten with "OVERFLOW"; the contents line covers the 52 bytes of the
  // block after the header, then blanks.
  std::string contents = "CUST" + std::string(12, ' ') + "\x01\x02" + std::string(26, ' ') + "OVERFLOW";
  // 4 + 12 + 2 + 26 characters cover the 44 data bytes and "OVERFLOW" the 8 guard bytes, 52 in
  // all, so 8 blanks fill the line to 60. The 513 shows as the bytes 1 and 2, low byte first.
  contents += std::string(60 - contents.size(), ' ');
  struct Case {
    const char* screen;   // owner's screen name; null: owner override
    const char* printed;  // as the report shows it
  };
  // The screen name is cut to 19 characters, which here leaves the blank after SCREEN in place.
  // Under the override the module has no owning PWS, so the name comes out empty.
  const Case cases[] = {
      {"TEST", "TEST"},
      {"A VERY LONG SCREEN NAME INDEED", "A VERY LONG SCREEN "},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    late::clear_recorded();
    if (c.screen) std::strcpy(env.pws()->screen_name, c.screen);
    else g->sys_flags |= SYS_OWNER_OVERRIDE;
    MMD* m = getmod(40);
    g->sys_flags &= ~SYS_OWNER_OVERRIDE;
    ASSERT_EQ(header(m)->size, 44u);
    std::memcpy(m->data, "CUST", 4);
    const uint16_t file = 513;
    std::memcpy(m->data + 16, &file, 2);
    std::memcpy(m->data + 44, "OVERFLOW", 8);
    EXPECT_EQ(fremod(m), 1);
    const std::string report = head + c.printed + "\rContents: " + contents;
    EXPECT_EQ(message_flags(report), zan::MSG_TRACE) << c.printed;
    EXPECT_EQ(m->block, nullptr);
    nucleus::mmd_settle();
    EXPECT_EQ(g->mmd_in_use, 0u);
    EXPECT_EQ(g->mmd_bytes, kPoolBytes);
  }
}

// A block whose header carries MMDH_LOCKED holds a record lock, and fremod passes the module's
// database and a key made from the record id to rec_unlock before the lock could be lost with the
// buffer.
TEST_F(MmdTest, FreeingALockedRecordBufferReleasesItsLock) {
  struct Case {
    uint64_t id;   // kept 8 bytes past the cursor
    uint64_t key;  // handed to rec_unlock
  };
  // The expected keys for ids 1 to 1000 are 100 plus twice the id: 7 gives 114 and 1000 gives
  // 2100. From 1001 on, and for 0, the id is passed unchanged, so both edges are covered.
  const Case cases[] = {
      {0x123456789ull, 0x123456789ull}, {7, 114}, {1, 102}, {1000, 2100}, {1001, 1001}, {0, 0},
  };
  for (const Case& c : cases) {
    late::clear_recorded();
    MMD* m = getmod(200);
    m->database = 3;
    header(m)->flags |= MMDH_LOCKED;
    std::memcpy(m->cursor + 8, &c.id, sizeof c.id);
    EXPECT_EQ(fremod(m), 1);
    auto unlocks = testkit::late_calls("rec_unlock");
    ASSERT_EQ(unlocks.size(), 1u) << c.id;
    EXPECT_EQ(unlocks[0].args, (std::vector<std::string>{"3", std::to_string(c.key)})) << c.id;
  }
  // The same buffer without the lock flag: no unlock may be sent for a lock that was not taken.
  MMD* unlocked = getmod(200);
  late::clear_recorded();
  EXPECT_EQ(fremod(unlocked), 1);
  EXPECT_TRUE(testkit::late_calls("rec_unlock").empty());
}

// Freeing a parent also frees its direct child, but the child's record lock is deliberately
// expected to survive, and a grandchild is left alone for its owner to free.
TEST_F(MmdTest, ChildIsFreedWithItsParentAndKeepsItsLock) {
  MMD* parent = getmod(10);
  MMD* child = getmod(200);
  MMD* grandchild = getmod(10);
  header(child)->flags |= MMDH_LOCKED;
  parent->child = child;
  child->child = grandchild;
  late::clear_recorded();

  EXPECT_EQ(fremod(parent), 1);
  EXPECT_EQ(parent->block, nullptr);
  EXPECT_EQ(child->block, nullptr);
  EXPECT_NE(grandchild->block, nullptr);  // only one link of the chain goes
  EXPECT_TRUE(testkit::late_calls("rec_unlock").empty());
  // The mark on the PWS is down again after the call. Left set, it would make the next free of a
  // locked buffer keep its lock.
  EXPECT_EQ(env.pws()->flags[0] & F0_FREEING_CHAIN, 0u);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_in_use, 1u);

  // The child's descriptor is handed out again; freeing the parent a second
  // time must not reach it.
  MMD* reused = getmod(6);
  // getmod takes the chain head, so getting the child's descriptor back shows that the child was
  // put on the chain after its parent.
  ASSERT_EQ(reused, child);
  // The parent still has its child pointer from before. fremod must find the parent's block null
  // and return 0 before it follows that link, or it would free the module now living in the
  // child's descriptor.
  EXPECT_EQ(fremod(parent), 0);
  EXPECT_NE(reused->block, nullptr);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_in_use, 2u);
}

// Sets by hand the mark that goes with freeing a chain. It suppresses the unlock for one fremod
// and is consumed by it.
TEST_F(MmdTest, ChainMarkOnThePwsKeepsTheLockAndIsCleared) {
  MMD* m = getmod(200);
  header(m)->flags |= MMDH_LOCKED;
  env.pws()->flags[0] |= F0_FREEING_CHAIN;
  EXPECT_EQ(fremod(m), 1);
  EXPECT_TRUE(testkit::late_calls("rec_unlock").empty());
  EXPECT_EQ(env.pws()->flags[0] & F0_FREEING_CHAIN, 0u);
}

// For a held module fremod returns 1 although nothing is released: it clears the flag meant to go
// with a free and keeps block and counters. Setting MMDF_FREE_HELD first makes the next fremod
// really free it.
TEST_F(MmdTest, HeldModuleStaysLiveUntilFreedEvenWhenHeld) {
  MMD* m = getmod(20);
  m->flags = MMDF_HELD | MMDF_CLEARED_BY_FREE;
  const Counters before = counters(g);
  EXPECT_EQ(fremod(m), 1);
  EXPECT_NE(m->block, nullptr);
  EXPECT_EQ(m->flags, MMDF_HELD);
  EXPECT_EQ(counters(g), before);

  m->flags |= MMDF_FREE_HELD;
  EXPECT_EQ(fremod(m), 1);
  EXPECT_EQ(m->block, nullptr);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_in_use, 0u);
  EXPECT_EQ(g->mmd_bytes, kPoolBytes);
}

// A block on no heap the kernel knows (here: the shared heap was replaced
// since) cannot be released or measured: reported, the descriptor still
// returns, and the block's bytes stay counted.
TEST_F(MmdTest, BlockOfNoKnownHeapIsReportedAndTheDescriptorStillReturns) {
  MMD* m = getmod(20);
  win::HANDLE heap = g->heap;
  g->heap = bogus_heap;
  EXPECT_EQ(fremod(m), 1);
  g->heap = heap;
  // Order matters here: the size check comes first and fails because the heap cannot measure the
  // block, then the release fails. Both are reported for the one call.
  EXPECT_EQ(message_texts(), (std::vector<std::string>{"MMD->MOD size too big",
                                                       "Could not release memory module [2]"}));
  EXPECT_EQ(message_flags("Could not release memory module [2]"), zan::MSG_TRACE);
  EXPECT_EQ(m->block, nullptr);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_free, m);
  EXPECT_EQ(g->mmd_in_use, 0u);
  // getmod(20) had added 24 bytes. Nothing was released, so they are not taken off again, while
  // the descriptor count does go down.
  EXPECT_EQ(g->mmd_bytes, kPoolBytes + 24);
}

// A header whose size no longer fits its block: fremod must not look for the
// guard past the block. It says so, frees the block and takes off the bytes
// the block really held.
TEST_F(MmdTest, SizeTooBigForTheBlockIsReportedAndTheModuleStillFreed) {
  struct Case {
    const char* what;
    uint32_t size;
  };
  // The block really holds 20 + 24 = 44 bytes. A size of 21 would need 45, the smallest misfit;
  // UINT32_MAX plus 24 wraps to 23 in 32 bits, which would pass for small if the check added in
  // that width.
  const Case cases[] = {
      {"far past the block", 1u << 20},
      {"one byte past it", 21},
      {"the largest size", UINT32_MAX},
  };
  // Keeps 104 bytes and one descriptor counted throughout, so taking off too much or too little
  // for the damaged module shows up.
  MMD* other = getmod(100);  // data size 104, stays
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    late::clear_recorded();
    MMD* m = getmod(16);  // data size 20
    ASSERT_NE(m, nullptr);
    header(m)->size = c.size;
    EXPECT_EQ(fremod(m), 1);
    EXPECT_EQ(message_texts(), std::vector<std::string>{"MMD->MOD size too big"});
    EXPECT_EQ(message_flags("MMD->MOD size too big"), zan::MSG_TRACE);
    EXPECT_EQ(m->block, nullptr);
    nucleus::mmd_settle();
    EXPECT_EQ(g->mmd_free, m);
    EXPECT_EQ(g->mmd_in_use, 1u);
    EXPECT_EQ(g->mmd_taken, 1u);
    // The 20 bytes come off, as measured from the block. Subtracting the size in the header would
    // leave a wildly wrong total.
    EXPECT_EQ(g->mmd_bytes, kPoolBytes + 104);
  }
  EXPECT_EQ(fremod(other), 1);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_bytes, kPoolBytes);
}

// The heap a module's block is on decides where it is freed and resized, not
// the heap getmod would choose now.
TEST_F(MmdTest, ModuleMadeBeforeTheSharedHeapIsSetIsEnlargedAndFreedOnItsHeap) {
  win::HANDLE heap = g->heap;
  // With no shared heap set, both getmod and GetHeap fall back to the process heap, which gives
  // blocks that later meet a different g->heap.
  g->heap = nullptr;
  MMD* early = getmod(10);  // data size 14, on the process heap
  void* early_heap = nucleus::GetHeap(10);
  g->heap = heap;
  ASSERT_NE(early, nullptr);
  ASSERT_NE(early_heap, nullptr);
  EXPECT_EQ(win::HeapSize(win::GetProcessHeap(), 0, early->block), 14u + 24);
  MMD* later = getmod(10);  // on the shared heap
  EXPECT_EQ(win::HeapSize(heap, 0, later->block), 14u + 24);

  enlarge(early, 20);
  EXPECT_EQ(header(early)->size, 34u);
  EXPECT_EQ(guard_at(early, 34), early);
  // After enlarging, the block is still on the process heap although the shared heap is set by
  // now, so the resize went to the heap that owns the block.
  EXPECT_EQ(win::HeapSize(win::GetProcessHeap(), 0, early->block), 34u + 24);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_bytes, kPoolBytes + 34 + 14);

  EXPECT_EQ(fremod(early), 1);
  EXPECT_EQ(fremod(later), 1);
  // PutHeap has to find the owning heap by itself too: this block came from the process heap and
  // the shared one is current.
  EXPECT_NE(nucleus::PutHeap(early_heap), 0);
  EXPECT_TRUE(message_texts().empty());
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_bytes, kPoolBytes);
  EXPECT_EQ(g->mmd_in_use, 0u);
}

// A fault taken as an exception while getmod holds the pool lock (here the
// clock, read for the tracking table under the lock) leaves the lock free.
TEST_F(MmdTest, ExceptionUnderThePoolLockLeavesItFree) {
  struct ClockFault {};
  class ThrowingClock final : public win::Clock {
   public:
    uint64_t tick_ms() override { return 1000; }
    void sleep_ms(win::DWORD) override {}
    void local_time(win::SYSTEMTIME*) override { throw ClockFault{}; }
    void system_time(win::SYSTEMTIME*) override { throw ClockFault{}; }
  } throwing;
  // Tracking makes getmod read the clock under the lock. It is switched on before the clock is
  // replaced, because starting it writes the time and would meet the exception itself.
  nucleus::track_mmds();
  win::set_clock(&throwing);
  EXPECT_THROW(getmod(8), ClockFault);
  win::set_clock(&env.clock());
  // The trace entry made by getmod is taken back while the exception unwinds, just as on a normal
  // return.
  EXPECT_EQ(env.trace()->depth, 0);

  // Taken by nobody: getmod does not give up even while the log is busy.
  g->log_busy = 1;
  MMD* m = getmod(8);
  g->log_busy = 0;
  EXPECT_NE(m, nullptr);
  // A lock still held would have led to sleeps and, with the log busy, to a null result. No time
  // slept means that the lock was free at once.
  EXPECT_EQ(env.clock().slept_ms(), 0u);
}

// fremod reports when its own entry brings the trace stack near its end: 186 + 2 = 188 is quiet,
// 188 + 2 = 190 is reported. The module is freed in either case.
TEST_F(MmdTest, DeepTraceStackIsReportedByFremod) {
  struct Case {
    uint16_t depth_before;  // fremod's own entry adds 2
    size_t messages;
  };
  const Case cases[] = {{186, 0}, {188, 1}, {196, 1}};
  for (const Case& c : cases) {
    late::clear_recorded();
    MMD* m = getmod(4);
    // Set after getmod, so that just fremod runs at this depth, and put back to 0 below before the
    // next round allocates.
    env.trace()->depth = c.depth_before;
    EXPECT_EQ(fremod(m), 1);
    EXPECT_EQ(env.trace()->depth, c.depth_before);
    env.trace()->depth = 0;
    EXPECT_EQ(testkit::message_count("Trace stack overflow"), c.messages) << c.depth_before;
  }
}

// ---------------------------------------------------------------------------
// enlarge

TEST_F(MmdTest, EnlargingByAnOddNumberKeepsTheSizeOddAndMovesTheGuard) {
  // enlarge adds the number as given, without the rounding that getmod does: 14 + 3 = 17, and the
  // guard moves to an odd offset.
  MMD* m = getmod(10);  // data size 14
  std::memset(m->data, 'd', 14);
  enlarge(m, 3);
  ASSERT_EQ(header(m)->size, 17u);
  EXPECT_EQ(guard_at(m, 17), m);
  EXPECT_EQ(header(m)->owner, m);
  // The block may move when it is resized, so header, data and cursor must be derived from the new
  // address. Pointers into the data kept by callers do not survive this.
  EXPECT_EQ(m->header, m->block);
  EXPECT_EQ(m->data, reinterpret_cast<char*>(m->block) + 16);
  EXPECT_EQ(m->cursor, m->data);
  EXPECT_EQ(std::string(m->data, 14), std::string(14, 'd'));
  // Offset 14 held the old guard, so these bytes are not zero by themselves; enlarge has to clear
  // them.
  EXPECT_EQ(std::string(m->data + 14, 3), std::string(3, '\0'));  // added bytes read as zero
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_bytes, kPoolBytes + 17);
  EXPECT_EQ(m->flags & MMDF_ENLARGING, 0);

  enlarge(m, 100);
  ASSERT_EQ(header(m)->size, 117u);
  EXPECT_EQ(guard_at(m, 117), m);
  EXPECT_EQ(std::string(m->data + 14, 103), std::string(103, '\0'));
  EXPECT_EQ(fremod(m), 1);
  EXPECT_TRUE(message_texts().empty());
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_bytes, kPoolBytes);
}

// A negative number takes bytes off the end and moves the guard down. A result below zero leaves
// the module as it was, without a message.
TEST_F(MmdTest, EnlargingByANegativeNumberShrinksWithinTheModule) {
  struct Case {
    int32_t request;  // getmod's n
    int32_t by;       // enlarge's n
    uint32_t size;    // data size after
  };
  // getmod(20) gives 24 data bytes, so -24 just reaches empty and -25 would give -1. INT32_MIN has
  // no positive counterpart in 32 bits and must not be negated on the way.
  const Case cases[] = {
      {20, -1, 23},          // 24 -> 23
      {20, -10, 14},
      {20, -24, 0},          // down to an empty module
      {20, -25, 24},         // below empty: left as it is
      {20, INT32_MIN, 24},
      {0, -4, 0},
      {0, -5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.request) + " by " + std::to_string(c.by));
    late::clear_recorded();
    MMD* m = getmod(c.request);
    ASSERT_NE(m, nullptr);
    std::memset(m->data, 'k', header(m)->size);
    enlarge(m, c.by);
    EXPECT_EQ(header(m)->size, c.size);
    EXPECT_EQ(guard_at(m, c.size), m);
    EXPECT_EQ(std::string(m->data, c.size), std::string(c.size, 'k'));  // the data kept
    // The heap block shrinks along with the data: 23 data bytes leave a block of 47. The check of
    // the size against the block in fremod relies on the two agreeing.
    EXPECT_EQ(win::HeapSize(g->heap, 0, m->block), c.size + 24u);
    nucleus::mmd_settle();
    EXPECT_EQ(g->mmd_bytes, kPoolBytes + c.size);
    EXPECT_EQ(m->flags & MMDF_ENLARGING, 0);
    EXPECT_TRUE(message_texts().empty());
    EXPECT_EQ(fremod(m), 1);
    EXPECT_TRUE(message_texts().empty());
    nucleus::mmd_settle();
    EXPECT_EQ(g->mmd_bytes, kPoolBytes);
  }
}

TEST_F(MmdTest, EnlargingARecordBufferResetsItsRecordArea) {
  MMD* m = getmod(150);
  // A non-null record area is what makes enlarge treat the module as a record buffer. The cursor
  // is then set to byte 112 of the block, 96 into the data, and its former offset of 40 is not
  // kept.
  m->record_area = m->data;
  m->cursor = m->data + 40;
  enlarge(m, 50);
  EXPECT_EQ(m->record_area, reinterpret_cast<char*>(m->block) + 16);
  EXPECT_EQ(m->cursor, reinterpret_cast<char*>(m->block) + 112);
  EXPECT_EQ(guard_at(m, 204), m);
}

// enlarge returns nothing, so a caller learns of a failure from the message or by checking the
// size. The old block, its guard and the byte count stay valid, and the enlarging flag is cleared
// on this path too.
TEST_F(MmdTest, FailedEnlargeKeepsTheOldBlockAndSize) {
  MMD* m = getmod(10);
  uint8_t* block = m->block;
  win::HANDLE heap = g->heap;
  g->heap = bogus_heap;
  enlarge(m, 100);
  g->heap = heap;
  EXPECT_EQ(message_flags("Out of memory"), kImportantTrace);
  EXPECT_EQ(m->block, block);
  EXPECT_EQ(header(m)->size, 14u);
  EXPECT_EQ(guard_at(m, 14), m);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_bytes, kPoolBytes + 14);
  EXPECT_EQ(m->flags & MMDF_ENLARGING, 0);
}

// A null pointer and a descriptor without a block are both ignored without a message.
TEST_F(MmdTest, EnlargingNothingOrAFreeModuleDoesNothing) {
  MMD* m = getmod(10);
  ASSERT_EQ(fremod(m), 1);
  const Counters before = counters(g);
  enlarge(nullptr, 10);
  enlarge(m, 10);
  EXPECT_EQ(m->block, nullptr);
  EXPECT_EQ(counters(g), before);
  EXPECT_TRUE(message_texts().empty());
}

// ---------------------------------------------------------------------------
// The pool lock

// A clock whose calendar read blocks while `hold` is set: a getmod that
// records into the tracking table then keeps the pool lock.
class GateClock final : public win::Clock {
 public:
  std::atomic<bool> hold{true};
  std::atomic<bool> entered{false};
  std::atomic<int> sleeps{0};
  std::atomic<int> open_after{-1};  // sleeps after which `hold` drops

  uint64_t tick_ms() override { return 1000; }
  void sleep_ms(win::DWORD) override {
    // sleeps counts up from 0, so the default of -1 is not met and the gate stays shut until told
    // otherwise.
    if (++sleeps == open_after.load()) hold = false;
  }
  void local_time(win::SYSTEMTIME* out) override { system_time(out); }
  void system_time(win::SYSTEMTIME* out) override {
    // Announced before the wait, so the test knows that the pool lock is held as soon as it sees
    // this.
    entered = true;
    if (!testkit::wait_until([&] { return !hold; })) {
      ADD_FAILURE() << "the gate was never opened";
      // Drops the gate after a timeout so that the other threads can finish and the failure does
      // not turn into a hang.
      hold = false;
    }
    *out = win::SYSTEMTIME{2026, 12, 4, 17, 9, 30, 0, 0};
  }
};

// Counts how often the waiting getmod dispatches messages.
std::atomic<int> pumped{0};
int count_pump() { return ++pumped; }

TEST_F(MmdTest, GetmodGivesUpOnABusyLogAndOtherwiseWaitsForTheLock) {
  // Has to come before the gate clock is set: starting to track reads the calendar itself and
  // would block on the closed gate in this thread.
  nucleus::track_mmds();  // recording reads the calendar under the lock
  GateClock gate;
  win::set_clock(&gate);
  win::set_message_pump(&count_pump);

  MMD* holder_module = nullptr;
  std::thread holder([&] {
    testkit::ThreadTrace trace;
    holder_module = getmod(8);
  });
  if (!testkit::wait_until([&] { return gate.entered.load(); })) {
    // The gate is opened and the thread joined before FAIL returns. A thread still joinable at its
    // destruction would end the process, and the clock must not stay pointed at a local object.
    gate.hold = false;
    holder.join();
    win::set_message_pump(nullptr);
    win::set_clock(&env.clock());
    FAIL() << "the holder never reached the tracking table";
  }

  // Busy log: 100 waits of 1 ms, each dispatching messages, then null.
  g->log_busy = 1;
  // The holder is still inside the gate, so this call gives up after its 100 waits. It returns
  // null without a message, unlike the other refusals.
  EXPECT_EQ(getmod(8), nullptr);
  EXPECT_EQ(gate.sleeps, 100);
  EXPECT_EQ(pumped, 100);
  EXPECT_TRUE(message_texts().empty());

  // The GUI thread waits the same way but leaves its messages alone.
  g->gui_thread2 = win::GetCurrentThreadId();
  gate.sleeps = 0;
  pumped = 0;
  EXPECT_EQ(getmod(8), nullptr);
  EXPECT_EQ(gate.sleeps, 100);
  EXPECT_EQ(pumped, 0);

  // Without a busy log getmod waits until the holder lets go.
  g->log_busy = 0;
  gate.sleeps = 0;
  // More than 100 waits, so success here shows that the limit belongs to the busy log alone. The
  // 250th sleep opens the gate, and this getmod then records its own entry without blocking.
  gate.open_after = 250;
  MMD* waited = getmod(8);
  EXPECT_NE(waited, nullptr);
  // At least 250, since more waits may pass between the opening and the moment the holder gives up
  // the lock.
  EXPECT_GE(gate.sleeps, 250);
  // Joined before holder_module is read and before the gate goes out of scope.
  holder.join();

  win::set_message_pump(nullptr);
  win::set_clock(&env.clock());
  EXPECT_NE(holder_module, nullptr);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_in_use, 3u);  // the tracking table and the two modules
}

// Four threads allocate and free at once, each keeping up to 8 modules so that descriptors wander
// between threads. Lost updates show up in the counters, a broken chain in the chain check.
TEST_F(MmdTest, ConcurrentThreadsKeepTheCountersConsistent) {
  constexpr int kThreads = 4, kRounds = 600, kHeld = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      testkit::ThreadTrace trace;
      MMD* held[kHeld] = {};
      for (int i = 0; i < kRounds; ++i) {
        // The slots are used in turn, so a module lives for 8 rounds before its slot is needed
        // again.
        MMD*& slot = held[i % kHeld];
        if (slot) fremod(slot);
        slot = getmod(8 + (i + t) % 50);
        // Fills the data up to the guard. Were two threads given overlapping memory, one would
        // overwrite the other's guard and fremod would report it.
        if (slot) std::memset(slot->data, 'a' + t, header(slot)->size);
      }
      for (MMD* m : held) fremod(m);
    });
  for (auto& th : threads) th.join();
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_taken, 0u);
  EXPECT_EQ(g->mmd_in_use, 0u);
  EXPECT_EQ(g->mmd_bytes, kPoolBytes);
  // 4 times 600 allocations make 2400 numbers, so none was lost or given twice over the run.
  EXPECT_EQ(g->mmd_serial, uint32_t(kThreads * kRounds));
  EXPECT_EQ(nucleus::check_mmd_chain(), 0);
  EXPECT_TRUE(message_texts().empty());
}

// ---------------------------------------------------------------------------
// check_mmd_chain

TEST_F(MmdTest, ChainCheckFindsMissingDescriptorsAndLoops) {
  EXPECT_EQ(nucleus::check_mmd_chain(), 0);
  MMD* live[3] = {getmod(4), getmod(4), getmod(4)};
  EXPECT_EQ(nucleus::check_mmd_chain(), 0);

  MMD* head = g->mmd_free;
  MMD* lost = head->next_free;
  head->next_free = lost->next_free;  // a free descriptor dropped from the chain
  // Three modules are live, so 9,997 descriptors should be found; with one unlinked the walk
  // reaches 9,996.
  EXPECT_EQ(nucleus::check_mmd_chain(), 9996);
  head->next_free = lost;

  MMD* far = head;
  for (int i = 0; i < 5000; ++i) far = far->next_free;
  MMD* saved = far->next_free;
  far->next_free = head;  // a loop
  // The loop would run forever, so the walk stops at the pool size and returns that count.
  EXPECT_EQ(nucleus::check_mmd_chain(), 10000);
  far->next_free = saved;

  g->mmd_free = nullptr;
  EXPECT_EQ(nucleus::check_mmd_chain(), 0);  // an empty chain counts 0
  g->mmd_free = head;
  for (MMD* m : live) fremod(m);
  EXPECT_EQ(nucleus::check_mmd_chain(), 0);
}

// ---------------------------------------------------------------------------
// Leak test (Ctrl+F12)

const char* kStarted = "MMD leak test started. Run test code once,\rthen press [Ctrl-F12].";
const char* kNoLeaks = "No MMD leaks were detected.";
const char* kRunAgain = "Run test code once more, exactly as you just did.\rEach MMD leak will call bpt(8).";
const char* kEnded = "MMD leak test ended.";

// The test has three states: 0 is off, 2 waits for the first run of the test code, 1 waits for its
// repeat. Without leaks the second call goes from 2 straight back to 0, and a third starts over.
TEST_F(MmdTest, LeakTestWithoutAllocationsFindsNoLeaks) {
  MMD* before = getmod(10);  // made before the test: not a leak
  ASSERT_NE(before, nullptr);
  nucleus::test_mmd_leaks();
  EXPECT_EQ(g->leak_test_state, 2);
  // The serial at the start is the base. Modules numbered above it and still live at the next call
  // are the leaks, which keeps out those made earlier.
  EXPECT_EQ(g->leak_test_base, before->serial);
  nucleus::test_mmd_leaks();
  EXPECT_EQ(g->leak_test_state, 0);
  nucleus::test_mmd_leaks();
  EXPECT_EQ(g->leak_test_state, 2);
  EXPECT_EQ(message_texts(), (std::vector<std::string>{kStarted, kNoLeaks, kStarted}));
  for (auto& c : testkit::late_calls("message")) EXPECT_EQ(c.args[0], "0");
}

TEST_F(MmdTest, LeakTestFindsTheLeakAndItsRepeatCallsBpt) {
  // Both runs must allocate in the same order, because a leak is recognised by its position. The
  // leaked module is the second of three.
  auto run_test_code = [] {
    MMD* a = getmod(10);
    MMD* leaked = getmod(20);
    MMD* b = getmod(30);
    fremod(a);
    fremod(b);
    return leaked;
  };
  nucleus::test_mmd_leaks();
  MMD* first = run_test_code();
  nucleus::test_mmd_leaks();
  EXPECT_EQ(g->leak_test_state, 1);
  // Leaks are kept as serials relative to the base, here 2. Unused entries hold 0xFFFFFFFF so that
  // they match no allocation.
  EXPECT_EQ(g->leak_list[0], 2u);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(g->leak_list[i], 0xFFFFFFFFu);
  // The base moves to 3 for the repeat. Its allocations get the serials 4, 5 and 6, and 5 - 3 = 2
  // matches the list, which triggers the bpt call in getmod.
  EXPECT_EQ(g->leak_test_base, g->mmd_serial);
  EXPECT_TRUE(testkit::late_calls("bpt").empty());

  MMD* second = run_test_code();
  auto bpts = testkit::late_calls("bpt");
  ASSERT_EQ(bpts.size(), 1u);
  EXPECT_EQ(bpts[0].args, std::vector<std::string>{"8"});

  nucleus::test_mmd_leaks();
  EXPECT_EQ(g->leak_test_state, 0);
  EXPECT_EQ(message_texts(), (std::vector<std::string>{kStarted, kRunAgain, kEnded}));
  fremod(first);
  fremod(second);
  getmod(20);
  EXPECT_EQ(testkit::late_calls("bpt").size(), 1u);  // the test is over
}

// The list has ten places. Further leaks are dropped, but the test still goes on to the repeat
// run.
TEST_F(MmdTest, LeakTestKeepsAtMostTenLeaks) {
  nucleus::test_mmd_leaks();
  for (int i = 0; i < 12; ++i) getmod(4);
  nucleus::test_mmd_leaks();
  EXPECT_EQ(g->leak_test_state, 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g->leak_list[i], uint32_t(i + 1));
  // The same code once more: leaks 1 to 10 call bpt(8) as they are made
  // again; 11 and 12, beyond the list, are looked for and not found.
  const size_t before = testkit::late_calls("bpt").size();
  for (int i = 0; i < 12; ++i) {
    getmod(4);
    EXPECT_EQ(testkit::late_calls("bpt").size(), before + size_t(std::min(i + 1, 10))) << "leak " << i + 1;
  }
}

// ---------------------------------------------------------------------------
// Tracking

TEST_F(MmdTest, TrackingListsTheModulesNotFreedByAllocationTime) {
  auto& clock = env.clock();  // 09:30:00.000 UTC
  nucleus::track_mmds();
  EXPECT_EQ(g->mmd_tracking, 1);
  ASSERT_NE(g->mmd_track_table, nullptr);
  EXPECT_GE(header(g->mmd_track_table)->size, 241240u);

  MMD* a = getmod(10);  // 30:00.00, freed below: its entry goes to d
  clock.advance(1005);
  MMD* b = getmod(20);  // 30:01.05
  const uint16_t file = 12;
  // Written after the allocation, yet it appears in the report, so the file number is read from
  // the module when the list is made and not when the entry is recorded.
  std::memcpy(b->cursor + 16, &file, 2);
  clock.advance(61234);
  // The tag is copied into an entry as it is recorded: b, made earlier, is listed without it, c
  // and d with it.
  nucleus::track_mmds_add("INV");
  MMD* c = getmod(30);  // 31:02.239
  MMD* held = getmod(4);
  held->flags = MMDF_HELD;
  fremod(held);  // kept, but no longer tracked
  env.pws()->flags[6] |= F6_NO_TRACK;
  MMD* untracked = getmod(2);
  // The flag covers a single allocation. getmod clears it, so the next module is tracked again.
  EXPECT_EQ(env.pws()->flags[6] & F6_NO_TRACK, 0u);
  MMD* freed_later = getmod(2);
  fremod(a);
  clock.advance(10);
  // This entry lies before those of b and c in the table but is the youngest. It is expected last
  // in the list, so the order comes from the time and not from the position.
  MMD* d = getmod(0);  // 31:02.249, in the first entry

  nucleus::track_mmds();  // stopping: nothing more is recorded, frees still clear
  EXPECT_EQ(g->mmd_tracking, 2);
  MMD* late_one = getmod(6);
  fremod(freed_later);
  clock.advance(500);
  nucleus::track_mmds();
  EXPECT_EQ(g->mmd_tracking, 0);
  EXPECT_EQ(g->mmd_track_table, nullptr);

  // The times are minutes, seconds and milliseconds: 1005 ms after the start is 30:01.05, and
  // another 61,234 ms gives 31:02.239. Sizes are data sizes, 20 + 4 = 24 for b.
  const std::vector<std::string> expected = {
      "MMD Tracking started: 30:00.00",
      "MMD not freed, alc time: 30:01.05, size: 24, file: 12   ",
      "MMD not freed, alc time: 31:02.239, size: 34, file: 0   INV ",
      "MMD not freed, alc time: 31:02.249, size: 4, file: 0   INV ",
      "MMD Tracking stopped: 31:02.749",
  };
  EXPECT_EQ(probe_lines(), expected);
  auto windows = testkit::late_calls("msg_window");
  // Two windows for three calls: the middle step, which just ends the recording, shows none.
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].args[0], " MMD Tracking {ON} ");
  EXPECT_EQ(windows[0].args[3], "1");
  EXPECT_EQ(windows[1].args[0], " MMD Tracking {OFF}. Results in PROBE1.TXT ");
  EXPECT_EQ(windows[1].args[3], "3");
  // The table itself went back to the pool.
  for (MMD* m : {b, c, held, untracked, d, late_one}) EXPECT_NE(m->block, nullptr);
  nucleus::mmd_settle();
  // The six modules made by the test. A seventh would be the table.
  EXPECT_EQ(g->mmd_in_use, 6u);
}

TEST_F(MmdTest, TrackingWithEverythingFreedSaysSo) {
  nucleus::track_mmds();
  // Recorded and cleared at once. The remark about no unfreed modules follows the stop line,
  // whereas unfreed modules are listed ahead of it.
  fremod(getmod(40));
  nucleus::track_mmds();
  nucleus::track_mmds();
  const std::vector<std::string> expected = {
      "MMD Tracking started: 30:00.00",
      "MMD Tracking stopped: 30:00.00",
      "No unfreed MMDs",
  };
  EXPECT_EQ(probe_lines(), expected);
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_in_use, 0u);
}

// The table's descriptor freed by mistake and handed out again: the module
// now there is not the table, whatever its size, and is neither written as
// one nor freed when tracking stops.
TEST_F(MmdTest, TrackingTableWhoseDescriptorWasReusedIsLeftAlone) {
  struct Case {
    const char* what;
    int32_t size;
  };
  // The second size gives 241,244 data bytes, enough to hold the table, so comparing sizes would
  // not tell the two apart.
  const Case cases[] = {{"small module", 8}, {"module the table's size", 241240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    late::clear_recorded();
    // The lines are compared as a whole in each round, so those of the round before have to go.
    probes.clear();
    nucleus::track_mmds();
    MMD* table = g->mmd_track_table;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(fremod(table), 1);
    MMD* reused = getmod(c.size);
    ASSERT_EQ(reused, table);
    MMD* tracked = getmod(4);  // recording would write into `reused`
    fremod(tracked);
    const uint32_t size = header(reused)->size;
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(reused->data[i], 0) << i;
    EXPECT_EQ(guard_at(reused, size), reused);

    nucleus::track_mmds();
    nucleus::track_mmds();
    EXPECT_EQ(g->mmd_tracking, 0);
    EXPECT_NE(reused->block, nullptr);  // still its owner's
    // Both times are empty, in contrast to a run whose table is intact, but the sequence of lines
    // is still written to the end.
    EXPECT_EQ(probe_lines(), (std::vector<std::string>{"MMD Tracking started: ", "MMD Tracking stopped: ",
                                                       "No unfreed MMDs"}));
    EXPECT_EQ(fremod(reused), 1);
    EXPECT_TRUE(message_texts().empty());
  }
  nucleus::mmd_settle();
  EXPECT_EQ(g->mmd_in_use, 0u);
}

// A new tag goes in front with a blank behind it, and deleting removes the text up to and
// including the first blank. Without a blank the whole text goes.
TEST_F(MmdTest, TrackingTagsFormAStack) {
  nucleus::track_mmds_add("STOCK");
  nucleus::track_mmds_add("INV");
  EXPECT_STREQ(g->mmd_track_tag, "INV STOCK ");
  nucleus::track_mmds_del();
  EXPECT_STREQ(g->mmd_track_tag, "STOCK ");
  nucleus::track_mmds_del();
  EXPECT_STREQ(g->mmd_track_tag, "");
  std::strcpy(g->mmd_track_tag, "NOBLANK");
  nucleus::track_mmds_del();
  EXPECT_STREQ(g->mmd_track_tag, "");

  nucleus::track_mmds_add(std::string(150, 'x').c_str());
  // The text holds 119 characters. A longer tag is cut, its blank included, and adding in front
  // pushes characters off the end: 4 for "NEW " leaves 115.
  EXPECT_EQ(std::string(g->mmd_track_tag), std::string(119, 'x'));
  nucleus::track_mmds_add("NEW");
  EXPECT_EQ(std::string(g->mmd_track_tag), "NEW " + std::string(115, 'x'));
}

// An entry keeps less of the tag than the current tag text does: of the 110 letters and the blank,
// 100 letters reach the report.
TEST_F(MmdTest, TrackedTagIsCutToAHundredCharacters) {
  nucleus::track_mmds();
  nucleus::track_mmds_add(std::string(110, 't').c_str());
  getmod(4);
  nucleus::track_mmds();
  nucleus::track_mmds();
  auto lines = probe_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "MMD not freed, alc time: 30:00.00, size: 8, file: 0   " + std::string(100, 't'));
}

// The milliseconds are printed as a plain number of at least two digits, not as a fraction: 5
// becomes 05 and 45 stays 45, although that is 0.045 seconds.
TEST_F(MmdTest, TimeTextsPadEachPartToTwoDigits) {
  env.clock().set_local(2026, 12, 17, 9, 5, 7, 5);
  nucleus::track_mmds();
  env.clock().advance(1000 * 60 * 4 + 40);  // 09:09:07.045
  nucleus::track_mmds();
  nucleus::track_mmds();
  auto lines = probe_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "MMD Tracking started: 05:07.05");
  EXPECT_EQ(lines[1], "MMD Tracking stopped: 09:07.45");
}

// ---------------------------------------------------------------------------
// GetHeap / PutHeap

TEST_F(MmdTest, GetHeapTakesFromTheSharedHeap) {
  EXPECT_EQ(nucleus::GetHeap(0), nullptr);
  EXPECT_EQ(nucleus::GetHeap(-5), nullptr);
  void* p = nucleus::GetHeap(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(win::HeapSize(g->heap, 0, p), 100u);
  EXPECT_NE(nucleus::PutHeap(p), 0);

  win::HANDLE heap = g->heap;
  // Without a shared heap the memory comes from the process heap. It is also given back before the
  // handle is restored, so both calls run in the same state.
  g->heap = nullptr;
  void* q = nucleus::GetHeap(10);
  EXPECT_EQ(win::HeapSize(win::GetProcessHeap(), 0, q), 10u);
  EXPECT_NE(nucleus::PutHeap(q), 0);
  g->heap = heap;
}

}  // namespace
