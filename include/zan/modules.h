// Module numbers (slots of GBL.modules) and module block slots (PWS.gblocks).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zan {

// Fixed module numbers of the deliverables. Numbers 0 to 132 carry a name in
// the crash report; the others up to 199 have none.
enum ModuleNumber : uint16_t {
  MOD_LEDGERKIT = 0,
  MOD_RCV = 3,
  MOD_BASIC = 6,
  MOD_CHECKUP = 25,
  MOD_STF = 29,
  MOD_ERROR = 30,
  MOD_FINSTATE = 34,
  MOD_WITHHOLD = 57,
  MOD_PRINTERS = 66,
  MOD_ORDERRUN = 68,
  MOD_RUN = 76,
  MOD_PANELCRAFT = 80,
  MOD_ZANTOR = 90,
  MOD_NUCLEUS = 92,
  MOD_SEEDCUSTMAINT = 99,
  MOD_SEEDRECEIPTS = 103,
  MOD_SEEDSTOCK = 105,
  MOD_SEEDJOURNAL = 106,
  MOD_WEBGATE = 128,
};
constexpr int kModuleSlots = 200;
constexpr int kNamedModules = 133;

// Upper-case name of module number n (0 to 132), or null.
inline const char* module_name(int n) {
  static const char* const names[kNamedModules] = {
    "LEDGERKIT", "SCREEN", "RECORD", "RCV", "FIELD", "INDEX", "BASIC", "STOREHUB", "STRING",
    "USING", "KEYIN", "SEARCH", "GET", "MENU", "SCREENVALS", "USERDEFS", "GLOBALS", "ZANINI",
    "GLPOST", "TEXTFILES", "EXCHANGE", "RUNSTMT", "RUNOUT", "CODEGEN", "DEBUG", "CHECKUP",
    "CHANGED", "REPORTGEN", "BINDCOMP", "STF", "ERROR", "MOUSEACTS", "AUTOENTRY", "PIPE",
    "FINSTATE", "PIPEHOST", "ODBC", "SEEDITEMS", "SEEDSALES", "LOTDRILL", "SEEDPURCH",
    "SEEDORDERS", "HAYLOOKUP", "HAYLOOKUP2", "ADVISORLOOKUP", "NAMES", "MORPH", "CUSTHOOKS",
    "TAXRATES", "REPORTDRILL", "FINSTATE2", "SOAP", "MAGNETIC", "CARDPAY", "SEEDBUY",
    "MODULE55", "MODULE56", "WITHHOLD", "MODULE58", "MODULE59", "MODULE60", "MODULE61",
    "MODULE62", "MODULE63", "MODULE64", "MODULE65", "PRINTERS", "MODULE67", "ORDERRUN",
    "MODULE69", "MODULE70", "MODULE71", "MODULE72", "MODULE73", "MODULE74", "MODULE75", "RUN",
    "MODULE77", "MODULE78", "MODULE79", "PANELCRAFT", "MODULE81", "MODULE82", "MODULE83",
    "MODULE84", "MODULE85", "MODULE86", "MODULE87", "MODULE88", "MODULE89", "ZANTOR",
    "MODULE91", "NUCLEUS", "MODULE93", "MODULE94", "MODULE95", "MODULE96", "MODULE97",
    "MODULE98", "SEEDCUSTMAINT", "MODULE100", "MODULE101", "MODULE102", "SEEDRECEIPTS",
    "MODULE104", "SEEDSTOCK", "SEEDJOURNAL", "MODULE107", "MODULE108", "MODULE109", "MODULE110",
    "MODULE111", "MODULE112", "MODULE113", "MODULE114", "MODULE115", "MODULE116", "MODULE117",
    "MODULE118", "MODULE119", "MODULE120", "MODULE121", "MODULE122", "MODULE123", "MODULE124",
    "MODULE125", "MODULE126", "MODULE127", "WEBGATE", "MODULE129", "MODULE130", "MODULE131",
    "MODULE132",
  };
  return (n >= 0 && n < kNamedModules) ? names[n] : nullptr;
}

