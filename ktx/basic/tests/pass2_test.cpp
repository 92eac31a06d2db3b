// Pass 2: the program record, its number, labels, the listing and the debug
// tail; the older program and delete requests.
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <ktx/program.h>
#include <testkit/env.h>
#include "field_exports.h"
#include "harness.h"
#include "nucleus_exports.h"
#include "record_exports.h"

namespace basictest {
namespace {

// A file that cannot be opened reads as an empty string, so a missing listing shows up as a failed
// comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tests call pass2 directly on the fixture's state: they set labels, code positions and
// variables by hand instead of compiling a text. The MMD that read returns belongs to the caller,
// who frees it with fremod.
class Pass2Test : public CompilerTest {
 protected:
  void name(const char* n) {
    std::memset(k->options->program_name, 0, sizeof k->options->program_name);
    std::strcpy(k->options->program_name, n);
  }
  // Compiles nothing more and stores under `n`.
  void store(const char* n) {
    name(n);
    basic::pass2(k, p, db);
  }
  uint64_t id_of(const std::string& n) { return program_id(n); }
  MMD* read(const std::string& n) {
    const uint64_t id = id_of(n);
    return id ? record::rec_read(db, id) : nullptr;
  }
  // The image holds zero bytes, so its length comes from the field and not from a terminator. A
  // missing field gives an empty string.
  std::string field3(MMD* r) {
    uint32_t length = 0;
    const void* v = field::fld_get_bytes(r, 3, 1, &length);
    return v ? std::string(static_cast<const char*>(v), length) : std::string();
  }
  // Element i of field 2.
  static std::string element(MMD* r, uint16_t i) {
    // Elements are parted by 0xFF. The scan also stops at the terminating zero, which ends the
    // last element.
    const char* e = field::fld_get(r, 2, i);
    return std::string(e, std::strcspn(e, "\xFF"));
  }
  uint16_t number(MMD* r) {
    uint16_t n;
    // The number is copied out bytewise because a field's address need not be aligned for a
    // uint16_t.
    std::memcpy(&n, field::fld_get(r, -6, 2), 2);
    return n;
  }
};

TEST_F(Pass2Test, AnEmptyProgramStoresTheGoldenImage) {
  store("EMPTY");
  MMD* r = read("EMPTY");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(field3(r), read_file(BASIC_GOLDEN_DIR "/empty_program.bin"));
  EXPECT_EQ(number(r), 1);
  uint16_t kind;
  std::memcpy(&kind, field::fld_get(r, -2, 2), 2);
  EXPECT_EQ(kind, 32);
  EXPECT_STREQ(field::fld_get(r, 2, 9), "");
  EXPECT_NE(pane_text().find("EMPTY - Compile finished\r\nVariable space 260 bytes|Code space 12 bytes|"),
            std::string::npos);
  EXPECT_EQ(waits, 1u);
  nucleus::fremod(r);
  EXPECT_EQ(k->code_space, nullptr);  // the work spaces are freed
  EXPECT_NE(k->label_space, nullptr);
}

// A recompile keeps both the record's id and its number: FIRST stays 1 after SECOND took 2, and
// THIRD then gets 3, so the recompile used up no number.
TEST_F(Pass2Test, NumbersAndRecompiles) {
  store("FIRST");
  // pass2 has freed the code space, so another store in the same test needs fresh spaces first.
  fresh();
  store("SECOND");
  MMD* a = read("FIRST");
  MMD* b = read("SECOND");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(number(a), 1);
  EXPECT_EQ(number(b), 2);
  nucleus::fremod(a);
  nucleus::fremod(b);
  const uint64_t id = id_of("FIRST");
  fresh();
  k->options->mode = 1;
  store("FIRST");
  EXPECT_EQ(id_of("FIRST"), id);
  MMD* again = read("FIRST");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(number(again), 1);
  EXPECT_STREQ(field::fld_get(again, 1, 4), "RG REPORT");
  nucleus::fremod(again);
  fresh();
  store("THIRD");
  MMD* c = read("THIRD");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(number(c), 3);
  nucleus::fremod(c);
}

// Labels and references are counted from 1. A reference pairs a label's index with the code word
// to patch: {1, 1} puts THERE's position 2 into word 1, while {2, 3} names a label without a
// position, so word 3 becomes 0xFFFFFFFF. No key is scripted, so the wait gets Enter and the
// program is stored all the same.
TEST_F(Pass2Test, LabelsArePatchedAndMissingOnesReported) {
  auto& s = *k->state;
  s.pc = 3;
  auto* l = basic::labels(k);
  std::strcpy(l[1].name, "THERE");
  l[1].position = 2;
  std::strcpy(l[2].name, "NOWHERE");
  s.label_count = 2;
  basic::labelrefs(k)[1] = {1, 1};
  basic::labelrefs(k)[2] = {2, 3};
  s.labelref_count = 2;
  store("JUMPS");
  EXPECT_NE(pane_text().find("\r\n{Label not found:} NOWHERE|Press {[Enter]} to continue, or {Q} to quit."),
            std::string::npos);
  MMD* r = read("JUMPS");
  ASSERT_NE(r, nullptr);
  const std::string image = field3(r);
  uint32_t w1, w3;
  // The image is eight bytes, then 260 bytes of variables, then the code in four-byte words: word
  // 1 is at 272 and word 3 at 280.
  std::memcpy(&w1, image.data() + 8 + 260 + 4, 4);
  std::memcpy(&w3, image.data() + 8 + 260 + 12, 4);
  EXPECT_EQ(w1, 2u);
  EXPECT_EQ(w3, 0xFFFFFFFFu);
  nucleus::fremod(r);
}

TEST_F(Pass2Test, QAtAMissingLabelStoresNothing) {
  auto& s = *k->state;
  std::strcpy(basic::labels(k)[1].name, "NOWHERE");
  s.label_count = 1;
  s.pc = 0;
  basic::labelrefs(k)[1] = {1, 0};
  s.labelref_count = 1;
  // The wait passes over 'x' and acts on 'Q', which gives up the compile before a record is made.
  keys = {'x', 'Q'};
  store("QUITTER");
  EXPECT_EQ(k->quit, 1);
  EXPECT_EQ(id_of("QUITTER"), 0u);
}

// Case counts in the first two characters and is ignored after them. "TOPOFPAGE" therefore finds
// "TOpOfPage", but "toPOFPAGE" does not, since "to" differs from "TO".
TEST_F(Pass2Test, HeaderLabelMatchesCaseOnlyPastTheFirstTwoCharacters) {
  auto* l = basic::labels(k);
  std::strcpy(l[1].name, "TOpOfPage");
  l[1].position = 5;
  k->state->label_count = 1;
  std::strcpy(k->options->header_label, "TOPOFPAGE");
  std::strcpy(k->options->footer_label, "toPOFPAGE");
  store("HEADS");
  int32_t header = 0;
  MMD* r = read("HEADS");
  ASSERT_NE(r, nullptr);
  const std::string image = field3(r);
  // The stored variables begin at address 1520, so an address less 1520, plus the eight leading
  // bytes, is its place in the image.
  std::memcpy(&header, image.data() + 8 + (ktx::sys::HEADER - 1520), 4);
  EXPECT_EQ(header, 5);
  // Starting from -1 shows that the 0 expected below was really read from the image.
  int32_t footer = -1;
  std::memcpy(&footer, image.data() + 8 + (ktx::sys::FOOTER - 1520), 4);
  EXPECT_EQ(footer, 0);
  EXPECT_NE(pane_text().find("\r\n{Footer label could not be resolved}|Press {[Enter]} to continue.|"),
            std::string::npos);
  EXPECT_EQ(pane_text().find("Header label"), std::string::npos);
  nucleus::fremod(r);
}

TEST_F(Pass2Test, PageFiguresGoIntoTheVariables) {
  auto& s = *k->state;
  s.page_given = 1;
  s.page_length = 60;
  s.body_length = 50;
  s.page_width = 132;
  store("PAGED");
  MMD* r = read("PAGED");
  ASSERT_NE(r, nullptr);
  const std::string image = field3(r);
  int16_t v[3];
  // The three figures are 16-bit values at the very start of the variables, six bytes from offset
  // 8.
  std::memcpy(v, image.data() + 8, 6);
  EXPECT_EQ(v[0], 60);
  EXPECT_EQ(v[1], 50);
  EXPECT_EQ(v[2], 132);
  nucleus::fremod(r);
}

TEST_F(Pass2Test, SwitchCWritesTheListing) {
  k->options->sw_C = 1;
  const int32_t v = var("GREETING$", ktx::FLSTR, 10);
  std::memcpy(basic::vars(k) + k->vardefs[v].address, "HELLO", 5);
  store("LISTED");
  EXPECT_EQ(read_file(dir.file("vars.cod")), read_file(BASIC_GOLDEN_DIR "/vars.cod"));
}

// Elements 2 to 8 of field 2 give the sizes of the seven parts that lie end to end in field 3, so
// their sum must be the field's whole length. Element 9 marks the debug form, and the source lines
// follow from element 10.
TEST_F(Pass2Test, SwitchDStoresTheDebugTail) {
  k->options->sw_D = 1;
  k->debug_source = record::rec_new_buffer();
  // The literal is split because B is a hex digit: joined, \xFFB would be read as one escape.
  field::fld_put(k->debug_source, 1, 0, "A = 1\xFF" "B = 2");
  store("DEBUGGED");
  MMD* r = read("DEBUGGED");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(element(r, 9), "DEBUG");
  EXPECT_EQ(element(r, 10), "A = 1");
  EXPECT_EQ(element(r, 11), "B = 2");
  const std::string tail = field3(r);
  size_t total = 0;
  std::vector<size_t> parts;
  for (uint16_t i = 2; i <= 8; ++i) {
    parts.push_back(std::stoul(element(r, i)));
    total += parts.back();
  }
  // Eight leading bytes, 260 of variables and 12 of code make 280. The 110 definitions of 608
  // bytes follow, 66,880 in all, so the options begin at 67,160 and the program name at 67,368.
  EXPECT_EQ(parts[0], 280u);
  EXPECT_EQ(parts[1], 110u * 608);
  EXPECT_EQ(parts[2], 1816u);
  EXPECT_EQ(parts[3], 188u);
  EXPECT_EQ(tail.size(), total);
  // The variable definitions start after the image, entry 1 is _ROW.
  EXPECT_STREQ(tail.c_str() + 280 + 608, "_ROW");
  // COMPILE_OPTIONS holds the program name.
  EXPECT_STREQ(tail.c_str() + 280 + parts[1] + 208, "DEBUGGED");
  EXPECT_EQ(k->debug_source, nullptr);
  nucleus::fremod(r);
}

TEST_F(Pass2Test, ALockedOlderProgramStopsTheStoring) {
  store("BUSY");
  const uint64_t id = id_of("BUSY");
  ASSERT_NE(id, 0u);
  // The two threads move in step through this: 1 means the lock is held, 2 that it could not be
  // had, and 3 tells the holder to let go. The store must run between 1 and 3.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    testkit::ThreadTrace trace;
    MMD* held = record::rec_read_lock(db, id);
    stage = held ? 1 : 2;
    while (stage != 3) std::this_thread::yield();
    if (held) nucleus::fremod(held);
  });
  while (stage == 0) std::this_thread::yield();
  ASSERT_EQ(stage, 1);
  fresh();
  pane.clear();
  store("BUSY");
  stage = 3;
  holder.join();
  EXPECT_NE(pane_text().find("\r\n{Program is in use; not stored}"), std::string::npos);
  EXPECT_EQ(id_of("BUSY"), id);
}

