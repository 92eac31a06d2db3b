// The small kernel services: pauses and which threads dispatch in them, the
// process lock, the debugger hook, the remote-support program, the rename,
// the connection test and the tile-record look-up.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <win/files.h>
#include <win/kernel.h>
#include <win/process.h>
#include <zan/messages.h>
#include <store/format.h>
#include <nucleus/nucleus.h>
#include <nucleus/tile.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/dictionary.h>
#include <testkit/store.h>
#include <testkit/wait.h>

namespace {

// Checks kernel services by their side effects: counted message dispatches, time slept on the test
// clock, recorded late calls, the launch log and files in temporary directories. Pauses add to the
// test clock, so exact sleep times can be compared. A dispatch counter is installed as the
// process-wide message pump and must be removed again before the test ends. Real threads appear
// where the calling thread matters, in the GUI pause and process lock tests. The later fixtures
// prepare directories or a store for the support program, the connection test and the tile
// look-up.
std::atomic<int> pump_calls{0};
int count_pump() {
  ++pump_calls;
  return 0;
}

// Counts the dispatches of the calling thread while the scope lives.
class PumpCounter {
 public:
  // The count is zeroed before the pump is installed, so nothing from an earlier scope is
  // included.
  PumpCounter() {
    pump_calls = 0;
    win::set_message_pump(&count_pump);
  }
  // Without this the counting function would stay installed for the tests that follow.
  ~PumpCounter() { win::set_message_pump(nullptr); }
  int calls() const { return pump_calls.load(); }
};

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class KernelTest : public testkit::RuntimeTest {};

TEST_F(KernelTest, PauseZeroDispatchesWithoutSleeping) {
  PumpCounter pump;
  EXPECT_EQ(nucleus::pause(0), 0);
  EXPECT_EQ(pump.calls(), 1);
  EXPECT_EQ(env.clock().slept_ms(), 0u);
  // The argument counts units of 10 ms, so 3 sleeps 30. The dispatch count is cumulative: one from
  // pause(0) and one from this call.
  EXPECT_EQ(nucleus::pause(3), 0);
  EXPECT_EQ(env.clock().slept_ms(), 30u);
  EXPECT_EQ(pump.calls(), 2);
}

TEST_F(KernelTest, PausesOffTheGuiThreadDispatch) {
  PumpCounter pump;
  nucleus::pause_ms(5);
  nucleus::pause_ms_safe(7);
  EXPECT_EQ(pump.calls(), 2);
  EXPECT_EQ(env.clock().slept_ms(), 12u);
}

// The flag is per thread, and the counter is shared. Dispatches made by the GUI thread's own loop
// outside a pause, or by another thread, find the flag false and are not counted.
thread_local bool pausing = false;
std::atomic<int> dispatches_in_pause{0};
int count_in_pause() {
  if (pausing) ++dispatches_in_pause;
  return 0;
}

TEST_F(KernelTest, PauseMsOnTheGuiThreadNeverDispatches) {
  testkit::GuiThread gui;
  // Makes the kernel take the new thread as its GUI thread; until then the pauses would treat it
  // like another thread and dispatch.
  EXPECT_EQ(nucleus::ini_G_nucleus(), gui.thread_id());
  win::set_message_pump(&count_in_pause);
  dispatches_in_pause = 0;
  // The body runs on the GUI thread, so the flag must be set inside it and not in the test's own
  // thread.
  ASSERT_TRUE(gui.run([] {
    pausing = true;
    nucleus::pause_ms(2);
    nucleus::pause_ms_safe(2);
    pausing = false;
  }));
  EXPECT_EQ(dispatches_in_pause, 0);
  ASSERT_TRUE(gui.run([] {
    pausing = true;
    nucleus::pause(0);  // the one pause that dispatches everywhere
    pausing = false;
  }));
  EXPECT_EQ(dispatches_in_pause, 1);
  // The pump is removed first, then the thread is stopped. Clearing gui_thread2 and initializing
  // again makes the kernel forget a thread that no longer exists.
  win::set_message_pump(nullptr);
  gui.stop();
  env.gbl()->gui_thread2 = 0;
  nucleus::ini_G_nucleus();
}

TEST_F(KernelTest, PauseMicroWaitsAtLeastWhatItWasAsked) {
  // Zero returns at once with nothing slept. For other values the result is the time waited in
  // microseconds, so the tests below set a lower bound and not an exact figure.
  EXPECT_EQ(nucleus::pause_micro(0), 0u);
  EXPECT_EQ(env.clock().slept_ms(), 0u);
  EXPECT_GE(nucleus::pause_micro(500), 500u);
  EXPECT_GE(nucleus::pause_micro(2500), 2500u);
}

TEST_F(KernelTest, BptHandsOnlyTenToTheDebugger) {
  nucleus::bpt(3);
  EXPECT_TRUE(testkit::late_calls("dbg_enter").empty());
  nucleus::bpt(10);
  EXPECT_EQ(testkit::late_calls("dbg_enter").size(), 1u);
  // Both calls reach the bpt hook, with the number passed as text; dbg_enter was recorded for 10
  // alone.
  auto hooks = testkit::late_calls("bpt");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].args[0], "3");
  EXPECT_EQ(hooks[1].args[0], "10");
}

