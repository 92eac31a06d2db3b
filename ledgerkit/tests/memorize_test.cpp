// Memorized documents: memorizing, the list with its filters, marks, edits
// and deletions, and the screens opened from it. The list's columns are
// fields of the calling context's screen record, one element a row.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <peer.h>
#include <ledgerkit/ledgerkit.h>
#include <nucleus/late.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <zan/days.h>
#include "asked.h"
#include "screen_exports.h"
#include "screenvals_exports.h"

namespace {

// Fixed fields are addressed by the negative of their end offset: in MEMORIZE, flags is -2,
// occurrences -4, current -6 and next_date, placed at 10 explicitly, -10. Elastic fields and
// relations count from 1 in their own separate sequences unless a number is given, as with kinds
// 69 and run 30.
constexpr const char* kMemorizeSchema = R"(
file 2 NAME
  elastic id
  elastic name
file 3 TJ
  fixed date day 2
  relation source
  relation name
file 4 CD
  elastic number
  elastic check
  elastic memo
  relation tj
file 5 CR
  elastic number
  elastic check
  elastic memo
  relation tj
file 6 GJ
  elastic number
  elastic memo
  relation tj
file 7 PO
  elastic number
  elastic date
  elastic memo
  relation vendor
file 8 PROCESS
  fixed kind flags16 2
  elastic lot
  elastic memo
  elastic kinds 69
  relation run 30
file 9 RUN
  relation journal
file 10 MEMORIZE
  fixed flags       flags16  2
  fixed occurrences u16      2
  fixed current     u16      2
  fixed next_date   day      2 10
  elastic frequency
  elastic description
  relation document
  index by_document document
oneofakind 10 DEFAULTS
)";

// These repeat the file numbers of the schema above and have to change together with it.
constexpr uint16_t kName = 2, kTj = 3, kCd = 4, kCr = 5, kGj = 6, kPo = 7, kProcess = 8, kRun = 9, kMemo = 10;
// A marked cell holds this whole text and an unmarked one is empty; there is no separate yes or no
// value.
constexpr const char* kCheck = "{{b=checkmark,w.16,d.08}}";

uint32_t lo(uint64_t v) { return uint32_t(v); }
uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }

// Copies the text up to the 0xFF byte or the terminating zero, whichever comes first. A null
// record means the calling context's screen record, which is how cell reads the list.
std::string element(MMD* r, int16_t f, uint16_t e) {
  const char* t = field::fld_get(r, f, e);
  return std::string(t, std::strcspn(t, "\xFF"));
}
// For fixed fields the third argument of fld_get is the size in bytes, here 2. The bytes are
// copied with memcpy because the pointer need not be aligned for a 16-bit read.
uint16_t word(MMD* r, int16_t f) {
  uint16_t v;
  std::memcpy(&v, field::fld_get(r, f, 2), 2);
  return v;
}

// records and record_of fill this by position, so the order of the members must match their
// initializer lists. next is a day number, not a formatted date.
struct Memorized {
  uint64_t document;
  std::string frequency, description;
  uint16_t flags, occurrences, current, next;
};

// A test writes documents and MEMORIZE records to the store, loads the list into the screen
// record, then plays the operator by setting cells and the PWS fields for row, field and mouse
// position before calling a handler. Results are read back from the cells, from the stored records
// and from the recorded late calls.
class MemorizeTest : public lktest::AskedTest {
 protected:
  const char* schema() const override { return kMemorizeSchema; }
  void SetUp() override {
    AskedTest::SetUp();
    PWS* p = env.pws();
    // The list needs a record to be loaded into; each test starts with an empty one.
    p->data_record = record::rec_new_buffer();
    // Drops calls recorded earlier, so that messages counts those of the current test only.
    late::clear_recorded();
  }
  void TearDown() override {
    PWS* p = env.pws();
    nucleus::fremod(p->data_record);
    p->data_record = nullptr;
    // Only the test of the saved filters sets screen_rec, so it may be null here. Both pointers
    // are cleared after release, before the base class tears down the environment.
    if (p->screen_rec) nucleus::fremod(p->screen_rec);
    p->screen_rec = nullptr;
    AskedTest::TearDown();
  }

