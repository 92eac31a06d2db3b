// Selections and record data: OPEN, START, REVERSE and CLOSE; FETCH,
// FETCHID, FIND, HOLD and LOAD; FIELD and RELID through REL chains from a
// handle's record slot or the screen record; LISTEND, DATALEN, LASTFIELD$.
//
// Record slots are the code generator's: one per file-name reference of an
// OPEN (the run-time shares a slot between handles on one reference), taken
// from 0 up, and one per relation step of a REL chain, taken from 70 down.
// A handle names the slot of its last OPEN in the source.
#include <cstring>
#include <string>
#include "expr.h"

namespace codegen {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFF;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr uint32_t kFieldText = 255;   // FIELD and LASTFIELD$ read into texts of this length
constexpr uint32_t kListText = 2000;   // FIELD(src, f, ALL)

// The top-level comma-separated ranges of tokens [b, e).
std::vector<std::pair<size_t, size_t>> ranges(const std::vector<Tok>& t, size_t b, size_t e) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = b;
  while (i < e) {
    const size_t comma = find_top(t, i, e, [](const Tok& k) { return k.is(","); });
    if (comma == i) refuse("{Syntax error}");
    out.emplace_back(i, comma);
    if (comma == e) break;
    i = comma + 1;
    if (i == e) refuse("{Syntax error}");
  }
  return out;
}

// A handle: a WORD variable.
Node handle(const std::vector<Tok>& t, size_t b, size_t e) {
  if (e != b + 1 || t[b].kind != Tok::Name) refuse("{Syntax error}");
  const Node n = parse(t, b, e);
  if (n.kind != Node::Value || n.type != ktx::WORD || def(n.var).rest[0] == kLiteral) refuse("{Type mismatch}");
  return n;
}

// The source of FIELD and RELID: a handle, SCREENREC, or REL(src, r [, sub]).
Node source(const std::vector<Tok>& t, size_t b, size_t e) {
  const Level level;
  Node n;
  n.kind = Node::Record;
  if (e == b + 1 && t[b].word("SCREENREC")) {
    n.name = "SCREENREC";
    return n;
  }
  if (e > b + 2 && t[b].word("REL") && t[b + 1].is("(") && t[e - 1].is(")") &&
      find_top(t, b + 2, e, [](const Tok& k) { return k.is(")"); }) == e - 1) {
    const auto a = ranges(t, b + 2, e - 1);
    if (a.size() < 2 || a.size() > 3) refuse("{Syntax error}");
    n.name = "REL";
    n.args.push_back(source(t, a[0].first, a[0].second));
    const int64_t r = constant_of(parse(t, a[1].first, a[1].second));
    if (r < 1 || r > 255) refuse("{Syntax error}");
    n.nums.push_back(r);
    if (a.size() == 3) {
      n.args.push_back(parse(t, a[2].first, a[2].second));
      if (!numeric(n.args.back().type)) refuse("{Type mismatch}");
    }
    nest(n);
    return n;
  }
  n.name = "HANDLE";
  n.args.push_back(handle(t, b, e));
  nest(n);
  return n;
}

// A field number: elastic 1 to 255, fixed below 0 or from 32,768 (as its
// negative number).
int64_t field_number(const Node& f) {
  int64_t v = constant_of(f);
  if (v >= 32768 && v <= 65535) v -= 65536;
  if (v == 0 || v > 255 || v < -32768) refuse("{Syntax error}");
  return v;
}

struct Triple {
  uint32_t field, flag, target;
  const Node* sub;  // the subfield (null: none)
  bool all;         // the list form
};

int slot_of_handle(int32_t var) {
  const auto it = ctx().g->handle_slots.find(var);
  if (it == ctx().g->handle_slots.end()) refuse("{Syntax error}");  // no OPEN before
  return it->second;
}

int new_rel_slot() {
  State& g = *ctx().g;
  if (g.next_rel_slot < g.next_file_slot || g.next_rel_slot < 1) refuse("{Syntax error}");
  return g.next_rel_slot--;
}