// The lock is taken before the second thread starts, so that thread has to wait. Its passes show
// up on the test clock, which proves it is really waiting before got is read.
TEST_F(KernelTest, ProcessLockKeepsASecondThreadWaitingUntilUnlocked) {
  nucleus::lock_thread();
  std::atomic<bool> got{false};
  std::thread other([&] {
    nucleus::lock_thread();
    got = true;
    nucleus::unlock_thread();
  });
  // The waiter sleeps 1 ms a pass on the clock: a few passes, still waiting.
  ASSERT_TRUE(testkit::wait_until([&] { return env.clock().slept_ms() >= 5; }));
  EXPECT_FALSE(got);
  nucleus::unlock_thread();
  EXPECT_TRUE(testkit::wait_until([&] { return got.load(); }));
  // The thread refers to locals of this test, so it must be finished before they go out of scope.
  other.join();
}

TEST_F(KernelTest, LongRenameMovesAFileOrSaysItFailed) {
  testkit::TempDir dir;
  write_file(dir.file("a.txt"), "x");
  EXPECT_EQ(nucleus::LongRename(dir.file("a.txt").c_str(), dir.file("b.txt").c_str()), 1);
  EXPECT_EQ(win::GetFileAttributesA(dir.file("a.txt").c_str()), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(win::GetFileAttributesA(dir.file("b.txt").c_str()), win::INVALID_FILE_ATTRIBUTES);
  // A source that does not exist and a null source both give 0 instead of a crash or a false
  // success.
  EXPECT_EQ(nucleus::LongRename(dir.file("missing").c_str(), dir.file("c.txt").c_str()), 0);
  EXPECT_EQ(nucleus::LongRename(nullptr, dir.file("c.txt").c_str()), 0);
}

// Looks services up by ordinal and compares both name and address, so an entry that was moved or
// bound to another routine fails here.
TEST_F(KernelTest, NucleusTableHoldsItsServicesAtTheirOrdinals) {
  const struct {
    uint16_t ordinal;
    const char* name;
    const void* routine;
  } cases[] = {{1, "ini_G_nucleus", reinterpret_cast<const void*>(&nucleus::ini_G_nucleus)},
               {2, "bpt", reinterpret_cast<const void*>(&nucleus::bpt)},
               {7, "pause", reinterpret_cast<const void*>(&nucleus::pause)},
               {16, "pause_ms", reinterpret_cast<const void*>(&nucleus::pause_ms)},
               {47, "lock_thread", reinterpret_cast<const void*>(&nucleus::lock_thread)},
               {70, "pause_micro", reinterpret_cast<const void*>(&nucleus::pause_micro)}};
  for (const auto& c : cases) {
    const zan::ExportEntry* e = zan::find_export(&nucleus_exports, c.ordinal);
    // Must stop the test on a missing ordinal, as the next lines read through the pointer.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_STREQ(e->name, c.name);
    EXPECT_EQ(e->function, c.routine) << c.name;
  }
}

class LiveSupportTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    std::strcpy(env.gbl()->program_dir, dir.path().c_str());
    // The launch log is kept outside the fixture, so starts from an earlier test would otherwise
    // be counted.
    win::clear_launch_log();
  }
  std::vector<std::string> started() {
    std::vector<std::string> out;
    // Keeps the part after the last slash. Without a slash rfind gives npos, and npos + 1 wraps to
    // 0, which keeps the whole name.
    for (const auto& l : win::launch_log()) out.push_back(l.program.substr(l.program.rfind('/') + 1));
    return out;
  }
  testkit::TempDir dir;
};

