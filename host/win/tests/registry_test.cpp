// The registry: values of the per-user key and the classes root, kept in
// files that several processes share.
#include <cstring>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <win/win.h>
#include "run_helper.h"

namespace {
using win::BOOL;
using win::FALSE;
using win::TRUE;
// Both the reading and the writing helper processes use this same key, since their values are
// checked through it.
const char* const kKey = "SOFTWARE\\BRENLOWE\\VARNO";

// Every test gets a new fixture object and with it an empty directory, so no values pass from one
// test to another. The variable belongs to the whole process and has to be set before the first
// registry call.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", dir.path().c_str()); }
  // TearDown runs before dir is destroyed, so the variable never names a deleted directory.
  void TearDown() override { win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr); }

  // A gtest ASSERT cannot be used in a function that returns a value, so a failure is recorded and
  // the test goes on with whatever k holds, null if nothing was stored.
  win::HKEY create(win::HKEY root, const char* path, win::DWORD* disposition = nullptr) {
    win::HKEY k = nullptr;
    EXPECT_EQ(win::RegCreateKeyExA(root, path, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k, disposition),
              win::ERROR_SUCCESS);
    return k;
  }
  // The size of a REG_SZ value includes the terminator: "x" is stored as 2 bytes.
  static win::LONG put(win::HKEY k, const char* name, const std::string& text) {
    return win::RegSetValueExA(k, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                               static_cast<win::DWORD>(text.size() + 1));
  }
  static std::string get(win::HKEY k, const char* name, win::LONG* result = nullptr) {
    char buf[256] = {};
    win::DWORD size = sizeof buf;
    win::LONG r = win::RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buf), &size);
    if (result) *result = r;
    return r == win::ERROR_SUCCESS ? std::string(buf) : std::string("<none>");
  }

  testkit::TempDir dir;
};

