// The dealer lists of the web request service: a dealer's end users, the
// paged list of the items offered to dealers, the dealer lists of morph.
// Request and answer travel in one record buffer (the list record).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "index_exports.h"
#include "internal.h"
#include "morph_exports.h"
#include "record_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"
#include "using_exports.h"

namespace seedstock {
namespace {

// Two of the lists work in place on the list record: they take the parameters out of it, clear it,
// then write the answer back, so each parameter must be read before rec_clear. A row is one
// element number shared by several fields, with the record ids beside the texts as relations. The
// end-user list follows the dealer's relations, while the inventory list walks an index from a
// typed prefix, counts every match and writes just the page asked for. The morph list is passed
// straight on.
constexpr int16_t kEndUsers = 13;  // RCV relation
constexpr const char* kStockOrder = "STOCKORDER";
constexpr const char* kPhonePicture = "('  )^   -   '";
constexpr size_t kPhoneMax = 20, kZipMax = 19, kPrefixMax = 99, kAvailableMax = 20, kDealerTextMax = 9999;
constexpr uint16_t kDealerIndex = 9;
constexpr int16_t kFirstAnswerField = 4, kLastAnswerField = 9;
constexpr uint64_t kDummyRelation = uint64_t(-10);
const char kDummyText[] = "\xF6", kEmptyMark[] = "\xFF";

// Falls back to database 1 when there is no current PWS or its database is 0, so callers get a
// nonzero number.
uint16_t working_database() {
  PWS* p = current_pws();
  return p && p->database ? p->database : 1;
}

void put(MMD* r, int16_t field, uint16_t element, const std::string& t) {
  field::fld_put(r, field, element, t.c_str());
}

// The whole field, its element marks kept, cut to `max` characters.
std::string whole(MMD* r, int16_t field, size_t max = 0xFFFF) {
  const char* t = field::fld_get(r, field, 0);
  std::string s = t ? std::string(t) : std::string();
  if (s.size() > max) s.resize(max);
  return s;
}

uint16_t name_flags(MMD* name) {
  uint16_t v = 0;
  std::memcpy(&v, field::fld_get(name, names::kFlags, 2), 2);
  return v;
}

// The record belongs to the customer file of its database.
bool is_customer(uint16_t db, MMD* r) {
  if (!store::is_record(r)) return false;
  const GBL* g = gbl();
  // The number kept in the global state is tried first, with the bound keeping db inside files[];
  // a 0 here leads to the lookup by name.
  uint16_t file = g && db <= kDatabases ? g->files[db].file_rcv.number : 0;
  if (!file) file = record::rec_file_number(db, "RCV");
  return file != 0 && store::header(r)->file == file;
}

// The NAME record whose search name begins with "STOCKORDER", 0 when none.
uint64_t stock_order_name(uint16_t db) {
  const uint16_t file = record::rec_file_number(db, "NAME");
  MMD* index = file ? indexes::idx_open(db, file, 2) : nullptr;
  if (!index) return 0;
  const size_t length = record::rec_key_length(index);
  // Zero-filled and at least 26 bytes long, so the ten-character comparison below stays inside the
  // buffer even when the index has shorter keys.
  std::vector<char> key(std::max<size_t>(length, 10) + 16, '\0');
  std::memcpy(key.data(), kStockOrder, std::min<size_t>(10, length));
  const uint64_t id = record::rec_find_from(db, index, key.data());
  nucleus::fremod(index);
  // The search may stop at a later key, which it leaves in the buffer, so the id counts only if
  // that key really begins with the wanted text.
  return id && strncasecmp(key.data(), kStockOrder, 10) == 0 ? id : 0;
}

std::string zip_text(std::string zip) {
  if (zip.size() > kZipMax) zip.resize(kZipMax);
  // Nine characters get a hyphen, "123456789" becoming "12345-6789"; a five-digit or already
  // hyphenated text passes unchanged.
  if (zip.size() == 9) zip.insert(5, "-");
  return zip;
}

// Row n of the end-user list from a NAME record; false for a name left out.
bool put_end_user(MMD* list, uint16_t n, uint64_t name_id) {
  const auto name = record::read_owned(0, name_id);
  // Nothing has been written to the list at this point, so after a false the caller can give the
  // same row number to the next name.
  if (!name || (name_flags(name.get()) & names::kFlagInactive)) return false;
  MMD* r = name.get();
  put_relation(list, 2, n, name_id);
  put(list, 2, n, text(r, names::kId));
  put(list, 3, n, whole(r, names::kName));
  char phone[kPhoneMax + 1] = {};
  const std::string digits = text(r, names::kPhone);
  using_::use_format(int32_t(kPhoneMax), kPhonePicture, phone, digits.c_str(), static_cast<const char*>(nullptr));
  put(list, 4, n, phone);
  put(list, 5, n, whole(r, names::kStreet));
  put(list, 6, n, text(r, names::kStreet, 2));
  put(list, 7, n, text(r, names::kCity));
  put(list, 8, n, text(r, names::kState));
  put(list, 9, n, zip_text(text(r, names::kZip)));
  return true;
}

// A request number: its text's leading integer, 0 when it has none.
int64_t request_number(MMD* list, int16_t field, uint16_t element) {
  const std::string t = text(list, field, element);
  const long long v = std::strtoll(t.c_str(), nullptr, 10);
  // The clamp keeps the paging arithmetic inside 64 bits: (page - 1) * size is at most about
  // 10^18, while int64_t reaches about 9.2 * 10^18.
  return std::clamp<long long>(v, -1000000000LL, 1000000000LL);
}

std::string quantity_text(double q) {
  char out[64];
  std::snprintf(out, sizeof out, "%.4f", q);
  std::string s(out);
  if (s.size() > kAvailableMax) s.resize(kAvailableMax);
  return s;
}

// Fields 4 to 9 hold as many elements (texts and relations apart) as there
// are rows; one row gets a dummy second row.
void fill_up(MMD* list, uint16_t rows) {
  for (int16_t f = kFirstAnswerField; f <= kLastAnswerField; ++f) {
    // With a single row, element 2 of each field gets both the dummy text and the dummy relation,
    // whether or not the row filled that field.
    if (rows == 1) {
      put(list, f, 2, kDummyText);
      put_relation(list, f, 2, kDummyRelation);
      continue;
    }
    if (rows == 0) continue;
    // Writing the last element stretches a field that counts short. The inventory list, for
    // example, puts no text into fields 8 and 9 and relations only into field 4, so with 5 rows
    // the gaps are filled by a write to element 5.
    if (field::fld_count(list, f) != rows) put(list, f, rows, kEmptyMark);
    if (field::fld_count_rels(list, f) != rows) put_relation(list, f, rows, 0);
  }
}

}  // namespace

uint8_t dealer_list_endusers(MMD* list) {
  if (!store::is_record(list)) return 0;
  const uint64_t dealer_id = field::fld_get_rel(list, 1, 1);
  if (!dealer_id) return 0;
  const uint16_t db = working_database();
  MMD* dealer = record::rec_read(db, dealer_id);
  if (!dealer) return 0;
  if (!is_customer(db, dealer)) {
    nucleus::fremod(dealer);
    return 0;
  }
  // Cleared only once the dealer has been read and found to be a customer; every return of 0 above
  // leaves the request as it came.
  record::rec_clear(list);
  uint16_t n = 0;
  // The stock name, when found and not inactive, takes row 1, ahead of the dealer's own end users.
  if (const uint64_t stock = stock_order_name(db); stock && put_end_user(list, uint16_t(n + 1), stock)) ++n;
  uint16_t end = 0;
  // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop; a 16-bit one would
  // wrap to 0.
  for (uint32_t e = 1; e <= 0xFFFF && n < 0xFFFF; ++e) {
    const uint64_t id = field::fld_get_rel_end(dealer, kEndUsers, uint16_t(e), &end);
    if (end) break;
    // n moves only when a row was written, so rows have no gaps: after a stock row, relations A,
    // 0, an inactive B and C give A row 2 and C row 3.
    if (id && put_end_user(list, uint16_t(n + 1), id)) ++n;
  }
  nucleus::fremod(dealer);
  return 1;
}

uint8_t dealer_list_inventory(MMD* list) {
  if (!store::is_record(list)) return 0;
  const uint64_t dealer_id = field::fld_get_rel(list, 1, 1);
  std::string prefix = rules::upper(text(list, 2).substr(0, kPrefixMax));
  const int64_t page = std::max<int64_t>(request_number(list, 3, 1), 1);
  // A size of 0 is allowed and yields no rows, only the match count.
  const int64_t size = std::max<int64_t>(request_number(list, 3, 2), 0);
  record::rec_clear(list);
  // For an all-blank prefix the search gives npos, and npos + 1 is 0, so the whole text goes; the
  // min in the next line handles the now empty string.
  prefix.erase(prefix.find_last_not_of(' ') + 1);
  prefix.erase(0, std::min(prefix.find_first_not_of(' '), prefix.size()));

  PWS* p = current_pws();
  const uint16_t db = working_database();
  const uint16_t file = record::rec_file_number(db, "INVENTORY");
  MMD* index = file ? indexes::idx_open(db, file, kDealerIndex) : nullptr;
  int64_t matches = 0;
  uint16_t rows = 0;
  if (index) {
    const size_t length = record::rec_key_length(index);
    // An empty prefix compares zero bytes and so matches every key, which lists the whole index; a
    // prefix longer than the key is compared only as far as the key reaches.
    const size_t compared = std::min(prefix.size(), length);
    std::vector<char> key(length + 16, '\0');
    std::memcpy(key.data(), prefix.data(), compared);
    for (uint64_t id = record::rec_find_from(db, index, key.data()); id;
         id = record::rec_step(db, index, key.data(), 1)) {
      // Keys come in index order and each step puts the new one in the buffer, so the first key
      // without the prefix ends the walk.
      if (std::memcmp(key.data(), prefix.data(), compared) != 0) break;
      const auto it = record::read_owned(0, id);
      if (!it) continue;
      const std::string codes = text(it.get(), item::kStatus);
      if (!string::str_list_has(codes.c_str(), "WEB") || string::str_list_has(codes.c_str(), "DRM,DORMANT")) continue;
      ++matches;
      // Goes on rather than stopping, because matches must cover the whole prefix for the totals
      // below. For page 3 of size 20, the first 40 matches are passed over here.
      if (matches <= (page - 1) * size || rows >= size || rows == 0xFFFF) continue;
      const double available = seedsales::sqty_dealer_available(p, db, id, dealer_id);
      if (available == 0) continue;
      const uint16_t n = ++rows;
      MMD* r = it.get();
      put_relation(list, 4, n, id);
      put(list, 4, n, text(r, item::kNumber));
      put(list, 5, n, quantity_text(available));
      put(list, 6, n, text(r, item::kDescription));
      put(list, 7, n, text(r, item::kVariety));
      std::string dealer_text = whole(r, item::kDealerText, kDealerTextMax);
      // Element marks inside the text are swapped so that it remains one element of field 16.
      std::replace(dealer_text.begin(), dealer_text.end(), '\xFF', '\xFE');
      put(list, 16, n, dealer_text);
    }
    nucleus::fremod(index);
  }
  // Rounds up: 41 matches at size 20 give (41 + 19) / 20 = 3 pages. The test for size also avoids
  // a division by zero.
  const int64_t pages = size > 0 ? (matches + size - 1) / size : 0;
  put(list, 3, 3, std::to_string(pages));
  put(list, 10, 1, std::to_string(matches));
  // Must follow the last row, since it compares each field's element count with the final number
  // of rows.
  fill_up(list, rows);
  return 1;
}

uint8_t dealer_list_all(MMD* list) {
  morph::morph_dealer_list(list);
  return 1;
}

// Lists not settled yet: each makes its text and answers true.
namespace {
uint8_t unsettled_list(const char* kind, const char* argument) {
  std::string t = std::string(kind) + (argument ? argument : "");
  t.erase(t.find_last_not_of(' ') + 1);
  return 1;
}
}  // namespace

uint8_t dealer_list_howpak(const char* a) { return unsettled_list("HOWPAK-", a); }
uint8_t dealer_list_treatment(const char* a) { return unsettled_list("TREATMENT-", a); }
uint8_t dealer_list_program(const char* a) { return unsettled_list("PROGRAM-", a); }
uint8_t dealer_list_cornsize(const char* a) { return unsettled_list("CORNSIZE-", a); }

}  // namespace seedstock
