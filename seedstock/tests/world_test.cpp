// The worldwide look-up over a stand-in exchange (pipe.so) that offers rows of
// two other companies and of this one: the worldwide layout and its rows, the
// wait before them, the pick of this company's row, the question for another
// company's row, requests for quotes on one "RFQ" screen per owner (the
// purchase module's stand-in readies them), and failing, silent or damaged
// exchanges.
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
#include "world_standin.h"

namespace {

using namespace seedstock;
namespace ws = world_standin;

constexpr uint32_t kQuietLookup = 0x10000;
constexpr char kWaitText[] = "Sablo is searching worldwide for your request.\rPlease wait a moment.";
constexpr char kQuoteQuestion[] = "Would you like to request quotes from the\rowners of the items you checked";

// Builds the screens that ask for a window as the GUI thread would, without
// making one: the screen stands, draws nothing and takes keys.
class WindowAnswerer {
 public:
  explicit WindowAnswerer(GBL* g) : g_(g), thread_([this] { run(); }) {}
  ~WindowAnswerer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    testkit::ThreadTrace trace;
    while (!stop_) {
      PWS* p = nullptr;
      {
        zan::SpinGuard lock(g_->screen_lock, g_);
        if (g_->pending_cmd == APPCMD_CREATE_WINDOW) {
          p = g_->pending_pws;
          g_->pending_cmd = 0;
          g_->pending_pws = nullptr;
        }
      }
      if (!p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      screen::scrn_select_pws(p);
      screen::scrn_build(nullptr);
      screen::scrn_select_pws(nullptr);
    }
  }
  GBL* g_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WorldLookup : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    standins = std::make_unique<testkit::StandIns>(WORLD_STANDIN_DIR);
    PWS* p = env.pws();
    p->data_record = record::rec_new_buffer();
    p->field = 1;
    p->row = 1;
    std::strcpy(p->screen_name, "OTHER");
    screen::clear_opened_screens();
    screen::set_list_script(p, &list);
    if (auto* f = standins->routine<ws::Reset>("pipe", ws::kReset)) f();
    if (auto* f = standins->routine<void()>("seedbuy", 200)) f();  // describes "RFQ"
  }
  void TearDown() override {
    close_rfq_screens();
    PWS* p = env.pws();
    screen::set_list_script(p, nullptr);
    nucleus::fremod(p->data_record);
    p->data_record = nullptr;
    if (auto* f = standins->routine<ws::Reset>("pipe", ws::kReset)) f();
    SeedTest::TearDown();
  }

  void pipe_mode(ws::Mode m) {
    if (auto* f = standins->routine<ws::SetMode>("pipe", ws::kSetMode)) f(m);
  }
  // An item of this company that the exchange offers as a "(HERE) " row.
  uint64_t home_item(const char* number, const char* variety) {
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
    EXPECT_EQ(world_seed_inventory_dir(), env.pws());
    EXPECT_TRUE(env.pws()->flags[10] & kWorldwide);
    std::strcpy(env.pws()->gkout, text);
    env.pws()->event = 0;
    env.pws()->command = 0;
    Result r;
    uint64_t lot = 0;
    char result[100] = {};
    r.returned = getsedinv(kQuietLookup, &r.item, &lot, nullptr, 0, 0, result);
    r.flags = lookup_flags(env.gbl()) & 0xF000;
    EXPECT_FALSE(env.pws()->flags[10] & kWorldwide) << "the bit holds for one look-up";
    return r;
  }

  std::vector<late::Call> calls(const char* name) { return testkit::late_calls(name); }
  std::vector<std::string> texts(const char* name) {
    std::vector<std::string> out;
    for (const auto& c : calls(name)) out.push_back(c.args.size() > 1 ? c.args[1] : "");
    return out;
  }

  // The running RFQ screens, oldest first.
  std::vector<PWS*> rfq_screens() {
    GBL* g = env.gbl();
    std::vector<PWS*> out;
    zan::SpinGuard lock(g->screen_lock, g);
    for (PWS* q = g->pws_list; q; q = q->next)
      if (std::strcmp(q->screen_name, zan::rfq::kScreen) == 0) out.insert(out.begin(), q);
    return out;
  }
  void close_rfq_screens() {
    for (PWS* q : rfq_screens()) screen::queue_key(q, 27, 0);
    // Sleep moves a fake clock on, so a screen still waiting for its window
    // gives up too.
    for (int ms = 0; screen::running_screens() > 0 && ms < 2 * int(screen::kWindowWaitMs); ++ms) win::Sleep(1);
    EXPECT_EQ(screen::running_screens(), 0);
  }
  static std::string field_text(MMD* r, int16_t field, uint16_t element = 1) { return text(r, field, element); }

  screen::ListScript list;
};

