// storehub: databases made from the schema texts, their dictionaries and the
// look-ups over them, opening by name, the current database and record counts.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include <store/database.h>
#include <store/dictionary.h>
#include <store/index.h>
#include <storehub/schema.h>
#include <testkit/env.h>
#include <testkit/store.h>
#include "field_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "storehub_exports.h"

namespace {

namespace fmt = store::format;
using namespace storehub;

// A schema that cannot be opened gives an empty string rather than an error here, so the failure
// shows up later, in the caller's parse or create.
std::string read_schema(const char* name) {
  std::ifstream in(std::string(ZAN_SCHEMA_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Element `e` of text field `f` up to its end mark ("" when absent or empty).
std::string text(MMD* m, int16_t f, uint16_t e) {
  // Elements count from 1. The copy ends at a zero byte or at 0xFF, so text followed by more
  // elements comes back without its neighbours.
  const char* p = field::fld_get(m, f, e);
  std::string out;
  while (*p && static_cast<unsigned char>(*p) != 0xFF) out.push_back(*p++);
  return out;
}

// Reads a two-byte binary field. The copy through memcpy avoids reading a uint16_t from an address
// that may not be aligned.
uint16_t u16(MMD* m, int16_t f) {
  uint16_t v;
  std::memcpy(&v, field::fld_get(m, f, 2), 2);
  return v;
}

// Counts a file's records by following its list from record to record, as a check on
// storehub_record_count, which is asked separately. The cap of 100000 ends the walk if the list
// loops, so a damaged list gives a wrong count instead of a hang.
uint64_t walk_count(uint16_t db, uint16_t file) {
  uint64_t n = 0;
  for (uint64_t id = record::rec_first_in_file(db, file); id && n < 100000;
       id = record::rec_next_in_file(db, id, 1))
    ++n;
  return n;
}

// Writes a FILE record by hand.
void write_file_record(uint16_t db, uint16_t owner, uint16_t number, const char* name) {
  // A failed ASSERT leaves only this helper, not the test that called it, and it needs the helper
  // to return void.
  MMD* m = record::rec_new(db, 1);
  ASSERT_NE(m, nullptr);
  const uint16_t kind = fmt::KIND_FILE;
  field::fld_put(m, fmt::kDictKind, 2, &kind);
  field::fld_put(m, fmt::kDictOwner, 2, &owner);
  field::fld_put(m, fmt::kDictNumber, 2, &number);
  field::fld_put(m, fmt::kFileName, 1, name);
  // One fixed end of 12 gives the file a fixed area of 12 bytes, which
  // OwnerZeroDefinitionWinsOverOwnerOne reads back through file_fixed_length.
  field::fld_put(m, fmt::kFileFixedEnds, 1, "12");
  EXPECT_NE(record::rec_write(db, m), 0u);
  // rec_write leaves the record with the caller, so it is freed here.
  nucleus::fremod(m);
}

// Gives each test its own company database, created and open, along with the parsed schema that
// serves as the expected values. TearDown closes the database before the members are destroyed, so
// the file is closed by the time the temporary directory goes.
class CompanyTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    path = dir.file("company.apl");
    const std::string text = read_schema("company.schema");
    // The same text is parsed here for the tests and handed to storehub_create below, so the
    // expected values and the database come from one source. A failed ASSERT in SetUp skips the
    // test body, but TearDown still runs.
    ASSERT_TRUE(parse_schema(text.c_str(), schema, error)) << error.text();
    db = storehub_create(path.c_str(), text.c_str());
    ASSERT_NE(db, 0) << last_create_error();
    EXPECT_EQ(last_create_error(), "");
  }
  // Also right for tests that have closed the database themselves or never got one: db is then 0,
  // and closing 0 closes nothing.
  void TearDown() override { storehub_close(&db); }

  // Finds a file by its exact spelling, so "ee" and "EE" differ here although the database
  // look-ups ignore case. The reference points into the fixture's schema and is good for the
  // length of the test. An unknown name throws, which fails the test.
  const SchemaFile& file(const char* name) {
    for (auto& f : schema.files)
      if (f.name == name) return f;
    throw std::runtime_error(name);
  }

  testkit::TempDir dir;
  std::string path;
  Schema schema;
  SchemaError error;
  uint16_t db = 0;
};

TEST_F(CompanyTest, DictionaryHoldsEveryFileAfterReopening) {
  // Closing and opening again makes the checks below run on what was stored in the file, not on
  // anything left over from the creation. The close also sets db to 0.
  storehub_close(&db);
  EXPECT_EQ(db, 0);
  uint16_t out = 0;
  db = storehub_open(path.c_str(), &out);
  ASSERT_NE(db, 0);
  EXPECT_EQ(out, db);

  for (const SchemaFile& f : schema.files) {
    SCOPED_TRACE(f.name);
    // Each record found this way belongs to the caller and is freed at the end of the pass.
    MMD* m = store::find_file_record(db, f.number);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(u16(m, fmt::kDictKind), fmt::KIND_FILE);
    EXPECT_EQ(u16(m, fmt::kDictOwner), 0);
    EXPECT_EQ(u16(m, fmt::kDictNumber), f.number);
    EXPECT_EQ(text(m, fmt::kFileName, 1), upper(f.name));
    // Field 2: the fixed names, then elastic field k at element fixed + k.
    const uint16_t nfixed = uint16_t(f.fixed.size());
    // The schema's vectors count from 0 and field elements from 1, hence i + 1. Types and end
    // positions are stored as decimal text, so they are compared as strings.
    for (uint16_t i = 0; i < nfixed; ++i) {
      EXPECT_EQ(text(m, fmt::kFileFieldNames, i + 1), f.fixed[i].name);
      EXPECT_EQ(text(m, fmt::kFileFixedTypes, i + 1), std::to_string(f.fixed[i].type));
      EXPECT_EQ(text(m, fmt::kFileFixedEnds, i + 1), std::to_string(f.fixed[i].end));
    }
    EXPECT_EQ(field::fld_count(m, fmt::kFileFixedEnds), nfixed);
    for (const SchemaNamed& x : f.elastic)
      EXPECT_EQ(text(m, fmt::kFileFieldNames, uint16_t(nfixed + x.number)), x.name);
    // Gaps in the elastic numbers count as empty elements, so the field's length follows the last
    // number and not how many names there are. RCV has 2 fixed fields and a last elastic number of
    // 67, which makes 69 elements. This relies on the schema listing the highest number last.
    const uint16_t last_elastic = f.elastic.empty() ? 0 : f.elastic.back().number;
    EXPECT_EQ(field::fld_count(m, fmt::kFileFieldNames), nfixed + last_elastic);
    for (const SchemaNamed& x : f.relations) EXPECT_EQ(text(m, fmt::kFileRelationNames, x.number), x.name);
    for (uint16_t i = 1; i <= f.indexes.size(); ++i) {
      EXPECT_EQ(text(m, fmt::kFileIndexNames, i), f.indexes[i - 1].name);
      uint8_t stored[fmt::kIndexDefinition], expected[fmt::kIndexDefinition];
      // The stored definition must equal, byte for byte, the one built from the parsed schema.
      ASSERT_TRUE(store::index_definition(db, f.number, i, stored));
      index_definition_bytes(f.indexes[i - 1], f.number, i, expected);
      EXPECT_EQ(std::memcmp(stored, expected, sizeof stored), 0) << "index " << i;
      MMD* ix = store::find_dictionary_record(db, fmt::KIND_INDEX, f.number, i);
      ASSERT_NE(ix, nullptr);
      // The INDEX record holds the name in capitals, while the list in the FILE record checked
      // above keeps the schema's spelling.
      EXPECT_EQ(text(ix, fmt::kDictName, 1), upper(f.indexes[i - 1].name));
      nucleus::fremod(ix);
    }
    EXPECT_EQ(text(m, fmt::kFileIndexNames, uint16_t(f.indexes.size() + 1)), "");  // ends the list
    nucleus::fremod(m);

    // The look-up by name ignores case, but the look-up by number gives the name in capitals
    // however the schema spells it.
    EXPECT_EQ(record::rec_file_number(db, lower(f.name).c_str()), f.number);
    EXPECT_EQ(record::rec_file_number(db, upper(f.name).c_str()), f.number);
    EXPECT_EQ(std::string(record::rec_file_name(db, f.number)), upper(f.name));
  }
  // A FILE record a file and an INDEX record an index.
  size_t definitions = 0;
  // A file with two indexes adds 3. The comparison below is exact, so a surplus dictionary record
  // fails it as surely as a lacking one.
  for (const SchemaFile& f : schema.files) definitions += 1 + f.indexes.size();
  EXPECT_EQ(storehub_record_count(db, 1), definitions);
  EXPECT_TRUE(testkit::check_store(path).violations.empty());
}

TEST_F(CompanyTest, FileDefinitionsKeepGapsAndEndPositions) {
  // RCV: fixed balance (-16) and status (-22); elastic 1, 8, 42, 66, 67.
  MMD* m = store::find_file_record(db, file("RCV").number);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(text(m, fmt::kFileFieldNames, 1), "balance");
  EXPECT_EQ(text(m, fmt::kFileFieldNames, 2), "status");
  // Element 3 is elastic field 1 after the 2 fixed names. Element 4 would be elastic field 2,
  // which the schema leaves out, so it reads as empty.
  EXPECT_EQ(text(m, fmt::kFileFieldNames, 3), "search_names");
  EXPECT_EQ(text(m, fmt::kFileFieldNames, 4), "");
  EXPECT_EQ(text(m, fmt::kFileFieldNames, 2 + 8), "terms");
  EXPECT_EQ(text(m, fmt::kFileFieldNames, 2 + 66), "email");
  EXPECT_EQ(text(m, fmt::kFileFieldNames, 2 + 67), "web_password");
  EXPECT_EQ(text(m, fmt::kFileFixedTypes, 1), "4");
  EXPECT_EQ(text(m, fmt::kFileFixedTypes, 2), "14");
  // End positions run on from field to field: balance ends at 16 and status at 22, so status takes
  // 6 bytes and the whole fixed area is 22.
  EXPECT_EQ(text(m, fmt::kFileFixedEnds, 1), "16");
  EXPECT_EQ(text(m, fmt::kFileFixedEnds, 2), "22");
  nucleus::fremod(m);
  // LOT: relations 1, 2, 5, 6 and 14 named, those between not.
  m = store::find_file_record(db, file("LOT").number);
  ASSERT_NE(m, nullptr);
  // Only five relations are named, yet the count is 14, because the gaps are kept as empty
  // elements up to the highest number.
  EXPECT_EQ(field::fld_count(m, fmt::kFileRelationNames), 14);
  EXPECT_EQ(text(m, fmt::kFileRelationNames, 1), "location");
  EXPECT_EQ(text(m, fmt::kFileRelationNames, 2), "item");
  EXPECT_EQ(text(m, fmt::kFileRelationNames, 3), "");
  EXPECT_EQ(text(m, fmt::kFileRelationNames, 14), "parent");
  nucleus::fremod(m);

  // The length is the end of the last fixed field, as with RCV's 22 above. The dictionary itself
  // and a file that is not defined both give 0.
  EXPECT_EQ(store::file_fixed_length(db, file("GL").number), 20u);
  EXPECT_EQ(store::file_fixed_length(db, file("RCV").number), 22u);
  EXPECT_EQ(store::file_fixed_length(db, file("MEMORIZE").number), 10u);
  EXPECT_EQ(store::file_fixed_length(db, file("LOT").number), 12u);
  EXPECT_EQ(store::file_fixed_length(db, file("ee").number), 8u);
  EXPECT_EQ(store::file_fixed_length(db, 1), 0u);
  EXPECT_EQ(store::file_fixed_length(db, 77), 0u);
  // A new record of the file gets that fixed area.
  MMD* r = record::rec_new(db, file("RCV").number);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(store::header(r)->fixed_len, 22u);
  nucleus::fremod(r);

  // Two definitions written out by hand: ee's date-and-time key and NAME's
  // search-name key.
  uint8_t d[fmt::kIndexDefinition];
  ASSERT_TRUE(store::index_definition(db, file("ee").number, 1, d));
  // Numbers are stored low byte first. The second pair is the index number asked for: 1 here and 2
  // in NAME's definition below.
  const uint8_t ee_head[] = {7, 0, 1, 0};
  EXPECT_EQ(std::memcmp(d, ee_head, 4), 0);
  EXPECT_EQ(d[16], 4);
  // Each segment is four 16-bit values, and a zero value after the last segment ends the list.
  // 0xFC 0xFF is -4 and 0xFE 0xFF is -2: a fixed field is named by its end position made negative.
  // The third value is the segment's length, and the two here add up to the 4 at byte 16.
  const uint8_t ee_segs[] = {0xFC, 0xFF, 2, 0, 2, 0, 0, 0, 0xFE, 0xFF, 2, 0, 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d + 18, ee_segs, sizeof ee_segs), 0);
  ASSERT_TRUE(store::index_definition(db, file("NAME").number, 2, d));
  const uint8_t name_head[] = {3, 0, 2, 0};
  EXPECT_EQ(std::memcmp(d, name_head, 4), 0);
  EXPECT_EQ(d[16], 30);
  // One segment on elastic field 8, 30 bytes long, which matches the key length at byte 16.
  const uint8_t name_segs[] = {3, 0, 8, 0, 30, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d + 18, name_segs, sizeof name_segs), 0);
  // An index past the file's last one and a file that is not defined are both reported as false.
  EXPECT_FALSE(store::index_definition(db, file("NAME").number, 3, d));
  EXPECT_FALSE(store::index_definition(db, 77, 1, d));
}

