// The process-wide printer list: reading and writing its entries, the
// installed printers, sorting by name and the rebuild from all stored
// profiles.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <vector>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/kernel.h>
#include <win/printers.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include "field_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "string_exports.h"

namespace printers {

using namespace zan::printers;

namespace {

// Keeps the process-wide printer list in one record, where a field is a column and an entry number
// picks the same printer in each column. A rebuild frees that record, makes a new one, fills it
// from the stored profiles and the printers Windows reports, then sorts it. Both steps move
// entries, so a position held elsewhere has to be looked up again afterwards. Counting and sorting
// treat a list without a block as empty.
constexpr uint32_t kSortLength = 120;
// One less than kSortLength: names are cut to 119 characters first, so the compare does not stop
// inside a name.
constexpr size_t kSortName = 119;
// Elements sort_printers carries over; 4, 5 and 21 are not.
constexpr int16_t kCarried[] = {2, 3, 1, 6, 7, 15, 16, 17, 13, 14, 8, 10, 9, 11, 12, 18, 19, 25, 26, 27, 20, 22, 24, 23};

}  // namespace

bool list_live(MMD* list) { return list && list->block; }

// Copies the text up to the first zero or 0xFF byte. A null from fld_get becomes the empty string,
// so callers need no null test.
std::string element(MMD* rec, int16_t k, uint16_t n) {
  const char* t = field::fld_get(rec, k, n);
  if (!t) return {};
  size_t len = 0;
  while (t[len] && uint8_t(t[len]) != 0xFF) ++len;
  return std::string(t, len);
}

int64_t number(MMD* rec, int16_t k, uint16_t n) { return text_number(element(rec, k, n)); }

void put(MMD* rec, int16_t k, uint16_t n, const std::string& text) { field::fld_put(rec, k, n, text.c_str()); }

uint16_t entry_count(MMD* list) {
  if (!list_live(list)) return 0;
  Fields f;
  read_fields(f, list, field::fld_get, PL_NAME, PL_NAME);
  // The cap comes before the cast: 65536 entries would otherwise wrap to 0.
  return uint16_t(std::min<size_t>(f.entries(), 0xFFFF));
}

std::string windows_default(size_t max) {
  // One byte more than max, for the terminating zero. Windows fails the call when the name does
  // not fit, so a longer name comes back empty and not cut.
  std::vector<char> buf(max + 1, 0);
  win::DWORD size = win::DWORD(buf.size());
  if (!win::GetDefaultPrinterA(buf.data(), &size)) return {};
  return std::string(buf.data(), strnlen(buf.data(), max));
}

std::vector<std::string> installed_printers() {
  std::vector<std::string> out;
  win::DWORD needed = 0, returned = 0;
  // This call has no buffer and asks for the size; needed staying 0 means there is nothing to
  // list. The second call fills a block of that size.
  win::EnumPrintersA(win::PRINTER_ENUM_LOCAL | win::PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0,
                     &needed, &returned);
  if (!needed) return out;
  win::HANDLE heap = gbl->heap ? gbl->heap : win::GetProcessHeap();
  auto* block = static_cast<win::BYTE*>(win::HeapAlloc(heap, 0, needed));
  if (!block) return out;
  if (win::EnumPrintersA(win::PRINTER_ENUM_LOCAL | win::PRINTER_ENUM_CONNECTIONS, nullptr, 4, block,
                         needed, &needed, &returned)) {
    // The names point into the same block as the structures, so they are copied out before the
    // block is freed.
    auto* info = reinterpret_cast<win::PRINTER_INFO_4A*>(block);
    for (win::DWORD i = 0; i < returned; ++i)
      if (info[i].pPrinterName) out.emplace_back(info[i].pPrinterName);
  }
  if (!win::HeapFree(heap, 0, block)) late::message(zan::MSG_IMPORTANT, "HeapFree memory error.");
  return out;
}

uint32_t new_profile_id() {
  win::SYSTEMTIME t{};
  win::GetSystemTime(&t);
  const auto day = std::chrono::sys_days(std::chrono::year(t.wYear) / int(t.wMonth) / int(t.wDay));
  // Seconds since 1970 in UTC: 1970-01-02 00:01:05 gives 86400 + 65 = 86465.
  const int64_t seconds = int64_t(day.time_since_epoch().count()) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  std::vector<uint32_t> used;
  PWS* p = current_pws();
  if (MMD* defs = record::rec_read_oneofakind(p ? p->database : 0, kPrinterDefsRecord)) {
    for (const std::string& id : split_elements(field::fld_get(defs, PD_PROFILE_ID, 1)))
      used.push_back(uint32_t(text_number(id)));
    nucleus::fremod(defs);
  }
  if (list_live(gbl->printer_defs))
    for (const std::string& id : split_elements(field::fld_get(gbl->printer_defs, PL_PROFILE_ID, 1)))
      used.push_back(uint32_t(text_number(id)));
  const std::string user = text_of(gbl->user_id);
  // The start value is the user's hash plus the time, wrapping at 32 bits. Ids from both the
  // stored record and the live list count as used, since either may hold one that the other lacks.
  return free_profile_id(string::str_hash(user.c_str()) + uint32_t(seconds), used);
}

void ensure_list() {
  if (list_live(gbl->printer_defs)) return;
  MMD* m = record::rec_new_buffer();
  if (m) m->owner = nullptr;
  gbl->printer_defs = m;
  // The flag may still be set from an earlier list; the new one has not been through
  // sort_printers.
  gbl->printer_list_sorted = 0;
}

void sort_printers() {
  zan::Trace t(zan::TraceId::SORT_PRINTERS);
  MMD* list = gbl->printer_defs;
  if (!list_live(list)) return;
  Fields old;
  // The columns are copied out first because the record is cleared before the sorted ones are
  // written back.
  read_fields(old, list, field::fld_get, 1, kListFields);
  const size_t count = old.entries();
  struct Row {
    std::string name;
    size_t entry;
  };
  std::vector<Row> rows;
  rows.reserve(count);
  for (size_t n = 1; n <= count; ++n) {
    std::string name = old.at(PL_NAME, n);
    if (name.size() > kSortName) name.resize(kSortName);
    rows.push_back({std::move(name), n});
  }
  t.at(3);
  // Ascending by name without regard to case; equal names keep their order.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const int16_t c = string::str_compare_n_nocase(a.name.c_str(), b.name.c_str(), kSortLength);
    return c != 0 ? c > 0 : a.entry < b.entry;
  });
  t.at(4);
  Fields sorted;
  // Row i becomes entry i + 1: for the names Zeta, Alpha, Mid the old entries are written in the
  // order 2, 3, 1. Elements outside kCarried are not set here and so are dropped.
  for (size_t i = 0; i < rows.size(); ++i)
    for (int16_t k : kCarried) sorted.set(k, i + 1, old.at(k, rows[i].entry));
  record::rec_clear(list);
  write_fields(sorted, list, field::fld_put, 1, kListFields);
  gbl->printer_list_sorted = 1;
}

