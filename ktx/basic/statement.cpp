// The statement compiler: dictionary constants, splitting a line into
// statements for the code generator, LEFT/RIGHT/MID, and constant look-up.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ktx/program.h>
#include <zan/messages.h>
#include "basic_exports.h"
#include "basic_internal.h"
#include "error_exports.h"
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"

namespace basic {
namespace {

// Compiles a BASIC line by cutting it into statements and handing each in turn to cg_compile.
// cmpil first replaces dictionary constants by their numbers through doldol, then lets split_at
// find the end of the next statement, writes a zero there and compiles what stands before it. The
// caller's text is therefore changed in place. The operand and operator tops in k->state carry
// results between the code generator, cmpil and ev_200, which compiles the arguments of LEFT,
// RIGHT and MID. The table below holds words after which a blank does not end a statement.
constexpr const char* kKeywords[] = {
    "AND", "BUFFER", "BYTE", "CALL", "CHAR", "CLOSE", "DLWORD", "DMA", "DMA*", "DOUBLE",
    "DOUBLEINT", "ELSE", "FLOAT", "FOR", "GOSUB", "GOTO", "IF", "INPUT", "LET", "LONG", "LWORD",
    "MMD*", "NEXT", "OF", "ON", "OPEN", "OR", "PRINT", "READ", "SHORT", "STEP", "STRING", "THEN",
    "TO", "UNSIGNED", "USHORT", "USING", "VOID", "WORD", "WRITE", "XOR"};


// A word as the keyword table compares it: its first two letters in any
// case, the rest as written.
std::string keyword_form(const std::string& w) {
  std::string r = w;
  // With two letters raised, "if" and "Or" match the table, but "goto" becomes "GOto" and does
  // not; "goTO" does.
  for (size_t i = 0; i < r.size() && i < 2; ++i) r[i] = char(std::toupper(uint8_t(r[i])));
  return r;
}

bool is_keyword(const std::string& w) {
  const std::string k = keyword_form(w);
  for (const char* kw : kKeywords)
    if (k == kw) return true;
  return false;
}

bool word_char(char c) { return is_name_char(uint8_t(c), true) || c == '*'; }

// The word that ends at s[end - 1] (at most 12 characters).
std::string word_before(const char* s, size_t end) {
  size_t b = end;
  while (b > 0 && end - b < 12 && word_char(s[b - 1])) --b;
  return std::string(s + b, end - b);
}

// The word that starts at s: name characters.
std::string word_at(const char* s) {
  size_t n = 0;
  while (s[n] && is_name_char(uint8_t(s[n]), true)) ++n;
  return std::string(s, n);
}

bool starts_stmt(const char* s, const char* w) {
  const size_t n = std::strlen(w);
  // The comparison fails first when s is shorter than w, so s[n] is read only inside the string or
  // at its terminator. The blank or "(" behind the word keeps ANDY from counting as AND.
  return upper(std::string(s, strnlen(s, n))) == w && (s[n] == ' ' || s[n] == '(');
}

void quote_error(KTX_COMPILER* k, const char* text) { report(k, text); }

// Dictionary constants of a line: PROMPT, FIELD, INDEX and RELATION.
void resolve_constants(KTX_COMPILER* k, uint16_t database, char* line) {
  std::string s = line;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (quoted || s[i] != '$') continue;
    if (i > 0 && is_name_char(uint8_t(s[i - 1]), true) && s[i - 1] != '$') continue;
    const size_t close = s.find('$', i + 1);
    if (close == std::string::npos) break;
    const std::string text = trim(s.substr(i + 1, std::min<size_t>(close - i - 1, 199)));
    // The four words are compared as written, so a constant in small letters stays in the line
    // untouched.
    if (text.rfind("PROMPT ", 0) != 0 && text.rfind("FIELD ", 0) != 0 && text.rfind("INDEX ", 0) != 0 &&
        text.rfind("RELATION ", 0) != 0)
      continue;
    // 0 stands for "not found", so no dictionary item can resolve to the number 0.
    const uint16_t n = doldol(database, text.c_str());
    if (n) {
      const std::string number = std::to_string(n);
      s.replace(i, close - i + 1, number);
      // Leaves i on the last digit, and the loop goes on right behind the number.
      i += number.size() - 1;
    } else {
      const std::string msg = "\r\n{Can't resolve $$}\r\n";
      if (k->pane || test_hooks().pane) {
        say(k, s);
        say(k, msg);
      } else {
        error::message(zan::MSG_IMPORTANT, (msg + s).c_str());
        if (k->batch) say(k, s + msg);
      }
      set_busy(k, 1);
      i = close;
    }
  }
  // The result always fits the caller's buffer: a number has at most 5 digits, while the shortest
  // text it can replace, such as $FIELD A$, has 9 characters.
  std::memcpy(line, s.c_str(), s.size() + 1);
}

// Where the statement at s ends: its length, the flags, and the length of
// what is cut off after it (the colon or blank). -1: a quoting error.
struct Split {
  size_t length;
  // 1 for a plain statement, 5 when the next one begins with AND or OR.
  uint16_t flags;
  // 1 when a colon or blank is to be dropped, 0 when the statement runs to the end of the text.
  size_t cut;
};

// Walks s until a colon, a dividing blank or the end. In "A = 1 B = 2" the blanks around "=" touch
// an operator and are passed; the one after 1 is not, so length is 5 and cut is 1. Quotes,
// parentheses and $ pairs are jumped whole, so colons and blanks inside them divide nothing. The
// result is false only after an unclosed one has been reported.
bool split_at(KTX_COMPILER* k, const char* s, Split& out) {
  size_t i = 0;
  bool saw_for = false;
  out = {0, 1, 0};
  for (;;) {
    const char c = s[i];
    if (c == 0) {
      out.length = i;
      return true;
    }
    if (c == '"') {
      const char* q = std::strchr(s + i + 1, '"');
      if (!q) {
        quote_error(k, "\r\n{Missing closing quote}");
        return false;
      }
      i = size_t(q - s) + 1;
      continue;
    }
    if (c == '(') {
      const uint16_t off = nxtone(s + i + 1, ')');
      if (off == 0xFFFF) {
        quote_error(k, "\r\n{Missing closing ')'}");
        return false;
      }
      // The offset counts from behind the "(", so 2 more steps over both parentheses: for "(A+B)"
      // it is 3 and i moves by 5.
      i += size_t(off) + 2;
      continue;
    }
    if (c == '$') {
      if (i > 0 && (is_name_char(uint8_t(s[i - 1]), true) && s[i - 1] != '$')) {
        ++i;
        continue;
      }
      const char* q = std::strchr(s + i + 1, '$');
      if (!q) {
        quote_error(k, "{Missing closing '$'}");
        return false;
      }
      i = size_t(q - s) + 1;
      continue;
    }
    if (c == ':') {
      out.length = i;
      out.cut = 1;
      return true;
    }
    if (c != ' ' || i == 0) {
      ++i;
      continue;
    }
    const char prev = s[i - 1], next = s[i + 1];
    // An operator on either side of the blank keeps the statement going. "?" does so only in front
    // of the blank, so "A = 1 ? B" ends after the 1. The test of next matters because strchr also
    // finds the terminator.
    if (std::strchr("#%&*+,-/;<=>?@[^|", prev) || (next && std::strchr("#%&*+,-/;<=>@[]^|", next))) {
      ++i;
      continue;
    }
    if (prev == ']') {
      int depth = 0;
      size_t b = i - 1;
      for (;; --b) {
        if (s[b] == ']') ++depth;
        if (s[b] == '[' && --depth == 0) break;
        if (b == 0) break;
      }
      size_t w_end = b;
      while (w_end > 0 && s[w_end - 1] == ' ') --w_end;
      const std::string w = upper(word_before(s, w_end));
      if (s[b] == '[' && (w == "INPUT" || w == "PPRINT" || (w_end >= 2 && s[w_end - 1] == '?' && s[w_end - 2] == '?'))) {
        ++i;
        continue;
      }
    }
    const std::string before = word_before(s, i);
    if (keyword_form(before) == "FOR") saw_for = true;
    // WHILE takes the whole rest of the line, colons included, as one statement.
    if (keyword_form(before) == "WHILE") {
      out.length = std::strlen(s);
      return true;
    }
    if (is_keyword(before)) {
      ++i;
      if (keyword_form(before) == "INPUT") {
        // The optional parts of INPUT are passed in their order: brackets, quoted prompt, comma. A
        // part without its closing sign is not jumped, and the main loop then meets it as ordinary
        // text.
        if (s[i] == '[') {
          const uint16_t off = nxtone(s + i + 1, ']');
          if (off != 0xFFFF) i += size_t(off) + 2;
        }
        if (s[i] == '"') {
          const char* q = std::strchr(s + i + 1, '"');
          if (q) i = size_t(q - s) + 1;
        }
        if (s[i] == ',') ++i;
      }
      continue;
    }
    const std::string after = keyword_form(word_at(s + i + 1));
    // keyword_form keeps the length of the word, so this index lands on the character behind it,
    // at worst the terminator.
    const char follow = s[i + 1 + after.size()];
    // AND and OR start a statement of their own, and the flags tell the code generator that the
    // one before goes on. "IF A = 1 AND B = 2" is cut at length 8 with flags 5.
    if ((after == "AND" || after == "OR") && (follow == ' ' || follow == '(')) {
      out.length = i;
      out.flags = 5;
      out.cut = 1;
      return true;
    }
    // These words belong to the statement in front of them, so "FOR I = 1 TO 5 STEP 2" stays
    // whole. CALL does so only when a FOR was passed in the same statement; elsewhere it begins a
    // new one.
    const bool goes_on = (after == "CALL" && follow == ' ' && saw_for) ||
                         (after == "LINE" && (!follow || std::strchr(" \"#,", follow))) ||
                         (after == "OF" && follow == ' ') ||
                         ((after == "STEP" || after == "TO") && (!follow || std::strchr(" +-", follow))) ||
                         (after == "USING" && (!follow || std::strchr(" \"", follow)));
    if (goes_on) {
      ++i;
      continue;
    }
    out.length = i;
    out.cut = 1;
    return true;
  }
}

}  // namespace

