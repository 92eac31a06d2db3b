// The seed fixture.
#include <testkit/seed.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <nucleus/nucleus.h>
#include <storehub/schema.h>
#include <testkit/store_check.h>
#include <seedstock/records.h>
#include "field_exports.h"
#include "record_exports.h"
#include "seeditems_exports.h"
#include "storehub_exports.h"

namespace testkit {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Negative numbers address the fixed area by the offset where the value ends: -8 with 8 bytes is
// bytes 0 to 7, and -12 with 4 bytes is bytes 8 to 11. Positive numbers are ordinary fields.
constexpr int16_t kLotQuantity = -8, kLotSeedCount = -12, kLotNumber = 1;
constexpr int16_t kRelItem = 2, kRelParent = 14, kItemNumber = 1, kItemRelLots = 1;

// Where a document file keeps its lines.
struct LineFields {
  // A codes number of 0 means the document file has no such line field, and put_lines skips it.
  int16_t quantity, unit, package, codes, item, lot;
};
struct DocumentFields {
  const char* file;
  int16_t number, flags, date;  // date 0: dated through its journal entry only
  uint16_t first_element;        // element of line 0
  uint16_t journal_kind;         // 0: no journal entry
  LineFields lines, outputs;
};
namespace gj = seedstock::gj;
namespace pr = seedstock::process;
namespace pi = seedstock::pi;
namespace si = seedstock::si;
// Only PROCESS has a second set of line fields. For the other files outputs is all zeros, so
// doc.outputs has to stay empty for them.
constexpr DocumentFields kDocuments[] = {
    {"GJ", gj::kNumber, gj::kFixedFlags, 0, gj::kFirstLine, 6,
     {gj::kQuantity, gj::kUnit, gj::kPackage, 0, gj::kRelItem, gj::kRelLot}, {}},
    {"PROCESS", pr::kNumber, pr::kFixedFlags, pr::kFixedDate1, 1, 0,
     {pr::kInQuantity, pr::kInUnit, pr::kInPackage, pr::kInCodes, pr::kRelInItem, pr::kRelInLot},
     {pr::kOutQuantity, pr::kOutUnit, pr::kOutPackage, pr::kOutCodes, pr::kRelOutItem, pr::kRelOutLot}},
    {"PI", pi::kNumber, pi::kFixedFlags, pi::kFixedDate, 1, 5,
     {pi::kQuantity, pi::kUnit, pi::kPackage, pi::kCodes, pi::kRelItem, pi::kRelLot}, {}},
    {"SI", si::kNumber, si::kFixedFlags, 0, 1, 4, {si::kQuantity, si::kUnit, si::kPackage, 0, si::kRelItem, si::kRelLot},
     {}},
};

// An id of 0 means no link, and nothing is written for it. Other ids are passed as two halves, the
// low 32 bits first.
void put_rel(MMD* r, int16_t f, uint16_t element, uint64_t id) {
  if (id) field::fld_put_rel(r, f, element, uint32_t(id), uint32_t(id >> 32));
}

// Line i goes to element first + i: with first 1, three lines fill elements 1, 2 and 3.
void put_lines(MMD* r, const LineFields& f, uint16_t first, const std::vector<SeedDocLine>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const SeedDocLine& l = lines[i];
    const uint16_t e = uint16_t(first + i);
    // Every line field gets its element, so that elements stay in step.
    field::fld_put(r, f.quantity, e, l.quantity.c_str());
    field::fld_put(r, f.unit, e, l.unit.c_str());
    field::fld_put(r, f.package, e, l.package.c_str());
    if (f.codes) field::fld_put(r, f.codes, e, l.codes.c_str());
    // Written even for id 0, unlike in put_rel: leaving one line's relation out would put the
    // relations of later lines out of step with their quantities.
    field::fld_put_rel(r, f.item, e, uint32_t(l.item), uint32_t(l.item >> 32));
    field::fld_put_rel(r, f.lot, e, uint32_t(l.lot), uint32_t(l.lot >> 32));
  }
}

}  // namespace

std::string seed_standin_dir() { return SEED_STANDIN_DIR; }

void SeedTest::SetUp() {
  GBL* g = env.gbl();
  std::snprintf(g->data_dir, sizeof g->data_dir, "%s", dir.path().c_str());
  std::strcpy(g->user_id, "CLERK");
  path = dir.file("company.apl");
  const std::string schema = read_file(std::string(SEED_SCHEMA_DIR) + "/company.schema");
  // read_file gives an empty string for a file it cannot open, so a missing schema is caught here.
  ASSERT_FALSE(schema.empty());
  db = storehub::storehub_create(path.c_str(), schema.c_str());
  ASSERT_NE(db, 0) << storehub::last_create_error();
  // Code under test that takes the database from the current PWS finds this store.
  env.pws()->database = db;
}

void SeedTest::TearDown() {
  seeditems::sinv_clear();
  if (standins) answer_noyes(0);
  standins.reset();
  // Closed before the check, because check_store opens the file by its path and judges the bytes
  // on disk.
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
  // Fixed-area values are stored as raw bytes of exactly the given width, not as text like the
  // fields above.
  field::fld_put_bytes(r, kLotQuantity, 8, &lot.quantity, 8);
  field::fld_put_bytes(r, kLotSeedCount, 4, &lot.seed_count, 4);
  if (lot.item) field::fld_put_rel(r, kRelItem, 1, uint32_t(lot.item), uint32_t(lot.item >> 32));
  if (lot.parent) field::fld_put_rel(r, kRelParent, 1, uint32_t(lot.parent), uint32_t(lot.parent >> 32));
  const uint64_t id = record::rec_write_release(db, r);
  EXPECT_NE(id, 0u) << lot.number;
  // The lot's id is known only once it is written, so the item's list of lots is extended in a
  // second step, under a lock on the item record.
  if (id && lot.item) {
    MMD* item = record::rec_read_lock(db, lot.item);
    if (item) {
      field::fld_rel_add_before(item, kItemRelLots, 1, uint32_t(id), uint32_t(id >> 32));
      EXPECT_NE(record::rec_write_release(db, item), 0u);
    }
  }
  return id;
}

