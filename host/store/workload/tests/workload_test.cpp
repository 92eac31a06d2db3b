// The workload: the same seed gives the same steps and the same file, every
// kind of step happens, and the file it leaves is sound.
#include <workload/layout.h>
#include <workload/workload.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <gtest/gtest.h>
#include <testkit/store.h>
#include <nucleus/nucleus.h>
#include "index_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"
#include <storehub/schema.h>

namespace {

// The numbering has gaps on purpose to exercise the layout code: no file 4, no elastic fields 2
// and 3 in PERSON, and unused bytes between `kind`, which ends at 2, and `amount`, which takes 8
// to 16. The indexes cover fixed, text and element segments.
constexpr const char* kSchema = R"(
file 2 ITEM
  fixed kind     u16    2
  fixed amount   i64    8 16
  fixed raw      bytes  6 22
  elastic code
  elastic names
  elastic notes
  relation lots
  relation owner
  index by_code  code:20
  index by_kind  kind names:12
  index by_each  names:12 names:element
file 3 PERSON
  fixed day      day    2
  elastic name
  elastic city   4
  relation items
  index by_name  name:30
  index by_day   day
file 5 NOTE
  fixed stamp    i64    8
  elastic text
  index by_stamp stamp
oneofakind 10 DEFAULTS
)";

// A file that cannot be opened gives an empty vector, not an error, so a caller comparing two
// files must also check that they hold something.
std::vector<char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WorkloadTest : public testkit::RuntimeTest {
 protected:
  // Makes a database from `schema`, runs the workload on it and closes it.
  workload::Result make_and_run(const std::string& name, uint64_t seed, uint64_t ops,
                                const char* schema = kSchema) {
    const std::string path = dir.file(name);
    const uint16_t db = storehub::storehub_create(path.c_str(), schema);
    EXPECT_NE(db, 0) << storehub::last_create_error();
    // The result returned here has no error and so counts as ok(); the test fails through the
    // EXPECT_NE above, not through the result.
    if (!db) return {};
    workload::Result r = workload::run(db, seed, ops);
    record_count = 0;
    // Counted through storehub while the database is still open, apart from the lists the workload
    // keeps, so the two totals can check each other.
    for (uint16_t f = 2; f <= 128; ++f) record_count += storehub::storehub_record_count(db, f);
    record::rec_close_database(db);
    return r;
  }

  // gtest builds a new fixture for each test, so each has a directory of its own and database
  // names may repeat between tests.
  testkit::TempDir dir;
  uint64_t record_count = 0;
};

TEST_F(WorkloadTest, SameSeedSameStepsSameBytes) {
  const workload::Result a = make_and_run("a.db", 42, 1500);
  const workload::Result b = make_and_run("b.db", 42, 1500);
  ASSERT_TRUE(a.ok()) << a.error;
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(a.counts.inserts, b.counts.inserts);
  EXPECT_EQ(a.counts.updates, b.counts.updates);
  EXPECT_EQ(a.counts.grown, b.counts.grown);
  EXPECT_EQ(a.counts.shrunk, b.counts.shrunk);
  EXPECT_EQ(a.counts.deletes, b.counts.deletes);
  EXPECT_EQ(a.counts.records, b.counts.records);
  const std::vector<char> fa = bytes_of(dir.file("a.db")), fb = bytes_of(dir.file("b.db"));
  // Without this, two files that could not be read would compare equal as empty vectors.
  ASSERT_GT(fa.size(), 4096u);
  EXPECT_TRUE(fa == fb) << "the two files differ";

  // Another seed takes other steps.
  const workload::Result c = make_and_run("c.db", 43, 1500);
  ASSERT_TRUE(c.ok()) << c.error;
  EXPECT_FALSE(bytes_of(dir.file("c.db")) == fa);
}

