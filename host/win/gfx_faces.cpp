// Which font draws a request: face names to families, families and styles to
// DejaVu files. The screen's text and the PDF printer both ask here, so a
// face looks the same on the screen and on paper.
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>

#include "gfx.h"

namespace win::gfx {
namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";
constexpr uint8_t kFixedPitch = 1;  // FIXED_PITCH in the low bits of lfPitchAndFamily

bool contains(const char* face, const char* word) {
  std::string upper;
  for (const char* p = face; p && *p; ++p)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return upper.find(word) != std::string::npos;
}

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string file_name(Family family, bool bold, bool italic) {
  const char* base = family == Family::mono ? "DejaVuSansMono" : family == Family::serif ? "DejaVuSerif" : "DejaVuSans";
  const char* slant = family == Family::serif ? "Italic" : "Oblique";
  std::string name = base;
  if (bold || italic) name += std::string("-") + (bold ? "Bold" : "") + (italic ? slant : "");
  return std::string(kFontDir) + name + ".ttf";
}

FontFile resolve(Family family, bool bold, bool italic) {
  if (const std::string own = file_name(family, bold, italic); readable(own)) return {own, false};
  if (italic)
    if (const std::string upright = file_name(family, bold, false); readable(upright)) return {upright, true};
  if (const std::string regular = file_name(family, false, false); readable(regular)) return {regular, italic};
  return {file_name(Family::sans, false, false), italic};
}

}  // namespace

Family family_of(const char* face, uint8_t pitch_and_family) {
  if ((pitch_and_family & 3) == kFixedPitch || contains(face, "COURIER")) return Family::mono;
  if (contains(face, "TIMES")) return Family::serif;
  return Family::sans;
}

FontFile font_file(Family family, bool bold, bool italic) {
  // Looked up once: which files exist does not change while the program runs.
  // Kept to the end (threads may still draw while statics are destroyed).
  static std::once_flag once;
  static FontFile* files = nullptr;
  std::call_once(once, [] {
    files = new FontFile[12];
    for (int k = 0; k < 12; ++k) files[k] = resolve(static_cast<Family>(k / 4), (k & 2) != 0, (k & 1) != 0);
  });
  return files[static_cast<int>(family) * 4 + (bold ? 2 : 0) + (italic ? 1 : 0)];
}

}  // namespace win::gfx