TEST_F(CompanyTest, NamesAndNumbersOfFiles) {
  // Blanks around the name and the case of its letters make no difference, but the name must match
  // in full: "inventor" below finds nothing.
  EXPECT_EQ(record::rec_file_number(db, "  Inventory "), file("INVENTORY").number);
  EXPECT_EQ(record::rec_file_number(db, "EE"), file("ee").number);
  EXPECT_EQ(record::rec_file_number(db, "datadictionary"), 1);
  EXPECT_STREQ(record::rec_file_name(db, 1), "DATADICTIONARY");
  EXPECT_EQ(record::rec_file_number(db, "inventor"), 0);
  EXPECT_EQ(record::rec_file_number(db, "nosuch"), 0);
  EXPECT_EQ(record::rec_file_number(db, ""), 0);
  EXPECT_EQ(record::rec_file_number(db, nullptr), 0);
  EXPECT_STREQ(record::rec_file_name(db, 77), "");
  EXPECT_STREQ(record::rec_file_name(db, 0), "");
  // Database 0 is the current one.
  storehub_select(db);
  EXPECT_EQ(record::rec_file_number(0, "tj"), file("TJ").number);
  EXPECT_STREQ(record::rec_file_name(0, file("TJ").number), "TJ");
  // A database that is not open has no files.
  EXPECT_EQ(record::rec_file_number(20, "datadictionary"), 0);
  EXPECT_STREQ(record::rec_file_name(20, 1), "");

  // Names compare on 30 characters.
  write_file_record(db, 0, 60, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD");
  // The stored name is exactly 30 characters. The 33-character name below agrees with it on the
  // first 30 and is found; the 29-character one is short of the final D and is not.
  EXPECT_EQ(record::rec_file_number(db, "abcdefghijklmnopqrstuvwxyzabcd"), 60);
  EXPECT_EQ(record::rec_file_number(db, "abcdefghijklmnopqrstuvwxyzabcdXYZ"), 60);
  EXPECT_EQ(record::rec_file_number(db, "abcdefghijklmnopqrstuvwxyzabc"), 0);
}

TEST_F(CompanyTest, OwnerZeroDefinitionWinsOverOwnerOne) {
  // File 50: only an owner-1 definition. File 51: owner 1 written first,
  // then owner 0. File 52: owner 0 first, then owner 1. File 53: owner 2 only.
  write_file_record(db, 1, 50, "FIFTY");
  write_file_record(db, 1, 51, "OLD51");
  write_file_record(db, 0, 51, "NEW51");
  write_file_record(db, 0, 52, "NEW52");
  write_file_record(db, 1, 52, "OLD52");
  write_file_record(db, 2, 53, "OTHER");

  EXPECT_STREQ(record::rec_file_name(db, 50), "FIFTY");
  EXPECT_EQ(record::rec_file_number(db, "fifty"), 50);
  // Files 51 and 52 were written in opposite orders, so the answer has to come from the owner and
  // not from which definition stands first in the list.
  EXPECT_STREQ(record::rec_file_name(db, 51), "NEW51");
  EXPECT_STREQ(record::rec_file_name(db, 52), "NEW52");
  EXPECT_EQ(record::rec_file_number(db, "old51"), 51);  // by name either owner
  // An owner other than 0 or 1 is passed over, by number and by name alike.
  EXPECT_STREQ(record::rec_file_name(db, 53), "");
  EXPECT_EQ(record::rec_file_number(db, "other"), 0);
  EXPECT_EQ(store::file_fixed_length(db, 50), 12u);
  MMD* m = store::find_file_record(db, 51);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(u16(m, fmt::kDictOwner), 0);
  nucleus::fremod(m);
}

TEST_F(CompanyTest, LookUpsEndOnALoopingDictionaryList) {
  // The last dictionary entry is made to point back at the first.
  const uint64_t first = record::rec_first_in_file(db, 1);
  uint64_t last = first;
  // The list ends with a next id of 0, so the last id that is not 0 belongs to the last entry.
  for (uint64_t id = first; id; id = record::rec_next_in_file(db, id, 1)) last = id;
  ASSERT_NE(last, first);
  // Overwrites the 8 bytes that hold the last entry's link to the next record. The check below
  // proves that the list now really loops.
  ASSERT_NE(record::rec_write_raw(db, last, 8, &first), 0);
  ASSERT_EQ(record::rec_next_in_file(db, last, 1), first);

  // A name or number that is not there forces the search through the whole list, so these two
  // calls would never return if the search ended only on a link of 0.
  EXPECT_EQ(record::rec_file_number(db, "nosuch"), 0);
  EXPECT_EQ(store::file_fixed_length(db, 77), 0u);
  EXPECT_EQ(record::rec_file_number(db, "memorize"), file("MEMORIZE").number);
}

TEST_F(CompanyTest, OneOfAKindRecordsArePresentAndEmpty) {
  storehub_close(&db);
  db = storehub_open(path.c_str(), nullptr);
  ASSERT_NE(db, 0);
  for (uint16_t n : {2, 8, 9, 10, 11}) {
    MMD* m = record::rec_read_oneofakind(db, n);
    ASSERT_NE(m, nullptr) << n;
    // A one-of-a-kind record has its own number as its id and 1000 plus that number as its file:
    // number 8 is record 8 of file 1008.
    EXPECT_EQ(store::header(m)->file, 1000 + n);
    EXPECT_EQ(store::header(m)->id, n);
    EXPECT_EQ(field::fld_count(m, 1), 0);
    EXPECT_STREQ(field::fld_get(m, 2, 3), "");
    nucleus::fremod(m);
  }
  // Numbers the schema gives no such record yield a null pointer.
  for (uint16_t n : {1, 3, 12, 127}) EXPECT_EQ(record::rec_read_oneofakind(db, n), nullptr) << n;
}

TEST_F(CompanyTest, RecordCountsFollowWritesAndDeletes) {
  const uint16_t names = file("NAME").number, tj = file("TJ").number;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 5; ++i) {
    MMD* m = record::rec_new(db, names);
    ASSERT_NE(m, nullptr);
    field::fld_put(m, 1, 0, ("N" + std::to_string(i)).c_str());
    ids.push_back(record::rec_write(db, m));
    ASSERT_NE(ids.back(), 0u);
    nucleus::fremod(m);
  }
  for (int i = 0; i < 3; ++i) {
    MMD* m = record::rec_new(db, tj);
    ASSERT_NE(m, nullptr);
    // Writes the record and gives it up in one call, so unlike the loop above there is no fremod.
    ASSERT_NE(record::rec_write_release(db, m), 0u);
  }
  EXPECT_EQ(storehub_record_count(db, names), 5u);
  EXPECT_EQ(storehub_record_count(db, tj), 3u);
  // The same numbers must come from walking the lists, so the record count and the links are
  // checked against each other.
  EXPECT_EQ(walk_count(db, names), 5u);
  EXPECT_EQ(walk_count(db, tj), 3u);
  EXPECT_EQ(storehub_record_count(db, file("GL").number), 0u);

  // The third of five records is taken, so the walk afterwards must still get past the place where
  // it stood.
  MMD* m = record::rec_read(db, ids[2]);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(record::rec_delete(db, m), 0);
  EXPECT_EQ(storehub_record_count(db, names), 4u);
  EXPECT_EQ(walk_count(db, names), 4u);
  EXPECT_EQ(storehub_record_count(db, 1), walk_count(db, 1));

  // Outside the files, or no such database: 0.
  EXPECT_EQ(storehub_record_count(db, 0), 0u);
  EXPECT_EQ(storehub_record_count(db, 129), 0u);
  EXPECT_EQ(storehub_record_count(20, names), 0u);
  EXPECT_TRUE(testkit::check_store(path).violations.empty());
}

