// Per-user registry values: missing and empty values, the first write, cut
// reads, and values shared between two processes.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <sys/wait.h>
#include <testkit/env.h>
#include <win/registry.h>
#include <win/system.h>

namespace {
using ledgerkit::get_reg_value;
using ledgerkit::put_reg_value;

// These tests write and read per-user registry values through put_reg_value and get_reg_value,
// first within one process and then across two. SetUp points ZAN_REGISTRY_DIR at the fixture's
// temporary directory before a test body runs, and TearDown removes the setting. The helper method
// starts a second program with the same directory in its environment, so both processes work on
// one store. GoogleTest builds a new fixture for each test, so values don't carry over through the
// directory.
class RegistryTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override { win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", dir.path().c_str()); }
  void TearDown() override { win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr); }

  // Runs the helper with the same registry; its output and exit code.
  std::pair<int, std::string> helper(const std::string& args) {
    // The variable goes into the shell command itself, so the child sees it however the parent's
    // setting is kept. Only the path is quoted here: args is pasted in as it stands, and a name
    // with a blank needs its own quotes, as in 'STATION ID'.
    std::string command = "ZAN_REGISTRY_DIR='" + dir.path().string() + "' " REG_HELPER " " + args;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return {-1, ""};
    std::string text;
    std::array<char, 256> buf;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), out)) text.append(buf.data(), n);
    // Reading to the end comes first; pclose then waits for the child and gives its wait status,
    // from which the exit code still has to be taken.
    const int status = ::pclose(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

  testkit::TempDir dir;
};

TEST_F(RegistryTest, MissingAndEmptyValuesGiveZeroAndAnEmptyText) {
  char out[40];
  // The stale text shows that the call itself clears the buffer when it finds nothing.
  std::strcpy(out, "stale");
  EXPECT_EQ(get_reg_value("STATION ID", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // Storing an empty text succeeds with 1, yet reading it back gives 0, so a reader can't tell an
  // empty value from a missing one.
  ASSERT_EQ(put_reg_value("STATION ID", ""), 1);
  std::strcpy(out, "stale");
  EXPECT_EQ(get_reg_value("STATION ID", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(RegistryTest, FirstWriteOpensTheKeyAndStoresTheValue) {
  ASSERT_EQ(env.gbl()->reg_key, nullptr);
  ASSERT_EQ(put_reg_value("DEFAULT PRINTER", "7"), 1);
  EXPECT_NE(env.gbl()->reg_key, nullptr) << "the key stays open for the process";

  // The value stands under the per-user key as a string.
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "SOFTWARE\\BRENLOWE\\VARNO", 0, win::KEY_READ, &key), 0);
  char raw[16] = {};
  // size goes in as the room in raw and comes back as the stored length.
  win::DWORD type = 0, size = sizeof raw;
  ASSERT_EQ(win::RegQueryValueExA(key, "DEFAULT PRINTER", nullptr, &type, reinterpret_cast<win::BYTE*>(raw), &size), 0);
  win::RegCloseKey(key);
  EXPECT_EQ(type, win::REG_SZ);
  EXPECT_STREQ(raw, "7");

  char out[16];
  EXPECT_EQ(get_reg_value("default printer", out, sizeof out), 1) << "names ignore letter case";
  EXPECT_STREQ(out, "7");
}

TEST_F(RegistryTest, ReadsAreCutToTheCallersSizeAndWritesTo999Characters) {
  ASSERT_EQ(put_reg_value("DIMENSIONS", "10|20|800|600|0|1024|768|1"), 1);
  // Six bytes hold five characters and the NUL, so the cut falls after "10|20" and the call still
  // answers 1.
  char out[6];
  EXPECT_EQ(get_reg_value("DIMENSIONS", out, sizeof out), 1);
  EXPECT_STREQ(out, "10|20");

  const std::string long_text(1200, 'x');
  ASSERT_EQ(put_reg_value("OPEN SCREENS", long_text.c_str()), 1);
  // The buffer is larger than the 1200 characters written, so the cut to 999 can't come from the
  // reader's size.
  std::string back(1300, '\0');
  EXPECT_EQ(get_reg_value("OPEN SCREENS", back.data(), static_cast<uint16_t>(back.size())), 1);
  EXPECT_EQ(std::string(back.c_str()), std::string(999, 'x'));
}

TEST_F(RegistryTest, ThreadsOpeningTheKeyAtOnceAllWrite) {
  std::vector<std::thread> threads;
  // No earlier call has opened the key in this test, so the four threads compete for the first
  // opening; each writes its own name and value.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([i] {
      const std::string name = "POS PREFS " + std::to_string(i);
      EXPECT_EQ(put_reg_value(name.c_str(), std::to_string(i * 11).c_str()), 1);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    char out[8];
    EXPECT_EQ(get_reg_value(("POS PREFS " + std::to_string(i)).c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), std::to_string(i * 11));
  }
}

TEST_F(RegistryTest, ValueWrittenByOneProcessIsReadByAnother) {
  auto [code, text] = helper("put 'STATION ID' 'NORTH 2'");
  ASSERT_EQ(code, 0);
  char out[40];
  EXPECT_EQ(get_reg_value("STATION ID", out, sizeof out), 1);
  EXPECT_STREQ(out, "NORTH 2");

  ASSERT_EQ(put_reg_value("STATION ID", "SOUTH"), 1);
  auto [read_code, read] = helper("get 'STATION ID'");
  EXPECT_EQ(read_code, 0);
  EXPECT_EQ(read, "SOUTH");
}

}  // namespace