  uint64_t write(MMD* r) {
    const uint64_t id = record::rec_write_release(db, r);  // releases the buffer
    EXPECT_NE(id, 0u);
    return id;
  }
  // Documents other than purchase orders reach a name in two steps: the document links to this
  // journal entry, and the entry's relation 2 links to the name.
  uint64_t journal(uint64_t name) {
    MMD* r = record::rec_new(db, kTj);
    field::fld_put_rel(r, 2, 1, lo(name), hi(name));
    return write(r);
  }
  // A document of `file` with texts in elastic fields 1.. and relation
  // `rel` element 1 linked to `link`.
  uint64_t document(uint16_t file, std::initializer_list<const char*> texts, int16_t rel = 1, uint64_t link = 0) {
    MMD* r = record::rec_new(db, file);
    int16_t f = 1;
    // An empty text still uses up its field number: {"P1", "", "Twine"} puts Twine into field 3,
    // the memo of a purchase order.
    for (const char* t : texts) field::fld_put(r, f++, 1, t);
    // A link of 0 writes no relation at all, which makes a document without a name.
    if (link) field::fld_put_rel(r, rel, 1, lo(link), hi(link));
    return write(r);
  }
  uint64_t memorized(uint64_t doc, const char* frequency = "M", uint16_t current = 1, uint16_t occurrences = 0,
                     const char* description = "", uint16_t flags = 0, uint16_t next = 0) {
    MMD* r = record::rec_new(db, kMemo);
    field::fld_put_rel(r, 1, 1, lo(doc), hi(doc));
    field::fld_put(r, 1, 0, frequency);
    field::fld_put(r, 2, 0, description);
    // Fixed fields are passed by address with their size of 2 where an element number would
    // otherwise stand.
    field::fld_put(r, -2, 2, &flags);
    field::fld_put(r, -4, 2, &occurrences);
    field::fld_put(r, -6, 2, &current);
    field::fld_put(r, -10, 2, &next);
    return write(r);
  }
  std::vector<Memorized> records() {
    std::vector<Memorized> out;
    // Walks the file in record order. An unreadable record ends the walk early, so the count a
    // test checks comes out short.
    for (uint64_t id = record::rec_first_in_file(db, kMemo); id; id = record::rec_next_in_file(db, id, 1)) {
      MMD* r = record::rec_read(db, id);
      if (!r) break;
      out.push_back({field::fld_get_rel(r, 1, 1), element(r, 1, 1), element(r, 2, 1), word(r, -2), word(r, -4),
                     word(r, -6), word(r, -10)});
      nucleus::fremod(r);
    }
    return out;
  }
  Memorized record_of(uint64_t id) {
    MMD* r = record::rec_read(db, id);
    // A missing record gives zeros and empty texts rather than a failure of its own.
    if (!r) return {};
    Memorized m{field::fld_get_rel(r, 1, 1), element(r, 1, 1), element(r, 2, 1), word(r, -2), word(r, -4),
                word(r, -6), word(r, -10)};
    nucleus::fremod(r);
    return m;
  }
  // Rows of the list count from 1; single cells such as the filters and the memorize entry fields
  // are at row 0.
  static std::string cell(int16_t column, uint16_t row) { return element(nullptr, column, row); }
  static void put_cell(int16_t column, uint16_t row, const char* text) { field::fld_put(nullptr, column, row, text); }
  // Column `column` of every row.
  static std::vector<std::string> column(int16_t c) {
    std::vector<std::string> out;
    // Relation 31 holds the MEMORIZE record id of a row, so the first zero marks the end of the
    // list. It is separate from elastic field 31, which holds the document type shown in the same
    // column.
    for (uint16_t r = 1; field::fld_get_rel(nullptr, 31, r); ++r) out.push_back(cell(c, r));
    return out;
  }
  // Counts recorded message calls whose second argument is exactly this text, so a changed wording
  // counts as no message.
  size_t messages(const std::string& text) {
    size_t n = 0;
    for (const late::Call& c : late::recorded())
      if (c.name == "message" && c.args.size() == 2 && c.args[1] == text) ++n;
    return n;
  }
};

using Texts = std::vector<std::string>;

