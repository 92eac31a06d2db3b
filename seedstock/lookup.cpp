// getsedinv: a typed item-and-lot text to the item and lot ids, the text
// made canonical, the checks of the lot against the item, and the panel.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <zan/keys.h>
#include "field_exports.h"
#include "internal.h"
#include "invdir.h"
#include "lookup.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "seedstock_exports.h"

namespace seedstock {
namespace {

// Turns the text typed in a field into an item id and a lot id. lookup splits it at the first "."
// and sends the item part, then the lot part, through Lookup::resolve, which searches the indexes
// or, for a text with wildcards, opens the directory. Both runs share the same code and differ by
// SEED_STATE.lot_mode. The item comes first because its id, kept in typed_item_id, narrows the
// search for the lot. Once the parts are resolved, the closure finish sets the look-up flags, the
// event and the caller's ids.
constexpr size_t kPartMax = 80, kFieldMax = 199;
// Look-up flags (the first argument).
constexpr uint32_t kKeepItemPart = 0x8, kNoWrite = 0x100, kAnyItemLot = 0x800, kKeepGivenItem = 0x1000;
// kNoWrite2 has the same effect here as kNoWrite. kQuiet leaves out the offer to add a record, the
// duplicate check and the panel; kKeysOnly keeps the look-up from ever opening the directory.
constexpr uint32_t kEmptyAccepted = 0x2000, kNoWrite2 = 0x8000, kQuiet = 0x10000, kKeysOnly = 0x20000;
constexpr uint32_t kFirstIndexOnly = 0x40000, kLotRequired = 0x40000000;

// The length of the text segment each searched index begins with (as the
// company schema defines them); the lot's second index begins with the item.
constexpr size_t kItemSegment[9] = {0, 20, 30, 30, 0, 30, 30, 30, 30};
// Serves both lot indexes; in the second one the number follows the 8 bytes of the item id.
constexpr size_t kLotNumberSegment = 40;

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Only s is put in upper case, so tail must be given in capitals.
bool ends_with_nocase(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && rules::upper(s.substr(s.size() - n)) == tail;
}

// A setting of DEFAULTS read once per process.
std::string setting_once(std::once_flag& once, std::string& value, const char* key, const char* fallback = nullptr) {
  // The flag and the string belong together and must be static in the caller. A setting changed
  // later is not seen until the process starts again. The fallback key is read only when the first
  // one is blank.
  std::call_once(once, [&] {
    value = setting(nullptr, key);
    if (fallback && rules::trim(value).empty()) value = setting(nullptr, fallback);
  });
  return value;
}

bool lot_optional_with_nsd() {
  static std::once_flag once;
  static std::string v;
  return rules::setting_yes(setting_once(once, v, "LOTOPTIONALWITHNSD"));
}

bool check_duplicate_lots() {
  static std::once_flag once;
  static std::string v;
  const std::string s = rules::trim(setting_once(once, v, "CHECK_FOR_DUP_LOTS", "CHECKFORDUPLOTS"));
  return !s.empty() && (s[0] == 'Y');
}

// The different locations the package rows of a lot name.
size_t row_locations(MMD* l) {
  // A set counts a repeated place once: "BAG:A1", "BOX:A1" and "BAG:B2" make 2. Rows without a ":"
  // or with nothing after it do not count.
  std::set<std::string> places;
  for (const std::string& row : list(l, lot::kPackRows)) {
    const size_t colon = row.find(':');
    if (colon == std::string::npos) continue;
    const std::string place = rules::trim(row.substr(colon + 1));
    if (!place.empty()) places.insert(place);
  }
  return places.size();
}

// The working data of one lookup call; st and p are checked for null before it is built. Its
// methods read lot_mode from the shared state while they run, so the caller has to set it before
// each resolve.
struct Lookup {
  SEED_STATE* st;
  PWS* p;
  uint16_t db;
  uint32_t flags;
  GBL* g = gbl();
  // Holding the shared pointer keeps this set of settings alive and the same for the whole
  // look-up.
  std::shared_ptr<const Settings> set = settings();
  bool dormant_asked = false;

