// Capsules: bracketed words of a message ("[F2]", "[NAME]", "[LOTSTATUS]")
// that stand for built-in texts. The walk looks at every '[' of the text,
// including those of text it has just inserted; the built-in texts hold no
// capsule references, and a status list read from an INI file that names a
// status list again is not expanded inside itself (it would never end).
//
// The two status lists are built once per process, under std::call_once:
// the first use may come from two screens' threads at once.
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <error/error.h>
#include <nucleus/late.h>
#include "capsules.h"
#include "error_exports.h"
#include "error_internal.h"
#include "textfiles_exports.h"

namespace error {
namespace {

// Replaces references such as "[NAME]" in message text with texts made at the moment of expansion.
// The walk in expand hands each '[' to candidate and match, and splices in what the resulting
// Found returns. Its two entry points, capsules_expanded and msg_capsule, differ in the length
// they allow. The key legends are fixed, while the seed count and the logos read gbl at each
// expansion, so they can change between calls. The status lists come through status_list, which
// keeps the first result of load_status_list: the user's INI file, then SEED.INI, then the
// built-in tables.
constexpr char kLine = '\xFE';
constexpr char kElement = '\xFF';
constexpr size_t kReferenceMax = 499;  // characters of the text looked at from a '['
constexpr int32_t kIniLineMax = 490;
constexpr size_t kListMax = 4999;
constexpr size_t kSpare = 5000;  // room the callers of msg_capsule leave

// Joins the parts with kLine between them and none after the last, so a text can be spliced into
// the middle of a line. The test on out also means that an empty first part would get no separator
// after it.
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += kLine;
    out += p;
  }
  return out;
}

// A key legend: its title line, a rule, then its body.
std::string legend(std::string_view title, std::initializer_list<std::string_view> body) {
  // The "[line]" stays in the result: the walk meets its '[' too, but matching is case-sensitive
  // and no reference has that spelling.
  return "{{s24,v3}}" + std::string(title) + kLine + "[line]" + kLine + lines(body);
}

// A reference and the function that makes its text. The reference must be spelled in full up to
// its only ']', because expand removes everything from the '[' to the first ']' after it. The text
// is a function and not a string because some texts depend on gbl or on a file.
struct Capsule {
  const char* reference;
  std::string (*text)();
};

// Shared by gl and name, whose next line goes on with "the ... icon". inv words the same hint
// itself, since its sentence breaks at other places.
const char kLookupTail[] =
    "first few characters of the number or name and {{f=arial,s=36,v6}}{*}{{f=,s=,v-6}} or touch";

