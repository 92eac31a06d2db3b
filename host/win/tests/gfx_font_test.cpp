// The raster layer's text: DejaVu outline faces, their metrics, and glyphs
// blended into pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gfx.h"

namespace gfx = win::gfx;

namespace {

// The background that ink_box, inked and the comparisons count as "no ink". The tests rely on
// resize(w, h) without a colour filling the picture with this value.
constexpr uint32_t kWhite = 0x00FFFFFF;
// The three channels differ and all lie well below 0xFF, so coverage_of can work the coverage back
// from each one and hold the three results against each other.
constexpr uint32_t kInk = 0x00102030;

// A positive height asks for a cell of that many rows, a negative one for an em of that many, and
// 0 for the default cell of 16. Weight is either 400 or 700 here; tests that need another weight,
// an underline or a strikeout set it on the result.
gfx::FontSpec font_of(int height, bool bold = false, bool italic = false,
                      gfx::Family family = gfx::Family::sans) {
  gfx::FontSpec f;
  f.height = height;
  f.weight = bold ? 700 : 400;
  f.italic = italic;
  f.family = family;
  return f;
}

// A clip is a list of rectangles; this one holds a single rectangle covering the picture, with
// right and bottom exclusive.
gfx::Clip whole(const gfx::Pixels& p) { return {win::RECT{0, 0, p.width, p.height}}; }

// Bounding box of the pixels that are not white; empty (right <= left) when
// nothing is drawn.
win::RECT ink_box(const gfx::Pixels& p) {
  // Starts inside out, so the first inked pixel sets all four sides and a blank 60 x 60 picture
  // comes back as {60, 60, 0, 0}. Right and bottom are exclusive: a lone pixel at (3, 4) gives {3,
  // 4, 4, 5}.
  win::RECT r{p.width, p.height, 0, 0};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.at(x, y) != kWhite) {
        r.left = std::min<win::LONG>(r.left, x);
        r.top = std::min<win::LONG>(r.top, y);
        r.right = std::max<win::LONG>(r.right, x + 1);
        r.bottom = std::max<win::LONG>(r.bottom, y + 1);
      }
  return r;
}

// Counts faint edge pixels just like solid ones, so this measures the area touched and not the
// total coverage.
int inked(const gfx::Pixels& p) {
  return static_cast<int>(std::count_if(p.px.begin(), p.px.end(), [](uint32_t v) { return v != kWhite; }));
}

// `text` drawn at (x, y) of a white picture w x h.
gfx::Pixels drawn(const gfx::FontSpec& f, const std::string& text, int w = 120, int h = 80, int x = 20,
                  int y = 10) {
  gfx::Pixels p;
  p.resize(w, h);
  // The length is passed explicitly instead of relying on a terminator, so a text may hold a zero
  // byte; glyph_picture draws character 0x00 this way.
  gfx::draw_text(p, whole(p), x, y, f, text.data(), static_cast<int>(text.size()), kInk);
  return p;
}

// The coverage (0 to 255) that turned white into `v` with kInk, or -1 when
// `v` is no such blend.
int coverage_of(uint32_t v) {
  // Solves the blend for each channel and accepts the pixel only if all three agree. For example
  // 0x00878F97 has channels 151, 143 and 135 from the lowest up; against ink 48, 32 and 16 each of
  // them gives coverage 128, so 128 is returned. Plain white gives 0.
  int a = -1;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int ink = (kInk >> shift) & 0xFF, got = (v >> shift) & 0xFF;
    // got = (ink * a + 255 * (255 - a) + 127) / 255
    int found = -1;
    // Takes the smallest coverage that fits. The lowest channel runs only from 255 down to 48,
    // which is 208 values for 256 coverages, so some neighbouring coverages share a value and the
    // answer can come out slightly low.
    for (int c = 0; c <= 255 && found < 0; ++c)
      if ((ink * c + 255 * (255 - c) + 127) / 255 == got) found = c;
    if (found < 0) return -1;
    // The channels round differently, so their coverages may lie up to 2 apart; a wider gap means
    // the pixel was not made by one coverage applied to all channels.
    if (a >= 0 && std::abs(found - a) > 2) return -1;
    // The lowest channel supplies the result; the other two only confirm it.
    a = a < 0 ? found : a;
  }
  return a;
}

}  // namespace

// ---------------------------------------------------------------- faces