  bool lot_mode() const { return st->lot_mode != 0; }

  // The lot directory on a text: the picked row's id, 0 when none.
  uint64_t directory(const std::string& text) { return INVDIR(p, db, flags, text.c_str()); }

  // Every entry of the index whose leading bytes are `prefix` and whose
  // text segment then matches `text` (exactly, or as its beginning with
  // `star`), in key order; `visit` returns false to stop.
  template <class F>
  void walk(MMD* index, const std::string& prefix, const std::string& text, size_t segment, bool star, F visit) {
    // The search key is prefix, text and then zero bytes, the lowest key that can match, so the
    // walk begins at the first candidate. The text is cut to the segment because the index holds
    // no more of it.
    const std::string t = text.substr(0, segment);
    std::vector<uint8_t> key(size_t(record::rec_key_length(index)) + 16, 0);
    std::memcpy(key.data(), prefix.data(), prefix.size());
    std::memcpy(key.data() + prefix.size(), t.data(), t.size());
    for (uint64_t id = record::rec_find_from(db, index, key.data()); id;
         id = record::rec_step(db, index, key.data(), 1)) {
      if (std::memcmp(key.data(), prefix.data(), prefix.size()) != 0) return;
      const uint8_t* seg = key.data() + prefix.size();
      // Keys come in order, so the first one that no longer begins with the text ends the walk.
      if (std::memcmp(seg, t.data(), t.size()) != 0) return;
      // Without a star the text must end here: "A12" does not take "A123". A text that fills the
      // segment has no following byte to test.
      if (!star && t.size() < segment && seg[t.size()] != 0) return;
      if (!visit(id, seg)) return;
    }
  }

  // True means the record is passed over. A dormant item is passed over unless dormant records
  // were asked for. A dormant lot is also let through when the searched text, including its "*",
  // equals the typed part and has at least dormant_length characters.
  bool dormant(MMD* r, const std::string& searched, const std::string& part) const {
    if (dormant_asked) return false;
    if (!has_code(r, lot_mode() ? lot::kStatus : item::kStatus, "DRM")) return false;
    if (!lot_mode()) return true;
    return int(searched.size()) < set->dormant_length || rules::upper(searched) != rules::upper(part);
  }

