// Choosing a printer: the selection lock, the choice by type, by name, from
// the pick list or by default, and the two pick exports.
#include <atomic>
#include <cstring>
#include <strings.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <screen/list.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <zan/messages.h>
#include "field_exports.h"
#include "internal.h"
#include "printers_exports.h"
#include "record_exports.h"
#include "runout_exports.h"
#include "screen_exports.h"

namespace printers {

using namespace zan::printers;

namespace {

// Chooses the printer to use and applies it. A call takes the process-wide lock, brings the list
// up to date, finds the default entry, and then follows one route: keep the current printer,
// default, type, name or pick list. The routes leave a list position in the printer state or the
// process-wide number, and the selection ends by applying it. In pick mode the chosen entry goes
// back as text and nothing is applied.
constexpr size_t kTextMax = 198;
constexpr size_t kNameMax = 259;
// How long a selection waits for another thread to rebuild the list before it goes on with what is
// there.
constexpr uint64_t kRebuildWaitMs = 30000;
constexpr uint16_t kFontSizeElement = 51;
constexpr int16_t kShowAllField = 7;
constexpr int16_t kFilterField = 8;
constexpr size_t kFilterMax = 39;
constexpr size_t kMessageMax = 599;

// Flags of ptr_select.
constexpr uint32_t SEL_NO_LIST = 0x2;
// Without this flag a plain name in the text is not looked up.
constexpr uint32_t SEL_BY_NAME = 0x4;
constexpr uint32_t SEL_DEFAULT = 0x8;
// Keeps the current printer whatever the text asks for; the default is taken just when there is
// none.
constexpr uint32_t SEL_KEEP = 0x10;
// Restricts a match by name to entries on the device already held in the state.
constexpr uint32_t SEL_SAME_DEVICE = 0x20;
// Makes the default search use the printer name already in the state, and compare the description
// too, in place of the Windows default.
constexpr uint32_t SEL_KEEP_NAME = 0x40;
constexpr uint32_t SEL_TELL = 0x80;

const char kShowAllWarning[] =
    "You have checked the Show All Printers checkbox.\rYou will see ALL Varno printer definitions "
    "for all users\rand workstations. Some of these printers don't\rbelong to you, and they will "
    "fail if you attempt to\rprint to them.";

// The lock word, its holder and the holder's depth.
std::atomic<uint32_t> lock_word{0};
std::atomic<uint32_t> lock_thread{0};
// The depth belongs to the thread, so a nested selection on the holding thread counts up and does
// not wait for itself.
thread_local int lock_depth = 0;
// Shared by all threads, so the warning is shown once in the life of the process.
std::atomic<bool> show_all_warned{false};

// The number is shared between threads, so it is read and written through an atomic view.
std::atomic_ref<uint16_t> printer_no() { return std::atomic_ref<uint16_t>(gbl->printer_no); }

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

bool screen_is(PWS* p, const char* name, bool nocase) {
  const char* n = screen::scrn_name(p);
  if (!n) return false;
  return nocase ? strcasecmp(n, name) == 0 : std::strcmp(n, name) == 0;
}

// The attribute bit of printer type n.
uint32_t type_bit(long n) {
  // A number outside 2 to 13 gives the default bit. So does a text without digits, which strtol
  // reads as 0.
  switch (n) {
    case 2: return 0x8000;
    case 3: return 0x10000;
    case 4: return 0x20000;
    case 5: return 0x80000;
    case 6: return 0x100000;
    case 7: return 0x200000;
    case 8: return 0x400000;
    case 9: return 0x800000;
    case 10: return 0x1000000;
    case 11: return 0x80000;
    case 12: return 0x2000000;
    case 13: return 0x4000000;
    default: return ATTR_DEFAULT;
  }
}

// The work of one ptr_select call. It keeps the caller's pointers and must not outlive the call.
// The mode is 0 for the one-column list, 1 for the directory and 2 for a pick that returns text.
class Selection {
 public:
  Selection(PWS* p, PRINTER_STATE* s, char* text, uint32_t flags)
      : p_(p), s_(s), text_(text), flags_(flags) {}

  uint16_t run(zan::Trace& t, MMD** devmode);

 private:
  std::string el(int16_t k, uint16_t n) const { return element(gbl->printer_defs, k, n); }
  uint16_t entries() const { return entry_count(gbl->printer_defs); }
  // Writes at most max characters and a zero, so the caller's buffer needs max + 1 bytes: 199 for
  // kTextMax.
  void set_text(const std::string& v, size_t max) {
    copy_text(text_, max + 1, v.size() > max ? v.substr(0, max) : v);
  }
  void find_default();
  void by_default();
  // False when the selection ends with 0.
  bool by_type(size_t at);
  bool by_name();
  bool pick_list();