// What the run-time could not load again is not stored: variables past the
// loader's limit, or a record past the store's. The log names the limit,
// and an older program of the name stays as it was, its lock given back.
TEST_F(Pass2Test, AProgramPastALimitIsNotStoredAndSaysWhichLimit) {
  // Each size trips one limit. 25,000,000 bytes equal the loader's limit, but the addresses before
  // BIG push the end to 25,001,782. 1,000,000 bytes suit the loader yet leave no room in the
  // record for the rest of the image. 900,000 bytes leave some, which the debug tail then
  // overruns.
  struct Case {
    const char* name;
    uint32_t size;  // of one ELBUF variable
    bool debug;
    const char* said;
  } cases[] = {
      {"variables past the loader's limit", 25'000'000, false,
       "\r\n{Program not stored:} its variables end at 25,001,782, past 25,000,000|"
       "The run-time loads a program whose variables end by 25,000,000.|"},
      {"an image past a record's size", 1'000'000, false, "\r\n{Program not stored:} its record would pass 1,000,000 bytes|"},
      {"debugging information past a record's size", 900'000, true,
       "\r\n{Program not stored:} its record would pass 1,000,000 bytes|"},
  };
  store("OLDER");
  const uint64_t older = id_of("OLDER");
  ASSERT_NE(older, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    pane.clear();
    k->options->sw_D = c.debug ? 1 : 0;
    var("BIG", 10, c.size);
    store("OLDER");
    EXPECT_NE(pane_text().find(c.said), std::string::npos) << pane_text();
    EXPECT_EQ(id_of("OLDER"), older);
    MMD* r = read("OLDER");
    ASSERT_NE(r, nullptr);
    // OLDER was stored from an empty program, so the golden image is what it must still hold.
    EXPECT_EQ(field3(r), read_file(BASIC_GOLDEN_DIR "/empty_program.bin")) << "the older program is unchanged";
    nucleus::fremod(r);
    // Another station can take the older program's lock: it was given back.
    std::atomic<bool> locked{false};
    // The attempt comes from a second thread with its own trace, so a lock left behind by the
    // store would make it fail. It unlocks again because the next round's store needs the same
    // record.
    std::thread other([&] {
      testkit::ThreadTrace trace;
      MMD* held = record::rec_read_lock(db, uint32_t(older), uint32_t(older >> 32));
      locked = held != nullptr;
      if (held) {
        record::rec_unlock(db, uint32_t(older), uint32_t(older >> 32));
        nucleus::fremod(held);
      }
    });
    other.join();
    EXPECT_TRUE(locked);
  }
}

TEST_F(Pass2Test, DeleteRequests) {
  store("GONE");
  ASSERT_NE(id_of("GONE"), 0u);
  pane.clear();
  // The lower-case name finds GONE, so a delete request ignores case; the second request then
  // meets no record and says so.
  basic::delete_program(k, p, db, "gone");
  EXPECT_EQ(id_of("GONE"), 0u);
  basic::delete_program(k, p, db, "GONE");
  EXPECT_EQ(pane, (std::vector<std::string>{"\r\nProgram deleted", "Press {[Enter]} to continue.",
                                            "\r\nNo program found to delete", "Press {[Enter]} to continue."}));
}

}  // namespace
}  // namespace basictest
