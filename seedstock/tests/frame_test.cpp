// ini_seedstock: the block of each screen, the settings snapshot, the client
// flags and the lot-directory layout from the INI files.
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <seedstock/state.h>
#include <testkit/seed.h>
#include <zan/days.h>
#include "screen_exports.h"
#include "seedstock_exports.h"

namespace {

using seedstock::rules::kColumnDefaults;
using seedstock::rules::kColumns;

uint16_t zan_day(int y, int m, int d) { return uint16_t(zan::day_number(y, m, d)); }

// The index found here fits the column numbers, widths and captions alike. An unknown key records
// a failure and returns 0, so callers still index within the table.
int col(const char* key) {
  for (int i = 0; i < kColumns; ++i)
    if (std::string(kColumnDefaults[i].key) == key) return i;
  ADD_FAILURE() << key;
  return 0;
}

class SeedFrame : public testkit::SeedTest {
 protected:
  // Looks the block up anew for the fixture's screen; null means that ini_seedstock has not made
  // one.
  SEED_STATE* state() { return seedstock::seed_state(env.pws()); }
};

TEST_F(SeedFrame, NoDatabaseMakesNoBlockAndReadsNothing) {
  // A screen without a database gets no block, and the exports called below have to manage without
  // it.
  env.pws()->database = 0;
  seedstock::ini_seedstock();
  EXPECT_EQ(state(), nullptr);
  EXPECT_TRUE(testkit::late_calls().empty());
  // Exports on such a screen give their plain results.
  uint16_t first = 1, last = 1;
  EXPECT_EQ(seedstock::GetCropYear(zan_day(2025, 6, 1), &first, &last), 2025);
  EXPECT_EQ(last, zan_day(2025, 12, 31));
  uint16_t e = 0, l = 0;
  // Seen from 10 January 2025, the range MAR-MAY begins on 1 March of the same year.
  seedstock::InterpretShipdte(0, zan_day(2025, 1, 10), "MAR-MAY", &e, &l, nullptr);
  EXPECT_EQ(e, zan_day(2025, 3, 1));
  char text[200] = "50 lb sack";
  EXPECT_STREQ(seedstock::NormalizeHowpak(text, nullptr), "50 Lb Bag");
  uint64_t item = 0, lot = 0;
  std::strcpy(text, "1234.56");
  seedstock::dspsedinventory(&item, &lot, text);
  EXPECT_EQ(item, 0u);
  // Starts at -1 so that the 1 checked below must have been written by the call.
  double f = -1;
  seedstock::GetLotPLS(5, nullptr, &f);
  EXPECT_EQ(f, 1);
  // Checked again at the end: none of the exports made a block as a side effect.
  EXPECT_EQ(state(), nullptr);
}

TEST_F(SeedFrame, FirstRunMakesTheBlockAndRegistersTheVersion) {
  seedstock::ini_seedstock();
  ASSERT_NE(state(), nullptr);
  EXPECT_EQ(state()->normal_mode, 1);
  EXPECT_EQ(state()->guard, 0u);
  const auto calls = testkit::late_calls("version_error");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"15.0(B)", "SEEDSTOCK"}));
  for (int i = 0; i < kColumns; ++i) EXPECT_EQ(state()->column[i], kColumnDefaults[i].column) << i;
  EXPECT_NE(env.pws()->flags[10] & F10_INI_OPEN, 0u);  // set before each open
  // A second run keeps the block and registers nothing more.
  SEED_STATE* block = state();
  seedstock::ini_seedstock();
  EXPECT_EQ(state(), block);
  EXPECT_EQ(testkit::late_calls("version_error").size(), 1u);
}

TEST_F(SeedFrame, AFailedAllocationShowsTheMessageOnly) {
  // Without a heap handle the block cannot be allocated. The handle is put back before the checks,
  // because the rest of the fixture needs it.
  const win::HANDLE heap = env.pws()->heap;
  env.pws()->heap = nullptr;
  seedstock::ini_seedstock();
  env.pws()->heap = heap;
  EXPECT_EQ(state(), nullptr);
  EXPECT_EQ(testkit::message_count("Memory allocation failed - can't initialize SeedStock"), 1u);
  // The version is registered only once a block exists, so a failed start leaves no call.
  EXPECT_TRUE(testkit::late_calls("version_error").empty());
}

TEST_F(SeedFrame, SettingsAndClientFlags) {
  settings("[COMPANY]\nDORMANTLENGTH=0\nSHOWCATEGORY=n\nCATEGORYLAST=Y\nSHOWPAKLOCATION=yes\n"
           "NORMALIZEHOWPAK=\nAUTOCLOSELOTS=N\n");
  set_client("TAMBERLINK");
  seedstock::ini_seedstock();
  auto s = seedstock::settings();
  // A length of 0 is not taken literally and becomes 20, whereas the 12 in the second file is used
  // as given.
  EXPECT_EQ(s->dormant_length, 20);
  EXPECT_FALSE(s->show_category);
  EXPECT_FALSE(s->category_last);
  EXPECT_TRUE(s->show_pak_location);
  EXPECT_TRUE(s->normalize_howpak);
  EXPECT_FALSE(s->auto_close_lots);
  EXPECT_TRUE(s->tamberlink);
  EXPECT_FALSE(s->kellstone);
  EXPECT_FALSE(s->farlowen);
  settings("[COMPANY]\nDORMANTLENGTH=12\nCATEGORYLAST=y\nNORMALIZEHOWPAK=No\n");
  set_client("KELLSTONE");
  seedstock::ini_seedstock();
  EXPECT_EQ(s->dormant_length, 20);  // a snapshot taken stays as it was
  s = seedstock::settings();
  EXPECT_EQ(s->dormant_length, 12);
  // The second file does not mention this setting, so it returns to true: values from the previous
  // run are not carried over.
  EXPECT_TRUE(s->show_category);
  EXPECT_TRUE(s->category_last);
  EXPECT_FALSE(s->normalize_howpak);
  EXPECT_TRUE(s->kellstone);
  EXPECT_FALSE(s->tamberlink);
}

