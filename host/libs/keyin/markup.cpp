// Reading the markup of one line and laying it out.
//
// Attributes inside "{{...}}" (names in either case):
//   c=name | c=rgb(r,g,b) | c=        text colour (the sixteen names of the
//                                     colour list, "ltgray", a leading '_'
//                                     allowed), back to the default when empty
//   f=face | f=                       font face
//   s=N | sN | s+N | s=               cell height, absolute or larger by N
//   vN | v-N, hN | h-N                shift down / up (adds up until changed
//                                     back), move right / left; a number is
//                                     at most 100000, a sum 1000000
//   N | xN                            continue at that position of the line
//   rN                                the next piece ends at N
//   lN                                width of the next typed field
//   hot                               the braces that follow are a hot spot
//   b=name[,w..,d..,h..,v..]          a bitmap w wide and d deep (a value
//                                     below 1 is inches: 96 units each),
//                                     shifted by h and v; no bitmap source
//                                     exists here, so a frame of that size
//                                     stands in for it
//   a.., a=.., d.., cn.., z, W=.., c=~  handed through unchanged (kept in
//                                     the log); W= is the text's own sound
// Anything else is handed through as well.
#include "markup.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <screen/colours.h>

namespace keyin::markup {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Splits at commas outside parentheses.
std::vector<std::string> split_items(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(trim(cur));
  return out;
}

// A whole signed number filling `s`.
bool whole_number(const std::string& s, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != 0) return false;
  *out = static_cast<int>(std::clamp(v, -100000L, 100000L));
  return true;
}

// The number after a letter: "=N", "N", "-N".
bool letter_number(const std::string& item, int* out) {
  std::string rest = item.substr(1);
  if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
  return whole_number(rest, out);
}

// A bitmap size: below 1 it is inches; at most 2000 units. Clamped as a
// double before it becomes an int (NaN and negative sizes are 0).
int bitmap_size(const std::string& item) {
  std::string rest = item.substr(1);
  if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
  if (rest.empty()) return 16;
  const double v = std::strtod(rest.c_str(), nullptr);
  if (!(v > 0)) return 0;
  if (v < 1) return static_cast<int>(v * 96 + 0.5);
  return static_cast<int>(std::min(v, 2000.0));
}

bool colour_value(const std::string& value, uint32_t* out) { return screen::markup_colour(value.c_str(), out); }

// Shifts add up over a line; their sum stays within this many design units.
constexpr int kUnitLimit = 1000000;
int add_units(int a, int b) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{a} + b, -kUnitLimit, kUnitLimit));
}

// Pixel positions and sizes of a line stay within this many pixels, so any
// number of pieces cannot overflow the pen.
constexpr int64_t kPenLimit = 100000000;
int clamp_px(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kPenLimit, kPenLimit)); }
// Design units to pixels at a scale in percent.
int to_px(int64_t units, int scale) { return clamp_px(units * scale / 100); }

class Reader {
 public:
  Reader(const Defaults& d) : d_(d) {
    state_.face = d.face;
    state_.size = d.size;
    state_.colour = d.colour;
  }

  Line read(const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t i = 0;
    auto at_end = [&](size_t k) { return s[k] == 0 || s[k] == 0xFF; };
    while (!at_end(i)) {
      const char c = static_cast<char>(s[i]);
      if (c == '\\') {
        if (!at_end(i + 1)) add_char(static_cast<char>(s[i + 1]));
        i += at_end(i + 1) ? 1 : 2;
      } else if (c == '{' && s[i + 1] == '{') {
        size_t j = i + 2;
        std::string body;
        while (!at_end(j) && !(s[j] == '}' && s[j + 1] == '}')) body += static_cast<char>(s[j++]);
        flush();
        attributes(body);
        i = at_end(j) ? j : j + 2;
      } else if (c == '{' && hot_next_) {
        hot_next_ = false;
        size_t j = i + 1;
        std::string data;
        while (!at_end(j) && s[j] != '}') {
          // "\\" becomes one backslash; other escapes stay for the hot
          // spot's own reading ("\," and "\;" belong to the data).
          if (s[j] == '\\' && s[j + 1] == '\\') {
            data += '\\';
            j += 2;
          } else if (s[j] == '\\' && !at_end(j + 1)) {
            data += '\\';
            data += static_cast<char>(s[j + 1]);
            j += 2;
          } else {
            data += static_cast<char>(s[j++]);
          }
        }
        hot_spot(data);
        i = at_end(j) ? j : j + 1;
      } else if (c == '{') {
        flush();
        ++bold_;
        ++i;
      } else if (c == '}') {
        flush();
        if (bold_ > 0) --bold_;
        ++i;
      } else if (c == '~') {
        flush();
        Piece p = piece(Kind::Field);
        p.field_width = field_width_;
        field_width_ = -1;
        push(std::move(p));
        ++i;
      } else if (c == '#' || c == '*') {
        flush();
        size_t j = i;
        while (s[j] == static_cast<unsigned char>(c)) ++j;
        const int n = static_cast<int>(j - i);
        Kind k = c == '#' ? Kind::Mask : (n == 1 ? Kind::OneKey : Kind::Hidden);
        Piece p = piece(k);
        p.count = n;
        push(std::move(p));
        i = j;
      } else if (c == '%' || c == '|') {
        ++i;
      } else {
        add_char(c);
        ++i;
      }
    }
    flush();
    return std::move(line_);
  }