TEST(GfxFace, FaceNamesMapToTheirFamilies) {
  struct Case {
    const char* face;
    uint8_t pitch;
    gfx::Family family;
  };
  // Names count whatever their case. The pitch can overrule the name: "Arial" is sans with pitch 0
  // but mono with 0x01, and an empty name goes from sans to mono with 0x31. All rows with the
  // lowest pitch bit set expect mono.
  const Case cases[] = {
      {"ARIAL", 0, gfx::Family::sans},         {"Arial", 0, gfx::Family::sans},
      {"MS SANS SERIF", 0, gfx::Family::sans}, {"Tahoma", 0, gfx::Family::sans},
      {"Verdana", 0x22, gfx::Family::sans},    {"", 0, gfx::Family::sans},
      {"System", 0, gfx::Family::sans},        {"COURIER NEW", 0, gfx::Family::mono},
      {"courier", 0x31, gfx::Family::mono},    {"Arial", 0x01, gfx::Family::mono},
      {"", 0x31, gfx::Family::mono},           {"Times New Roman", 0, gfx::Family::serif},
      {"TIMES", 0x12, gfx::Family::serif},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.face << "\" pitch " << int(c.pitch));
    EXPECT_EQ(gfx::family_of(c.face, c.pitch), c.family);
  }
  // A null name must be accepted and treated like the empty one.
  EXPECT_EQ(gfx::family_of(nullptr, 0), gfx::Family::sans);
}

TEST(GfxFace, EveryFamilyAndStyleDrawsFromADejaVuFile) {
  struct Case {
    gfx::Family family;
    const char* base;
  };
  const Case cases[] = {{gfx::Family::sans, "DejaVuSans"},
                        {gfx::Family::mono, "DejaVuSansMono"},
                        {gfx::Family::serif, "DejaVuSerif"}};
  for (const Case& c : cases)
    for (int style = 0; style < 4; ++style) {
      // The style number is two flags: 0 plain, 1 bold, 2 italic, 3 both.
      const bool bold = style & 1, italic = style & 2;
      SCOPED_TRACE(testing::Message() << c.base << " bold " << bold << " italic " << italic);
      const gfx::FontFile file = gfx::font_file(c.family, bold, italic);
      // Keeps what follows the last slash. Without a slash rfind gives npos, and npos + 1 wraps to
      // 0, so the whole path is kept.
      const std::string name = file.path.substr(file.path.rfind('/') + 1);
      // A starts-with test that includes the separator, so "DejaVuSansMono" cannot pass for
      // "DejaVuSans". A dash is expected when the file has a style suffix. An italic marked
      // slanted comes without a suffix of its own: plain sans italic then expects "DejaVuSans."
      // and bold italic "DejaVuSans-".
      EXPECT_EQ(name.rfind(std::string(c.base) + (bold || (italic && !file.slanted) ? "-" : "."), 0), 0u) << name;
      EXPECT_EQ(name.find("Bold") != std::string::npos, bold) << name;
      // Italic is met in one of two ways: by a file named as such, or by the slanted flag. An
      // upright request must show neither.
      EXPECT_EQ(name.find("Oblique") != std::string::npos || name.find("Italic") != std::string::npos || file.slanted,
                italic)
          << name;
    }
}

TEST(GfxFace, FamiliesDrawDifferently) {
  const std::string text = "Illegal 1";
  const gfx::Pixels sans = drawn(font_of(16), text);
  const gfx::Pixels mono = drawn(font_of(16, false, false, gfx::Family::mono), text);
  const gfx::Pixels serif = drawn(font_of(16, false, false, gfx::Family::serif), text);
  EXPECT_NE(sans.px, mono.px);
  EXPECT_NE(sans.px, serif.px);
  EXPECT_NE(mono.px, serif.px);
}

// ---------------------------------------------------------------- metrics

TEST(GfxFont, MetricsHoldTogetherForEveryHeight) {
  // The range crosses zero on purpose, as the sign of the height picks between three meanings: a
  // cell, the default, or an em.
  for (int h = -48; h <= 64; ++h) {
    for (gfx::Family family : {gfx::Family::sans, gfx::Family::mono, gfx::Family::serif}) {
      SCOPED_TRACE(testing::Message() << "height " << h << " family " << int(family));
      const gfx::FontMetrics m = gfx::font_metrics(font_of(h, false, false, family));
      if (h > 0) {
        EXPECT_EQ(m.height, h) << "a cell request gets its cell";
      } else if (h == 0) {
        EXPECT_EQ(m.height, 16) << "the default cell";
      } else {
        EXPECT_EQ(m.height - m.internal_leading, -h) << "a character request gets its em";
      }
      EXPECT_EQ(m.ascent + m.descent, m.height);
      EXPECT_GT(m.ascent, m.descent);
      EXPECT_GE(m.descent, 0);
      EXPECT_GE(m.internal_leading, 0);
      EXPECT_LT(m.internal_leading, m.ascent);
      // The em is fractional while the leading is whole rows. A 16-row cell has an em of about
      // 13.75, so the leading must be 2: 16 - 2 = 14 is within half a row, while 13 would not be.
      EXPECT_NEAR(m.em, m.height - m.internal_leading, 0.5);
      EXPECT_EQ(m.external_leading, 0);  // DejaVu has no line gap beyond its Windows ascent
      EXPECT_GT(m.ave_char_width, 0);
      EXPECT_GE(m.max_char_width, m.ave_char_width);
      EXPECT_EQ(m.overhang, 0);
      EXPECT_EQ(m.fixed_pitch, family == gfx::Family::mono);
      // The lines stay in the cell: underline on or under the baseline,
      // strikeout above it.
      EXPECT_GE(m.underline_top, m.ascent - 1);
      // The last underline row may touch the cell's bottom but not pass it; otherwise the line
      // would run into the next line of text.
      EXPECT_LE(m.underline_top + m.underline_rows, m.height);
      EXPECT_GE(m.underline_rows, 1);
      EXPECT_LT(m.strikeout_top, m.ascent);
      EXPECT_GE(m.strikeout_top, 0);
      EXPECT_GE(m.strikeout_rows, 1);
    }
  }
}

