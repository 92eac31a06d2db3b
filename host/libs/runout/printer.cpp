// The printer calls of the output run-time: the printer of each screen
// (chosen through the printer library), its setup text, page size and print
// font, kept per PWS for the KTX output.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <runout/calls.h>
#include "globals_exports.h"
#include "runout_exports.h"

namespace runout {
namespace {

// Keeps one printer set-up per PWS in a map and passes printer choices on to the printer library.
// The select, text, size and font calls write to the current PWS's entry, pout_apply selects the
// kept printer again, and pout_reset drops the entry. Without a current PWS the calls are still
// noted but nothing is kept. One mutex guards the map and is not held during library calls.
constexpr size_t kRequestMax = 199;
constexpr uint32_t kByName = 0x4;
constexpr uint32_t kScreensOrDefault = 0x8;

std::mutex lock;
// Allocated once and never freed, so the map outlives static destruction. Callers hold the lock.
std::map<const PWS*, PrinterSetup>& setups() {
  static auto* m = new std::map<const PWS*, PrinterSetup>;
  return *m;
}

// Creates an empty entry when the PWS has none.
PrinterSetup& setup_of(PWS* p) { return setups()[p]; }

// ptr_select (printers 1) with a copy of the request; GBL.printer_no stays as
// it was when nothing is chosen.
uint16_t select(const std::string& request, uint32_t flags, std::string* chosen) {
  static late::Import<uint16_t(char*, uint32_t, uint32_t, uint32_t)> imp("printers", 1, "ptr_select");
  // A writable copy, cut at 199 characters: ptr_select takes a non-const text, and what it holds
  // afterwards is the chosen printer.
  char text[kRequestMax + 1] = {};
  std::strncpy(text, request.c_str(), kRequestMax);
  GBL* g = globals::gbl_get();
  const uint16_t before = g->printer_no;
  uint16_t result = 0;
  if (auto* f = imp.target()) result = f(text, flags, 0, 0);
  else imp.record({request, std::to_string(flags), "0", "0"});
  // If the import does not resolve, result is still 0 and this path is taken too; chosen is then
  // left alone.
  if (!result) g->printer_no = before;
  else if (chosen) *chosen = text;
  return result;
}

}  // namespace

// The call log of runout.cpp.
void note(std::string call);

// "D" asks for the screen's or default printer, and "P;Laser" asks for "Laser" by name. Other
// requests, null included, are only noted.
void pout_select(const char* printer) {
  const std::string request = printer ? printer : "";
  note("pout_select " + request);
  std::string chosen;
  uint16_t result = 0;
  if (request == "D") result = select("", kScreensOrDefault, &chosen);
  else if (request.rfind("P;", 0) == 0) result = select(request.substr(2), kByName, &chosen);
  PWS* p = nucleus::current_pws();
  // A failed choice leaves the printer kept earlier.
  if (result && p) {
    std::lock_guard g(lock);
    setup_of(p).printer = chosen;
  }
}

void pout_reset() {
  note("pout_reset");
  PWS* p = nucleus::current_pws();
  std::lock_guard g(lock);
  if (p) setups().erase(p);
}

void pout_setup_text(const char* text) {
  note(std::string("pout_setup_text ") + (text ? text : ""));
  PWS* p = nucleus::current_pws();
  std::lock_guard g(lock);
  if (p) setup_of(p).setup = text ? text : "";
}

void pout_page_size(int32_t lines_x100, int32_t chars_x100) {
  note("pout_page_size " + std::to_string(lines_x100) + " " + std::to_string(chars_x100));
  PWS* p = nucleus::current_pws();
  std::lock_guard g(lock);
  if (!p) return;
  setup_of(p).lines_x100 = lines_x100;
  setup_of(p).chars_x100 = chars_x100;
}

void pout_get_page_size(int32_t* lines_x100, int32_t* chars_x100) {
  PWS* p = nucleus::current_pws();
  std::lock_guard g(lock);
  auto it = p ? setups().find(p) : setups().end();
  // An entry made by another call, such as pout_font, does count: its page size of 0 is written
  // out.
  if (it == setups().end()) return;  // nothing set: the caller's values stay
  if (lines_x100) *lines_x100 = it->second.lines_x100;
  if (chars_x100) *chars_x100 = it->second.chars_x100;
}

void pout_font(const char* face, uint16_t size, const char* printer) {
  note(std::string("pout_font ") + (face ? face : "") + " " + std::to_string(size) + " " +
            (printer ? printer : ""));
  PWS* p = nucleus::current_pws();
  std::lock_guard g(lock);
  if (!p) return;
  PrinterSetup& s = setup_of(p);
  s.font_face = face ? face : "";
  s.font_size = size;
  s.device = printer ? printer : "";
}

void pout_default_size(const char*, uint16_t* size) {
  // Only a size of 0 is replaced, by 12; a size already given stays.
  if (size && *size == 0) *size = kDefaultFontSize;
}

// Returns the library's result, 0 when nothing was chosen. The kept entry is not changed.
uint16_t pout_apply() {
  PWS* p = nucleus::current_pws();
  std::string printer;
  {
    std::lock_guard g(lock);
    // count comes first because operator[] alone would add an entry for a PWS that has none.
    if (p && setups().count(p)) printer = setups()[p].printer;
  }
  note("pout_apply " + printer);
  return printer.empty() ? select("", kScreensOrDefault, nullptr) : select(printer, kByName, nullptr);
}

PrinterSetup printer_setup(const PWS* p) {
  std::lock_guard g(lock);
  auto it = setups().find(p);
  // A copy, so the caller can read it without the lock.
  return it == setups().end() ? PrinterSetup{} : it->second;
}

}  // namespace runout
