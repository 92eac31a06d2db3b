// Filing a seed-inventory adjustment document: the period check, a document
// number no journal entry or process uses, the journal record, each line's
// movement and lot history, the ledger posting and the next number.
//
// Nothing is written until every check has passed: the count and arrays,
// the period, every line's lot and item read and locked (in id order, held
// to the end of the filing, so that the movements inside take their own
// counted turn), a next-number routine to reach, and posting amounts that fit
// 64 bits. A refused document returns 1.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <glpost/posting.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <seedstock/costs.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <store/buffer.h>
#include <win/kernel.h>
#include <zan/lock_keys.h>
#include <zan/messages.h>
#include "docnumbers.h"
#include "field_exports.h"
#include "glpost_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "screenvals_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"

namespace seedstock {
namespace {

// Each call that files a document builds one Filing, whose run copies the lines, settles the date
// and period, locks the records, checks the amounts, picks a number, moves the stock, posts to the
// ledger and advances the number. The journal record is written twice: first in pick_number,
// because posting needs its id, and again after the lines and the ledger relation are in it. Once
// the number is taken, later failures are reported by message and run still returns 0.
constexpr int kMaxLines = 1000;
constexpr int16_t kForgetDate = -1, kDoNothing = -2;
constexpr uint32_t kOutsideMessageFlags = zan::MSG_IMPORTANT | zan::MSG_NOLOG;
constexpr uint32_t kOutsideQuestionFlags = 0x420;
constexpr int16_t kScreenDate = 31, kScreenDescription = 41, kScreenNumber = 46, kScreenName = 49;
constexpr size_t kDateTextMax = 39, kNumberRoom = 40, kNumberChars = 30;
constexpr uint64_t kNumberLockWaitMs = 10000;
constexpr int kNumberTries = 10000;
constexpr size_t kShownRoom = 200;
constexpr uint16_t kPostingConstant = 8, kTransferKind = 6;
constexpr int64_t kScale = 10000;
constexpr const char* kOutside = "Date is outside current period";
constexpr const char* kNotFiled = " - document not filed";

uint8_t ask_noyes(const char* text) {
  static late::Import<uint8_t(uint32_t, char*, uint16_t, uint16_t)> imp("error", 3, "noyes");
  // The question routine takes a writable char*, so the text goes into a local copy.
  char buf[200] = {};
  copy_out(buf, sizeof buf, text);
  if (auto* f = imp.target()) return f(kOutsideQuestionFlags, buf, 0, 0);
  imp.record({std::to_string(kOutsideQuestionFlags), text, "0", "0"});
  // When the routine cannot be reached the answer is 0, which outside_period treats as a refusal.
  return 0;
}

// The next document number (incdoc); false while it cannot be reached or
// when it gives no new number.
bool next_number(std::string& number) {
  static late::Import<char*(char*)> imp("ledgerkit", 6, "incdoc");
  char buf[kNumberRoom] = {};
  copy_out(buf, sizeof buf, number);
  auto* f = imp.target();
  if (!f) {
    imp.record({number});
    return false;
  }
  f(buf);
  const std::string next(buf, strnlen(buf, sizeof buf));
  // An unchanged number means no progress; reporting false keeps pick_number from testing the same
  // number over and over.
  if (next == number) return false;
  number = next;
  return true;
}

bool next_number_reachable() {
  static late::Import<char*(char*)> imp("ledgerkit", 6, "incdoc");
  return imp.target() != nullptr;
}

uint16_t period_start() {
  static late::Import<uint16_t(uint16_t*)> imp("ledgerkit", 70, "GetPeriodDates");
  // The end date received here is dropped, as outside_period takes its end from the defaults
  // record. A start of 0 means no lower limit.
  uint16_t end = 0;
  if (auto* f = imp.target()) return f(&end);
  imp.record({});
  return 0;
}

void refuse(const std::string& text) { late::message(kOutsideMessageFlags, (text + kNotFiled).c_str()); }

// Takes `key`, waiting 1 ms at a time while another station holds it, for at
// most 10 seconds.
bool lock_waiting(uint16_t database, uint64_t key) {
  const uint64_t until = win::GetTickCount64() + kNumberLockWaitMs;
  for (;;) {
    if (record::rec_lock(database, key)) return true;
    // Only a lock held elsewhere is worth waiting for; any other error ends the attempt at once.
    // The lock is tried before the clock is looked at, so there is at least one attempt.
    if (record::rec_last_error() != store::ERR_LOCKED || win::GetTickCount64() >= until) return false;
    win::Sleep(1);
  }
}

// The record locks a filing holds, let go when it ends.
class HeldLocks {
 public:
  explicit HeldLocks(uint16_t database) : database_(database) {}
  ~HeldLocks() {
    // Released in the reverse of the order taken.
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
      record::rec_unlock(database_, *it);
  }
  // A copy would unlock the same keys a second time.
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;
  bool take(uint64_t key) {
    if (!lock_waiting(database_, key)) return false;
    // Kept only after the lock succeeded, so the destructor never releases a key this filing did
    // not get.
    keys_.push_back(key);
    return true;
  }