// The starting slot and the relation triples of a source.
uint32_t chain(const Node& src, std::vector<Triple>& out) {
  if (src.name == "SCREENREC") return kEndOfChain;
  if (src.name == "HANDLE") return uint32_t(slot_of_handle(src.args[0].var));
  const uint32_t start = chain(src.args[0], out);
  const uint32_t from = out.empty() ? start : out.back().target;
  const Node* sub = src.args.size() > 1 ? &src.args[1] : nullptr;
  // One slot per relation step and subfield reference; a computed subfield
  // gets a slot of its own.
  std::string key = std::to_string(from) + "/" + std::to_string(src.nums[0]) + "/";
  key += sub ? (sub->kind == Node::Value ? std::to_string(sub->var) : "x" + std::to_string(ctx().s->pc)) : "-";
  auto& slots = ctx().g->rel_slots;
  auto it = slots.find(key);
  const int target = it != slots.end() ? it->second : (slots[key] = new_rel_slot());
  out.push_back({uint32_t(src.nums[0]), sub ? 1u : 0u, uint32_t(target), sub, false});
  return start;
}

// FIELD and RELID: the subfields pushed (the first flagged triple's on top),
// then the access, which takes them and leaves `dest`.
Val data_access(const Node& n, int32_t dest, int code, bool length_word) {
  Ctx& c = ctx();
  std::vector<Triple> triples;
  const uint32_t start = chain(n.args[0], triples);
  const bool relid = n.name == "RELID";
  Triple last{relid ? uint32_t(n.nums[0] * 256) : uint32_t(int32_t(n.nums[0])), 0, kEndOfChain, nullptr, false};
  if (n.args.size() > 1) {
    last.flag = 1;
    last.sub = &n.args[1];
  } else if (n.nums.size() > 1) {
    last.flag = 1;
    last.all = true;
  }
  triples.push_back(last);
  int32_t flagged = 0;
  for (size_t i = triples.size(); i-- > 0;) {
    const Triple& x = triples[i];
    if (!x.flag) continue;
    if (x.all) push_var(literal_typed(ktx::WORD, -1));
    else word_on_stack(*x.sub);
    ++flagged;
  }
  emit(word(ktx::OP_DATA, code, 3));
  emit(address_of(dest));
  emit(start);
  for (const Triple& x : triples) {
    emit(x.field);
    emit(x.flag);
    emit(x.target);
  }
  if (length_word) emit(element_length(dest));
  c.s->operand_top -= flagged;
  ++c.s->operand_top;
  top() = dest;
  return {dest, true};
}

// A key operand: its reference as a code word (type bit `bit`) or popped.
struct Key {
  Val v;
  int type;
};
Key key_value(const Node& n) {
  if (!numeric(n.type) && !ktx::is_text(n.type)) refuse("{Type mismatch}");
  Key k{gen(n), n.type};
  return k;
}

Val fetch(const Node& n, int op) {
  Ctx& c = ctx();
  const int32_t t = temp(ktx::DLWORD, 0);
  emit(word(op, ktx::DLWORD, 1));
  emit(address_of(n.args[0].var));
  emit(address_of(t));
  ++c.s->operand_top;
  top() = t;
  return {t, true};
}

Val find(const Node& n) {
  Ctx& c = ctx();
  const Key k = key_value(n.args[1]);
  const int32_t t = temp(ktx::DLWORD, 0);
  const uint32_t bytes = k.type == ktx::ELBUF ? std::min<uint32_t>(element_length(k.v.var), 255) : 0;
  emit(word(ktx::OP_FIND, k.v.stack ? 1 : 3, 3));
  emit(address_of(t));
  emit(uint32_t(k.type) | bytes << 8);
  if (!k.v.stack) emit(address_of(k.v.var));
  emit(address_of(n.args[0].var));
  if (k.v.stack) --c.s->operand_top;
  ++c.s->operand_top;
  top() = t;
  return {t, true};
}

// HOLD(h, r): the buffer's id; LOAD(h, id): the buffer.
Val buffer(const Node& n, bool load) {
  Ctx& c = ctx();
  Val x = gen(n.args[1]);
  if (load && type_of(x.var) != ktx::DLWORD) x = convert(x, ktx::DLWORD, false, 0);
  const int32_t t = temp(load ? ktx::PMMD : ktx::DLWORD, 0);
  emit(word(load ? ktx::OP_RELEASE99 : ktx::OP_RELEASE, x.stack ? 1 : 3, 3));
  if (!x.stack) emit(address_of(x.var));
  emit(address_of(n.args[0].var));
  emit(address_of(t));
  if (x.stack) --c.s->operand_top;
  ++c.s->operand_top;
  top() = t;
  return {t, true};
}

