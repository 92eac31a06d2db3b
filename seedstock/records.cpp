// Typed access to the seed item and lot records.
#include <seedstock/records.h>

#include <cstdlib>
#include <cstring>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "record_exports.h"
#include "string_exports.h"
#include "internal.h"

namespace seedstock {
namespace {

// Fields of a lot that its parent lot stands in for when empty.
bool parent_stands_in(int16_t f) {
  // A field missing from these labels, such as lot::kUnit, stays empty in LotView::text even when
  // the parent lot has a value for it.
  switch (f) {
    case lot::kPackage: case lot::kGerm1: case lot::kGerm2: case lot::kTestDate: case lot::kPurity:
    case lot::kWeedSeed: case lot::kOtherCrop: case lot::kInert: case lot::kTreatment:
    case lot::kCoating: case lot::kGermTotal: case lot::kSize40: case lot::kRawSize:
    case lot::kNoxiousNames: case lot::kNoxiousCounts: case lot::kOrigin: case lot::kOriginDate:
    case lot::kWeedNames: case lot::kWeedCounts: case lot::kBeltSize: case lot::kThirdNames:
    case lot::kThirdValues: case lot::kPls: case lot::kColdGerm: case lot::kWarmGerm:
    case lot::kGerm3:
      return true;
  }
  return false;
}

}  // namespace

// A null record and a null field pointer both come back as an empty string, so callers can chain
// this without checks. The value ends at the first 0xFF byte or at the terminating zero, whichever
// comes first.
std::string text(MMD* r, int16_t field, uint16_t element) {
  if (!r) return {};
  const char* t = field::fld_get(r, field, element);
  return t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();
}

std::vector<std::string> list(MMD* r, int16_t field) {
  std::vector<std::string> out;
  if (!r) return out;
  const uint16_t n = field::fld_count(r, field);
  // Elements are numbered from 1, so the loop runs to n inclusive. Empty elements are kept, which
  // leaves element i at position i - 1 of the result.
  for (uint16_t i = 1; i <= n; ++i) out.push_back(text(r, field, i));
  return out;
}

double number(MMD* r, int16_t field, uint16_t element) {
  return string::str_to_double(text(r, field, element).c_str());
}

// For fields holding ten-thousandths: a stored text of 25000 reads as 2.5.
double decimal(MMD* r, int16_t field, uint16_t element) { return number(r, field, element) / 10000; }

int64_t fixed_quantity(MMD* r, int16_t end) {
  if (!r) return 0;
  int64_t v = 0;
  // The field holds raw binary here, not text. Copying the bytes avoids reading an int64_t through
  // a pointer that may not be aligned for it.
  std::memcpy(&v, field::fld_get(r, end, 8), 8);
  return v;
}

uint32_t fixed_seed_count(MMD* r) {
  if (!r) return 0;
  uint32_t v = 0;
  std::memcpy(&v, field::fld_get(r, lot::kFixedSeedCount, 4), 4);
  return v;
}

namespace {
char unit_letter(const std::string& t) {
  // Trimming comes first so that leading blanks do not hide the letter: " kg" gives K, and a blank
  // unit gives L.
  const std::string u = rules::trim(t);
  return u.empty() ? 'L' : rules::upper(u.substr(0, 1))[0];
}
}  // namespace

char lot_unit(MMD* r) { return unit_letter(text(r, lot::kUnit)); }
char item_unit(MMD* r) { return unit_letter(text(r, item::kUnit)); }

bool has_code(MMD* r, int16_t field, const char* codes) {
  return r && string::str_list_has(text(r, field).c_str(), codes) != 0;
}

uint64_t relation(MMD* r, int16_t field, uint16_t element) { return r ? field::fld_get_rel(r, field, element) : 0; }

bool put_relation(MMD* r, int16_t field, uint16_t element, uint64_t id) {
  // The 64-bit id is handed over as two halves, low half first: 0x0000000200000005 is passed as 5
  // and then 2.
  return r && field::fld_put_rel(r, field, element, uint32_t(id), uint32_t(id >> 32)) != 0;
}

// The parent is read once, here, and held by the view. The lot itself is kept as a plain pointer
// that later calls read through, so it must stay valid as long as the view is used.
LotView::LotView(MMD* lot) : lot_(lot), parent_(record::read_owned(0, relation(lot, lot::kRelParent))) {}

std::string LotView::text(int16_t field) const {
  std::string own = seedstock::text(lot_, field);
  // The fallback works field by field, so one view can mix the lot's own purity with its parent's
  // origin.
  if (own.empty() && parent_ && parent_stands_in(field)) return seedstock::text(parent_.get(), field);
  return own;
}

rules::LabFigures lab_figures(MMD* r) {
  rules::LabFigures f;
  f.pls = number(r, lot::kPls);
  f.germ1 = number(r, lot::kGerm1);
  f.germ2 = number(r, lot::kGerm2);
  f.germ3 = number(r, lot::kGerm3);
  f.germ_total = number(r, lot::kGermTotal);
  f.purity = number(r, lot::kPurity);
  return f;
}

// Unlike text(), these two do not fall back field by field: each set of figures comes from one
// record only.
rules::LabFigures LotView::figures() const { return lab_figures(lot_); }
rules::LabFigures LotView::parent_figures() const { return lab_figures(parent_.get()); }

double LotView::germination() const {
  auto of = [](MMD* r) {
    const double parts = number(r, lot::kGerm1) + number(r, lot::kGerm2);
    // With parts of 60 and 25 the result is 85 and the stored total is not looked at. The total
    // counts only when the parts add up to 0.
    return parts != 0 ? parts : number(r, lot::kGermTotal);
  };
  const double own = of(lot_);
  // The parent is asked only when the lot's own result is 0, so parts of the two records are never
  // added together.
  return own != 0 || !parent_ ? own : of(parent_.get());
}

namespace {
const APP_FILES* files_of(uint16_t database) {
  GBL* g = gbl();
  // Databases count from 1 and index the array directly, so entry 0 is not reached here. Callers
  // get null for a number out of range or when there is no global block.
  return g && database >= 1 && database <= kDatabases ? &g->files[database] : nullptr;
}
}  // namespace

uint16_t lot_file(uint16_t database) {
  const APP_FILES* f = files_of(database);
  return f ? f->file_lot.number : 0;
}
uint16_t item_file(uint16_t database) {
  const APP_FILES* f = files_of(database);
  return f ? f->file_item.number : 0;
}
MMD* lot_index(uint16_t database, int n) {
  const APP_FILES* f = files_of(database);
  // Index numbers count from 1 while idx_open starts at 0.
  return f && n >= 1 && n <= kFileIndexes ? f->file_lot.idx_open[n - 1] : nullptr;
}
MMD* item_index(uint16_t database, int n) {
  const APP_FILES* f = files_of(database);
  return f && n >= 1 && n <= kFileIndexes ? f->file_item.idx_open[n - 1] : nullptr;
}

bool is_lot(uint16_t database, MMD* r) {
  if (!r || !store::is_record(r)) return false;
  const uint16_t f = lot_file(database);
  // The test for 0 matters: lot_file gives 0 for an unknown database, and without it a record
  // whose header holds file 0 would pass as a lot.
  return f != 0 && store::header(r)->file == f;
}

}  // namespace seedstock
