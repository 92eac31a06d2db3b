// The fixture of the worldwide look-up tests: a stand-in exchange (pipe.so)
// that offers rows of two other companies and of this one, the purchase
// module's stand-in describing "RFQ", and a window answerer for the screens
// the look-up opens.
#pragma once
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <screen/keys.h>
#include <screen/list.h>
#include <screen/pws.h>
#include <screen/run.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <testkit/seed.h>
#include <win/kernel.h>
#include <zan/rfq.h>
#include <zan/spin.h>
#include "../invdir.h"
#include "field_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "seedstock_exports.h"
#include "world_screens.h"
#include "world_standin.h"

namespace worldtest {

using namespace seedstock;
namespace ws = world_standin;

constexpr uint32_t kQuietLookup = 0x10000;
constexpr char kWaitText[] = "Sablo is searching worldwide for your request.\rPlease wait a moment.";
// Compared with the logged question as a whole, so its wording and the "\r" must match exactly.
constexpr char kQuoteQuestion[] = "Would you like to request quotes from the\rowners of the items you checked";

// A test sets the checked rows and the pick in `list`, runs look_worldwide, then reads the logged
// calls and the screens that were opened.
class WorldLookup : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    standins = std::make_unique<testkit::StandIns>(WORLD_STANDIN_DIR);
    ready_calling_screen(env.pws(), &list);
    if (auto* f = standins->routine<ws::Reset>("pipe", ws::kReset)) f();
    if (auto* f = standins->routine<void()>("seedbuy", 201)) f();  // describes "RFQ"
    // Counted before a look-up can start screen threads, so TearDown knows which number to wait
    // for.
    threads_at_start = thread_count();
  }
  void TearDown() override {
    // The screens are closed before the wait, since their threads run as long as they do. The base
    // tear-down goes last because the steps before it still use env.
    close_rfq_screens(env.gbl());
    wait_for_threads(threads_at_start);
    release_calling_screen(env.pws());
    if (auto* f = standins->routine<ws::Reset>("pipe", ws::kReset)) f();
    SeedTest::TearDown();
  }

  size_t threads_at_start = 0;
  void pipe_mode(ws::Mode m) {
    if (auto* f = standins->routine<ws::SetMode>("pipe", ws::kSetMode)) f(m);
  }
  // An item of this company that the exchange offers as a "(HERE) " row.
  uint64_t home_item(const char* number, const char* variety) {
    // The exchange row gets the id of the item just added, so picking that row leads back to a
    // real record.
    const uint64_t id = add_item(number, {{item::kVariety, variety}});
    if (auto* f = standins->routine<ws::AddHere>("pipe", ws::kAddHere)) f(id, number, variety);
    return id;
  }

  struct Result {
    uint64_t returned = 0, item = 0;
    uint64_t flags = 0;
  };
  // A worldwide look-up of `text`.
  Result look_worldwide(const char* text) {
    // Prepares the calling screen for a worldwide search; the bit checked next is what getsedinv
    // goes by. EXPECT is used because ASSERT cannot return from a function that gives a value.
    EXPECT_EQ(world_seed_inventory_dir(), env.pws());
    EXPECT_TRUE(env.pws()->flags[10] & F10_WORLDWIDE);
    std::strcpy(env.pws()->gkout, text);
    env.pws()->event = 0;
    env.pws()->command = 0;
    Result r;
    uint64_t lot = 0;
    char result[100] = {};
    r.returned = getsedinv(kQuietLookup, &r.item, &lot, nullptr, 0, 0, result);
    // Only the status bits are kept, so tests can compare flags without the rest of the word.
    r.flags = lookup_flags(env.gbl()) & LOOKUP_STATUS;
    EXPECT_FALSE(env.pws()->flags[10] & F10_WORLDWIDE) << "the bit holds for one look-up";
    return r;
  }

  std::vector<late::Call> calls(const char* name) { return testkit::late_calls(name); }
  std::vector<std::string> texts(const char* name) {
    std::vector<std::string> out;
    // Takes the second argument, the message text of noyes and errmsg. A call without one adds an
    // empty text, so positions still match the calls.
    for (const auto& c : calls(name)) out.push_back(c.args.size() > 1 ? c.args[1] : "");
    return out;
  }

  static std::string field_text(MMD* r, int16_t field, uint16_t element = 1) { return text(r, field, element); }

  // SetUp hands its address to the calling screen, so a test can fill it in afterwards, before the
  // look-up.
  screen::ListScript list;
};

}  // namespace worldtest