TEST_F(CompanyTest, CreatingOverAnExistingFileLeavesItAlone) {
  const std::string other = dir.file("taken.apl");
  { std::ofstream(other) << "keep me"; }
  EXPECT_EQ(storehub_create(other.c_str(), read_schema("company.schema").c_str()), 0);
  // The message carries the system's own reason, here that the file exists already.
  EXPECT_EQ(last_create_error(), "cannot create " + other + ": " + std::strerror(EEXIST));
  std::ifstream in(other);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
  // Creating the open database's file again is refused the same way.
  EXPECT_EQ(storehub_create(path.c_str(), ""), 0);
  EXPECT_TRUE(store::is_open(db));
}

// GBL.files: each named file's number and index handles, per database.
TEST_F(CompanyTest, OpeningFillsTheFileTableAndClosingClearsIt) {
  storehub_close(&db);
  db = storehub_open(path.c_str(), nullptr);
  ASSERT_NE(db, 0);
  GBL* g = nucleus::gbl();
  // A reference into the live table, not a copy, so the checks after the close at the end see the
  // entries change.
  const APP_FILES& t = g->files[db];
  const struct {
    const APP_FILE& entry;
    const char* name;  // "": the company schema has no such file
    uint16_t indexes;
  } cases[] = {
      {t.file_gl, "GL", 1},         {t.file_name, "NAME", 2}, {t.file_rcv, "RCV", 1}, {t.file_tj, "TJ", 2},
      {t.file_item, "INVENTORY", 9}, {t.file_lot, "LOT", 2},   {t.file_cd, "", 0},     {t.file_cr, "", 0},
      {t.file_pj, "", 0},           {t.file_gj, "GJ", 2},       {t.file_si, "SI", 2},     {t.file_pi, "PI", 2},
      {t.file_so, "SO", 2},         {t.file_po, "PO", 0},     {t.file_location, "", 0},
      {t.file_apmulticontract, "APMULTICONTRACT", 0}, {t.file_salescontract, "SALESCONTRACT", 0},
      {t.file_land, "LAND", 0},     {t.file_crop, "CROP", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.name ? c.name : "missing");
    // A file that the table has a place for but the schema lacks keeps the number 0.
    EXPECT_EQ(c.entry.number, *c.name ? file(c.name).number : 0);
    for (int i = 0; i < kFileIndexes; ++i) {
      MMD* h = c.entry.idx_open[i];
      // Index numbers run from 1 without gaps in this schema, so the handles fill the first
      // places. TJ has 2 indexes, so places 0 and 1 are set and the rest are null. PO has a number
      // but no indexes, so it has no handles.
      EXPECT_EQ(h != nullptr, i < c.indexes) << "index " << i + 1;
      if (!h) continue;
      // The handle's data is an IndexHandle that names its database, file and index. The index
      // counts from 1, so place i holds index i + 1.
      const auto* ih = reinterpret_cast<const store::IndexHandle*>(h->data);
      EXPECT_EQ(ih->database, db);
      EXPECT_EQ(ih->file, c.entry.number);
      EXPECT_EQ(ih->index, i + 1);
    }
  }
  EXPECT_EQ(record::rec_last_error(), store::ERR_NONE);
  // Other databases' tables are untouched.
  EXPECT_EQ(g->files[db == 1 ? 2 : 1].file_item.number, 0);

  // A handle finds records: a lot stored in small letters by its number in
  // capitals and its item (lot index 1).
  MMD* lot = record::rec_new(db, t.file_lot.number);
  ASSERT_NE(lot, nullptr);
  field::fld_put(lot, 1, 0, "ab7");
  // Relation 2 of LOT is its item, here set to record 1234.
  field::fld_put_rel(lot, 2, 1, 1234, 0);
  const uint64_t id = record::rec_write(db, lot);
  nucleus::fremod(lot);
  ASSERT_NE(id, 0u);
  // The key has the lot number from byte 0 and the 8-byte item id at byte 40. Zero filling
  // matters, since the bytes between "AB7" and the item are part of the key and must match the
  // padding of the stored one.
  uint8_t key[64] = {};
  std::memcpy(key, "AB7", 3);
  const uint64_t item = 1234;
  std::memcpy(key + 40, &item, 8);
  // The lot was stored as "ab7" and is found under "AB7", so the index holds the number in
  // capitals. Place 0 is index 1.
  EXPECT_EQ(record::rec_find(db, t.file_lot.idx_open[0], key), id);

  // Closing clears the table (the entries above are its own).
  storehub_close(&db);
  // The cases refer to the table's entries, so this loop reads them as they are after the close.
  for (const auto& c : cases) {
    EXPECT_EQ(c.entry.number, 0);
    for (MMD* h : c.entry.idx_open) EXPECT_EQ(h, nullptr);
  }
}