std::string colors() {
  return lines({"  BLACK     RED       GRAY      IRED", "  BLUE      MAGENTA   IBLUE     IMAGENTA",
                "  GREEN     BROWN     IGREEN    IYELLOW", "  CYAN      WHITE     ICYAN     IWHITE"});
}
std::string f1() {
  return legend("{F1:HELP}", {"Press the {F1} key to display the help message at",
                              "any prompt or menu selection. The mouse may be",
                              "used to display the help at any prompt by placing",
                              "the mouse cursor on the prompt and clicking the",
                              "right button. The mouse may be used to move up",
                              "or down through scrolling help messages."});
}
std::string f2() {
  return legend("{F2:NEXT}", {"Press the {F2} key to display the first record or",
                              "step to the next record in this file. If search",
                              "keys have been set, only matching records will", "display."});
}
std::string f3() {
  return legend("{F3:PREVIOUS}", {"Press the {F3} key to display the last record or",
                                  "step to the previous record in the file. If",
                                  "search keys have been set, only matching records", "will display."});
}
std::string f4() {
  return legend("{F4:GROUP}", {"Press the {F4} key to display a screen-full of",
                               "records, starting with the next record in the",
                               "file. Records are displayed one per line. If",
                               "search keys have been set, only matching", "records will display."});
}
std::string f5() {
  return legend("{F5:SET SEARCH KEY}", {"Press the {F5} key to set a search key on the prompt",
                                        "that is highlighted. When a search key is set,",
                                        "only matching records will be displayed when you",
                                        "press {F2}, {F3} or {F4}. You can set search keys on as",
                                        "many prompts as you wish."});
}
std::string f6() {
  return legend("{F6:CLEAR SCREEN}", {"Press the {F6} key to clear the record displayed on",
                                      "the screen. Any search keys set on prompts will",
                                      "also be cleared. The file will be reset to the",
                                      "beginning. {F6} does not change or delete the data", "on the screen."});
}
std::string f7() {
  return legend("{F7:VIEW SEARCH KEYS}",
                {"Press the {F7} key to flash the search keys in the", "prompts where they are set."});
}
std::string f8() {
  return legend("{F8:DELETE}", {"Press the {F8} key to delete or void the record",
                                "displayed on the screen. You will have the",
                                "opportunity to quit without deleting."});
}
std::string f9() {
  return legend("{F9:QUIT}", {"Press the {F9} key (or the {ESC} key) to quit from",
                              "this screen. You will go back to the menus, or",
                              "to the program that called this one."});
}
std::string f10() {
  return legend("{F10:FILE}", {"Press the {F10} key to accept any changes to this screen",
                               "and file them into the database."});
}
// On reports the same key has another legend under its own reference. match tells "[F2]" from
// "[F2R]" by the fourth character, ']' against 'R'.
std::string f2r() {
  return legend("{F2:PRINT REPORT}", {"Press the {F2} key to begin printing the report, using the",
                                      "parameters that you set on the launch screen. Before",
                                      "you print, be sure the destination (File, Printer or Screen)",
                                      "is correct."});
}
std::string f3r() {
  return legend("{F3:SELECT PRINTER}", {"Press the {F3} key to select a destination for the report.",
                                        "You may send a report to any printer, the screen, or",
                                        "any DOS file."});
}
std::string f4r() {
  return legend("{F4:PRINTER SETUP}", {"Press the {F4} key to set printer attributes before printing",
                                       "a report. For example, pick condensed print to print a wide",
                                       "report on narrow paper. Printer setup is only available for",
                                       "printers with a printer definition on file."});
}
std::string f4s() {
  return legend("{F4:SEARCH FOR MATCH}", {"Press the {F4} key to enter a search template and begin",
                                          "searching for matching text in the report. The report",
                                          "must be printed to the screen before you can search for",
                                          "a match. The search is not case-sensitive."});
}
std::string f5s() {
  return legend("{F5:FIND NEXT MATCH}", {"Press the {F5} key to continue the search forward",
                                         "from the last match. The report must be printed",
                                         "to the screen, and a search template must be set."});
}
std::string f6s() {
  return legend("{F6:FIND PREVIOUS MATCH}", {"Press the {F6} key to continue the search backward",
                                             "from the last match. The report must be printed",
                                             "to the screen, and a search template must be set."});
}
std::string gl() {
  return lines({"Type a G/L account number or the first few characters of the",
                "account name and {[Enter]}. To display a directory, type the", kLookupTail,
                "the {{v-2,b=magnify(2)}}{{v2}} icon and press the left mouse button."});
}
std::string inv() {
  return lines({"Type an inventory item number or the first few characters",
                "of the description or part number and {[Enter]}. To display",
                "a directory, type the first few characters of the number,",
                "description, or part number and {{f=arial,s=36,v6}}{*}{{f=,s=,v-6}} or touch the "
                "{{v-2,b=magnify(2)}}{{v2}} icon",
                "and press the left mouse button."});
}
std::string name() {
  return lines({"Type a name ID number or the first few characters of the",
                "search name and {[Enter]}. To display a directory, type the", kLookupTail,
                "the {{v-2,b=magnify(2)}}{{v2}} icon and press the left mouse button."});
}
std::string hotprint() {
  return lines({"{{s24,v3}}{Shift F10:HOTPRINT}", "[line]",
                "Press the {Shift F10} key to print the document or reports most",
                "closely related to this screen. If a document has just been selected",
                "or filed, that document will already be selected for printing."});
}
// Serves both [PGUP] and [PGDN], so a message that holds the two references shows this text twice.
std::string pages() {
  return lines({"{PGUP:PGDN:NEXT OR PREVIOUS PAGE}", "Press {Shift-PGUP} or {Shift-PGDN} to change pages on multi-",
                "page screens."});
}
std::string superedit() {
  return lines({"Click here to see the transaction associated", "with the journal entry last selected or filed."});
}
// A phrase without line ends, meant to stand inside a sentence. Without gbl, or with a mode other
// than 1 and 2, it is the pounds wording.
std::string seedcount() {
  switch (gbl ? gbl->seed_count_mode : 0) {
    case 1: return "grams per thousand seeds";
    case 2: return "seeds per kilogram";
    default: return "seeds per pound";
  }
}
std::string text() { return "Type any textual comments or description."; }
// Each row brings its own kLine, so the closing line that starts with ';' needs no separator
// before it; the result is nine lines.
std::string terms() {
  static const char* const rows[8][3] = {
      {"30", "COMPANY CHECK", "CONSIGNMENT"},     {"NET 30", "2% 10, NET 30", "NO CHARGE"},
      {"CASH", "2.75% 10TH, NET 30TH", "PREPAID"}, {"COD", "5% 10, 3% 20, NET 30", "CREDIT MEMO "},
      {"COD CASH", "LETTER OF CREDIT", "DEBIT MEMO"}, {"CC", "DRAFT", "EFT"},
      {"CK", "SIGHT DRAFT", "LAYAWAY"},             {"CK #1234", "BAILMENT", "REPAIR"},
  };
  std::string out;
  for (const auto& r : rows) out += std::string(r[0]) + "{{70}}{|} " + r[1] + "{{222}}{|} " + r[2] + kLine;
  return out + ";VISA 0000 0000 0000 0000 EXP 12/29";
}
// The size is taken from gbl->msg_font at each expansion and is 0 without gbl. The closing group
// names the same four attributes with empty values, so an attribute added to the opening group
// belongs there too.
std::string logo_text(bool varno) {
  const std::string font = std::to_string(gbl ? gbl->msg_font : 0);
  if (varno) return "{{s=" + font + ",a=02,f=Times New Roman,c=_blue}}Varno{{s=,f=,a=,c=}}";
  return "{{s=" + font + ",a=02,f=Times New Roman,c=_magenta}}Torvik{{s=,f=,a=,c=}}";
}
// Chooses between the two logos by the feature flag; without gbl it is the magenta one. varno
// below gives the blue one whatever the flag says.
std::string brenlowe() { return logo_text(gbl && (gbl->feature_flags & FEATURE_PRODUCT_LOGO)); }
std::string varno() { return logo_text(true); }
// These two wrappers give status_list the signature that a Capsule needs. Found::is_list
// recognises a list by comparing with their addresses, so a further list needs its own wrapper and
// a place in that comparison.
std::string lot_list() { return status_list(StatusList::LOT); }
std::string variety_list() { return status_list(StatusList::VARIETY); }

