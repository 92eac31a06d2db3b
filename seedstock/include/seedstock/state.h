// SEED_STATE, the seed library's block of each screen (PWS.gblocks slot
// GB_SEEDSTOCK), and the library-wide settings snapshot.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <seedstock/rules.h>
#include <zan/exports.h>
#include <zan/modules.h>
#include <zan/records.h>

struct SEED_STATE {
  MMD* found_record;
  MMD* doc_record;
  MMD* doc_aux_record;
  uint64_t item_id;
  uint64_t typed_item_id;
  uint64_t doc_link_id;
  uint16_t lot_mode;
  uint16_t doc_day;
  uint16_t normal_mode;
  uint16_t field_mode;
  int32_t column[seedstock::rules::kColumns];
  int64_t found_quantity;
  int64_t found_committed;
  char doc_day_text[12];
  char result_text[100];
  char ship_words[10][10];
  char ship_values[10][10];
  char item_list[10][10];
  char ugs_list[400];
  char crop_boundary[20];
  char pack_text[40];
  char typed_lot[100];
  uint32_t guard;
};
static_assert(std::is_standard_layout_v<SEED_STATE>);
ZAN_GBLOCK_GUARD_IS_LAST(SEED_STATE, guard);

namespace seedstock {

// The seed state of a screen, or null.
inline SEED_STATE* seed_state(PWS* p) {
  return p ? reinterpret_cast<SEED_STATE*>(p->gblocks[zan::GB_SEEDSTOCK]) : nullptr;
}

// The settings, client flags, widths and captions every screen shares. Each
// ini_seedstock makes a new one and puts it in place at once; a reader keeps
// the one it took for its whole call.
struct Settings {
  bool show_pak_location = false;      // SHOWPAKLOCATION
  bool show_expected = false;          // SHOWEXPECTED
  bool auto_close_lots = false;        // AUTOCLOSELOTS
  int16_t dormant_length = 20;         // DORMANTLENGTH
  bool say_old_quality = false;        // SAYOLDQUALITYINFO
  bool say_neg_quantity = false;       // SAYNEGQUANTITY
  bool no_howpak_location = false;     // NOHOWPAKLOCATION
  bool show_category = true;           // SHOWCATEGORY
  bool category_last = false;          // CATEGORYLAST
  bool lotdir_treat_as_yn = false;     // LOTDIRTREATASYN
  bool show_primary_uom = false;       // SHOWPRIMARYUOM
  bool normalize_howpak = true;        // NORMALIZEHOWPAK
  bool dir_show_lot_detail_only = false;  // DIRSHOWLOTDETAILONLY
  bool kellstone = false, tamberlink = false, farlowen = false;  // client flags
  std::array<int32_t, rules::kColumns> width{};
  std::array<std::string, rules::kColumns> caption{};
};
ZAN_API std::shared_ptr<const Settings> settings();
ZAN_API void replace_settings(std::shared_ptr<const Settings> s);

// The calling thread's PWS; its seed state, made by ini_seedstock when
// missing (null without a database or when it cannot be made).
ZAN_API PWS* current_pws();
ZAN_API SEED_STATE* ensure_state();

}  // namespace seedstock
