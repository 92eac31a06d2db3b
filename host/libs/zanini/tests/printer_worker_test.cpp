// The printer-list worker: the list of this station from the printers file
// and the stored profiles, the hand-shake with the printer library, and its
// end with the session.
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <storehub/schema.h>
#include <testkit/env.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include <win/sync.h>
#include <win/system.h>
#include <zan/printers.h>
#include <zanini/printer_worker.h>
#include <zanini/session.h>
#include "field_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"
#include "zanini_exports.h"

namespace {

using namespace zan::printers;

constexpr const char* kSchema = R"(
file 2 NOTES
  elastic text
oneofakind 10 DEFAULTS
oneofakind 11 PRINTER DEFS
)";

class WorkerTest : public testkit::RuntimeTest {
 protected:
  // The session state belongs to the process, so it is reset before anything else; otherwise
  // ses_start would answer 1 after an earlier test.
  void SetUp() override {
    zanini::forget_session();
    GBL* g = env.gbl();
    std::snprintf(g->data_dir, sizeof g->data_dir, "%s/", dir.path().c_str());
    std::strcpy(g->user_id, "CLERK");
    std::strcpy(g->station_id, "ST1");
    const std::string printers = dir.file("printers.ini");
    std::ofstream(printers) << "[Office Laser]\n[Label Writer]\n[Front Desk]\ndefault = yes\n[Spare]\n";
    win::SetEnvironmentVariableA("ZAN_PRINTERS", printers.c_str());
    std::ofstream(dir.file("USERDEFS.INI")) << "[COMPANY]\nDATABASE=company.apl\nUSER=CLERK\n";
    db = storehub::storehub_create(dir.file("company.apl").c_str(), kSchema);
    ASSERT_NE(db, 0) << storehub::last_create_error();
    set_values = standins.routine<void(const char*)>("ledgerkit", 200);
    ASSERT_NE(set_values, nullptr);
    // The name is in lower case while the printers file says "Label Writer", so hiding has to
    // ignore case.
    set_values("HIDE PRINTERS=|x||label writer|\n");
  }
  // ses_end comes first because it stops the worker, which could otherwise still be using the list
  // freed below. It leaves the session log open, so the handle is closed here.
  void TearDown() override {
    zanini::ses_end();
    if (env.gbl()->session_log) win::CloseHandle(env.gbl()->session_log);
    env.gbl()->session_log = nullptr;
    zanini::forget_session();
    // db is 0 when the test has already closed its own handle.
    if (db) storehub::storehub_close(&db);
    GBL* g = env.gbl();
    if (g->printer_defs && g->printer_defs->block) nucleus::fremod(g->printer_defs);
    g->printer_defs = nullptr;
    set_values("");
    win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
  }

