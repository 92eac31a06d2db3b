// Hot spots: the option parser, the value put into the field being edited,
// and the actions (drill-down, pop-up, prompt help, run) against databases
// opened into the library slots and the call fixture libraries.
#include <cstring>
#include <string>
#include <vector>
#include <keyin/keyin.h>
#include <win/gdi.h>
#include <win/system.h>
#include "calls_fixture.h"
#include "error_exports.h"
#include "error_internal.h"
#include "field_exports.h"
#include "hotspots.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace {
using error::HotAction;

// Follows a hot spot's text from its parsing to its effect on the screen. The parser is checked
// alone against tables; the fixtures then place a text in the screen's state through click, run
// do_hotdata, and read the outcome from the edited text, the screen record, the flags, the event
// or the names left by a called library. Two databases are open, and the one that does not own the
// data record is selected, so that each teardown can check that the selection was put back. The
// pop-up tests add a bitmap to draw on and read the drawn lines back.
struct ParseCase {
  const char* name;
  const char* text;
  std::string value;
  HotAction action;
  std::string argument;
  const char* flags;  // k a o t s: keep, append, once, toggle, sort
};

// The letters come out in this fixed order whatever the order in the text, so an expected string
// in the table has to be written as "kt" or "ts", not the other way round.
std::string flags_of(const error::HotSpot& h) {
  std::string f;
  if (h.keep) f += 'k';
  if (h.append) f += 'a';
  if (h.once) f += 'o';
  if (h.toggle) f += 't';
  if (h.sort) f += 's';
  return f;
}