// Returns 1 for missing state or text and for a split error, otherwise 0. Modes 2 and 3 start new
// code at pc 0, mode 0 adds to what is there, and mode 1 works inside a statement already under
// way and so leaves its operand stack alone.
uint16_t cmpil(uint16_t database, char* text, uint16_t mode) {
  KTX_COMPILER* k = current();
  if (!k->state || !k->code_space || !text) return 1;
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  // Each return below takes this back. The depth tells the outermost call from nested ones, and
  // only the outermost may rewind the code or clear line_is_if.
  ++s.cmpil_depth;
  k->statement = text;
  resolve_constants(k, database, text);
  if (mode == 2 || mode == 3) {
    s.pc = 0;
    s.open_last = -1;
    s.depth = 0;
    std::memset(o.open_kind, 0, sizeof o.open_kind);
    s.line_scratch1 = 0;
    s.line_scratch2 = -1;
  }
  bool first = true;
  char* rest = text;
  while (*rest) {
    if (mode != 1) {
      for (int t = 0; t <= ktx::kTempElbuf; ++t) s.temp_counts[t] = 0;
      s.addr_count = 0;
      o.folded = 0;
      o.assign_target = 0;
      s.operand_top = 0;
      s.operator_top = 0;
      // Only the first statement of a mode 2 or mode 3 call is marked, with 1 or 2; the later ones
      // get 0.
      o.stmt_mode = first && mode == 2 ? 1 : first && mode == 3 ? 2 : 0;
    }
    Split split;
    if (!split_at(k, rest, split)) {
      --s.cmpil_depth;
      return 1;
    }
    char* next = rest + split.length + split.cut;
    if (!*(rest + split.length)) next = rest + split.length;
    // Must follow the test above, which reads the character this zero replaces.
    rest[split.length] = 0;
    if (split.length == 0) {  // nothing between two colons
      while (*next == ' ') ++next;
      rest = next;
      continue;
    }
    k->statement = rest;
    // A pending IF stays open across AND, OR and ELSE. Any other statement closes it, and cknode
    // has to run before that statement adds its own code.
    if (s.if_pending && !starts_stmt(rest, "AND") && !starts_stmt(rest, "OR") && !starts_stmt(rest, "ELSE")) {
      s.if_pending = 0;
      cknode(4);
    }
    if (!cg_compile(rest, split.flags)) {
      report(k, "\r\n{No code generator}");
      k->no_codegen = 1;
    }
    if (s.operator_top > ktx::kOperators) {
      // More pending operators than the stack holds: the line is dropped.
      report(k, "\r\n{Statement too complex}");
      s.operator_top = 0;
      s.operand_top = 0;
      // Goes back to where the line began, so the code already emitted for its earlier statements
      // is dropped too.
      if (mode == 0 && s.cmpil_depth == 1) s.pc = s.line_pc;
      --s.cmpil_depth;
      return 0;
    }
    // A value the statement left on the stack is popped, so that the next statement starts level.
    // In mode 1 that value is the result the caller waits for.
    if (mode != 1 && s.operand_top != 0) {
      code_room(k);
      emit(k, ktx::instruction(ktx::OP_POP, 0, ktx::kModeNone));
    }
    // The condition of a block IF: IF, OR and AND statements only.
    const std::string done = upper(std::string(rest, strnlen(rest, 4)));
    const bool condition = done.rfind("IF ", 0) == 0 || done.rfind("OR ", 0) == 0 || done.rfind("AND ", 0) == 0;
    while (*next == ' ') ++next;
    rest = next;
    const std::string head = upper(std::string(rest, strnlen(rest, 4)));
    if (head.rfind("IF ", 0) == 0) s.line_is_if = 1;
    // For "IF A = 1 THEN X = 2" the first statement is a condition and keeps the flag, but "THEN X
    // = 2" is not and clears it. An IF line made up of conditions alone keeps the flag to the end.
    if (s.line_is_if && s.cmpil_depth == 1 && !condition && head.rfind("OR ", 0) != 0 &&
        head.rfind("AND ", 0) != 0)
      s.line_is_if = 0;
    first = false;
  }
  s.operand_top = 0;
  // The first code word receives four times the pc: a pc of 10 gives 40.
  if ((mode == 2 || mode == 3) && k->code) k->code[0] = uint32_t(s.pc * 4);
  --s.cmpil_depth;
  return 0;
}

