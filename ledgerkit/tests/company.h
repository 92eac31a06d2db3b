// A company database made from a small schema text for the tests of the
// exports: the current screen works in it, the settings file lies in the
// data directory, and every test ends with the structure checker.
#pragma once
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/defaults.h>
#include <nucleus/nucleus.h>
#include <storehub/schema.h>
#include <testkit/env.h>
#include <testkit/store_check.h>
#include "field_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace lktest {

inline constexpr const char* kSchema = R"(
file 2 CURRENCY
  elastic name
  index by_name name:20
file 3 STF
  elastic id
  elastic name
  elastic street
  elastic city
  elastic note
  elastic title
file 4 process
  elastic lot
oneofakind 10 DEFAULTS
)";

class CompanyTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override { open(schema()); }
  // The schema of the test's database.
  virtual const char* schema() const { return kSchema; }
  void TearDown() override {
    if (db) storehub::storehub_close(&db);
    for (const std::string& v : testkit::check_store(path).violations) ADD_FAILURE() << v;
  }

  void open(const char* schema) {
    GBL* g = env.gbl();
    std::snprintf(g->data_dir, sizeof g->data_dir, "%s", dir.path().c_str());
    std::strcpy(g->user_id, "CLERK");
    path = dir.file("company.apl");
    db = storehub::storehub_create(path.c_str(), schema);
    ASSERT_NE(db, 0) << storehub::last_create_error();
    env.pws()->database = db;
  }

  // An element of field 2 of DEFAULTS, written.
  void put_defaults(uint16_t element, const char* text) {
    MMD* r = record::rec_read_oneofakind_lock(db, ledgerkit::defaults::kRecord);
    ASSERT_NE(r, nullptr);
    field::fld_put(r, ledgerkit::defaults::kField, element, text);
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
  std::string defaults_text(uint16_t element) {
    MMD* r = record::rec_read_oneofakind(db, ledgerkit::defaults::kRecord);
    if (!r) return "(unreadable)";
    const char* t = field::fld_get(r, ledgerkit::defaults::kField, element);
    std::string s(t, std::strcspn(t, "\xFF"));
    nucleus::fremod(r);
    return s;
  }

  // A new record of `file` whose elastic fields 1, 2 ... hold the texts; its id.
  uint64_t add(uint16_t file, std::initializer_list<const char*> texts) {
    MMD* r = record::rec_new(db, file);
    int16_t f = 1;
    for (const char* t : texts) field::fld_put(r, f++, 1, t);
    const uint64_t id = record::rec_write_release(db, r);
    EXPECT_NE(id, 0u);
    return id;
  }

  // The settings file of the data directory.
  void settings(const std::string& text) { std::ofstream(dir.file("USERDEFS.INI")) << text; }

  testkit::TempDir dir;
  std::string path;
  uint16_t db = 0;
};

}  // namespace lktest
