// INI sections are looked for as the callers do: the per-user INI file (the
// run-time's system text 23 with everything after its first "." replaced by
// "INI"), then "SEED.INI", then "FORMS.INI"; the first file that holds the
// section wins.
#include <cstring>
#include <filesystem>
#include <utility>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <testkit/env.h>

#include "runstmt_exports.h"
#include "textfiles_exports.h"

namespace {

class IniOrderTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    std::strcpy(env.gbl()->data_dir, dir.path().c_str());
    std::strcpy(env.gbl()->user_id, "DEMO");
  }

  // The per-user INI name, as the callers make it from system text 23: the
  // text up to its first "." and "INI" (one caller cuts at the last "."; the
  // text holds a single "." so both give the same name).
  static std::string user_ini() {
    std::string t = runstmt::rt_system_text(23);
    const size_t dot = t.find('.');
    if (dot != t.rfind('.')) ADD_FAILURE() << "the first and last \".\" differ in " << t;
    return dot == std::string::npos ? std::string() : t.substr(0, dot + 1) + "INI";
  }

  void set_data_dir(const std::string& path) {
    std::memset(env.gbl()->data_dir, 0, sizeof(GBL::data_dir));
    std::strncpy(env.gbl()->data_dir, path.c_str(), sizeof(GBL::data_dir) - 1);
  }

  // The caller's search: which file holds one of the headings, and the first
  // line of that section after its heading ("" when no file has it).
  std::string first_line(const std::vector<const char*>& headings) {
    for (const std::string& name : {user_ini(), std::string("SEED.INI"), std::string("FORMS.INI")}) {
      if (name.empty()) continue;  // no per-user file for this user id
      const int32_t h = textfiles::seq_open(name.c_str());
      if (h < 0) continue;
      bool found = false;
      for (const char* heading : headings)
        if ((found = textfiles::seq_find_section(h, heading) != 0)) break;
      std::string line;
      if (found) {
        char buf[191];
        textfiles::seq_read_line(h, buf, 190);  // the heading, dropped
        if (textfiles::seq_read_line(h, buf, 190) >= 0) line = buf;
      }
      textfiles::seq_close(h);
      if (found) return line;
    }
    return "";
  }

  void put(const std::string& name, const std::string& body) {
    std::ofstream(dir.file(name), std::ios::binary) << body;
  }

  void put_in(const std::filesystem::path& where, const std::string& name, const std::string& body) {
    std::ofstream((where / name).string(), std::ios::binary) << body;
  }

  testkit::TempDir dir;
};

TEST_F(IniOrderTest, PerUserFileIsNamedAfterTheUser) {
  EXPECT_EQ(user_ini(), "VARNO_DEMO.INI");
}

// The per-user file is found in the data directory whether its path is
// absolute, holds a ".", or is relative to the working directory.
TEST_F(IniOrderTest, PerUserFileIsFoundInAnyDataDirectory) {
  const std::filesystem::path dotted = dir.path() / "varno-15.0" / "data";
  std::filesystem::create_directories(dotted);
  put_in(dotted, "VARNO_DEMO.INI", "[LOT STATUS]\nuser\n");
  put_in(dotted, "SEED.INI", "[LOT STATUS]\nseed\n");
  const std::string relative = std::filesystem::relative(dotted).string();
  ASSERT_NE(relative.front(), '/');
  for (const std::string& data_dir : {dotted.string(), dotted.string() + "/", relative}) {
    set_data_dir(data_dir);
    EXPECT_EQ(first_line({"[LOT STATUS]"}), "user") << data_dir;
  }
}

TEST_F(IniOrderTest, FirstFileWithTheSectionWins) {
  struct Case {
    const char* user;   // body of the per-user file, null = no file
    const char* seed;   // "SEED.INI"
    const char* forms;  // "FORMS.INI"
    const char* want;
  } cases[] = {
      {"[LOT STATUS]\r\nuser\r\n", "[LOT STATUS]\r\nseed\r\n", "[LOT STATUS]\r\nforms\r\n", "user"},
      {nullptr, "[LOT STATUS]\r\nseed\r\n", "[LOT STATUS]\r\nforms\r\n", "seed"},
      {"[OTHER]\r\nuser\r\n", "[LOT STATUS]\r\nseed\r\n", nullptr, "seed"},
      {"[OTHER]\r\nuser\r\n", "[OTHER]\r\nseed\r\n", "[LOT STATUS]\r\nforms\r\n", "forms"},
      {nullptr, nullptr, "[lot status]\nforms\n", "forms"},
      {"[LOTSTATUS]\nuser\n", "[LOT STATUS]\nseed\n", nullptr, "user"},  // either spelling
      {"", "", "", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    for (auto [name, body] : {std::pair{"VARNO_DEMO.INI", c.user}, std::pair{"SEED.INI", c.seed},
                              std::pair{"FORMS.INI", c.forms}}) {
      std::filesystem::remove(dir.file(name));
      if (body) put(name, body);
    }
    EXPECT_EQ(first_line({"[LOT STATUS]", "[LOTSTATUS]"}), c.want)
        << (c.user ? c.user : "-") << " | " << (c.seed ? c.seed : "-") << " | "
        << (c.forms ? c.forms : "-");
  }
}

TEST_F(IniOrderTest, AnotherUsersFileIsNotRead) {
  put("VARNO_OTHER.INI", "[LOT STATUS]\nother\n");
  put("SEED.INI", "[LOT STATUS]\nseed\n");
  EXPECT_EQ(first_line({"[LOT STATUS]"}), "seed");
  std::strcpy(env.gbl()->user_id, "OTHER");
  EXPECT_EQ(first_line({"[LOT STATUS]"}), "other");
  // "OTHER.X" has no per-user file: cut at its "." it would be OTHER's.
  std::strcpy(env.gbl()->user_id, "OTHER.X");
  EXPECT_EQ(first_line({"[LOT STATUS]"}), "seed");
}

}  // namespace