// Takes the text behind the opening parenthesis and returns the offset just past the closing one,
// or 0 when there is none. For "A$,3)" the ")" is at 4 and the result is 5. Commas and the
// parenthesis are overwritten with zeros to part the arguments.
uint16_t ev_200(char* text, uint16_t kind) {
  KTX_COMPILER* k = current();
  if (!k->state || !k->code_space || !text) return 0;
  COMPILE_STATE& s = *k->state;
  const uint16_t close = nxtone(text, ')');
  if (close == 0xFFFF) return 0;
  text[close] = 0;
  char* comma1 = text + nxtone(text, ',');
  if (nxtone(text, ',') == 0xFFFF) return uint16_t(close + 1);
  *comma1 = 0;
  char* second = comma1 + 1;
  char* third = nullptr;
  if (kind == 3) {
    const uint16_t c2 = nxtone(second, ',');
    if (c2 != 0xFFFF) {
      second[c2] = 0;
      third = second + c2 + 1;
    }
  }
  // Type of the operand on top of the stack, 0 when there is none. Ask it straight after compiling
  // an argument, while that argument is still on top.
  auto top_type = [&] {
    const int32_t v = k->options->operands[std::max(0, std::min(int32_t(s.operand_top), ktx::kOperands - 1))];
    return v > 0 ? k->vardefs[v].type & 0x1F : 0;
  };
  // The number is compiled before the string, so the operands lie in that order on the stack.
  cg_compile(second, 1);
  if (top_type() != ktx::WORD) cktype(1, ktx::WORD);
  cg_compile(text, 0);
  if (top_type() < ktx::FLSTR) cktype(1, ktx::FLSTR);
  if (kind == 3 && third) {
    cg_compile(third, 1);
    if (top_type() != ktx::WORD) cktype(1, ktx::WORD);
  }
  k->options->folded = 0;
  const uint8_t op = kind == 1 ? ktx::OP_LEFT21 : kind == 2 ? ktx::OP_RIGHT : ktx::OP_MID;
  emit(k, ktx::instruction(op, 0, ktx::kModePopped));
  // The instruction leaves one result in place of its operands: LEFT and RIGHT turn two into one,
  // MID three into one.
  s.operand_top = std::max(0, s.operand_top - (kind == 3 ? 2 : 1));
  return uint16_t(close + 1);
}

