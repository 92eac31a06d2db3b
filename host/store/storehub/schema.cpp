// The schema parser: one statement a line, checked as it is read; the first
// fault ends the parse with its line and reason.
#include <algorithm>
#include <cstring>
#include <set>
#include <storehub/schema.h>
#include <store/dictionary.h>
#include "upper.h"

namespace storehub {
namespace {

using store::format::KeySegment;

// Turns schema text into a Schema in one pass. parse_schema cuts the text into lines and words and
// hands each statement to a single Parser, which adds to the Schema through a reference. Order
// matters: a file statement opens a file, the field and index statements after it belong to that
// file, and an index can name only fields already read. A failed check throws Fault, which
// parse_schema turns into the error while emptying the Schema. index_definition_bytes packs a
// parsed index into its binary form.
constexpr FixedType kTypes[] = {
    {"u8", 1, 1},      {"u16", 2, 2},      {"i32", 9, 4},      {"i64", 4, 8},      {"f32", 5, 4},       {"f64", 6, 8},
    {"day", 10, 2},    {"flags8", 13, 1},  {"flags16", 14, 2}, {"flags32", 15, 4},  {"bytes", 0, 0},
};

constexpr size_t kMaxName = 29;         // a name and a NUL fill the 30-byte name segment
constexpr uint32_t kMaxFixedArea = 4096;
// The largest value an int16_t holds; index() stores field numbers in that type.
constexpr uint32_t kMaxFieldNumber = 32767;
constexpr uint32_t kMaxKeyLength = 255;  // the definition keeps it in one byte

// Carries only the reason, as the checks don't know their line; parse_schema adds it.
struct Fault {
  std::string reason;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Names that differ only in case count as the same, so Name and NAME clash.
bool same(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  // A # starts a comment even inside a word: "abc#d" gives "abc". Without one, find returns npos
  // and the minimum is the whole line.
  const size_t n = std::min(line.find('#'), line.size());
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t b = i;
    while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > b) words.push_back(line.substr(b, i - b));
  }
  return words;
}

uint32_t number_of(const std::string& w, const char* what) {
  // Six digits at most keep the value under a million, so stoul cannot overflow. Testing for
  // digits first also refuses signs, which stoul would accept.
  if (w.empty() || w.size() > 6 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw Fault{std::string(what) + " " + quoted(w) + " is not a number"};
  return uint32_t(std::stoul(w));
}

void check_name(const std::string& w, const char* what) {
  const bool good_chars = std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  // all_of is true for an empty word, so that is tested separately, before w[0] is looked at. No
  // colon can pass, which lets index() split its segments at colons.
  if (!good_chars || w.empty() || (w[0] >= '0' && w[0] <= '9'))
    throw Fault{std::string(what) + " " + quoted(w) + " must be letters, digits and _, not starting with a digit"};
  if (w.size() > kMaxName)
    throw Fault{std::string(what) + " " + quoted(w) + " is longer than 29 characters"};
}

// The counts include the keyword itself, so "file" with its number and name is 3.
void need_words(const std::vector<std::string>& w, size_t least, size_t most, const char* usage) {
  if (w.size() < least || w.size() > most) throw Fault{quoted(w[0]) + " takes " + usage};
}

// The file being described is the last one in the Schema; the only other state is the set of its
// field names.
class Parser {
 public:
  explicit Parser(Schema& out) : s_(out) {}

  void statement(const std::vector<std::string>& w) {
    const std::string& k = w[0];
    // Keywords match exactly, in small letters; "File" is an unknown statement.
    if (k == "file") file(w);
    else if (k == "fixed") fixed(w);
    else if (k == "elastic") named(w, true);
    else if (k == "relation") named(w, false);
    else if (k == "index") index(w);
    else if (k == "oneofakind") one_of_a_kind(w);
    else throw Fault{"unknown statement " + quoted(k)};
  }

 private:
  SchemaFile& current(const std::string& keyword) {
    if (s_.files.empty()) throw Fault{quoted(keyword) + " comes before any \"file\""};
    // The reference points into the files vector and holds only until the next file statement adds
    // to it.
    return s_.files.back();
  }

  void file(const std::vector<std::string>& w) {
    need_words(w, 3, 3, "a number and a name");
    const uint32_t n = number_of(w[1], "file number");
    if (n == 1) throw Fault{"file 1 is the data dictionary"};
    if (n < 2 || n > uint32_t(store::format::kFiles)) throw Fault{"file number " + w[1] + " is not 2 to 128"};
    check_name(w[2], "file name");
    if (same(w[2], store::kDictionaryName)) throw Fault{quoted(store::kDictionaryName) + " is the name of file 1"};
    for (const SchemaFile& f : s_.files) {
      if (f.number == n) throw Fault{"file number " + w[1] + " is used twice"};
      if (same(f.name, w[2])) throw Fault{"file name " + quoted(w[2]) + " is used twice"};
    }
    s_.files.push_back(SchemaFile{uint16_t(n), w[2], {}, {}, {}, {}});
    // Field names need to be unique within one file only, so the next file starts with an empty
    // set.
    field_names_.clear();
  }

  void check_field_name(SchemaFile& f, const std::string& name) {
    check_name(name, "field name");
    // Fixed, elastic and relation fields share this set, so a name in an index segment can mean
    // only one field.
    if (!field_names_.insert(upper(name)).second)
      throw Fault{"field name " + quoted(name) + " is used twice in file " + f.name};
  }

  void fixed(const std::vector<std::string>& w) {
    SchemaFile& f = current(w[0]);
    need_words(w, 4, 5, "a name, a type, a width and an optional end position");
    check_field_name(f, w[1]);
    const FixedType* t = fixed_type(w[2]);
    if (!t) throw Fault{"unknown type " + quoted(w[2])};
    const uint32_t width = number_of(w[3], "width");
    // A table width of 0, as for "bytes", leaves the width to the schema. Other types must still
    // state theirs, and it must agree.
    if (t->width && width != t->width)
      throw Fault{"type " + w[2] + " is " + std::to_string(t->width) + " bytes wide, not " + w[3]};
    if (width < 1 || width > kMaxFixedArea) throw Fault{"width " + w[3] + " is not 1 to 4096"};
    const uint32_t previous = f.fixed.empty() ? 0 : f.fixed.back().end;
    // Without an end position the field follows the previous one directly: after an end of 4, a
    // u16 ends at 6. Giving 8 instead leaves bytes 4 and 5 unused.
    const uint32_t end = w.size() == 5 ? number_of(w[4], "end position") : previous + width;
    if (end > kMaxFixedArea)
      throw Fault{"field " + quoted(w[1]) + " would end at " + std::to_string(end) + ", past the 4096-byte fixed area"};
    // Must come before the overlap check, whose subtraction is unsigned: end 2 with width 4 would
    // wrap to a huge start and pass as no overlap.
    if (end < width) throw Fault{"field " + quoted(w[1]) + " cannot end at " + w[4] + ": it is " + w[3] + " bytes wide"};
    if (end - width < previous)
      throw Fault{"field " + quoted(w[1]) + " overlaps field " + quoted(f.fixed.back().name) +
                  " (fixed fields go in rising order)"};
    f.fixed.push_back(SchemaFixed{w[1], t->code, uint16_t(width), uint16_t(end)});
  }

  void named(const std::vector<std::string>& w, bool elastic) {
    SchemaFile& f = current(w[0]);
    need_words(w, 2, 3, "a name and an optional number");
    check_field_name(f, w[1]);
    std::vector<SchemaNamed>& list = elastic ? f.elastic : f.relations;
    // Elastic fields and relations are numbered separately, so both may have a number 1. A
    // left-out number is the previous plus one, and gaps are allowed.
    const uint32_t previous = list.empty() ? 0 : list.back().number;
    const uint32_t n = w.size() == 3 ? number_of(w[2], "field number") : previous + 1;
    const char* what = elastic ? "elastic field " : "relation ";
    if (n < 1 || n > kMaxFieldNumber) throw Fault{what + std::to_string(n) + " is not 1 to 32767"};
    if (n <= previous)
      throw Fault{what + std::to_string(n) + " is not above " + std::to_string(previous) + " (numbers rise)"};
    list.push_back(SchemaNamed{w[1], uint16_t(n)});
  }

  void index(const std::vector<std::string>& w) {
    SchemaFile& f = current(w[0]);
    if (w.size() < 2) throw Fault{"\"index\" takes a name and its segments"};
    check_name(w[1], "index name");
    for (const SchemaIndex& x : f.indexes)
      if (same(x.name, w[1])) throw Fault{"index name " + quoted(w[1]) + " is used twice in file " + f.name};
    if (w.size() < 3) throw Fault{"index " + quoted(w[1]) + " has no segments"};
    if (w.size() - 2 > size_t(store::format::kMaxSegments))
      throw Fault{"index " + quoted(w[1]) + " has more than 20 segments"};
    SchemaIndex ix{w[1], {}, 0};
    uint32_t total = 0;
    bool element = false;
    for (size_t i = 2; i < w.size(); ++i) {
      // FIELD, FIELD:LENGTH, FIELD:LENGTH:upper or FIELD:element.
      std::vector<std::string> parts;
      // Splits at each colon: "NAME:20:upper" gives NAME, 20 and upper. A colon at the end gives
      // an empty last part, which number_of later refuses as a length.
      for (size_t b = 0;;) {
        const size_t colon = w[i].find(':', b);
        parts.push_back(w[i].substr(b, colon == std::string::npos ? std::string::npos : colon - b));
        if (colon == std::string::npos) break;
        b = colon + 1;
      }
      const std::string& field = parts[0];
      if (parts.size() > 3) throw Fault{"segment " + quoted(w[i]) + " has more than FIELD:LENGTH:upper"};
      // FIELD:upper is read as FIELD:LENGTH:upper without its length.
      const bool upper_alone = parts.size() == 2 && parts[1] == "upper";
      const bool has_length = parts.size() >= 2 && !upper_alone;
      const bool upper_case = parts.size() == 3 || upper_alone;
      if (parts.size() == 3 && parts[2] != "upper")
        throw Fault{"segment " + quoted(w[i]) + ": unknown option " + quoted(parts[2]) + " (only \"upper\")"};
      // FIELD:element: the element number of an elastic or a relation field,
      // so that the index holds one key per element of that field.
      if (has_length && parts[1] == "element") {
        if (upper_case) throw Fault{"element segment " + quoted(w[i]) + " cannot be upper-cased"};
        auto e = find(f.elastic, field);
        auto r = e ? nullptr : find(f.relations, field);
        if (!e && !r) throw Fault{"element segment " + quoted(w[i]) + " needs an elastic or a relation field"};
        // Words 0 and 1 are the keyword and the index name, so i == 2 is the first segment.
        if (i == 2) throw Fault{"element segment " + quoted(w[i]) + " cannot be the first segment"};
        if (element) throw Fault{"index " + quoted(w[1]) + " has more than one element segment"};
        element = true;
        total += 2;
        // The two kinds of field can share a number, so the extra bit tells which one is meant: 12
        // for elastic, 0x10C for a relation.
        const uint16_t attributes = e ? kSegmentElement : uint16_t(kSegmentElement | kSegmentOfRelation);
        ix.segments.push_back(KeySegment{int16_t(e ? e->number : r->number), attributes, 2, 0});
        continue;
      }
      // Read before the field is looked up, so a bad length is reported even when the field is
      // unknown too.
      const uint32_t length = has_length ? number_of(parts[1], "segment length") : 0;
      KeySegment seg{};
      if (auto e = find(f.elastic, field)) {
        if (!has_length) throw Fault{"text segment " + quoted(field) + " needs a length (" + field + ":LENGTH)"};
        if (length < 1 || length > kMaxKeyLength)
          throw Fault{"segment length of " + quoted(field) + " is not 1 to 255"};
        const uint16_t attributes = upper_case ? uint16_t(kSegmentText | kSegmentUpper) : kSegmentText;
        seg = KeySegment{int16_t(e->number), attributes, uint16_t(length), 0};
      } else if (auto x = find(f.fixed, field)) {
        if (upper_case)
          throw Fault{"fixed field " + quoted(field) + " cannot be upper-cased (only text segments can)"};
        // Two-byte types other than "bytes" (u16, day, flags16) are keyed as 16-bit, i32 and i64
        // by their own codes. The rest, floats, one-byte types, flags32 and "bytes" of any width,
        // get 0 and are refused.
        const uint16_t attributes = x->width == 2 && x->type != 0 ? kSegmentU16
                                    : x->width == 4 && x->type == 9 ? kSegmentI32
                                    : x->width == 8 && x->type == 4 ? kSegmentU64
                                                                    : 0;
        if (!attributes)
          throw Fault{"field " + quoted(field) + " of type " + type_word(x->type) + " cannot be an index segment"};
        if (has_length && length != x->width)
          throw Fault{"segment " + quoted(field) + " is " + std::to_string(x->width) + " bytes long, not " +
                      std::to_string(length)};
        // A fixed field is named by its negated end, so one ending at byte 6 becomes -6; the sign
        // sets it apart from elastic and relation numbers, which are positive.
        seg = KeySegment{int16_t(-int(x->end)), attributes, x->width, 0};
      } else if (auto r = find(f.relations, field)) {
        if (upper_case)
          throw Fault{"relation " + quoted(field) + " cannot be upper-cased (only text segments can)"};
        if (has_length && length != 8)
          throw Fault{"relation segment " + quoted(field) + " is 8 bytes long, not " + std::to_string(length)};
        seg = KeySegment{int16_t(r->number), kSegmentRelation, 8, 0};
      } else {
        throw Fault{"index " + quoted(w[1]) + " names unknown field " + quoted(field)};
      }
      total += seg.length;
      ix.segments.push_back(seg);
    }
    // The sum is kept in 32 bits, so even 20 segments of 255 bytes (5100) are caught here before
    // narrowing. A 30-byte text, an i32 and an element number make 36.
    if (total > kMaxKeyLength)
      throw Fault{"key of index " + quoted(w[1]) + " is " + std::to_string(total) + " bytes, more than 255"};
    ix.key_length = uint16_t(total);
    f.indexes.push_back(std::move(ix));
  }

  void one_of_a_kind(const std::vector<std::string>& w) {
    // Words after the number are the label; they are neither checked nor kept, so a label may have
    // several words.
    if (w.size() < 2) throw Fault{"\"oneofakind\" takes a number and an optional label"};
    const uint32_t n = number_of(w[1], "one-of-a-kind number");
    if (n < 1 || n > uint32_t(store::format::kOneOfAKindMax))
      throw Fault{"one-of-a-kind number " + w[1] + " is not 1 to 127"};
    if (std::find(s_.one_of_a_kind.begin(), s_.one_of_a_kind.end(), n) != s_.one_of_a_kind.end())
      throw Fault{"one-of-a-kind record " + w[1] + " is listed twice"};
    s_.one_of_a_kind.push_back(uint16_t(n));
  }

  template <class T>
  static const T* find(const std::vector<T>& list, const std::string& name) {
    for (const T& x : list)
      if (same(x.name, name)) return &x;
    return nullptr;
  }

  static std::string type_word(uint16_t code) {
    for (const FixedType& t : kTypes)
      if (t.code == code) return t.word;
    return std::to_string(code);
  }

  Schema& s_;
  std::set<std::string> field_names_;  // the current file's, in capitals
};

}  // namespace

// The word must match in case too: "U16" is unknown. The result points into the static table and
// is not to be freed.
const FixedType* fixed_type(const std::string& word) {
  for (const FixedType& t : kTypes)
    if (word == t.word) return &t;
  return nullptr;
}

bool parse_schema(const char* text, Schema& out, SchemaError& error) {
  // Results of an earlier call are cleared first, so a caller may reuse both objects.
  out = Schema{};
  error = SchemaError{};
  if (!text) {
    error.reason = "no schema text";
    return false;
  }
  Parser parser(out);
  int line_no = 0;
  const char* p = text;
  while (*p) {
    // The last line needs no newline: without one, its length runs to the NUL and p stops there.
    const char* eol = std::strchr(p, '\n');
    const size_t len = eol ? size_t(eol - p) : std::strlen(p);
    std::string line(p, len);
    // Drops the CR of a CRLF line end, which words_of would otherwise leave on the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_no;
    p += len + (eol ? 1 : 0);
    const auto words = words_of(line);
    if (words.empty()) continue;
    try {
      parser.statement(words);
    } catch (const Fault& f) {
      error.line = line_no;
      error.reason = f.reason;
      // The Schema may already hold earlier statements; emptying it means a caller never sees half
      // a schema.
      out = Schema{};
      return false;
    } catch (const std::exception&) {
      error.line = line_no;
      error.reason = "cannot be read";
      out = Schema{};
      return false;
    }
  }
  return true;
}

void index_definition_bytes(const SchemaIndex& ix, uint16_t file, uint16_t index,
                            uint8_t out[store::format::kIndexDefinition]) {
  namespace fmt = store::format;
  // Segment slots past the last used one stay zero.
  std::memset(out, 0, fmt::kIndexDefinition);
  std::memcpy(out + 0, &file, 2);
  std::memcpy(out + 2, &index, 2);
  // Parsed indexes have a total of at most 255, so the cast to one byte loses nothing.
  out[fmt::kIndexKeyLength] = uint8_t(ix.key_length);
  // Segments lie 8 bytes apart, and the bound on the slot count keeps a longer list from writing
  // past out.
  for (size_t s = 0; s < ix.segments.size() && s < size_t(fmt::kMaxSegments); ++s)
    std::memcpy(out + fmt::kIndexSegments + 8 * s, &ix.segments[s], sizeof(KeySegment));
}

}  // namespace storehub