// LISTEND, DATALEN (WORD) and LASTFIELD$ (text): the result written by the
// instruction itself.
Val last_access(const std::string& name) {
  Ctx& c = ctx();
  const bool text = name == "LASTFIELD$";
  const int32_t t = temp(text ? ktx::FLSTR : ktx::WORD, text ? kFieldText : 0);
  const int op = name == "LISTEND" ? ktx::OP_EOL : name == "DATALEN" ? ktx::OP_DATALEN : ktx::OP_CONV_DATA;
  emit(word(op, text ? ktx::conversion_code(ktx::FLSTR, ktx::FLSTR) : ktx::WORD, 1));
  emit(address_of(t));
  emit(address_of(t));
  if (text) emit(element_length(t));
  ++c.s->operand_top;
  top() = t;
  return {t, true};
}

// OPEN h, file [, index]
void open(const std::string& text) {
  Ctx& c = ctx();
  State& g = *c.g;
  const std::vector<Tok> t = tokenize(text);
  const auto a = ranges(t, 0, t.size());
  if (a.size() < 2 || a.size() > 3) refuse("{Syntax error}");
  const Node h = handle(t, a[0].first, a[0].second);
  const Node file = parse(t, a[1].first, a[1].second);
  if (file.kind != Node::Value || !ktx::is_text(file.type)) refuse("{Type mismatch}");
  uint32_t index = 1;
  if (a.size() == 3) {
    const Node ix = parse(t, a[2].first, a[2].second);
    if (ix.kind == Node::Value && ktx::is_text(ix.type)) {
      index = address_of(ix.var);
    } else {
      const int64_t v = constant_of(ix);
      if (v != 0 && v != 1) refuse("{Syntax error}");
      index = v == 1 ? 1 : kNoIndex;
    }
  }
  int slot;
  if (auto it = g.file_slots.find(file.var); it != g.file_slots.end()) {
    slot = it->second;
  } else {
    if (g.next_file_slot > g.next_rel_slot) refuse("{Syntax error}");
    slot = g.file_slots[file.var] = g.next_file_slot++;
  }
  g.handle_slots[h.var] = slot;
  emit(word(ktx::OP_SELECT, 0, 3));
  emit(address_of(h.var));
  emit(address_of(file.var));
  emit(index);
  emit(uint32_t(slot));
  ++c.s->operand_top;  // the handle's reference
  top() = h.var;
  pop_top();
}

int match_mode(const Node& m) {
  if (m.kind != Node::Value || def(m.var).rest[0] != kLiteral || !ktx::is_text(m.type)) refuse("{Syntax error}");
  const std::string v(reinterpret_cast<const char*>(value_of(m.var)));
  static const char* const modes[] = {"ALL", "=", "<>", "", "<", "<=", ">", ">="};
  for (int i = 0; i < 8; ++i)
    if (*modes[i] && v == modes[i]) return i;
  refuse("{Syntax error}");
}

// START(h [, match, key [, length]])
void start(const std::vector<Tok>& t) {
  Ctx& c = ctx();
  const auto a = ranges(t, 0, t.size());
  if (a.empty() || a.size() > 4) refuse("{Syntax error}");
  const Node h = handle(t, a[0].first, a[0].second);
  const int match = a.size() > 1 ? match_mode(parse(t, a[1].first, a[1].second)) : 0;
  if (match != 0 && a.size() < 3) refuse("{Syntax error}");  // a match mode needs its key
  int64_t length = 0;
  if (a.size() == 4) {
    length = constant_of(parse(t, a[3].first, a[3].second));
    if (length < 0 || length > 255) refuse("{Syntax error}");
  }
  if (match == 0) {
    emit(word(ktx::OP_RESTART, 5, 3));
    emit(uint32_t(ktx::FLSTR) << 8);
    emit(0);
    emit(address_of(h.var));
    return;
  }
  const Key k = key_value(parse(t, a[2].first, a[2].second));
  emit(word(ktx::OP_RESTART, k.v.stack ? 5 : 7, 3));
  emit(uint32_t(match) | uint32_t(k.type) << 8);
  emit(uint32_t(length));
  if (!k.v.stack) emit(address_of(k.v.var));
  emit(address_of(h.var));
  if (k.v.stack) --c.s->operand_top;
}

// REVERSE(h), CLOSE h: the handle pushed; the instruction takes it off.
void handle_op(int op, const std::vector<Tok>& t) {
  Ctx& c = ctx();
  const Node h = handle(t, 0, t.size());
  push_var(h.var);
  emit(word(op, 0, 0));  // the word the decode takes is given back
  --c.s->operand_top;
}

}  // namespace

bool record_statement(const std::string& s) {
  std::vector<Tok> a;
  if (starts(s, "OPEN ")) open(s.substr(5));
  else if (starts(s, "CLOSE ")) handle_op(ktx::OP_CLOSE, tokenize(s.substr(6)));
  else if (bracketed(s, "START", &a)) start(a);
  else if (bracketed(s, "REVERSE", &a)) handle_op(ktx::OP_REVERSE, a);
  else return false;
  return true;
}