TEST(GfxFont, ACellIsSplitAsTheFaceSplitsItsAscentAndDescent) {
  // DejaVu's Windows ascent and descent are 1901 and 483 units: a cell
  // keeps that ratio, rounded to whole rows.
  for (int h : {8, 13, 16, 20, 33, 100, 1000}) {
    SCOPED_TRACE(h);
    const gfx::FontMetrics m = gfx::font_metrics(font_of(h));
    // For a cell of 16 this is 12.76, so the ascent must be 13, which leaves 3 rows of descent.
    // The divisor 2384 is 1901 + 483, the whole cell in font units.
    EXPECT_NEAR(m.ascent, h * 1901.0 / 2384.0, 0.5);
    EXPECT_NEAR(m.em, h * 2048.0 / 2384.0, 0.01);
  }
}

TEST(GfxFont, BoldIsAFaceOfItsOwnFrom700) {
  gfx::FontSpec f = font_of(16);
  const int normal = gfx::text_width(f, "Harvest", 7);
  EXPECT_EQ(gfx::font_metrics(f).weight, 400);
  // One below the limit must still measure like 400: weights are not interpolated, they pick one
  // of two faces.
  f.weight = 699;
  EXPECT_EQ(gfx::text_width(f, "Harvest", 7), normal);
  f.weight = 700;
  EXPECT_GT(gfx::text_width(f, "Harvest", 7), normal) << "bold letters are wider";
  EXPECT_EQ(gfx::font_metrics(f).weight, 700);
  EXPECT_EQ(gfx::font_metrics(f).height, 16) << "the cell is the same";
}

TEST(GfxFont, TextWidthIsTheSumOfTheCharacterWidths) {
  // The last three bytes lie above 0x7F and are negative where char is signed, so this also checks
  // that they are looked up as unsigned codes.
  const std::string text = "Harvest 2024: 17 t \xAE\xE9\x80";
  for (int h : {0, 10, 13, 16, -11, 23, 40}) {
    for (int style = 0; style < 6; ++style) {
      const bool bold = style & 1;
      // Styles 0 and 1 are sans, 2 and 3 mono, 4 and 5 serif; the odd one of each pair is bold.
      const gfx::Family family = style < 2 ? gfx::Family::sans : style < 4 ? gfx::Family::mono : gfx::Family::serif;
      SCOPED_TRACE(testing::Message() << h << " style " << style);
      const gfx::FontSpec f = font_of(h, bold, false, family);
      int sum = 0;
      // Measures each character alone. Equality with the whole text means that widths are whole
      // pixels and that no pair is kerned, which the tests that shift a picture by a text_width
      // depend on.
      for (char c : text) sum += gfx::text_width(f, &c, 1);
      EXPECT_EQ(gfx::text_width(f, text.data(), static_cast<int>(text.size())), sum);
      EXPECT_EQ(gfx::text_width(f, text.data(), 0), 0);
      EXPECT_EQ(gfx::text_width(f, text.data(), -4), 0);
      // Italic, underline and strikeout must not change the cell, so lines of mixed styles keep
      // the same spacing.
      gfx::FontSpec slanted = f;
      slanted.italic = slanted.underline = slanted.strikeout = true;
      EXPECT_EQ(gfx::font_metrics(slanted).height, gfx::font_metrics(f).height);
    }
  }
  EXPECT_EQ(gfx::text_width(font_of(16), nullptr, 5), 0);
}