  // INVDSP: the key look-up over the indexes.
  uint64_t key_lookup(const std::string& part_in) {
    const std::string part = part_in;
    std::string text = part;
    // With an item known only its lots are searched; with 0 the lot number is searched across all
    // items.
    uint64_t known = lot_mode() ? st->typed_item_id : 0;
    bool base_tried = false, shortened = false, first_lot_search = lot_mode();
    // Each pass without a match widens the text: "A123", "A123*", "A12*", "A1*", "A*", then 0.
    // Parts are cut to 80 characters, so the search runs out of text well before 200 passes.
    for (int pass = 0; pass < 200; ++pass) {
      bool star = !text.empty() && text.back() == '*';
      std::string bare = star ? text.substr(0, text.size() - 1) : text;
      // The first lot pass also takes longer numbers that begin with the text. With an item known
      // an equal number still wins, because its key sorts ahead of the longer ones.
      if (first_lot_search && !star) star = true;
      std::vector<std::pair<MMD*, size_t>> indexes;
      std::string prefix;
      if (lot_mode()) {
        if (known) {
          // The second index begins with the item id as its bytes lie in memory, so this prefix
          // confines the walk to the lots of one item.
          prefix.assign(reinterpret_cast<const char*>(&known), 8);
          if (MMD* ix = lot_index(db, 2)) indexes.push_back({ix, kLotNumberSegment});
        } else if (MMD* ix = lot_index(db, 1)) {
          indexes.push_back({ix, kLotNumberSegment});
        }
      } else {
        // The order counts, since an exact match or an ambiguous text in an earlier index ends the
        // search before the later ones are asked. Index 4 has no text segment and is left out.
        for (int n : {1, 2, 3, 5, 6, 7, 8}) {
          if (n == 7 && skips_seventh_index(*set, p)) continue;
          if (MMD* ix = item_index(db, n)) indexes.push_back({ix, kItemSegment[n]});
        }
      }
      const std::string searched = star ? bare + "*" : bare;
      uint64_t candidate = 0;
      bool any = false;
      for (const auto& [index, segment] : indexes) {
        int matches = 0;
        uint64_t single = 0, exact = 0;
        bool handed_in = false, several = false;
        std::set<uint64_t> seen;
        walk(index, prefix, bare, segment, star, [&](uint64_t id, const uint8_t*) {
          if (!seen.insert(id).second) return true;  // one record, several keys
          const auto r = record::read_owned(0, id);
          // Records passed over here are not counted, so one live and one dormant match still make
          // a single match.
          if (!r || dormant(r.get(), searched, part)) return true;
          ++matches;
          if (lot_mode()) {
            if (known && rules::upper(text_of(r.get(), lot::kNumber)) == bare &&
                relation(r.get(), lot::kRelItem) == known) {
              exact = id;
              // The all-ones id is a marker and no record: the lot matches exactly but lies in two
              // or more places, so the directory has to settle which one is meant.
              if (set->show_pak_location && row_locations(r.get()) >= 2) exact = ~uint64_t(0);
              return false;
            }
          } else if (text_of(r.get(), item::kNumber) == bare) {
            exact = id;
            return false;
          }
          // Noted before the count below is tested, so the item handed in is recognised even when
          // it is the second match.
          if (!lot_mode() && id == st->typed_item_id && st->typed_item_id) handed_in = true;
          if (matches == 1) single = id;
          // Two different records already make the text ambiguous; the walk need not count
          // further.
          if (matches >= 2) {
            several = true;
            return false;
          }
          return true;
        });
        if (exact == ~uint64_t(0)) return pick_from_directory(part);
        if (exact) {
          set_lookup_flags(g, LOOKUP_EXACT);
          return exact;
        }
        if (matches == 0) {
          if (flags & kFirstIndexOnly) {
            // Leaving the loop with nothing found leads to the try with the base item below, which
            // would be lost by returning 0 here.
            if (lot_mode() && known && !base_tried) break;
            return 0;
          }
          continue;
        }
        any = true;
        if (handed_in) {
          set_lookup_flags(g, LOOKUP_EXACT);
          if (st->normal_mode) return pick_from_directory(part);
          return st->typed_item_id;
        }
        // Even a single match goes to the directory once the text was shortened, because it fits
        // only a part of what was typed. The directory gets the typed part, not the shortened one.
        if (several || shortened) {
          if (p->event == zan::kEventQuit || (flags & kKeysOnly)) return 0;
          return pick_from_directory(part);
        }
        set_lookup_flags(g, LOOKUP_EXACT);
        // Outside normal mode the first single match settles the search. In normal mode the other
        // indexes are still asked, and an exact match or several matches there take precedence
        // over the candidate.
        if (!st->normal_mode) return single;
        if (!candidate) candidate = single;
      }
      if (any) {
        if (candidate && lot_mode() && set->show_pak_location) {
          const auto r = record::read_owned(0, candidate);
          // One named place is enough here, while an exact match goes to the directory only from
          // two places on.
          if (r && row_locations(r.get()) >= 1) return pick_from_directory(part);
        }
        return candidate;
      }
      first_lot_search = false;
      // No match: the base item, then a "*", then shorter texts.
      if (lot_mode() && known && !base_tried) {
        // A lot may be filed under the base item, so the typed text is tried there once before it
        // is widened. From then on the passes stay with the base item, as known is not set back.
        base_tried = true;
        const auto it = record::read_owned(0, known);
        const uint64_t base = relation(it.get(), item::kRelBaseItem);
        if (base) {
          known = base;
          text = part;
          continue;
        }
      }
      if (bare.empty() || (flags & kKeysOnly)) return 0;
      if (!star_in(text)) {
        text += "*";
      } else if (bare.size() >= 2) {
        text = bare.substr(0, bare.size() - 1) + "*";
        shortened = true;
      } else {
        return 0;
      }
    }
    return 0;
  }

