// Package texts, locations, the UGS text and the standard-cost level.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <seedsales/units.h>
#include <seedstock/rules.h>

namespace {

using namespace seedstock::rules;

// The seed sales stand-in's reader, as the library hands it over.
std::string parse(const std::string& q, int32_t& count, std::string& containers) {
  const seedsales::units::Pack p = seedsales::units::parse_pack(q);
  // The count is written only when the pack has one, so without it the caller's value stays. The
  // containers are overwritten either way.
  if (p.count) count = p.count;
  containers = p.containers;
  return p.quantity_unit;
}

// Runs normalize_howpak with the reader above; `on` set to false switches the rewriting off.
std::string normal(const std::string& t, bool on = true) { return normalize_howpak(t, on, parse); }

// Plurals and other spellings fold into one word, whatever the letter case. BKT gives Bulk, not
// Bucket; only the full word BUCKET does that.
TEST(ContainerWords, TheTableThenPackedWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"BAGS", "Bag"},      {"SACK", "Bag"},       {"bg", "Bag"},       {"PAIL", "Pail"},
      {"CANS", "Can"},      {"FOILPAK", "Foilpack"}, {"PACKAGES", "Package"}, {"PACKET", "Pack"},
      {"PROBOX", "Probox"}, {"BOXES", "Box"},      {"CARTON", "Ctn"},   {"CTN", "Ctn"},
      {"TUBS", "Tub"},      {"EA", "Each"},        {"UNITS", "Unit"},   {"BINS", "Bin"},
      {"TOTE", "Tote"},     {"BUCKET", "Bucket"},  {"FOIL", "Foil"},    {"POUCH", "Pouch"},
      {"MINI", "Mini"},     {"BKT", "Bulk"},       {"BLK", "Bulk"},     {"ENVELOPE", "Envelope"},
      {"CUBIT", "Cubit"},   {"CRATE", "Crate"},    {"jug", "Jug"},
  };
  for (const auto& [word, result] : cases) EXPECT_EQ(container_word(word), result) << word;
}

// A text reads as pack, ":" location, ";" second pack. Only the first pack is rewritten: "BAG;2
// BAG;3 BAG" keeps "2 BAG" as typed and drops the third. A location found after the second pack
// moves in front of the ";". A leading "1/" goes while "4/" stays, and "EA" disappears.
TEST(NormalizeHowpak, Shapes) {
  // Ten characters more than the 50 that a location keeps.
  const std::string place60(60, 'p');
  const std::pair<std::string, std::string> cases[] = {
      {"50 LB BAGS", "50 Lb Bag"},
      {"50 lb sack:North", "50 Lb Bag:North"},
      {"50 LB BAG:", "50 Lb Bag"},
      {"10 PACKET", "10 Pack"},
      {"BKT", "Bulk"},
      {"2 CARTON", "2 Ctn"},
      {"EA", ""},
      {"5 EA", "5"},
      {"CRATE", "Crate"},
      {":", ""},
      {":Warehouse 3", ":Warehouse 3"},
      {"  E 5 :North;2 Bag", "E 5:North;2 Bag"},
      {"u 5", "u 5"},
      {"1/50 LB BAG", "50 Lb Bag"},
      {"4/50 LB BAG", "4/50 Lb Bag"},
      {"BAG:" + place60, "Bag:" + std::string(50, 'p')},
      {"BAG;2 BAG;3 BAG", "Bag;2 BAG"},
      {"50 LB BAG;10 BAG:South", "50 Lb Bag:South;10 BAG"},
      {"1,000 SEEDS ENV", "1000 S Envelope"},
      {"80 SEED POUCH", "80 S Pouch"},
      {"0050 LB", "50 Lb"},
      {"50-LB  BAG", "50 Lb Bag"},
      {"", ""},
      {"\xC3" "50 LB", "\xC3" "50 LB"},
  };
  for (const auto& [text, result] : cases) {
    EXPECT_EQ(normal(text), result) << text;
    // Normalizing a finished text must change nothing, so a text can pass through again without
    // drifting.
    EXPECT_EQ(normal(normal(text)), normal(text)) << "twice: " << text;
  }
  // Switched off: only the trailing ":" and the leading blanks go.
  EXPECT_EQ(normal("  50 lb sack:", false), "50 lb sack");
  EXPECT_EQ(normal(":", false), "");
}

