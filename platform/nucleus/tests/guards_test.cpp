// The guard checks: test_cookies on the calling thread's PWS, its module
// blocks, screen records, fonts and the memory modules; test_PWS on the guard
// fields of every PWS.
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <testkit/fault.h>
#include <win/kernel.h>
#include <zan/messages.h>
#include <nucleus/nucleus.h>
#include "screen_exports.h"

namespace {
using testkit::RuntimeTest;

// Plants values in guard fields, runs nucleus::test_cookies or nucleus::test_PWS, and compares the
// recorded "message" calls, in order, with an expected list. A sound guard is zero, except behind
// a memory module, where it holds the address of the module's own descriptor. Recorded calls pile
// up, so a test that checks twice calls late::clear_recorded() in between. FakePool swaps the
// global descriptor table for its own while it lives, and list arrays placed in the PWS or GBL are
// locals of the test. The fault tests point a block or list link at a no-access page and then look
// for locks and counts left behind.
struct Msg {
  uint32_t flags;
  std::string text;
  bool operator==(const Msg&) const = default;
};

// Found by GoogleTest when a comparison fails. The text is copied first because a raw carriage
// return would make a terminal overwrite the start of the line, and the Msg itself must stay as
// recorded.
std::ostream& operator<<(std::ostream& os, const Msg& m) {
  std::string shown = m.text;
  for (char& c : shown)
    if (c == '\r') c = '|';
  return os << "{" << m.flags << ", \"" << shown << "\"}";
}

// Argument 0 of a recorded call is the flags as decimal text and argument 1 is the message text.
// at() throws if a call was recorded with fewer arguments. Reading does not empty the record.
std::vector<Msg> messages() {
  std::vector<Msg> out;
  for (auto& c : testkit::late_calls("message"))
    out.push_back({static_cast<uint32_t>(std::stoul(c.args.at(0))), c.args.at(1)});
  return out;
}

constexpr size_t kBlock = 100;

// Zeroed memory matters: the last 4 bytes are the guard word, and zero is its sound value. With
// the default size of 100 the guard fills bytes 96 to 99.
GBLOCK* new_block(win::HANDLE heap, size_t size = kBlock) {
  return static_cast<GBLOCK*>(win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, size));
}

// Copies the word out with memcpy, so the block needs no particular alignment or type. The size
// must be the one the block was allocated with, or another word is read.
uint32_t last_word(GBLOCK* b, size_t size = kBlock) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<char*>(b) + size - 4, 4);
  return v;
}

void set_last_word(GBLOCK* b, uint32_t v, size_t size = kBlock) {
  std::memcpy(reinterpret_cast<char*>(b) + size - 4, &v, 4);
}

// Turns a check number into an address inside the PWS. The number must be from 0 to kPwsGuards -
// 1, as it indexes the offset table directly.
uint8_t* pws_guard(PWS* p, int check) { return reinterpret_cast<uint8_t*>(p) + kPwsGuardOffset[check]; }

// Copies exactly 8 bytes, embedded NULs included, so the source must hold at least 8. An
// eight-letter literal fits, and its closing NUL is left out.
void spoil_pws_guard(PWS* p, int check, const void* bytes) { std::memcpy(pws_guard(p, check), bytes, 8); }

bool pws_guard_zero(PWS* p, int check) {
  static const uint8_t zero[8] = {};
  return std::memcmp(pws_guard(p, check), zero, 8) == 0;
}

// ---------------------------------------------------------------------------
// test_cookies: the PWS and its records.

class TestCookies : public RuntimeTest {
 protected:
  PWS* pws() { return env.pws(); }
  GBL* gbl() { return env.gbl(); }
};

// The use count starts at 2 rather than 0, so a check that reset the count instead of undoing its
// own raise would be noticed.
TEST_F(TestCookies, SoundPwsGivesNoMessageAndKeepsUseCount) {
  PWS* p = pws();
  p->use_count = 2;
  for (int slot : {0, 7, 40, 41, 81}) {
    p->gblocks[slot] = new_block(p->heap);
    // Data written up to the guard word is no overrun.
    reinterpret_cast<char*>(p->gblocks[slot])[kBlock - 5] = 'x';
  }
  PROMPT prompts[2] = {};
  // The lists are arrays of pointers ended by a null pointer; there is no separate count, so the
  // terminator must stay.
  PROMPT* prompt_list[] = {&prompts[0], &prompts[1], nullptr};
  p->prompts = prompt_list;
  FONT font{};
  FONT* fonts[] = {&font, nullptr};
  gbl()->fonts = fonts;

  nucleus::test_cookies();

  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(p->use_count, 2);
  EXPECT_EQ(gbl()->screen_lock, 0u);
  // The list is a local array, so the global pointer is taken back before the array goes out of
  // scope.
  gbl()->fonts = nullptr;
}