void rebuild_all_profiles() {
  const std::string windows = gbl->default_printer_id ? std::string() : windows_default(259);
  if (list_live(gbl->printer_defs)) nucleus::fremod(gbl->printer_defs);
  // Must be null before ensure_list, which would otherwise test the freed record.
  gbl->printer_defs = nullptr;
  PWS* p = current_pws();
  MMD* defs = record::rec_read_oneofakind(p ? p->database : 0, kPrinterDefsRecord);
  ensure_list();
  MMD* list = gbl->printer_defs;
  const std::vector<std::string> installed = installed_printers();
  Fields d, out;
  size_t entry = 0;  // profiles without a printer name leave no gap
  if (defs) read_fields(d, defs, field::fld_get, PD_DEVICE, PD_FONT_WEIGHT);
  for (size_t n = 1; n <= d.f[PD_DEVICE].size(); ++n) {
    const std::string& device = d.at(PD_DEVICE, n);
    if (device.empty()) continue;
    const bool here = std::any_of(installed.begin(), installed.end(),
                                  [&](const std::string& name) { return same_nocase(name, device); });
    // With a default id set, names play no part. Without one the device must equal the Windows
    // name, case included; an empty Windows name matches nothing, as empty devices were skipped
    // above.
    const bool is_default = gbl->default_printer_id
                                ? uint32_t(text_number(d.at(PD_PROFILE_ID, n))) == gbl->default_printer_id
                                : device == windows;
    fill_profile_entry(out, ++entry, d, n, here, is_default);
    ++gbl->printer_tally;
  }
  if (list) write_fields(out, list, field::fld_put, 1, kListFields);
  if (defs) nucleus::fremod(defs);
  sort_printers();
}

}  // namespace printers
