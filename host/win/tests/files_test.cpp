// Files: dispositions, reading and writing, byte-range locks, times, and the
// file-name calls.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <testkit/clock.h>
#include <testkit/env.h>
#include <win/win.h>

namespace {
using win::BOOL;
using win::FALSE;
using win::TRUE;

// Reads to the end of the stream. A file that cannot be opened also gives an empty string, so
// comparing with "" does not prove that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a test opens it again. Existing content is replaced.
void spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Shares both reading and writing, because the lock tests hold several of these handles on one
// path at the same time.
win::HANDLE open_rw(const std::string& path, win::DWORD disposition = win::OPEN_EXISTING) {
  return win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
}

TEST(Files, DispositionsOnExistingAndMissingFiles) {
  testkit::TempDir dir;
  struct Case {
    win::DWORD disposition;
    bool exists;
    bool opens;
    win::DWORD error;
    // Null skips the content check, for the cases that must not have created a file.
    const char* content_after;
  } cases[] = {
      {win::CREATE_NEW, true, false, win::ERROR_FILE_EXISTS, "old"},
      {win::CREATE_NEW, false, true, win::ERROR_SUCCESS, ""},
      {win::CREATE_ALWAYS, true, true, win::ERROR_ALREADY_EXISTS, ""},
      {win::CREATE_ALWAYS, false, true, win::ERROR_SUCCESS, ""},
      {win::OPEN_EXISTING, true, true, win::ERROR_SUCCESS, "old"},
      {win::OPEN_EXISTING, false, false, win::ERROR_FILE_NOT_FOUND, nullptr},
      {win::OPEN_ALWAYS, true, true, win::ERROR_ALREADY_EXISTS, "old"},
      {win::OPEN_ALWAYS, false, true, win::ERROR_SUCCESS, ""},
      {win::TRUNCATE_EXISTING, true, true, win::ERROR_SUCCESS, ""},
      {win::TRUNCATE_EXISTING, false, false, win::ERROR_FILE_NOT_FOUND, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name per case, so a "missing" case cannot meet the file of an earlier one. The trace
    // below prints n after the increment: the first case shows as 1.
    std::string path = dir.file("f" + std::to_string(n++));
    if (c.exists) spit(path, "old");
    win::HANDLE h = open_rw(path, c.disposition);
    SCOPED_TRACE(n);
    EXPECT_EQ(h != win::INVALID_HANDLE_VALUE, c.opens);
    // The code is checked after successful opens too: CREATE_ALWAYS and OPEN_ALWAYS report
    // ERROR_ALREADY_EXISTS on a file that was there, although they return a good handle. It has to
    // be read before any other call can change it.
    EXPECT_EQ(win::GetLastError(), c.error);
    if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
    if (c.content_after) {
      EXPECT_EQ(slurp(path), c.content_after);
    }
  }
}

TEST(Files, ReadWriteSeekAndSize) {
  testkit::TempDir dir;
  std::string path = dir.file("data.bin");
  win::HANDLE h = open_rw(path, win::CREATE_ALWAYS);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::DWORD done = 0;
  ASSERT_TRUE(win::WriteFile(h, "hello world", 11, &done, nullptr));
  EXPECT_EQ(done, 11u);
  // Of the 11 bytes written, 5 remain after position 6, so asking for 10 gives a short read of 5.
  // The buffer is zeroed beforehand, which supplies the terminator for the string comparison.
  EXPECT_EQ(win::SetFilePointer(h, 6, nullptr, win::FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(win::ReadFile(h, buf, 10, &done, nullptr));
  EXPECT_EQ(done, 5u);
  EXPECT_STREQ(buf, "world");
  ASSERT_TRUE(win::ReadFile(h, buf, 10, &done, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(done, 0u);
  win::LONG high = -1;  // with the high half, -5 is a 64-bit distance
  // 11 - 5 = 6. The call also replaces high with the upper half of the new position, so -1 becomes
  // 0.
  EXPECT_EQ(win::SetFilePointer(h, -5, &high, win::FILE_END), 6u);
  EXPECT_EQ(high, 0);
  // Cuts the file at the current position, 6, which leaves "hello " with its trailing space.
  ASSERT_TRUE(win::SetEndOfFile(h));
  // Starts at 7 so that the later 0 shows the call wrote it.
  win::DWORD size_high = 7;
  EXPECT_EQ(win::GetFileSize(h, &size_high), 6u);
  EXPECT_EQ(size_high, 0u);
  win::CloseHandle(h);
  EXPECT_EQ(slurp(path), "hello ");

  win::HANDLE ro = win::CreateFileA(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                    win::OPEN_EXISTING, 0, nullptr);
  // The handle was opened with GENERIC_READ alone, so the write has to be refused even though the
  // file itself is writable.
  EXPECT_FALSE(win::WriteFile(ro, "x", 1, &done, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(ro);
}

TEST(Files, DuplicatedHandleSharesThePosition) {
  testkit::TempDir dir;
  std::string path = dir.file("d.txt");
  spit(path, "abcdef");
  win::HANDLE h = open_rw(path);
  win::HANDLE d;
  ASSERT_TRUE(win::DuplicateHandle(win::GetCurrentProcess(), h, win::GetCurrentProcess(), &d, 0,
                                   FALSE, win::DUPLICATE_SAME_ACCESS));
  char c;
  win::DWORD n;
  win::ReadFile(h, &c, 1, &n, nullptr);
  // The first read took 'a' through h; this one goes through the duplicate and continues at the
  // shared position, which gives 'b'.
  win::ReadFile(d, &c, 1, &n, nullptr);
  EXPECT_EQ(c, 'b');
  // The kernel's handle count: 200 duplicates of one file all succeed.
  std::vector<win::HANDLE> many;
  for (int i = 0; i < 200; ++i) {
    win::HANDLE x;
    ASSERT_TRUE(win::DuplicateHandle(win::GetCurrentProcess(), h, win::GetCurrentProcess(), &x, 0,
                                     FALSE, win::DUPLICATE_SAME_ACCESS));
    many.push_back(x);
  }
  for (win::HANDLE x : many) EXPECT_TRUE(win::CloseHandle(x));
  win::CloseHandle(d);
  win::CloseHandle(h);
}

TEST(FileLocks, HandlesExcludeEachOtherAndTheSameHandleCannotLockTwice) {
  testkit::TempDir dir;
  std::string path = dir.file("log.txt");
  spit(path, "x");
  win::HANDLE a = open_rw(path), b = open_rw(path);
  ASSERT_TRUE(win::LockFile(a, 0, 0, 1, 0));
  // Both handles belong to this one process, so the conflict must be decided per handle and not
  // per process.
  EXPECT_FALSE(win::LockFile(b, 0, 0, 1, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(win::LockFile(b, 1, 0, 1, 0));  // the next byte is free
  EXPECT_FALSE(win::LockFile(a, 0, 0, 1, 0));  // a second lock through the same handle
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  // Byte 0 alone was locked, so a request for bytes 0 and 1 matches no lock and releases nothing.
  EXPECT_FALSE(win::UnlockFile(a, 0, 0, 2, 0));  // not the range that was locked
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_LOCKED);
  ASSERT_TRUE(win::UnlockFile(a, 0, 0, 1, 0));
  EXPECT_TRUE(win::LockFile(b, 0, 0, 1, 0));
  win::CloseHandle(b);  // closing releases its locks
  // Needs bytes 0 and 1 together, and b held one lock on each, so both must have gone with the
  // handle.
  EXPECT_TRUE(win::LockFile(a, 0, 0, 2, 0));
  win::CloseHandle(a);
}

TEST(FileLocks, SharedLocksCoexistExclusiveFailsAtOnce) {
  testkit::TempDir dir;
  std::string path = dir.file("s.txt");
  spit(path, "0123456789");
  win::HANDLE a = open_rw(path), b = open_rw(path), c = open_rw(path);
  win::OVERLAPPED at{};
  // The start of the range travels in the OVERLAPPED: the two shared locks cover bytes 4 and 5.
  at.Offset = 4;
  EXPECT_TRUE(win::LockFileEx(a, 0, 0, 2, 0, &at));
  EXPECT_TRUE(win::LockFileEx(b, 0, 0, 2, 0, &at));
  // Asks for byte 4 only, which lies inside both shared ranges. Without LOCKFILE_FAIL_IMMEDIATELY
  // the call would wait for locks that this same thread holds.
  EXPECT_FALSE(win::LockFileEx(c, win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(win::UnlockFileEx(a, 0, 2, 0, &at));
  EXPECT_TRUE(win::UnlockFileEx(b, 0, 2, 0, &at));
  EXPECT_TRUE(win::LockFileEx(c, win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  for (win::HANDLE h : {a, b, c}) win::CloseHandle(h);
}

// Handed to lock_and_wait by address, so it must outlive the thread's use of it. The test reads
// result only after got is signalled, which orders the write before the read.
struct LockRequest {
  win::HANDLE file;
  win::HANDLE got;
  win::BOOL result = FALSE;
};

win::DWORD lock_and_wait(void* p) {
  auto* r = static_cast<LockRequest*>(p);
  win::OVERLAPPED at{};
  // Without the fail-immediately flag the call waits for byte 0; the zeroed OVERLAPPED gives
  // offset 0.
  r->result = win::LockFileEx(r->file, win::LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  win::SetEvent(r->got);
  return 0;
}

TEST(FileLocks, LockFileExWaitsForTheHolder) {
  testkit::ClockScope scope;
  testkit::TempDir dir;
  std::string path = dir.file("w.txt");
  spit(path, "x");
  win::HANDLE a = open_rw(path);
  ASSERT_TRUE(win::LockFile(a, 0, 0, 1, 0));
  // Through a duplicate of the holding handle the wait happens in host/win:
  // the waiter is seen blocked, so the main thread's own wait can run out.
  win::HANDLE dup;
  win::DuplicateHandle(win::GetCurrentProcess(), a, win::GetCurrentProcess(), &dup, 0, FALSE,
                       win::DUPLICATE_SAME_ACCESS);
  // The event is manual-reset and starts unsignalled, so it stays set once the thread has its
  // lock.
  LockRequest same{dup, win::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  win::HANDLE t = win::CreateThread(nullptr, 0, lock_and_wait, &same, 0, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(same.got, 1000), win::WAIT_TIMEOUT);
  // Released through a, while the thread is waiting through dup; the lock it then gets is given
  // back through dup further down.
  ASSERT_TRUE(win::UnlockFile(a, 0, 0, 1, 0));
  ASSERT_EQ(win::WaitForSingleObject(same.got, 60000), win::WAIT_OBJECT_0);
  EXPECT_TRUE(same.result);
  win::WaitForSingleObject(t, 60000);
  win::CloseHandle(t);
  ASSERT_TRUE(win::UnlockFile(dup, 0, 0, 1, 0));

  // Through another handle the wait is the system's own lock wait.
  ASSERT_TRUE(win::LockFile(a, 0, 0, 1, 0));
  LockRequest other{open_rw(path), win::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  t = win::CreateThread(nullptr, 0, lock_and_wait, &other, 0, nullptr);
  // A zero timeout only polls: it shows that the lock has not been granted, not that the thread
  // has reached its wait.
  EXPECT_EQ(win::WaitForSingleObject(other.got, 0), win::WAIT_TIMEOUT);
  ASSERT_TRUE(win::UnlockFile(a, 0, 0, 1, 0));
  ASSERT_EQ(win::WaitForSingleObject(other.got, 60000), win::WAIT_OBJECT_0);
  EXPECT_TRUE(other.result);
  // other.file still holds byte 0 exclusively, which confirms that the waiter's success was a real
  // lock.
  EXPECT_FALSE(win::LockFile(a, 0, 0, 1, 0));
  win::WaitForSingleObject(t, 60000);
  for (win::HANDLE h : {t, a, dup, other.file, same.got, other.got}) win::CloseHandle(h);
}

TEST(FileTimes, LastWriteTimeAndConversions) {
  testkit::TempDir dir;
  std::string path = dir.file("t.txt");
  spit(path, "x");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  win::HANDLE h = open_rw(path);
  win::FILETIME write{};
  ASSERT_TRUE(win::GetFileTime(h, nullptr, nullptr, &write));
  win::CloseHandle(h);
  // A FILETIME counts 100-nanosecond units since 1601 in two halves. Dividing by 10,000,000 gives
  // whole seconds, and 11644473600 is the number of seconds from 1601 to 1970, so the comparison
  // ignores the fraction.
  uint64_t v = (static_cast<uint64_t>(write.dwHighDateTime) << 32) | write.dwLowDateTime;
  EXPECT_EQ(v / 10000000ULL, static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ULL);

  // 2020-01-02 03:04:05.678 UTC, a Thursday.
  uint64_t t = (1577934245ULL + 11644473600ULL) * 10000000ULL + 6780000ULL;
  // The cast keeps the low 32 bits and the shift supplies the high ones. The 678 milliseconds are
  // the 6,780,000 units added to t.
  win::FILETIME ft{static_cast<win::DWORD>(t), static_cast<win::DWORD>(t >> 32)};
  win::SYSTEMTIME s{};
  ASSERT_TRUE(win::FileTimeToSystemTime(&ft, &s));
  EXPECT_EQ(s.wYear, 2020);
  EXPECT_EQ(s.wMonth, 1);
  EXPECT_EQ(s.wDay, 2);
  EXPECT_EQ(s.wDayOfWeek, 4);
  EXPECT_EQ(s.wHour, 3);
  EXPECT_EQ(s.wMinute, 4);
  EXPECT_EQ(s.wSecond, 5);
  EXPECT_EQ(s.wMilliseconds, 678);

  // POSIX zone strings count hours west of Greenwich as positive, hence the minus sign for a zone
  // to the east. tzset makes the C library read the variable again.
  setenv("TZ", "UTC-02", 1);  // two hours east of Greenwich
  tzset();
  // A destructor does the clean-up so that it also runs when the ASSERT below leaves the test
  // early.
  struct ZoneBack {  // the tests after this one run in the machine's zone
    ~ZoneBack() {
      unsetenv("TZ");
      tzset();
    }
  } zone_back;
  win::FILETIME local{};
  ASSERT_TRUE(win::FileTimeToLocalFileTime(&ft, &local));
  uint64_t l = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
  EXPECT_EQ(l - t, 2ULL * 3600 * 10000000ULL);
}

TEST(FileNames, MoveCopyDeleteAndAttributes) {
  testkit::TempDir dir;
  std::string a = dir.file("a.txt"), b = dir.file("b.txt"), c = dir.file("c.txt");
  spit(a, "A");
  spit(b, "B");
  // Without the replace flag an existing target makes the move fail, and both files stay as they
  // were.
  EXPECT_FALSE(win::MoveFileA(a.c_str(), b.c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(slurp(b), "B");
  EXPECT_TRUE(win::MoveFileExA(a.c_str(), b.c_str(), win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(slurp(b), "A");
  EXPECT_EQ(win::GetFileAttributesA(a.c_str()), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(win::CopyFileA(b.c_str(), c.c_str(), TRUE));
  // The same call as before, but c now exists and TRUE asks for failure in that case; FALSE on the
  // next line allows the overwrite.
  EXPECT_FALSE(win::CopyFileA(b.c_str(), c.c_str(), TRUE));
  EXPECT_TRUE(win::CopyFileA(b.c_str(), c.c_str(), FALSE));
  EXPECT_EQ(slurp(c), "A");
  EXPECT_EQ(win::GetFileAttributesA(c.c_str()), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(win::GetFileAttributesA(dir.path().c_str()), win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(win::DeleteFileA(dir.path().c_str()));
  // A backslash separates folders.
  std::string windows_name = dir.path().string() + "\\c.txt";
  EXPECT_TRUE(win::DeleteFileA(windows_name.c_str()));
  // The backslash name already removed this very file, so the forward-slash name finds nothing.
  EXPECT_FALSE(win::DeleteFileA(c.c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

}  // namespace
