// The printer-list worker: builds the process-wide printer list of this
// station from the printers installed here and the stored profiles, at the
// start of the session and whenever the printer library asks for it.
#include <zanini/printer_worker.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late_services.h>
#include <nucleus/nucleus.h>
#include <win/kernel.h>
#include <win/printers.h>
#include <win/sync.h>
#include <zan/printers.h>
#include "field_exports.h"
#include "record_exports.h"

namespace zanini {
namespace {

using namespace zan::printers;

constexpr uint64_t kFirstListWaitMs = 30000;
constexpr uint16_t kRegMax = 4000;

// Null when no worker runs; start and stop both test it, so a repeated call of either does
// nothing.
win::HANDLE worker = nullptr;
std::atomic<bool> stopping{false};
uint16_t worker_db = 0;

// The zeroed buffer has one byte more than the limit passed on, and strnlen keeps the result
// within kRegMax even without a NUL.
std::string reg_value(const char* name) {
  std::vector<char> buf(kRegMax + 1, 0);
  late::get_reg_value(name, buf.data(), kRegMax);
  return std::string(buf.data(), strnlen(buf.data(), kRegMax));
}

std::string upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  return s;
}

// The first call has no buffer and only asks for the size; the second fills the block. The names
// it points to lie inside that block, so they are copied out before it goes. A failed second call
// gives an empty list.
std::vector<std::string> installed() {
  std::vector<std::string> out;
  win::DWORD needed = 0, returned = 0;
  const win::DWORD flags = win::PRINTER_ENUM_LOCAL | win::PRINTER_ENUM_CONNECTIONS;
  win::EnumPrintersA(flags, nullptr, 4, nullptr, 0, &needed, &returned);
  if (!needed) return out;
  std::vector<win::BYTE> block(needed);
  if (!win::EnumPrintersA(flags, nullptr, 4, block.data(), needed, &needed, &returned)) return out;
  auto* info = reinterpret_cast<win::PRINTER_INFO_4A*>(block.data());
  for (win::DWORD i = 0; i < returned; ++i)
    if (info[i].pPrinterName) out.emplace_back(info[i].pPrinterName);
  return out;
}

std::string windows_default() {
  char name[261] = {};
  win::DWORD size = sizeof name - 1;
  return win::GetDefaultPrinterA(name, &size) ? std::string(name) : std::string();
}

// The default printer's profile id: the registry's, else the one assigned to
// this user at this station, else 0.
uint32_t default_id(const GBL* g, const Fields& defs) {
  // A registry text that reads as 0 counts as unset and falls through to the assignments. Those
  // are parallel columns counted from 1, and the first row matching both user and station decides,
  // even if its profile is 0.
  const std::string reg = reg_value("DEFAULT PRINTER");
  if (text_number(reg)) return uint32_t(text_number(reg));
  const std::string user(g->user_id, strnlen(g->user_id, sizeof g->user_id));
  const std::string station(g->station_id, strnlen(g->station_id, sizeof g->station_id));
  for (size_t n = 1; n <= defs.f[PD_ASSIGN_USER].size(); ++n)
    if (defs.at(PD_ASSIGN_USER, n) == user && defs.at(PD_ASSIGN_STATION, n) == station)
      return uint32_t(text_number(defs.at(PD_ASSIGN_PROFILE, n)));
  return 0;
}

}  // namespace