 private:
  uint16_t database_;
  std::vector<uint64_t> keys_;
};

// value x unit cost (both with 4 implied decimals) in cents, halves away
// from zero; false when it does not fit 64 bits.
bool cents(int64_t quantity, int64_t unit_cost, int64_t* out) {
  // Each factor is scaled by 10,000, so the product is scaled by 10^8 and cents need a division by
  // 10^6. For 2.5 at 1.2345: 25,000 * 12,345 = 308,625,000, plus half the divisor is 309,125,000,
  // giving 309 cents.
  constexpr __int128 kDivisor = __int128(kScale) * kScale / 100;
  const __int128 p = __int128(quantity) * unit_cost;
  const __int128 half = kDivisor / 2;
  // Division truncates toward zero, so a negative product is rounded as a positive one and
  // negated: -1,500,000 gives -2, just as 1,500,000 gives 2.
  const __int128 c = p >= 0 ? (p + half) / kDivisor : -((-p + half) / kDivisor);
  if (c > INT64_MAX || c < INT64_MIN) return false;
  *out = int64_t(c);
  return true;
}

int64_t whole_text_value(MMD* r, int16_t field) {
  int64_t v = 0;
  // The text is already scaled by 10,000, hence 0 places; one that cannot be read counts as 0.
  return docs::fixed_of(text(r, field), 0, &v) ? v : 0;
}

// Quantities and costs carry 4 implied decimals. moved is new minus old and may be negative: from
// 10 to 7.5 it is -25,000. A lot of 0 means the line concerns the item alone.
struct Line {
  uint64_t item = 0, lot = 0;
  int64_t old_quantity = 0, new_quantity = 0, unit_cost = 0, moved = 0;
  std::string unit;
};

class Filing {
 public:
  Filing(PWS* p, SEED_STATE* s) : p_(p), s_(s), db_(p->database), locks_(p->database) {}

  int32_t run(int16_t n, const uint64_t* items, const uint64_t* lots, const int64_t* old_q, const int64_t* new_q,
              const int64_t* costs, const uint64_t* defaults, const uint64_t* offsets, const char* units,
              const char* package);

 private:
  bool outside_period();
  bool lock_lines();
  bool amounts_fit();
  bool pick_number();
  void move_line(size_t i, uint16_t element);
  void keep_lot_history(const Line& l);
  void post();
  void save_next_number();
  MMD* screen() const { return p_->screen_rec; }