// Two spoilt module guards give one message, not two, and it names the later slot. Both words are
// set back to zero, including the one that was not named.
TEST_F(TestCookies, TwoSpoiltModuleGuardsNameTheLaterSlotOnce) {
  PWS* p = pws();
  // Allocated in reverse order: the slot order decides, not the allocation.
  p->gblocks[zan::GB_SEEDCUSTMAINT] = new_block(p->heap);
  p->gblocks[zan::GB_RCV] = new_block(p->heap);
  // One guard gets four nonzero bytes and the other a single low bit; both count as spoilt, since
  // the test is against zero.
  set_last_word(p->gblocks[zan::GB_SEEDCUSTMAINT], 0x41414141);
  set_last_word(p->gblocks[zan::GB_RCV], 1);

  nucleus::test_cookies();

  EXPECT_EQ(messages(), (std::vector<Msg>{{zan::MSG_IMPORTANT, "Buffer overrun in SEEDCUSTMAINT struct"}}));
  EXPECT_EQ(last_word(p->gblocks[zan::GB_SEEDCUSTMAINT]), 0u);
  EXPECT_EQ(last_word(p->gblocks[zan::GB_RCV]), 0u);
  EXPECT_EQ(p->use_count, 0);

  // With the record emptied, a message now could come only from the second call. It finds the
  // guards already zeroed and stays silent.
  late::clear_recorded();
  nucleus::test_cookies();
  EXPECT_TRUE(messages().empty());
}

// Which culprit a call names when several guards were spoilt: the last in the
// order PWS, module slots, prompts, bitmaps, buttons, fonts.
TEST_F(TestCookies, NamesTheLastSpoiltGuardInCheckOrder) {
  // The values are single bits, so a case can combine them: kPrompt | kButton is 4 + 16 = 20, and
  // that mask must name BUTTON.
  enum Part { kPws = 1, kModule = 2, kPrompt = 4, kBitmap = 8, kButton = 16, kFont = 32 };
  struct Case {
    int spoilt;
    const char* expected;
  };
  const Case cases[] = {
      {kPws, "PWS"},
      {kModule, "WEBGATE"},
      {kPrompt, "PROMPT"},
      {kBitmap, "BITMAP"},
      {kButton, "BUTTON"},
      {kFont, "FONT"},
      {kPws | kModule, "WEBGATE"},
      {kPws | kModule | kPrompt, "PROMPT"},
      {kPrompt | kBitmap, "BITMAP"},
      {kBitmap | kButton, "BUTTON"},
      {kPrompt | kButton, "BUTTON"},
      {kButton | kFont, "FONT"},
      {kPws | kModule | kPrompt | kBitmap | kButton | kFont, "FONT"},
  };

  PWS* p = pws();
  p->gblocks[zan::GB_WEBGATE] = new_block(p->heap);
  // Three prompts but two of the other records, so that the spoilt element is the last in some
  // lists (prompts[2], buttons[1], fonts[1]) and the first in another (bitmaps[0]). A walk that
  // stopped early or skipped the head would miss one.
  PROMPT prompts[3] = {};
  BITMAP bitmaps[2] = {};
  BUTTON buttons[2] = {};
  FONT fonts[2] = {};
  PROMPT* prompt_list[] = {&prompts[0], &prompts[1], &prompts[2], nullptr};
  BITMAP* bitmap_list[] = {&bitmaps[0], &bitmaps[1], nullptr};
  BUTTON* button_list[] = {&buttons[0], &buttons[1], nullptr};
  FONT* font_list[] = {&fonts[0], &fonts[1], nullptr};
  p->prompts = prompt_list;
  p->bitmaps = bitmap_list;
  p->buttons = button_list;
  gbl()->fonts = font_list;

  // The records are shared by the cases and not reset between them. This works because a call
  // clears the guards it finds spoilt; one left over would change the culprit named in the next
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + std::string(" from mask ") + std::to_string(c.spoilt));
    late::clear_recorded();
    if (c.spoilt & kPws) p->cookie = 7;
    if (c.spoilt & kModule) set_last_word(p->gblocks[zan::GB_WEBGATE], 0xFFFFFFFF);
    if (c.spoilt & kPrompt) prompts[2].cookie = 1;
    if (c.spoilt & kBitmap) bitmaps[0].cookie = 2;
    if (c.spoilt & kButton) buttons[1].cookie = 3;
    if (c.spoilt & kFont) fonts[1].cookie = 4;

    nucleus::test_cookies();

    EXPECT_EQ(messages(), (std::vector<Msg>{{zan::MSG_IMPORTANT,
                                             std::string("Buffer overrun in ") + c.expected + " struct"}}));
    EXPECT_EQ(p->cookie, 0u);
    EXPECT_EQ(last_word(p->gblocks[zan::GB_WEBGATE]), 0u);
    // ORs the four guards together, so a single bit left in one of them makes the result nonzero.
    EXPECT_EQ(prompts[2].cookie | bitmaps[0].cookie | buttons[1].cookie | fonts[1].cookie, 0u);
    EXPECT_EQ(p->use_count, 0);
  }
  gbl()->fonts = nullptr;
}