// A dictionary that lacks some files and some indexes: those stay 0.
TEST(StorehubFilesTest, MissingFilesStayZeroAndIndexGapsArePassedOver) {
  testkit::Environment env;
  testkit::TempDir dir;
  const std::string path = dir.file("small.apl");
  // Neither file has an index, so opening this database must give both their numbers but no
  // handles.
  uint16_t db = storehub_create(path.c_str(),
                                "file 5 LOT\n elastic number\n relation item 2\n"
                                "file 9 TJ\n fixed date day 2\n");
  ASSERT_NE(db, 0) << last_create_error();
  storehub_close(&db);
  db = storehub_open(path.c_str(), nullptr);
  ASSERT_NE(db, 0);
  // TJ's definition gains an index 3 alone (no 1 or 2).
  MMD* ix = record::rec_new(db, 1);
  ASSERT_NE(ix, nullptr);
  // An INDEX record has the number of its file as owner, so this is index 3 of file 9, TJ.
  const uint16_t kind = fmt::KIND_INDEX, owner = 9, number = 3;
  field::fld_put(ix, fmt::kDictKind, 2, &kind);
  field::fld_put(ix, fmt::kDictOwner, 2, &owner);
  field::fld_put(ix, fmt::kDictNumber, 2, &number);
  field::fld_put(ix, fmt::kDictName, 1, "BY_DATE");
  storehub::Schema s;
  storehub::SchemaError e;
  // A separate schema is parsed only to obtain a valid definition by date. It is index 1 there and
  // is given the number 3 when its bytes are built below.
  ASSERT_TRUE(parse_schema("file 9 TJ\n fixed date day 2\n index by_date date\n", s, e)) << e.text();
  uint8_t def[fmt::kIndexDefinition];
  index_definition_bytes(s.files[0].indexes[0], 9, 3, def);
  field::fld_put_bytes(ix, 3, 0, def, sizeof def);
  ASSERT_NE(record::rec_write(db, ix), 0u);
  nucleus::fremod(ix);
  // The file table is filled on opening, so the new index shows only after the database has been
  // closed and opened again.
  storehub_close(&db);
  db = storehub_open(path.c_str(), nullptr);
  ASSERT_NE(db, 0);

  const APP_FILES& t = env.gbl()->files[db];
  EXPECT_EQ(t.file_lot.number, 5);
  for (MMD* h : t.file_lot.idx_open) EXPECT_EQ(h, nullptr);
  EXPECT_EQ(t.file_tj.number, 9);
  EXPECT_EQ(t.file_tj.idx_open[0], nullptr);
  EXPECT_EQ(t.file_tj.idx_open[1], nullptr);
  // Index 3 sits at place 2 although places 0 and 1 are null, so a missing index does not end the
  // search for later ones.
  EXPECT_NE(t.file_tj.idx_open[2], nullptr);
  EXPECT_EQ(t.file_item.number, 0);
  EXPECT_EQ(t.file_gl.number, 0);
  for (MMD* h : t.file_item.idx_open) EXPECT_EQ(h, nullptr);
  storehub_close(&db);
  EXPECT_EQ(t.file_tj.idx_open[2], nullptr);
  EXPECT_EQ(t.file_tj.number, 0);
}