  // Profiles for this station, another station and none, one of a printer
  // not installed here; this user is assigned profile 22 at this station.
  void store_profiles() {
    MMD* r = record::rec_read_oneofakind_lock(db, kPrinterDefsRecord);
    ASSERT_NE(r, nullptr);
    const std::vector<std::map<int16_t, const char*>> profiles = {
        {{PD_DEVICE, "Office Laser"}, {PD_DESCRIPTION, "Checks"}, {PD_STATION, "ST1"}, {PD_PROFILE_ID, "22"},
         {PD_ATTRIBUTES, "2048"}, {PD_LENGTH, "1400"}, {PD_QUALITY, "4"}},
        {{PD_DEVICE, "Label Writer"}, {PD_DESCRIPTION, "Labels"}, {PD_STATION, "ST2"}, {PD_PROFILE_ID, "33"}},
        {{PD_DEVICE, "front desk"}, {PD_DESCRIPTION, "Desk"}, {PD_PROFILE_ID, "44"}, {PD_ATTRIBUTES, "256"}},
        {{PD_DEVICE, "Gone Printer"}, {PD_DESCRIPTION, "Old"}},
    };
    // Occurrences count from 1 and the vector from 0, so profile n is profiles[n - 1]. A field
    // missing from a map is left unset, which is how "Desk" comes to have no station.
    for (size_t n = 1; n <= profiles.size(); ++n)
      for (const auto& [f, text] : profiles[n - 1]) field::fld_put(r, f, uint16_t(n), text);
    // The three assignment fields run in parallel by occurrence. The first set has the right
    // station but another user, so a lookup by station alone would give 33 instead of 22.
    field::fld_put(r, PD_ASSIGN_USER, 1, "OTHER");
    field::fld_put(r, PD_ASSIGN_PROFILE, 1, "33");
    field::fld_put(r, PD_ASSIGN_STATION, 1, "ST1");
    field::fld_put(r, PD_ASSIGN_USER, 2, "CLERK");
    field::fld_put(r, PD_ASSIGN_PROFILE, 2, "22");
    field::fld_put(r, PD_ASSIGN_STATION, 2, "ST1");
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
  // The field text is cut at the first 0xFF, or at its end when there is none, and returned as a
  // copy that outlives a rebuild of the list.
  std::string entry(int16_t k, uint16_t n) {
    const char* t = field::fld_get(env.gbl()->printer_defs, k, n);
    return std::string(t, std::strcspn(t, "\xFF"));
  }
  // The name column alone decides the length, so an empty value in another column is kept, such as
  // the description of "Spare".
  std::vector<std::string> column(int16_t k) {
    std::vector<std::string> out;
    for (uint16_t n = 1; !entry(PL_NAME, n).empty(); ++n) out.push_back(entry(k, n));
    return out;
  }

  testkit::TempDir dir;
  testkit::StandIns standins{ZANINI_STANDINS_DIR};
  void (*set_values)(const char*) = nullptr;
  uint16_t db = 0;
};

TEST_F(WorkerTest, TheListOfThisStation) {
  store_profiles();
  // Set beforehand so that the build's reset to 0 can be seen.
  env.gbl()->printer_list_sorted = 1;
  zanini::build_printer_list(db);
  // "front desk" keeps the profile's spelling, although the printers file has "Front Desk": the
  // match ignores case, and a profile without a station counts here. "Spare" has no profile and
  // follows as a plain entry.
  EXPECT_EQ(column(PL_NAME), (std::vector<std::string>{"Office Laser", "front desk", "Spare"}))
      << "another station's profile, a printer not installed and a hidden one are left out";
  EXPECT_EQ(column(PL_DESCRIPTION), (std::vector<std::string>{"Checks", "Desk", ""}));
  // 256 marks the default. Profile 22 stores 2048 and becomes 2048 + 256 = 2304, while profile 44
  // stored 256 itself and loses it, leaving 0.
  EXPECT_EQ(column(PL_ATTRIBUTES), (std::vector<std::string>{"2304", "0", "0"})) << "the default id 22 marked";
  EXPECT_EQ(column(PL_INSTALLED), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_EQ(entry(PL_LENGTH, 1), "1400");
  EXPECT_EQ(entry(PL_QUALITY, 1), "4");
  EXPECT_EQ(entry(PL_PROFILE_ID, 2), "44");
  // The plain entry of an installed printer no profile names.
  EXPECT_EQ(entry(PL_DEVICE, 3), "Spare");
  const std::map<int16_t, std::string> plain = {{PL_COPIES, "1"}, {PL_LPI, "6"},     {PL_PITCH, "10"},
                                                {PL_INSTALLED, "1"}, {PL_QUALITY, "3"}, {PL_FONT_WIDTH, "5"},
                                                {PL_FONT_WEIGHT, "5"}};
  for (const auto& [k, v] : plain) EXPECT_EQ(entry(k, 3), v) << k;
  EXPECT_EQ(env.gbl()->default_printer_id, 22u);
  EXPECT_EQ(env.gbl()->printer_list_sorted, 0);
  EXPECT_EQ(env.gbl()->printer_tally, 2);
  EXPECT_EQ(env.gbl()->printer_defs->owner, nullptr);
}

TEST_F(WorkerTest, TheRegistryDefaultAndTheComputersDefault) {
  store_profiles();
  // This replaces all the values, so HIDE PRINTERS is gone too and "Label Writer" appears as a
  // plain entry, making four.
  set_values("DEFAULT PRINTER=44\n");
  zanini::build_printer_list(db);
  // The registry's 44 wins over the assigned 22: the mark sits on the second entry and the first
  // keeps its plain 2048.
  EXPECT_EQ(column(PL_ATTRIBUTES), (std::vector<std::string>{"2048", "256", "0", "0"}));
  EXPECT_EQ(env.gbl()->default_printer_id, 44u);
  // No id anywhere: the first entry that is the computer's default printer.
  set_values("");
  MMD* r = record::rec_read_oneofakind_lock(db, kPrinterDefsRecord);
  field::fld_put(r, PD_ASSIGN_USER, 0, "");
  // Without a device, profile 3 no longer covers the front desk printer, which returns as a plain
  // entry in the order and spelling of the printers file.
  field::fld_put(r, PD_DEVICE, 3, "");
  record::rec_write_release(db, r);
  zanini::build_printer_list(db);
  EXPECT_EQ(column(PL_NAME), (std::vector<std::string>{"Office Laser", "Label Writer", "Front Desk", "Spare"}));
  EXPECT_EQ(column(PL_ATTRIBUTES), (std::vector<std::string>{"2048", "0", "256", "0"}));
  EXPECT_EQ(env.gbl()->default_printer_id, 0u);
}

TEST_F(WorkerTest, AWorkerRunsWithTheSessionAndAnswersRebuilds) {
  win::set_clock(nullptr);  // the worker answers in real time
  store_profiles();
  // The session opens the company database itself, so the test gives up its own handle first.
  storehub::storehub_close(&db);
  db = 0;
  ASSERT_EQ(zanini::ses_start(), 0);
  GBL* g = env.gbl();
  EXPECT_TRUE(zanini::printer_worker_running());
  ASSERT_NE(g->printer_defs, nullptr) << "the first list is there when the session has started";
  EXPECT_EQ(g->printer_list_done, 1);
  EXPECT_EQ(g->printer_list_request, 0);
  // Kept to tell a newly built list from the first one.
  MMD* first = g->printer_defs;

  // Done is cleared before the request is raised. The other way round, a quick worker could set
  // done and have it wiped here, and the wait below would run out.
  std::atomic_ref<int16_t>(g->printer_list_done).store(0);
  std::atomic_ref<int16_t>(g->printer_list_request).store(1);
  // Signalled after both flags are stored, so a worker that wakes on the event finds the request
  // already there.
  win::SetEvent(g->shutdown_event);
  ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<int16_t>(g->printer_list_done).load() != 0; }));
  EXPECT_NE(g->printer_defs, first);
  EXPECT_EQ(std::atomic_ref<int16_t>(g->printer_list_request).load(), 0);
  EXPECT_EQ(entry(PL_NAME, 1), "Office Laser");

  zanini::ses_end();
  EXPECT_FALSE(zanini::printer_worker_running());
}

}  // namespace