TEST_F(LiveSupportTest, InstalledCopyReplacesTheProgramWhichStartsOncePerScreen) {
  // The program and its waiting copy have different contents, so reading the file afterwards shows
  // whether the copy was put in place.
  write_file(dir.file("BRENLOWE_LIVE_HELP.EXE"), "old");
  write_file(dir.file("BRENLOWE_LIVE_HELP.CPY"), "new");
  nucleus::live_support();
  EXPECT_EQ(started(), std::vector<std::string>{"BRENLOWE_LIVE_HELP.EXE"});
  std::ifstream in(dir.file("BRENLOWE_LIVE_HELP.EXE"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "new");
  PWS* p = env.pws();
  EXPECT_TRUE(p->flags[9] & F9_REMOTE_SUPPORT);

  nucleus::live_support();
  EXPECT_EQ(started().size(), 1u) << "a second start waits for quit_live_support";

  // Set beforehand so that the test can see quit_live_support clear it. The same call sets the
  // leave flag and drops the support mark, after which a new start is allowed.
  p->flags[1] |= F1_CLEARED_BY_SUPPORT_END;
  nucleus::quit_live_support();
  EXPECT_TRUE(p->flags[0] & F0_LEAVE);
  EXPECT_FALSE(p->flags[1] & F1_CLEARED_BY_SUPPORT_END);
  EXPECT_FALSE(p->flags[9] & F9_REMOTE_SUPPORT);
  nucleus::live_support();
  // The launch log still holds the first start, so the second makes two.
  EXPECT_EQ(started().size(), 2u);
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

TEST_F(LiveSupportTest, BatchFileStartsWhenTheProgramCannot) {
  // Neither the program nor a copy exists in the directory, so the batch file is what remains to
  // be started, and no failure is reported.
  write_file(dir.file("BRENLOWE_LIVE_HELP.BAT"), "@echo off");
  nucleus::live_support();
  EXPECT_EQ(started(), std::vector<std::string>{"BRENLOWE_LIVE_HELP.BAT"});
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

TEST_F(LiveSupportTest, FailedStartIsReportedAndStillMarksTheScreen) {
  nucleus::live_support();
  EXPECT_TRUE(started().empty());
  auto messages = testkit::late_calls("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args[0], std::to_string(zan::MSG_IMPORTANT | zan::MSG_NOTRACE));
  // The directory is empty, so both starts fail. Error 2 is the Windows code for a file that was
  // not found, and the message names the program, not the batch file.
  EXPECT_EQ(messages[0].args[1], "Could not execute BRENLOWE_LIVE_HELP.EXE, err=2");
  EXPECT_TRUE(env.pws()->flags[9] & F9_REMOTE_SUPPORT);
}

class ConnectionTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    // With interception on, the late calls would be recorded instead of reaching the library that
    // opens the files.
    late::set_intercept(false);  // the record library opens the files
    GBL* g = env.gbl();
    std::strcpy(g->program_dir, program.path().c_str());
    std::strcpy(g->data_dir, data.path().c_str());
    std::strcpy(g->database_name, "FARM.APL");
  }
  testkit::TempDir program, data;
};

// Goes through the four combinations: neither file, library alone, both, data file alone. Nothing
// but the third gives 1.
TEST_F(ConnectionTest, BothFilesMustOpen) {
  EXPECT_EQ(nucleus::test_connection(), 0) << "neither file";
  write_file(program.file("RIVEZI.LIB"), "lib");
  EXPECT_EQ(nucleus::test_connection(), 0) << "the data file is missing";
  write_file(data.file("FARM.APL"), "data");
  EXPECT_EQ(nucleus::test_connection(), 1);
  // The data file stays, so a test that looked at that file alone would wrongly succeed here.
  std::remove(program.file("RIVEZI.LIB").c_str());
  EXPECT_EQ(nucleus::test_connection(), 0) << "the system library is missing";
  EXPECT_TRUE(testkit::late_calls().empty());
}

class TileTest : public testkit::StoreTest {
 protected:
  void SetUp() override {
    // The base class prepares the store first; interception is switched off after it so that the
    // look-up reaches real records.
    StoreTest::SetUp();
    late::set_intercept(false);
  }
  void add_tile(uint16_t kind, uint16_t lib, const char* file_name) {
    testkit::add_dictionary_record(db, kind, lib, file_name);
  }
};

TEST_F(TileTest, FindsTheBaseFileNameByLibraryNumber) {
  add_tile(store::format::KIND_LIBRARY, 12, "TAXLIB");
  add_tile(store::format::KIND_LIBRARY, 14, "A_LIBRARY_FILE_NAME_OF_FORTY_FIVE_CHARACTERS");
  add_tile(store::format::KIND_PROGRAM, 13, "NOTALIB");
  // Room for 39 characters and the NUL. The longer name stored under 14 is cut to that length.
  char name[40] = "stale";
  EXPECT_TRUE(nucleus::tile_file_name(12, name));
  EXPECT_STREQ(name, "TAXLIB");
  EXPECT_TRUE(nucleus::tile_file_name(14, name));
  EXPECT_EQ(std::string(name), std::string("A_LIBRARY_FILE_NAME_OF_FORTY_FIVE_CHARACTERS").substr(0, 39));
  EXPECT_FALSE(nucleus::tile_file_name(13, name)) << "a record of another kind";
  // A failed look-up empties the buffer, so the name found for 14 just before does not remain in
  // it.
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(nucleus::tile_file_name(11, name));
  EXPECT_TRUE(testkit::late_calls().empty());
}

}  // namespace