TEST(GfxFont, ProportionalFacesGiveLettersTheirOwnWidths) {
  const gfx::FontSpec sans = font_of(16);
  EXPECT_LT(gfx::text_width(sans, "i", 1), gfx::text_width(sans, "W", 1));
  EXPECT_LT(gfx::text_width(sans, "iiii", 4), gfx::text_width(sans, "WWWW", 4));
  const gfx::FontSpec mono = font_of(16, false, false, gfx::Family::mono);
  const int cell = gfx::text_width(mono, "W", 1);
  // The printable ASCII characters, from space to "~"; 0x7F is left out as it has no character.
  for (int c = 0x20; c < 0x7F; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(gfx::text_width(mono, &ch, 1), cell) << "'" << ch << "' in the fixed-pitch face";
  }
  EXPECT_EQ(gfx::font_metrics(mono).ave_char_width, cell);
}

// ---------------------------------------------------------------- drawing

TEST(GfxFont, GlyphInkKeepsToItsCellsRowsAndNearItsAdvance) {
  // Chosen for their extremes: wide letters, descenders, the underscore below the baseline and the
  // tall bar.
  const char* samples = "AWgjy_@Q|";
  for (int h : {10, 11, 12, 16, 20, 27, 40, -11}) {
    for (int style = 0; style < 4; ++style) {
      const bool bold = style & 1, italic = style & 2;
      const gfx::FontSpec f = font_of(h, bold, italic);
      const gfx::FontMetrics m = gfx::font_metrics(f);
      for (const char* s = samples; *s != '\0'; ++s) {
        SCOPED_TRACE(testing::Message() << h << " style " << style << " '" << *s << "'");
        gfx::Pixels p;
        p.resize(120, 120);
        // The pen stands well inside the picture, so ink that strays left of or above the cell
        // shows up in the box and is not hidden by the picture's edge.
        gfx::draw_text(p, whole(p), 30, 20, f, s, 1, kInk);
        const win::RECT box = ink_box(p);
        ASSERT_LT(box.left, box.right) << "nothing drawn";
        EXPECT_GE(box.top, 20);
        EXPECT_LE(box.bottom, 20 + m.height);
        // Left bearings reach back a little; slanted tops lean out by a
        // fifth of the ascent, slanted descenders back by a fifth of the
        // descent.
        EXPECT_GE(box.left, 30 - 1 - m.ascent / 10 - (italic ? m.descent / 4 + 1 : 0));
        // The quarter is an integer division with room to spare: at ascent 13 a lean of a fifth is
        // 2.6 columns and 13 / 4 allows 3, besides the one column any style may reach beyond its
        // advance.
        EXPECT_LE(box.right, 30 + gfx::text_width(f, s, 1) + 1 + (italic ? m.ascent / 4 : 0));
      }
    }
  }
}

TEST(GfxFont, InkIsTheColourBlendedByCoverage) {
  for (int h : {12, 16, 24}) {
    SCOPED_TRACE(h);
    // Bold, so that the stems are thick enough to cover whole pixels even at height 12.
    const gfx::Pixels p = drawn(font_of(h, true), "Hello, Sablo\xAE");
    int full = 0, partial = 0;
    for (uint32_t v : p.px) {
      if (v == kWhite) continue;
      const int a = coverage_of(v);
      ASSERT_GE(a, 0) << std::hex << v << " is no blend of the ink over white";
      (a == 255 ? full : partial) += 1;
    }
    EXPECT_GT(full, 10) << "stems cover whole pixels: the text is in its colour";
    EXPECT_GT(partial, 10) << "edges are anti-aliased";
  }
  // Over another colour the same coverage blends toward that colour.
  gfx::Pixels dark;
  dark.resize(60, 30, 0x00000000);
  gfx::draw_text(dark, whole(dark), 5, 5, font_of(16), "H", 1, 0x00FFFFFF);
  const gfx::Pixels light = drawn(font_of(16), "H", 60, 30, 5, 5);
  for (size_t i = 0; i < light.px.size(); ++i) {
    const int a = light.px[i] == kWhite ? 0 : coverage_of(light.px[i]);
    const int b = static_cast<int>(dark.px[i] & 0xFF);  // white over black: the coverage itself
    // The tolerance takes up the rounding in coverage_of; the white-over-black side needs no
    // working back.
    EXPECT_NEAR(a, b, 2) << i;
  }
}

