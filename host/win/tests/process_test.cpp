// Processes: command-line splitting, the launch log of outside programs, the
// enumeration of processes and modules, and the real restart.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <unistd.h>
#include <win/win.h>
#include "run_helper.h"

namespace {
using win::BOOL;
using win::FALSE;
using win::TRUE;
using Words = std::vector<std::string>;

// Each row compares the whole word list. Backslashes count as escapes only in front of a quote: in
// a\\\"b the first two become one and the third makes the quote literal, giving a\"b, while the
// four in a\\\\"b c" become two and the quote opens a quoted stretch that keeps the blank. Inside
// such a stretch a doubled quote gives one literal quote and quoting goes on, so a"b"" c d ends as
// the single word ab" c d.
TEST(CommandLine, SplitByTheWindowsRules) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {R"(prog a b)", {"prog", "a", "b"}},
      {R"(prog   a	 b  )", {"prog", "a", "b"}},
      {R"("C:\Program Files\Viewer\view.exe" "D:\docs\a b.pdf")",
       {R"(C:\Program Files\Viewer\view.exe)", R"(D:\docs\a b.pdf)"}},
      {R"( "D:\docs\file.pdf")", {"", R"(D:\docs\file.pdf)"}},  // a blank first: no program word
      {R"(c:\dir\prog.exe "a b c" d e)", {R"(c:\dir\prog.exe)", "a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
      {R"(p "")", {"p", ""}},
      {R"(p C:\temp\ "C:\temp\\" x)", {"p", R"(C:\temp\)", R"(C:\temp\)", "x"}},
      {R"("c:\a"b\c d)", {R"(c:\ab\c)", "d"}},  // the program keeps its backslashes
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(win::split_command_line(c.line), c.words) << c.line;
}

TEST(Launch, OutsideProgramIsLoggedWithItsArgumentsAndNotRun) {
  // The log is shared by the whole process, so entries left by another test would upset the count
  // checked below.
  win::clear_launch_log();
  testkit::TempDir dir;
  std::string log_file = dir.file("launch.log");
  // This must be set before the first launch, because the file is read back further down and its
  // first line has to be the first program.
  ASSERT_TRUE(win::SetEnvironmentVariableA("ZAN_LAUNCH_LOG", log_file.c_str()));
  // CreateProcessA takes a writable command line, hence an array and not a literal. The leading
  // blank stands for an empty program word; the logged argv has the application path in that
  // place.
  char line[] = R"( "D:\docs\a b.pdf")";
  win::STARTUPINFOA si{};
  si.cb = sizeof si;
  win::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(win::CreateProcessA(R"(C:\Program Files\Adobe\ACRORD32.EXE)", line, nullptr, nullptr,
                                  FALSE, 0, nullptr, nullptr, &si, &pi));
  // WinExec reports success by a value above 31. Here the program comes out of the command line
  // itself, quotes removed.
  EXPECT_EQ(win::WinExec(R"("c:\windows\system32\notepad.exe" c:\data\VARNO_ERROR.LOG)", 1), 33u);
  // An error comes back as the return value itself. The failed call adds no entry, which is why
  // the log holds two and not three.
  EXPECT_EQ(win::WinExec("", 1), win::ERROR_FILE_NOT_FOUND);
  auto log = win::launch_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].program, R"(C:\Program Files\Adobe\ACRORD32.EXE)");
  EXPECT_EQ(log[0].argv, (Words{R"(C:\Program Files\Adobe\ACRORD32.EXE)", R"(D:\docs\a b.pdf)"}));
  EXPECT_FALSE(log[0].started);
  // A program that is only logged still gets a process id, the same one the caller received.
  EXPECT_EQ(log[0].process_id, pi.dwProcessId);
  EXPECT_EQ(log[1].argv, (Words{R"(c:\windows\system32\notepad.exe)", R"(c:\data\VARNO_ERROR.LOG)"}));
  std::ifstream in(log_file);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, R"(logged [C:\Program Files\Adobe\ACRORD32.EXE] [D:\docs\a b.pdf])");

  // The outside program now stands among the running processes.
  win::DWORD ids[64];
  win::DWORD bytes = 0;
  // The result is a size in bytes, not a count: two processes give 8 bytes, and dividing by the 4
  // of a DWORD gives 2.
  ASSERT_TRUE(win::EnumProcesses(ids, sizeof ids, &bytes));
  std::vector<win::DWORD> list(ids, ids + bytes / sizeof(win::DWORD));
  EXPECT_EQ(list.front(), win::GetCurrentProcessId());
  EXPECT_NE(std::find(list.begin(), list.end(), pi.dwProcessId), list.end());
  win::HANDLE p = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, FALSE, pi.dwProcessId);
  ASSERT_NE(p, nullptr);
  char path[300];
  // A null module asks for the executable of the process, here the path given at the launch.
  ASSERT_GT(win::GetModuleFileNameExA(p, nullptr, path, sizeof path), 0u);
  EXPECT_STREQ(path, R"(C:\Program Files\Adobe\ACRORD32.EXE)");
  win::CloseHandle(p);
  win::CloseHandle(pi.hProcess);
  win::CloseHandle(pi.hThread);

  // Clearing the log also ends the pretended processes. The local log is a copy, so its process id
  // can still be used to show that it no longer opens.
  win::clear_launch_log();
  EXPECT_TRUE(win::launch_log().empty());
  EXPECT_EQ(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, FALSE, log[0].process_id), nullptr);
  // Null removes the variable, so later launches do not write into a directory that goes away with
  // this test.
  win::SetEnvironmentVariableA("ZAN_LAUNCH_LOG", nullptr);
}