TEST_F(MemorizeTest, MemorizingTwiceSaysItIsAlreadyMemorized) {
  const uint64_t doc = document(kCd, {"1001"});
  PWS* p = env.pws();
  // memorize takes the document from the relation of the PWS, the frequency from cell 3 and the
  // occurrences from cell 4.
  p->relation = doc;
  put_cell(3, 0, "W");
  put_cell(4, 0, "12");
  // The next date is the low 16 bits of open_arg. The upper half is filled with other bits to show
  // that they do not reach the stored date.
  env.gbl()->open_arg = 0xABCD0000u | uint16_t(zan::day_number(2025, 8, 1));
  ledgerkit::memorize();
  std::vector<Memorized> m = records();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].document, doc);
  EXPECT_EQ(m[0].frequency, "W");
  EXPECT_EQ(m[0].occurrences, 12);
  EXPECT_EQ(m[0].current, 1);
  EXPECT_EQ(m[0].next, zan::day_number(2025, 8, 1));
  EXPECT_EQ(messages("This document is already memorized"), 0u);

  // The second call is told apart by its message and by the unchanged count, as it must not write
  // a second record for the same document.
  ledgerkit::memorize();
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(messages("This document is already memorized"), 1u);
}

TEST_F(MemorizeTest, OccurrencesAreShownAndSavedAsCurrentAndLimit) {
  const uint64_t id = memorized(document(kCd, {"1001"}), "M", 3, 0, "", 0, uint16_t(zan::day_number(2025, 9, 1)));
  ledgerkit::memorizeload();
  // A limit of 0 means none and is shown as 9999, after the current number.
  EXPECT_EQ(column(35), Texts{"3/9999"});
  EXPECT_EQ(column(36), Texts{"09012025"});
  EXPECT_EQ(column(34), Texts{"M"});

  struct Case {
    const char* typed;
    const char* date;
    uint16_t current, occurrences, next;
  };
  const uint16_t sept = uint16_t(zan::day_number(2025, 9, 1)), oct = uint16_t(zan::day_number(2025, 10, 15));
  // The cases run in order on one record, so what a case leaves out comes from the one before:
  // "24" without a date keeps current 5 and the October date. "3/12" sets both numbers, while "12"
  // sets the limit and keeps current 3. Month 13 is no date, so September stays.
  const Case cases[] = {
      {"3/12", "09012025", 3, 12, sept},
      {"12", "13012025", 3, 12, sept},      // a single part: the limit; no such date
      {"5/99999", "10152025", 5, 65535, oct},  // held at 65535
      {"24", "", 5, 24, oct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PWS* p = env.pws();
    p->row = 1;
    put_cell(35, 1, c.typed);
    put_cell(36, 1, c.date);
    // Marks the row as changed in cell 30; without that mark memorizesave would skip it.
    ledgerkit::memorizelinechanged();
    EXPECT_EQ(cell(30, 1), "1");
    ledgerkit::memorizesave();
    const Memorized m = record_of(id);
    EXPECT_EQ(m.current, c.current);
    EXPECT_EQ(m.occurrences, c.occurrences);
    EXPECT_EQ(m.next, c.next);
    EXPECT_EQ(cell(30, 1), "") << "reloaded";
  }
}

TEST_F(MemorizeTest, RowsNotMarkedChangedAreNotWritten) {
  const uint64_t id = memorized(document(kCd, {"1001"}), "M", 2, 6);
  ledgerkit::memorizeload();
  // Typed without the mark in cell 30, so the save must leave the stored description empty.
  put_cell(33, 1, "Rent");
  put_cell(34, 1, "Q");
  ledgerkit::memorizesave();
  EXPECT_EQ(record_of(id).description, "");
  // Typed again so that this half does not depend on what the save above left in the cells.
  put_cell(33, 1, "Rent");
  put_cell(34, 1, "Q");
  put_cell(30, 1, "1");
  ledgerkit::memorizesave();
  const Memorized m = record_of(id);
  EXPECT_EQ(m.description, "Rent");
  EXPECT_EQ(m.frequency, "Q");
  EXPECT_EQ(column(33), Texts{"Rent"});
}

TEST_F(MemorizeTest, TypeAndFrequencyFiltersChooseTheRows) {
  const uint64_t acme = add(kName, {"A1", "ACME"});
  // The name is found through the journal entry, and the memo, the third text, serves as the
  // description because the record has none of its own.
  memorized(document(kCd, {"1001", "77", "Seed"}, 1, journal(acme)), "M");
  memorized(document(kCr, {"2002", "78", "Hay"}, 1, journal(acme)), "W");
  memorized(document(kGj, {"J1", "Accrual"}), "M");
  // A purchase order links to its vendor directly, without a journal entry between them.
  memorized(document(kPo, {"P1", "", "Twine"}, 1, acme), "A");

  ledgerkit::memorizeload();
  EXPECT_EQ(column(31), (Texts{"CD", "CR", "GJ", "PO"})) << "no filter set: all";
  EXPECT_EQ(column(32), (Texts{"ACME", "ACME", "", "ACME"}));
  EXPECT_EQ(column(33), (Texts{"Seed", "Hay", "Accrual", "Twine"}));

  // Marks within the type group add up, so CD and CR together show the rows of both types.
  put_cell(15, 0, kCheck);  // CD
  put_cell(18, 0, kCheck);  // CR
  ledgerkit::memorizeload();
  EXPECT_EQ(column(31), (Texts{"CD", "CR"}));

  // The frequency group narrows the type group: of CD with M and CR with W, only CD passes both.
  put_cell(25, 0, kCheck);  // M
  ledgerkit::memorizeload();
  EXPECT_EQ(column(31), (Texts{"CD"}));
}

TEST_F(MemorizeTest, ProcessRunsAndBlendSheets) {
  const uint64_t acme = add(kName, {"A1", "ACME"});
  MMD* run = record::rec_new(db, kRun);
  const uint64_t tj = journal(acme);
  // The longest way to a name: the process links to a run by relation 30, the run to a journal
  // entry, and the entry to ACME.
  field::fld_put_rel(run, 1, 1, lo(tj), hi(tj));
  const uint64_t run_id = write(run);
  memorized(document(kProcess, {"LOT-1", "Cleaning"}, 30, run_id));
  MMD* blend = record::rec_new(db, kProcess);
  field::fld_put(blend, 1, 1, "LOT-2");
  field::fld_put(blend, 69, 1, "B");
  // Bit 0x800 in fixed field -2 turns the row's type from PROCESS into BLENDSHEET.
  uint16_t kind = 0x800;
  field::fld_put(blend, -2, 2, &kind);
  memorized(write(blend), "M", 1, 0, "Mix");

  ledgerkit::memorizeload();
  EXPECT_EQ(column(31), (Texts{"PROCESS", "BLENDSHEET"}));
  EXPECT_EQ(column(32), (Texts{"ACME", ""}));
  // Cleaning is the document's memo, used because the record's description is empty; Mix is the
  // record's own description.
  EXPECT_EQ(column(33), (Texts{"Cleaning", "Mix"}));

  put_cell(21, 0, kCheck);  // blend sheets: fixed field -2 bit 0x1 or 0x800
  ledgerkit::memorizeload();
  EXPECT_EQ(column(31), (Texts{"BLENDSHEET"}));
}

TEST_F(MemorizeTest, AnInactiveMarkAnsweredNoStaysAndTheRowCannotBeChosen) {
  const uint64_t id = memorized(document(kCd, {"1001"}));
  ledgerkit::memorizeload();
  PWS* p = env.pws();
  p->mouse_field = 29;
  p->mouse_row = 1;
  // Set to a nonzero value so that the handler's reset to 0 can be seen.
  p->event = 5;
  answer({"N"});
  ledgerkit::memorizecheckmark();
  EXPECT_EQ(asked(), (Texts{"Permanently delete this line? *"})) << "noyes adds its prompt";
  // No refuses the deletion but not the mark: the row stays marked inactive and changed until it
  // is saved.
  EXPECT_EQ(cell(29, 1), kCheck);
  EXPECT_EQ(cell(30, 1), "1");
  EXPECT_EQ(p->event, 0);
  EXPECT_EQ(records().size(), 1u);

  p->field = 33;
  p->row = 1;
  // Cleared first, so that a refused choice can be told from one that put an id here.
  p->relation = 0;
  ledgerkit::memorizeselect();
  EXPECT_EQ(messages("This recurring document is inactive"), 1u);
  EXPECT_EQ(p->relation, 0u) << "nothing opened";

  // Saved: the record is inactive; unmarking asks nothing.
  ledgerkit::memorizesave();
  // Bit 0x1 of the record's flags is the stored form of the mark in column 29, which the reload
  // sets again.
  EXPECT_EQ(record_of(id).flags & 1, 1);
  EXPECT_EQ(column(29), Texts{kCheck});
  p->mouse_field = 29;
  ledgerkit::memorizecheckmark();
  EXPECT_EQ(cell(29, 1), "");
  // The questions add up over the test, so a count still at 1 shows that unmarking asked nothing.
  EXPECT_EQ(asked().size(), 1u);
}

TEST_F(MemorizeTest, ARowIsDeletedAfterYes) {
  memorized(document(kCd, {"1001"}), "M");
  const uint64_t kept = memorized(document(kGj, {"J1"}), "W");
  ledgerkit::memorizeload();
  PWS* p = env.pws();
  p->mouse_field = 29;
  p->mouse_row = 1;
  answer({"Y"});
  // Yes deletes the record at once, without memorizesave, and reloads the list, so the remaining
  // record moves up to row 1 without a mark.
  ledgerkit::memorizecheckmark();
  const std::vector<Memorized> m = records();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].frequency, "W");
  EXPECT_EQ(column(31), Texts{"GJ"});
  EXPECT_EQ(field::fld_get_rel(nullptr, 31, 1), kept);
  EXPECT_EQ(column(29), Texts{""});
}