// A module may allocate its block on the screen's heap, the process heap or
// the shared heap; each is checked. A block no heap knows, or one too small
// to hold a guard word, is left alone.
TEST_F(TestCookies, ChecksBlocksOfEveryHeapAndSkipsUnknownOnes) {
  PWS* p = pws();
  struct Case {
    const char* what;
    win::HANDLE heap;
    const char* expected;
  };
  const Case cases[] = {
      {"process heap", win::GetProcessHeap(), "Buffer overrun in RUN struct"},
      {"shared heap", gbl()->heap, "Buffer overrun in RUN struct"},
      {"screen heap", p->heap, "Buffer overrun in RUN struct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    late::clear_recorded();
    // The block must later be freed on the same heap it came from, which is why the case carries
    // the handle.
    GBLOCK* b = new_block(c.heap);
    p->gblocks[zan::GB_RUN] = b;
    set_last_word(b, 0x12345678);
    nucleus::test_cookies();
    EXPECT_EQ(messages(), (std::vector<Msg>{{zan::MSG_IMPORTANT, c.expected}}));
    EXPECT_EQ(last_word(b), 0u);
    // The slot is emptied before the block is freed. After the last case it would otherwise hold a
    // dangling pointer when test_cookies runs again below.
    p->gblocks[zan::GB_RUN] = nullptr;
    win::HeapFree(c.heap, 0, b);
  }

  late::clear_recorded();
  // Not a heap block: its "last word" is unknown and must not be touched.
  alignas(16) static uint8_t foreign[256];
  std::memset(foreign, 0, sizeof foreign);
  // The pointer put in the slot is the middle of the array: 128 zero bytes lie before it and 128
  // bytes of 0xEE from it on. If the check took it for a block and cleared its last word,
  // foreign[255] would no longer be 0xEE.
  std::memset(foreign + 128, 0xEE, 128);
  p->gblocks[zan::GB_BASIC] = reinterpret_cast<GBLOCK*>(foreign + 128);
  // Smaller than a guard word.
  GBLOCK* tiny = new_block(p->heap, 2);
  // For a 2-byte block, size minus 4 gives -2, an address before the block. The size has to be
  // checked before the guard is located.
  std::memset(tiny, 0xEE, 2);
  p->gblocks[zan::GB_STF] = tiny;

  nucleus::test_cookies();

  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(foreign[255], 0xEE);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(tiny)[1], 0xEE);
  p->gblocks[zan::GB_BASIC] = nullptr;
}

// A module's block type states that its guard word is its last 4 bytes; the
// check compiles only when it is.
struct SampleGblock {
  uint32_t state;
  // Ten bytes of name bring count to offset 14 and the guard to offset 16, with no padding. The
  // struct is 20 bytes long, so the guard ends exactly at its end.
  char name[10];
  uint16_t count;
  uint32_t guard;
};
ZAN_GBLOCK_GUARD_IS_LAST(SampleGblock, guard);

// The guard ends at 8 + 4 = 12, but the 8-byte alignment of wide makes the struct 16 bytes long.
// The last word is therefore padding and not the guard.
struct GuardBeforePadding {
  uint64_t wide;
  uint32_t guard;  // 4 bytes of padding follow
};
// Here the guard ends at byte 4 of 8, so the last word would be ordinary data in after.
struct GuardBeforeField {
  uint32_t guard;
  uint32_t after;
};
// This guard does end at the end of the struct (8 + 8 = 16) but is 8 bytes wide. The check covers
// 4 bytes, so the width must be tested as well as the position.
struct WideGuard {
  uint32_t state;
  uint32_t pad;
  uint64_t guard;
};
// These negative cases are settled at compile time: if the predicate accepted one of the layouts,
// the test program would not build.
static_assert(!zan::gblock_guard_is_last(offsetof(GuardBeforePadding, guard),
                                         sizeof(GuardBeforePadding::guard), sizeof(GuardBeforePadding)));
static_assert(!zan::gblock_guard_is_last(offsetof(GuardBeforeField, guard), sizeof(GuardBeforeField::guard),
                                         sizeof(GuardBeforeField)));