// References matched by their beginning ([F1] to [F9] are matched apart).
const Capsule kCapsules[] = {
    {"[COLORS]", colors},       {"[GL]", gl},
    {"[INV]", inv},             {"[NAME]", name},
    {"[HOTPRINT]", hotprint},   {"[PGUP]", pages},
    {"[PGDN]", pages},          {"[SUPEREDIT_TJ]", superedit},
    {"[SEEDCOUNT]", seedcount}, {"[TEXT]", text},
    {"[TERMS]", terms},         {"[LOTSTATUS]", lot_list},
    {"[VARIETYSTATUS]", variety_list}, {"[BRENLOWE]", brenlowe},
    {"[VARNO]", varno},
};
// Key legends with three characters after the '[': only when nothing but
// blanks follows them in their element.
const Capsule kWholeLegends[] = {
    {"[F10]", f10}, {"[F2R]", f2r}, {"[F3R]", f3r}, {"[F4R]", f4r},
    {"[F4S]", f4s}, {"[F5S]", f5s}, {"[F6S]", f6s},
};
// Indexed by the digit less '1', so [F1] takes entry 0 and [F9] entry 8; the order of the entries
// must stay that of the keys.
std::string (*const kDigitLegends[9])() = {f1, f2, f3, f4, f5, f6, f7, f8, f9};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The reference text at `at` (a '['): up to the element's end, at most 499
// characters, blanks at its end removed.
std::string_view candidate(const std::string& s, size_t at) {
  // The text is cut at the element's end so that a whole legend is compared within its own element
  // only. "[F10]  " followed by kElement gives "[F10]" and matches, while "[F10] to file" stays
  // longer than the reference and does not.
  size_t end = s.find(kElement, at);
  if (end == std::string::npos) end = s.size();
  end = std::min(end, at + kReferenceMax);
  while (end > at && is_blank(s[end - 1])) --end;
  // A view into s, valid only until s changes. match turns it into pointers to the static tables
  // before expand replaces anything.
  return std::string_view(s).substr(at, end - at);
}

