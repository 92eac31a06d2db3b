// The probe file of a test: the data directory is a fresh folder, and the
// texts of the lines in "probe1.txt" are read back (a line is the station,
// the time text ending in a line feed, a blank, the text and "\r\n").
#pragma once
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <testkit/env.h>
#include "nucleus_exports.h"

namespace nutest {

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The texts of the probe lines in `content`.
inline std::vector<std::string> probe_texts(const std::string& content) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = content.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const size_t lf = content.find('\n', at);
    out.push_back(lf != std::string::npos && lf + 1 < end ? content.substr(lf + 2, end - lf - 2) : "");
  }
  return out;
}

class ProbeDir {
 public:
  explicit ProbeDir(GBL* g) : g_(g) { std::strcpy(g->data_dir, dir_.path().c_str()); }
  ~ProbeDir() { nucleus::outprobe_close(); }
  ProbeDir(const ProbeDir&) = delete;
  ProbeDir& operator=(const ProbeDir&) = delete;

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::vector<std::string> lines() const { return probe_texts(file_text(file("probe1.txt"))); }
  // Starts again with no probe files.
  void clear() {
    nucleus::outprobe_close();
    std::remove(file("probe1.txt").c_str());
    std::remove(file("probe.txt").c_str());
  }

 private:
  GBL* g_;
  testkit::TempDir dir_;
};

}  // namespace nutest