  static bool star_in(const std::string& s) { return s.find('*') != std::string::npos; }
  static std::string text_of(MMD* r, int16_t f) { return seedstock::text(r, f); }

  uint64_t pick_from_directory(const std::string& part) {
    if (p->event == zan::kEventQuit || (flags & kKeysOnly)) return 0;
    return directory(part);
  }

  // The record's number, or the offer to add one.
  std::string canonical(uint64_t id) {
    if (id) {
      // The state owns the record last found; it is released before the pointer is replaced.
      if (st->found_record) nucleus::fremod(st->found_record);
      st->found_record = record::rec_read(db, id);
      MMD* r = st->found_record;
      // In lot mode this is the item the lot belongs to, which lookup reads right after the
      // resolve to compare it with the typed item.
      st->item_id = lot_mode() ? relation(r, lot::kRelItem) : id;
      return seedstock::text(r, 1).substr(0, 99);
    }
    if (!(flags & kQuiet) && !(flag_word(p, 1) & F1_NO_OFFER)) {
      const bool lot = lot_mode();
      // A yes opens the entry screen and stores the field and row to return to. A new lot also
      // gets the item's id as its relation. The flag set last keeps lookup from demanding a lot
      // while one is being added.
      if (ask_no_yes(flags | 0x100420, lot ? "Add a new lot now" : "Add a new variety now")) {
        p->relation = lot ? (st->typed_item_id ? st->typed_item_id : st->item_id) : 0;
        p->return_field = p->field;
        p->return_row = p->row;
        screen::scrn_open(1, 1, 0, lot ? "LOT" : "INVENTORY");
        set_flag(p, 8, F8_ADDING_LOT);
      }
    }
    // A lot that was not found leaves the item id in place; only a failed item search clears it.
    if (!lot_mode()) st->item_id = 0;
    return {};
  }

  // resolve_part: one part to a record id; the part becomes its canonical
  // text.
  uint64_t resolve(std::string& part) {
    // Cleared first so that quantities from an earlier pick cannot pass for those of this part.
    st->found_quantity = 0;
    st->found_committed = 0;
    uint64_t id;
    if ((flags & kKeysOnly) || part.find_first_of("?*") == std::string::npos) {
      id = key_lookup(part);
      // Keeps the lot as it was typed, before the canonical number replaces it in part.
      if (lot_mode()) copy_out(st->typed_lot, 99, part);
      else st->typed_lot[0] = '\0';
    } else {
      if (p->event == zan::kEventQuit) {
        clear_flag(p, 10, F10_WORLDWIDE);
        return 0;
      }
      id = directory(part);
    }
    clear_flag(p, 10, F10_WORLDWIDE);  // a worldwide search is asked for one look-up
    // A part that was not found becomes empty here, and so drops out of the text lookup writes
    // back to the field.
    part = canonical(id).substr(0, kPartMax);
    // With this flag set, finish does not raise the event that moves on to the next field.
    if (!(lookup_flags(g) & LOOKUP_EXACT)) set_flag(p, 0, F0_STAY);
    if (id && lot_mode()) result_from_lot(id);
    if (id && st->found_record) {
      nucleus::fremod(st->found_record);
      st->found_record = nullptr;
    }
    return id;
  }

