// Calls by library number and entry number (tile) and by library name and
// entry name (entrypoint), through the fixture plug-ins.
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>
#include <zan/days.h>
#include <zan/messages.h>
#include "calls_fixture.h"

namespace calls {
namespace {

// Builds the text expected when a library or entry is not found. The handle is printed as a signed
// decimal number, so a null one reads 0: not_found("7", nullptr, 1) ends in "Library: 0 Entryno:
// 1".
std::string not_found(const std::string& name, void* handle, uint16_t entry) {
  return "DLL library not found (" + name + ").\nLibrary: " +
         std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(handle))) +
         " Entryno: " + std::to_string(entry);
}

// RTLD_NOLOAD makes this a question, not a load: it gives the handle of a library already in the
// process, and nullptr otherwise. The tests load through links in a temporary folder, but the
// loader recognises the same file behind both paths, so the handles compare equal.
void* handle_of(const std::string& lib) {
  return dlopen((bin_dir() + "/" + lib + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
}

using TileTest = CallsTest;

// The text the routine wrote shows library 7 and entry 1, while both trace fields must be back at
// 0 once tile has returned.
TEST_F(TileTest, CallsTheRoutineWithLibraryAndEntryInTheTrace) {
  const uint16_t s = open("A.APL");
  add_tile(s, 7, "CALLEE_A");
  EXPECT_EQ(call_tile(7, 1), "callee_a 7 1");
  EXPECT_EQ(env.trace()->lib, 0);
  EXPECT_EQ(env.trace()->entry, 0);
  EXPECT_EQ(nucleus::get_libhandle_array()[7], handle_of("callee_a"));
  EXPECT_TRUE(messages().empty());
}

TEST_F(TileTest, ACachedHandleIsUsedWithoutLookingAgain) {
  const uint16_t s = open("A.APL");
  add_tile(s, 7, "CALLEE_A");
  EXPECT_EQ(call_tile(7, 1), "callee_a 7 1");
  nucleus::otherlib(nullptr, -1, 0);  // no tile record left anywhere
  EXPECT_EQ(call_tile(7, 1), "callee_a 7 1");
  // Emptying the handle table forces a new search. With no record left there is no base name to
  // report, so the message gives the library number, "7", and a null handle.
  nucleus::release_tiles();
  EXPECT_EQ(nucleus::get_libhandle_array()[7], nullptr);
  EXPECT_EQ(call_tile(7, 1), "");
  EXPECT_EQ(messages(), std::vector<std::string>{not_found("7", nullptr, 1)});
  EXPECT_EQ(message_flags(not_found("7", nullptr, 1)), std::to_string(zan::MSG_TRACE));
}

TEST_F(TileTest, ACachedLibraryLackingTheEntrySearchesOnceMore) {
  const uint16_t a = open("A.APL");
  const uint16_t b = open("B.APL");
  add_tile(b, 7, "CALLEE_B");
  // Puts callee_a under number 7 although the only record for 7 names CALLEE_B. Entry 3 is missing
  // from callee_a, so the call succeeds only if tile goes back to the records and replaces the
  // stored handle.
  nucleus::get_libhandle_array()[7] = dlopen((program.file("callee_a.so")).c_str(), RTLD_NOW);
  EXPECT_EQ(call_tile(7, 3), "callee_b extra 7 3") << "found by the second search";
  EXPECT_EQ(nucleus::get_libhandle_array()[7], handle_of("callee_b"));

  // The cached library is found again and still lacks the entry.
  add_tile(a, 8, "CALLEE_A");
  nucleus::get_libhandle_array()[8] = handle_of("callee_a");
  EXPECT_EQ(call_tile(8, 3), "");
  EXPECT_EQ(messages(), std::vector<std::string>{not_found("CALLEE_A", handle_of("callee_a"), 3)});
}

// For entry 5 the search takes CALLEE_B from A.APL, then CALLEE_A from B.APL, and stops there. The
// message therefore names CALLEE_A, the last library tried, and the trace is cleared after a
// failed call as well.
TEST_F(TileTest, ASecondLibraryAlsoLackingTheEntryEndsTheSearch) {
  const uint16_t a = open("A.APL");
  const uint16_t b = open("B.APL");
  const uint16_t c = open("C.APL");
  add_tile(a, 7, "CALLEE_B");
  add_tile(b, 7, "CALLEE_A");
  add_tile(c, 7, "CALLEE_B");  // would have entry 3, but the retry is spent
  EXPECT_EQ(call_tile(7, 5), "");
  EXPECT_EQ(messages(), std::vector<std::string>{not_found("CALLEE_A", handle_of("callee_a"), 5)});
  EXPECT_EQ(env.trace()->lib, 0);
}

TEST_F(TileTest, FlagZeroLooksAtTheSystemSlotsFirst) {
  open("A.APL");
  open("B.APL");
  const uint16_t c = open("C.APL");
  // The slot numbers matter below: the first two databases only fill slots 1 and 2, so that the
  // record lies in slot 3.
  ASSERT_EQ(c, 3);
  add_tile(c, 7, "CALLEE_A");
  EXPECT_EQ(call_tile(7, 1, 0), "callee_a 7 1") << "found in the second pass";

  // Without this the handle stored for 7 would answer the next call and the search order would not
  // be tested. The same holds for the release further down.
  nucleus::release_tiles();
  const std::string system = make("SYSTEM.LIB");
  // Slot 25 is asked for by number, whereas otherlib hands out a slot of its own choice. TearDown
  // closes it separately for the same reason.
  ASSERT_EQ(record::rec_open_database_at(system.c_str(), 25), 25);
  add_tile(25, 7, "CALLEE_B");
  EXPECT_EQ(call_tile(7, 1, 0), "callee_b 7 1") << "slot 25 before slot 3";
  nucleus::release_tiles();
  EXPECT_EQ(call_tile(7, 1, 1), "callee_a 7 1") << "slot 3 before slot 25";
  EXPECT_TRUE(messages().empty());
}

// Each row starts with an empty handle table and no recorded messages, so exactly one message must
// come from its own call. Numbers 11 and 1000 have no record, hence their names are the numbers
// themselves.
TEST_F(TileTest, FailuresGiveTheirMessages) {
  const uint16_t a = open("A.APL");
  add_tile(a, 7, "CALLEE_A");
  add_tile(a, 9, "../callee_a");
  struct Case {
    uint16_t lib, entry;
    const char* name;  // the base name the message gives
    bool loaded;       // the message gives callee_a's handle (known once loaded)
  } cases[] = {
      {7, 0, "CALLEE_A", true},
      {7, 2, "CALLEE_A", true},  // not a routine of no arguments
      {7, 9, "CALLEE_A", true},
      {9, 1, "../callee_a", false},  // not a file name: not loaded
      {11, 1, "11", false},
      {1000, 1, "1000", false},
  };
  for (const Case& k : cases) {
    late::clear_recorded();
    nucleus::release_tiles();
    EXPECT_EQ(call_tile(k.lib, k.entry), "") << k.lib << " " << k.entry;
    // The expected text is built after the call because handle_of finds callee_a only once it has
    // been loaded.
    const std::string message = k.entry == 0 ? "Ordinal is zero in DLL tile call (" + std::string(k.name) + ")"
                                             : not_found(k.name, k.loaded ? handle_of("callee_a") : nullptr, k.entry);
    // A null handle here would be printed as 0 in the expected text, which would then no longer
    // show that the message carries a real handle.
    if (k.loaded) { ASSERT_NE(handle_of("callee_a"), nullptr); }
    EXPECT_EQ(messages(), std::vector<std::string>{message});
    EXPECT_EQ(message_flags(message), std::to_string(zan::MSG_TRACE));
  }
}

TEST_F(TileTest, ALibraryThatDoesNotLoadIsPassedOver) {
  const uint16_t a = open("A.APL");
  const uint16_t b = open("B.APL");
  add_tile(a, 7, "CALLEE_BAD");
  add_tile(b, 7, "CALLEE_A");
  EXPECT_EQ(call_tile(7, 1), "callee_a 7 1");
  EXPECT_TRUE(messages().empty());
}

// Adds to the common setup one database with library 7 and its named entries. The libraries are
// linked into the data folder too, because entrypoint looks for them beside the database that
// holds the record, not in the program folder.
class EntrypointTest : public CallsTest {
 protected:
  // Database A in the data folder, the fixture libraries beside it.
  void SetUp() override {
    CallsTest::SetUp();
    link_libraries(data, {"callee_a", "callee_b"});
    slot = open("A.APL");
    add_tile(slot, 7, "CALLEE_A");
    add_entry(slot, 7, "NOTE", 0x4001);  // the bits above the ordinal are not part of it
    add_entry(slot, 7, "COUNT", 2);
    // This name and the next share their first 28 characters, so a lookup that cut or only partly
    // compared names would confuse them.
    add_entry(slot, 7, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 1);  // 30 characters
    add_entry(slot, 7, "ABCDEFGHIJKLMNOPQRSTUVWXYZ12", 1);    // 28
  }
  uint16_t slot = 0;
};

// Library and entry names match regardless of case and surrounding blanks.
TEST_F(EntrypointTest, CallsTheEntryByName) {
  EXPECT_EQ(nucleus::entrypoint(" callee_a ", "note ", "ARGS"), 0);
  EXPECT_STREQ(env.pws()->ret_name, "callee_a 7 1");
  EXPECT_STREQ(env.pws()->arg_text, "ARGS");
  EXPECT_EQ(env.trace()->lib, 0);
  EXPECT_EQ(nucleus::get_libhandle_array()[7], handle_of("callee_a"));

  // Of the 150 characters 99 arrive. The call after it passes no argument and must leave those 99
  // in place, not clear them.
  const std::string long_arg(150, 'x');
  EXPECT_EQ(nucleus::entrypoint("CALLEE_A", "NOTE", long_arg.c_str()), 0);
  EXPECT_EQ(std::string(env.pws()->arg_text), long_arg.substr(0, 99));
  EXPECT_EQ(nucleus::entrypoint("CALLEE_A", "NOTE", nullptr), 0);
  EXPECT_EQ(std::string(env.pws()->arg_text), long_arg.substr(0, 99)) << "kept without an argument";
  EXPECT_TRUE(messages().empty());
}

// The last two rows have no matching record: CALLEE_B exists only as a file in the folder, and
// CALLEE is merely the beginning of a recorded name. Unlike tile, entrypoint reports all this by
// its result alone.
TEST_F(EntrypointTest, UnknownOrUncallableEntriesReturnOneSilently) {
  struct Case {
    const char* lib;
    const char* entry;
    int32_t result;
  } cases[] = {
      {"CALLEE_A", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 1},  // 30 characters: never found
      {"CALLEE_A", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123", 1},   // nor by its first 29
      {"CALLEE_A", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12", 0},
      {"CALLEE_A", "COUNT", 1},  // not a routine of no arguments
      {"CALLEE_A", "MISSING", 1},
      {"CALLEE_B", "NOTE", 1},
      {"CALLEE", "NOTE", 1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(nucleus::entrypoint(k.lib, k.entry, nullptr), k.result) << k.entry;
  }
  EXPECT_TRUE(messages().empty());
}

// A longer name is not cut to the 29 characters a name key holds: it would
// then call the entry it begins with.
TEST_F(EntrypointTest, AnEntryNameOfThirtyOrMoreCharactersIsNeverFound) {
  const std::string name = "ENTRY_NAME_OF_29_CHARACTERS_X";
  ASSERT_EQ(name.size(), 29u);
  add_entry(slot, 7, name.c_str(), 1);
  // The second row is 33 characters long as passed, 2 + 29 + 2, and still found, so the length
  // that counts is the one after trimming. The last two are 29 + 1 and 29 + 11 characters.
  const struct Case {
    const char* what;
    std::string entry;
    int32_t result;
  } cases[] = {
      {"29 characters", name, 0},
      {"29 characters in lower case with blanks around", "  entry_name_of_29_characters_x  ", 0},
      {"30 characters", name + "Y", 1},
      {"40 characters", name + "0123456789A", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so that text left by an earlier successful call cannot pass for this
    // one's.
    env.pws()->ret_name[0] = '\0';
    EXPECT_EQ(nucleus::entrypoint("CALLEE_A", c.entry.c_str(), nullptr), c.result);
    EXPECT_STREQ(env.pws()->ret_name, c.result == 0 ? "callee_a 7 1" : "");
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(EntrypointTest, AnEmptyEntryWithoutArgumentTakesTheFileDate) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 March 2024, 14:37 local time. The -1
  // lets mktime work out daylight saving, and the expected minutes are 14 * 60 + 37 = 877.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 37;
  tm.tm_isdst = -1;
  const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
  const std::string file = (fs::canonical(bin_dir()) / "callee_a.so").string();
  // A copy of its own, whose time can be set.
  fs::remove(data.file("callee_a.so"));
  // The link had to go first: copy_file refuses an existing target, and setting the time through
  // the link would change the program directory's own library.
  fs::copy_file(file, data.file("callee_a.so"));
  ASSERT_EQ(utime(data.file("callee_a.so").c_str(), &times), 0);

  EXPECT_EQ(nucleus::entrypoint("CALLEE_A", "", nullptr), 0);
  EXPECT_EQ(env.gbl()->lib_file_date, zan::day_number(2024, 3, 5));
  EXPECT_EQ(env.gbl()->lib_file_time, 14 * 60 + 37);
  EXPECT_EQ(nucleus::get_libhandle_array()[7], nullptr) << "nothing loaded";
  // The copy is a separate file to the loader, so callee_a loaded elsewhere in the process does
  // not affect this check.
  EXPECT_EQ(dlopen(data.file("callee_a.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  // With an argument the empty entry name is looked up, and there is none.
  env.gbl()->lib_file_date = 0;
  EXPECT_EQ(nucleus::entrypoint("CALLEE_A", "", "X"), 1);
  EXPECT_EQ(env.gbl()->lib_file_date, 0);
  EXPECT_EQ(nucleus::get_libhandle_array()[7], nullptr);

  // The record is still there, but without the file there is no date to take, and the result is 1.
  fs::remove(data.file("callee_a.so"));
  EXPECT_EQ(nucleus::entrypoint("CALLEE_A", "", nullptr), 1) << "missing file: no slot left";
  EXPECT_TRUE(messages().empty());
}

TEST_F(EntrypointTest, AFileThatCannotBeOpenedGivesTheCreateFileMessage) {
  fs::remove(data.file("callee_a.so"));
  // A socket: it exists, but opening it fails.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = data.file("callee_a.so");
  // The path must fit with its closing null, since strcpy below does not check the length of
  // sun_path.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  // Binding creates the socket file at the library's path. Opening such a file fails with ENXIO,
  // the error number expected in the message.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(nucleus::entrypoint("CALLEE_A", nullptr, nullptr), 1);
  close(sock);
  // The message gives the folder with links resolved, hence canonical. A carriage return, not a
  // newline, separates its two parts.
  const std::string text = "CreateFile() failed for " + fs::canonical(data.path()).string() +
                           "/callee_a.so\rwith error " + std::to_string(ENXIO);
  EXPECT_EQ(messages(), std::vector<std::string>{text});
  EXPECT_EQ(message_flags(text), std::to_string(zan::MSG_IMPORTANT));
}

// Both records exist and the file would be reachable, so the result 1 and the empty handle slot
// come from the path inside the base name.
TEST_F(EntrypointTest, ABaseNameReachingAnotherFolderIsNotLoaded) {
  // From sub/, "../CALLEE_B" would be the fixture beside A.APL.
  fs::create_directory(data.path() / "sub");
  const std::string sub = (data.path() / "sub" / "B.APL").string();
  ASSERT_TRUE(store::create_file(sub.c_str()));
  const uint16_t b = nucleus::otherlib(const_cast<char*>(sub.c_str()), 0, 0);
  add_tile(b, 12, "../CALLEE_B");
  add_entry(b, 12, "NOTE", 1);
  EXPECT_EQ(nucleus::entrypoint("../CALLEE_B", "NOTE", nullptr), 1);
  EXPECT_EQ(nucleus::get_libhandle_array()[12], nullptr);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace calls