static_assert(!zan::gblock_guard_is_last(offsetof(WideGuard, guard), sizeof(WideGuard::guard), sizeof(WideGuard)));

TEST_F(TestCookies, GuardOfAModuleBlockTypeIsTheWordChecked) {
  PWS* p = pws();
  auto* block = static_cast<SampleGblock*>(win::HeapAlloc(p->heap, win::HEAP_ZERO_MEMORY, sizeof(SampleGblock)));
  ASSERT_NE(block, nullptr);
  // The slots hold GBLOCK pointers whatever a module's own block type is, hence the cast. The
  // check finds the guard from the block's size, not from its type.
  p->gblocks[zan::GB_SEEDSTOCK] = reinterpret_cast<GBLOCK*>(block);
  block->count = 0xFFFF;  // the field before the guard is data
  nucleus::test_cookies();
  EXPECT_TRUE(messages().empty());

  // The low 16 bits are zero, so the set bit lies in the upper half of the guard word. Comparing
  // less than the full 4 bytes could miss it.
  block->guard = 0x00010000;
  nucleus::test_cookies();
  EXPECT_EQ(messages(), (std::vector<Msg>{{zan::MSG_IMPORTANT, "Buffer overrun in SEEDSTOCK struct"}}));
  EXPECT_EQ(block->guard, 0u);
  // The neighbouring field keeps its value: clearing touches the guard word and nothing before it.
  EXPECT_EQ(block->count, 0xFFFF);
}

// ---------------------------------------------------------------------------
// test_cookies: the memory modules.

constexpr uint32_t kTrace = zan::MSG_TRACE;

// A descriptor pool of the full size standing in for the real one, with
// modules laid out as getmod lays them out.
class FakePool {
 public:
  // The old table pointer is saved in the initializer list, before the body replaces it. The
  // descriptors start out zeroed, so those that add() has not filled have no block.
  explicit FakePool(GBL* g) : g_(g), saved_(g->mmd_table), pool_(kMmdPool) { g->mmd_table = pool_.data(); }
  // Frees the blocks made by add() and puts the real table back. A pool must therefore be
  // destroyed before anything uses real modules again.
  ~FakePool() {
    for (auto& [block, heap] : blocks_) win::HeapFree(heap, 0, block);
    g_->mmd_table = saved_;
  }
  // A copy would free the same blocks a second time and restore the table twice.
  FakePool(const FakePool&) = delete;
  FakePool& operator=(const FakePool&) = delete;

  // A live module of n bytes at descriptor `index`.
  MMD* add(size_t index, int n, PWS* owner, win::HANDLE heap = nullptr) {
    // Without a given heap the block comes from the shared heap in the GBL.
    if (!heap) heap = g_->heap;
    MMD* d = &pool_.at(index);
    // Rounds the request up to an even number and adds 4: 0 gives 4, 5 gives 10, 40 gives 44. This
    // is the data size kept in the header.
    uint32_t s = static_cast<uint32_t>(((n + 1) & ~1) + 4);
    // The extra 24 bytes are 16 for the header in front of the data and 8 for the guard behind it.
    auto* block = static_cast<uint8_t*>(win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, s + 24));
    blocks_.emplace_back(block, heap);
    MMD_HEADER h{d, s, 0};
    std::memcpy(block, &h, sizeof h);
    // The trailing guard is the descriptor's own address, placed right after the data. The header
    // names the same descriptor, so both ends of the block can be checked against d.
    std::memcpy(block + 16 + s, &d, sizeof d);
    d->block = d->header = block;
    d->data = d->cursor = reinterpret_cast<char*>(block + 16);
    d->owner = owner;
    return d;
  }

  // Reads the size from the block's header and not from a remembered value, so it reflects damage
  // a test has done there.
  static uint32_t size(const MMD* d) {
    MMD_HEADER h;
    std::memcpy(&h, d->block, sizeof h);
    return h.size;
  }

 private:
  GBL* g_;
  MMD* saved_;
  std::vector<MMD> pool_;
  // Keeps the heap beside the block, because HeapFree needs the heap the block was allocated on.
  std::vector<std::pair<void*, win::HANDLE>> blocks_;
};

std::string blanks(size_t n) { return std::string(n, ' '); }

// Uses the first descriptor, one in the middle and the last, with even, odd and zero request sizes
// and with and without an owner.
TEST_F(TestCookies, SoundModulesGiveNoMessage) {
  FakePool pool(gbl());
  pool.add(0, 0, pws());
  pool.add(17, 40, nullptr);
  MMD* odd = pool.add(kMmdPool - 1, 5, pws());
  // Bytes past the requested 5 but inside the data size are no overflow.
  std::memset(odd->data + 5, 'y', FakePool::size(odd) - 5);

  nucleus::test_cookies();

  EXPECT_TRUE(messages().empty());
}