 private:
  Piece piece(Kind k) const {
    Piece p;
    p.kind = k;
    p.face = state_.face;
    p.size = state_.size;
    p.bold = bold_ > 0;
    p.colour = state_.colour;
    p.dy = dy_;
    return p;
  }

  // Placement asked for goes to the next piece only.
  void push(Piece p) {
    p.move_to = move_to_;
    p.shift = shift_;
    p.right_edge = right_edge_;
    move_to_ = -1;
    shift_ = 0;
    right_edge_ = -1;
    line_.pieces.push_back(std::move(p));
  }

  void add_char(char c) { text_ += c; }

  void flush() {
    if (text_.empty()) return;
    Piece p = piece(Kind::Text);
    p.text = std::move(text_);
    text_.clear();
    push(std::move(p));
  }

  void hot_spot(const std::string& data) {
    // The value ends at the first ';' that is not escaped; it is drawn with
    // its escapes resolved.
    std::string value;
    for (size_t k = 0; k < data.size() && data[k] != ';'; ++k) {
      if (data[k] == '\\' && k + 1 < data.size()) ++k;
      value += data[k];
    }
    flush();
    Piece p = piece(Kind::Text);
    p.text = value;
    p.hot_data = data;
    p.bold = true;
    p.hot = true;
    push(std::move(p));
  }

  void attributes(const std::string& body) {
    bool in_bitmap = false;
    Piece* bitmap = nullptr;
    for (const std::string& item : split_items(body)) {
      if (item.empty()) continue;
      const std::string low = lower(item);
      int n = 0;
      if (in_bitmap && bitmap && (low[0] == 'w' || low[0] == 'd' || low[0] == 'h' || low[0] == 'v')) {
        switch (low[0]) {
          case 'w': bitmap->bitmap_w = bitmap_size(low); break;
          case 'd': bitmap->bitmap_h = bitmap_size(low); break;
          case 'h': if (letter_number(low, &n)) bitmap->bitmap_dx = n; break;
          default: if (letter_number(low, &n)) bitmap->bitmap_dy = n; break;
        }
        continue;
      }
      if (low == "hot") {
        hot_next_ = true;
      } else if (low.rfind("cn", 0) == 0) {
        line_.passed.push_back(item);
      } else if (low.rfind("c=", 0) == 0) {
        const std::string v = item.substr(2);
        uint32_t rgb = 0;
        if (v.empty())
          state_.colour = d_.colour;
        else if (colour_value(v, &rgb))
          state_.colour = rgb;
        else
          line_.passed.push_back(item);
      } else if (low.rfind("f=", 0) == 0) {
        state_.face = item.size() > 2 ? item.substr(2) : d_.face;
      } else if (low.rfind("s+", 0) == 0 && whole_number(low.substr(2), &n)) {
        state_.size = std::clamp(state_.size + n, 1, 400);
      } else if (low == "s=") {
        state_.size = d_.size;
      } else if (low[0] == 's' && letter_number(low, &n)) {
        state_.size = std::clamp(n, 1, 400);
      } else if (low[0] == 'v' && letter_number(low, &n)) {
        dy_ = add_units(dy_, n);
      } else if (low[0] == 'h' && letter_number(low, &n)) {
        shift_ = add_units(shift_, n);
      } else if (low[0] == 'x' && letter_number(low, &n)) {
        move_to_ = std::max(0, n);
      } else if (whole_number(low, &n)) {
        move_to_ = std::max(0, n);
      } else if (low[0] == 'r' && letter_number(low, &n)) {
        right_edge_ = std::max(0, n);
      } else if (low[0] == 'l' && letter_number(low, &n)) {
        field_width_ = std::max(0, n);
      } else if (low.rfind("b=", 0) == 0) {
        flush();
        Piece p = piece(Kind::Bitmap);
        p.text = item.substr(2);
        push(std::move(p));
        bitmap = &line_.pieces.back();
        in_bitmap = true;
      } else {
        // "a2", "a=0", "d170", "z", "W=...": options of the text box that
        // change nothing here.
        line_.passed.push_back(item);
      }
    }
  }