TEST_F(Registry, ValuesOfThePerUserKey) {
  win::HKEY missing;
  // The directory is new, so the key cannot exist yet. This makes the disposition below
  // meaningful.
  EXPECT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kKey, 0, win::KEY_READ, &missing),
            win::ERROR_FILE_NOT_FOUND);
  win::DWORD disposition = 0;
  win::HKEY k = create(win::HKEY_CURRENT_USER, kKey, &disposition);
  EXPECT_EQ(disposition, win::REG_CREATED_NEW_KEY);
  EXPECT_EQ(put(k, "STATION ID", "North 2"), win::ERROR_SUCCESS);
  EXPECT_EQ(put(k, "DIMENSIONS", "10|10|900|700|0|200|150|1"), win::ERROR_SUCCESS);
  // This replaces the first value instead of adding a third. The enumeration below shows that the
  // first spelling and the first position are kept.
  EXPECT_EQ(put(k, "station id", "North 3"), win::ERROR_SUCCESS);  // names ignore case
  EXPECT_EQ(get(k, "Station ID"), "North 3");
  win::LONG r;
  EXPECT_EQ(get(k, "OPEN SCREENS", &r), "<none>");
  EXPECT_EQ(r, win::ERROR_FILE_NOT_FOUND);

  // A buffer too small is told the size needed.
  char small[4];
  win::DWORD size = sizeof small;
  win::DWORD type = 0;
  // On entry size is the capacity, 4; on return it is the full length, 25 characters and the
  // terminator, 26. The type is filled in although the data did not fit.
  EXPECT_EQ(win::RegQueryValueExA(k, "DIMENSIONS", nullptr, &type, reinterpret_cast<win::BYTE*>(small), &size),
            win::ERROR_MORE_DATA);
  EXPECT_EQ(size, std::strlen("10|10|900|700|0|200|150|1") + 1);
  EXPECT_EQ(type, win::REG_SZ);

  // Reopened through the path with other letter case, in first-written order.
  win::HKEY again;
  // The handle k stays open meanwhile, so two handles now refer to one key, and a deletion through
  // one must show through the other.
  ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "software\\brenlowe\\varno", 0, win::KEY_READ, &again),
            win::ERROR_SUCCESS);
  std::vector<std::string> names;
  for (win::DWORD i = 0;; ++i) {
    char name[64];
    // The call replaces len with the length of the name, so it has to be reset to the capacity on
    // each round.
    win::DWORD len = sizeof name;
    win::LONG e = win::RegEnumValueA(again, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (e == win::ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, win::ERROR_SUCCESS);
    // A name's length leaves out the terminator, unlike the data size above.
    EXPECT_EQ(len, std::strlen(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"STATION ID", "DIMENSIONS"}));
  EXPECT_EQ(win::RegDeleteValueA(again, "station ID"), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegDeleteValueA(again, "STATION ID"), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(get(k, "STATION ID"), "<none>");
  EXPECT_EQ(win::RegCloseKey(again), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegCloseKey(again), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(get(again, "DIMENSIONS", &r), "<none>");
  EXPECT_EQ(r, win::ERROR_INVALID_HANDLE);
  win::RegCloseKey(k);
}

// Backslashes in a value name are plain characters: the value lies directly under the root, and no
// key is made from its name.
TEST_F(Registry, ValuesDirectlyUnderTheRootWithPathLikeNames) {
  // The start-up clean-up looks for such a stray value and deletes by
  // enumerating from the first value again after each deletion.
  EXPECT_EQ(put(win::HKEY_CURRENT_USER, "SOFTWARE\\BRENLOWE\\VARNO\\DIMENSIONS", "x"), win::ERROR_SUCCESS);
  EXPECT_EQ(put(win::HKEY_CURRENT_USER, "Other", "keep"), win::ERROR_SUCCESS);
  EXPECT_EQ(put(win::HKEY_CURRENT_USER, "brenlowe old", "y"), win::ERROR_SUCCESS);
  EXPECT_EQ(get(win::HKEY_CURRENT_USER, "software\\brenlowe\\varno\\dimensions"), "x");
  // With values in the order written, the first pass deletes index 0, the second passes over
  // "Other" and deletes index 1, and the third meets only "Other" and ends the loop. Starting
  // again matters because a deletion moves the later values down by one, so counting on would skip
  // one.
  for (;;) {
    bool deleted = false;
    for (win::DWORD i = 0;; ++i) {
      char name[240];
      win::DWORD len = sizeof name;
      if (win::RegEnumValueA(win::HKEY_CURRENT_USER, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
          win::ERROR_SUCCESS)
        break;
      std::string n = name;
      // Only the copy is turned to upper case for the search, so "brenlowe old" matches too; the
      // deletion uses the name as enumerated.
      for (char& c : n) c = static_cast<char>(toupper(c));
      if (n.find("BRENLOWE") != std::string::npos) {
        EXPECT_EQ(win::RegDeleteValueA(win::HKEY_CURRENT_USER, name), win::ERROR_SUCCESS);
        deleted = true;
        break;
      }
    }
    if (!deleted) break;
  }
  EXPECT_EQ(get(win::HKEY_CURRENT_USER, "Other"), "keep");
  EXPECT_EQ(get(win::HKEY_CURRENT_USER, "brenlowe old"), "<none>");
}

TEST_F(Registry, FileAssociationOfTheClassesRoot) {
  win::HKEY k = create(win::HKEY_CLASSES_ROOT, "acrobat\\shell\\open\\command");
  // A null name means the key's default value, which is read back below through an empty name.
  EXPECT_EQ(put(k, nullptr, R"("C:\Program Files\Adobe\Acrobat.exe" "%1")"), win::ERROR_SUCCESS);
  win::RegCloseKey(k);
  win::HKEY open;
  ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CLASSES_ROOT, "ACROBAT\\SHELL\\OPEN\\COMMAND", 0, win::KEY_READ, &open),
            win::ERROR_SUCCESS);
  EXPECT_EQ(get(open, ""), R"("C:\Program Files\Adobe\Acrobat.exe" "%1")");
  // The "?" shows that the call really wrote an empty name and did not just leave the buffer
  // alone.
  char name[16] = "?";
  win::DWORD len = sizeof name;
  char data[100];
  win::DWORD size = sizeof data;
  ASSERT_EQ(win::RegEnumValueA(open, 0, name, &len, nullptr, nullptr, reinterpret_cast<win::BYTE*>(data), &size),
            win::ERROR_SUCCESS);
  EXPECT_STREQ(name, "");  // the default value comes first
  win::RegCloseKey(open);
  // The keys above it exist too; the per-user root knows nothing of them.
  win::HKEY parent;
  // The single create call above made the whole chain of keys, not only the last one.
  EXPECT_EQ(win::RegOpenKeyExA(win::HKEY_CLASSES_ROOT, "acrobat\\shell", 0, win::KEY_READ, &parent),
            win::ERROR_SUCCESS);
  win::RegCloseKey(parent);
  EXPECT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "acrobat", 0, win::KEY_READ, &parent),
            win::ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ValueWrittenInOneProcessIsReadInAnother) {
  std::string env = "ZAN_REGISTRY_DIR=" + dir.path().string();
  // This handle stays open during both helper runs, so the reads at the end show that it sees what
  // another process wrote after it was opened.
  win::HKEY k = create(win::HKEY_CURRENT_USER, kKey);
  ASSERT_EQ(put(k, "DEFAULT PRINTER", "Laser 4"), win::ERROR_SUCCESS);
  auto r = wintest::run_helper({"reg-get", "DEFAULT PRINTER"}, {env});
  EXPECT_EQ(r.exit_code, 0);
  // The comparison is exact: the helper prints the value with no newline.
  EXPECT_EQ(r.output, "Laser 4");

  // And the other way; both writers' values survive.
  r = wintest::run_helper({"reg-put", "HIDE PRINTERS", "Y"}, {env});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(get(k, "HIDE PRINTERS"), "Y");
  EXPECT_EQ(get(k, "DEFAULT PRINTER"), "Laser 4");
  win::RegCloseKey(k);
}

// All eight helpers start before the first is waited for, so their writes can overlap. Nobody
// creates the key beforehand, so creating it is part of the race as well.
TEST_F(Registry, ProcessesWritingAtOnceLoseNothing) {
  std::string env = "ZAN_REGISTRY_DIR=" + dir.path().string();
  std::vector<pid_t> pids;
  for (int i = 0; i < 8; ++i)
    pids.push_back(wintest::start_helper({"reg-put", "V" + std::to_string(i), std::to_string(i * 11)}, {env}));
  // A helper that failed to start has the id -1, for which wait_helper returns -1, so that fails
  // here too.
  for (pid_t p : pids) EXPECT_EQ(wintest::wait_helper(p), 0);
  win::HKEY k = create(win::HKEY_CURRENT_USER, kKey);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(get(k, ("V" + std::to_string(i)).c_str()), std::to_string(i * 11));
  win::RegCloseKey(k);
}

}  // namespace
