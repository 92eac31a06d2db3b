// The crash handler end to end: a hardware fault in a guarded routine of a
// library abandons the routine (its locks and trace entries let go), is
// reported with the library's name, the offset of the faulting instruction
// and the exception's name, and the thread goes on. Faults that must not be
// reported, the fault inside a trace dump, and a stack overflow (in a child
// process, which it ends).
//
// These tests run in the sanitizer build (the fault handler replaces the
// sanitizer's own, allow_user_segv_handler=1) and in the release build; not
// under ThreadSanitizer, whose signal handling does not let an exception
// leave a handler.
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <keyin/keyin.h>
#include <screen/keys.h>
#include <win/dialogs.h>
#include <win/sync.h>
#include <zan/messages.h>
#include <nucleus/guard.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <testkit/dialogs.h>
#include <testkit/fault.h>
#include <testkit/wait.h>
#include "error_exports.h"
#include "error_test.h"
#include "fixture/fault_fixture.h"

namespace errtest {
namespace {

using namespace zan;

class TrapTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    late::set_intercept(false);  // the guard reaches the real exception_trap
    // The report asks the main program's library for the version: loaded now,
    // it and the libraries it brings take their slots before the fixture
    // stands in slot 0 again.
    late::get_current_version();
    env.gbl()->modules[0] = reinterpret_cast<win::HMODULE>(fixture_base());
  }
  // The report shown for the last fault: its box text.
  std::string report(const testkit::Dialogs& d) {
    auto shown = d.shown();
    return shown.empty() ? std::string() : shown.back().text;
  }
  // True when another thread can take the process lock now.
  static bool process_lock_free() {
    std::atomic<bool> taken{false};
    std::thread t([&] {
      nucleus::lock_thread();
      nucleus::unlock_thread();
      taken = true;
    });
    const bool ok = testkit::wait_until([&] { return taken.load(); }, std::chrono::seconds(5));
    if (ok) t.join(); else t.detach();
    return ok;
  }
  static uintptr_t fixture_base() {
    Dl_info info{};
    dladdr(reinterpret_cast<const void*>(&fixture_register), &info);
    return reinterpret_cast<uintptr_t>(info.dli_fbase);
  }
  testkit::NoAccessPage page;
};

TEST_F(TrapTest, FaultsInAGuardedLibraryRoutineAreReportedAndTheThreadGoesOn) {
  const struct Case {
    const char* name;
    std::function<void()> routine;
    const char* type;
  } cases[] = {
      {"access violation", [&] { fixture_read(reinterpret_cast<const volatile int*>(page.at(8))); }, "ACCESS VIOLATION"},
      {"divide by zero", [] { fixture_divide(7, 0); }, "INTEGER DIVIDE BY ZERO"},
      {"illegal instruction", [] { fixture_illegal(); }, "ILLEGAL INSTRUCTION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    late::clear_recorded();
    testkit::Dialogs dialogs;
    dialogs.answer_message(win::IDOK, "Program Name: LEDGERKIT.DLL");
    EXPECT_FALSE(zan::guarded(c.routine));
    const std::string text = report(dialogs);
    EXPECT_EQ(text.rfind("!!! Varno encountered an error !!!\rPlease write down the following\r"
                         "information and notify Brenlowe.\rProgram Name: LEDGERKIT.DLL\rMemory Offset: ", 0),
              0u)
        << text;
    const size_t at = text.find("Memory Offset: ") + 15;
    const size_t end = text.find('\r', at);
    const std::string hex = text.substr(at, end - at);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    Dl_info where{};
    ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(fixture_base() + std::stoul(hex, nullptr, 16)), &where));
    EXPECT_NE(std::string(where.dli_fname).find("fault_fixture"), std::string::npos) << "the offset leads into the library";
    EXPECT_NE(text.find(std::string("\rError Type: ") + c.type + "\r\rExit Varno as soon as possible.\r"),
              std::string::npos);

    EXPECT_EQ(env.trace()->depth, 0) << "the routine's trace entry was popped";
    EXPECT_TRUE(process_lock_free()) << "the routine's process lock was let go";
    EXPECT_TRUE(env.gbl()->sys_flags & SYS_LOGGED_SERIOUS);
    EXPECT_FALSE(env.gbl()->sys_flags & SYS_TRACE_RUNNING);

    // The description question, with a typed field 73 characters wide.
    EXPECT_EQ(box_text(), "Please give the name of the screen or report you were in and\r"
                          "describe what you were doing when this error occured:\r ~");
    EXPECT_EQ(box()->flags, 0x2080800u | 0x100000u);
    EXPECT_FALSE(env.pws()->flags[8] & F8_CRASH_DESCRIPTION);
    EXPECT_EQ(env.pws()->modal_depth, 0);
  }
  const auto r = records();
  ASSERT_EQ(r.size(), 3u) << "an empty description logs nothing further";
  for (const auto& rec : r) {
    EXPECT_NE(rec.find("Typ: Important, Trace,"), std::string::npos);
    EXPECT_NE(rec.find("Program Name: LEDGERKIT.DLL"), std::string::npos);
  }
}