  PWS* p_;
  SEED_STATE* s_;
  uint16_t db_;
  // Let go by the destructor, so every return from run releases them, including the refusals.
  HeldLocks locks_;
  std::vector<Line> lines_;
  std::string package_;
  uint64_t default_accounts_[2] = {}, offset_accounts_[2] = {};
  std::string number_;
  // Also held in s_->doc_record while the filing runs. run frees it when no number is found and
  // otherwise passes it to rec_write_release.
  MMD* journal_ = nullptr;
  uint64_t journal_id_ = 0;
  std::vector<cost_entry> costs_;
};

int32_t Filing::run(int16_t n, const uint64_t* items, const uint64_t* lots, const int64_t* old_q,
                    const int64_t* new_q, const int64_t* costs, const uint64_t* defaults, const uint64_t* offsets,
                    const char* units, const char* package) {
  if (n < 0 || n > kMaxLines) {
    refuse("Line count " + std::to_string(n) + " is not accepted");
    return 1;
  }
  // A document of no lines may come with null arrays.
  if (n > 0 && (!items || !lots || !old_q || !new_q || !costs)) {
    refuse("Document lines missing");
    return 1;
  }
  const std::string letters = units ? units : "";
  for (int i = 0; i < n; ++i) {
    Line l{items[i], lots[i], old_q[i], new_q[i], costs[i], 0, ""};
    const size_t at = size_t(2) * size_t(i);
    l.unit = at < letters.size() && letters[at] != ' ' ? std::string(1, letters[at]) : "L";
    if (__builtin_sub_overflow(l.new_quantity, l.old_quantity, &l.moved)) {
      refuse("Line " + std::to_string(i + 1) + ": quantity out of range");
      return 1;
    }
    lines_.push_back(l);
  }
  package_ = package ? package : "";
  if (defaults) std::copy(defaults, defaults + 2, default_accounts_);
  if (offsets) std::copy(offsets, offsets + 2, offset_accounts_);

  // 1. The document date, read once per screen.
  if (s_->doc_day == 0) {
    // A doc_day of 0 means not read yet. Day and text are stored together because the period check
    // uses the one and the lot history the other; both last over later filings until pseed_fileit
    // is told to forget them.
    const std::string t = text(screen(), kScreenDate).substr(0, kDateTextMax);
    s_->doc_day = string::str_to_day(t.c_str());
    copy_out(s_->doc_day_text, sizeof s_->doc_day_text, t);
  }
  // 2. The period.
  if (outside_period()) return 1;
  // Locks come first, so amounts_fit reads the item costs while this filing holds the items.
  if (!lock_lines() || !amounts_fit()) return 1;
  if (!next_number_reachable()) {
    refuse("No new document number");
    return 1;
  }
  // 3. The journal record; a module left from an earlier filing goes.
  const uint16_t gj_file = document_file(db_, "GJ");
  // Whatever doc_record still points to is freed here, so a path that frees the record itself must
  // also null the pointer.
  if (s_->doc_record) nucleus::fremod(s_->doc_record);
  s_->doc_record = nullptr;
  s_->doc_link_id = 0;
  journal_ = gj_file ? record::rec_new(db_, gj_file) : nullptr;
  if (!journal_) {
    refuse("No journal file");
    return 1;
  }
  s_->doc_record = journal_;
  // 5, 6. Number and first write, under the number lock.
  if (!pick_number()) {
    // Freed and cleared together; a pointer left in the state would be freed again by the next
    // filing.
    nucleus::fremod(journal_);
    s_->doc_record = nullptr;
    return 1;
  }
  // 7. The lines.
  costs_.assign(costs::kEntries, cost_entry{});
  for (size_t i = 0; i < lines_.size(); ++i) move_line(i, uint16_t(i + gj::kFirstLine));
  // 8, 9. Posting, and the journal record written.
  post();
  // Lines have been moved and posted by now, so a failed write is only reported. The record is not
  // used after this call, and the state's pointer to it is cleared next.
  if (!record::rec_write_release(db_, journal_))
    late::message(zan::MSG_IMPORTANT, ("Journal record " + number_ + " could not be written").c_str());
  s_->doc_record = nullptr;
  s_->doc_link_id = 0;
  // 10. The next number.
  save_next_number();
  return 0;
}

bool Filing::outside_period() {
  const uint16_t day = s_->doc_day;
  const uint16_t start = period_start();
  MMD* defaults = record::rec_read_oneofakind(db_, kDefaultsRecord);
  const std::string end_text = text(defaults, kDefaultsField, kPeriodEnd);
  if (defaults) nucleus::fremod(defaults);
  const uint16_t end = end_text.empty() ? 0 : string::str_to_day(end_text.c_str());
  // Both limits are inclusive, and one that is 0 is not applied. With start 100 and end 130, days
  // 100 and 130 pass while 99 and 131 are outside.
  if (!((start && day < start) || (end && day > end))) return false;
  GBL* g = gbl();
  // With this option set an outside date is refused outright; without it the user decides, and
  // only an answer of 1 lets the filing go on.
  if (g && (load_word(g->options) & OPT_PERIOD_CHECK)) {
    late::message(kOutsideMessageFlags, kOutside);
    set_bits(p_->flags[0], F0_STAY);
    return true;
  }
  if (ask_noyes((std::string(kOutside) + " - file anyway").c_str()) == 1) return false;
  set_bits(p_->flags[0], F0_STAY);
  return true;
}

// Every line's lot and item, read and locked in id order before anything is
// written; the locks stay to the end of the filing.
bool Filing::lock_lines() {
  const uint16_t items = item_file(db_), lots = lot_file(db_);
  struct Need {
    uint64_t id;
    uint16_t file;
    size_t line;
  };
  std::vector<Need> need;
  for (size_t i = 0; i < lines_.size(); ++i) {
    need.push_back({lines_[i].item, items, i});
    if (lines_[i].lot) need.push_back({lines_[i].lot, lots, i});
  }
  // One common order for all filings keeps two stations that share records from each holding what
  // the other waits for.
  std::stable_sort(need.begin(), need.end(), [](const Need& a, const Need& b) { return a.id < b.id; });
  const Need* last = nullptr;
  for (const Need& x : need) {
    // A record named by several lines is locked and read once.
    if (last && x.id == last->id && x.file == last->file) continue;
    last = &x;
    // Ids of 0 sort to the front, and only items can have them here, so a line without an item is
    // refused before any lock is taken.
    if (!x.id) {
      refuse("Line " + std::to_string(x.line + 1) + ": no item");
      return false;
    }
    bool ok = locks_.take(x.id);
    if (ok) {
      // Read after locking, merely to prove that the id exists in the expected file; the contents
      // are not kept.
      MMD* r = record::rec_read_file(db_, x.id, x.file);
      ok = r != nullptr;
      if (r) nucleus::fremod(r);
    }
    if (!ok) {
      // For a lot the message shows item and lot; for an item the lot is passed as 0, so only the
      // item's number appears.
      uint64_t item = lines_[x.line].item, lot = x.file == lots ? x.id : 0;
      char shown[kShownRoom] = {};
      dspsedinventory(&item, &lot, shown);
      refuse("Line " + std::to_string(x.line + 1) + ": its " + (x.file == lots ? "lot " : "item ") + shown +
             " is in use at another station or cannot be read");
      return false;
    }
  }
  return true;
}

bool Filing::amounts_fit() {
  // 128 bits hold the sum of 1,000 amounts of 64 bits, so the range can be tested once after the
  // loop.
  __int128 total = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    int64_t cost = l.unit_cost;
    // A line without a cost takes the item's own. post applies the same rule, and the two must
    // agree or this check covers other amounts than those posted.
    if (!cost) {
      const auto it = record::read_owned(0, l.item);
      cost = whole_text_value(it.get(), item::kUnitCost);
    }
    int64_t c = 0;
    if (!cents(l.moved, cost, &c)) {
      refuse("Line " + std::to_string(i + 1) + ": amount out of range");
      return false;
    }
    total += c;
  }
  // The lower limit is -INT64_MAX because post negates the total, and the negative of INT64_MIN
  // does not fit.
  if (total > INT64_MAX || total < -INT64_MAX) {
    refuse("Document total out of range");
    return false;
  }
  return true;
}

// Steps 5 and 6: a number no journal entry and no process uses, and the
// journal record written with it, under the library's number lock.
bool Filing::pick_number() {
  number_ = text(screen(), kScreenNumber);
  if (!lock_waiting(db_, zan::kSeedDocumentNumberLock)) {
    refuse("Document numbers are in use at another station");
    return false;
  }
  bool ok = true;
  for (int tries = 0; ok; ++tries) {
    // A number moved on for one file may be in use in the other, so passes repeat until one
    // changes nothing. If GJ has 100 and PROCESS has 101, the first pass reaches 102 and the
    // second tests it against both files.
    bool moved = false;
    for (const char* file : {"GJ", "PROCESS"})
      while (ok && docs::find_by_number(db_, file, number_, kNumberChars)) {
        ok = tries < kNumberTries && next_number(number_);
        moved = true;
      }
    if (!moved) break;
  }
  if (ok) {
    // The screen shows the number actually taken, even if the write below fails.
    field::fld_put(screen(), kScreenNumber, 1, number_.c_str());
    const uint16_t transfer = gj::kTransfer;
    ok = field::fld_put(journal_, gj::kNumber, 1, number_.c_str()) &&
         field::fld_put(journal_, gj::kDescription, 1, text(screen(), kScreenDescription).c_str()) &&
         field::fld_put_bytes(journal_, gj::kFixedFlags, 2, &transfer, 2);
    journal_id_ = ok ? record::rec_write(db_, journal_) : 0;
    s_->doc_link_id = journal_id_;
    if (!journal_id_) refuse("Journal record " + number_ + " could not be written");
  } else {
    refuse("No new document number after " + number_);
  }
  // Held until the journal record is written; released earlier, another station could find the
  // same number still free.
  record::rec_unlock(db_, zan::kSeedDocumentNumberLock, 0);
  // ok remains true when only the write failed, so the id is tested as well.
  return ok && journal_id_;
}

void Filing::move_line(size_t i, uint16_t e) {
  const Line& l = lines_[i];
  put_relation(journal_, gj::kRelItem, e, l.item);
  put_relation(journal_, gj::kRelLot, e, l.lot);
  field::fld_put(journal_, gj::kQuantity, e, std::to_string(l.moved).c_str());
  field::fld_put(journal_, gj::kUnit, e, l.unit.c_str());
  field::fld_put(journal_, gj::kPackage, e, package_.c_str());

  // The movement is made on the lot when the line has one, otherwise on the item.
  const uint64_t record_id = l.lot ? l.lot : l.item;
  cost_entry* entry = nullptr;
  double q = double(l.moved) / kScale, cost = double(l.unit_cost) / kScale;
  GetCostArray(db_, record_id, costs_.data(), &entry, q, l.unit_cost / kScale != 0 ? 1 : 0);
  // Converts q and cost in place to the stock unit, so GetCostArray above works with the line's
  // figures and the entry below gets the converted ones.
  seedsales::sqty_to_stock(&q, &cost, l.unit.c_str(), record_id, nullptr, package_.c_str());
  if (entry) {
    entry->moved_quantity = q;
    entry->moved_unit_cost = cost;
    // Each bucket gets its share of the value: 10 units at 2.00 with a share of 0.25 give 5.00.
    // Buckets with no share keep what they had.
    for (int k = 0; k < costs::kBuckets; ++k)
      if (entry->share[k] != 0) entry->moved_cost[k] = cost * q * entry->share[k];
    // seedinvmod takes pointers to changeable ids, so it gets copies and the line keeps its own.
    uint64_t item_id = l.item, lot_id = l.lot;
    seedinvmod(0, &item_id, &lot_id, entry, "", l.unit.c_str(), package_.c_str());
  }
  {
    const auto it = record::read_owned(0, l.item);
    const std::string description = text(it.get(), item::kDescription) + ", " + text(it.get(), item::kVariety);
    field::fld_put(journal_, gj::kDescription, e, description.c_str());
  }
  field::fld_put(journal_, gj::kUnitCost, e, std::to_string(l.unit_cost).c_str());
  if (l.lot) keep_lot_history(l);
}

// The lot's history gets the line's quantities and date, and its unit cost
// is brought to the line's (the difference into bucket 2, else bucket 1).
void Filing::keep_lot_history(const Line& l) {
  MMD* lot = record::rec_read_lock(db_, l.lot);
  if (!lot) return;
  // Copies, because the conversion to the stock unit changes them in place.
  int64_t now = l.new_quantity, before = l.old_quantity;
  seedsales::sqty_to_stock_fixed(&now, l.unit.c_str(), l.lot, lot, package_.c_str());
  seedsales::sqty_to_stock_fixed(&before, l.unit.c_str(), l.lot, lot, package_.c_str());
  // The three history fields each gain a first element, so newest comes first and equal element
  // numbers describe the same adjustment.
  field::fld_add_before(lot, lot::kAdjustNew, 1, std::to_string(now).c_str());
  field::fld_add_before(lot, lot::kAdjustOld, 1, std::to_string(before).c_str());
  field::fld_add_before(lot, lot::kAdjustDate, 1, s_->doc_day_text);
  const int64_t present = whole_text_value(lot, lot::kUnitCost);
  if (present != l.unit_cost) {
    // Bucket and unit cost change by the same amount. From 12,000 to 15,000 the difference is
    // 3,000: a bucket 2 of 5,000 becomes 8,000, while an empty bucket 2 leaves the 3,000 to bucket
    // 1.
    const int64_t difference = l.unit_cost - present;
    const int16_t bucket = whole_text_value(lot, lot::kCost1 + 1) != 0 ? int16_t(lot::kCost1 + 1) : lot::kCost1;
    field::fld_put(lot, bucket, 1, std::to_string(whole_text_value(lot, bucket) + difference).c_str());
    field::fld_put(lot, lot::kUnitCost, 1, std::to_string(l.unit_cost).c_str());
  }
  record::rec_write_release(db_, lot);
}

void Filing::post() {
  // The table holds one row per line, then a balancing row, then an end marker.
  std::vector<tj_line> table;
  __int128 total = 0;
  bool fits = true;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    const auto it = record::read_owned(0, l.item);
    const auto lt = record::read_owned(0, l.lot);
    const int64_t cost = l.unit_cost ? l.unit_cost : whole_text_value(it.get(), item::kUnitCost);
    int64_t amount = 0;
    fits = fits && cents(l.moved, cost, &amount);
    uint64_t inventory = relation(lt.get(), lot::kRelInventoryAccount);
    uint64_t offset = relation(lt.get(), lot::kRelOffsetAccount);
    // The lot's accounts win, the item's fill whichever is missing, and the call's default
    // accounts come last. Each side is settled by itself, so a lot's inventory account can be
    // paired with the item's offset account.
    if (!inventory || !offset) {
      if (!inventory) inventory = relation(it.get(), item::kRelInventoryAccount);
      if (!offset) offset = relation(it.get(), item::kRelOffsetAccount);
    }
    if (!inventory) inventory = default_accounts_[0];
    if (!offset) offset = default_accounts_[1];
    table.push_back(tj_line{amount, inventory, offset, {}});
    total += amount;
    field::fld_put(journal_, gj::kLineNumber, uint16_t(i + gj::kFirstLine), std::to_string(i + 1).c_str());
  }
  fits = fits && total <= INT64_MAX && total >= -INT64_MAX;
  // The row that balances the lines: amounts of 500 and -200 total 300, so it carries -300 and the
  // table adds up to zero.
  table.push_back(tj_line{-int64_t(total), offset_accounts_[0], offset_accounts_[1], {}});
  // The balancing row is numbered too; after three lines it is number 4.
  field::fld_put(journal_, gj::kLineNumber, uint16_t(lines_.size() + gj::kFirstLine),
                 std::to_string(lines_.size() + 1).c_str());
  // The marker stands in the account column and must be the last row, since the request passes no
  // row count.
  table.push_back(tj_line{0, kTjEndOfTable, 0, {}});

