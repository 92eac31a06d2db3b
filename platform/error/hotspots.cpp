// do_hotdata: carries out the hot spot a click left in PWS.hot_spot. A value
// goes into the field being edited (replacing, appending, toggling in a list,
// sorting); the other actions open a drill-down, pop up a text or a prompt's
// help, or run a program, a screen or a registered library entry.
//
// The current database is selected again on every exit, and flag word 2 is
// put back as it was: the actions open screens and boxes that change both.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <nucleus/nucleus.h>
#include <store/format.h>
#include <win/gdi.h>
#include <zan/keys.h>
#include "error_exports.h"
#include "error_internal.h"
#include "field_exports.h"
#include "get_exports.h"
#include "hotspots.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "storehub_exports.h"
#include "string_exports.h"

namespace error {
namespace {

constexpr size_t kTextMax = 799;      // of the hot spot's text, and of the field's list
constexpr size_t kArgumentMax = 4000;
constexpr size_t kResultMax = sizeof(PWS::gkout) - 1;
constexpr size_t kEntryMax = 99;
constexpr size_t kEntryArgumentMax = 59;
constexpr size_t kScreenNameMax = 30;
constexpr size_t kProgramMax = sizeof(PWS::arg_text) - 1;
constexpr char kLineEnd = '\xFE';

constexpr uint16_t kScreenKind = 1;
constexpr uint16_t kProgramKind = 32;
constexpr uint32_t kPopupFlags = 0x4100;  // a note placed in design units
constexpr uint32_t kShowEdited = 0x2004;

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool starts_nocase(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Options that a comma before them ends the option before.
bool begins_option(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  for (std::string_view w : {"DD=", "POPUP=", "HELP=", "RUN=", "APPENDWITH", "INSTEAD=", "BITMAP=", "SORT", "TOGGLE"})
    if (starts_nocase(s, w)) return true;
  return false;
}

// The options' text split at its boundaries; "\," becomes ",".
std::vector<std::string> split_options(std::string_view s) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == ',') {
      out.back() += ',';
      ++i;
    } else if (s[i] == ',' && begins_option(s.substr(i + 1))) {
      out.emplace_back();
    } else {
      out.back() += s[i];
    }
  }
  return out;
}

std::string without_backslashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\\'), s.end());
  return s;
}

// A pop-up's text: a backslash ends a line.
std::string popup_lines(std::string s) {
  std::replace(s.begin(), s.end(), '\\', kLineEnd);
  return s;
}

// The argument up to its second comma (its first kept); DD= keeps the comma
// only before a digit.
std::string two_items(const std::string& arg, bool digit_after) {
  const size_t first = arg.find(',');
  if (first == std::string::npos) return arg;
  if (digit_after && !(first + 1 < arg.size() && std::isdigit(static_cast<unsigned char>(arg[first + 1]))))
    return arg.substr(0, first);
  return arg.substr(0, arg.find(',', first + 1));
}

// --- Lists and values -----------------------------------------------------

std::string sorted(const std::string& list, const std::string& sep) {
  if (sep.empty()) return list;
  std::vector<std::string> items;
  size_t from = 0;
  for (size_t e; (e = list.find(sep, from)) != std::string::npos; from = e + sep.size())
    items.push_back(list.substr(from, e - from));
  items.push_back(list.substr(from));
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 0; i + 1 < items.size(); ++i)
      if (string::str_compare(items[i].c_str(), items[i + 1].c_str()) < 0) {  // the second sorts first
        std::swap(items[i], items[i + 1]);
        swapped = true;
      }
  }
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

std::string list_result(const HotSpot& h, std::string text) {
  const std::string& sep = h.argument;
  const size_t at = text.find(h.value);
  if (h.once && at != std::string::npos) return text;
  if (h.toggle && at != std::string::npos) {
    if (at == 0) {
      const bool more = text.size() > h.value.size();
      const bool sep_after = more && text.compare(h.value.size(), sep.size(), sep) == 0;
      text.erase(0, h.value.size() + (sep_after ? sep.size() : 0));
    } else {
      const bool sep_before = at >= sep.size() && text.compare(at - sep.size(), sep.size(), sep) == 0;
      const size_t from = sep_before ? at - sep.size() : at;
      text.erase(from, at + h.value.size() - from);
    }
  } else {
    text = text.empty() ? h.value : text + sep + h.value;
  }
  return h.sort ? sorted(text, sep) : text;
}

