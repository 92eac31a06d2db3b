// The error log's format, against a golden file: a fixed clock, station,
// user, database and screen; a table of flag combinations, the library call
// in progress (its tile record found in an open database), the KTX line and
// every fall-back of the window name. Every CR of the file is followed by LF.
#include <cstring>
#include <string>
#include <win/window.h>
#include <zan/messages.h>
#include <testkit/dialogs.h>
#include <testkit/dictionary.h>
#include <testkit/store.h>
#include <store/format.h>
#include <nucleus/nucleus.h>
#include <fstream>
#include "error_exports.h"
#include "screen_exports.h"
#include "error_test.h"
#include "../error_internal.h"

namespace errtest {
namespace {

using namespace zan;
class LogGoldenTest : public testkit::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    GBL* g = env.gbl();
    std::strcpy(g->data_dir, logs.path().c_str());
    std::strcpy(g->database_name, "FARM.APL");
    std::strcpy(g->user_id, "DEMO");
    std::strcpy(g->station_id, "7");
    env.clock().set_local(2026, 3, 4, 9, 5, 7, 4);
    env.pws()->flags[10] |= F10_SILENT;  // logged, no box, nothing ended
    late::set_intercept(false);           // the tile look-up reaches the record library
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = &win::DefWindowProcA;
    wc.lpszClassName = "LOG_TEST_WINDOW";
    win::RegisterClassA(&wc);
  }
  void TearDown() override {
    late::set_intercept(true);
    for (win::HWND h : windows) win::DestroyWindow(h);
    GBL* g = env.gbl();
    if (g->error_log) win::CloseHandle(g->error_log);
    g->error_log = nullptr;
    StoreTest::TearDown();
  }
  win::HWND window(const char* title) {
    win::HWND h = win::CreateWindowExA(0, "LOG_TEST_WINDOW", title, 0, 0, 0, 100, 100, nullptr, nullptr,
                                       nullptr, nullptr);
    windows.push_back(h);
    return h;
  }
  testkit::TempDir logs;
  std::vector<win::HWND> windows;
};

TEST_F(LogGoldenTest, RecordsMatchTheGoldenLog) {
  PWS* p = env.pws();
  GBL* g = env.gbl();
  // Levels in their order, with and without the trace stack.
  const uint32_t combinations[] = {
      MSG_SEVERE | MSG_IMPORTANT | MSG_TRACE | MSG_INFO,
      MSG_INFO | MSG_IMPORTANT | MSG_NOTRACE,
      MSG_IMPORTANT,
      MSG_INFO | MSG_NOTRACE,
      MSG_TRACE | MSG_NOTRACE,
      MSG_SEVERE | MSG_NOTRACE,
  };
  for (uint32_t flags : combinations) error::message(flags, ("flags " + std::to_string(flags)).c_str());

  // The library call in progress, its tile record found; then one whose
  // record no open database holds.
  testkit::add_dictionary_record(db, store::format::KIND_LIBRARY, 12, "TAXLIB");
  env.trace()->lib = 12;
  env.trace()->entry = 7;
  error::message(MSG_INFO | MSG_NOTRACE, "in a library call");
  env.trace()->lib = 13;
  error::message(MSG_INFO | MSG_NOTRACE, "in an unknown library");
  env.trace()->lib = 0;
  env.trace()->entry = 0;

  g->ktx_line = 345;
  error::message(MSG_INFO | MSG_NOTRACE, "in a program");
  g->ktx_line = 0;

  // The window name: own title, opener's title, opener's screen name, own
  // screen name, "Unknown", and no title read in a window procedure.
  PWS* opener = screen::scrn_new_pws(nullptr);
  std::strcpy(opener->screen_name, "OPENER");
  p->parent = opener;
  p->hwnd = window("Customers");
  error::message(MSG_INFO | MSG_NOTRACE, "own title");
  g->sys_flags |= SYS_IN_WINDOW_PROC;
  error::message(MSG_INFO | MSG_NOTRACE, "in a window procedure");
  g->sys_flags &= ~SYS_IN_WINDOW_PROC;
  p->hwnd = window("");
  opener->hwnd = window("Opener Title");
  error::message(MSG_INFO | MSG_NOTRACE, "opener's title");
  opener->hwnd = window("");
  error::message(MSG_INFO | MSG_NOTRACE, "opener's screen name");
  opener->hwnd = nullptr;
  error::message(MSG_INFO | MSG_NOTRACE, "no opener with a window");
  p->screen_name[0] = '\0';
  error::message(MSG_INFO | MSG_NOTRACE, "no name at all");
  p->parent = nullptr;
  p->hwnd = nullptr;

  const std::string got = read_file(logs.file("VARNO_ERROR.LOG"));
  const std::string golden = read_file(ERROR_GOLDEN_DIR "/error_log.txt");
  EXPECT_EQ(got, golden);
  if (const char* out = std::getenv("ZAN_WRITE_GOLDEN"); out && got != golden) {
    std::ofstream(out, std::ios::binary) << got;
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == '\r' && (i + 1 == got.size() || got[i + 1] != '\n')) {
      ADD_FAILURE() << "CR without LF at " << i;
      break;
    }
  }
}

}  // namespace
}  // namespace errtest