  PWS* p_;
  PRINTER_STATE* s_;
  char* text_;
  uint32_t flags_;
  int mode_ = 0;
};

void Selection::find_default() {
  const uint16_t n = entries();
  bool found = false;
  // A configured default id comes first. The Windows default is asked for when there is no id or
  // no entry carries it.
  if (gbl->default_printer_id) {
    for (uint16_t i = 1; i <= n && !found; ++i)
      if (uint32_t(number(gbl->printer_defs, PL_PROFILE_ID, i)) == gbl->default_printer_id) {
        s_->default_index = i;
        found = true;
      }
  }
  if (!found) {
    const std::string windows = windows_default(599);
    // An empty Windows name must not match, or an entry without a name would become the default.
    for (uint16_t i = 1; i <= n && !found && !windows.empty(); ++i)
      if (el(PL_NAME, i) == windows) {
        s_->default_index = i;
        // The bit is added to the entry's other attributes, so a later search by type 1 can find
        // this printer.
        put(gbl->printer_defs, PL_ATTRIBUTES, i,
            std::to_string(uint32_t(number(gbl->printer_defs, PL_ATTRIBUTES, i)) | ATTR_DEFAULT));
        found = true;
      }
  }
  // A position kept from an earlier list would name another printer.
  if (!found) s_->default_index = 0;
}

void Selection::by_default() {
  // The state's own printer comes first, then the default entry, then the process-wide number.
  // With 0, 4 and 2 the result is 4.
  uint16_t n = printer_no().load();
  if (s_->printer_no) n = s_->printer_no;
  else if (s_->default_index) n = s_->default_index;
  if (n) {
    printer_no().store(n);
    return;
  }
  // Nothing is chosen yet, so the Windows default supplies the name to look for, unless the caller
  // wants the name in the state kept.
  if (!(flags_ & SEL_KEEP_NAME)) {
    const std::string windows = windows_default(kNameMax);
    copy_text(s_->printer_name, kNameMax + 1, windows);
    copy_text(s_->device_name, kNameMax + 1, windows);
  }
  const std::string wanted = without_suffix(text_of(s_->printer_name));
  const uint16_t count = entries();
  // Entry 1 stands when no name matches. Names are compared without their suffix and without
  // regard to case, and the first match wins.
  n = 1;
  for (uint16_t i = 1; i <= count; ++i) {
    if (!same_nocase(without_suffix(el(PL_NAME, i)), wanted)) continue;
    if ((flags_ & SEL_KEEP_NAME) && el(PL_DESCRIPTION, i) != text_of(s_->description)) continue;
    n = i;
    break;
  }
  printer_no().store(n);
}

bool Selection::by_type(size_t at) {
  const std::string t(text_);
  // Skips "TYPE" and one more character, which is '=' or a blank. In "TYPE = 3" the next '=' and
  // blank are skipped too, and 3 gives bit 0x10000.
  size_t i = at + 5;
  if (i < t.size() && t[i] == '=') ++i;
  if (i < t.size() && t[i] == ' ') ++i;
  const uint32_t bit = type_bit(std::strtol(t.c_str() + std::min(i, t.size()), nullptr, 10));
  const uint16_t current = printer_no().load();
  // A current printer that already has the type is kept, even when an earlier entry has it as
  // well.
  if (current && (uint32_t(number(gbl->printer_defs, PL_ATTRIBUTES, current)) & bit)) return true;
  const uint16_t count = entries();
  for (uint16_t n = 1; n <= count; ++n)
    if (uint32_t(number(gbl->printer_defs, PL_ATTRIBUTES, n)) & bit) {
      printer_no().store(n);
      return true;
    }
  // When type 1 finds no entry the current number is left as it is; other types fall back to the
  // default.
  if (bit != ATTR_DEFAULT) by_default();
  return true;
}

bool Selection::by_name() {
  const std::string t(text_);
  const size_t comma = t.find(',');
  const std::string first = t.substr(0, comma);
  // "Front desk, Laser" gives the description "Front desk" and the device "Laser". Without a comma
  // the whole text is tried as both.
  std::string second = comma == std::string::npos ? t : t.substr(comma + 1);
  second.erase(0, second.find_first_not_of(' '));
  const uint16_t count = entries();
  const std::string device = text_of(s_->device_name);
  auto match = [&](int16_t k, const std::string& name) -> uint16_t {
    for (uint16_t n = 1; n <= count; ++n)
      if (same_nocase(el(k, n), name) && (!(flags_ & SEL_SAME_DEVICE) || el(PL_DEVICE, n) == device))
        return n;
    return 0;
  };
  // A description match on any entry goes before a device match, and the device part is not
  // compared in that case.
  uint16_t n = match(PL_DESCRIPTION, first);
  if (!n) n = match(PL_DEVICE, second);
  if (n) {
    // The caller's text is replaced by the entry's device, whichever of the two parts matched.
    set_text(el(PL_DEVICE, n), kTextMax);
    copy_text(s_->description, sizeof s_->description, el(PL_DESCRIPTION, n));
    s_->printer_no = n;
    printer_no().store(n);
    return true;
  }
  if (flags_ & SEL_TELL) {
    std::string m = "Varno could not find the printer named\r\t" + t + "\rDefine a Varno printer of that name.";
    if (m.size() > kMessageMax) m.resize(kMessageMax);
    late::message(zan::MSG_IMPORTANT | zan::MSG_NOLOG, m.c_str());
  }
  // With no match the current printer is still used when there is one; otherwise the selection
  // ends with 0.
  return printer_no().load() != 0;
}

bool Selection::pick_list() {
  // The list block: columns, titles and the cells of one row.
  static const char* const kTitles4[] = {"", "Printer Name", "Description", "Station ID"};
  static const char* const kTitles1[] = {"Printer Name"};
  p_->list_flags = 0;
  std::atomic_ref<uint16_t>(p_->list_state).store(0);  // other threads watch it
  p_->list_record_id = 0;
  std::memset(p_->list_widths, 0, sizeof p_->list_widths);
  std::memset(p_->list_kinds, 0, sizeof p_->list_kinds);
  const bool four = mode_ != 0;
  // This array lives on the stack and the PWS points at it while the list is open, so the pointer
  // is cleared before returning.
  char* titles[4];
  for (int i = 0; i < (four ? 4 : 1); ++i) titles[i] = const_cast<char*>(four ? kTitles4[i] : kTitles1[i]);
  if (four) {
    p_->list_columns = 4;
    const uint16_t widths[] = {20, 280, 200, 100};
    const uint32_t kinds[] = {0x22, 0x12, 0x12, 0x12};
    for (int i = 0; i < 4; ++i) p_->list_widths[i] = widths[i], p_->list_kinds[i] = kinds[i];
  } else {
    p_->list_columns = 1;
    p_->list_widths[0] = 280;
    p_->list_kinds[0] = 0x12;
  }
  p_->list_titles = titles;
  p_->list_flags = screen::LF_PICK;
  p_->list_size = 16;
  late::storehub_list_open(p_);

  if (!gbl->printer_list_sorted) sort_printers();
  p_->input_mode = 0;

  std::string filter = element(nullptr, kFilterField, 1);
  if (filter.size() > kFilterMax) filter.resize(kFilterMax);
  // "$las" or "$las*" finds "las" anywhere, "las*" finds it at the start, and text without either
  // mark filters nothing. A lone "*" lets all entries pass.
  enum { NONE, CONTAINS, PREFIX } kind = NONE;
  if (!filter.empty() && filter[0] == '$') {
    kind = CONTAINS;
    filter.erase(0, 1);
    if (!filter.empty() && filter.back() == '*') filter.pop_back();
  } else if (!filter.empty() && filter.back() == '*') {
    kind = PREFIX;
    filter.pop_back();
  }
  const std::string wanted = upper(filter);
  auto passes = [&](const std::string& v) {
    const std::string u = upper(v);
    return kind == PREFIX ? u.compare(0, wanted.size(), wanted) == 0 : u.find(wanted) != std::string::npos;
  };

  const uint16_t count = entries();
  std::string cells[4];
  char* row[4];
  std::atomic_ref<uint16_t> state(p_->list_state);
  for (uint16_t n = 1; n <= count; ++n) {
    // An entry is shown when either its name or its description fits.
    if (kind != NONE && !passes(el(PL_NAME, n)) && !passes(el(PL_DESCRIPTION, n))) continue;
    if (state.load() & screen::LS_STOP_ASKED) {
      // The list was told to stop, so no more rows are added, but the closing call below is still
      // made.
      state.fetch_or(screen::LS_FILLED);
      break;
    }
    if (four) {
      // A printer not installed here is greyed and marked, which can happen just while all
      // printers are shown.
      const bool absent = s_->show_all && el(PL_INSTALLED, n) == "0";
      const std::string grey = absent ? "{{c=rgb(172,172,172)}}" : "";
      cells[0] = absent ? "{{c=ired,cn6}}O{{cn6}}/"
                        : (n == s_->default_index ? "{{b=checkmark,w=.16,d=0,h=1,v=3}}" : "");
      cells[1] = grey + el(PL_NAME, n);
      cells[2] = grey + el(PL_DESCRIPTION, n);
      cells[3] = grey + el(PL_STATION, n);
    } else {
      cells[0] = el(PL_NAME, n);
    }
    // The pointers are taken again for each row, because assigning to a string may move its text.
    for (int i = 0; i < 4; ++i) row[i] = cells[i].data();
    p_->list_cells = row;
    // The row carries its list position, not its number on the screen, so the answer is right even
    // when the filter left entries out.
    p_->list_record_id = n;
    late::storehub_list_add(p_);
  }
  // A last call without cells tells the list that it is complete.
  p_->list_flags |= screen::LF_COMPLETE;
  p_->list_record_id = 0;
  p_->list_cells = nullptr;
  late::storehub_list_add(p_);
  state.fetch_or(screen::LS_FILLED);
  const uint16_t pick = uint16_t(screen::list_wait_answer(p_, nucleus::pause_ms));
  p_->list_titles = nullptr;
  p_->input_mode = 1;

  if (s_->pick_mode) {
    if (pick) {
      const std::string d = el(PL_DESCRIPTION, pick);
      set_text(d + (d.empty() ? "" : ", ") + el(PL_DEVICE, pick), kTextMax);
    }
    // False in pick mode with or without a pick, so run returns 0 and applies no printer; the text
    // is the result.
    return false;
  }
  runout::pout_reset();
  if (pick) {
    s_->printer_no = pick;
    printer_no().store(pick);
    return true;
  }
  // Nothing was picked, so the process-wide number goes back to the state's own printer. Without
  // one the selection ends with 0.
  printer_no().store(s_->printer_no);
  return s_->printer_no != 0;
}

uint16_t Selection::run(zan::Trace& t, MMD** devmode) {
  t.at(5);
  {
    MMD* d = record::rec_read_oneofakind(p_->database, kDefaultsRecord);
    const int64_t size = d ? number(d, kDefaultsField, kFontSizeElement) : 0;
    // Sizes from 1 to 65535 are taken; zero, negative, larger or missing ones give 12.
    s_->default_font_size = uint16_t(size > 0 && size < 0x10000 ? size : 12);
    if (d) nucleus::fremod(d);
  }
  t.at(6);
  if (s_->from_printer_screen) {
    if (element(nullptr, kShowAllField, 1).rfind("X", 0) == 0) {
      s_->show_all = 1;
      if (gbl->printer_defs) {
        if (!show_all_warned.exchange(true)) late::message(zan::MSG_IMPORTANT | zan::MSG_NOLOG, kShowAllWarning);
        rebuild_all_profiles();
      }
    } else if (s_->show_all) {
      // The flag is cleared first, so the full list is asked to be replaced once, when the box is
      // no longer checked.
      s_->show_all = 0;
      request_rebuild();
    }
  }
  ensure_list();
  t.at(7);
  // Must come before find_default: sorting moves entries, and the default is remembered by
  // position.
  if (!gbl->printer_list_sorted) sort_printers();
  t.at(8);
  find_default();
  t.at(9);
  mode_ = s_->pick_mode ? 2 : (std::strcmp(p_->arg_text, "OURDIR") == 0 ? 1 : 0);
  const std::string request(text_);
  // The search runs on an upper-case copy of the same length, so the position found also fits the
  // original text.
  size_t type_at = upper(request).find("TYPE=");
  if (type_at == std::string::npos) type_at = upper(request).find("TYPE =");
  bool go_on = true;
  // The order here is the priority: keep, default, type, name, and then the list. A type in the
  // text goes before a name, and the list is a last resort that SEL_NO_LIST turns off.
  if (flags_ & SEL_KEEP) {
    if (!printer_no().load()) by_default();
  } else if (flags_ & SEL_DEFAULT) {
    by_default();
  } else if (type_at != std::string::npos) {
    go_on = by_type(type_at);
  } else if (!request.empty() && (flags_ & SEL_BY_NAME)) {
    go_on = by_name();
  } else if ((flags_ & SEL_NO_LIST) || (mode_ == 0 && !s_->list_always)) {
    if (!printer_no().load()) by_default();
  } else {
    go_on = pick_list();
  }
  if (!go_on) return 0;
  t.at(14);
  return apply_printer(text_, devmode);
}

}  // namespace

// Takes the lock by swapping in 1 until the old value was 0, pausing between tries. The thread
// that already holds it just goes one level deeper.
SelectionLock::SelectionLock(PWS* caller) {
  const uint32_t me = win::GetCurrentThreadId();
  if (lock_depth > 0 && lock_thread.load() == me) {
    ++lock_depth;
    held_ = true;
    return;
  }
  for (;;) {
    if (lock_word.exchange(1, std::memory_order_acquire) == 0) {
      lock_thread.store(me);
      lock_depth = 1;
      held_ = true;
      return;
    }
    // A busy directory screen takes the lock over: its own selection waits
    // for it otherwise.
    PRINTER_STATE* s = state_of(caller);
    if (s && std::atomic_ref<uint16_t>(s->busy).load() && screen_is(caller, "directory", true)) {
      // Clearing busy lets ptr_select pass its own test. This path returns without marking the
      // lock as held, so the destructor leaves the real holder's lock alone.
      std::atomic_ref<uint16_t>(s->busy).store(0);
      return;
    }
    nucleus::pause_ms(1);
  }
}

SelectionLock::~SelectionLock() {
  // A lock not held must not touch the depth, and an inner level gives back just its own count.
  if (!held_ || --lock_depth > 0) return;
  // The holder is cleared before the word is released; in the other order this could wipe out the
  // number of the next holder.
  lock_thread.store(0);
  lock_word.store(0, std::memory_order_release);
}

void request_rebuild() {
  // Done is cleared before the request is made; otherwise a quick answer could be erased and the
  // wait would run its full time.
  std::atomic_ref<int16_t>(gbl->printer_list_done).store(0);
  std::atomic_ref<int16_t>(gbl->printer_list_request).store(1);
  // Wakes the thread waiting on this event, so the request is not left until its next round.
  if (gbl->shutdown_event) win::SetEvent(gbl->shutdown_event);
  const uint64_t start = win::GetTickCount64();
  while (!std::atomic_ref<int16_t>(gbl->printer_list_done).load()) {
    if (win::GetTickCount64() - start >= kRebuildWaitMs) {
      late::message(zan::MSG_INFO, "The printer list was not rebuilt.");
      return;
    }
    nucleus::pause_ms(1);
  }
}

// The text is both the request and, on some routes, the answer, so its buffer needs at least 199
// bytes. Returns 0 when nothing was selected and in pick mode.
uint16_t ptr_select(char* text, uint32_t flags, uint32_t, uint32_t) {
  zan::Trace t(zan::TraceId::PTR_SELECT);
  PWS* p = current_pws();
  if (!p || !text) return 0;
  SelectionLock lock(p);
  t.at(3);
  PRINTER_STATE* s = ensure_state();
  if (!s) return 0;
  if (!s->work_record) s->work_record = record::rec_new_buffer();
  std::atomic_ref<uint16_t> busy(s->busy);
  // The lock lets the same thread in again, so this flag is what turns away a selection started
  // while one is running on the same state.
  if (busy.load()) return 0;
  busy.store(1);
  s->from_printer_screen = screen_is(p, "PRINTERS", false) ? 1 : 0;
  MMD* devmode = nullptr;
  const uint16_t result = Selection(p, s, text, flags).run(t, &devmode);
  // The selection may hand out a record here, and it is freed on this side.
  if (devmode) nucleus::fremod(devmode);
  busy.store(0);
  return result;
}

// The pick of the printer list, in pick mode, into the text.
static void pick_text(char* text, size_t size) {
  std::memset(text, 0, size);
  PRINTER_STATE* s = ensure_state();
  if (!s) return;
  s->printer_name[0] = 0;
  // With an empty text and no flags, pick mode leads straight to the list. It is reset afterwards,
  // or the next ordinary selection would return text and apply nothing.
  s->pick_mode = 1;
  ptr_select(text, 0, 0, 0);
  s->pick_mode = 0;
}

void getprinter() {
  zan::Trace t(zan::TraceId::GETPRINTER);
  PWS* p = current_pws();
  if (!p) return;
  char text[200];
  pick_text(text, sizeof text);
  // Closing the list without a pick writes the empty text to the field.
  field::fld_put(nullptr, int16_t(p->field), p->row, text);
  p->event = 0;
}

void PrinterDirectory() {
  zan::Trace t(zan::TraceId::GETPRINTER);
  PWS* p = current_pws();
  if (!p) return;
  char text[200];
  pick_text(text, sizeof text);
  std::string request(text);
  // The part before the comma is the description, or the device when there is none: "Front desk,
  // Laser" becomes "P;Front desk".
  request = "P;" + request.substr(0, request.find(','));
  runout::pout_select(request.c_str());
  p->event = 0;
}

}  // namespace printers
