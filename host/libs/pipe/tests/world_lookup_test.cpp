// The worldwide look-up between companies in processes of their own: B and C
// are runs of pipe_peer, A is this process with the real pipe library and its
// own serving loops. A types "ABC" in worldwide mode and gets the rows of
// every company; checked rows of B and C become one "RFQ" screen per owner
// filled from that owner's record; A's own row gives A's item; a peer that
// never answers leaves the others' rows after the time-out. Screens' threads
// end after their test: a process per test.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <screen/list.h>
#include <screen/pws.h>
#include <screen/run.h>
#include <seedstock/records.h>
#include <testkit/spawn.h>
#include <testkit/wait.h>
#include <win/kernel.h>
#include <zan/records.h>
#include <zan/rfq.h>
#include "exchange_company.h"
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "seedstock_exports.h"
#include "world_screens.h"

namespace {

constexpr uint32_t kQuietLookup = 0x10000;
constexpr char kWaitText[] = "Sablo is searching worldwide for your request.\rPlease wait a moment.";
constexpr char kQuoteQuestion[] = "Would you like to request quotes from the\rowners of the items you checked";

bool answers(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string field_text(MMD* r, int16_t field, uint16_t element = 1) {
  const char* t = field::fld_get(r, field, element);
  return t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();
}

class WorldBetweenCompanies : public exchtest::Company {
 protected:
  void SetUp() override {
    Company::SetUp();
    // Late imports resolve in the exchange folder: the real pipe library,
    // seedstock, the purchase module and the kernel's entrypoint stand-in.
    standins = std::make_unique<testkit::StandIns>(PIPE_STANDIN_DIR);
    a.socket = "a.sock";
    a.name = "Alpha Seeds";
    a.id = "101";
    b = file("b.sock");
    c = file("c.sock");
    // Every company's items take other record numbers, so that each row of
    // the merged list has an id of its own.
    abc1 = item("ABC1");
    item("XYZ");
    start(b, "Bravo Farms", "202", {"Z1", "Z2", "ABC7", "ABC9"});
    start(c, "Charlie Co", "303", {"Z1", "Z2", "Z3", "Z4", "ABC8"});
    a.peers = b + ";" + c;
    configure(a);
    ASSERT_EQ(serve(), 1);
    if (auto* f = standins->routine<void()>("seedbuy", 201)) f();  // describes "RFQ"
    worldtest::ready_calling_screen(env.pws(), &list);
  }
  void TearDown() override {
    worldtest::close_rfq_screens(env.gbl());
    worldtest::release_calling_screen(env.pws());
    for (pid_t pid : pids) {
      kill(pid, SIGCONT);
      kill(pid, SIGTERM);
      EXPECT_TRUE(testkit::ended_well(pid));
    }
    Company::TearDown();
  }

  void start(const std::string& sock, const char* name, const char* id, std::vector<std::string> items) {
    std::vector<std::string> args{PIPE_PEER, sock, name, id};
    args.insert(args.end(), items.begin(), items.end());
    const pid_t pid = testkit::spawn(args);
    ASSERT_NE(pid, 0);
    pids.push_back(pid);
    EXPECT_TRUE(testkit::wait_until([&] { return answers(sock); })) << name << " serves " << sock;
  }

  struct Result {
    uint64_t returned = 0, item = 0, flags = 0;
    uint64_t waited_ms = 0;  // on the adjustable clock
  };
  Result look_worldwide(const char* typed) {
    EXPECT_EQ(seedstock::world_seed_inventory_dir(), env.pws());
    std::strcpy(env.pws()->gkout, typed);
    env.pws()->event = 0;
    env.pws()->command = 0;
    Result r;
    uint64_t lot = 0;
    char result[100] = {};
    const uint64_t before = win::GetTickCount64();
    r.returned = seedstock::getsedinv(kQuietLookup, &r.item, &lot, nullptr, 0, 0, result);
    r.waited_ms = win::GetTickCount64() - before;
    r.flags = lookup_flags(env.gbl()) & LOOKUP_STATUS;
    EXPECT_FALSE(env.pws()->flags[10] & F10_WORLDWIDE);
    return r;
  }
  std::vector<std::string> texts(const char* name) {
    std::vector<std::string> out;
    for (const auto& call : testkit::late_calls(name)) out.push_back(call.args.size() > 1 ? call.args[1] : "");
    return out;
  }
  // The list's rows without their check and data columns.
  std::vector<std::string> shown_rows() {
    std::vector<std::string> out;
    for (const auto& row : list.rows) {
      std::string line;
      for (size_t k = 0; k < 5 && k < row.size(); ++k) line += (k ? "|" : "") + row[k];
      out.push_back(line);
    }
    return out;
  }
  uint64_t id_of(const std::string& number) {
    for (size_t i = 0; i < list.rows.size(); ++i)
      if (list.rows[i].size() > 1 && list.rows[i][1] == number) return list.ids[i];
    ADD_FAILURE() << number << " is not listed";
    return 0;
  }

  exchtest::CompanySettings a;
  std::string b, c;
  uint64_t abc1 = 0;
  std::vector<pid_t> pids;
  screen::ListScript list;
};

const std::vector<std::string> kAllRows = {
    "(HERE) Alpha Seeds|ABC1|Oats|Early|0.0000", "Bravo Farms|ABC7|Oats|Early|0.0000",
    "Bravo Farms|ABC9|Oats|Early|0.0000", "Charlie Co|ABC8|Oats|Early|0.0000"};

TEST_F(WorldBetweenCompanies, RowsOfEveryCompanyComeAfterTheWaitAndTheHomeRowGivesItsItem) {
  list.pick_text = "(HERE) ";
  const Result r = look_worldwide("ABC");
  EXPECT_EQ(shown_rows(), kAllRows);
  EXPECT_EQ(std::set<uint64_t>(list.ids.begin(), list.ids.end()).size(), list.ids.size()) << "ids of their own";
  EXPECT_EQ(list.ids.at(0), abc1);
  EXPECT_EQ(texts("errmsg"), std::vector<std::string>{kWaitText});
  EXPECT_GE(r.waited_ms, 500u) << "the rows come no sooner than 500 ms after the wait text";
  EXPECT_EQ(env.gbl()->pipe_seq, 1u);

  EXPECT_EQ(r.returned, abc1);
  EXPECT_EQ(r.item, abc1);
  EXPECT_EQ(r.flags & LOOKUP_EXACT, LOOKUP_EXACT);
  EXPECT_EQ(std::string(env.pws()->gkout), "ABC1");
  EXPECT_TRUE(testkit::late_calls("noyes").empty());
  EXPECT_TRUE(screen::opened_screens().empty());
}

// Record ids are each company's own: a row of B may carry the id of an item
// of A, and the pick still goes by the row.
TEST_F(WorldBetweenCompanies, ARowOfAnotherCompanyWithoutChecksAsksAndGivesNothing) {
  const uint64_t abc7_here = item("ABC5");  // the record number of B's ABC7
  answer_noyes(0);
  list.pick_text = "ABC7";
  const Result r = look_worldwide("ABC");
  EXPECT_EQ(shown_rows(), (std::vector<std::string>{kAllRows[0], "(HERE) Alpha Seeds|ABC5|Oats|Early|0.0000",
                                                    kAllRows[1], kAllRows[2], kAllRows[3]}));
  ASSERT_EQ(id_of("ABC7"), abc7_here) << "the fixture's ids no longer meet";
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(r.item, 0u);
  EXPECT_EQ(r.flags & LOOKUP_EXACT, 0u);
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{"That item is owned by Bravo Farms and is not\rlocated here. You "
                                                     "must buy it first before you can sell it.\rWould you like to "
                                                     "request a quote"});
  EXPECT_TRUE(screen::opened_screens().empty());

  list.pick_text = "ABC5";
  const Result here = look_worldwide("ABC");
  EXPECT_EQ(here.returned, abc7_here);
  EXPECT_EQ(std::string(env.pws()->gkout), "ABC5");
  EXPECT_EQ(texts("noyes").size(), 1u) << "A's own row asks nothing";
}

// A typed text longer than a request holds (99 characters) gives an empty
// list; the next look-up is answered by every company.
TEST_F(WorldBetweenCompanies, ATextTooLongForARequestGivesAnEmptyListAndTheNextIsAnswered) {
  const std::string typed = "ABC" + std::string(150, 'X');
  const Result r = look_worldwide(typed.c_str());
  EXPECT_TRUE(list.completed) << "the list is still shown and answered";
  EXPECT_TRUE(list.rows.empty());
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(texts("errmsg"), std::vector<std::string>{kWaitText});
  list = screen::ListScript{};
  look_worldwide("ABC");
  EXPECT_EQ(shown_rows(), kAllRows);
}

TEST_F(WorldBetweenCompanies, CheckedRowsOpenOneRfqScreenPerOwnerFilledFromItsRecord) {
  win::set_clock(nullptr);  // screens start on real time
  worldtest::WindowAnswerer gui(env.gbl());
  answer_noyes(1);
  // The ids are known once the list is filled: the first look-up picks
  // nothing and shows them.
  look_worldwide("ABC");
  ASSERT_EQ(shown_rows(), kAllRows);
  list.check = {id_of("ABC7"), id_of("ABC9"), id_of("ABC8")};
  list.pick_text = "ABC9";
  late::clear_recorded();
  screen::clear_opened_screens();

  const Result r = look_worldwide("ABC");
  EXPECT_EQ(r.returned, 0u) << "the pick is cleared";
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{kQuoteQuestion});
  const auto opened = screen::opened_screens();
  ASSERT_EQ(opened.size(), 2u);
  for (const auto& o : opened) EXPECT_EQ(o.name, "RFQ");
  EXPECT_EQ(env.gbl()->pipe_seq, 4u) << "two look-ups and one owner record per owner";