TEST_F(TestCookies, ReportsModuleWhoseTrailingGuardWasOverwritten) {
  FakePool pool(gbl());
  MMD* d = pool.add(3, 40, pws());  // data size 44
  std::memcpy(d->data, "Hello\0World", 11);
  // The two characters are 0x32 and 0x31; read as a little-endian 16-bit number they are 0x3132,
  // or 12594 in the report.
  std::memcpy(d->cursor + 16, "21", 2);  // file number 0x3132
  // The data size is 44, so these 8 bytes replace the whole descriptor address behind the data.
  std::memcpy(d->data + 44, "XXXXXXXX", 8);

  nucleus::test_cookies();

  // The contents: 59 bytes from the data, NULs as blanks; bytes past the
  // block's end show as blanks; then one blank.
  std::string contents = "Hello World" + blanks(5) + "21" + blanks(26) + "XXXXXXXX" + blanks(7) + " ";
  ASSERT_EQ(contents.size(), 60u);
  EXPECT_EQ(messages(), (std::vector<Msg>{{kTrace, "Memory module overflow has occurred\rMod size: 44"
                                                   "\rFile no.: 12594\rPWS Screen: TEST\rContents: " +
                                                       contents}}));
  EXPECT_EQ(pws()->use_count, 0);
}

TEST_F(TestCookies, OverflowReportOfSmallModuleAndOwnerName) {
  FakePool pool(gbl());
  PWS* other = screen::scrn_new_pws(pws());
  // The 26 letters are longer than the report shows: the expected text stops at S, after 19
  // characters.
  std::strcpy(other->screen_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Data size 4: the file number lies past the block and shows as 0.
  MMD* small = pool.add(10, 0, other);
  std::memcpy(small->data, "ab\0d", 4);
  std::memcpy(small->data + 4, "ZZZZZZZZ", 8);
  // No owner: an empty screen name.
  MMD* orphan = pool.add(11, 70, nullptr, win::GetProcessHeap());  // data size 74
  // Fills the 74 data bytes and the 8 guard bytes. The file number becomes 0x7171, or 29041, and
  // the 59 bytes of contents are used up before the guard is reached.
  std::memset(orphan->data, 'q', 74 + 8);

  nucleus::test_cookies();

  // The reports follow the order of the descriptors, index 10 before index 11.
  EXPECT_EQ(messages(),
            (std::vector<Msg>{
                {kTrace, "Memory module overflow has occurred\rMod size: 4\rFile no.: 0"
                         "\rPWS Screen: ABCDEFGHIJKLMNOPQRS\rContents: ab dZZZZZZZZ" +
                             blanks(59 - 12 + 1)},
                {kTrace, "Memory module overflow has occurred\rMod size: 74\rFile no.: " +
                             std::to_string(('q' << 8) | 'q') + "\rPWS Screen: \rContents: " +
                             std::string(59, 'q') + " "},
            }));
}

// The module stays in the pool after the PWS given as its owner is gone. The overflow is still
// reported, but with an empty screen name and not with GONE.
TEST_F(TestCookies, OverflowReportOfModuleWhoseOwnerWasFreedNamesNoScreen) {
  FakePool pool(gbl());
  PWS* gone = screen::scrn_new_pws(pws());
  std::strcpy(gone->screen_name, "GONE");
  MMD* d = pool.add(0, 0, gone);
  std::memcpy(d->data + 4, "ZZZZZZZZ", 8);
  screen::scrn_free_pws(gone, 0);

  nucleus::test_cookies();

  EXPECT_EQ(messages(), (std::vector<Msg>{{kTrace, "Memory module overflow has occurred\rMod size: 4"
                                                   "\rFile no.: 0\rPWS Screen: \rContents: " +
                                                       blanks(4) + "ZZZZZZZZ" + blanks(59 - 12 + 1)}}));
}

TEST_F(TestCookies, DamagedHeaderOrSizeIsReportedWithoutReadingTheGuard) {
  FakePool pool(gbl());
  MMD* wrong_owner = pool.add(0, 20, pws());
  MMD* zero_size = pool.add(1, 20, pws());
  MMD* too_big = pool.add(2, 20, pws());
  MMD_HEADER h;
  std::memcpy(&h, wrong_owner->block, sizeof h);
  // The header now names another live descriptor. It is a plausible pointer, so the check has to
  // compare it with the descriptor that leads to the block.
  h.owner = zero_size;
  std::memcpy(wrong_owner->block, &h, sizeof h);
  std::memcpy(&h, zero_size->block, sizeof h);
  h.size = 0;
  std::memcpy(zero_size->block, &h, sizeof h);
  std::memcpy(&h, too_big->block, sizeof h);
  // The true data size is 24 and the block is 48 bytes. With 25 the header, data and guard would
  // need 16 + 25 + 8 = 49.
  h.size = 25;  // one byte more than the block holds with its guard
  std::memcpy(too_big->block, &h, sizeof h);
  // Their guards are spoilt too, but cannot be trusted to be found.
  for (MMD* d : {wrong_owner, zero_size}) std::memset(d->data + 24, 'G', 8);

  nucleus::test_cookies();

  // One message per module, in descriptor order. The first two also have spoilt guards, yet no
  // overflow report follows the header message.
  EXPECT_EQ(messages(), (std::vector<Msg>{{kTrace, "MMD header is damaged"},
                                          {kTrace, "MMD header is damaged"},
                                          {kTrace, "MMD->MOD size too big"}}));
}

TEST_F(TestCookies, ModuleOnNoKnownHeapIsNotRead) {
  FakePool pool(gbl());
  // The descriptor is filled by hand instead of through add(), so the pool does not list the block
  // and will not try to free static storage.
  MMD* d = &gbl()->mmd_table[5];
  alignas(16) static uint8_t storage[256];
  uint8_t* block = storage + 128;
  // The header itself is consistent: right descriptor, small size. The report comes from the
  // block's size being unknown to the heaps, which leaves no room for the stated 8 bytes.
  MMD_HEADER h{d, 8, 0};
  std::memcpy(block, &h, sizeof h);
  d->block = d->header = block;
  d->data = d->cursor = reinterpret_cast<char*>(block + 16);

  nucleus::test_cookies();

  EXPECT_EQ(messages(), (std::vector<Msg>{{kTrace, "MMD->MOD size too big"}}));
  d->block = nullptr;
}

TEST_F(TestCookies, WithoutPwsStillChecksFontsAndModules) {
  FakePool pool(gbl());
  MMD* d = pool.add(0, 2, nullptr);  // data size 6
  std::memcpy(d->data + 6, "12345678", 8);
  FONT font{9};
  FONT* fonts[] = {&font, nullptr};
  gbl()->fonts = fonts;
  pws()->cookie = 1;  // not the caller's PWS any more: left alone
  // From here the thread has no PWS. The spoilt cookie set just above must survive, while the
  // fonts and the descriptor table hang off the GBL and are still checked.
  screen::scrn_select_pws(nullptr);

  nucleus::test_cookies();

  screen::scrn_select_pws(pws());
  // The module report comes before the overrun message, although the font was spoilt too: the
  // named culprit is reported after the modules have been walked.
  EXPECT_EQ(messages(), (std::vector<Msg>{
                            {kTrace, "Memory module overflow has occurred\rMod size: 6\rFile no.: 0"
                                     "\rPWS Screen: \rContents: " +
                                         blanks(6) + "12345678" + blanks(59 - 14 + 1)},
                            {zan::MSG_IMPORTANT, "Buffer overrun in FONT struct"},
                        }));
  EXPECT_EQ(pws()->cookie, 1u);
  EXPECT_EQ(pws()->use_count, 0);
  gbl()->fonts = nullptr;
}

// A real module from getmod, spoilt past its end.
TEST_F(TestCookies, ReportsRealModuleOverflow) {
  MMD* m = nucleus::getmod(40);
  ASSERT_NE(m, nullptr);
  uint32_t s = FakePool::size(m);
  // Confirms that getmod sizes a module as FakePool does: 40 is even, plus 4 gives 44.
  ASSERT_EQ(s, 44u);
  std::memset(m->data, 'm', s);
  std::memcpy(m->cursor + 16, "21", 2);
  MMD* guard;
  std::memcpy(&guard, m->data + s, sizeof guard);
  // Confirms the other half of the layout, that the 8 bytes after the data hold the module's own
  // descriptor address. The value is kept to repair the module later.
  ASSERT_EQ(guard, m);
  std::memcpy(m->data + s, "OVERFLOW", 8);

  nucleus::test_cookies();

  std::string contents = std::string(16, 'm') + "21" + std::string(26, 'm') + "OVERFLOW" + blanks(7) + " ";
  EXPECT_EQ(messages(), (std::vector<Msg>{{kTrace, "Memory module overflow has occurred\rMod size: 44"
                                                   "\rFile no.: 12594\rPWS Screen: TEST\rContents: " +
                                                       contents}}));
  // The guard is put back before fremod, which is then expected to release the module without a
  // message.
  std::memcpy(m->data + s, &guard, sizeof guard);
  late::clear_recorded();
  nucleus::fremod(m);
  EXPECT_TRUE(messages().empty());
}

// ---------------------------------------------------------------------------
// A fault taken as an exception in the middle of a check leaves no lock held
// and no use count raised.

class FaultSafety : public RuntimeTest {
 protected:
  // True when nobody holds the pool lock: getmod takes it at once, although
  // it would give up on a busy log after 100 waits.
  bool pool_free() {
    GBL* g = env.gbl();
    // The test clock counts the milliseconds slept. If the pool lock were held, getmod would have
    // to wait, and this count would grow.
    const uint64_t slept = env.clock().slept_ms();
    g->log_busy = 1;
    MMD* m = nucleus::getmod(4);
    // Reset before the module is freed, so the busy flag affects nothing but the getmod under
    // test.
    g->log_busy = 0;
    if (m) nucleus::fremod(m);
    return m && env.clock().slept_ms() == slept;
  }

  // While this object lives, a memory fault arrives as a testkit::Fault exception that
  // EXPECT_THROW can catch, instead of ending the process.
  testkit::FaultsThrow faults;
  testkit::NoAccessPage page;
};

TEST_F(FaultSafety, FaultInTestCookiesLetsGoOfThePoolLockAndTheUseCount) {
  MMD* m = nucleus::getmod(8);
  ASSERT_NE(m, nullptr);
  // The real block address is saved because the descriptor belongs to the real pool. It must be
  // restored before fremod can release the module.
  uint8_t* block = m->block;
  m->block = m->header = page.at(64);  // reading the block faults

  EXPECT_THROW(nucleus::test_cookies(), testkit::Fault);

  m->block = m->header = block;
  EXPECT_EQ(env.pws()->use_count, 0);
  EXPECT_EQ(env.gbl()->screen_lock, 0u);
  EXPECT_EQ(env.trace()->depth, 0);
  EXPECT_TRUE(pool_free());
  // A result of 1 shows that the module is still intact and that the interrupted check left it
  // usable.
  EXPECT_EQ(nucleus::fremod(m), 1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(FaultSafety, FaultInFremodOrEnlargeLetsGoOfThePoolLock) {
  MMD* m = nucleus::getmod(8);
  ASSERT_NE(m, nullptr);
  uint8_t* block = m->block;
  m->block = m->header = page.at(64);

  EXPECT_THROW(nucleus::fremod(m), testkit::Fault);
  EXPECT_TRUE(pool_free());
  // Uses the same broken descriptor again. The failed fremod must have left it in place and let go
  // of the pool lock for this call to get as far as the fault.
  EXPECT_THROW(nucleus::enlarge(m, 10), testkit::Fault);
  // The mark set on a module while it is being enlarged must also go when the call is cut short.
  EXPECT_EQ(m->flags & MMDF_ENLARGING, 0);
  EXPECT_TRUE(pool_free());
  EXPECT_EQ(env.trace()->depth, 0);

  m->block = m->header = block;
  EXPECT_EQ(nucleus::fremod(m), 1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(FaultSafety, FaultInTestPwsLetsGoOfBothLocks) {
  PWS* second = screen::scrn_new_pws(env.pws());  // heads the list
  ASSERT_EQ(env.gbl()->pws_list, second);
  PWS* next = second->next;
  // The head of the list stays readable and its successor does not, so the fault strikes once the
  // walk is under way and its locks are taken.
  second->next = reinterpret_cast<PWS*>(page.at(0));  // the walk faults there

  EXPECT_THROW(nucleus::test_PWS(1), testkit::Fault);

  // The list is mended before the next walk, which would otherwise fault in the same place.
  second->next = next;
  EXPECT_EQ(env.gbl()->test_pws_lock, 0u);
  EXPECT_EQ(env.gbl()->screen_lock, 0u);
  spoil_pws_guard(env.pws(), 4, "AAAAAAAA");
  // A test_pws_lock left set would make this call return at once without a message, so the report
  // proves that the lock was released.
  nucleus::test_PWS(2);  // runs again
  EXPECT_EQ(messages(), (std::vector<Msg>{{zan::MSG_INFO,
                                           "Buffer overrun in PWS at check 4. Test=2, Data=41 41 41 41 41 41 41 41"}}));
}

// ---------------------------------------------------------------------------
// test_PWS.

class TestPws : public RuntimeTest {};

TEST_F(TestPws, ReportsAndClearsEverySpoiltGuardOfEveryPws) {
  PWS* first = env.pws();
  PWS* second = screen::scrn_new_pws(first);  // heads the list now
  ASSERT_EQ(env.gbl()->pws_list, second);
  // The three patterns set all eight bytes, just the first, and just the last. A check that looked
  // at part of the guard would miss one of the single-byte cases.
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t low[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t high[8] = {0, 0, 0, 0, 0, 0, 0, 0xA0};
  spoil_pws_guard(first, 3, "ABCDEFGH");
  spoil_pws_guard(first, 14, low);
  spoil_pws_guard(second, 0, ones);
  spoil_pws_guard(second, 6, high);  // between the two groups of module slots
  // This flag must neither hold back the reports nor be changed by the call.
  first->flags[10] = F10_SILENT;

  // The number is above 2147483647, so it would come out negative if it were formatted as a signed
  // 32-bit value.
  nucleus::test_PWS(4000000000u);

  const uint32_t info = zan::MSG_INFO;
  // The second PWS comes first because it heads the list. Within a PWS the checks run in ascending
  // order, and the data bytes are printed in memory order.
  EXPECT_EQ(messages(),
            (std::vector<Msg>{
                {info, "Buffer overrun in PWS at check 0. Test=4000000000, Data=FF FF FF FF FF FF FF FF"},
                {info, "Buffer overrun in PWS at check 6. Test=4000000000, Data=00 00 00 00 00 00 00 A0"},
                {info, "Buffer overrun in PWS at check 3. Test=4000000000, Data=41 42 43 44 45 46 47 48"},
                {info, "Buffer overrun in PWS at check 14. Test=4000000000, Data=01 00 00 00 00 00 00 00"},
            }));
  for (PWS* p : {first, second})
    for (int check = 0; check < kPwsGuards; ++check) EXPECT_TRUE(pws_guard_zero(p, check)) << check;
  EXPECT_EQ(first->flags[10], F10_SILENT);
  EXPECT_EQ(first->use_count, 0);
  EXPECT_EQ(second->use_count, 0);
  EXPECT_EQ(env.gbl()->test_pws_lock, 0u);
  EXPECT_EQ(env.gbl()->screen_lock, 0u);

  late::clear_recorded();
  nucleus::test_PWS(1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(TestPws, ReturnsAtOnceWhileAnotherCallRuns) {
  // Stands for a call already running: the lock is taken before test_PWS is entered.
  env.gbl()->test_pws_lock = 1;
  spoil_pws_guard(env.pws(), 2, "spoilt!!");

  nucleus::test_PWS(5);

  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(pws_guard_zero(env.pws(), 2));
  EXPECT_EQ(env.gbl()->test_pws_lock, 1u);  // still the other call's
}

// The flags are set on first alone, yet second, which is ahead of it on the list, goes unreported
// too. No guard is cleared without a report, and both locks are let go.
TEST_F(TestPws, GuardReportInProgressOnTheScreenEndsTheWalk) {
  PWS* first = env.pws();
  PWS* second = screen::scrn_new_pws(first);
  spoil_pws_guard(second, 1, "11111111");
  spoil_pws_guard(first, 5, "55555555");
  first->flags[10] = F10_GUARD_REPORT | F10_MESSAGE_ACTIVE;

  nucleus::test_PWS(9);

  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(first->flags[10], F10_GUARD_REPORT | F10_MESSAGE_ACTIVE);
  EXPECT_EQ(env.gbl()->test_pws_lock, 0u);
  EXPECT_EQ(env.gbl()->screen_lock, 0u);
  // Unreported guards stay spoilt for the next walk.
  EXPECT_FALSE(pws_guard_zero(second, 1));
  EXPECT_FALSE(pws_guard_zero(first, 5));

  // With the flags gone the same two guards are found, second's before first's. The characters 1
  // and 5 appear as 31 and 35 in hex.
  first->flags[10] = 0;
  nucleus::test_PWS(9);
  EXPECT_EQ(messages(),
            (std::vector<Msg>{
                {zan::MSG_INFO, "Buffer overrun in PWS at check 1. Test=9, Data=31 31 31 31 31 31 31 31"},
                {zan::MSG_INFO, "Buffer overrun in PWS at check 5. Test=9, Data=35 35 35 35 35 35 35 35"},
            }));
}

TEST_F(TestPws, WalksWithoutACurrentPws) {
  // The literal has seven NULs before its one nonzero byte. The copy goes by length and not to the
  // first NUL, so that last byte does arrive.
  spoil_pws_guard(env.pws(), 7, "\0\0\0\0\0\0\0\x01");
  // The walk starts from the list in the GBL, so it needs no current PWS on the calling thread.
  screen::scrn_select_pws(nullptr);

  nucleus::test_PWS(0);

  screen::scrn_select_pws(env.pws());
  EXPECT_EQ(messages(), (std::vector<Msg>{{zan::MSG_INFO,
                                           "Buffer overrun in PWS at check 7. Test=0, Data=00 00 00 00 00 00 00 01"}}));
  EXPECT_TRUE(pws_guard_zero(env.pws(), 7));
}

}  // namespace