// The outcome of match: a table entry, a digit legend, or neither. text() may be called only when
// the bool conversion is true, since with both pointers null it would call a null function.
struct Found {
  const Capsule* capsule = nullptr;
  std::string (*digit)() = nullptr;
  std::string text() const { return capsule ? capsule->text() : digit(); }
  bool is_list() const { return capsule && (capsule->text == lot_list || capsule->text == variety_list); }
  explicit operator bool() const { return capsule || digit; }
};

Found match(std::string_view c) {
  Found f;
  // [F1] to [F9] match by their beginning, whatever follows the ']'. "[F10]" fails here because
  // its fourth character is '0', and goes on to the whole legends.
  if (c.size() >= 4 && c[1] == 'F' && c[2] >= '1' && c[2] <= '9' && c[3] == ']') {
    f.digit = kDigitLegends[c[2] - '1'];
    return f;
  }
  for (const Capsule& k : kWholeLegends)
    if (c == k.reference) f.capsule = &k;
  // The loop runs on after a hit, which does no harm: each reference ends with its only ']', so
  // none is the beginning of another and at most one entry can match.
  for (const Capsule& k : kCapsules)
    if (c.starts_with(k.reference)) f.capsule = &k;
  return f;
}

// The walk; `limit` is the longest result allowed (references whose text
// would not fit stay as they stand).
std::string expand(std::string s, size_t limit) {
  // At 0 the first list reference passes the test below. Two list references side by side in a
  // message can both expand, since the second lies at list_end and not before it.
  size_t list_end = 0;  // inside a status list just inserted
  // The search goes on from at + 1 and not from behind the inserted text, which is how references
  // inside a list read from a file are reached. A '[' that is the first character of an inserted
  // text is therefore not looked at again.
  for (size_t at = s.find('['); at != std::string::npos; at = s.find('[', at + 1)) {
    const Found f = match(candidate(s, at));
    if (!f || (f.is_list() && at < list_end)) continue;
    const size_t close = s.find(']', at);
    const std::string text = f.text();
    // The length after the replacement is checked before it is made. In "See [SEEDCOUNT]." at is 4
    // and close is 14, so 11 of 16 characters go and the 15 of "seeds per pound" come in, which
    // makes 20. A reference that does not fit is skipped, and a later, shorter one may still be
    // expanded.
    if (s.size() - (close + 1 - at) + text.size() > limit) continue;
    s.replace(at, close + 1 - at, text);
    if (f.is_list()) list_end = at + text.size();
  }
  return s;
}

// --- Status lists ---------------------------------------------------------

const char kHot[] = ";appendwith=\\,,toggle,sort}";

// Both strings go into the output as they stand, so braces in a description are part of the
// message markup.
struct Code {
  const char* code;
  const char* description;
};