TEST(Launch, RemovedProgramNoLongerStartsOrRuns) {
  win::clear_launch_log();
  const char* kViewer = R"(C:\Apps\Viewer\VIEW.EXE)";
  // A std::string supplies the writable buffer through data(), and it serves all the calls of this
  // test.
  std::string line = R"( "a.pdf")";
  win::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(win::CreateProcessA(kViewer, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  win::CloseHandle(pi.hProcess);
  win::CloseHandle(pi.hThread);

  // The path differs from kViewer in letter case only, so the removal has to match without regard
  // to case.
  win::remove_program(R"(c:\apps\viewer\view.exe)");
  // Zeroed so that the error checked next can only come from the call in between.
  win::SetLastError(0);
  EXPECT_FALSE(win::CreateProcessA(kViewer, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::WinExec(R"("C:\Apps\Viewer\VIEW.EXE" b.pdf)", 1), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::launch_log().size(), 1u) << "a failed start is not logged";
  win::DWORD ids[16], bytes = 0;
  ASSERT_TRUE(win::EnumProcesses(ids, sizeof ids, &bytes));
  // The removal also takes the earlier launch out of the process list, although its log entry
  // stays: one entry, but only one id of 4 bytes.
  EXPECT_EQ(bytes, sizeof(win::DWORD)) << "only this process runs";

  win::clear_launch_log();  // forgets the removal too
  EXPECT_TRUE(win::CreateProcessA(kViewer, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
  win::clear_launch_log();
}

TEST(Processes, OwnModulesStartWithTheExecutable) {
  win::HANDLE self = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, FALSE, win::GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  win::HMODULE mods[512];
  win::DWORD needed = 0;
  // The size needed may exceed the array, so the loop below is bounded by both n and 512.
  ASSERT_TRUE(win::EnumProcessModules(self, mods, sizeof mods, &needed));
  size_t n = needed / sizeof(win::HMODULE);
  ASSERT_GT(n, 1u);
  char exe[4096] = {};
  // readlink writes no terminator. The zeroed array and the one byte held back provide it.
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(len, 0);
  char path[4096];
  ASSERT_GT(win::GetModuleFileNameExA(self, mods[0], path, sizeof path), 0u);
  EXPECT_STREQ(path, exe);
  bool has_win = false;
  for (size_t i = 1; i < n && i < 512; ++i) {
    win::GetModuleFileNameExA(self, mods[i], path, sizeof path);
    has_win |= std::string(path).ends_with("/win.so");
  }
  EXPECT_TRUE(has_win);
  char small[4];
  // Four bytes leave room for three characters and the terminator.
  EXPECT_EQ(win::GetModuleFileNameExA(self, nullptr, small, sizeof small), 3u);  // cut to fit
  win::CloseHandle(self);
  // Process 1 exists on Linux, but it is neither this process nor a logged launch, so it cannot be
  // opened.
  EXPECT_EQ(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, FALSE, 1), nullptr);
}

TEST(Restart, OwnExecutableReallyStartsAgain) {
  // The helper restarts itself as the session thread does: its own module
  // path, no command line. The second generation leaves a marker.
  testkit::TempDir dir;
  std::string marker = dir.file("second.txt");
  // The marker path goes in twice. The restarted generation gets no arguments, so only the
  // environment can carry the path to it.
  auto r = wintest::run_helper({"restart", marker}, {"ZAN_RESTART_MARKER=" + marker});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "started=1 pid_match=1 waited=0 exit=0 argc=1\n");
  std::ifstream in(marker);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "second generation");
}

}  // namespace