TEST_F(MemorizeTest, AGoneDocumentLeavesTheListAndALockedOneStays) {
  const uint64_t gone = document(kCd, {"1001"});
  const uint64_t locked = document(kGj, {"J1"});
  memorized(gone);
  memorized(locked);
  // A record that links to no document is treated like one whose document is gone.
  memorized(0);
  // The document is read with a lock before it is deleted; its MEMORIZE record is left behind for
  // the load to find.
  MMD* r = record::rec_read_lock(db, gone);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(record::rec_delete(db, r), 1);

  rectest::Peer peer;
  ASSERT_TRUE(peer.running());
  ASSERT_EQ(peer.ask("open " + path).substr(0, 2), "ok");
  // A document held by another station cannot be read just now either, but it still exists. The
  // load must tell the two apart, or a lock elsewhere would cost the user a memorized document.
  ASSERT_EQ(peer.ask("readlock " + std::to_string(locked)), "ok");
  ledgerkit::memorizeload();
  EXPECT_EQ(column(31), Texts{"GJ"});
  const std::vector<Memorized> m = records();
  // Loading the list is not read-only: it has deleted the two records without a document.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].document, locked);
  EXPECT_EQ(peer.ask("free " + std::to_string(locked)), "ok");
  peer.quit();
}

TEST_F(MemorizeTest, FilterStatesAreSavedPerStation) {
  PWS* p = env.pws();
  GBL* g = env.gbl();
  std::strcpy(g->station_id, "ST1");
  p->screen_rec = record::rec_new_buffer();
  // The element number is the number of the filter's field: element 15 of field 22 names the value
  // under which filter 15 is saved. Element 15 of field 32 then takes the mark itself.
  field::fld_put(p->screen_rec, 22, 15, "CDFILTER");
  p->mouse_field = 15;
  // Row 0 addresses a filter and not a line of the list, so the mark asks no question and is saved
  // at once.
  p->mouse_row = 0;
  ledgerkit::memorizecheckmark();
  EXPECT_EQ(cell(15, 0), kCheck);
  EXPECT_EQ(element(p->screen_rec, 32, 15), kCheck);
  char saved[200];
  screenvals::mscr_get_value(db, "memorize", "CDFILTER", 0, "ST1", saved);
  EXPECT_STREQ(saved, kCheck);
  screenvals::mscr_get_value(db, "memorize", "CDFILTER", 0, "ST2", saved);
  EXPECT_STREQ(saved, "") << "another station";

  // The same call toggles: the second one clears the cell and stores an empty text for the
  // station.
  ledgerkit::memorizecheckmark();
  EXPECT_EQ(cell(15, 0), "");
  screenvals::mscr_get_value(db, "memorize", "CDFILTER", 0, "ST1", saved);
  EXPECT_STREQ(saved, "");
  EXPECT_TRUE(asked().empty());
}