  const std::vector<PWS*> screens = worldtest::rfq_screens(env.gbl());
  ASSERT_EQ(screens.size(), 2u);
  struct Expected {
    const char* owner;
    std::vector<std::string> numbers;
  };
  const Expected expected[] = {{"Bravo Farms", {"ABC7", "ABC9"}}, {"Charlie Co", {"ABC8"}}};
  for (size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(expected[s].owner);
    MMD* rec = screens[s]->data_record;
    ASSERT_NE(rec, nullptr);
    // The owner's record as that company's settings give it.
    EXPECT_EQ(field_text(rec, zan::rfq::kVendorLines[0]), expected[s].owner);
    EXPECT_EQ(field_text(rec, zan::rfq::kVendorLines[1]), std::string(expected[s].owner) + " Street 1");
    EXPECT_EQ(field_text(rec, zan::rfq::kNote), std::string("RFQ sent to ") + expected[s].owner);
    EXPECT_EQ(field_text(rec, zan::rfq::kKind), "E");
    const auto& numbers = expected[s].numbers;
    ASSERT_EQ(field::fld_count(rec, zan::rfq::kLineTexts[2]), numbers.size());
    for (size_t n = 0; n < numbers.size(); ++n) {
      EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[2], uint16_t(n + 1)), numbers[n]);
      EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[3], uint16_t(n + 1)), "Early");
    }
  }
}

// A peer that takes the connection and never answers, listed first (B) or
// last (C): the others' rows all come, whatever the order.
TEST_F(WorldBetweenCompanies, APeerThatNeverAnswersLeavesTheOtherRowsAfterTheTimeOut) {
  struct Case {
    const char* what;
    size_t silent;
    std::vector<std::string> rows;
  };
  const Case cases[] = {{"C silent", 1, {kAllRows[0], kAllRows[1], kAllRows[2]}},
                        {"B silent", 0, {kAllRows[0], kAllRows[3]}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(kill(pids.at(c.silent), SIGSTOP), 0);
    list.pick_text = "(HERE) ";
    std::atomic<bool> done{false};
    Result r;
    std::thread clock([&] {
      for (int i = 0; i < 4000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        env.clock().advance(50);  // the others answer well within 4 s
      }
    });
    r = look_worldwide("ABC");
    done = true;
    clock.join();
    ASSERT_EQ(kill(pids.at(c.silent), SIGCONT), 0);
    EXPECT_GE(r.waited_ms, 10000u) << "the silent peer was waited for until the time-out";
    EXPECT_EQ(shown_rows(), c.rows);
    EXPECT_EQ(r.returned, abc1) << "A's own row still gives its item";
  }
}

}  // namespace