TEST_F(SeedFrame, TheFirstFileWithTheSectionIsApplied) {
  std::strcpy(env.gbl()->user_id, "JSMITH");
  // The file name ends in the user id set above. D+40 means the default width plus 40, and VAR's
  // default is 200, hence 240.
  data_file("VARNO_JSMITH.INI", "[OTHER]\nVAR_WD=1\n[LOTDIRECTORY]\nVAR_WD=D+40\n");
  data_file("SEED.INI", "[LOT DIRECTORY]\nCAT_WD=50\n");
  seedstock::ini_seedstock();
  auto s = seedstock::settings();
  EXPECT_EQ(s->width[col("VAR")], 240);
  // SEED.INI asks for 50, but the per-user file had the section, so the files are not merged and
  // CAT stays hidden.
  EXPECT_EQ(s->width[col("CAT")], 0);
  EXPECT_EQ(state()->column[col("VAR")], 3);
  EXPECT_EQ(state()->column[col("CAT")], 0);
  // Without the per-user section SEED.INI is read.
  data_file("VARNO_JSMITH.INI", "[OTHER]\nVAR_WD=1\n");
  seedstock::ini_seedstock();
  s = seedstock::settings();
  EXPECT_EQ(s->width[col("VAR")], 200);
  EXPECT_EQ(s->width[col("CAT")], 50);
  // Visible columns are numbered in order. CAT is now shown and takes 3, which moves VAR from 3 to
  // 4; a hidden column gets 0.
  const std::pair<const char*, int32_t> order[] = {{"LOT", 1}, {"LOCATION", 2}, {"CAT", 3}, {"VAR", 4}, {"SC", 5}};
  for (const auto& [key, n] : order) EXPECT_EQ(state()->column[col(key)], n) << key;
}

TEST_F(SeedFrame, FormsIniAndMissingSections) {
  // The width line here stands outside a section and is ignored, so the search goes on to
  // FORMS.INI.
  data_file("SEED.INI", "no section here\nVAR_WD=5\n");
  data_file("FORMS.INI", "[LOT DIRECTORY]\n; a comment\nLOT_CL=5#\nLOT_CP=Lot\\#\n[NEXT]\nVAR_WD=1\n");
  seedstock::ini_seedstock();
  auto s = seedstock::settings();
  EXPECT_EQ(s->width[col("LOT")], 0);
  EXPECT_EQ(s->caption[col("LOT")], "Lot\\#");
  // The section ends at the next heading, so the VAR_WD=1 under [NEXT] does not touch the default
  // of 200.
  EXPECT_EQ(s->width[col("VAR")], 200);
  EXPECT_EQ(state()->column[col("LOT")], 0);
  // No file with the section: the defaults stand, hidden columns keep their numbers.
  data_file("FORMS.INI", "[ELSEWHERE]\nLOT_CL=5#\n");
  seedstock::ini_seedstock();
  s = seedstock::settings();
  // LOT is back at 100: the layout starts again from the defaults on a new run, not from the
  // previous result.
  EXPECT_EQ(s->width[col("LOT")], 100);
  EXPECT_EQ(state()->column[col("VARNUM")], 3);
}

TEST_F(SeedFrame, ScreensKeepTheirColumnsAndShareTheSettings) {
  data_file("SEED.INI", "[LOT DIRECTORY]\nCAT_WD=50\n");
  // Sized before the threads start; each writes its own element and the main thread reads after
  // the joins, so no lock is needed.
  std::vector<SEED_STATE*> blocks(2, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      testkit::ThreadTrace trace;
      PWS* p = screen::scrn_new_pws(nullptr);
      p->database = db;
      // ini_seedstock takes no argument and works on the screen selected in its thread, so each
      // thread selects its own first.
      screen::scrn_select_pws(p);
      for (int k = 0; k < 20; ++k) seedstock::ini_seedstock();
      blocks[i] = seedstock::seed_state(p);
      screen::scrn_select_pws(nullptr);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(blocks[0], nullptr);
  ASSERT_NE(blocks[1], nullptr);
  EXPECT_NE(blocks[0], blocks[1]);
  // Still 3 after twenty runs, so repeated runs do not push the numbering up.
  EXPECT_EQ(blocks[0]->column[col("CAT")], 3);
  EXPECT_EQ(blocks[1]->column[col("CAT")], 3);
  EXPECT_EQ(seedstock::settings()->width[col("CAT")], 50);
  // A column changed on one screen stays its own.
  blocks[0]->column[col("CAT")] = 9;
  EXPECT_EQ(blocks[1]->column[col("CAT")], 3);
}

}  // namespace