TEST_F(MemorizeTest, EditingTheOriginalHandsTheDocumentToTheLookUp) {
  const uint64_t doc = document(kCd, {"1001"});
  memorized(doc);
  ledgerkit::memorizeload();
  PWS* p = env.pws();
  p->row = 1;
  // Starts on another column, so the move to field 31 is the handler's doing.
  p->field = 34;
  late::set_intercept(true);
  late::clear_recorded();
  ledgerkit::memorizeeditoriginal();
  // The row's MEMORIZE id has been replaced by the id of the document, which is what the look-up
  // is to edit.
  EXPECT_EQ(field::fld_get_rel(nullptr, 31, 1), doc);
  EXPECT_EQ(p->field, 31);
  EXPECT_EQ(p->command, 311);
  size_t calls = 0;
  for (const late::Call& c : late::recorded()) calls += c.name == "look_edit_link" && c.library == "get";
  EXPECT_EQ(calls, 1u);
}

TEST_F(MemorizeTest, TheIndexIsOpenedAgainWhenTheSlotIsReopened) {
  memorized(document(kCd, {"1001"}));
  ledgerkit::memorizeload();
  EXPECT_EQ(column(31), Texts{"CD"});
  EXPECT_NE(env.gbl()->memdoc_index[db], nullptr);
  EXPECT_EQ(env.gbl()->file_memdoc[db], kMemo);
  // Kept aside because storehub_close is given the address of db.
  const uint16_t slot = db;
  storehub::storehub_close(&db);
  // The index and file number are cached per database slot and must be dropped on closing, or the
  // next store opened in the slot would be read through the old one's index.
  EXPECT_EQ(env.gbl()->memdoc_index[slot], nullptr);
  EXPECT_EQ(env.gbl()->file_memdoc[slot], 0);
  for (const std::string& v : testkit::check_store(path).violations) ADD_FAILURE() << v;
  // The company schema numbers MEMORIZE 10 too, but holds no rows.
  path = dir.file("other.apl");
  db = storehub::storehub_create(path.c_str(), kMemorizeSchema);
  // The rest only tests the cache if the new store lands in the same slot, hence ASSERT.
  ASSERT_EQ(db, slot);
  ledgerkit::memorizeload();
  EXPECT_TRUE(column(31).empty());
}

