// The dealer lists of "MORPH.INI" in the data directory: each section is a
// list, named by its header, holding the section's non-empty lines.
//
//   [CORN]
//   Dealer A
//   Dealer B
//
// morph_dealer_list empties the record and writes the list names into field
// 1 and each list's lines, joined by the line mark 0xFE, into field 4, one
// element per list. Without the file both stay empty. The answer is 1, or 0
// without a record.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <store/buffer.h>
#include "field_exports.h"
#include "globals_exports.h"
#include "morph_exports.h"
#include "record_exports.h"

namespace morph {
namespace {

constexpr int16_t kNames = 1, kLines = 4;
constexpr char kLineMark = '\xFE';
constexpr size_t kLineMax = 999;

struct Section {
  std::string name, lines;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::vector<Section> read_sections(const std::string& path) {
  std::vector<Section> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.size() > kLineMax) line.resize(kLineMax);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!line.empty() && !out.empty()) {
      std::string& l = out.back().lines;
      if (!l.empty()) l += kLineMark;
      l += line;
    }
  }
  return out;
}

}  // namespace

int16_t morph_dealer_list(MMD* list) {
  if (!store::is_record(list)) return 0;
  record::rec_clear(list);
  const GBL* g = globals::gbl_get();
  if (!g || !g->data_dir[0]) return 1;
  std::string dir(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir));
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::vector<Section> sections = read_sections(dir + "MORPH.INI");
  for (size_t i = 0; i < sections.size() && i < 0xFFFF; ++i) {
    field::fld_put(list, kNames, uint16_t(i + 1), sections[i].name.c_str());
    field::fld_put(list, kLines, uint16_t(i + 1), sections[i].lines.c_str());
  }
  return 1;
}

}  // namespace morph
