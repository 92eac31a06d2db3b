// LabelDir: the pick list of the seed labels, filtered by the key-out text.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <screen/list.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <zan/keys.h>
#include "index_exports.h"
#include "internal.h"
#include "keyin_exports.h"
#include "record_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"

namespace seedstock {
namespace {

// Shows the labels as a five-column pick list and returns the id of the row the user picks.
// LabelDir walks the label file by its first index, label_row gathers the cells of each record
// from the label and its related records, and shown tests them against the typed filter. All
// traffic with the list window goes through the list block of the PWS. That block has to be filled
// in before the list is opened, and the filled bit has to be set before the wait for the answer.
constexpr const char* kLabelFile = "SEEDLABEL";
constexpr int16_t kLabelId = 1, kLabelFormat = 2, kLabelDescription = 3;
constexpr int16_t kLabelItem = 1, kLabelLot = 2, kLabelName = 3;
constexpr size_t kWalkKey = 100;
constexpr int kColumns = 5;

// The cells of one label and the texts its filter looks in.
struct LabelRow {
  std::string id;  // field 1 as stored
  std::string cells[kColumns];
  std::string item_words;  // item fields 2, 24, 3 and 13, each followed by ","
};

// A related record that cannot be read leaves its part empty, so the label still gets its row.
// Item "A12" with lot "7" gives "A12.7"; the lot without an item gives ".7".
LabelRow label_row(MMD* label) {
  LabelRow row;
  row.id = text(label, kLabelId);
  row.cells[0] = row.id.empty() ? "Template" : row.id;
  row.cells[1] = text(label, kLabelFormat);
  row.cells[2] = text(label, kLabelDescription);
  std::string variety;
  if (const auto item = record::read_owned(0, relation(label, kLabelItem))) {
    variety = text(item.get(), item::kNumber);
    // The "," after each field keeps a filter without a comma from matching across the end of one
    // field and the start of the next.
    for (int16_t f : {item::kDescription, item::kCategory, item::kVariety, item::kName13})
      row.item_words += text(item.get(), f) + ",";
  }
  if (const auto lot_rec = record::read_owned(0, relation(label, kLabelLot)))
    variety += "." + text(lot_rec.get(), lot::kNumber);
  row.cells[3] = variety;
  if (const auto name = record::read_owned(0, relation(label, kLabelName)))
    row.cells[4] = text(name.get(), names::kId) + ", " + text(name.get(), names::kName);
  return row;
}

// The whole filter must occur, in either case, within one of the texts; words spread over two
// columns do not match. An empty filter shows every label.
bool shown(const LabelRow& row, const char* filter) {
  if (!filter[0]) return true;
  auto has = [&](const std::string& t) { return string::str_find_nocase(t.c_str(), filter) != 0; };
  return has(row.id) || has(row.cells[1]) ||
         has(row.cells[2]) || has(row.cells[3]) || has(row.item_words) || has(row.cells[4]);
}

}  // namespace

uint64_t LabelDir() {
  ensure_state();
  PWS* p = current_pws();
  if (!p) return 0;
  static const char* const kTitles[kColumns] = {"ID No.", "Format", "Description", "Variety.Lot #",
                                                "Cust/Vend ID & Name"};
  static const uint16_t kWidths[kColumns] = {100, 150, 150, 180, 150};
  std::atomic_ref<uint16_t> state(p->list_state);
  // The list block; its state word is watched by the list window's thread.
  p->list_flags = 0;
  p->list_columns = 0;
  // A stop bit left from an earlier list would end the walk at its first row.
  state.store(0);
  p->list_titles = p->list_cells = nullptr;
  std::memset(p->list_widths, 0, sizeof p->list_widths);
  std::memset(p->list_kinds, 0, sizeof p->list_kinds);
  p->list_record_id = 0;
  p->list_titles = const_cast<char**>(kTitles);
  for (int i = 0; i < kColumns; ++i) p->list_widths[i] = kWidths[i], p->list_kinds[i] = 0x12;
  p->list_columns = kColumns;
  p->list_flags = screen::LF_PICK;
  p->list_size = 24;
  late::storehub_list_open(p);
  keyin::inp_begin_poll();

  const uint16_t db = p->database;
  const uint16_t file = record::rec_file_number(db, kLabelFile);
  MMD* index = file ? indexes::idx_open(db, file, 1) : nullptr;
  bool complete = true;
  if (index) {
    // The buffer carries the walk's position from step to step, so it must hold a whole key: a key
    // length of 40 gives 100 bytes, one of 90 gives 106.
    const size_t key_size = std::max<size_t>(kWalkKey, size_t(record::rec_key_length(index)) + 16);
    std::vector<uint8_t> key(key_size, 0);
    const std::string filter(p->gkout, strnlen(p->gkout, sizeof p->gkout));
    for (uint64_t id = record::rec_step(db, index, key.data(), 1); id; id = record::rec_step(db, index, key.data(), 1)) {
      if (keyin::inp_key_waiting()) {
        if (state.load() & screen::LS_STOP_ASKED) state.fetch_or(screen::LS_FILLED);
        else p->event = zan::kEventCommand;
        break;
      }
      // On this path the closing add is left out, so the list is not marked complete.
      if (state.load() & screen::LS_STOP_ASKED) {
        state.fetch_or(screen::LS_FILLED);
        complete = false;
        break;
      }
      const auto label = record::read_owned(0, id);
      if (!label) continue;
      LabelRow row = label_row(label.get());
      if (!shown(row, filter.c_str())) continue;
      char* cells[kColumns];
      // The pointers lead into row, which ends with this turn of the loop; list_cells is therefore
      // reset right after the add.
      for (int i = 0; i < kColumns; ++i) cells[i] = row.cells[i].data();
      p->list_cells = cells;
      p->list_record_id = id;
      late::storehub_list_add(p);
      p->list_cells = nullptr;
    }
    nucleus::fremod(index);
  }
  // The closing add carries no cells and id 0, only the complete flag. It is also sent when the
  // index could not be opened, which gives an empty list.
  if (complete) {
    p->list_flags |= screen::LF_COMPLETE;
    p->list_record_id = 0;
    late::storehub_list_add(p);
  }
  // fetch_or keeps the bits that the window's thread may have set in the meantime.
  state.fetch_or(screen::LS_FILLED);
  // Without a list nothing answers: nothing is picked.
  const uint64_t picked = screen::list_wait_answer(p, nucleus::pause_ms);
  p->list_titles = nullptr;
  p->list_record_id = picked;
  return picked;
}

}  // namespace seedstock