TEST_F(WorldLookup, OffersOfOtherCompaniesComeInTheWorldwideLayoutAfterTheWait) {
  const uint64_t home = home_item("ABC1", "Home Dent");
  const uint64_t asked = env.clock().tick_ms();
  const Result r = look_worldwide("abc");
  EXPECT_EQ(r.returned, 0u) << "nothing picked";
  EXPECT_EQ(r.flags & LOOKUP_EXACT, 0u);
  EXPECT_EQ(list.titles, (std::vector<std::string>{"Location", "Item \\#", "Specie Name", "Variety Name",
                                                   "Available", "RFP", ""}));
  EXPECT_EQ(list.kinds, (std::vector<uint32_t>{0x12, 0x12, 0x12, 0x12, 0x10842, 0x40000022, 0x40000}));
  EXPECT_EQ(list.widths, (std::vector<uint16_t>{100, 100, 200, 200, 90, 50, 60}));
  ASSERT_EQ(list.rows.size(), 4u);
  EXPECT_EQ(list.rows[0], (std::vector<std::string>{"Brook Farms", "ABC7", "Corn", "Early Gold", "120.5", "", ""}));
  EXPECT_EQ(list.rows[3][0], "(HERE) Main");
  EXPECT_EQ(list.ids, (std::vector<uint64_t>{101, 102, 201, home})) << "ids come doubled";

  // One request of kind 3: the text with its star and NUL, numbered from
  // GBL.pipe_seq.
  const auto sent = calls("pipe_call");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args[0], "3");
  EXPECT_EQ(sent[0].args[1], std::string("ABC*\0", 5));
  EXPECT_EQ(sent[0].args[2], "1");
  EXPECT_EQ(env.gbl()->pipe_seq, 1u);
  EXPECT_EQ(texts("errmsg"), std::vector<std::string>{kWaitText});
  EXPECT_EQ(calls("errmsg")[0].args[0], "2048");
  EXPECT_GE(env.clock().tick_ms() - asked, 500u) << "an immediate answer still waits 500 ms";
}

TEST_F(WorldLookup, PickingThisCompanysRowGivesItsItem) {
  const uint64_t home = home_item("ABC1", "Home Dent");
  list.pick_id = home;
  const Result r = look_worldwide("ABC");
  EXPECT_EQ(r.returned, home);
  EXPECT_EQ(r.item, home);
  EXPECT_EQ(r.flags & LOOKUP_EXACT, LOOKUP_EXACT);
  EXPECT_EQ(std::string(env.pws()->gkout), "ABC1");
  EXPECT_TRUE(calls("noyes").empty());
  EXPECT_TRUE(screen::opened_screens().empty());
}

TEST_F(WorldLookup, PickingAnotherCompanysRowWithoutChecksAsksAndGivesNothing) {
  home_item("ABC1", "Home Dent");
  for (uint8_t answer : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(answer));
    late::clear_recorded();
    answer_noyes(answer);
    list.pick_id = 102;
    const Result r = look_worldwide("ABC");
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(r.item, 0u);
    EXPECT_EQ(r.flags & LOOKUP_EXACT, 0u);
    ASSERT_EQ(texts("noyes").size(), 1u);
    EXPECT_EQ(texts("noyes")[0],
              "That item is owned by Brook Farms and is not\rlocated here. You must buy it first before you can "
              "sell it.\rWould you like to request a quote");
    EXPECT_EQ(calls("noyes")[0].args[0], "4096");
  }
  // The yes asked for one RFQ screen, which got no window here: after 10 s
  // the request is dropped with a message.
  const auto opened = screen::opened_screens();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].name, "RFQ");
}

TEST_F(WorldLookup, AnotherCompanysLocationIsAskedAboutAsPlainText) {
  list.pick_id = 301;
  EXPECT_EQ(look_worldwide("XYZ").returned, 0u);
  EXPECT_EQ(list.rows.at(0).at(0), ws::kOffers[3].location) << "the list shows the row as it came";
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{"That item is owned by hotx;run=ENTRYPOINT(EVIL,GO)DaleFarms "
                                                     "and is not\rlocated here. You must buy it first before you can "
                                                     "sell it.\rWould you like to request a quote"});
}

TEST_F(WorldLookup, AnRfqScreenThatDoesNotStandWithinTenSecondsIsSkipped) {
  answer_noyes(1);
  list.check = {201};
  list.pick_id = 201;
  const uint64_t before = env.clock().tick_ms();
  EXPECT_EQ(look_worldwide("ABC").returned, 0u);
  EXPECT_GE(env.clock().tick_ms() - before, 10000u);
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{kQuoteQuestion});
  const auto boxes = texts("errmsg");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].find("did not open in time"), std::string::npos) << boxes[1];
  EXPECT_EQ(calls("pipe_call").size(), 1u) << "no owner record asked for";
  EXPECT_TRUE(calls("entrypoint").empty());
}