TEST(GfxFont, CapitalsStandOnTheBaselineAndDescendersGoBelow) {
  for (int h : {16, 24, -11}) {
    SCOPED_TRACE(h);
    const gfx::FontSpec f = font_of(h);
    const gfx::FontMetrics m = gfx::font_metrics(f);
    // With the pen at row 0, picture rows are cell rows. The box's bottom is exclusive, so the
    // last inked row is ascent - 1, directly above the baseline.
    EXPECT_EQ(ink_box(drawn(f, "H", 60, 60, 0, 0)).bottom, m.ascent);
    EXPECT_LE(ink_box(drawn(f, "H", 60, 60, 0, 0)).top, m.internal_leading + m.ascent / 4);
    const win::RECT p = ink_box(drawn(f, "p", 60, 60, 0, 0));
    EXPECT_GT(p.bottom, m.ascent);
    EXPECT_LE(p.bottom, m.height);
    EXPECT_GT(ink_box(drawn(f, "x", 60, 60, 0, 0)).top, ink_box(drawn(f, "H", 60, 60, 0, 0)).top)
        << "lower case is shorter";
  }
}

TEST(GfxFont, EachCharacterIsDrawnAtThePenItsPredecessorsLeave) {
  for (int style = 0; style < 3; ++style) {
    const gfx::FontSpec f = font_of(16, style == 1, style == 2);
    SCOPED_TRACE(style);
    const gfx::Pixels one = drawn(f, "K", 200, 30, 5, 3);
    const std::string before = "Wi.";
    // How far the three leading characters move the pen; the K must move by exactly this much.
    const int shift = gfx::text_width(f, before.data(), 3);
    gfx::Pixels after = drawn(f, before + "K", 200, 30, 5, 3);
    // The prefix drawn alone shows where its ink ends, and so from which column on any ink can
    // only belong to the K.
    const gfx::Pixels lead = drawn(f, before, 200, 30, 5, 3);
    // Where only the K can be, it is the lone K moved by the three widths.
    const int from = ink_box(lead).right + 1;
    // Column x is compared with column x - shift of the lone K: with a shift of 30, column 45 must
    // equal column 15. Columns that would fall left of the lone picture must be white.
    for (int y = 0; y < 30; ++y)
      for (int x = from; x < 200; ++x)
        ASSERT_EQ(after.at(x, y), x - shift >= 0 ? one.at(x - shift, y) : kWhite) << x << "," << y;
    // Without this the loop above could pass by comparing nothing but white with white.
    EXPECT_GT(ink_box(after).right, from) << "the K is drawn";
  }
}

TEST(GfxFont, BoldDrawsMoreInkAndWider) {
  const gfx::Pixels normal = drawn(font_of(16), "Sample");
  const gfx::Pixels bold = drawn(font_of(16, true), "Sample");
  // Multiplies before dividing, so the integer arithmetic keeps the margin at a quarter more inked
  // pixels.
  EXPECT_GT(inked(bold), inked(normal) * 5 / 4);
  EXPECT_GT(ink_box(bold).right, ink_box(normal).right) << "bold must be wider";
}

TEST(GfxFont, ItalicLeansRight) {
  const gfx::FontMetrics m = gfx::font_metrics(font_of(30));
  // The leftmost inked column of a row, or -1 for a blank row. The rows chosen below must
  // therefore cross the stem, or the differences would mean nothing.
  auto first_ink = [](const gfx::Pixels& p, int y) {
    for (int x = 0; x < p.width; ++x)
      if (p.at(x, y) != kWhite) return x;
    return -1;
  };
  const gfx::Pixels upright = drawn(font_of(30), "l", 60, 60, 5, 5);
  const gfx::Pixels italic = drawn(font_of(30, false, true), "l", 60, 60, 5, 5);
  const int top = 5 + m.internal_leading + 1;
  // The baseline row itself is 5 + ascent, so this is the last row of the stem.
  const int bottom = 5 + m.ascent - 1;
  EXPECT_LE(std::abs(first_ink(upright, top) - first_ink(upright, bottom)), 1) << "an upright stem";
  EXPECT_GE(first_ink(italic, top) - first_ink(italic, bottom), 3) << "the top leans right";
}

TEST(GfxFont, UnderlineAndStrikeoutRunTheTextsWidth) {
  for (int h : {10, 16, 33, -11}) {
    SCOPED_TRACE(h);
    gfx::FontSpec f = font_of(h);
    const gfx::FontMetrics m = gfx::font_metrics(f);
    // Two spaces leave no ink of their own, so the ink box measures the line alone.
    const int w = gfx::text_width(f, "  ", 2);
    f.underline = true;
    gfx::Pixels p = drawn(f, "  ", 100, 100, 10, 10);
    const win::RECT u = ink_box(p);
    EXPECT_EQ(u.left, 10);
    EXPECT_EQ(u.right, 10 + w);
    EXPECT_EQ(u.top, 10 + m.underline_top);
    EXPECT_EQ(u.bottom, 10 + m.underline_top + m.underline_rows);
    // Lines are drawn in the plain ink without blending, unlike glyph edges.
    for (int x = 10; x < 10 + w; ++x) EXPECT_EQ(p.at(x, u.top), kInk) << "a solid line";

    // Only one decoration at a time, or the box would span both lines.
    f.underline = false;
    f.strikeout = true;
    p = drawn(f, "  ", 100, 100, 10, 10);
    const win::RECT s = ink_box(p);
    EXPECT_EQ(s.right - s.left, w);
    EXPECT_EQ(s.bottom - s.top, m.strikeout_rows);
    // Through the lower-case letters: under the top of an "x", above the
    // baseline.
    f.strikeout = false;
    const win::RECT x = ink_box(drawn(f, "x", 100, 100, 10, 10));
    EXPECT_GE(s.top, x.top);
    EXPECT_LE(s.bottom, 10 + m.ascent);
  }
}