TEST_F(TrapTest, ReportNamesTheLibraryOfTheSlotItIsRegisteredIn) {
  const struct {
    int slot;
    const char* name;
  } cases[] = {{90, "Program Name: ZANTOR.DLL\r"}, {150, "Program Name: UNKNOWN.DLL\r"}};
  for (const auto& c : cases) {
    fixture_register(c.slot);
    testkit::Dialogs dialogs;
    dialogs.answer_message(win::IDOK, c.name);
    EXPECT_FALSE(zan::guarded([] { fixture_divide(1, 0); }));
    fixture_register(0);
  }
}

TEST_F(TrapTest, NoInformationGivesOffsetZeroAndAnEmptyName) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK, "Program Name: .DLL\rMemory Offset: 0\rError Type: UNKNOWN ERROR\r");
  EXPECT_EQ(error::exception_trap(0x12345678, nullptr), 1);
}

// The test's screen takes keys while this lives.
class KeysOn {
 public:
  explicit KeysOn(PWS* p) : p_(p), event_(win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)) {
    p->key_state = &state_;
    p->run_event[0] = event_;
  }
  ~KeysOn() {
    p_->run_event[0] = nullptr;
    p_->key_state = nullptr;
    win::CloseHandle(event_);
  }
  KeysOn(const KeysOn&) = delete;
  KeysOn& operator=(const KeysOn&) = delete;

 private:
  PWS* p_;
  KEY_STATE state_{};
  win::HANDLE event_;
};

// The description question on a screen that takes keys: a typed answer is
// logged after the report, an empty one adds nothing.
TEST_F(TrapTest, DescriptionTypedInTheQuestionIsLogged) {
  PWS* p = env.pws();
  KeysOn keys(p);
  const struct {
    const char* name;
    std::vector<uint16_t> keys;
    size_t records;
  } cases[] = {{"typed", {'s', 'l', 'o', 'w', 13}, 2}, {"empty", {13}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    take_box_away();
    keyin::clear_drawn_lines();
    for (uint16_t k : c.keys) ASSERT_TRUE(screen::queue_key(p, k, 0));
    const size_t before = records().size();
    testkit::Dialogs dialogs;
    dialogs.answer_message(win::IDOK, "Program Name:");
    EXPECT_FALSE(zan::guarded([] { fixture_divide(5, 0); }));
    const auto r = records();
    ASSERT_EQ(r.size() - before, c.records);
    if (c.records == 2) { EXPECT_NE(r.back().find("Description of error above:\rslow"), std::string::npos) << r.back(); }
    const auto lines = keyin::drawn_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().answer_line);
    bool field = false;
    for (const auto& run : lines.back().runs)
      if (run.kind == keyin::DrawnRun::Kind::Field) {
        field = true;
        EXPECT_EQ(run.width, 73 * 5) << "the field is 73 characters wide";
      }
    EXPECT_TRUE(field);
  }
}

// A fault while a box is being drawn is reported, and no question is asked.
int button_calls = 0;
void fault_in_button_proc(PWS*) {
  if (button_calls++ == 0) zan::guarded([] { fixture_divide(2, 0); });  // while adding the buttons
}

TEST_F(TrapTest, FaultWhileABoxIsDrawnIsReportedWithoutTheQuestion) {
  PWS* p = env.pws();
  KeysOn keys(p);
  ASSERT_TRUE(screen::queue_key(p, 13, 0));
  button_calls = 0;
  p->button_proc = &fault_in_button_proc;
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK, "Program Name:");
  char answer[200] = "";
  EXPECT_EQ(error::errmsg(0x8081800 | 0x1000, "Sure? \\*", 2, 2, answer, ""), uint64_t('N'));
  p->button_proc = nullptr;
  EXPECT_EQ(button_calls, 2) << "added and removed";
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].find("Varno encountered"), std::string::npos);
  EXPECT_EQ(box_text(), "Sure? \\*") << "no description question replaced the box";
}