  const Defaults& d_;
  Line line_;
  Piece state_;
  std::string text_;
  int bold_ = 0;
  int dy_ = 0;
  int move_to_ = -1, shift_ = 0, right_edge_ = -1, field_width_ = -1;
  bool hot_next_ = false;
};

}  // namespace

int font_size(uint16_t font) { return font >= 8 ? std::min<int>(font, 400) : 16; }

Line parse_line(const char* text, const Defaults& defaults) { return Reader(defaults).read(text); }

win::HFONT make_font(const Piece& p, int scale_y) {
  win::LOGFONTA lf{};
  lf.lfHeight = std::max(1, p.size * scale_y / 100);
  lf.lfWeight = p.bold ? win::FW_BOLD : win::FW_NORMAL;
  lf.lfUnderline = p.hot ? 1 : 0;
  std::strncpy(lf.lfFaceName, p.face.c_str(), win::LF_FACESIZE - 1);
  return win::CreateFontIndirectA(&lf);
}

std::vector<Placed> layout(const Line& line, win::HDC dc, int scale_x, int scale_y, int field_px) {
  std::vector<Placed> out;
  int64_t pen = 0;
  for (const Piece& p : line.pieces) {
    Placed pl;
    pl.piece = &p;
    win::HFONT font = make_font(p, scale_y);
    win::HGDIOBJ old = win::SelectObject(dc, font);
    win::TEXTMETRICA tm{};
    win::GetTextMetricsA(dc, &tm);
    pl.ascent = tm.tmAscent;
    pl.height = tm.tmHeight;
    auto text_width = [&](const char* t, int len) {
      win::SIZE sz{};
      win::GetTextExtentPoint32A(dc, t, len, &sz);
      return static_cast<int>(sz.cx);
    };
    switch (p.kind) {
      case Kind::Text:
        pl.width = clamp_px(text_width(p.text.data(), static_cast<int>(p.text.size())));
        break;
      case Kind::Mask:
      case Kind::Hidden:
        pl.cell = text_width("0", 1);
        pl.width = clamp_px(int64_t{pl.cell} * p.count);
        break;
      case Kind::OneKey:
        pl.cell = text_width("W", 1) + 4;
        pl.width = pl.cell;
        break;
      case Kind::Field:
        if (p.field_width >= 0)
          pl.width = to_px(p.field_width, scale_x);
        else
          pl.width = field_px > 0 ? clamp_px(field_px) : text_width("~", 1);
        break;
      case Kind::Bitmap:
        pl.width = to_px(p.bitmap_w, scale_x);
        pl.height = to_px(p.bitmap_h, scale_y);
        pl.ascent = pl.height;
        break;
    }
    win::SelectObject(dc, old);
    win::DeleteObject(font);
    pl.dy = to_px(int64_t{p.dy} + (p.kind == Kind::Bitmap ? p.bitmap_dy : 0), scale_y);
    if (p.move_to >= 0) pen = to_px(p.move_to, scale_x);
    pen = clamp_px(pen + to_px(int64_t{p.shift} + (p.kind == Kind::Bitmap ? p.bitmap_dx : 0), scale_x));
    if (p.right_edge >= 0) pen = clamp_px(int64_t{to_px(p.right_edge, scale_x)} - pl.width);
    pl.x = static_cast<int>(pen);
    pen = clamp_px(pen + pl.width);
    out.push_back(pl);
  }
  return out;
}

int extent(const std::vector<Placed>& placed) {
  int e = 0;
  for (const Placed& p : placed) e = std::max(e, p.x + p.width);
  return e;
}

}  // namespace keyin::markup