TEST_F(WorkloadTest, DoesEveryKindOfStepAndLeavesASoundFile) {
  const workload::Result r = make_and_run("w.db", 7, 3000);
  ASSERT_TRUE(r.ok()) << r.error;
  const workload::Counts& c = r.counts;
  EXPECT_EQ(c.failures, 0u);
  EXPECT_EQ(c.files, 3u);
  // Each step adds to just one of these counters unless it fails or finds its record gone. With no
  // failures and no other station at work, the three must add up to the 3000 steps asked for.
  EXPECT_EQ(c.inserts + c.updates + c.deletes, 3000u);
  EXPECT_GT(c.inserts, 0u);
  EXPECT_GT(c.deletes, 0u);
  EXPECT_GT(c.grown, 0u);
  EXPECT_GT(c.shrunk, 0u);
  // An update that leaves the record's size as it was counts as neither grown nor shrunk, hence
  // "at most" and not "equal".
  EXPECT_LE(c.grown + c.shrunk, c.updates);
  // Holds only because the record files were empty when the run began; the next test has the form
  // for a database with records in it.
  EXPECT_EQ(c.records, c.inserts - c.deletes);
  EXPECT_EQ(record_count, c.records);
  const testkit::StoreCheck check = testkit::check_store(dir.file("w.db"));
  // The text after << is evaluated only when the expectation fails, and then the list has a first
  // element.
  EXPECT_TRUE(check.violations.empty()) << check.violations.front();
}

TEST_F(WorkloadTest, RecordsAlreadyInTheFileTakePart) {
  const std::string path = dir.file("again.db");
  const workload::Result first = make_and_run("again.db", 1, 400);
  ASSERT_TRUE(first.ok()) << first.error;
  // make_and_run has closed the database, so the second run has to find the earlier records by
  // walking the files.
  const uint16_t db = record::rec_open_database(path.c_str());
  ASSERT_NE(db, 0);
  // Only updates and deletes could touch the earlier records; with them in
  // the lists the second run's count starts from the first run's.
  const workload::Result second = workload::run(db, 2, 400);
  record::rec_close_database(db);
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.counts.records, first.counts.records + second.counts.inserts - second.counts.deletes);
  EXPECT_TRUE(testkit::check_store(path).violations.empty());
}

TEST_F(WorkloadTest, ADatabaseWithoutRecordFilesIsRefused) {
  // This schema defines no numbered record file, so Runner::start refuses the run before the first
  // step and the counts stay at zero.
  const workload::Result r = make_and_run("empty.db", 1, 10, "oneofakind 10\n");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("no record file"), std::string::npos) << r.error;
  EXPECT_EQ(r.counts.inserts, 0u);
}

