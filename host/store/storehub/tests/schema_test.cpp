// The schema parser and storehub_create's refusals.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <store/buffer.h>
#include <storehub/schema.h>
#include "storehub_exports.h"

namespace {

using storehub::Schema;
using storehub::SchemaError;

// Feeds schema texts to the parser and compares what comes back: two complete schema files from
// ZAN_SCHEMA_DIR first, then short texts written in place. Accepted texts are checked down to
// field ends, element numbers and index segments, and one test checks the bytes of a stored index
// definition. Refused texts sit in a table with their line and reason. They go through both
// parse_schema and storehub_create, so the parser's message and the one kept by the create call
// have to agree.
std::string read_schema(const char* name) {
  // A file that cannot be opened raises nothing here: the result is an empty string, and for the
  // company schema the comparison of file names then fails.
  std::ifstream in(std::string(ZAN_SCHEMA_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The match is exact, including case. The pointer leads into s.files, so it holds only while that
// vector is unchanged. A missing name gives nullptr, which callers must test before use.
const storehub::SchemaFile* file_named(const Schema& s, const std::string& name) {
  for (auto& f : s.files)
    if (f.name == name) return &f;
  return nullptr;
}

TEST(SchemaTest, CompanySchemaReadsWithItsLayouts) {
  Schema s;
  SchemaError e;
  ASSERT_TRUE(storehub::parse_schema(read_schema("company.schema").c_str(), s, e)) << e.text();
  std::vector<std::string> names;
  for (auto& f : s.files) names.push_back(f.name);
  // The vectors are compared in order, so moving a file within the schema text fails here just as
  // adding or removing one does. Names keep the case they were written in, as "ee" shows.
  EXPECT_EQ(names, (std::vector<std::string>{"GL", "NAME", "RCV", "STF", "TJ", "ee", "INVENTORY", "LOT", "MEMORIZE",
                                              "GJ", "PROCESS", "PI", "SI", "SO", "PO", "APMULTICONTRACT",
                                              "SALESCONTRACT", "LAND", "CROP", "SEEDLABEL"}));
  EXPECT_EQ(s.one_of_a_kind, (std::vector<uint16_t>{2, 8, 9, 10, 11}));

  // Fields where the modules expect them.
  const auto* rcv = file_named(s, "RCV");
  ASSERT_NE(rcv, nullptr);
  ASSERT_EQ(rcv->fixed.size(), 2u);
  EXPECT_EQ(rcv->fixed[1].name, "status");
  // An end is the offset just past the field's last byte, so a field ending at 22 has byte 21 as
  // its last.
  EXPECT_EQ(rcv->fixed[1].end, 22);
  EXPECT_EQ(rcv->fixed[1].type, 14);
  // Elastic numbers must rise within a file, so the last entry also has the highest number.
  EXPECT_EQ(rcv->elastic.back().number, 67);
  const auto* memo = file_named(s, "MEMORIZE");
  ASSERT_NE(memo, nullptr);
  std::vector<uint16_t> ends;
  for (auto& x : memo->fixed) ends.push_back(x.end);
  // With no gaps between them these ends mean widths of 2, 2, 2 and 4 bytes.
  EXPECT_EQ(ends, (std::vector<uint16_t>{2, 4, 6, 10}));
  // Its index is by the document id: relation 1 as an 8-byte segment.
  ASSERT_EQ(memo->indexes.size(), 1u);
  ASSERT_EQ(memo->indexes[0].segments.size(), 1u);
  // Relations and elastic fields are both named by their positive number. The attributes tell them
  // apart, so field and attributes have to be checked together.
  EXPECT_EQ(memo->indexes[0].segments[0].field, 1);
  EXPECT_EQ(memo->indexes[0].segments[0].attributes, storehub::kSegmentRelation);
  EXPECT_EQ(memo->indexes[0].key_length, 8);
  const auto* ee = file_named(s, "ee");
  ASSERT_NE(ee, nullptr);
  ASSERT_EQ(ee->indexes.size(), 1u);
  const auto& seg = ee->indexes[0].segments;
  ASSERT_EQ(seg.size(), 2u);
  // A fixed field appears in a segment as its end position negated: -4 is the field ending at byte
  // 4 and -2 the one ending at byte 2. Moving a fixed field therefore changes the index too.
  EXPECT_EQ(seg[0].field, -4);  // date, then time
  EXPECT_EQ(seg[1].field, -2);
  EXPECT_EQ(ee->indexes[0].key_length, 4);
  // Journal lines: amount texts in elastic 1, accounts in relation 3 and
  // further ids per line in relations 4 to 7.
  const auto* tj = file_named(s, "TJ");
  ASSERT_NE(tj, nullptr);
  ASSERT_EQ(tj->elastic.size(), 1u);
  EXPECT_EQ(tj->elastic[0].name, "line_amounts");
  ASSERT_EQ(tj->relations.size(), 7u);
  EXPECT_EQ(tj->relations[2].name, "accounts");
  // The seventh entry has number 7. Since numbers start at 1 and rise, the relations run from 1 to
  // 7 without a gap.
  EXPECT_EQ(tj->relations[6].number, 7);
  // Its second index: the date, then the source kind, both 16-bit.
  ASSERT_EQ(tj->indexes.size(), 2u);
  const auto& by_kind = tj->indexes[1].segments;
  ASSERT_EQ(by_kind.size(), 2u);
  // The order of segments is the order of sorting. This key starts with the field ending at 2,
  // while the one of "ee" starts with the field ending at 4.
  EXPECT_EQ(by_kind[0].field, -2);
  EXPECT_EQ(by_kind[1].field, -4);
  EXPECT_EQ(by_kind[0].length + by_kind[1].length, 4);

  // Seed items and lots: their indexes segment by segment (field,
  // attributes, length); text in capitals but for the dealer index.
  const uint16_t text = storehub::kSegmentText, upper = storehub::kSegmentText | storehub::kSegmentUpper;
  using Segs = std::vector<std::tuple<int, int, int>>;
  // Turns an index into plain tuples, so that one comparison covers the number of segments, their
  // order and their values.
  auto segments = [](const storehub::SchemaIndex& ix) {
    Segs out;
    for (auto& g : ix.segments) out.emplace_back(g.field, g.attributes, g.length);
    return out;
  };
  const auto* item = file_named(s, "INVENTORY");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->indexes.size(), 9u);
  // Entry i describes index i + 1. Most of these are a single text key. The third adds the 2-byte
  // element number to elastic 3, and the fourth puts relation 22 before the text, so its keys are
  // grouped by that relation.
  const Segs item_indexes[] = {
      {{1, upper, 20}},
      {{2, upper, 30}},
      {{3, upper, 30}, {3, storehub::kSegmentElement, 2}},
      {{22, storehub::kSegmentRelation, 8}, {1, upper, 20}},
      {{13, upper, 30}},
      {{24, upper, 30}},
      {{30, upper, 30}},
      {{31, upper, 30}},
      {{1, text, 20}, {2, text, 30}},
  };
  // The fixed bound of 9 relies on the size assertion above, which ends the test before a shorter
  // list could be read past its end.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(segments(item->indexes[i]), item_indexes[i]) << "item index " << i + 1;
  const auto* lot = file_named(s, "LOT");
  ASSERT_NE(lot, nullptr);
  ASSERT_EQ(lot->indexes.size(), 2u);
  EXPECT_EQ(segments(lot->indexes[0]), (Segs{{1, upper, 40}, {2, storehub::kSegmentRelation, 8}}));
  // The same two segments as the first index in reverse order: one sorts by the text first, the
  // other by the relation.
  EXPECT_EQ(segments(lot->indexes[1]), (Segs{{2, storehub::kSegmentRelation, 8}, {1, upper, 40}}));
  // The lot's seed count: 4 bytes ending at 12, after the quantity.
  ASSERT_EQ(lot->fixed.size(), 2u);
  EXPECT_EQ(lot->fixed[1].end, 12);
  EXPECT_EQ(lot->fixed[1].width, 4);
  std::vector<uint16_t> relations;
  for (auto& r : lot->relations) relations.push_back(r.number);
  // Numbers may be skipped. The gaps after 2 and 6 are part of the layout, because records address
  // a relation by its number and not by its place in this list.
  EXPECT_EQ(relations, (std::vector<uint16_t>{1, 2, 5, 6, 14}));
  EXPECT_EQ(lot->elastic.back().number, 157);

  // Document files: the number index, then one key per line of a relation
  // (the relation's element, then the element number).
  const uint16_t rel = storehub::kSegmentRelation, line = storehub::kSegmentElement | storehub::kSegmentOfRelation;
  // For relation 2 this gives {2, rel, 8} and {2, line, 2}: an 8-byte relation followed by a
  // 2-byte element number, 10 bytes of key.
  auto lines_of = [&](int relation) { return Segs{{relation, rel, 8}, {relation, line, 2}}; };
  const struct {
    const char* file;
    std::vector<Segs> indexes;
  } documents[] = {
      {"GJ", {{{1, text, 20}}, lines_of(2)}},
      {"PROCESS", {{{1, text, 20}}, lines_of(1), lines_of(2), lines_of(3), lines_of(4)}},
      {"PI", {lines_of(2), lines_of(5)}},
      {"SI", {lines_of(2), lines_of(8)}},
  };
  for (const auto& d : documents) {
    const auto* f = file_named(s, d.file);
    ASSERT_NE(f, nullptr) << d.file;
    std::vector<Segs> got;
    for (auto& ix : f->indexes) got.push_back(segments(ix));
    // Whole lists are compared, so an extra or missing index fails as well as a changed one.
    // d.file tells which document it was.
    EXPECT_EQ(got, d.indexes) << d.file;
  }

  // Seed labels: texts 1 to 3, relations item, lot, name; walked by the id
  // number. A dealer's end users are relation 13 of the customer.
  const auto* label = file_named(s, "SEEDLABEL");
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(label->indexes.size(), 1u);
  EXPECT_EQ(segments(label->indexes[0]), (Segs{{1, upper, 20}}));
  ASSERT_EQ(label->relations.size(), 3u);
  EXPECT_EQ(label->relations[2].name, "name");
  EXPECT_EQ(rcv->relations.back().number, 13);
}

// A text that defines no files is accepted. It is not an error to the parser.
TEST(SchemaTest, LibrarySchemaHoldsNoFiles) {
  Schema s;
  SchemaError e;
  ASSERT_TRUE(storehub::parse_schema(read_schema("library.schema").c_str(), s, e)) << e.text();
  EXPECT_TRUE(s.files.empty());
  EXPECT_TRUE(s.one_of_a_kind.empty());
}

TEST(SchemaTest, DefaultsAndExplicitNumbersAndEnds) {
  Schema s;
  SchemaError e;
  // The text mixes a trailing comment, CRLF and LF line ends, and tab and space indents, all of
  // which the parser must accept. Fields b and y give their own position, and the fields after
  // them must continue from there.
  const char* text =
      "file 5 Parts   # trailing comment\r\n"
      "\tfixed a u8 1\n"
      "  fixed b bytes 3 8\n"
      "  fixed c i64 8\n"
      "  fixed d i32 4\n"
      "  elastic x\n"
      "  elastic y 4\n"
      "  elastic z\n"
      "  relation r 3\n"
      "  index k  y:12 c d b_ignored_not\n";
  // The last segment names no field: the whole text is refused at line 10.
  EXPECT_FALSE(storehub::parse_schema(text, s, e));
  // The index statement is the tenth line of the text, so line numbers count from 1.
  EXPECT_EQ(e.line, 10);
  std::string good(text);
  // The unknown name is cut out together with the space before it. Nothing else changes, so the
  // second parse shows that this name alone caused the refusal.
  good.replace(good.find(" b_ignored_not"), std::strlen(" b_ignored_not"), "");
  ASSERT_TRUE(storehub::parse_schema(good.c_str(), s, e)) << e.text();
  const auto& f = s.files.at(0);
  EXPECT_EQ(f.fixed[0].end, 1);
  // Field b is 3 bytes with an explicit end of 8, so it covers bytes 5 to 7 and leaves 1 to 4
  // unused. The next field starts at 8: c ends at 8 + 8 = 16, and d at 16 + 4 = 20.
  EXPECT_EQ(f.fixed[1].end, 8);
  EXPECT_EQ(f.fixed[1].type, 0);
  EXPECT_EQ(f.fixed[2].end, 16);
  EXPECT_EQ(f.fixed[3].end, 20);
  EXPECT_EQ(f.fixed[3].type, 9);
  EXPECT_EQ(f.elastic[0].number, 1);
  EXPECT_EQ(f.elastic[1].number, 4);
  // Without a number an elastic field takes the previous number plus one: x is 1, y says 4, so z
  // becomes 5.
  EXPECT_EQ(f.elastic[2].number, 5);
  EXPECT_EQ(f.relations[0].number, 3);
  const auto& ix = f.indexes.at(0);
  // The key length is the sum of the segments: 12 for the text, 8 for c and 4 for d. Lengths of
  // fixed fields come from their width, but a text segment has to state its own.
  EXPECT_EQ(ix.key_length, 24);
  ASSERT_EQ(ix.segments.size(), 3u);
  EXPECT_EQ(ix.segments[0].field, 4);
  EXPECT_EQ(ix.segments[0].attributes, storehub::kSegmentText);
  EXPECT_EQ(ix.segments[0].length, 12);
  EXPECT_EQ(ix.segments[1].field, -16);
  EXPECT_EQ(ix.segments[1].attributes, storehub::kSegmentU64);
  EXPECT_EQ(ix.segments[1].length, 8);
  EXPECT_EQ(ix.segments[2].field, -20);
  EXPECT_EQ(ix.segments[2].attributes, storehub::kSegmentI32);
  EXPECT_EQ(ix.segments[2].length, 4);
}

TEST(SchemaTest, IndexDefinitionBytes) {
  // The segment lengths of 30 and 2 add up to the key length of 32.
  storehub::SchemaIndex ix{"k", {{3, 8, 30, 0}, {-6, 2, 2, 0}}, 32};
  uint8_t d[store::format::kIndexDefinition];
  // The buffer starts as 0xAA, so a byte that the function fails to write shows up in the checks
  // for zero.
  std::memset(d, 0xAA, sizeof d);
  storehub::index_definition_bytes(ix, 7, 2, d);
  // File number 7 and index number 2, as 16-bit values with the low byte first.
  const uint8_t head[] = {7, 0, 2, 0};
  EXPECT_EQ(std::memcmp(d, head, 4), 0);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(d[i], 0) << i;
  // The key length follows at offset 16, again 16 bits with the low byte first.
  EXPECT_EQ(d[16], 32);
  EXPECT_EQ(d[17], 0);
  // A segment takes eight bytes, starting with field, attributes and length. The negative field -6
  // is stored in two's complement as 0xFFFA, hence FA FF.
  const uint8_t segs[] = {3, 0, 8, 0, 30, 0, 0, 0, 0xFA, 0xFF, 2, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d + 18, segs, sizeof segs), 0);
  // Room for unused segments up to the fixed size of the definition must be zero, so equal schemas
  // give equal bytes.
  for (size_t i = 18 + sizeof segs; i < sizeof d; ++i) EXPECT_EQ(d[i], 0) << i;
}

// A refused text with the first fault the parser must report. Where a text has several, the order
// of checking decides: in "a:4 r:4 r:element" the wrong length of r:4 is named.
struct BadSchema {
  const char* text;
  int line;
  // The bare reason. The "line N: " in front of it is added where the message is built.
  const char* reason;
};

// Each text is refused at its line with its reason.
const BadSchema kBad[] = {
    {"# nothing yet\nfiles 2 GL\n", 2, "unknown statement \"files\""},
    {"fixed a u16 2\n", 1, "\"fixed\" comes before any \"file\""},
    {"file 1 X\n", 1, "file 1 is the data dictionary"},
    {"file 129 X\n", 1, "file number 129 is not 2 to 128"},
    {"file 0 X\n", 1, "file number 0 is not 2 to 128"},
    {"file two X\n", 1, "file number \"two\" is not a number"},
    {"file 2\n", 1, "\"file\" takes a number and a name"},
    {"file 2 GL extra\n", 1, "\"file\" takes a number and a name"},
    {"file 2 GL\nfile 2 AP\n", 2, "file number 2 is used twice"},
    {"file 2 GL\nfile 3 gl\n", 2, "file name \"gl\" is used twice"},
    {"file 2 DataDictionary\n", 1, "\"DATADICTIONARY\" is the name of file 1"},
    {"file 2 G-L\n", 1, "file name \"G-L\" must be letters, digits and _, not starting with a digit"},
    {"file 2 9GL\n", 1, "file name \"9GL\" must be letters, digits and _, not starting with a digit"},
    {"file 2 ABCDEFGHIJKLMNOPQRSTUVWXYZABCD\n", 1,
     "file name \"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD\" is longer than 29 characters"},
    {"file 2 GL\n fixed a u17 2\n", 2, "unknown type \"u17\""},
    {"file 2 GL\n fixed a u16 4\n", 2, "type u16 is 2 bytes wide, not 4"},
    {"file 2 GL\n fixed a bytes 0\n", 2, "width 0 is not 1 to 4096"},
    {"file 2 GL\n fixed a u16\n", 2, "\"fixed\" takes a name, a type, a width and an optional end position"},
    {"file 2 GL\n fixed a u16 2 1\n", 2, "field \"a\" cannot end at 1: it is 2 bytes wide"},
    {"file 2 GL\n fixed a i64 8 4097\n", 2, "field \"a\" would end at 4097, past the 4096-byte fixed area"},
    {"file 2 GL\n fixed a i64 8 16\n fixed b u16 2 10\n", 3,
     "field \"b\" overlaps field \"a\" (fixed fields go in rising order)"},
    {"file 2 GL\n fixed a u16 2\n elastic A\n", 3, "field name \"A\" is used twice in file GL"},
    {"file 2 GL\n elastic a 3\n elastic b 2\n", 3, "elastic field 2 is not above 3 (numbers rise)"},
    {"file 2 GL\n elastic a 0\n", 2, "elastic field 0 is not 1 to 32767"},
    {"file 2 GL\n relation r 32768\n", 2, "relation 32768 is not 1 to 32767"},
    {"file 2 GL\n elastic a\n index k\n", 3, "index \"k\" has no segments"},
    {"file 2 GL\n elastic a\n index k a\n", 3, "text segment \"a\" needs a length (a:LENGTH)"},
    {"file 2 GL\n elastic a\n index k a:0\n", 3, "segment length of \"a\" is not 1 to 255"},
    {"file 2 GL\n elastic a\n index k a:x\n", 3, "segment length \"x\" is not a number"},
    {"file 2 GL\n fixed d day 2\n index k d:4\n", 3, "segment \"d\" is 2 bytes long, not 4"},
    {"file 2 GL\n fixed d f64 8\n index k d\n", 3, "field \"d\" of type f64 cannot be an index segment"},
    {"file 2 GL\n relation r\n index k r:16\n", 3, "relation segment \"r\" is 8 bytes long, not 16"},
    {"file 2 GL\n index k nope:4\n", 2, "index \"k\" names unknown field \"nope\""},
    {"file 2 GL\n relation r\n elastic a\n index k a:4 r:4 r:element\n", 4,
     "relation segment \"r\" is 8 bytes long, not 4"},
    {"file 2 GL\n relation r\n elastic a\n index k r a:4 r:element a:element\n", 4,
     "index \"k\" has more than one element segment"},
    {"file 2 GL\n relation r\n elastic a\n index k a:4 a:element r r:element\n", 4,
     "index \"k\" has more than one element segment"},
    {"file 2 GL\n relation r\n index k r:element r\n", 3, "element segment \"r:element\" cannot be the first segment"},
    {"file 2 GL\n fixed d u16 2\n index k d:2:upper\n", 3,
     "fixed field \"d\" cannot be upper-cased (only text segments can)"},
    {"file 2 GL\n fixed d u16 2\n index k d:upper\n", 3,
     "fixed field \"d\" cannot be upper-cased (only text segments can)"},
    {"file 2 GL\n elastic a\n index k a:upper\n", 3, "text segment \"a\" needs a length (a:LENGTH)"},
    {"file 2 GL\n relation r\n index k r:8:upper\n", 3, "relation \"r\" cannot be upper-cased (only text segments can)"},
    {"file 2 GL\n elastic a\n index k a:4 a:element:upper\n", 3, "element segment \"a:element:upper\" cannot be upper-cased"},
    {"file 2 GL\n elastic a\n index k a:4:lower\n", 3, "segment \"a:4:lower\": unknown option \"lower\" (only \"upper\")"},
    {"file 2 GL\n elastic a\n index k a:4:upper:x\n", 3, "segment \"a:4:upper:x\" has more than FIELD:LENGTH:upper"},
    {"file 2 GL\n elastic a\n index k a:4\n index K a:5\n", 4, "index name \"K\" is used twice in file GL"},
    {"file 2 GL\n elastic a\n elastic b\n index k a:200 b:56\n", 4, "key of index \"k\" is 256 bytes, more than 255"},
    {"file 2 GL\n fixed d u16 2\n index k d d d d d d d d d d d d d d d d d d d d d\n", 3,
     "index \"k\" has more than 20 segments"},
    {"oneofakind 128\n", 1, "one-of-a-kind number 128 is not 1 to 127"},
    {"oneofakind 0\n", 1, "one-of-a-kind number 0 is not 1 to 127"},
    {"oneofakind 10 DEFAULTS\noneofakind 10 again\n", 2, "one-of-a-kind record 10 is listed twice"},
    {"oneofakind\n", 1, "\"oneofakind\" takes a number and an optional label"},
};

// storehub_create sets the store's error and uses the trace, so these cases run inside the test
// runtime, unlike the plain parser tests above.
class SchemaErrorTest : public testkit::RuntimeTest {};

TEST_F(SchemaErrorTest, EachFaultGivesItsLineAndReasonAndNoFile) {
  testkit::TempDir dir;
  // One path serves the whole table. A file left by one case would therefore also fail the cases
  // after it.
  const std::string path = dir.file("bad.apl");
  for (const BadSchema& b : kBad) {
    // Declared inside the loop, so a result from the previous case cannot hide a failure.
    Schema s;
    SchemaError e;
    EXPECT_FALSE(storehub::parse_schema(b.text, s, e)) << b.text;
    EXPECT_EQ(e.line, b.line) << b.text;
    EXPECT_EQ(e.reason, b.reason) << b.text;
    // Statements before the fault leave nothing behind: "file 2 GL" followed by a second file 2
    // gives an empty schema, not one holding GL.
    EXPECT_TRUE(s.files.empty() && s.one_of_a_kind.empty()) << b.text;

    // The text is parsed before the database file is created, so a refused schema returns 0 and
    // leaves the disk untouched.
    EXPECT_EQ(storehub::storehub_create(path.c_str(), b.text), 0) << b.text;
    EXPECT_EQ(storehub::last_create_error(), "line " + std::to_string(b.line) + ": " + b.reason);
    EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
    EXPECT_FALSE(std::filesystem::exists(path)) << b.text;
  }
}

TEST_F(SchemaErrorTest, MissingTextIsRefused) {
  testkit::TempDir dir;
  const std::string path = dir.file("none.apl");
  // A null text is handed on to the parser and refused there. No line is at fault, so the message
  // carries no line number.
  EXPECT_EQ(storehub::storehub_create(path.c_str(), nullptr), 0);
  EXPECT_EQ(storehub::last_create_error(), "no schema text");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