TEST(GfxFont, ClipRectangleKeepsOutsideUntouched) {
  const gfx::FontSpec f = font_of(30, true, true);
  gfx::Pixels full;
  full.resize(80, 50);
  gfx::draw_text(full, whole(full), 4, 4, f, "WM", 2, kInk);
  // Guards the comparisons below, which a blank reference would satisfy trivially.
  ASSERT_LT(ink_box(full).left, ink_box(full).right);

  struct Case {
    gfx::Clip clip;
  };
  const Case cases[] = {
      {{win::RECT{0, 0, 14, 50}}},                             // left part only
      {{win::RECT{10, 12, 30, 25}}},                           // a window in the middle
      {{win::RECT{0, 0, 12, 20}, win::RECT{30, 20, 80, 50}}},  // two disjoint pieces
      {{win::RECT{-50, 30, 200, 400}}},                        // reaching past the picture
      {{}},                                                    // nothing
      {{win::RECT{20, 20, 10, 10}}},                           // an empty (inverted) rectangle
  };
  for (const Case& c : cases) {
    gfx::Pixels p;
    p.resize(80, 50);
    gfx::draw_text(p, c.clip, 4, 4, f, "WM", 2, kInk);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 80; ++x) {
        bool inside = false;
        // A pixel counts when any rectangle holds it, with right and bottom exclusive. An empty
        // list and an inverted rectangle hold no pixel, so those two cases expect a white picture.
        // Inside, the pixel must equal the unclipped drawing: clipping may not alter coverage.
        for (const win::RECT& r : c.clip)
          inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        ASSERT_EQ(p.at(x, y), inside ? full.at(x, y) : kWhite) << x << "," << y;
      }
  }
}

TEST(GfxFont, DrawingPastThePictureEdgesStaysInside) {
  // Positions around and beyond every edge; ASan reports any stray write.
  const int positions[][2] = {{-7, -9}, {-100, 3}, {3, -40}, {15, 12}, {18, 3},
                              {2, 14},  {400, 5},  {5, 400}, {-2000000000, 0},
                              {2000000000, 2000000000}, {-2000000000, -2000000000}};
  // The first four characters serve the comparison with the reference; the 255 bytes after them
  // are only used to provoke stray writes.
  std::string all = "Wgj|";
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (int h : {10, 25, 400}) {
    gfx::FontSpec f = font_of(h, true, true);
    f.underline = f.strikeout = true;
    // A reference picture big enough for everything, seen through a window.
    gfx::Pixels big;
    big.resize(1200, 1200);
    gfx::draw_text(big, whole(big), 400, 400, f, all.data(), 4, kInk);
    for (const auto& pos : positions) {
      SCOPED_TRACE(testing::Message() << h << " at " << pos[0] << "," << pos[1]);
      gfx::Pixels p;
      p.resize(20, 16);
      // Far larger than the 20 x 16 picture, so draw_text has to limit itself to the picture and
      // cannot lean on the clip.
      const gfx::Clip clip{win::RECT{-1000, -1000, 1000, 1000}};
      gfx::draw_text(p, clip, pos[0], pos[1], f, all.data(), static_cast<int>(all.size()), kInk);
      EXPECT_EQ(p.px.size(), 20u * 16u);
      // Relies on resize refilling with white even when the size stays the same; ink left from the
      // long string would break the comparison.
      p.resize(20, 16);
      gfx::draw_text(p, clip, pos[0], pos[1], f, all.data(), 4, kInk);
      // What lands in the picture is the matching piece of the whole drawing.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
          // Maps a picture pixel to the reference, whose pen stood at (400, 400): with the pen at
          // -7, column 0 shows column 407. A position outside the reference must be white.
          const int64_t bx = int64_t{x} - pos[0] + 400;
          const int64_t by = int64_t{y} - pos[1] + 400;
          const uint32_t want =
              bx >= 0 && bx < 1200 && by >= 0 && by < 1200 ? big.at(int(bx), int(by)) : kWhite;
          ASSERT_EQ(p.at(x, y), want) << x << "," << y;
        }
    }
  }
}