// For tests that create their own databases: it gives them a temporary directory and opens
// nothing.
class StorehubTest : public testkit::RuntimeTest {
 protected:
  testkit::TempDir dir;
};

TEST_F(StorehubTest, LibrarySchemaMakesAnEmptyDictionary) {
  const std::string path = dir.file("tools.lib");
  uint16_t db = storehub_create(path.c_str(), read_schema("library.schema").c_str());
  ASSERT_NE(db, 0) << last_create_error();
  // With no records in the dictionary, the name DataDictionary still gives file 1 below, so that
  // answer does not depend on a FILE record.
  EXPECT_EQ(storehub_record_count(db, 1), 0u);
  EXPECT_EQ(record::rec_file_number(db, "GL"), 0);
  EXPECT_EQ(record::rec_file_number(db, "DataDictionary"), 1);
  EXPECT_EQ(record::rec_read_oneofakind(db, 10), nullptr);
  EXPECT_TRUE(testkit::check_store(path).violations.empty());
  storehub_close(&db);
}

TEST_F(StorehubTest, FailedWriteLeavesNoFileAndNoOpenDatabase) {
  // File 3's definition would pass the record size limit: its field names
  // alone take about two million bytes. File 2 is written before it fails.
  std::string text = "file 2 GL\n elastic number\n index by_number number:20\nfile 3 BIG\n";
  // The number at the end makes every name different, and the run of x makes each one long enough
  // for the lists to outgrow a record.
  for (int i = 1; i <= 32767; ++i) text += " elastic e" + std::string(20, 'x') + std::to_string(i) + "\n";
  for (int i = 1; i <= 32767; ++i) text += " relation r" + std::string(20, 'x') + std::to_string(i) + "\n";
  text += "oneofakind 10\n";
  const std::string path = dir.file("big.apl");
  EXPECT_EQ(storehub_create(path.c_str(), text.c_str()), 0);
  EXPECT_EQ(last_create_error(), "cannot create " + path + ": cannot fill the definition of BIG: " +
                                     store::error_text(store::ERR_TOO_LARGE));
  // Creation had already begun when file 3 failed, so the half-made file has to be removed again.
  EXPECT_FALSE(std::filesystem::exists(path));
  // Database numbers run from 1 to kMaxDatabases inclusive, and none of them may be left in use by
  // the failed creation.
  for (uint16_t n = 1; n <= store::kMaxDatabases; ++n) EXPECT_FALSE(store::is_open(n)) << n;
}

