// The markup helpers of the message box renderer.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "markup.h"

namespace {

using error::prepare_lines;
using Lines = std::vector<std::string>;

TEST(MarkupTest, EveryLineEndMakesTheSameTwoLines) {
  // A hex escape takes in every hex digit after it, so the text after \xFE must not start with 0-9
  // or a-f. The last two texts hold a backslash and a letter between angle brackets, not a control
  // character.
  const char* texts[] = {"one\xFEtwo", "one\rtwo", "one\ntwo", "one<\\r>two", "one<\\n>two"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(prepare_lines(t).lines, (Lines{"one", "two"}));
    // to_elements keeps a single string with 0xFF between the lines, where prepare_lines returns
    // them apart.
    EXPECT_EQ(error::to_elements(t), "one\xFFtwo");
  }
  EXPECT_EQ(prepare_lines("a\r\rb").lines, (Lines{"a", "", "b"})) << "an empty line is kept";
  EXPECT_EQ(prepare_lines("a<\\r").lines, (Lines{"a<\\r"})) << "an unfinished sequence is text";
}

TEST(MarkupTest, RuleLines) {
  // Blanks before the marker and text after it are allowed, as is any case. Other text before it,
  // or a marker cut short, makes an ordinary line.
  const struct {
    const char* line;
    bool rule;
  } cases[] = {{"[LINE]", true}, {"[line]", true}, {"   [Line]", true}, {"[LINE] text", true},
               {"x[LINE]", false}, {"[LIN", false}, {"", false}, {"   ", false}};
  for (const auto& c : cases) EXPECT_EQ(error::is_rule_line(c.line), c.rule) << c.line;
}

TEST(MarkupTest, ScrollMarkers) {
  // scroll is the number of lines kept before the first [SCROLL], and fixed the number kept before
  // [SCROLLSTART]. Marker lines are taken out before counting: in T, [SCROLLSTART], a, b,
  // [SCROLL], c the lines T, a and b give scroll 3, and T alone gives fixed 1.
  const struct {
    const char* name;
    const char* text;
    Lines lines;
    int scroll, fixed;
  } cases[] = {
      {"alone after three lines", "a\rb\rc\r[SCROLL]\rd\re", {"a", "b", "c", "d", "e"}, 3, 0},
      {"any case", "a\r[scroll]\rb", {"a", "b"}, 1, 0},
      {"with text: the marker and one character go", "a\r[SCROLL] b", {"a", "b"}, 1, 0},
      {"only the first counts", "a\r[SCROLL]\rb\r[SCROLL]\rc", {"a", "b", "c"}, 1, 0},
      {"heading kept by SCROLLSTART", "T\r[SCROLLSTART]\ra\rb\r[SCROLL]\rc", {"T", "a", "b", "c"}, 3, 1},
      {"on the last line", "a\rb\r[SCROLL]", {"a", "b"}, 2, 0},
      {"at the very start", "[SCROLL]\ra", {"a"}, 0, 0},
      {"not leading", "a [SCROLL]\rb", {"a [SCROLL]", "b"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const error::PreparedText p = prepare_lines(c.text);
    EXPECT_EQ(p.lines, c.lines);
    EXPECT_EQ(p.scroll_lines, c.scroll);
    EXPECT_EQ(p.scroll_fixed, c.fixed);
  }
}

TEST(MarkupTest, EscapeFieldChars) {
  // Five characters get a backslash: tilde, hash, percent, star and bar. One that already follows
  // a backslash gets no second one, so a text escaped once comes through a second call unchanged.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"~", "\\~"},
      {"Name ~", "Name \\~"},
      {"#%*|~", "\\#\\%\\*\\|\\~"},
      {"a\\~b", "a\\~b"},             // already escaped
      {"\\\\~", "\\\\~"},             // follows a backslash: left as it is
      {"Date ##/##", "Date \\#\\#/\\#\\#"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    error::escape_field_chars(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST(MarkupTest, InsideHotSpot) {
  // In memory each pair of backslashes here is one, so the data reads appendwith=\, and the first
  // find of a backslash and comma lands in the {{hot}} part.
  const std::string t = "x {{hot}}{DRM;appendwith=\\,,toggle} {{Hot}}{A\\,B} {{HOT}}{C\\,D}";
  const struct {
    const char* name;
    size_t at;
    bool inside;
  } cases[] = {
      {"in {{hot}} data", t.find("\\,"), true},
      {"after its closing brace", t.find(" {{Hot}}"), false},
      {"{{Hot}} is not a hot spot", t.find("A\\,") + 1, false},
      {"{{HOT}} is", t.find("C\\,") + 1, true},
      {"first character", 0, false},
      {"past the end", t.size() + 10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(error::inside_hot_spot(t, c.at), c.inside) << c.name;
  EXPECT_FALSE(error::inside_hot_spot("{{hot}}", 7)) << "nothing before the brace";
  // 9 is the length of this text, one past its last character, and still counts as inside the open
  // brace.
  EXPECT_TRUE(error::inside_hot_spot("{{hot}}{a", 9));
  EXPECT_FALSE(error::inside_hot_spot("ab{a", 4)) << "four characters or fewer are not scanned";
}

TEST(MarkupTest, HotSpotCommasGetASecondBackslash) {
  // A backslash before a comma becomes two, but only in the data of a hot spot that
  // inside_hot_spot accepts. The same pair in plain text or after {{Hot}} stays single, and a pair
  // already doubled is not doubled again.
  EXPECT_EQ(error::double_hot_spot_escapes("{{hot}}{DRM;appendwith=\\,,toggle}"),
            "{{hot}}{DRM;appendwith=\\\\,,toggle}");
  EXPECT_EQ(error::double_hot_spot_escapes("a\\, {{Hot}}{x\\,y}"), "a\\, {{Hot}}{x\\,y}");
  EXPECT_EQ(error::double_hot_spot_escapes("{{hot}}{a\\\\,b}"), "{{hot}}{a\\\\,b}") << "an escaped backslash";
  EXPECT_EQ(error::double_hot_spot_escapes("{{hot}}{a\\"), "{{hot}}{a\\") << "a lone backslash at the end";
}

TEST(MarkupTest, EscapeCountAtSignsAndWidth) {
  const struct {
    const char* line;
    int escapes;
  } counts[] = {{"", 0}, {"\\~", 1}, {"\\\\", 1}, {"\\\\\\~", 2}, {"a\\b\\c", 2}, {"\\", 1}};
  // A backslash and the character after it count as one escape, so two backslashes are one, and
  // three with a tilde are two. A backslash with nothing after it still counts.
  for (const auto& c : counts) EXPECT_EQ(error::escape_count(c.line), c.escapes) << c.line;

  EXPECT_EQ(error::escape_at_signs("a@b"), "a\\@b");
  EXPECT_EQ(error::escape_at_signs("@"), "\\@");
  EXPECT_EQ(error::escape_at_signs("a\\@b@@"), "a\\@b\\@\\@");

  // A line with popup in all small or all capital letters is left out of the width, but the
  // mixed-case Popup is measured like other text.
  EXPECT_FALSE(error::counts_for_width("{{hot}}{x;popup}"));
  EXPECT_FALSE(error::counts_for_width("POPUP"));
  EXPECT_TRUE(error::counts_for_width("Popup"));
}

TEST(MarkupTest, OwnSoundAndHotSpotTests) {
  EXPECT_TRUE(error::has_own_sound("{{W=ding}}text"));
  EXPECT_TRUE(error::has_own_sound("{{c=red}} x {{w=chime}}"));
  // W= counts only inside double braces, in either case. Before them, or in a single brace, it is
  // plain text.
  EXPECT_FALSE(error::has_own_sound("W= before {{c=red}}"));
  EXPECT_FALSE(error::has_own_sound("{W=x}"));
  EXPECT_TRUE(error::has_hot_spot("{{hot}}{a}"));
  // Looser than inside_hot_spot, which does not take {{Hot}} for a hot spot.
  EXPECT_TRUE(error::has_hot_spot("{{Hot}}{a}"));
  EXPECT_FALSE(error::has_hot_spot("{hot}"));
}

}  // namespace
