// The prompt number of a label among a screen definition's labels.
#include <gtest/gtest.h>
#include "screen_exports.h"

namespace {

TEST(LabelPromptTest, ElementNIsTheLabelOfPromptN) {
  // Each \xFF ends one element, so the pair after ZIP leaves element 3 empty and CITY is 4. The
  // literal is split there because C is a hex digit and would be read into the escape.
  const char* labels = "NAME\xFFZIP\xFF\xFF" "CITY\xFF";
  struct Case {
    const char* label;
    uint16_t prompt;
  } cases[] = {
      {"NAME", 1}, {"ZIP", 2}, {"CITY", 4}, {"zip", 0}, {"ZI", 0}, {"ZIPS", 0}, {"", 0}, {"STATE", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(screen::scrn_label_prompt(labels, c.label), c.prompt) << c.label;
  EXPECT_EQ(screen::scrn_label_prompt(nullptr, "NAME"), 0);
  EXPECT_EQ(screen::scrn_label_prompt("", "NAME"), 0);
  EXPECT_EQ(screen::scrn_label_prompt("NAME", nullptr), 0);
}

}  // namespace