TEST_F(StorehubTest, OpenAndCloseByNameInTheDataDirectory) {
  const std::string path = dir.file("farm.apl");
  uint16_t made = storehub_create(path.c_str(), read_schema("company.schema").c_str());
  ASSERT_NE(made, 0);
  // The number is kept because closing sets made to 0, and the check below needs to ask about the
  // old number.
  const uint16_t first = made;
  storehub_close(&made);
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(store::is_open(first));

  // A relative name is looked for in GBL.data_dir.
  const std::string dir_text = dir.path().string();
  std::strncpy(nucleus::gbl()->data_dir, dir_text.c_str(), sizeof(GBL::data_dir) - 1);
  // Starting from 99 shows that the call really sets out, both here and in the failing case
  // further down.
  uint16_t out = 99;
  const uint16_t db = storehub_open("farm.apl", &out);
  ASSERT_NE(db, 0);
  EXPECT_EQ(out, db);
  // The name is compared in canonical form, because the temporary directory's path may lead
  // through a symbolic link.
  EXPECT_EQ(std::string(storehub_file_name(db)), std::filesystem::canonical(path).string());
  EXPECT_EQ(record::rec_file_number(db, "gl"), 2);
  // With the directory ending in "/" as well; a full name is taken as given.
  std::strncat(nucleus::gbl()->data_dir, "/", sizeof(GBL::data_dir) - dir_text.size() - 1);
  // db is still open here, so the same file is being opened a second time.
  uint16_t again = storehub_open("farm.apl", nullptr);
  EXPECT_NE(again, 0);
  storehub_close(&again);
  uint16_t full = storehub_open(path.c_str(), nullptr);
  EXPECT_NE(full, 0);
  storehub_close(&full);

  // Unknown names give 0, in *out too.
  out = 99;
  EXPECT_EQ(storehub_open("nosuch.apl", &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(storehub_open("", &out), 0);
  EXPECT_EQ(storehub_open(nullptr, &out), 0);

  // db is const and closing writes 0 through the pointer, so a copy is passed and db still holds
  // the number for the checks that follow.
  uint16_t n = db;
  storehub_close(&n);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(store::is_open(db));
  EXPECT_STREQ(storehub_file_name(db), "");
  storehub_close(&n);  // closing 0 closes nothing
  storehub_close(nullptr);

  // Without a data directory a relative name is taken as given.
  nucleus::gbl()->data_dir[0] = 0;
  // The name now counts from the working directory, which has no farm.apl.
  EXPECT_EQ(storehub_open("farm.apl", nullptr), 0);
}

TEST_F(StorehubTest, CurrentDatabaseIsPerThread) {
  EXPECT_EQ(storehub_current(), 1);  // 0 is taken as 1
  storehub_select(3);
  EXPECT_EQ(storehub_current(), 3);
  // The choice is kept in the thread's PWS, which is why a second PWS can hold a different one.
  EXPECT_EQ(env.pws()->database, 3);

  PWS* other = screen::scrn_new_pws(nullptr);
  // Starting at -1, which is no database number, shows up a value that the thread never set. The
  // checks wait until after the join.
  std::atomic<int> seen_before{-1}, seen_after{-1}, seen_bare{-1};
  std::thread t([&] {
    testkit::ThreadTrace trace;
    // The new PWS has had no database selected, so the thread sees 1 and not the 3 chosen on the
    // main thread.
    screen::scrn_select_pws(other);
    seen_before = storehub_current();
    storehub_select(7);
    seen_after = storehub_current();
    screen::scrn_select_pws(nullptr);
    seen_bare = storehub_current();  // no PWS: database 1
    storehub_select(9);              // and nothing to change
  });
  t.join();
  EXPECT_EQ(seen_before, 1);
  EXPECT_EQ(seen_after, 7);
  EXPECT_EQ(seen_bare, 1);
  // Still 7: the selection of 9 came when the thread had no PWS, so it did not reach this one. The
  // main thread's 3 is unchanged as well.
  EXPECT_EQ(other->database, 7);
  EXPECT_EQ(storehub_current(), 3);
  // Selecting 0 goes back to the starting state, where the current database is taken as 1.
  storehub_select(0);
  EXPECT_EQ(storehub_current(), 1);
}

}  // namespace