// Module block slots of PWS.gblocks, one per module, in a fixed order.
enum GblockSlot : uint16_t {
  GB_ERROR = 0,
  GB_NUCLEUS = 1,
  GB_RCV = 2,
  GB_PRINTERS = 3,
  GB_LEDGERKIT = 4,
  GB_RUN = 5,
  GB_BASIC = 6,
  GB_SEEDSTOCK = 7,
  GB_STF = 8,
  GB_ADVISE = 9,
  GB_HAYCHECKS = 10,
  GB_HAYCHECKS2 = 11,
  GB_HAYRECEIPTS = 12,
  GB_HAYRECEIPTS2 = 13,
  GB_SEEDRECEIPTS = 14,
  GB_SEEDJOURNAL = 15,
  GB_ORDERRUN = 16,
  GB_WITHHOLD = 17,
  GB_FINSTATE = 18,
  GB_WEBGATE = 19,
  GB_PANELCRAFT = 20,
  GB_CHECKUP = 21,
  GB_ZANTOR = 22,
  GB_SEEDCUSTMAINT = 81,
};
constexpr int kGblockSlots = 82;

// Upper-case name of module block slot s (0 to 81).
inline const char* gblock_slot_name(int s) {
  static const char* const names[kGblockSlots] = {
    "ERROR", "NUCLEUS", "RCV", "PRINTERS", "LEDGERKIT", "RUN", "BASIC", "SEEDSTOCK", "STF",
    "ADVISE", "HAYCHECKS", "HAYCHECKS2", "HAYRECEIPTS", "HAYRECEIPTS2", "SEEDRECEIPTS",
    "SEEDJOURNAL", "ORDERRUN", "WITHHOLD", "FINSTATE", "WEBGATE", "PANELCRAFT", "CHECKUP",
    "ZANTOR", "SCREEN", "RECORD", "FIELD", "INDEX", "STOREHUB", "STRING", "USING", "KEYIN",
    "SEARCH", "GET", "MENU", "SCREENVALS", "USERDEFS", "GLOBALS", "ZANINI", "GLPOST",
    "TEXTFILES", "EXCHANGE", "RUNSTMT", "RUNOUT", "CODEGEN", "DEBUG", "CHANGED", "REPORTGEN",
    "BINDCOMP", "MOUSEACTS", "AUTOENTRY", "PIPE", "PIPEHOST", "ODBC", "SEEDITEMS", "SEEDSALES",
    "LOTDRILL", "SEEDPURCH", "SEEDORDERS", "HAYLOOKUP", "HAYLOOKUP2", "ADVISORLOOKUP", "NAMES",
    "MORPH", "CUSTHOOKS", "TAXRATES", "REPORTDRILL", "FINSTATE2", "SOAP", "MAGNETIC", "CARDPAY",
    "SEEDBUY", "SLOT71", "SLOT72", "SLOT73", "SLOT74", "SLOT75", "SLOT76", "SLOT77", "SLOT78",
    "SLOT79", "SLOT80", "SEEDCUSTMAINT",
  };
  return (s >= 0 && s < kGblockSlots) ? names[s] : "";
}

// Where a slot's guard word lies, counted back from the end of its block: 4
// for the last word. Modules whose guard stands elsewhere are listed here.
// Until one is, every module's GBLOCK type must end in its 4-byte guard word:
// each module states so with ZAN_GBLOCK_GUARD_IS_LAST(Type, guard_member)
// next to its type, which fails to compile when it does not (a member after
// the guard, or padding behind it).
inline int gblock_guard_from_end(int) { return 4; }

// True when a guard word of `guard_bytes` at `guard_offset` fills the last 4
// bytes of a block of `block_bytes`.
constexpr bool gblock_guard_is_last(size_t guard_offset, size_t guard_bytes, size_t block_bytes) {
  return guard_bytes == 4 && guard_offset + 4 == block_bytes;
}

}  // namespace zan

#define ZAN_GBLOCK_GUARD_IS_LAST(Type, member)                                            \
  static_assert(                                                                          \
      ::zan::gblock_guard_is_last(offsetof(Type, member), sizeof(Type::member), sizeof(Type)), \
      #Type ": the guard word " #member " must be the last 4 bytes of the block")