// Profiles usable at this station come first, then the installed printers that none of them names,
// then a pass that settles the default mark. The result is written to a new record that replaces
// the session's list. Without a stored definitions record, the list consists of installed printers
// alone.
void build_printer_list(uint16_t database) {
  GBL* g = nucleus::gbl();
  Fields defs, list;
  if (MMD* d = record::rec_read_oneofakind(database, kPrinterDefsRecord)) {
    read_fields(defs, d, field::fld_get, PD_DEVICE, PD_ASSIGN_STATION);
    nucleus::fremod(d);
  }
  const uint32_t id = default_id(g, defs);
  const std::vector<std::string> here = installed();
  const std::string windows = windows_default();
  const std::string hidden = upper(reg_value("HIDE PRINTERS"));
  const std::string station(g->station_id, strnlen(g->station_id, sizeof g->station_id));
  // The bars on both sides make it a whole-name match: LASER is found in "|LASER|PDF|" but not in
  // "|LASER 2|". The first and last names in the registry text therefore need their outer bars
  // too.
  auto is_hidden = [&](const std::string& name) {
    std::string key(1, '|');
    key += upper(name);
    key += '|';
    return !hidden.empty() && hidden.find(key) != std::string::npos;
  };
  auto is_installed = [&](const std::string& name) {
    for (const std::string& h : here)
      if (same_nocase(without_suffix(h), without_suffix(name))) return true;
    return false;
  };

  size_t entry = 0;
  std::vector<std::string> named;  // printers a listed profile names
  for (size_t n = 1; n <= defs.f[PD_DEVICE].size(); ++n) {
    const std::string& device = defs.at(PD_DEVICE, n);
    const std::string& at = defs.at(PD_STATION, n);
    // An empty station means the profile holds at every station. Hiding compares the full name,
    // while the installed test leaves suffixes out on both sides.
    if (device.empty() || !(at.empty() || at == station) || !is_installed(device) || is_hidden(device)) continue;
    const bool is_default = id ? uint32_t(text_number(defs.at(PD_PROFILE_ID, n))) == id : device == windows;
    fill_profile_entry(list, ++entry, defs, n, true, is_default);
    named.push_back(device);
    std::atomic_ref<uint16_t>(g->printer_tally).fetch_add(1);
  }
  // Numbering goes on after the profiles. A printer with two listed profiles has two entries from
  // above and gets no plain one here.
  for (const std::string& printer : here) {
    bool taken = is_hidden(printer);
    for (const std::string& d : named) taken = taken || same_nocase(without_suffix(d), without_suffix(printer));
    if (taken) continue;
    ++entry;
    list.set(PL_NAME, entry, printer);
    list.set(PL_DEVICE, entry, printer);
    for (const PlainValue& v : kPlainEntry) list.set(v.element, entry, v.text);
    list.set(PL_ATTRIBUTES, entry, "0");
  }
  // The default mark: the entry holding the default id, or with id 0 the
  // first that is the computer's default printer.
  bool marked = false;
  for (size_t n = 1; n <= entry; ++n) {
    // The bit is cleared on every entry before one may get it back, so two profiles on the default
    // printer still leave a single mark.
    uint32_t bits = uint32_t(text_number(list.at(PL_ATTRIBUTES, n))) & ~ATTR_DEFAULT;
    const bool is_default = !marked && (id ? uint32_t(text_number(list.at(PL_PROFILE_ID, n))) == id
                                           : list.at(PL_NAME, n) == windows);
    if (is_default) bits |= ATTR_DEFAULT, marked = true;
    list.set(PL_ATTRIBUTES, n, std::to_string(bits));
  }

  MMD* made = record::rec_new_buffer();
  // Without a buffer the previous list and default id stay in place.
  if (!made) return;
  made->owner = nullptr;
  write_fields(list, made, field::fld_put, 1, kListFields);
  // The session points to the new list before the old one is released, so printer_defs is not left
  // naming a released record.
  MMD* old = g->printer_defs;
  g->printer_defs = made;
  g->default_printer_id = id;
  g->printer_list_sorted = 0;
  if (old && old->block) nucleus::fremod(old);
}

namespace {

// One event serves both stop and rebuild, and the flags tell which is meant. Stop is tested first,
// so it wins over a pending request; a wake-up with neither goes back to waiting.
win::DWORD run(void*) {
  GBL* g = nucleus::gbl();
  for (;;) {
    win::WaitForSingleObject(g->shutdown_event, win::INFINITE);
    if (stopping.load()) return 0;
    std::atomic_ref<int16_t> request(g->printer_list_request);
    if (!request.load()) continue;
    build_printer_list(worker_db);
    request.store(0);
    // Set before the event is signalled, so a waiter that wakes finds the flag already up.
    std::atomic_ref<int16_t>(g->printer_list_done).store(1);
    if (g->printer_list_answer) win::SetEvent(g->printer_list_answer);
  }
}

}  // namespace

void start_printer_worker(uint16_t database) {
  GBL* g = nucleus::gbl();
  if (worker) return;
  // Both events reset themselves after one wait. They must exist before the thread starts, because
  // it waits on the first at once; a later start reuses them.
  if (!g->shutdown_event) g->shutdown_event = win::CreateEventA(nullptr, false, false, nullptr);
  if (!g->printer_list_answer) g->printer_list_answer = win::CreateEventA(nullptr, false, false, nullptr);
  worker_db = database;
  // Database, flags and request are set before the thread is created, so its first pass finds them
  // complete.
  stopping.store(false);
  std::atomic_ref<int16_t>(g->printer_list_done).store(0);
  std::atomic_ref<int16_t>(g->printer_list_request).store(1);
  worker = win::CreateThread(nullptr, 0, run, nullptr, 0, nullptr);
  if (!worker) return;
  // The signal stays up until a wait takes it, so it is not lost if the thread has not reached its
  // wait yet.
  win::SetEvent(g->shutdown_event);
  const uint64_t start = win::GetTickCount64();
  // The done flag ends the loop; the event only shortens each wait of at most 1 ms. After 30
  // seconds the call returns even if the list is not ready.
  while (!std::atomic_ref<int16_t>(g->printer_list_done).load() &&
         win::GetTickCount64() - start < kFirstListWaitMs)
    win::WaitForSingleObject(g->printer_list_answer, 1);
}

void stop_printer_worker() {
  if (!worker) return;
  GBL* g = nucleus::gbl();
  // The flag goes up before the event, or the worker could wake, see no stop and wait again. A
  // build under way finishes first, and the join waits for it without a time limit.
  stopping.store(true);
  win::SetEvent(g->shutdown_event);
  win::WaitForSingleObject(worker, win::INFINITE);
  win::CloseHandle(worker);
  worker = nullptr;
}

bool printer_worker_running() { return worker != nullptr; }

}  // namespace zanini
