// Values a station keeps for screens (the next document number of a series,
// the state of a filter box), by database number, code, key and number n.
//
// Each station has a file of its own in the data directory,
// "SCREENVALS_<station id>.TXT"; values kept without a station (a null or
// empty station id) are the whole company's, in "SCREENVALS.TXT". A station
// id that cannot be part of a file name (see userdefs::safe_name) keeps
// nothing. One line a value:
//
//   <database>|<n>|<code>|<key>=<value>
//
// with '%', '|', '=' and control characters of code and key, and '%' and
// line ends of the value, written as "%" and two hexadecimal digits.
//
// Code and key count to their first 19 characters and are compared ignoring
// letter case. A value holds at most 1,999 characters; storing an empty value
// removes it. mscr_get_value gives at most 199 characters (the callers'
// buffers hold 200 bytes), mscr_get_value_max at most its maximum (at most
// 1,999); a value never stored reads as an empty text.
#include <cstring>
#include <string>
#include <vector>
#include <userdefs/datafiles.h>
#include "screenvals_exports.h"

namespace screenvals {
namespace {

constexpr size_t kNameMax = 19;
constexpr size_t kValueMax = 1999;
constexpr size_t kGetMax = 199;

bool plain_name_char(unsigned char c) { return c >= 0x20 && c != '%' && c != '|' && c != '='; }
bool plain_value_char(unsigned char c) { return c != '%' && c != '\r' && c != '\n'; }

std::string escape(const std::string& s, bool (*plain)(unsigned char)) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_digit(s[i + 1])) >= 0 &&
        (lo = hex_digit(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The file of the station; empty when the station id cannot name one.
std::string file_of(const char* station) {
  if (!station || !*station) return userdefs::data_path("SCREENVALS.TXT");
  if (!userdefs::safe_name(station)) return {};
  return userdefs::data_path(std::string("SCREENVALS_") + station + ".TXT");
}

// What goes before '=' on a value's line, escaped; the comparison form is
// its upper case.
std::string line_key(uint16_t database, const char* code, const char* key, int16_t n) {
  std::string c(code, strnlen(code, kNameMax)), k(key, strnlen(key, kNameMax));
  return std::to_string(database) + "|" + std::to_string(n) + "|" + escape(c, plain_name_char) +
         "|" + escape(k, plain_name_char);
}

struct Line {
  std::string text;
  std::string key;  // upper case; empty for a line that holds no value
  std::string value;
};

std::vector<Line> parse(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    Line line{l, {}, {}};
    size_t eq = l.find('=');
    if (!l.empty() && l[0] != ';' && eq != std::string::npos) {
      line.key = upper(l.substr(0, eq));
      line.value = unescape(l.substr(eq + 1));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

namespace {
char* get_value(uint16_t database, const char* code, const char* key, int16_t n, const char* station,
                char* out, size_t max) {
  if (!out) return out;
  out[0] = '\0';
  if (!code || !key) return out;
  std::string text;
  if (!userdefs::read_file(file_of(station), text)) return out;
  const std::string wanted = upper(line_key(database, code, key, n));
  for (const Line& l : parse(text)) {
    if (l.key != wanted) continue;
    size_t len = l.value.size() < max ? l.value.size() : max;
    std::memcpy(out, l.value.data(), len);
    out[len] = '\0';
    break;
  }
  return out;
}
}  // namespace

char* mscr_get_value(uint16_t database, const char* code, const char* key, int16_t n,
                     const char* station, char* out) {
  return get_value(database, code, key, n, station, out, kGetMax);
}

// As mscr_get_value, at most `max` characters (no more than 1,999).
char* mscr_get_value_max(uint16_t database, const char* code, const char* key, int16_t n,
                         const char* station, char* out, uint16_t max) {
  return get_value(database, code, key, n, station, out, max < kValueMax ? max : kValueMax);
}

// 1 when stored; 0 without a usable station id, data directory, code or key,
// or when the file could not be written (the old one then stays).
int16_t mscr_put_value(uint16_t database, const char* code, const char* key, int16_t n,
                       const char* station, const char* value) {
  if (!code || !key) return 0;
  const std::string path = file_of(station);
  if (path.empty()) return 0;
  std::string v = value ? value : "";
  if (v.size() > kValueMax) v.resize(kValueMax);
  const std::string lk = line_key(database, code, key, n), wanted = upper(lk);

  userdefs::FileUpdate update(path);
  if (!update.held()) return 0;
  std::string old;
  if (!userdefs::read_file(path, old) && !userdefs::file_missing(path)) return 0;
  std::string text;
  bool placed = v.empty();
  for (const Line& l : parse(old)) {
    if (l.key == wanted) {
      if (!placed) text += lk + "=" + escape(v, plain_value_char) + "\n";
      placed = true;
      continue;
    }
    text += l.text + "\n";
  }
  if (old.empty()) text = "; saved screen values: database|n|code|key=value\n";
  if (!placed) text += lk + "=" + escape(v, plain_value_char) + "\n";
  return userdefs::replace_file(path, text) ? 1 : 0;
}

}  // namespace screenvals