TEST_F(WorldLookup, CheckedRowsOpenOneRfqScreenPerOwnerFilledFromItsRecord) {
  win::set_clock(nullptr);  // screens start on real time
  WindowAnswerer gui(env.gbl());
  answer_noyes(1);
  list.check = {101, 102, 201};
  list.pick_id = 102;
  const Result r = look_worldwide("ABC");
  EXPECT_EQ(r.returned, 0u) << "the pick is cleared";
  EXPECT_EQ(r.flags & LOOKUP_EXACT, 0u);
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{kQuoteQuestion});

  const auto opened = screen::opened_screens();
  ASSERT_EQ(opened.size(), 2u);
  for (const auto& o : opened) EXPECT_EQ(o.name, "RFQ");
  // The owners' records asked for by id, each request numbered anew.
  const auto sent = calls("pipe_call");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].args, (std::vector<std::string>{"8", std::to_string(ws::kBrook), "2"}));
  EXPECT_EQ(sent[2].args, (std::vector<std::string>{"8", std::to_string(ws::kCedar), "3"}));
  // The purchase module readied each screen through entrypoint.
  const auto entries = calls("entrypoint");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].args, (std::vector<std::string>{"SEEDBUY", "ini", ""}));
  EXPECT_EQ(calls("ini").size(), 2u);
  for (const auto& c : calls("ini")) EXPECT_EQ(c.args, std::vector<std::string>{"RFQ"});

  const std::vector<PWS*> screens = rfq_screens();
  ASSERT_EQ(screens.size(), 2u);
  struct Expected {
    const ws::Owner& owner;
    std::vector<std::string> numbers, varieties;
  };
  const Expected expected[] = {{ws::kOwners[0], {"ABC7", "ABC9"}, {"Early Gold", "Late Gold"}},
                               {ws::kOwners[1], {"ABC8"}, {"Sun Dent"}}};
  for (size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    MMD* rec = screens[s]->data_record;
    ASSERT_NE(rec, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(field_text(rec, zan::rfq::kVendorLines[k]), expected[s].owner.fields[k]);
    EXPECT_EQ(field_text(rec, zan::rfq::kNote), std::string("RFQ sent to ") + expected[s].owner.fields[0]);
    EXPECT_EQ(field_text(rec, zan::rfq::kKind), "E");
    const auto& numbers = expected[s].numbers;
    EXPECT_EQ(field::fld_count(rec, zan::rfq::kLineTexts[2]), numbers.size());
    for (size_t n = 0; n < numbers.size(); ++n) {
      const auto line = uint16_t(n + 1);
      EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[0], line), "");
      EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[1], line), "");
      EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[2], line), numbers[n]);
      EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[3], line), expected[s].varieties[n]);
    }
  }
  PWS* current = nullptr;
  screen::scrn_get_pws(&current);
  EXPECT_EQ(current, env.pws()) << "the calling screen is current again";
}

TEST_F(WorldLookup, ANoToTheQuoteQuestionOpensNothing) {
  const uint64_t home = home_item("ABC1", "Home Dent");
  answer_noyes(0);
  list.check = {101};
  list.pick_id = home;
  const Result r = look_worldwide("ABC");
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{kQuoteQuestion});
  EXPECT_TRUE(screen::opened_screens().empty());
  EXPECT_EQ(r.returned, home) << "this company's row stays picked";
  list.pick_id = 101;
  EXPECT_EQ(look_worldwide("ABC").returned, 0u) << "another company's never does";
}

TEST_F(WorldLookup, AFailedSilentOrDamagedExchangeGivesAnEmptyList) {
  home_item("ABC1", "Home Dent");
  for (ws::Mode m : {ws::FAIL, ws::SILENT, ws::DAMAGED}) {
    SCOPED_TRACE(int(m));
    pipe_mode(m);
    late::clear_recorded();
    const uint64_t asked = env.clock().tick_ms();
    list.pick_text = "ABC1";
    const Result r = look_worldwide("ABC");
    EXPECT_EQ(r.returned, 0u);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(list.completed) << "the list is still shown and answered";
    EXPECT_EQ(calls("pipe_call").size(), 1u);
    EXPECT_GE(env.clock().tick_ms() - asked, m == ws::SILENT ? 10000u : 500u);
  }
}

TEST_F(WorldLookup, TheServingSideNeverSearchesWorldwide) {
  screen::set_list_script(env.pws(), nullptr);  // a working context: no window
  const uint64_t abc = add_item("ABC1");
  std::atomic_ref<uint32_t>(env.pws()->flags[10]).fetch_or(kWorldwide);
  PWS* p = make_seed_dir_record(3, "ABC", 1);
  screen::ListView v;
  ASSERT_TRUE(screen::list_kept(p, &v));
  EXPECT_EQ(v.titles, (std::vector<std::string>{"Item \\#", "Specie Name", "Variety Name", "Available", ""}));
  EXPECT_EQ(v.ids, std::vector<uint64_t>{abc});
  EXPECT_TRUE(calls("pipe_call").empty());
  EXPECT_TRUE(texts("errmsg").empty());
  std::atomic_ref<uint32_t>(env.pws()->flags[10]).fetch_and(~kWorldwide);
}

}  // namespace