// Replacement text (kind 6) or the value (kind 0) `put` into the field's text.
std::string value_result(const HotSpot& h, const std::string& put, std::string text) {
  if (!h.append && !h.once && !h.toggle) return put;
  const size_t at = text.find(put);
  if (h.once && at != std::string::npos) return text;
  if (h.toggle && at != std::string::npos) return text.erase(at, put.size());
  if (h.toggle && !h.append && h.action == HotAction::INSTEAD) return put;
  return text + put;
}

// --- The actions ----------------------------------------------------------

std::string cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

template <size_t N>
void put_text(char (&to)[N], const std::string& s) {
  const size_t n = std::min(s.size(), N - 1);
  std::memcpy(to, s.data(), n);
  to[n] = 0;
}

// Open library slots in slot order.
std::vector<uint16_t> open_slots() {
  std::vector<uint16_t> out;
  for (uint16_t s = nucleus::otherlib(nullptr, 1, 0); s; s = nucleus::otherlib(nullptr, int16_t(s + 1), 0))
    out.push_back(s);
  return out;
}

MMD* read_record(uint16_t slot, uint64_t id) {
  return record::rec_read(slot, id);
}

void drill_down(PWS* p, const std::string& arg, uint16_t database) {
  const std::string saved(p->gkout, strnlen(p->gkout, sizeof p->gkout));
  const size_t comma = arg.find(',');
  p->relation = comma == std::string::npos ? 0 : std::strtoull(arg.c_str() + comma + 1, nullptr, 10);
  put_text(p->gkout, arg.substr(0, comma));
  get::look_hot_data(database, 0xFFFF);
  put_text(p->gkout, saved);
}

void popup(PWS* p, MESSAGE_BLOCK* block, const std::string& text) {
  const uint32_t pending = block ? block->pending : 0;
  if (block) block->pending = 0;
  p->click_state = 0;
  ++p->modal_depth;
  void* aside = p->msgbox;
  int32_t aside_rect[4];
  std::memcpy(aside_rect, p->msgbox_rect, sizeof aside_rect);
  p->msgbox = nullptr;
  set_bits(p->flags[1], F1_POPUP_UP);
  char none[1] = "";
  errmsg(kPopupFlags, text.c_str(), uint16_t(p->hot_spot_pos[0]), uint16_t(p->hot_spot_pos[1]), none, "");
  p->event = 0;
  if (auto* own = static_cast<MSGBOX_STATE*>(p->msgbox); own && own != aside && own->release) own->release(own);
  p->msgbox = aside;
  std::memcpy(p->msgbox_rect, aside_rect, sizeof aside_rect);
  if (aside) {
    for (win::HDC dc : {p->window_dc, p->mem_dc})
      if (dc)  // the rectangle is x, y, width, height
        win::ExcludeClipRect(dc, aside_rect[0], aside_rect[1], aside_rect[0] + aside_rect[2],
                             aside_rect[1] + aside_rect[3]);
  }
  --p->modal_depth;
  set_bits(p->flags[2], F2_BUSY);
  clear_bits(p->flags[2], F2_BUSY);
  if (block) block->pending = pending;
}

// The help text of prompt `label` of screen `screen`, from the first open
// library that defines the screen; empty when not found.
std::string prompt_help(const std::string& screen, const std::string& label) {
  const std::string name = cut(upper(screen), kScreenNameMax);
  for (uint16_t slot : open_slots()) {
    const uint64_t id = nucleus::dictionary_find(slot, name.c_str(), kScreenKind, 0, nullptr);
    if (!id) continue;
    MMD* def = read_record(slot, id);
    if (!def) return {};
    std::string help;
    if (uint16_t n = screen::scrn_label_prompt(field::fld_get(def, 22, 0), label.c_str())) {
      const char* t = field::fld_get(def, 18, n);
      help.assign(t, std::strcspn(t, "\xFF"));  // the element ends at the next mark
    }
    nucleus::fremod(def);
    std::replace(help.begin(), help.end(), '\xFF', '\\');
    return help;
  }
  return {};
}