// Entries two to a line, left then right; the list ends with a line end.
std::string code_lines(const Code* codes, size_t n) {
  std::string out;
  // Takes the entries two at a time, so a table must have an even number of them; the last one of
  // an odd count would not be shown. The '{' before the code is closed by the '}' that ends kHot:
  // ATQ becomes "{{hot}}{ATQ;appendwith=\,,toggle,sort}", then its description.
  for (size_t i = 0; i + 1 < n; i += 2) {
    out += std::string("{{hot}}{") + codes[i].code + kHot + "{{30}}-{{38}}" + codes[i].description;
    out += std::string("{{170}}{{hot}}{") + codes[i + 1].code + kHot + "{{200}}-{{208}}" + codes[i + 1].description;
    out += kLine;
  }
  return out;
}

// Neighbours in the table share a line of the list, so each column reads alphabetically downwards:
// ATQ, BLN, BRE on the left and NOX, ORG, PKG on the right. A new code usually means pairing the
// entries after it anew.
const Code kLotCodes[] = {
    {"ATQ", "{Antiquated}"},          {"NOX", "Has {Noxious} weeds"},
    {"BLN", "{Blend/Mix}"},           {"ORG", "{Organically Grown}"},
    {"BRE", "{Breeder} seed"},        {"PKG", "{Packaged} seed"},
    {"BRN", "{Branded} seed"},        {"PMT", "{Permit} seed"},
    {"CLN", "{Clean} seed"},          {"PRD", "{Production} lot; in process"},
    {"CMT", "{Display lot comments}"}, {"PRI", "{Primed} seed"},
    {"CNS", "{Consigned by us}"},     {"RCL", "{Re-cleaned} seed"},
    {"CRT", "{Certified} seed"},      {"REG", "{Registered} seed"},
    {"CTD", "{Coated/Pelleted}"},     {"RJT", "{Rejected}"},
    {"CTE", "{Clear tag east coast}"}, {"RLS", "{Released}/{Passed}"},
    {"CTU", "{Consigned to us}"},     {"RTL", "For {Retail}"},
    {"CUS", "{Customer Storage}"},    {"RTN", "{Returned} by customer"},
    {"DRM", "{Closed} or {Dormant}"}, {"SEL", "{Select} seed"},
    {"EXP", "For {Export}"},          {"SMP", "{Small packaging}"},
    {"FIN", "{Finished} seed"},       {"SOD", "{Sod quality}"},
    {"FOU", "{Foundation} seed"},     {"SOI", "Contains {Soil}"},
    {"GRO", "{Grower} seed"},         {"STK", "{Stock} seed"},
    {"HIQ", "{High quality}"},        {"STP", "{Stop sale}; can't be sold"},
    {"HLD", "{Hold} pending tests"},  {"SYN", "{Synthetic} seed"},
    {"INO", "{Innoculant}"},          {"TRL", "{Trial} (sample) seed"},
    {"LOQ", "{Low quality}"},         {"TRT", "{Treated} seed"},
    {"NBL", "Don't use in {Blend/Mix}"}, {"TST", "{Test} Required"},
    {"NOT", "{Not treated}"},         {"UNC", "{Uncertified} Seed"},
    {"NOW", "{Not owned by us}"},     {"WHL", "For {Wholesale}"},
};

