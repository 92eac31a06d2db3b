// The seed fixture.
#include <testkit/seed.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <nucleus/nucleus.h>
#include <storehub/schema.h>
#include <testkit/store_check.h>
#include "field_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace testkit {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr int16_t kLotQuantity = -8, kLotSeedCount = -12, kLotNumber = 1;
constexpr int16_t kRelItem = 2, kRelParent = 14, kItemNumber = 1, kItemRelLots = 1;

}  // namespace

std::string seed_standin_dir() { return SEED_STANDIN_DIR; }

void SeedTest::SetUp() {
  GBL* g = env.gbl();
  std::snprintf(g->data_dir, sizeof g->data_dir, "%s", dir.path().c_str());
  std::strcpy(g->user_id, "CLERK");
  path = dir.file("company.apl");
  const std::string schema = read_file(std::string(SEED_SCHEMA_DIR) + "/company.schema");
  ASSERT_FALSE(schema.empty());
  db = storehub::storehub_create(path.c_str(), schema.c_str());
  ASSERT_NE(db, 0) << storehub::last_create_error();
  env.pws()->database = db;
}

void SeedTest::TearDown() {
  if (standins) set_noyes(0);
  standins.reset();
  if (db) storehub::storehub_close(&db);
  for (const std::string& v : check_store(path).violations) ADD_FAILURE() << v;
}

uint64_t SeedTest::add_item(const std::string& number, const std::map<int16_t, std::string>& fields) {
  const uint16_t file = record::rec_file_number(db, "INVENTORY");
  MMD* r = record::rec_new(db, file);
  field::fld_put(r, kItemNumber, 1, number.c_str());
  for (const auto& [f, t] : fields) field::fld_put(r, f, 1, t.c_str());
  const uint64_t id = record::rec_write_release(db, r);
  EXPECT_NE(id, 0u) << number;
  return id;
}

uint64_t SeedTest::add_lot(const Lot& lot) {
  const uint16_t file = record::rec_file_number(db, "LOT");
  MMD* r = record::rec_new(db, file);
  field::fld_put(r, kLotNumber, 1, lot.number.c_str());
  for (const auto& [f, t] : lot.fields) field::fld_put(r, f, 1, t.c_str());
  for (const auto& [f, elements] : lot.lists)
    for (size_t i = 0; i < elements.size(); ++i) field::fld_put(r, f, uint16_t(i + 1), elements[i].c_str());
  field::fld_put_bytes(r, kLotQuantity, 8, &lot.quantity, 8);
  field::fld_put_bytes(r, kLotSeedCount, 4, &lot.seed_count, 4);
  if (lot.item) field::fld_put_rel(r, kRelItem, 1, uint32_t(lot.item), uint32_t(lot.item >> 32));
  if (lot.parent) field::fld_put_rel(r, kRelParent, 1, uint32_t(lot.parent), uint32_t(lot.parent >> 32));
  const uint64_t id = record::rec_write_release(db, r);
  EXPECT_NE(id, 0u) << lot.number;
  if (id && lot.item) {
    MMD* item = record::rec_read_lock(db, uint32_t(lot.item), uint32_t(lot.item >> 32));
    if (item) {
      field::fld_rel_add_before(item, kItemRelLots, 1, uint32_t(id), uint32_t(id >> 32));
      EXPECT_NE(record::rec_write_release(db, item), 0u);
    }
  }
  return id;
}

void SeedTest::put(uint64_t id, int16_t f, uint16_t element, const std::string& text) {
  MMD* r = record::rec_read_lock(db, uint32_t(id), uint32_t(id >> 32));
  ASSERT_NE(r, nullptr);
  field::fld_put(r, f, element, text.c_str());
  EXPECT_NE(record::rec_write_release(db, r), 0u);
}

void SeedTest::settings(const std::string& text) { data_file("USERDEFS.INI", text); }

void SeedTest::data_file(const std::string& name, const std::string& text) { std::ofstream(dir.file(name)) << text; }

void SeedTest::use_standins() {
  if (!standins) standins = std::make_unique<StandIns>(seed_standin_dir());
}

void SeedTest::set_client(const char* code) {
  use_standins();
  if (auto* f = standins->routine<void(const char*)>("ledgerkit", 200)) f(code);
}

void SeedTest::set_noyes(uint8_t answer) {
  use_standins();
  if (auto* f = standins->routine<void(uint8_t)>("error", 200)) f(answer);
}

void SeedTest::set_today(uint16_t day) {
  use_standins();
  if (auto* f = standins->routine<void(uint16_t)>("ledgerkit", 201)) f(day);
}

}  // namespace testkit
