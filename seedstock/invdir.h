// The lot directory: the pick list of items, of the lots of an item, or of
// other companies' offers, filled from the indexes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <zan/exports.h>
#include <zan/records.h>

struct SEED_STATE;

namespace seedstock {

struct Settings;

// Look-up flag: the directory makes no package detail rows.
constexpr uint32_t kNoDetailRows = 0x20000000;

// The directory on `text` in database `db` (the look-up flags as given to
// getsedinv): the picked row's id, 0 when none. The picked row's data text
// goes into result_text, found_quantity and found_committed.
ZAN_API uint64_t INVDIR(PWS* p, uint16_t db, uint32_t flags, const char* text);

// A row's data text "package|available|committed", split at its last two
// "|": the text as SEED_STATE.result_text takes it (first markup group
// removed, a first character dropped before ":" or when it stands alone)
// and both quantities with 4 implied decimals.
struct RowData {
  std::string text;
  int64_t available = 0, committed = 0;
};
ZAN_API RowData split_row_data(std::string_view data);

// A word list typed in an item field ("A12,B7,C3/..."): the words after
// the first "," (up to the first "/", else "*", else the end) go into
// item_list (at most 10, 9 characters each) and out of the text. A text
// with a "." keeps its commas. The look-up and the serving side split alike;
// an empty element keeps its place, left empty, and the directory passes over
// it.
ZAN_API void split_word_list(std::string& text, SEED_STATE* s);

// For the client TAMBERLINK neither the look-up nor the directory searches
// the item file's seventh index for a user who holds right 256 of item 10 of
// the inventory module: whether the index is skipped, the right asked quietly
// and only for that client.
bool skips_seventh_index(const Settings& set, PWS* p);


}  // namespace seedstock