  uint64_t counterparty = 0;
  const std::string name = text(screen(), kScreenName);
  GBL* g = gbl();
  const APP_FILES* t = g && db_ >= 1 && db_ <= kDatabases ? &g->files[db_] : nullptr;
  // A blank name, or one not found, leaves the counterparty 0 and does not stop the posting.
  if (!name.empty() && t)
    counterparty = docs::find_by_text(db_, t->file_name.number, t->file_name.idx_open[0], 1, name);
  // Only a pointer to the rows goes into the request, so table must stay unchanged until tj_post
  // returns.
  const tj_request request{counterparty, journal_id_, kPostingConstant, s_->doc_day, kTransferKind, table.data(),
                           nullptr};
  const uint64_t entry = fits && t ? glpost::tj_post(db_, t->file_tj.number, &request) : 0;
  // The relation is put into the journal record in memory; run writes it afterwards.
  if (entry) put_relation(journal_, gj::kRelJournal, 1, entry);
  else
    late::message(zan::MSG_IMPORTANT,
                  ("Document " + number_ + " was filed but could not be posted to the ledger").c_str());
}

// Step 10: the screen's next number, kept where the station keeps it.
void Filing::save_next_number() {
  std::string next = number_;
  // Without a further number, the screen and the stored values stay as they are.
  if (!next_number(next)) return;
  field::fld_put(screen(), kScreenNumber, 1, next.c_str());
  GBL* g = gbl();
  const char* station = g ? g->station_id : "";
  char kept[200] = {};
  // The number goes back where the station already keeps one: first "iat187", then "ic". If both
  // are empty it is stored under "gj".
  screenvals::mscr_get_value(db_, "iat187", "07", 0, station, kept);
  if (kept[0]) {
    screenvals::mscr_put_value(db_, "iat187", "07", 0, station, next.c_str());
    return;
  }
  screenvals::mscr_get_value(db_, "ic", "no", 0, station, kept);
  screenvals::mscr_put_value(db_, kept[0] ? "ic" : "gj", "no", 0, station, next.c_str());
}

}  // namespace

int32_t pseed_fileit(int32_t count, const uint64_t* items, const uint64_t* lots, const int64_t* old_quantities,
                     const int64_t* new_quantities, const int64_t* unit_costs, const uint64_t* default_accounts,
                     const uint64_t* offset_accounts, const char* units, const char* package) {
  SEED_STATE* s = ensure_state();
  PWS* p = current_pws();
  // Only the low 16 bits count, read as signed, so 65,535 and -1 both mean "forget the date".
  const auto n = int16_t(uint16_t(uint32_t(count) & 0xFFFF));
  if (n == kForgetDate) {
    if (s) {
      // A day of 0 makes the next filing read the date from the screen again.
      s->doc_day = 0;
      s->doc_day_text[0] = '\0';
    }
    return 0;
  }
  if (n == kDoNothing) return 0;
  // Everything after this point relies on the session, the state and a screen record being
  // present.
  if (!p || !s || !p->screen_rec) return 1;
  Filing f(p, s);
  return f.run(n, items, lots, old_quantities, new_quantities, unit_costs, default_accounts, offset_accounts, units,
               package);
}

}  // namespace seedstock