// "library,entry,argument": its three parts cut to their limits, the
// argument at ')'.
struct EntryCall {
  std::string library, entry, argument;
};
EntryCall entry_call(const std::string& text) {
  EntryCall c;
  const size_t a = text.find(',');
  c.library = text.substr(0, a);
  if (a == std::string::npos) return c;
  const size_t b = text.find(',', a + 1);
  c.entry = cut(text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), kEntryMax);
  if (b == std::string::npos) return c;
  std::string arg = text.substr(b + 1);
  arg = arg.substr(0, arg.find(')'));
  c.argument = cut(arg, kEntryArgumentMax);
  return c;
}

// True when the registered entry was found and called.
bool call_entry(PWS* p, const EntryCall& c) {
  clear_bits(p->flags[6], F6_CLEARED_BY_ENTRY);
  set_bits(p->flags[8], F8_LEFT_MOVE_PLAIN);
  p->click_state = 0;
  const bool called = nucleus::entrypoint(c.library.c_str(), c.entry.c_str(), c.argument.c_str()) == 0;
  if (p->alt_char == zan::kEsc) {
    p->alt_char = 0;
    p->event = zan::kEventEscaped;
  }
  return called;
}

void run(PWS* p, const std::string& arg) {
  const uint16_t event = p->event;
  const uint32_t bit = load_word(p->flags[3]) & F3_OPENER_MARK;
  if (starts_nocase(arg, "ENTRYPOINT(")) {
    call_entry(p, entry_call(arg.substr(std::strlen("ENTRYPOINT("))));
  } else {
    const std::string name = upper(arg);
    for (uint16_t slot : open_slots()) {
      if (nucleus::dictionary_find(slot, name.c_str(), kProgramKind, 0, nullptr)) {
        put_text(p->arg_text, cut(name, kProgramMax));
        break;
      }
      if (nucleus::dictionary_find(slot, name.c_str(), kScreenKind, 0, nullptr)) {
        screen::scrn_open(1, 1, 0, name.c_str());
        break;
      }
      // Only a text that names library and entry is tried as one.
      if (arg.find(',') != std::string::npos && call_entry(p, entry_call(arg))) break;
    }
  }
  p->event = event;
  if (bit) set_bits(p->flags[3], F3_OPENER_MARK);
  else clear_bits(p->flags[3], F3_OPENER_MARK);
}

void store_result(PWS* p, const std::string& result) {
  put_text(p->gkout, cut(result, kResultMax));
  field::fld_put(nullptr, int16_t(p->field), p->row, p->gkout);
  screen::scrn_show_field(kShowEdited, p->field);
  set_bits(p->flags[0], F0_NOT_CHANGED);
}

// A copy of the module the screen library keeps in the message block.
std::string kept_copy(MMD* kept) {
  const auto* head = reinterpret_cast<const MMD_HEADER*>(kept->header);
  return std::string(kept->data, head->size);
}

void renew_kept(MESSAGE_BLOCK* block, const std::string& copy) {
  if (block->kept) nucleus::fremod(block->kept);
  block->kept = nucleus::getmod(int32_t(copy.size()));
  if (block->kept) std::memcpy(block->kept->data, copy.data(), copy.size());
}

// Puts the current database back on every exit.
class KeepDatabase {
 public:
  KeepDatabase() : db_(storehub::storehub_current()) {}
  ~KeepDatabase() { storehub::storehub_select(db_); }
  KeepDatabase(const KeepDatabase&) = delete;
  KeepDatabase& operator=(const KeepDatabase&) = delete;
  uint16_t database() const { return db_; }

 private:
  uint16_t db_;
};

}  // namespace