  // The package and location of a lot found by its key.
  void result_from_lot(uint64_t id) {
    // A text with a ":" already names package and location, from the directory or from the caller,
    // and is kept.
    if (std::strchr(st->result_text, ':')) return;
    const auto l = record::read_owned(0, id);
    if (!l) return;
    std::string r = seedstock::text(l.get(), lot::kPackRows);
    if (r.empty()) r = seedstock::text(l.get(), lot::kPackage);
    int64_t q = 0;
    const std::string first = rules::trim(seedstock::text(l.get(), lot::kPackQuantities));
    if (!first.empty()) q = int64_t(number(l.get(), lot::kPackQuantities));
    // The fixed quantity steps in when the pack quantity is blank or zero.
    if (q == 0) q = fixed_quantity(l.get(), lot::kFixedQuantity);
    st->found_quantity = q;
    // "BAG" with location "A1" becomes "BAG:A1". If the lot has no location, package and location
    // both come from its parent record. The ":" is added even when no location is found.
    if (r.find(':') == std::string::npos) {
      std::string loc = lot_location(l.get());
      if (loc.empty()) {
        const auto parent = record::read_owned(0, relation(l.get(), lot::kRelParent));
        if (parent) {
          r = seedstock::text(parent.get(), lot::kPackage);
          loc = lot_location(parent.get());
        }
      }
      r += ":" + loc;
    }
    copy_out(st->result_text, sizeof st->result_text, r);
  }