uint64_t SeedTest::add_journal_entry(uint16_t date, uint16_t kind, uint64_t source, uint16_t flags) {
  MMD* r = record::rec_new(db, record::rec_file_number(db, "TJ"));
  field::fld_put_bytes(r, seedstock::tj::kFixedDate, 2, &date, 2);
  field::fld_put_bytes(r, seedstock::tj::kFixedKind, 2, &kind, 2);
  field::fld_put_bytes(r, seedstock::tj::kFixedFlags, 2, &flags, 2);
  // With source 0 the entry has no source relation at all.
  put_rel(r, seedstock::tj::kRelSource, 1, source);
  const uint64_t id = record::rec_write_release(db, r);
  EXPECT_NE(id, 0u);
  return id;
}

// A document and its journal entry point at each other. The document is written first to get its
// id, the entry is written with that id as its source, and the document is then read again to take
// the entry's id.
uint64_t SeedTest::add_document(const std::string& file, const Document& doc) {
  const DocumentFields* f = nullptr;
  for (const DocumentFields& d : kDocuments)
    if (file == d.file) f = &d;
  if (!f) {
    ADD_FAILURE() << "no document file " << file;
    return 0;
  }
  MMD* r = record::rec_new(db, record::rec_file_number(db, f->file));
  if (!r) {
    ADD_FAILURE() << "no file " << file;
    return 0;
  }
  field::fld_put(r, f->number, 1, doc.number.c_str());
  field::fld_put_bytes(r, f->flags, 2, &doc.flags, 2);
  if (f->date) field::fld_put_bytes(r, f->date, 2, &doc.date, 2);
  if (!doc.codes.empty()) field::fld_put(r, seedstock::process::kCodes, 1, doc.codes.c_str());
  put_lines(r, f->lines, f->first_element, doc.lines);
  if (!doc.outputs.empty()) put_lines(r, f->outputs, f->first_element, doc.outputs);
  const uint64_t id = record::rec_write_release(db, r);
  EXPECT_NE(id, 0u) << file << " " << doc.number;
  // Both conditions count: PROCESS has journal kind 0, so it gets no entry even when journal_date
  // is set.
  if (id && doc.journal_date && f->journal_kind) {
    const uint64_t entry = add_journal_entry(doc.journal_date, f->journal_kind, id);
    MMD* m = record::rec_read_lock(db, id);
    if (m) {
      put_rel(m, 1, 1, entry);  // relation 1 of every journal-dated document
      EXPECT_NE(record::rec_write_release(db, m), 0u);
    }
  }
  return id;
}

// Changes one element of a stored record in a full lock, change and write cycle. A failed ASSERT
// leaves only this helper; the calling test runs on.
void SeedTest::put(uint64_t id, int16_t f, uint16_t element, const std::string& text) {
  MMD* r = record::rec_read_lock(db, id);
  ASSERT_NE(r, nullptr);
  field::fld_put(r, f, element, text.c_str());
  EXPECT_NE(record::rec_write_release(db, r), 0u);
}

void SeedTest::settings(const std::string& text) { data_file("USERDEFS.INI", text); }

// The temporary stream is closed at the end of the statement, so the text is in the file on
// return. Earlier content of the same name is replaced.
void SeedTest::data_file(const std::string& name, const std::string& text) { std::ofstream(dir.file(name)) << text; }

void SeedTest::use_standins() {
  if (!standins) standins = std::make_unique<StandIns>(seed_standin_dir());
}

void SeedTest::set_client(const char* code) {
  use_standins();
  if (auto* f = standins->routine<void(const char*)>("ledgerkit", 200)) f(code);
}

void SeedTest::set_today(uint16_t day) {
  use_standins();
  if (auto* f = standins->routine<void(uint16_t)>("ledgerkit", 201)) f(day);
}

void SeedTest::set_period(uint16_t start, uint16_t end) {
  use_standins();
  if (auto* f = standins->routine<void(uint16_t, uint16_t)>("ledgerkit", 202)) f(start, end);
}

void SeedTest::answer_noyes(uint8_t answer) {
  use_standins();
  if (auto* f = standins->routine<void(uint8_t)>("error", 200)) f(answer);
}

// A running total that setting a new answer does not reset. It is also 0 when the routine is not
// found.
uint32_t SeedTest::questions() {
  use_standins();
  auto* f = standins->routine<uint32_t()>("error", 201);
  return f ? f() : 0;
}

void SeedTest::set_committed(uint64_t lot, const std::string& package, int64_t committed, int64_t expected,
                             const std::string& location) {
  // Quantities come in with 4 implied decimals and are passed on as plain numbers: 25000 becomes
  // 2.5.
  seeditems::sinv_set_lot(lot, 0, package.c_str(), "", double(committed) / 10000, double(expected) / 10000,
                          location.c_str());
}

void SeedTest::set_item_quantities(uint64_t item, int64_t c1, int64_t c2, int64_t c3, int64_t expected) {
  // The order c1, c2, c3 is kept, each scaled as in set_committed.
  const double committed[3] = {double(c1) / 10000, double(c2) / 10000, double(c3) / 10000};
  seeditems::sinv_set_item(item, "", committed, double(expected) / 10000);
}

}  // namespace testkit
