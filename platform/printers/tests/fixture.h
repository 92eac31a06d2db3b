// A station with a printers file and a company database whose PRINTER DEFS
// hold the test's profiles, for the tests of the printer library.
#pragma once
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <storehub/schema.h>
#include <testkit/env.h>
#include <testkit/store_check.h>
#include <win/gdi.h>
#include <win/kernel.h>
#include <win/printers.h>
#include <win/process.h>
#include <win/system.h>
#include <win/sync.h>
#include <zan/printers.h>
#include "field_exports.h"
#include "printers_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace ptest {

// The standard output of a shell command (the PDF tools read printed files).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

using namespace zan::printers;

inline constexpr const char* kSchema = R"(
file 2 NOTES
  elastic text
oneofakind 10 DEFAULTS
oneofakind 11 PRINTER DEFS
)";

// Three printers: an office laser (letter, legal and any size; three bins), a
// label printer that takes letter alone, and the default.
inline constexpr const char* kThreePrinters =
    "[Office Laser]\n"
    "resolution = 300\n"
    "papers = 1, 5, 14, 256\n"
    "bins = Upper Tray:1, Lower Tray:2, Manual Feed:4\n"
    "[Label Writer]\n"
    "resolution = 200\n"
    "papers = 1\n"
    "[Front Desk]\n"
    "default = yes\n";

// One stored profile: stored field -> text.
using Profile = std::map<int16_t, std::string>;

class PrinterTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    GBL* g = env.gbl();
    std::snprintf(g->data_dir, sizeof g->data_dir, "%s", dir.path().c_str());
    std::strcpy(g->user_id, "CLERK");
    std::strcpy(g->station_id, "ST1");
    printers_path = dir.file("printers.ini");
    win::SetEnvironmentVariableA("ZAN_PRINTERS", printers_path.c_str());
    win::SetEnvironmentVariableA("ZAN_PRINT_DIR", nullptr);
    write_printers(kThreePrinters);
    write_rights(true);
    path = dir.file("company.apl");
    db = storehub::storehub_create(path.c_str(), schema());
    ASSERT_NE(db, 0) << storehub::last_create_error();
    env.pws()->database = db;
    std::strcpy(env.pws()->screen_name, "ORDERS");
    env.pws()->data_record = record::rec_new_buffer();
  }
  void TearDown() override {
    GBL* g = env.gbl();
    if (g->printer_defs && g->printer_defs->block) nucleus::fremod(g->printer_defs);
    g->printer_defs = nullptr;
    if (PRINTER_STATE* s = printer_state(env.pws())) {
      if (s->printer_handle) win::ClosePrinter(s->printer_handle);
      if (s->info_buffer) nucleus::fremod(s->info_buffer);
      if (s->work_record) nucleus::fremod(s->work_record);
      if (env.pws()->printer_dc) win::DeleteDC(env.pws()->printer_dc);
      if (env.pws()->printer_memdc) win::DeleteDC(env.pws()->printer_memdc);
      env.pws()->printer_dc = env.pws()->printer_memdc = nullptr;
    }
    if (env.pws()->data_record) nucleus::fremod(env.pws()->data_record);
    env.pws()->data_record = nullptr;
    if (db) storehub::storehub_close(&db);
    win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
    for (const std::string& v : testkit::check_store(path).violations) ADD_FAILURE() << v;
  }

  // The company's files.
  virtual const char* schema() const { return kSchema; }

  void write_printers(const std::string& text) {
    static int generation = 0;
    std::ofstream(printers_path, std::ios::binary) << text << std::string(++generation % 7 + 1, '\n');
  }
  void write_rights(bool print_setup) {
    std::ofstream(dir.file("USERDEFS.INI"))
        << "[COMPANY]\nDATABASE=company.apl\n[RIGHTS CLERK]\n"
        << (print_setup ? "MODULES=0x1000005F\nRIGHT 0x1000005F 31=32\n" : "MODULES=0x1\n");
  }

  // The profiles stored as PRINTER DEFS, profile n from profiles[n - 1].
  void store_profiles(const std::vector<Profile>& profiles) {
    MMD* r = record::rec_read_oneofakind_lock(db, kPrinterDefsRecord);
    ASSERT_NE(r, nullptr);
    for (size_t n = 1; n <= profiles.size(); ++n)
      for (const auto& [field, text] : profiles[n - 1]) field::fld_put(r, field, uint16_t(n), text.c_str());
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
  // A stored field of PRINTER DEFS for the station assignments.
  void store_field(int16_t field, uint16_t element, const char* text) {
    MMD* r = record::rec_read_oneofakind_lock(db, kPrinterDefsRecord);
    ASSERT_NE(r, nullptr);
    field::fld_put(r, field, element, text);
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }

  // A printer list made from entries, each a map of element -> text.
  void make_list(const std::vector<std::map<int16_t, std::string>>& entries) {
    GBL* g = env.gbl();
    if (g->printer_defs && g->printer_defs->block) nucleus::fremod(g->printer_defs);
    g->printer_defs = record::rec_new_buffer();
    g->printer_defs->owner = nullptr;
    for (size_t n = 1; n <= entries.size(); ++n)
      for (const auto& [k, text] : entries[n - 1]) field::fld_put(g->printer_defs, k, uint16_t(n), text.c_str());
    g->printer_list_sorted = 1;
  }
  std::string entry(int16_t k, uint16_t n) {
    const char* t = field::fld_get(env.gbl()->printer_defs, k, n);
    return std::string(t, std::strcspn(t, "\xFF"));
  }
  // An element of the screen's data record.
  std::string screen_text(int16_t k, uint16_t n) {
    const char* t = field::fld_get(nullptr, k, n);
    return std::string(t, std::strcspn(t, "\xFF"));
  }
  std::vector<std::string> column(int16_t k) {
    std::vector<std::string> out;
    for (uint16_t n = 1; !entry(PL_NAME, n).empty(); ++n) out.push_back(entry(k, n));
    return out;
  }

  PRINTER_STATE* state() {
    printers::ini_G_printers();
    return printer_state(env.pws());
  }
  // ptr_select with a request text; the text it leaves.
  uint16_t select(const std::string& request, uint32_t flags, std::string* out = nullptr) {
    char text[200] = {};
    std::strncpy(text, request.c_str(), 199);
    const uint16_t r = printers::ptr_select(text, flags, 0, 0);
    if (out) *out = text;
    return r;
  }

  testkit::TempDir dir;
  std::string path, printers_path;
  uint16_t db = 0;
};

}  // namespace ptest