// Choosing a row opens the document's module screen as a child, handing it
// the MEMORIZE record id.
std::atomic<PWS*> opened{nullptr};
std::atomic<uint64_t> handed{0};
std::atomic<PWS*> opener{nullptr};
// Runs on the opened screen's side while the test waits. opened is stored last, so once the test
// sees it set, handed and opener are already there.
void on_open(PWS* p) {
  handed = p->relation;
  opener = p->parent;
  opened = p;
}

// Unlike the fixture above, this one really opens a child screen, so it needs a GUI thread and
// must see the screen end before anything it uses is released.
class MemorizeScreenTest : public lktest::CompanyTest {
 protected:
  const char* schema() const override { return kMemorizeSchema; }
  void TearDown() override {
    // Key 27 is Escape, which ends the child screen. The wait comes before gui.stop because a
    // running screen still needs the GUI thread.
    if (PWS* p = opened.load()) screen::queue_key(p, 27, 0);
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; })) << "a screen still runs";
    gui.stop();
    nucleus::fremod(env.pws()->data_record);
    env.pws()->data_record = nullptr;
    CompanyTest::TearDown();
  }
  testkit::GuiThread gui;
};

TEST_F(MemorizeScreenTest, ChoosingARowOpensTheModuleScreenWithTheRecordId) {
  screen::ScreenDefinition d;
  // The definition must be registered under the document type CD before the row is chosen, as the
  // choice opens the screen of that name.
  d.on_open = on_open;
  screen::define_screen("CD", d);
  PWS* p = env.pws();
  p->data_record = record::rec_new_buffer();
  MMD* doc = record::rec_new(db, kCd);
  field::fld_put(doc, 1, 1, "1001");
  const uint64_t doc_id = record::rec_write_release(db, doc);
  MMD* m = record::rec_new(db, kMemo);
  field::fld_put_rel(m, 1, 1, lo(doc_id), hi(doc_id));
  const uint64_t id = record::rec_write_release(db, m);
  ledgerkit::memorizeload();
  ASSERT_EQ(field::fld_get_rel(nullptr, 31, 1), id);

  // Column 30 holds the changed mark, and choosing on it opens nothing. The row stays the same for
  // the second call, so only the field decides.
  p->field = 30;  // not a column that chooses
  p->row = 1;
  ledgerkit::memorizeselect();
  p->field = 32;
  ledgerkit::memorizeselect();
  ASSERT_TRUE(testkit::wait_until([] { return opened.load() != nullptr; })) << "CD did not open";
  EXPECT_EQ(handed.load(), id);
  EXPECT_EQ(opener.load(), p);
  // The opener keeps the id in its own relation too, and the child gets the MEMORIZE id, not that
  // of the document.
  EXPECT_EQ(p->relation, id);
}

}  // namespace