TEST_F(TrapTest, FaultsThatAreNotReported) {
  const struct Case {
    const char* name;
    std::function<void()> set, reset;
  } cases[] = {
      {"after a severe error", [&] { env.gbl()->sys_flags2 |= SYS2_SEVERE_ENDED; },
       [&] {
         EXPECT_TRUE(env.gbl()->sys_flags2 & SYS2_FAULT_AFTER);
         env.gbl()->sys_flags2 = 0;
       }},
      {"during exit", [&] { env.gbl()->exit_state = 2; }, [&] { env.gbl()->exit_state = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Dialogs dialogs;  // none
    c.set();
    EXPECT_FALSE(zan::guarded([] { fixture_divide(3, 0); }));
    c.reset();
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(box(), nullptr) << "no box";
  }
}

TEST_F(TrapTest, FaultInALoopTheUserIsAskedToBreakOnlyAsksThat) {
  env.gbl()->loop_break = 1;
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK, "Press Enter to break from loop.");
  EXPECT_FALSE(zan::guarded([] { fixture_divide(3, 0); }));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].find("Varno encountered"), std::string::npos);
  EXPECT_EQ(box(), nullptr) << "no box";
}

// While a box is up on this thread, a second thread faults: its report is
// dropped with the nesting of messages, and no question is asked.
std::atomic<bool> second_completed{true};
testkit::NoAccessPage* shared_page = nullptr;
void fault_on_another_thread(const win::DialogShown&, const std::string&) {
  std::thread t([] {
    testkit::ThreadTrace trace;
    second_completed = zan::guarded([] { fixture_read(reinterpret_cast<const volatile int*>(shared_page->at(0))); });
  });
  t.join();
}

TEST_F(TrapTest, FaultOnASecondThreadWhileABoxIsUpGivesNoReport) {
  shared_page = &page;
  second_completed = true;
  win::set_unexpected_dialog_handler(&fault_on_another_thread);
  error::message(MSG_IMPORTANT | MSG_NOTRACE, "a box is up");
  testkit::install_dialog_guard();
  EXPECT_FALSE(second_completed) << "the guard abandoned the routine";
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].find("Varno encountered"), std::string::npos);
  EXPECT_EQ(box(), nullptr) << "no box";
  EXPECT_EQ(win::dialog_log().size(), 1u);
  EXPECT_TRUE(process_lock_free());
}

TEST_F(TrapTest, FaultInsideATraceDumpEndsTheDumpQuietly) {
  TRACE_REC* r = env.trace();
  r->stack = reinterpret_cast<uint16_t*>(page.at(0));
  r->depth = 4;
  char text[256] = "before";
  error::zantrace(text);
  r->stack = r->entries;
  r->depth = 0;
  EXPECT_STREQ(text, "before");
  EXPECT_EQ(env.gbl()->trace_dumping, 0);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(win::dialog_log().empty());
}

// A stack overflow ends the process after its report, written from the
// alternate signal stack; a child process runs it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noipa)) int recurse(int n) {
  volatile char frame[512];
  frame[0] = char(n);
  return recurse(n + 1) + frame[0];
}
#pragma GCC diagnostic pop

TEST_F(TrapTest, StackOverflowInAChildWritesItsReportAndEndsTheChild) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    env.pws()->flags[10] |= F10_SILENT;  // no box in the child
    zan::guarded([] { recurse(0); });
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), win::kStackOverflowExit);
  const auto r = records();
  ASSERT_EQ(r.size(), 1u) << log();
  EXPECT_NE(r[0].find("\rError Type: STACK OVERFLOW\r"), std::string::npos);
}

// Nobody is there to answer: any box or question the report shows ends the
// child with its own code instead of waiting.
constexpr int kChildShowedABox = 7;

TEST_F(TrapTest, StackOverflowShowsNoBoxAndAsksNothingBeforeTheProcessEnds) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    win::set_unexpected_dialog_handler([](const win::DialogShown&, const std::string&) { _exit(kChildShowedABox); });
    zan::guarded([] { recurse(0); });
    _exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), win::kStackOverflowExit) << "a box or question was shown";
  const auto r = records();
  ASSERT_EQ(r.size(), 1u) << log();
  EXPECT_NE(r[0].find("\rError Type: STACK OVERFLOW\r"), std::string::npos);
  EXPECT_NE(r[0].find("Typ: Important, Trace"), std::string::npos) << r[0];
}

TEST_F(TrapTest, KernelLateImportsReachTheRealRoutines) {
  late::clear_recorded();
  EXPECT_EQ(late::message(MSG_INFO | MSG_NOTRACE, "through the kernel"), -1);
  char text[] = "window";
  late::msg_window(text, 1, 2, 0);
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK, "Program Name: .DLL");
  EXPECT_EQ(late::exception_trap(0xC0000005, nullptr), 1);
  for (const char* name : {"message", "msg_window", "exception_trap"})
    EXPECT_TRUE(testkit::late_calls(name).empty()) << name;
  EXPECT_NE(box_text().find("describe what you were doing"), std::string::npos) << "the question came last";
  const auto r = records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0].find("through the kernel"), std::string::npos);
  EXPECT_NE(r[1].find("Error Type: ACCESS VIOLATION"), std::string::npos);
}

}  // namespace
}  // namespace errtest