namespace {

// Three capital letters decide: FIELD gives 4, FILE gives 2. 0 makes try_one give up.
uint16_t kind_of(const std::string& word) {
  const std::string w = word.substr(0, 3);
  if (w == "FIE") return 4;
  if (w == "FIL") return 2;
  if (w == "IND") return 16;
  if (w == "PRO") return 256;
  if (w == "REL") return 8;
  if (w == "REP") return 32;
  if (w == "SCR") return 1;
  return 0;
}

// The dictionary record of `name` and `kind` in `db` (null when none).
MMD* find_dictionary(uint16_t db, const std::string& name, uint16_t kind) {
  // The caller owns the record that is read and must release it with fremod.
  const uint64_t id = dictionary_id(db, name, kind);
  return id ? record::rec_read(db, id) : nullptr;
}

uint16_t number_of(MMD* r) {
  uint16_t n = 0;
  if (r) std::memcpy(&n, field::fld_get(r, -6, 2), 2);
  return n;
}

std::string list_element(MMD* r, int16_t f, uint16_t i) {
  // Cuts at 39 characters, which is why names are shortened to 39 before they are compared with
  // the result.
  const char* e = field::fld_get(r, f, i);
  std::string s;
  for (; e && *e && uint8_t(*e) != 0xFF && s.size() < 39; ++e) s += *e;
  return upper(s);
}

uint16_t try_one(uint16_t db, const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] != ' ') ++i;
  const uint16_t kind = kind_of(upper(text.substr(0, i)));
  if (!kind) return 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::string rest = text.substr(i);
  const size_t of = upper(rest).find(" OF ");
  if (of == std::string::npos) {
    MMD* r = find_dictionary(db, trim(rest).substr(0, 79), kind);
    const uint16_t n = number_of(r);
    if (r) nucleus::fremod(r);
    return n;
  }
  const std::string name = upper(trim(rest.substr(0, of))).substr(0, 79);
  const std::string owner = trim(rest.substr(of + 4)).substr(0, 79);
  // Prompts are looked up in an owner of kind 1, the other items in one of kind 2.
  MMD* r = find_dictionary(db, owner, kind == 256 ? 1 : 2);
  if (!r) return 0;
  uint16_t result = 0;
  if (kind == 4) {
    // Fixed fields count down by their ends, elastic fields up from 1.
    int elastic = 0;
    const uint16_t count = field::fld_count(r, 2);
    for (uint16_t e = 1; e <= count; ++e) {
      const int end = std::atoi(list_element(r, 4, e).c_str());
      // Ends of 4, 0, 0 and 10 give the numbers -4, 1, 2 and -10. As uint16_t the last becomes
      // 65526. Elastic fields must be counted even when their name does not match, or the later
      // ones would get wrong numbers.
      const int number = end > 0 ? -end : ++elastic;
      if (list_element(r, 2, e) == name.substr(0, 39)) {
        result = uint16_t(number);
        break;
      }
    }
  } else if (kind == 16 || kind == 8 || kind == 256) {
    // These items have no number of their own under an owner; their place in its list, from 1, is
    // the result.
    const int16_t list = kind == 16 ? 11 : kind == 8 ? 17 : 22;
    const uint16_t count = field::fld_count(r, list);
    for (uint16_t e = 1; e <= count; ++e)
      if (list_element(r, list, e) == name.substr(0, 39)) {
        result = e;
        break;
      }
  }
  nucleus::fremod(r);
  return result;
}

}  // namespace

// Asks the given database first and then the following ones until one knows the item. The first
// hit wins, and 0 means that none did or that text is null.
uint16_t doldol(uint16_t database, const char* text) {
  if (!text) return 0;
  const std::string t = text;
  uint16_t result = try_one(database, t);
  uint16_t db = database;
  for (int guard = 0; result == 0 && db < kDatabases && guard < kDatabases; ++guard) {
    char none[1] = {0};
    const uint16_t next = nucleus::otherlib(none, int16_t(db + 1), 0);
    // Going on only to a higher number makes sure the search ends.
    if (next == 0 || next <= db) break;
    db = next;
    result = try_one(db, t);
  }
  return result;
}

}  // namespace basic