TEST(GfxFont, LargeGlyphsSeenInPartsMatchTheWholeGlyph) {
  // Glyphs this large are rendered for each drawing, only where they can be
  // seen; every part must be the matching part of the whole.
  const gfx::FontSpec f = font_of(420, false, true);
  const gfx::FontMetrics m = gfx::font_metrics(f);
  // Adds room for the slanted top of the last letter to lean out past its advance: at height 420
  // the ascent is 335, so 111 columns.
  const int w = gfx::text_width(f, "&g", 2) + m.ascent / 3;
  gfx::Pixels full;
  full.resize(w, m.height);
  gfx::draw_text(full, whole(full), 0, 0, f, "&g", 2, kInk);
  ASSERT_GT(inked(full), 1000);
  // The top left corner, a piece from the middle, the bottom right corner, and a strip three
  // columns wide over the full height.
  const win::RECT windows[] = {{0, 0, 37, 29}, {101, 203, 160, 290}, {w - 40, m.height - 50, w, m.height},
                               {w / 2, 0, w / 2 + 3, m.height}};
  for (const win::RECT& r : windows) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << " to " << r.right << "," << r.bottom);
    gfx::Pixels part;
    // As large as the full picture, so both use the same coordinates and only the clip differs.
    part.resize(w, m.height);
    gfx::draw_text(part, {r}, 0, 0, f, "&g", 2, kInk);
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ASSERT_EQ(part.at(x, y), inside ? full.at(x, y) : kWhite) << x << "," << y;
      }
  }
}

TEST(GfxFont, EmptyInputsDrawNothing) {
  gfx::Pixels p;
  p.resize(30, 30);
  gfx::draw_text(p, whole(p), 0, 0, font_of(16), nullptr, 3, kInk);
  gfx::draw_text(p, whole(p), 0, 0, font_of(16), "A", 0, kInk);
  gfx::draw_text(p, whole(p), 0, 0, font_of(16), "A", -1, kInk);
  // Left not below right is ink_box's sign for a picture without ink, so none of the three calls
  // may have drawn.
  EXPECT_GE(ink_box(p).left, ink_box(p).right);
  gfx::Pixels none;
  // The clip covers 30 x 30 but the picture has no pixels; drawing may neither write to it nor
  // make it grow.
  gfx::draw_text(none, whole(p), 0, 0, font_of(16), "A", 1, kInk);
  EXPECT_TRUE(none.px.empty());
}

// ---------------------------------------------------------------- the character set

namespace {
// The same size and pen for each character, so two characters have equal vectors exactly when they
// look alike; the vector also serves as a map key.
std::vector<uint32_t> glyph_picture(const gfx::FontSpec& f, unsigned char ch) {
  const char c = static_cast<char>(ch);
  return drawn(f, std::string(1, c), 60, 40, 10, 5).px;
}
}  // namespace

TEST(GfxFont, EveryCharacterOfWindows1252HasItsOwnGlyph) {
  // Bytes without a character, the soft hyphen (drawn as a hyphen) and the
  // blanks aside, and the pairs the fixed-pitch face draws alike: its low
  // single quote is its comma, its en and em dash fill the same cell.
  const std::set<int> skip = {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xAD, 0xA0};
  // Only the later code of each pair is listed, since the loop goes upwards and the first of a
  // pair is still new: 0x82 repeats the comma at 0x2C, and 0x97 repeats 0x96.
  const std::map<gfx::Family, std::set<int>> alike = {{gfx::Family::sans, {}},
                                                      {gfx::Family::mono, {0x82, 0x97}}};
  for (gfx::Family family : {gfx::Family::sans, gfx::Family::mono}) {
    const gfx::FontSpec f = font_of(16, false, false, family);
    SCOPED_TRACE(int(family));
    const std::vector<uint32_t> blank = glyph_picture(f, ' ');
    const std::vector<uint32_t> missing = glyph_picture(f, 0x81);
    std::map<std::vector<uint32_t>, int> seen;
    for (int c = 0x21; c <= 0xFF; ++c) {
      if (c == 0x7F || skip.count(c)) continue;
      const std::vector<uint32_t> pic = glyph_picture(f, static_cast<unsigned char>(c));
      EXPECT_NE(pic, blank) << std::hex << c << " draws nothing";
      EXPECT_NE(pic, missing) << std::hex << c << " draws the missing glyph";
      // When the picture is already known, emplace leaves the map alone and returns the earlier
      // entry, so the message can name the character it looks like.
      const auto [it, fresh] = seen.emplace(pic, c);
      EXPECT_EQ(fresh, !alike.at(family).count(c)) << std::hex << c << " looks like " << it->second;
    }
  }
}