// Paired like the lot codes, although the source sets three entries to a row: ALC stands beside
// NOP, and ALI starts the next line beside NOW. The 38 entries give 19 lines.
const Code kVarietyCodes[] = {
    {"ALC", "Allocated/Prorated"}, {"NOP", "No Planned Qty"},     {"ALI", "Substitute/Alias"},
    {"NOW", "Not owned by us"},    {"ATH", "Cust authn req'd"},   {"NSD", "Non-seed item"},
    {"BIE", "Biennial"},           {"NTX", "Non-taxable item"},   {"CHM", "Chemical"},
    {"OBS", "Obsolete"},           {"DRM", "Dormant/No display"}, {"OSM", "On-screen mix"},
    {"EXC", "Exclusive"},          {"PAK", "Packaging"},          {"EXM", "Experimental"},
    {"PLN", "Parent line"},        {"EXP", "Export"},             {"PRN", "Perennial"},
    {"FEM", "Female"},             {"PRP", "Proprietary"},        {"FIN", "Finished good"},
    {"RAW", "Raw material"},       {"GMO", "Genetically modified"}, {"ROY", "Royalty payable"},
    {"HRD", "Hard seed"},          {"SFT", "Soft seed"},          {"HYB", "Hybrid"},
    {"SUS", "Sales suspended"},    {"MIX", "Mixture"},            {"SYN", "Synthetic"},
    {"MLE", "Male"},               {"TAX", "Taxable item"},       {"NCM", "No commission"},
    {"TST", "Seed Test"},          {"NDP", "Non-depleting"},      {"VNS", "Variety Not Stated"},
    {"NDS", "Non-discounted"},     {"XBL", "Exclude from B/L"},
};

// The second half of the built-in variety list, placed under a "[line]" rule by
// built_in_varieties.
const Code kSeedKinds[] = {
    {"CVR", "Cover"},      {"NAT", "Native"},   {"FLD", "Field/Farm"},  {"PST", "Pasture"},
    {"FOR", "Forage"},     {"RCL", "Reclamation"}, {"FLW", "Flower"},  {"SHR", "Tree/Shrub"},
    {"FRB", "Forb/Herb"},  {"TRF", "Turf"},     {"GRN", "Cereal/Grain"}, {"VEG", "Vegetable"},
    {"GRS", "Grass"},      {"WLF", "Wildflower"},
};

// Where one status list comes from: two spellings of its heading in an INI file, and the function
// that builds the list when no file supplies it.
struct ListSource {
  const char* headings[2];
  std::string (*built_in)();
};

std::string built_in_lots() { return code_lines(kLotCodes, std::size(kLotCodes)); }
std::string built_in_varieties() {
  return code_lines(kVarietyCodes, std::size(kVarietyCodes)) + "[line]" + kLine +
         code_lines(kSeedKinds, std::size(kSeedKinds));
}

// Indexed by the value of StatusList, so the rows must stand in the order of that enumeration. A
// further list also needs larger arrays in status_list.
const ListSource kSources[2] = {
    {{"[LOT STATUS]", "[LOTSTATUS]"}, built_in_lots},
    {{"[VARIETY STATUS]", "[VARIETYSTATUS]"}, built_in_varieties},
};

