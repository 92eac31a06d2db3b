// The seed document files: line indexes give one entry per line, found by
// the line's item or lot.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <seedstock/records.h>
#include <testkit/seed.h>

namespace {

using namespace seedstock;

class SeedDocuments : public testkit::SeedTest {};

using Entries = std::vector<std::pair<uint64_t, uint16_t>>;
Entries entries(uint16_t db, const char* file, int index, uint64_t id) {
  DocumentIndex ix(db, file, index);
  EXPECT_NE(ix.get(), nullptr) << file << " index " << index;
  Entries out;
  for (const LineEntry& e : line_entries(db, ix.get(), id)) out.emplace_back(e.document, e.element);
  return out;
}

TEST_F(SeedDocuments, LineIndexesHoldOneEntryPerLine) {
  const uint64_t a = add_item("A"), b = add_item("B");
  const uint64_t la = add_lot({a, "LA"}), lb = add_lot({b, "LB"}), la2 = add_lot({a, "LA2"});
  // Lines: a/la, b/lb, a/la2, a/la.
  const std::vector<DocLine> lines = {{a, la, "1"}, {b, lb, "2"}, {a, la2, "3"}, {a, la, "4"}};
  const uint64_t si = add_document("SI", {"S1", 0, 0, 0, "", lines});
  const uint64_t pi = add_document("PI", {"P1", 0, 0, 0, "", lines});
  const uint64_t gj = add_document("GJ", {"G1", gj::kTransfer, 0, 0, "", lines});
  const uint64_t pr = add_document("PROCESS", {"R1", 0, 0, 0, "", {lines[1]}, lines});

  const struct {
    const char* file;
    int index;
    uint64_t id;
    Entries want;
  } cases[] = {
      {"SI", si::kItemIndex, a, {{si, 1}, {si, 3}, {si, 4}}},
      {"SI", si::kLotIndex, la, {{si, 1}, {si, 4}}},
      {"SI", si::kLotIndex, lb, {{si, 2}}},
      {"PI", pi::kItemIndex, b, {{pi, 2}}},
      {"PI", pi::kLotIndex, la2, {{pi, 3}}},
      // Journal lines start at element 2; element 1 holds no item.
      {"GJ", gj::kItemIndex, a, {{gj, 2}, {gj, 4}, {gj, 5}}},
      {"GJ", gj::kItemIndex, 0, {}},
      {"PROCESS", process::kInItemIndex, b, {{pr, 1}}},
      {"PROCESS", process::kInLotIndex, la, {}},
      {"PROCESS", process::kOutItemIndex, a, {{pr, 1}, {pr, 3}, {pr, 4}}},
      {"PROCESS", process::kOutLotIndex, la, {{pr, 1}, {pr, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(db, c.file, c.index, c.id), c.want) << c.file << " " << c.index;

  // A journal-dated document links its TJ entry, and the entry its source.
  const uint64_t dated = add_document("SI", {"S2", 0, 0, 500, "", {{b, lb, "1"}}});
  Record doc(dated);
  ASSERT_TRUE(doc);
  Record entry(relation(doc.get(), si::kRelJournal));
  ASSERT_TRUE(entry);
  EXPECT_EQ(fixed_word(entry.get(), tj::kFixedDate), 500);
  EXPECT_EQ(relation(entry.get(), tj::kRelSource), dated);
  EXPECT_EQ(entries(db, "SI", si::kLotIndex, lb), (Entries{{dated, 1}, {si, 2}}));
}

}  // namespace