  void duplicate_lots(uint64_t lot_id) {
    // The check belongs to the lot screen and runs only when the setting asks for it.
    if (!is_screen(p, "LOT") || !check_duplicate_lots()) return;
    const auto l = record::read_owned(0, lot_id);
    if (!l) return;
    const std::string number = rules::upper(seedstock::text(l.get(), lot::kNumber)).substr(0, 59);
    MMD* index = lot_index(db, 1);
    if (!index || number.empty()) return;
    std::string lines;
    walk(index, {}, number, kLotNumberSegment, false, [&](uint64_t id, const uint8_t*) {
      // The lot itself stands in the index too and must not be reported as its own duplicate.
      if (id == lot_id) return true;
      const auto other = record::read_owned(0, id);
      const auto it = record::read_owned(0, relation(other.get(), lot::kRelItem));
      if (it)
        lines += seedstock::text(it.get(), item::kNumber) + "-" + seedstock::text(it.get(), item::kDescription) +
                 "," + seedstock::text(it.get(), item::kVariety) + "\r";
      return true;
    });
    if (lines.empty()) return;
    std::string m = "Lot #" + number + " has already been used with these varieties:\r" + lines;
    late::message(kWarn, m.substr(0, 499).c_str());
  }
};

void write_field(PWS* p, const std::string& text) {
  copy_out(p->gkout, sizeof p->gkout, text);
  // Writes the open record as well as the field text, so both hold the same; row 0 is stored as
  // row 1.
  if (p->data_record) field::fld_put(p->data_record, int16_t(p->field), std::max<uint16_t>(p->row, 1), text.c_str());
}

}  // namespace

uint64_t lookup(uint32_t flags, uint64_t* item, uint64_t* lot, const char* unit_text, uint64_t customer,
                char* result) {
  PWS* p = current_pws();
  SEED_STATE* st = ensure_state();
  if (!p || !st) return 0;
  Lookup lk{st, p, p->database, flags};
  GBL* g = lk.g;
  clear_lookup_flags(g);

  if (item) {
    // *item is both input and output: its id is kept in the state, and then the variable is zeroed
    // so that an early return hands back 0. When only lot is given, the ids in the state stay as
    // they were.
    st->item_id = st->typed_item_id = *item;
    *item = 0;
    if (lot) *lot = 0;
  } else if (lot) {
    *lot = 0;
  } else {
    st->item_id = st->typed_item_id = 0;
  }
  // With one of these keys pending the field is neither read nor rewritten, and the look-up is not
  // marked as refused.
  if (p->event == zan::kEventCommand && (p->command == zan::kF9 || p->command == zan::kShiftF7 || p->command == zan::kAltF7))
    return 0;

  std::string t = trim_right(std::string(p->gkout, strnlen(p->gkout, sizeof p->gkout - 1)));
  if (flag_word(p, 10) & F10_WORLDWIDE) t += "*";
  // The star is set aside while the ending is tested and put back afterwards: "A12/DRM*" becomes
  // "A12*" with dormant records included.
  const bool trailing_star = !t.empty() && t.back() == '*';
  if (trailing_star) t.pop_back();
  for (const char* tail : {"/DORMANT", "/DRM"}) {
    if (ends_with_nocase(t, tail)) {
      t.resize(t.size() - std::strlen(tail));
      set_flag(p, 1, F1_FIND_DORMANT);
      break;
    }
  }
  // The flag may also have been set before this call, without any ending typed.
  lk.dormant_asked = (flag_word(p, 1) & F1_FIND_DORMANT) != 0;
  if (trailing_star) t += "*";
  copy_out(st->result_text, sizeof st->result_text, result ? std::string(result, strnlen(result, 99)) : "");
  std::memset(st->item_list, 0, sizeof st->item_list);

  // Has to follow the clearing of item_list, which it fills. The text of a worldwide search is not
  // split.
  if (!(flag_word(p, 10) & F10_WORLDWIDE)) split_word_list(t, st);

  uint64_t item_id = 0, lot_id = 0;
  bool failed = false;
  // The common exit once the parts are resolved. Without an item the look-up counts as refused,
  // unless kKeepItemPart or kAnyItemLot is given, and a refusal keeps the cursor in the field.
  auto finish = [&]() -> uint64_t {
    clear_flag(p, 8, F8_ADDING_LOT);
    if (!failed && !(flags & kQuiet)) {
      if (lot_id) lk.duplicate_lots(lot_id);
      show_lot_panel(st, p, lk.db, flags, item_id, lot_id, panel_unit(unit_text), customer);
    }
    const uint64_t out = failed ? 0 : item_id;
    if (!out && !(flags & (kKeepItemPart | kAnyItemLot)) && !failed) set_lookup_flags(g, LOOKUP_REFUSED);
    if (failed && !(flags & (kKeepItemPart | kAnyItemLot))) set_lookup_flags(g, LOOKUP_REFUSED);
    if (lookup_flags(g) & LOOKUP_REFUSED) set_flag(p, 0, F0_STAY);
    // An event already pending is left alone.
    if (!(flag_word(p, 0) & F0_STAY) && p->event == 0) p->event = zan::kEventNext;
    if (result) copy_out(result, 100, st->result_text);
    if (lot) *lot = lot_id;
    if (item) *item = out;
    st->pack_text[0] = '\0';
    return out;
  };

  // Uses up the command by asking for a list: the text gets a closing "*", which even an empty
  // field receives, so it does not end as empty below.
  if (p->command == 42) {
    if (t.empty() || t.back() != '*') t += "*";
    p->command = 0;
    p->event = zan::kEventNext;
  } else if (t == ".") {
    // An empty item part with the lot "*" leads to the lot directory.
    t = ".*";
  }
  // A text of only "/DRM" also arrives here empty, since its ending was removed above.
  if (t.empty()) {
    clear_flag(p, 8, F8_ADDING_LOT);
    if (!(flags & kEmptyAccepted)) {
      set_lookup_flags(g, LOOKUP_REFUSED);
      set_flag(p, 0, F0_STAY);
    }
    if (result) result[0] = '\0';
    st->pack_text[0] = '\0';
    return 0;
  }
  if (st->pack_text[0])
    copy_out(st->pack_text, sizeof st->pack_text,
             lookup_pack_text(std::string(st->pack_text, strnlen(st->pack_text, sizeof st->pack_text))));

  const std::string upper = rules::upper(t);
  const size_t dot = upper.find('.');
  // Only the first "." divides: "a12.b.7" gives item "A12" and lot "B.7".
  std::string item_part = upper.substr(0, dot).substr(0, kPartMax);
  std::string lot_part = dot == std::string::npos ? std::string() : upper.substr(dot + 1).substr(0, kPartMax);
  const bool item_typed = !item_part.empty();

  st->lot_mode = 0;
  if (item_typed) {
    item_id = lk.resolve(item_part);
    // The lot search reads this id, so it has to be stored before resolve_lot runs.
    st->typed_item_id = item_id;
  } else if (flags & kKeepGivenItem) {
    item_id = st->typed_item_id;
  } else {
    st->typed_item_id = 0;
  }

  auto resolve_lot = [&] {
    // lot_mode is on only during the resolve; item searches and the code after it rely on finding
    // it 0.
    st->lot_mode = 1;
    lot_id = lot_part.empty() ? 0 : lk.resolve(lot_part);
    st->lot_mode = 0;
  };
  // The second pass is used only when a required lot is missing; it repeats the lot search with
  // "*", which opens the directory.
  for (int pass = 0; pass < 2; ++pass) {
    resolve_lot();
    const uint64_t lot_item = lot_id ? st->item_id : 0;
    if (lot_id && !item_typed && !item_id) {
      // A lot typed alone supplies its item: ".B7", found under item "A12", is written back as
      // "A12.B7".
      item_id = lot_item;
      if (!(flags & kKeepItemPart)) {
        const auto it = record::read_owned(0, item_id);
        item_part = text(it.get(), item::kNumber).substr(0, kPartMax);
      }
    } else if (lot_id && item_typed && lot_item != item_id) {
      const auto it = record::read_owned(0, item_id);
      // A lot of the item's base item is accepted as well; any other item's lot ends the look-up.
      if (lot_item != relation(it.get(), item::kRelBaseItem)) {
        late::message(kWarn, "Wrong lot record");
        failed = true;
        return finish();
      }
    }
    std::string field_text = item_part;
    if (!field_text.empty() && field_text.back() == '*') field_text.pop_back();
    // A lot that was not found is empty by now, so "A12.ZZ" goes back to the field as "A12".
    if (!lot_part.empty()) field_text += "." + lot_part;
    field_text = field_text.substr(0, kFieldMax);
    if (!(flags & (kNoWrite | kNoWrite2))) write_field(p, field_text);

    if (item_id && lot_id && !(flags & kAnyItemLot)) {
      const auto l = record::read_owned(0, lot_id);
      const auto it = record::read_owned(0, item_id);
      const uint64_t of = relation(l.get(), lot::kRelItem);
      // This only warns: the ids are still handed out. A lot without an item relation passes.
      if (of && of != item_id && of != relation(it.get(), item::kRelBaseItem))
        late::message(flags | kWarn, "Lot record may not be used with this item");
    }
    if (item_id && !lot_id && (flags & kLotRequired) && !(flags & (kKeysOnly | kAnyItemLot)) &&
        !(flag_word(p, 8) & F8_ADDING_LOT)) {
      const auto it = record::read_owned(0, item_id);
      const auto base = record::read_owned(0, relation(it.get(), item::kRelBaseItem));
      // If there is a base item, its status codes decide instead of the item's own.
      MMD* codes = base ? base.get() : it.get();
      if (has_code(codes, item::kStatus, "OSM")) break;
      // NSD waives the lot when the setting allows it or when the item has no lots related to it.
      if (has_code(codes, item::kStatus, "NSD") && (lot_optional_with_nsd() || !relation(it.get(), item::kRelLots)))
        break;
      if (pass == 0) {
        lot_part = "*";
        continue;
      }
      late::message(flags | kWarn, "Variety record may not be used without a lot");
      failed = true;
      return finish();
    }
    break;
  }
  // A lot that came without an item typed or handed in stands alone.
  const bool item_given = item_typed || ((flags & kKeepGivenItem) && st->typed_item_id);
  // An item id that was derived from the lot does not count as given.
  if (lot_id && !item_given && !(flags & (kAnyItemLot | kKeepItemPart))) {
    late::message(kWarn, "Lot record may not be used alone");
    failed = true;
  }
  return finish();
}

uint64_t getsedinv(uint32_t flags, uint64_t* item, uint64_t* lot, const char* unit_text, uint32_t customer_low,
                   uint32_t customer_high, char* result) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 0x100000002.
  return lookup(flags, item, lot, unit_text, (uint64_t(customer_high) << 32) | customer_low, result);
}

}  // namespace seedstock
