// zanerr: a numbered error of the database core (error number, routine
// number) as a validation text; a severe one ends the program. Numbers
// outside the tables give their "Invalid" texts, never a read past them.
#include <string>
#include <win/files.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include "zanini_exports.h"
#include <error/error.h>
#include "error_exports.h"
#include "error_internal.h"

namespace error {
namespace {

// Composes one line of text from an error number, a routine number and an optional extra text, and
// shows it through errmsg at the given row and column. Both numbers index constant tables by
// position, so an entry's place is its meaning and none may be inserted or removed in the middle.
// For a severe error it then logs a notice, marks and flushes the session log, and ends the
// session, in that order.
constexpr size_t kTextMax = 499;

// Index = error number; null = "?Invalid message number".
constexpr const char* kErrors[] = {
    "",
    "?Can't find tile",
    "?Can't find screen",
    "?Can't create ZANTOR\\ZANTOR.LIB",
    "?Insufficient memory",
    "?Can't find function",
    "?Can't find report",
    "?Database exists",
    "?No match found",
    "?Illegal use of function WHEN",
    "global",
    "?Can't delete index - invalid handle",
    "?Can't delete index from data dictionary",
    "?Can't find index",
    "?Can't read index",
    "?Index not open",
    nullptr,
    "?Can't delete index - index key not found",
    "?File specification error",
    "?Free record in wrong free chain",
    "?Database high water mark is odd",
    nullptr,
    "?Invalid access handle",
    "?Can't read record",
    "?Can't find file definition",
    "?Can't lock record",
    "?Can't write record",
    "?Attempt to access non-existant field",
    "?Are you sure(Y/N)",
    "?Fixed datum size exceeds fixed space",
    "?Attempt to access fixed field",
    "?Can't find field (subfield)",
    "?Can't expand database",
    "?Invalid command",
    "?Invalid user ID",
    "?Invalid password",
    "?Must log in as ZANTOR system operator first",
    "?Insufficient disk space to rebuild database",
    "Enter database name:",
    "Enter the name of the ZANTOR tile to process",
    "?Can't find file",
    "?Missing program statement",
    "?You must be in an application database to process this file",
    "?Can't compile file",
    "?Can't assemble file",
    "?Can't link file",
    "?Can't find $$",
    "?Ambiguous $$",
    " entry",
    "(adding to library)",
    "(exists)",
    "?Can't find database",
    "?Attempt to access relation #0",
    "?Can't copy record",
    "?Can't free master list element",
};
constexpr size_t kErrorCount = sizeof kErrors / sizeof kErrors[0];
// Stops the build when an entry is lost or added, though not when two are swapped. The valid
// numbers are 0 to 54.
static_assert(kErrorCount == 55);

// Index = routine number.
constexpr const char* kRoutines[] = {
    "",       "ZANTOR", "DBOPN",  "ZANBLD",      "ZANINI",    "ZANDAD",      "GETMOD", "GETBRK",
    "IXDEL",  "IXOPEN", "IXBEST", "IXELA",       "IXELD",     "SCREEN",      "RCALC",  "RCCLR",
    "RCRED",  "RCREDL", "RCWRT",  "RCCPY",       "FDGET",     "FDFND",       "FDPUT",  "FDADD",
    "FDDEL",  "DBALC",  "SCHIN",  "SCHDMP",      "BLDTIL",    "C_PROCESS",   "SPLITBUCKET",
    "SCHOUT", "SCHRLS", "RLGT",   "ASM_CONDITION", "CMPRES",  "MLFRE",
};
constexpr size_t kRoutineCount = sizeof kRoutines / sizeof kRoutines[0];
// Routine numbers run from 0 to 36; 37 is the first one refused.
static_assert(kRoutineCount == 37);

// A null entry and a number past the end get the same text; the bound is tested before the table
// is read.
const char* error_text(uint16_t n) {
  const char* t = n < kErrorCount ? kErrors[n] : nullptr;
  return t ? t : "?Invalid message number";
}

// Needs no null test, since this table has no gaps. The caller adds "()" to the fallback text too.
const char* routine_name(uint16_t n) { return n < kRoutineCount ? kRoutines[n] : "?Invalid function number"; }

}  // namespace

// Returns what errmsg gave, also after a severe error if ses_exit comes back. A null or empty
// extra text adds nothing, not even its space.
uint64_t zanerr(uint32_t flags, uint16_t error, uint16_t routine, const char* extra, int16_t row, int16_t column) {
  std::string text = (flags & 0x4) ? "!" : "";
  text += error_text(error);
  if (extra && *extra) text += std::string(" ") + extra;
  if (routine) text += std::string(" in ") + routine_name(routine) + "()";
  text += " ";
  // Cuts from the end, so a long extra text pushes out the routine name and the closing space
  // first.
  if (text.size() > kTextMax) text.resize(kTextMax);
  char none[1] = "";
  // A negative row or column wraps here: -1 reaches errmsg as 65535.
  const uint64_t result = errmsg(flags, text.c_str(), uint16_t(row), uint16_t(column), none, "");
  if (flags & 0x1) {
    message(zan::MSG_INFO, "!!!Severe error at ZANERR()!!!");
    GBL* g = gbl;
    if (g) {
      set_bits(g->sys_flags, SYS_KEEP_SESSION_LOG);
      // Comes after the notice and before ses_exit, so what was written to the log so far is
      // flushed before the session ends.
      if (g->session_log) win::FlushFileBuffers(g->session_log);
    }
    zanini::ses_exit();
  }
  return result;
}

}  // namespace error