// Relation segments of both kinds: element 1 of a relation, and each element
// of an enumerated one. Their keys repeat, move and go, and stay sound.
TEST_F(WorkloadTest, RelationKeysOfBothKindsComeRepeatAndStaySound) {
  // Both relations of ORDER are indexed, so inserts draw their values from the small keyed set.
  // by_item goes over each element of `items`, while by_customer takes one value from `customer`.
  constexpr const char* kRelations = R"(
file 2 ORDER
  elastic number
  elastic note
  relation items
  relation customer
  index by_item     items items:element number:8:upper
  index by_customer customer number:8
file 3 OTHER
  elastic name
  index by_name name:10:upper
)";
  const std::string path = dir.file("rel.db");
  const uint16_t db = storehub::storehub_create(path.c_str(), kRelations);
  ASSERT_NE(db, 0) << storehub::last_create_error();
  const workload::Result r = workload::run(db, 9, 1500);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.counts.failures, 0u);
  // The entries of by_item: (relation value, element) pairs.
  std::map<std::pair<uint64_t, uint16_t>, int> seen;
  // File 2, index 1: by_item, the first index line of ORDER.
  MMD* ix = indexes::idx_open(db, 2, 1);
  ASSERT_NE(ix, nullptr);
  uint8_t key[64] = {};
  size_t entries = 0;
  // rec_step leaves the key of the entry it reached in `key` and returns 0 when there are no more.
  // The cap of 100000 ends the test even if the walk would go round in a loop.
  for (uint64_t id; (id = record::rec_step(db, ix, key, 1)) != 0 && entries < 100000; ++entries) {
    uint64_t value;
    uint16_t element;
    // A by_item key starts with the 8-byte relation value, then the 2-byte element number; the
    // text of `number` follows and is not looked at here.
    std::memcpy(&value, key, 8);
    std::memcpy(&element, key + 8, 2);
    ++seen[{value, element}];
  }
  nucleus::fremod(ix);
  record::rec_close_database(db);
  // These make sure the run really produced the awkward keys, as a sound file proves little
  // without them. keyed_relation draws 0 in 5 of 100 cases and a number with the top bit set in
  // about 15 of 100.
  size_t later = 0, zero = 0, top = 0, repeated = 0;
  for (const auto& [k, n] : seen) {
    later += k.second > 1;
    zero += k.first == 0;
    top += k.first >> 63;
    // The same value at the same element number in more than one entry; such entries differ only
    // in the text or in the record they lead to.
    repeated += n > 1;
  }
  EXPECT_GT(entries, r.counts.records / 2);
  EXPECT_GT(later, 0u) << "no key of a later element";
  EXPECT_GT(zero, 0u) << "no key of an empty relation";
  EXPECT_GT(top, 0u) << "no relation with the top bit";
  EXPECT_GT(repeated, 0u) << "no repeated key";
  const testkit::StoreCheck check = testkit::check_store(path);
  EXPECT_TRUE(check.violations.empty()) << ::testing::PrintToString(check.violations);
}

TEST_F(WorkloadTest, LayoutFollowsTheDictionary) {
  const std::string path = dir.file("layout.db");
  const uint16_t db = storehub::storehub_create(path.c_str(), kSchema);
  ASSERT_NE(db, 0) << storehub::last_create_error();
  std::vector<workload::FileLayout> files;
  std::string error;
  ASSERT_TRUE(workload::read_layout(db, files, error)) << error;
  // The layout holds its own copies of names and numbers, so it can be checked after the database
  // is closed.
  record::rec_close_database(db);
  ASSERT_EQ(files.size(), 3u);
  // `files` goes by position, not by file number: files 2, 3 and 5 are at 0, 1 and 2.
  const workload::FileLayout& item = files[0];
  EXPECT_EQ(item.number, 2);
  EXPECT_EQ(item.name, "ITEM");
  ASSERT_EQ(item.fixed.size(), 3u);
  EXPECT_EQ(item.fixed[1].end, 16);
  EXPECT_EQ(item.fixed[1].width, 8);
  EXPECT_EQ(item.fixed[2].width, 6);  // bytes: the room up to its end
  ASSERT_EQ(item.elastic.size(), 3u);
  EXPECT_EQ(item.elastic[2].number, 3);
  EXPECT_EQ(item.relations.size(), 2u);
  ASSERT_EQ(item.indexes.size(), 3u);
  EXPECT_TRUE(item.indexes[1].defined);
  // 2 bytes for the u16 `kind` plus 12 for `names:12`.
  EXPECT_EQ(item.indexes[1].key_length, 14);
  ASSERT_EQ(item.indexes[1].segments.size(), 2u);
  // A fixed field is named by its end, negated: `kind` ends at 2, so -2. The positive 2 below is
  // elastic field 2, `names`.
  EXPECT_EQ(item.indexes[1].segments[0].field, -2);
  EXPECT_EQ(item.indexes[1].segments[1].field, 2);
  ASSERT_EQ(item.indexes[2].segments.size(), 2u);
  // The low byte of the attributes is the segment's kind, the part names_relation also masks out;
  // the higher bits are flags.
  EXPECT_EQ(item.indexes[2].segments[1].attributes & 0xFF, 12);
  // An elastic field numbered past a gap keeps its number.
  ASSERT_EQ(files[1].elastic.size(), 2u);
  EXPECT_EQ(files[1].elastic[1].number, 4);
  EXPECT_EQ(files[2].number, 5);
}

}  // namespace