TEST(GfxFont, BytesWithoutACharacterDrawTheMissingGlyphBox) {
  const gfx::FontSpec f = font_of(20);
  const std::vector<uint32_t> box = glyph_picture(f, 0x81);
  const std::vector<uint32_t> blank = glyph_picture(f, ' ');
  for (uint32_t v : blank) EXPECT_EQ(v, kWhite);
  EXPECT_EQ(glyph_picture(f, 0xA0), blank) << "a no-break space is blank";
  EXPECT_NE(box, blank);
  // Tab, carriage return and zero are here too: draw_text gives control bytes no layout meaning
  // and draws them as the box.
  for (int c : {0x00, 0x01, 0x09, 0x0D, 0x1F, 0x7F, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_EQ(glyph_picture(f, static_cast<unsigned char>(c)), box) << std::hex << c;
  // Hollow: a box around white.
  gfx::Pixels p = drawn(f, "\x81", 60, 40, 10, 5);
  const win::RECT r = ink_box(p);
  // Wide enough that the centre tested next lies inside the outline and not on it.
  ASSERT_GT(r.right - r.left, 4);
  EXPECT_EQ(p.at((r.left + r.right) / 2, (r.top + r.bottom) / 2), kWhite);
}

TEST(GfxFont, TheRegisteredSignIsOneCharacterOfItsOwn) {
  const gfx::FontSpec f = font_of(16);
  const std::string text = "Sablo\xAE Exchange";
  // The parts have 5, 1 and 9 bytes, so the sign must count as one character and add just its own
  // width.
  EXPECT_EQ(gfx::text_width(f, text.data(), static_cast<int>(text.size())),
            gfx::text_width(f, "Sablo", 5) + gfx::text_width(f, "\xAE", 1) + gfx::text_width(f, " Exchange", 9));
  EXPECT_NE(glyph_picture(f, 0xAE), glyph_picture(f, 0x81));
  EXPECT_NE(glyph_picture(f, 0xC2), glyph_picture(f, 0x81)) << "\xC2 is a letter (A circumflex), not half of a sign";
}

// ---------------------------------------------------------------- threads

TEST(GfxFont, ThreadsDrawingAtOnceGetThePicturesOneThreadGets) {
  // Sizes no other test uses, so that the threads also race to make them.
  struct Job {
    gfx::FontSpec font;
    std::string text;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 12; ++i)
    jobs.push_back({font_of(41 + i * 3, i % 2, i % 3 == 0, static_cast<gfx::Family>(i % 3)),
                    "Thread " + std::to_string(i) + " \xAE\xE9 WMgj"});
  jobs.push_back({font_of(200), "W"});  // large enough to be rendered for each drawing
  constexpr int kThreads = 8;
  // Sized before any thread starts, and each thread appends only to its own entry, so no lock is
  // needed; the main thread reads them after the joins.
  std::vector<std::vector<gfx::Pixels>> results(kThreads);
  std::vector<std::vector<int>> widths(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      for (size_t k = 0; k < jobs.size(); ++k) {
        // Each thread starts at a different job, so different fonts are being made at the same
        // moment while the threads still meet on each one.
        const Job& j = jobs[(k + static_cast<size_t>(t)) % jobs.size()];
        widths[t].push_back(gfx::text_width(j.font, j.text.data(), static_cast<int>(j.text.size())));
        results[t].push_back(drawn(j.font, j.text, 300, 90, 3, 2));
      }
    });
  for (std::thread& th : threads) th.join();
  for (size_t k = 0; k < jobs.size(); ++k) {
    const Job& j = jobs[k];
    // The reference is drawn after all threads have ended, so it shows what a single thread gets.
    const gfx::Pixels alone = drawn(j.font, j.text, 300, 90, 3, 2);
    const int width = gfx::text_width(j.font, j.text.data(), static_cast<int>(j.text.size()));
    // Equal pictures prove nothing if both are blank.
    EXPECT_GT(inked(alone), 0);
    for (int t = 0; t < kThreads; ++t) {
      // Undoes the rotation: thread t did job k at position k - t, modulo the 13 jobs. For job 1
      // and thread 3 that is (1 + 13 - 3) % 13 = 11, and indeed (11 + 3) % 13 = 1. The size is
      // added first so that the unsigned subtraction cannot wrap.
      const size_t at = (k + jobs.size() - static_cast<size_t>(t) % jobs.size()) % jobs.size();
      EXPECT_EQ(results[t][at].px, alone.px) << "job " << k << " thread " << t;
      EXPECT_EQ(widths[t][at], width) << "job " << k << " thread " << t;
    }
  }
}
