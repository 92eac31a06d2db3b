// Requests for quotes from the worldwide look-up: one "RFQ" screen per owner
// of the checked rows, readied by the purchase module's stand-in and filled
// from the owner's record; a screen that does not stand in time. Each test
// runs in a process of its own: the screens' threads end after the test.
#include "world_fixture.h"

namespace worldtest {
namespace {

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
  // The purchase module readied each screen through entrypoint: the screens
  // have no record of their own otherwise.
  const auto entries = calls("entrypoint");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].args, (std::vector<std::string>{"SEEDBUY", "ini", ""}));

  const std::vector<PWS*> screens = rfq_screens(env.gbl());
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

// A yes to the question for another company's row asks that owner for a quote
// on that row alone.
TEST_F(WorldLookup, AYesForAnUncheckedRowOfAnotherCompanyRequestsItsQuote) {
  win::set_clock(nullptr);
  WindowAnswerer gui(env.gbl());
  answer_noyes(1);
  list.pick_id = 201;
  EXPECT_EQ(look_worldwide("ABC").returned, 0u);
  ASSERT_EQ(texts("noyes").size(), 1u);
  const std::vector<PWS*> screens = rfq_screens(env.gbl());
  ASSERT_EQ(screens.size(), 1u);
  MMD* rec = screens[0]->data_record;
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(field_text(rec, zan::rfq::kNote), "RFQ sent to Cedar Seeds");
  EXPECT_EQ(field_text(rec, zan::rfq::kVendorLines[3]), "IA 50613");
  EXPECT_EQ(field::fld_count(rec, zan::rfq::kLineTexts[2]), 1u);
  EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[2]), "ABC8");
  EXPECT_EQ(field_text(rec, zan::rfq::kLineTexts[3]), "Sun Dent");
}

}  // namespace
}  // namespace worldtest