TEST(NormalizeHowpak, LongAndOddTexts) {
  // Long runs of separators, a byte outside ASCII and a number too long for any integer type: the
  // result must stay within 199 characters and be stable even here.
  const std::string texts[] = {std::string(300, 'x'), std::string(300, ':'), std::string(300, ';'),
                               std::string(150, ':') + std::string(150, ';'), "\xFF:;", "5/" + std::string(250, '9')};
  for (const std::string& t : texts) {
    const std::string n = normal(t);
    EXPECT_LE(n.size(), 199u) << t.substr(0, 10);
    EXPECT_EQ(normal(n), n) << t.substr(0, 10);
  }
}

TEST(Locations, BetweenTheColonAndTheSemicolon) {
  EXPECT_EQ(location_of("50 Lb Bag"), "");
  // The first ";" ends the location, so South, which belongs to the second pack, is not returned.
  EXPECT_EQ(location_of("50 Lb Bag:North;2 Bag:South"), "North");
  // Only the first ":" separates; a later one is part of the location.
  EXPECT_EQ(location_of(":A:B"), "A:B");
  EXPECT_EQ(location_of("Bag:"), "");
  // A location of 150 characters is cut to 99.
  EXPECT_EQ(location_of("Bag:" + std::string(150, 'z')).size(), 99u);
}

TEST(UgsText, PartsByFlags) {
  LotNameLists one;
  // Names and values pair up by position. The blank name ends the list, so "Never" with its 9
  // appears in none of the results.
  one.weeds = {{"Pigweed", "Dock", "", "Never"}, {"3", "1", "", "9"}};
  one.noxious = {{"FOXTAIL"}, {"2"}};
  LotNameLists two;
  two.third = {{"quack"}, {"5"}};
  const std::string list = "PIGWEED,FOXTAIL";
  struct Case {
    uint32_t flags;
    const char* text;
  } cases[] = {
      {kUgsIn, "Pigweed(3),FOXTAIL(2)"},
      {kUgs62, "Dock(1)"},
      {kUgs68, "quack(5)"},
      {kUgs46, ""},
      {kUgsIn | kUgs46 | kUgs62 | kUgs68, "Pigweed(3),FOXTAIL(2),Dock(1),quack(5)"},
      {0, ""},
  };
  // Both lots feed one text: quack comes from the second. Names on the list match in any letter
  // case and appear under kUgsIn alone, which is why kUgs46 by itself gives nothing for FOXTAIL.
  for (const Case& c : cases) EXPECT_EQ(ugs_text(c.flags, list, {one, two}), c.text) << c.flags;
  // Without a list each name falls back to its own part, and the noxious names come before the
  // other weeds.
  EXPECT_EQ(ugs_text(15, "", {one}), "FOXTAIL(2),Pigweed(3),Dock(1)");
  LotNameLists many;
  // One such lot already makes 409 characters: ten names of 5, fifty of 6 and 59 commas. The limit
  // of 397 therefore has to cut.
  for (int i = 0; i < 60; ++i) {
    many.weeds.names.push_back("W" + std::to_string(i));
    many.weeds.values.push_back("1");
  }
  EXPECT_LE(ugs_text(15, "", {many, many, many}).size(), 397u);
}

TEST(StandardCostLevel, FirstMatchingLevel) {
  // Levels count from 1, and 0 means no match. The blank first level matches nothing, not even an
  // empty text.
  const std::vector<std::string> levels = {"", "FOU,BRE", "CRT"};
  // CRT stands in the third level; one shared code is enough, so STK does not matter.
  EXPECT_EQ(cost_level(levels, "CRT,STK"), 3);
  EXPECT_EQ(cost_level(levels, "BRE"), 2);
  EXPECT_EQ(cost_level(levels, "STK"), 0);
  EXPECT_EQ(cost_level({}, "CRT"), 0);
  EXPECT_EQ(cost_level(levels, ""), 0);
}

}  // namespace