TEST(HotSpotParseTest, SplitsValueAndOptions) {
  // A comma ends an option only when a word the parser accepts there follows: "ab, sort" stops at
  // ab, while "ab,cd" stays whole. In appendwith=\,,toggle the escaped comma is the separator and
  // the next one ends the option. In a pop-up a backslash breaks the line, except before a comma,
  // which it keeps as text. When several actions are given, the last one stays.
  const ParseCase cases[] = {
      {"no options", "DRM", "DRM", HotAction::VALUE, "", ""},
      {"status code", "DRM;appendwith=\\,,toggle,sort", "DRM", HotAction::LIST, ",", "ts"},
      {"escaped semicolon", "a\\;b;once", "a;b", HotAction::VALUE, "", "o"},
      {"separator of several characters", "X;appendwith= \\, ,sort", "X", HotAction::LIST, " , ", "s"},
      {"comma before a blank and sort ends", "X;instead=ab, sort", "X", HotAction::INSTEAD, "ab", "s"},
      {"comma before other text belongs to it", "X;instead=ab,cd", "X", HotAction::INSTEAD, "ab,cd", ""},
      {"comma before keep belongs to it", "X;toggle,keep", "X", HotAction::VALUE, "", "t"},
      {"backslashes removed from instead", "X;instead=a\\b", "X", HotAction::INSTEAD, "ab", ""},
      {"dd keeps its comma before a digit", "X;DD=CUSTOMER,123", "X", HotAction::DRILL_DOWN, "CUSTOMER,123", ""},
      {"dd drops its comma before other text", "X;DD=CUSTOMER,ab", "X", HotAction::DRILL_DOWN, "CUSTOMER", ""},
      {"help keeps one inner comma", "X;help=SCR,LABEL\\,more", "X", HotAction::HELP, "SCR,LABEL", ""},
      {"the last action decides", "X;popup=hi,DD=LOOK,5,run=PROG", "X", HotAction::RUN, "PROG", ""},
      {"a comma before an unknown word belongs to the option", "X;keep,bogus,toggle", "X", HotAction::VALUE, "", "kt"},
      {"an unknown option first", "X;bogus,toggle", "X", HotAction::VALUE, "", ""},
      {"leading blanks and tabs skipped", "X; \tonce", "X", HotAction::VALUE, "", "o"},
      {"popup lines", "X;popup=one\\two\\, three", "X", HotAction::POPUP, "one\xFEtwo, three", ""},
      {"bitmap is no action", "X;bitmap=pic,2", "X", HotAction::VALUE, "", ""},
      {"a lone backslash at the end", "X\\", "X\\", HotAction::VALUE, "", ""},
      {"a lone backslash in an option", "X;instead=a\\", "X", HotAction::INSTEAD, "a", ""},
      {"entrypoint without its parenthesis", "X;run=ENTRYPOINT(LIB,E", "X", HotAction::RUN, "ENTRYPOINT(LIB,E", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const error::HotSpot h = error::parse_hot_spot(c.text);
    EXPECT_EQ(h.value, c.value);
    EXPECT_EQ(int(h.action), int(c.action));
    EXPECT_EQ(h.argument, c.argument);
    EXPECT_EQ(flags_of(h), c.flags);
  }
}

TEST(HotSpotParseTest, OnlyTheFirst799CharactersAreUsed) {
  const std::string text = std::string(790, 'v') + ";instead=" + std::string(100, 'i');
  const error::HotSpot h = error::parse_hot_spot(text);
  EXPECT_EQ(h.value.size(), 790u);
  // The sum is 0: 790 characters of value, the semicolon and the eight of "instead=" fill the 799
  // exactly, so the option is recognised but none of its text is left.
  EXPECT_EQ(h.argument.size(), 799u - 790 - 1 - 8);
}

class HotSpotTest : public calls::CallsTest {
 protected:
  void SetUp() override {
    CallsTest::SetUp();
    // Makes the two callee libraries available in the data directory for the run= tests, which
    // name them as CALLEE_A or callee_a.
    calls::link_libraries(data, {"callee_a", "callee_b"});
    slot = open("A.APL");
    other = open("B.APL");
    // The data record below belongs to slot while other is the selected database. An action that
    // switches to slot and does not switch back is caught by the check in TearDown.
    storehub::storehub_select(other);
    PWS* p = env.pws();
    p->data_record = record::rec_new(slot, 1);
    ASSERT_NE(p->data_record, nullptr);
    // Field 3, row 1 is the element that stored() reads, so the two places have to change
    // together.
    p->field = 3;
    p->row = 1;
  }
  void TearDown() override {
    // The fixture owns both modules and releases them here. Clearing the pointers keeps the
    // screen's state from referring to freed memory during the base teardown.
    PWS* p = env.pws();
    if (p->hot_spot) nucleus::fremod(p->hot_spot);
    p->hot_spot = nullptr;
    if (p->data_record) nucleus::fremod(p->data_record);
    p->data_record = nullptr;
    EXPECT_EQ(storehub::storehub_current(), other) << "the current database is selected again";
    CallsTest::TearDown();
  }
  // Clicks hot spot `text` on a field holding `field_text`.
  uint16_t click(const std::string& text, const std::string& field_text = "", int16_t mode = 0) {
    // The previous hot spot is released first, so a test may click as often as it likes. Flag word
    // 0 is cleared before the call, which lets a test compare the whole word with what this one
    // click set. The result is 1 when the box is to be drawn again.
    PWS* p = env.pws();
    if (p->hot_spot) nucleus::fremod(p->hot_spot);
    p->hot_spot = nucleus::getmod(int32_t(text.size() + 1));
    std::memcpy(p->hot_spot->data, text.c_str(), text.size() + 1);
    std::strcpy(p->gkout, field_text.c_str());
    p->flags[0] = 0;
    return error::do_hotdata(mode);
  }
  // The element, up to the next one's mark.
  std::string stored() {
    // With a null record the field comes from the screen record. The element may be followed by
    // others, so the copy stops at 0xFF or at the terminator.
    const char* t = field::fld_get(nullptr, 3, 1);
    return std::string(t, std::strcspn(t, "\xFF"));
  }
  uint16_t slot = 0, other = 0;
};

TEST_F(HotSpotTest, AValueGoesIntoTheFieldBeingEdited) {
  // With this text a click on DRM turns "CRT,HIQ" into "CRT,DRM,HIQ", and a click on that result
  // gives "CRT,HIQ" again: the separator goes in and out with the code, and sorting decides its
  // place.
  const std::string status = "DRM;appendwith=\\,,toggle,sort";
  struct Case {
    const char* name;
    std::string hot, before, after;
  } cases[] = {
      {"added in order", status, "CRT,HIQ", "CRT,DRM,HIQ"},
      {"removed again", status, "CRT,DRM,HIQ", "CRT,HIQ"},
      {"removed at the start", status, "DRM,HIQ", "HIQ"},
      {"removed when alone", status, "DRM", ""},
      {"an empty field takes the value", status, "", "DRM"},
      {"once and present", "HIQ;once", "CRT,HIQ", "CRT,HIQ"},
      {"once and absent appends", "HIQ;once", "CRT", "CRTHIQ"},
      {"instead with one letter", "Yes;instead=Y", "N", "Y"},
      {"a plain value replaces", "NEW", "OLD", "NEW"},
      {"a plain toggle appends when absent", "AB;toggle", "X", "XAB"},
      {"a plain toggle removes when present", "AB;toggle", "XABY", "XY"},
      {"instead toggle without append replaces", "Q;instead=Z,toggle", "abc", "Z"},
      {"instead toggle with append appends", "Q;append,instead=Z,toggle", "abc", "abcZ"},
      {"append after instead belongs to its text", "Q;instead=Z,append", "abc", "Z,append"},
      {"append with a separator", "C;appendwith=/", "A/B", "A/B/C"},
      {"sort by comparison", "b;appendwith=\\,,sort", "c,a", "a,b,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(click(c.hot, c.before), 0);
    EXPECT_STREQ(env.pws()->gkout, c.after.c_str());
    EXPECT_EQ(stored(), c.after) << "the screen record holds the same";
    EXPECT_EQ(env.pws()->flags[0], F0_NOT_CHANGED | F0_STAY);
  }
}

TEST_F(HotSpotTest, ModeOneChangesNoField) {
  // The record and the edited text start out different, so a copy in either direction would show
  // up in the checks below.
  field::fld_put(nullptr, 3, 1, "KEEP ME");
  EXPECT_EQ(click("DRM;appendwith=\\,,toggle,sort", "CRT,HIQ", 1), 0);
  EXPECT_STREQ(env.pws()->gkout, "CRT,HIQ");
  EXPECT_EQ(stored(), "KEEP ME");
  EXPECT_EQ(env.pws()->flags[0], F0_STAY);
}

TEST_F(HotSpotTest, AResultIsCutToTheFieldText) {
  const std::string long_value(3000, 'x');
  // The option lies beyond the 799 characters that are read, so this is a plain value of 799 x
  // that replaces the empty field.
  click(long_value + ";append", "");
  EXPECT_EQ(std::strlen(env.pws()->gkout), 799u) << "the hot spot's text is used up to 799 characters";
}

TEST_F(HotSpotTest, TheFlagWordTwoIsPutBack) {
  PWS* p = env.pws();
  p->flags[2] = F2_BOX_CALL | 0x1;
  click("A");
  EXPECT_EQ(p->flags[2], F2_BOX_CALL | 0x1);
}

TEST_F(HotSpotTest, RunNamingAProgramLeavesItsName) {
  // The program is entered in the selected database. The click names it in lower case, and the
  // name left in arg_text is the upper-case one from the dictionary.
  testkit::add_dictionary_record(other, store::format::KIND_PROGRAM, 4, "PAYROLL");
  EXPECT_EQ(click("x;run=payroll"), 0);
  EXPECT_STREQ(env.pws()->arg_text, "PAYROLL");
  EXPECT_EQ(stored(), "") << "no value is put";
}

TEST_F(HotSpotTest, RunCallsARegisteredEntry) {
  // Tile and entry are registered in slot although other is selected, so the look-up has to reach
  // past the current database.
  add_tile(slot, 7, "CALLEE_A");
  add_entry(slot, 7, "NOTE", 1);
  struct Case {
    const char* name;
    std::string hot, argument;
  } cases[] = {
      {"entrypoint form", "x;run=ENTRYPOINT(CALLEE_A,NOTE,the arg)", "the arg"},
      {"argument cut at 59", "x;run=ENTRYPOINT(CALLEE_A,NOTE," + std::string(80, 'a') + ")", std::string(59, 'a')},
      {"no closing parenthesis", "x;run=ENTRYPOINT(CALLEE_A,NOTE,open", "open"},
      {"library, entry, argument", "x;run=callee_a\\,note\\,plain)", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PWS* p = env.pws();
    // Cleared for each case, so that a case which calls nothing cannot pass on the names left by
    // the one before.
    p->ret_name[0] = p->arg_text[0] = 0;
    p->event = 5;
    click(c.hot);
    EXPECT_STREQ(p->ret_name, "callee_a 7 1");
    EXPECT_EQ(p->arg_text, c.argument);
    EXPECT_EQ(p->event, 5);
    EXPECT_EQ(p->flags[8] & F8_LEFT_MOVE_PLAIN, F8_LEFT_MOVE_PLAIN);
  }
}

TEST_F(HotSpotTest, ARunTargetFoundNowhereDoesNothing) {
  add_tile(slot, 7, "CALLEE_A");
  PWS* p = env.pws();
  p->ret_name[0] = p->arg_text[0] = 0;
  // The targets fail at different points: a name that is no program, an entry that is not
  // registered, in both spellings, and a library that is not registered. In each case the click
  // still returns 0 and leaves both names empty.
  for (const char* hot : {"x;run=NOSUCH", "x;run=ENTRYPOINT(CALLEE_A,MISSING,a)", "x;run=callee_a\\,missing\\,a",
                          "x;run=ENTRYPOINT(NOLIB,NOTE,a)"}) {
    EXPECT_EQ(click(hot), 0) << hot;
    EXPECT_STREQ(p->ret_name, "") << hot;
    EXPECT_STREQ(p->arg_text, "") << hot;
  }
}

TEST_F(HotSpotTest, AnEscapeDuringTheEntryEndsTheScreensEvent) {
  add_tile(slot, 7, "CALLEE_A");
  add_entry(slot, 7, "NOTE", 1);
  PWS* p = env.pws();
  // The escape is planted before the click rather than typed during the call. It has to be used
  // up, leaving 0, so that the screen does not meet it again afterwards.
  p->alt_char = 27;
  p->event = 5;
  click("x;run=ENTRYPOINT(CALLEE_A,NOTE,a)");
  EXPECT_EQ(p->alt_char, 0);
  EXPECT_EQ(p->event, 5) << "the event is restored after the run";
}

TEST_F(HotSpotTest, DrillDownHandsNameAndIdAndPutsTheFieldBack) {
  PWS* p = env.pws();
  // A starting value of 9 shows that the click writes the id. The second click carries no id and
  // has to give 0, not the 1234 left by the first.
  p->relation = 9;
  click("x;DD=CUSTLOOK,1234", "typed");
  EXPECT_EQ(p->relation, 1234u);
  EXPECT_STREQ(p->gkout, "typed");
  click("x;DD=CUSTLOOK", "typed");
  EXPECT_EQ(p->relation, 0u);
  EXPECT_EQ(stored(), "");
}

TEST_F(HotSpotTest, TheKeptModuleIsRenewedWhenTheBoxIsToBeDrawnAgain) {
  PWS* p = env.pws();
  error::ini_G_error();
  auto* block = reinterpret_cast<error::MESSAGE_BLOCK*>(p->gblocks[zan::GB_ERROR]);
  ASSERT_NE(block, nullptr);
  // Six bytes hold "state" and its terminator. Once stored in the block the module may be replaced
  // by a copy during a click, so the test reads and frees it through block->kept and does not use
  // this pointer again.
  MMD* kept = nucleus::getmod(6);
  std::memcpy(kept->data, "state", 6);
  block->kept = kept;
  struct Case {
    const char* hot;
    uint16_t result;
  } cases[] = {{"x;keep", 1}, {"x;run=NOWHERE", 1}, {"plain", 0}, {"x;appendwith=\\,", 0}};
  for (const Case& c : cases) {
    // While a module is kept, keep and run both ask for the redraw, even though the run target is
    // found nowhere; putting a value does not. The content has to survive either way.
    EXPECT_EQ(click(c.hot), c.result) << c.hot;
    ASSERT_NE(block->kept, nullptr) << c.hot;
    EXPECT_STREQ(block->kept->data, "state") << c.hot;
  }
  nucleus::fremod(block->kept);
  block->kept = nullptr;
  EXPECT_EQ(click("x;keep"), 1) << "keep alone asks for the redraw";
  EXPECT_EQ(click("x;DD=LOOK"), 0) << "no kept module, no copy";
}

// Pop-ups draw a box on the screen's back buffer.
class HotSpotPopupTest : public HotSpotTest {
 protected:
  void SetUp() override {
    HotSpotTest::SetUp();
    win::HDC screen_dc = win::GetDC(nullptr);
    dc_ = win::CreateCompatibleDC(screen_dc);
    bitmap_ = win::CreateCompatibleBitmap(screen_dc, 800, 600);
    win::ReleaseDC(nullptr, screen_dc);
    // The bitmap that was selected before is remembered because GDI does not delete a bitmap while
    // it is selected into a device context. TearDown therefore selects the old one back before
    // deleting this one.
    old_ = win::SelectObject(dc_, bitmap_);
    PWS* p = env.pws();
    p->draw_dc = dc_;
    p->client_size[0] = 800;
    p->client_size[1] = 600;
    // The record of drawn lines outlives a test, so it is emptied at both ends to keep one test's
    // lines out of another's.
    keyin::clear_drawn_lines();
  }
  void TearDown() override {
    PWS* p = env.pws();
    EXPECT_EQ(p->msgbox, nullptr) << "the pop-up's box is gone";
    EXPECT_EQ(p->modal_depth, 0);
    // Taken from the screen's state before the context is deleted, so the base teardown does not
    // find a dead handle there.
    p->draw_dc = nullptr;
    win::SelectObject(dc_, old_);
    win::DeleteObject(bitmap_);
    win::DeleteDC(dc_);
    keyin::clear_drawn_lines();
    HotSpotTest::TearDown();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& l : keyin::drawn_lines()) out.push_back(l.text);
    return out;
  }
  // A screen definition record named `name` with prompt labels and help texts.
  void add_screen(uint16_t db, const char* name, const std::string& labels, const std::string& helps) {
    namespace fmt = store::format;
    MMD* r = record::rec_new(db, 1);
    const uint16_t kind = fmt::KIND_SCREEN, zero = 0, number = 3;
    field::fld_put(r, fmt::kDictKind, 2, &kind);
    field::fld_put(r, fmt::kDictOwner, 2, &zero);
    field::fld_put(r, fmt::kDictNumber, 2, &number);
    field::fld_put(r, fmt::kDictName, 0, name);
    // Labels and help texts are parallel lists with 0xFF between their elements: the help for a
    // prompt is the element at the same position as its label.
    field::fld_put(r, 22, 0, labels.c_str());
    field::fld_put(r, 18, 0, helps.c_str());
    EXPECT_NE(record::rec_write(db, r), 0u);
    nucleus::fremod(r);
  }
  win::HDC dc_{};
  win::HBITMAP bitmap_{};
  win::HGDIOBJ old_{};
};

TEST_F(HotSpotPopupTest, PopupShowsItsLinesAndKeepAsksForARedraw) {
  // The backslash splits the text into two lines and the escaped comma stays in the second. The 1
  // comes from keep; the same kind of pop-up without it returns 0 below.
  EXPECT_EQ(click("x;keep,popup=first line\\second\\, too", "field"), 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"first line", "second, too"}));
  EXPECT_STREQ(env.pws()->gkout, "field");
  EXPECT_EQ(click("x;popup=once"), 0);
}

TEST_F(HotSpotPopupTest, HelpPopsUpThePromptsHelpFromTheScreenDefinition) {
  // The literals are broken before CITY and city because a hex escape takes in each hex digit that
  // follows, and C is one. ZIP is the second label, so the second help text is shown, split into
  // two lines at 0xFE.
  add_screen(other, "CUSTOMERS", "NAME\xFFZIP\xFF" "CITY", "name help\xFFzip line 1\xFEzip line 2\xFF" "city help");
  click("x;help=customers,ZIP");
  EXPECT_EQ(lines(), (std::vector<std::string>{"zip line 1", "zip line 2"}));
  // Drawn lines add up from click to click. Without this the checks for an empty list would find
  // the two lines of the first pop-up.
  keyin::clear_drawn_lines();
  click("x;help=CUSTOMERS,STATE");
  EXPECT_TRUE(lines().empty()) << "an unknown label pops up nothing";
  click("x;help=NOSCREEN,ZIP");
  EXPECT_TRUE(lines().empty()) << "an unknown screen pops up nothing";
}

}  // namespace