HotSpot parse_hot_spot(const std::string& whole) {
  HotSpot h;
  const std::string text = cut(whole, kTextMax);
  size_t i = 0;
  for (; i < text.size() && text[i] != ';'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ';') ++i;
    h.value += text[i];
  }
  if (i >= text.size()) return h;
  for (const std::string& raw : split_options(std::string_view(text).substr(i + 1))) {
    std::string_view o(raw);
    while (!o.empty() && blank(o.front())) o.remove_prefix(1);
    auto action = [&](HotAction kind, size_t skip) {
      h.action = kind;
      h.argument = std::string(o.substr(std::min(skip, o.size())));
    };
    // "appendwith=" and "instead=": the text after '=', backslashes removed.
    auto text_option = [&](HotAction kind) {
      const size_t eq = o.find('=');
      action(kind, eq == std::string_view::npos ? o.size() : eq + 1);
      h.argument = without_backslashes(cut(h.argument, kArgumentMax));
    };
    if (starts_nocase(o, "DD=")) {
      action(HotAction::DRILL_DOWN, 3);
      h.argument = two_items(h.argument, true);
    } else if (starts_nocase(o, "HELP=")) {
      action(HotAction::HELP, 5);
      h.argument = two_items(h.argument, false);
    } else if (starts_nocase(o, "BITMAP=")) {
      // drawn by the text box; nothing to do here
    } else if (starts_nocase(o, "RUN=")) {
      action(HotAction::RUN, 4);
    } else if (starts_nocase(o, "POPUP=")) {
      action(HotAction::POPUP, 6);
      h.argument = popup_lines(cut(h.argument, kArgumentMax));
    } else if (starts_nocase(o, "KEEP")) {
      h.keep = true;
    } else if (starts_nocase(o, "APPENDWITH")) {
      text_option(HotAction::LIST);
    } else if (starts_nocase(o, "APPEND")) {
      h.append = true;
    } else if (starts_nocase(o, "ONCE")) {
      h.once = true;
    } else if (starts_nocase(o, "TOGGLE")) {
      h.toggle = true;
    } else if (starts_nocase(o, "SORT")) {
      h.sort = true;
    } else if (starts_nocase(o, "INSTEAD")) {
      text_option(HotAction::INSTEAD);
    } else {
      break;  // no option: the list ends
    }
  }
  return h;
}

uint16_t do_hotdata(int16_t mode) {
  KeepDatabase database;
  PWS* p = current_pws();
  if (!p) return 0;
  const uint32_t saved_flags2 = clear_bits(p->flags[2], F2_BOX_CALL);
  const std::string text = p->hot_spot ? std::string(p->hot_spot->data, strnlen(p->hot_spot->data, kTextMax)) : "";
  HotSpot h = parse_hot_spot(text);

  MESSAGE_BLOCK* block = message_block(p);
  const bool acts = h.action >= HotAction::DRILL_DOWN && h.action <= HotAction::RUN;
  const bool copied = (acts || h.keep) && block && block->kept;
  const std::string kept = copied ? kept_copy(block->kept) : std::string();

  const std::string field_text = cut(std::string(p->gkout, strnlen(p->gkout, sizeof p->gkout)), kTextMax);
  std::string result;
  bool has_result = false;
  switch (h.action) {
    case HotAction::DRILL_DOWN: drill_down(p, h.argument, database.database()); break;
    case HotAction::POPUP: popup(p, block, h.argument); break;
    case HotAction::HELP: {
      const size_t comma = h.argument.find(',');
      std::string help = prompt_help(h.argument.substr(0, comma),
                                     comma == std::string::npos ? "" : h.argument.substr(comma + 1));
      if (!help.empty()) popup(p, block, popup_lines(help));
      break;
    }
    case HotAction::RUN: run(p, h.argument); break;
    case HotAction::LIST:
      result = list_result(h, field_text);
      has_result = true;
      break;
    case HotAction::INSTEAD:
      result = value_result(h, h.argument, field_text);
      has_result = true;
      break;
    case HotAction::VALUE:
      result = value_result(h, h.value, field_text);
      has_result = true;
      break;
  }
  if (mode == 0 && has_result) store_result(p, result);

  if (copied) renew_kept(block, kept);
  set_bits(p->flags[0], F0_STAY);
  store_word(p->flags[2], saved_flags2);
  return h.keep || copied ? 1 : 0;
}

}  // namespace error
