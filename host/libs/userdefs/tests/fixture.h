// A runtime environment whose data directory is a fresh temporary folder.
#pragma once
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <testkit/env.h>

namespace usrtest {

// Tests place files in `dir` and set the user through `login`, in place of a real data directory.
class DataDirTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    std::string d = dir.path().string() + "/";
    std::strncpy(env.gbl()->data_dir, d.c_str(), sizeof env.gbl()->data_dir - 1);
  }
  void login(const std::string& user) {
    // Clearing the whole field first removes the tail of a longer earlier id and guarantees the
    // terminator.
    std::memset(env.gbl()->user_id, 0, sizeof env.gbl()->user_id);
    std::strncpy(env.gbl()->user_id, user.c_str(), sizeof env.gbl()->user_id - 1);
  }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next call.
    std::ofstream(dir.file(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir.file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testkit::TempDir dir;
};

}  // namespace usrtest
