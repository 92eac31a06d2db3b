// The open-library table: opening, finding, enumerating and closing slots.
#include <unistd.h>
#include <zan/messages.h>
#include "calls_fixture.h"

namespace calls {
namespace {

// The arguments of otherlib choose what it does. A buffer with its size asks for the name of the
// first open slot from n on, and a null name gives that slot's number alone. A text with size 0
// finds the library or opens it, a leading '-' or ';' closes it, and a null name with -1 closes
// the opened files.
class LibTableTest : public CallsTest {
 protected:
  std::string name_of(uint16_t n, uint16_t* slot = nullptr) {
    char buf[200] = "";
    const uint16_t s = nucleus::otherlib(buf, int16_t(n), sizeof buf);
    if (slot) *slot = s;
    return buf;
  }
  uint16_t find(const std::string& name, int16_t n = 0) {
    return nucleus::otherlib(const_cast<char*>(name.c_str()), n, 0);
  }
  // The table holds canonical paths, so expected names are made the same way. The file must exist,
  // because fs::canonical throws otherwise.
  std::string full(const std::string& name) { return fs::canonical(data.file(name)).string(); }
};

TEST_F(LibTableTest, EnumerationWalksTheOpenSlotsThenTheSystemSlots) {
  open("A.APL");
  open("B.APL");
  open("C.APL");
  uint16_t s = 0;
  EXPECT_EQ(name_of(0, &s), full("A.APL"));
  EXPECT_EQ(s, 1);
  std::vector<uint16_t> walk;
  // Asking from at + 1 gives the next open slot, and 0 ends the walk. The size check below stops
  // the loop should the numbers fail to advance.
  for (uint16_t at = nucleus::otherlib(nullptr, 0, 0); at; at = nucleus::otherlib(nullptr, int16_t(at + 1), 0)) {
    walk.push_back(at);
    ASSERT_LT(walk.size(), 10u);
  }
  EXPECT_EQ(walk, (std::vector<uint16_t>{1, 2, 3, 25})) << "slot 24 is not open";

  const std::string sys = make("SYS24.LIB");
  ASSERT_EQ(record::rec_open_database_at(sys.c_str(), 24), 24);
  EXPECT_EQ(nucleus::otherlib(nullptr, 4, 0), 25) << "24 counts only with the third search library";
  env.gbl()->search_libs[2] = 1;
  EXPECT_EQ(nucleus::otherlib(nullptr, 4, 0), 24);
  EXPECT_EQ(nucleus::otherlib(nullptr, 23, 0), 24);
  EXPECT_EQ(nucleus::otherlib(nullptr, 25, 0), 25);
  EXPECT_EQ(nucleus::otherlib(nullptr, 26, 0), 0);

  // Room for four characters and the ending null.
  char small[5] = "";
  nucleus::otherlib(small, 1, sizeof small);
  EXPECT_EQ(std::string(small), full("A.APL").substr(0, 4)) << "cut to the buffer";
}

TEST_F(LibTableTest, FindingReturnsTheOpenSlotWithoutReopening) {
  const uint16_t a = open("A.APL");
  open("B.APL");
  // Kept for comparison: the same handle after both lookups shows that the file was not closed and
  // opened again.
  const uint16_t handle = env.gbl()->lib_handles[a];
  EXPECT_EQ(find("A.APL"), a) << "by base name";
  EXPECT_EQ(find(data.file("A.APL")), a) << "by full name";
  EXPECT_EQ(env.gbl()->lib_handles[a], handle);
  EXPECT_EQ(nucleus::otherlib(nullptr, 3, 0), 25) << "no third slot was opened";
}

TEST_F(LibTableTest, MissingFiles) {
  // message tells whether a failed open is reported. A missing .LIB passes silently in either
  // letter case, except for the two names marked true, while a missing .APL is reported.
  struct Case {
    const char* name;
    bool message;
  } cases[] = {
      {"MISSING.LIB", false}, {"missing.lib", false}, {"RIVEZI.LIB", true},
      {"BRENLOWE.LIB", true}, {"MISSING.APL", true},
  };
  for (const Case& k : cases) {
    late::clear_recorded();
    EXPECT_EQ(find(data.file(k.name)), 0) << k.name;
    if (k.message) {
      const std::string text = data.file(k.name) + " not found";
      EXPECT_EQ(messages(), std::vector<std::string>{text});
      EXPECT_EQ(message_flags(text), std::to_string(zan::MSG_IMPORTANT | zan::MSG_TRACE));
    } else {
      EXPECT_TRUE(messages().empty()) << k.name;
    }
  }
}

TEST_F(LibTableTest, LibrariesAreMarked) {
  const uint16_t a = open("A.LIB");
  const uint16_t b = open("B.LIB");
  const uint16_t c = open("C.APL");
  EXPECT_EQ(env.gbl()->lib_kind[a], 0) << "slot 1 is never marked";
  EXPECT_EQ(env.gbl()->lib_kind[b], 1);
  EXPECT_EQ(env.gbl()->lib_kind[c], 0);
  // The last marked slot, not the last open one: C.APL is in slot 3, but this stays at 2.
  EXPECT_EQ(env.gbl()->last_lib_slot, b);
}

TEST_F(LibTableTest, ClosingOneMovesTheFollowingSlotsDown) {
  open("A.APL");
  open("B.LIB");
  const uint16_t c = open("C.APL");
  add_tile(c, 7, "CALLEE_A");
  // The blanks after the name are ignored, and the result is the slot the file had. B.LIB and
  // C.APL then move from slots 2 and 3 to 1 and 2, and slot 3 is emptied.
  EXPECT_EQ(find("-A.APL  "), 1);
  EXPECT_EQ(name_of(1), full("B.LIB"));
  EXPECT_EQ(name_of(2), full("C.APL"));
  EXPECT_EQ(env.gbl()->lib_handles[3], 0);
  EXPECT_EQ(env.gbl()->dd_by_name[3], nullptr);
  // The mark moves along with B.LIB, so slot 1 can carry one although a library opened there gets
  // none.
  EXPECT_EQ(env.gbl()->lib_kind[1], 1);
  EXPECT_EQ(env.gbl()->last_lib_slot, 1);
  EXPECT_EQ(call_tile(7, 1), "callee_a 7 1") << "the moved slot still reads its dictionary";
  EXPECT_EQ(find(";C.APL"), 2);
  EXPECT_EQ(find(";NOWHERE"), 0);
  EXPECT_EQ(name_of(1), full("B.LIB"));
  EXPECT_EQ(nucleus::otherlib(nullptr, 2, 0), 25);
}

TEST_F(LibTableTest, ClosingAllMovesTheSearchLibraries) {
  GBL* g = env.gbl();
  // Two different values make the move visible: once open files are closed, the 9 from entry 2
  // stands in entry 1.
  g->search_libs[1] = 5;
  g->search_libs[2] = 9;
  nucleus::otherlib(nullptr, -1, 0);
  EXPECT_EQ(g->search_libs[1], 5) << "nothing was open";
  open("A.APL");
  open("B.LIB");
  EXPECT_EQ(nucleus::otherlib(nullptr, -1, 0), 0);
  EXPECT_EQ(g->search_libs[1], 9);
  EXPECT_EQ(g->last_lib_slot, 0);
  for (uint16_t s = 1; s <= 22; ++s) EXPECT_EQ(g->lib_handles[s], 0);
  EXPECT_EQ(name_of(1), "") << "no slot open, none named; 25 is still returned";
  EXPECT_EQ(open("C.APL"), 1);
}

TEST_F(LibTableTest, TheTwentyThirdFileGivesTheWarning) {
  const std::string warning = "You've opened more than 25 libraries";
  // Slots 1 to 23 fill without the warning; the next file, which takes slot 24, brings it once.
  for (int k = 1; k <= 23; ++k) EXPECT_EQ(open(std::string("F").append(std::to_string(k)).append(".APL")), k);
  EXPECT_EQ(testkit::message_count(warning), 0u);
  EXPECT_EQ(open("F24.APL"), 24);
  EXPECT_EQ(testkit::message_count(warning), 1u);
  EXPECT_EQ(message_flags(warning), std::to_string(zan::MSG_SHOW | zan::MSG_NOLOG));
  store::close_database(24);
}

TEST_F(LibTableTest, AHeaderThatDoesNotFitTheFileIsReported) {
  const uint16_t a = open("A.APL");
  for (int k = 0; k < 3; ++k) add_tile(a, uint16_t(20 + k), "CALLEE_A");
  // Closed before the header is read, so that the values come from the finished file and the later
  // find has to open it afresh.
  find("-A.APL");
  uint64_t eof = 0, hwm = 0;
  {
    std::FILE* f = std::fopen(data.file("A.APL").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, store::format::kEndOfFile, SEEK_SET);
    ASSERT_EQ(std::fread(&eof, 8, 1, f), 1u);
    std::fseek(f, store::format::kHighWater, SEEK_SET);
    ASSERT_EQ(std::fread(&hwm, 8, 1, f), 1u);
    std::fclose(f);
  }
  // Without a gap between the two values the truncation would remove nothing and no mismatch could
  // arise.
  ASSERT_LT(hwm, eof);
  // Only the bytes from the high-water mark on are cut. The header still gives the old end of
  // file, which is now past the real one.
  ASSERT_EQ(truncate(data.file("A.APL").c_str(), off_t(hwm)), 0);
  late::clear_recorded();
  EXPECT_EQ(find(data.file("A.APL")), 1) << "the slot stays open";
  const std::string text = "DB header size doesn't match file size!\n\n    " + full("A.APL") + "\n\nCondition this file NOW!";
  EXPECT_EQ(messages(), std::vector<std::string>{text});
  EXPECT_EQ(message_flags(text), std::to_string(zan::MSG_IMPORTANT | zan::MSG_TRACE));
}

// The session opens its company database through storehub, not otherlib.
TEST_F(LibTableTest, ADatabaseOpenedElsewhereIsFoundOnceRegistered) {
  open("A.APL");
  const std::string b = make("B.APL");
  // Opening through the store gives the database a slot but no name in the table, so neither the
  // enumeration nor call_tile reaches it until register_library names it.
  const uint16_t s = store::open_database(b.c_str());
  ASSERT_EQ(s, 2);
  add_tile(s, 7, "CALLEE_A");
  EXPECT_EQ(nucleus::otherlib(nullptr, 2, 0), 25) << "a slot without a name is passed over";
  EXPECT_EQ(call_tile(7, 1), "");

  late::clear_recorded();
  EXPECT_EQ(nucleus::register_library(s, full("B.APL").c_str()), s);
  EXPECT_EQ(name_of(2), full("B.APL"));
  const uint16_t handle = env.gbl()->lib_handles[s];
  EXPECT_EQ(find("B.APL"), s) << "found by its name";
  EXPECT_EQ(env.gbl()->lib_handles[s], handle) << "not opened again";
  EXPECT_EQ(call_tile(7, 1), "callee_a 7 1");
  EXPECT_TRUE(messages().empty());

  // An empty name takes the slot out of the table but leaves the database open, which is why the
  // store still has to close it.
  EXPECT_EQ(nucleus::register_library(s, ""), s);
  EXPECT_EQ(nucleus::otherlib(nullptr, 2, 0), 25) << "taken out again";
  store::close_database(s);
  EXPECT_EQ(nucleus::register_library(s, full("B.APL").c_str()), 0) << "a slot that is not open";
  // Slot numbers outside 1 to 25 are refused with 0, as is a slot in range that is not open.
  EXPECT_EQ(nucleus::register_library(0, "X"), 0);
  EXPECT_EQ(nucleus::register_library(26, "X"), 0);
}

}  // namespace
}  // namespace calls
