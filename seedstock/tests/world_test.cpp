// The worldwide look-up over the stand-in exchange: the worldwide layout and
// its rows, the wait before them, the pick of this company's row, the
// question for another company's row, failing, silent or damaged exchanges,
// and the serving side. Requests for quotes open screens: world_rfq_test.
#include "world_fixture.h"

namespace worldtest {
namespace {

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
  // The reply carries each offer's id times two and world_offers halves it, so 202 on the wire has
  // to stand here as 101.
  EXPECT_EQ(list.ids, (std::vector<uint64_t>{101, 102, 201, home})) << "ids come doubled";

  // One request of kind 3: the text with its star and NUL, numbered from
  // GBL.pipe_seq.
  const auto sent = calls("pipe_call");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args[0], "3");
  // The length 5 is spelled out because a string made from the literal alone would end at the star
  // and lose the NUL, which counts in the request's length.
  EXPECT_EQ(sent[0].args[1], std::string("ABC*\0", 5));
  EXPECT_EQ(sent[0].args[2], "1");
  EXPECT_EQ(env.gbl()->pipe_seq, 1u);
  EXPECT_EQ(texts("errmsg"), std::vector<std::string>{kWaitText});
  EXPECT_EQ(calls("errmsg")[0].args[0], "2048");
  // world_offers counts its 500 ms from just before the wait text, and `asked` is taken earlier
  // still, so the difference cannot fall below 500.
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

// Offer 102 has no here mark and no row is checked, so world_answer asks about that single row.
// This branch gives 0 after a yes as well as after a no.
TEST_F(WorldLookup, PickingAnotherCompanysRowWithoutChecksAsksAndGivesNothing) {
  home_item("ABC1", "Home Dent");
  answer_noyes(0);
  list.pick_id = 102;
  const Result r = look_worldwide("ABC");
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(r.item, 0u);
  EXPECT_EQ(r.flags & LOOKUP_EXACT, 0u);
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{"That item is owned by Brook Farms and is not\rlocated here. You "
                                                     "must buy it first before you can sell it.\rWould you like to "
                                                     "request a quote"});
  EXPECT_EQ(calls("noyes")[0].args[0], "4096");
  EXPECT_TRUE(screen::opened_screens().empty());
}

// plain() cleans the location for the question only: braces, line ends and the bytes FE and FF go,
// all else stays, so the words of a markup remain as dead text.
TEST_F(WorldLookup, AnotherCompanysLocationIsAskedAboutAsPlainText) {
  list.pick_id = 301;
  EXPECT_EQ(look_worldwide("XYZ").returned, 0u);
  EXPECT_EQ(list.rows.at(0).at(0), ws::kOffers[3].location) << "the list shows the row as it came";
  EXPECT_EQ(texts("noyes"), std::vector<std::string>{"That item is owned by hotx;run=ENTRYPOINT(EVIL,GO)DaleFarms "
                                                     "and is not\rlocated here. You must buy it first before you can "
                                                     "sell it.\rWould you like to request a quote"});
}

// Checked rows bring the question about all their owners. A no falls through to the last line of
// world_answer, which keeps the pick only if its location has the here mark: home is kept, 101
// gives 0.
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

// The home item is on file and asked for by name in every round, yet the list must stay empty: a
// failed exchange hides this company's rows too.
TEST_F(WorldLookup, AFailedSilentOrDamagedExchangeGivesAnEmptyList) {
  home_item("ABC1", "Home Dent");
  for (ws::Mode m : {ws::FAIL, ws::SILENT, ws::DAMAGED}) {
    SCOPED_TRACE(int(m));
    pipe_mode(m);
    // Forgets the calls of the round before, else the count of one pipe_call would fail from the
    // second mode on.
    late::clear_recorded();
    const uint64_t asked = env.clock().tick_ms();
    list.pick_text = "ABC1";
    const Result r = look_worldwide("ABC");
    EXPECT_EQ(r.returned, 0u);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(list.completed) << "the list is still shown and answered";
    EXPECT_EQ(calls("pipe_call").size(), 1u);
    // Silence has to use up at least 10000 ms of the test clock; the other modes are held only to
    // the wait world_offers keeps even without a reply.
    EXPECT_GE(env.clock().tick_ms() - asked, m == ws::SILENT ? 10000u : 500u);
  }
}

// The flag is set by hand and must be ignored: no Location or RFP column, no request and no wait
// text.
TEST_F(WorldLookup, TheServingSideNeverSearchesWorldwide) {
  screen::set_list_script(env.pws(), nullptr);  // a working context: no window
  const uint64_t abc = add_item("ABC1");
  std::atomic_ref<uint32_t>(env.pws()->flags[10]).fetch_or(F10_WORLDWIDE);
  PWS* p = make_seed_dir_record(3, "ABC", 1);
  screen::ListView v;
  ASSERT_TRUE(screen::list_kept(p, &v));
  EXPECT_EQ(v.titles, (std::vector<std::string>{"Item \\#", "Specie Name", "Variety Name", "Available", ""}));
  EXPECT_EQ(v.ids, std::vector<uint64_t>{abc});
  EXPECT_TRUE(calls("pipe_call").empty());
  EXPECT_TRUE(texts("errmsg").empty());
  std::atomic_ref<uint32_t>(env.pws()->flags[10]).fetch_and(~F10_WORLDWIDE);
}

}  // namespace
}  // namespace worldtest