bool record_function(const std::string& name, const std::vector<Tok>& t, size_t& i, size_t end, Node* out) {
  static const char* const names[] = {"FETCH", "FETCHID", "FIND",    "HOLD",    "LOAD",      "FIELD",
                                      "RELID", "LISTEND", "DATALEN", "LASTFIELD$"};
  bool known = false;
  for (const char* n : names) known = known || name == n;
  if (!known) return false;
  Node& n = *out;
  n = Node{};
  n.kind = Node::Record;
  n.name = name;
  if (name == "LISTEND" || name == "DATALEN" || name == "LASTFIELD$") {
    n.type = name == "LASTFIELD$" ? ktx::FLSTR : ktx::WORD;
    n.len = name == "LASTFIELD$" ? kFieldText : 0;
    return true;
  }
  if (i >= end || !t[i].is("(")) refuse("{Syntax error}");
  const size_t close = find_top(t, i + 1, end, [](const Tok& k) { return k.is(")"); });
  if (close >= end) refuse("{Syntax error}");
  const auto a = ranges(t, i + 1, close);
  i = close + 1;
  if (name == "FIELD" || name == "RELID") {
    if (a.size() < 2 || a.size() > 3) refuse("{Syntax error}");
    n.args.push_back(source(t, a[0].first, a[0].second));
    const Node f = parse(t, a[1].first, a[1].second);
    if (name == "RELID") {
      const int64_t r = constant_of(f);
      if (r < 1 || r > 255) refuse("{Syntax error}");
      n.nums.push_back(r);
    } else {
      n.nums.push_back(field_number(f));
    }
    if (a.size() == 3) {
      if (a[2].second == a[2].first + 1 && t[a[2].first].word("ALL") && name == "FIELD") {
        n.nums.push_back(0xFFFF);
      } else {
        n.args.push_back(parse(t, a[2].first, a[2].second));
        if (!numeric(n.args.back().type)) refuse("{Type mismatch}");
      }
    }
    const bool all = n.nums.size() > 1;
    n.type = name == "RELID" ? ktx::DLWORD : n.nums[0] < 0 ? 0 : ktx::FLSTR;
    n.len = all ? kListText : n.type == ktx::FLSTR ? kFieldText : 0;
    nest(n);
    return true;
  }
  const size_t want = name == "FETCH" || name == "FETCHID" ? 1 : 2;
  if (a.size() != want) refuse("{Syntax error}");
  n.args.push_back(handle(t, a[0].first, a[0].second));
  if (want == 2) n.args.push_back(parse(t, a[1].first, a[1].second));
  if (name == "HOLD" && (n.args[1].kind != Node::Value || n.args[1].type != ktx::PMMD)) refuse("{Type mismatch}");
  if (name == "LOAD" && !numeric(n.args[1].type)) refuse("{Type mismatch}");
  n.type = name == "LOAD" ? ktx::PMMD : ktx::DLWORD;
  nest(n);
  return true;
}

bool fixed_field(const Node& n) { return n.kind == Node::Record && n.name == "FIELD" && n.nums[0] < 0; }

Val gen_record(const Node& n, int32_t target) {
  const std::string& f = n.name;
  if (f == "FETCH") return fetch(n, ktx::OP_NEXT);
  if (f == "FETCHID") return fetch(n, ktx::OP_NEXT_MARKED);
  if (f == "FIND") return find(n);
  if (f == "HOLD") return buffer(n, false);
  if (f == "LOAD") return buffer(n, true);
  if (f == "LISTEND" || f == "DATALEN" || f == "LASTFIELD$") return last_access(f);
  if (f == "RELID") {
    // Without data the id reads from _NULL$ as a DLWORD (0).
    return data_access(n, temp(ktx::DLWORD, 0), ktx::conversion_code(ktx::DLWORD, ktx::DLWORD), false);
  }
  if (fixed_field(n)) {
    // Read as wide as the number variable it is assigned to.
    const int tt = type_of(target);
    if (!target || !numeric(tt) || tt == ktx::CHAR) refuse("{Type mismatch}");
    return data_access(n, target, ktx::conversion_code(tt, tt), false);
  }
  return data_access(n, temp(ktx::FLSTR, n.len), ktx::conversion_code(ktx::FLSTR, ktx::FLSTR), true);
}

}  // namespace codegen