// Only s is folded to upper case, so part must be given in upper case. Comparing i + part.size()
// with the length, and not subtracting, keeps a line shorter than part from wrapping the unsigned
// arithmetic.
bool contains_nocase(std::string_view s, std::string_view part) {
  for (size_t i = 0; i + part.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < part.size() && std::toupper(static_cast<unsigned char>(s[i + k])) == part[k]) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

// The section's lines of one open file, 0xFE after each; empty when the
// file lacks the section.
std::string read_section(int32_t file, const ListSource& src) {
  // The second spelling of the heading is searched for only when the first is not found, so a file
  // that holds both uses the one with the blank.
  if (!textfiles::seq_find_section(file, src.headings[0]) && !textfiles::seq_find_section(file, src.headings[1]))
    return {};
  char line[kIniLineMax + 1];
  textfiles::seq_read_line(file, line, kIniLineMax);  // the heading itself
  std::string out;
  while (textfiles::seq_read_line(file, line, kIniLineMax) >= 0) {
    const std::string_view l(line);
    // A line that starts with '[' is taken as the next section's heading and ends this one. Lines
    // with "[SCROLL" or "[LINE" in either case are kept as content, so a list in a file can hold a
    // "[line]" rule just as the built-in variety list does.
    if (l.starts_with('[') && !contains_nocase(l, "[SCROLL") && !contains_nocase(l, "[LINE")) break;
    if (l.starts_with(';')) continue;
    out += l;
    out += kLine;
  }
  // The cap comes first and the removal of the last kLine second, so a cut that falls just behind
  // a line end leaves no separator at the end either. A section whose only content is one blank
  // line ends up empty and counts as not found.
  if (out.size() > kListMax) out.resize(kListMax);
  if (!out.empty() && out.back() == kLine) out.pop_back();
  return out;
}

// The per-user INI file: the per-user file's name with "INI" after its first
// '.'; empty when there is none. The statement run-time links this library,
// so its routine is reached by ordinal.
std::string user_ini() {
  static late::Import<const char*(uint16_t)> slot("runstmt", 200, "rt_system_text");
  auto* f = slot.target();
  // Without the routine the call is recorded and no name is returned, so load_status_list goes
  // straight on to SEED.INI.
  if (!f) {
    slot.record({"23"});
    return {};
  }
  const char* text = f(23);
  std::string name = text ? text : "";
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return {};
  // For example "AB.CD" gives "AB.INI", and "AB.CD.EF" gives "AB.INI" as well, since everything
  // after the first '.' is dropped.
  return name.substr(0, dot + 1) + "INI";
}

// Sets a bit of PWS flag word 10 for a scope, as it was before afterwards.
class IniOpen {
 public:
  // Remembers whether the bit was already set, so that an inner scope does not clear it for an
  // outer one. A null PWS is allowed and makes both ends do nothing.
  explicit IniOpen(PWS* p) : p_(p), was_(p && test_bits(p->flags[10], F10_INI_OPEN)) {
    if (p_) set_bits(p_->flags[10], F10_INI_OPEN);
  }
  ~IniOpen() {
    if (p_ && !was_) clear_bits(p_->flags[10], F10_INI_OPEN);
  }
  // Not copyable, because the destructor of a copy would clear the bit while the original scope
  // still runs.
  IniOpen(const IniOpen&) = delete;
  IniOpen& operator=(const IniOpen&) = delete;

 private:
  PWS* p_;
  bool was_;
};

}  // namespace

// Reads the files anew at each call; status_list is the version that remembers. The first file
// with a non-empty section supplies the whole list, and the files are not merged. A file that is
// missing, does not open or lacks the section just passes the turn to the next source.
std::string load_status_list(StatusList which) {
  const ListSource& src = kSources[static_cast<int>(which)];
  // Must stay a named variable declared before the loop: the bit then covers user_ini and all the
  // file calls, and is restored on both ways out.
  IniOpen quiet(current_pws());
  for (const std::string& file : {user_ini(), std::string("SEED.INI")}) {
    if (file.empty()) continue;
    const int32_t h = textfiles::seq_open(file.c_str());
    if (h <= 0) continue;
    std::string list = read_section(h, src);
    // Closed before the result is looked at, so the handle is released whether or not the list is
    // used.
    textfiles::seq_close(h);
    if (!list.empty()) return list;
  }
  return src.built_in();
}

// Returns a copy of the remembered list, so callers may change theirs. An INI file edited after
// the first use takes effect only in a new process. Each list has its own flag, so building one
// does not hold up the other. If the load throws, call_once leaves the flag unset and the next
// call tries again. load_status_list must not come back here for the same list, as call_once
// cannot be re-entered on its own flag.
std::string status_list(StatusList which) {
  static std::once_flag once[2];
  static auto* lists = new std::string[2];  // kept for the life of the process
  const int i = static_cast<int>(which);
  std::call_once(once[i], [&] { lists[i] = load_status_list(which); });
  return lists[i];
}

// No length is greater than npos, so here every reference that matches has room.
std::string capsules_expanded(std::string text) { return expand(std::move(text), std::string::npos); }

// Expands in place and returns 0 in every case, also for null. The buffer must hold 5000 bytes
// more than the length of the text: with 100 characters the limit is 5099, and the terminator
// makes 5100 bytes.
int32_t msg_capsule(char* text) {
  if (!text) return 0;
  const size_t length = std::strlen(text);
  // expand works on its own copy of the text, so the copy back below never overlaps its source.
  const std::string out = expand(text, length + kSpare - 1);
  std::memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

}  // namespace error
