// INI sections are looked for as the callers do: the per-user INI file (the
// run-time's system text 23 with its extension replaced by "INI"), then
// "SEED.INI", then "FORMS.INI"; the first file that holds the section wins.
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

  // The per-user INI name, as the callers make it from system text 23.
  static std::string user_ini() {
    std::string t = runstmt::rt_system_text(23);
    const size_t dot = t.rfind('.');
    return dot == std::string::npos ? std::string() : t.substr(0, dot + 1) + "INI";
  }

  // The caller's search: which file holds one of the headings, and the first
  // line of that section after its heading ("" when no file has it).
  std::string first_line(const std::vector<const char*>& headings) {
    for (const std::string& name : {user_ini(), std::string("SEED.INI"), std::string("FORMS.INI")}) {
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

  testkit::TempDir dir;
};

TEST_F(IniOrderTest, PerUserFileIsNamedAfterTheUserInTheDataDirectory) {
  EXPECT_EQ(user_ini(), dir.file("VARNO_DEMO.INI"));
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
}

}  // namespace
