// Exceptional events: the ee record filed for a change, its posting date and
// the dumps made from the file definitions of a small company database.
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <ledgerkit/ledgerkit.h>
#include <store/body.h>
#include <store/buffer.h>
#include <zan/days.h>
#include "company.h"

namespace {

// The ee file as the company schema has it, numbered `n`.
std::string ee_file(int n) {
  // The number is a parameter because the two schemas below place this file differently.
  // AuditTest::events reads the fields by position, so their order and widths must stay in step
  // with it.
  return "file " + std::to_string(n) + R"( ee
  fixed time u16 2
  fixed date day 2
  fixed event_code u16 2
  fixed posting_date day 2
  elastic user
  elastic before
  elastic after
  elastic label
  relation subject
  index by_date date time
)";
}

// Field numbers follow the order of the lines, unless one is given: `run` is relation 30 of
// PROCESS. The last number on a fixed field is the offset where it ends, which is how put_fixed
// addresses it. KINDS has one field of each fixed type for the dump tests.
const std::string kAuditSchema = R"(
file 2 NAME
  elastic id
  elastic city
file 3 TJ
  fixed date day 2
  elastic line_amounts
  relation source
file 4 CD
  fixed amount i64 8
  fixed flags flags16 2 10
  elastic number
  elastic memo
  relation tj
  relation payee
  relation lines
file 5 PROCESS
  elastic lot
  relation run 30
file 6 RUN
  relation journal
)" + ee_file(7) + R"(file 8 KINDS
  fixed small u8 1
  fixed count u16 2 3
  fixed total i64 8 11
  fixed ratio f32 4 15
  fixed exact f64 8 23
  fixed day day 2 25
  fixed f8 flags8 1 26
  fixed f16 flags16 2 28
  fixed f32 flags32 4 32
  fixed raw bytes 4 36
  elastic note
oneofakind 10 DEFAULTS
)";

// The same company with its files numbered otherwise: ee is file 2.
const std::string kOtherSchema = ee_file(2) + R"(
file 3 NAME
  elastic id
oneofakind 10 DEFAULTS
)";

// These must match the file numbers in kAuditSchema. They don't hold for kOtherSchema, where NAME
// is file 3 and ee is file 2.
constexpr uint16_t kName = 2, kTj = 3, kCd = 4, kProcess = 5, kRun = 6, kEe = 7, kKinds = 8;

// The record calls take a 64-bit id as two 32-bit halves, low half first.
uint32_t lo(uint64_t v) { return uint32_t(v); }
uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }

using Lines = std::vector<std::string>;

// A copy of one ee record's fields, so that the tests can go on using them after the record's
// buffer is released.
struct Event {
  uint64_t subject = 0;
  uint16_t time = 0, date = 0, code = 0, posting = 0;
  std::string user, label;
  Lines before, after;
};

class AuditTest : public lktest::CompanyTest {
 protected:
  const char* schema() const override { return kAuditSchema.c_str(); }
  void SetUp() override {
    CompanyTest::SetUp();
    // A fixed clock makes the filed time and date predictable: 13:30 is stored as 13 * 60 + 30 =
    // 810 minutes.
    env.clock().set_local(2025, 7, 4, 13, 30);
  }

  // A fixed field is addressed by the negative of its end offset, so the amount of CD, bytes 0 to
  // 7, is field -8. The type argument sets the number of bytes written, so callers name it instead
  // of leaving it to the literal.
  template <class T>
  static void put_fixed(MMD* r, int16_t end, T v) {
    field::fld_put(r, int16_t(-end), sizeof v, &v);
  }
  static void put_rels(MMD* r, int16_t f, const std::vector<uint64_t>& ids) {
    // Positions start at 1. An id of 0 is stored as it comes, which is how the tests make blank
    // relations.
    for (size_t i = 0; i < ids.size(); ++i) field::fld_put_rel(r, f, uint16_t(i + 1), lo(ids[i]), hi(ids[i]));
  }
  // Writes and releases the buffer; the record's id.
  uint64_t write(MMD* r) {
    const uint64_t id = record::rec_write_release(db, r);
    EXPECT_NE(id, 0u);
    return id;
  }
  // The caller owns the buffer and releases it with nucleus::fremod.
  MMD* read(uint64_t id) {
    MMD* r = record::rec_read(db, id);
    EXPECT_NE(r, nullptr);
    return r;
  }
  // The amount is TJ's first elastic field, and it is the text a dump shows for a link to this
  // entry, as in "tj: 4200".
  uint64_t journal(uint16_t day, const char* amount = "100") {
    MMD* r = record::rec_new(db, kTj);
    put_fixed<uint16_t>(r, 2, day);
    field::fld_put(r, 1, 1, amount);
    return write(r);
  }
  // A cash disbursement, written; its id.
  uint64_t disbursement(uint64_t tj, uint64_t payee, std::initializer_list<const char*> memo,
                        const std::vector<uint64_t>& lines = {}) {
    MMD* r = record::rec_new(db, kCd);
    put_fixed<int64_t>(r, 8, 12345);
    // Bits 0 and 2 are set, so the dumps show "flags: 0,2".
    put_fixed<uint16_t>(r, 10, 0x5);
    field::fld_put(r, 1, 1, "1001");
    uint16_t i = 0;
    // The position is raised before use, so the first memo line lands at 1.
    for (const char* m : memo) field::fld_put(r, 2, ++i, m);
    // A `tj` or `payee` of 0 stands for no link; several tests rely on that to get a posting date
    // of 0.
    field::fld_put_rel(r, 1, 1, lo(tj), hi(tj));
    field::fld_put_rel(r, 2, 1, lo(payee), hi(payee));
    put_rels(r, 3, lines);
    return write(r);
  }

  static Lines lines(MMD* r, int16_t f) {
    Lines out;
    for (uint16_t i = 1, n = field::fld_count(r, f); i <= n; ++i) {
      const char* t = field::fld_get(r, f, i);
      // The text of an element ends at the 0xFF mark or at NUL, whichever comes first, so an
      // element holding just the mark becomes an empty line.
      out.emplace_back(t, std::strcspn(t, "\xFF"));
    }
    return out;
  }
  // The events filed (in the file's order); fresh() those not seen before.
  std::vector<Event> fresh() { return events(kEe, true); }
  std::vector<Event> events(uint16_t file = kEe, bool only_new = false) {
    std::vector<Event> out;
    for (uint64_t id = record::rec_first_in_file(db, file); id; id = record::rec_next_in_file(db, id, 1)) {
      // Ids are remembered only when new events are asked for. A plain events() call marks nothing
      // as seen, so a later fresh() still returns those events.
      if (only_new && !seen_.insert(id).second) continue;
      MMD* r = read(id);
      if (!r) break;
      Event e;
      e.subject = field::fld_get_rel(r, 1, 1);
      auto word = [&](int16_t f) {
        uint16_t v;
        // Copied byte by byte because a fixed field in a record need not be aligned for a 16-bit
        // read.
        std::memcpy(&v, field::fld_get(r, f, 2), 2);
        return v;
      };
      e.time = word(-2);
      e.date = word(-4);
      e.code = word(-6);
      e.posting = word(-8);
      e.user = lines(r, 1).empty() ? "" : lines(r, 1)[0];
      e.label = lines(r, 4).empty() ? "" : lines(r, 4)[0];
      e.before = lines(r, 2);
      e.after = lines(r, 3);
      out.push_back(e);
      // Everything needed has been copied into `e` by now, so the buffer can go before the next
      // record is read.
      nucleus::fremod(r);
    }
    return out;
  }
  static std::vector<uint8_t> image(MMD* r) {
    const auto* p = store::image(r);
    // Takes the bytes in use and nothing behind them, so two images compare equal when the stored
    // content does.
    return std::vector<uint8_t>(p, p + store::header(r)->used);
  }
  // Ids already handed out by fresh(), kept for the length of one test.
  std::set<uint64_t> seen_;
  void file_event(MMD* a, MMD* b, const char* label, uint16_t code) {
    // The call takes a writable label, so it gets a copy instead of the literal.
    std::string l = label;
    ledgerkit::FileExceptionalEvent(a, b, l.data(), code);
  }
};

TEST_F(AuditTest, VoidingACashDisbursementFilesTheJournalDateAndOnlyTheBeforeDump) {
  // The journal date differs from the clock's July 4, so the checks can tell the posting date from
  // the date of the event.
  const uint16_t posted = uint16_t(zan::day_number(2025, 6, 30));
  const uint64_t cd = disbursement(journal(posted), 0, {"Seed"});
  MMD* a = read(cd);
  // With no second record there is no state after the change, which is why the after dump must be
  // empty.
  file_event(a, nullptr, "CD", 8);
  nucleus::fremod(a);
  const std::vector<Event> e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].subject, cd);
  EXPECT_EQ(e[0].code, 8);
  EXPECT_EQ(e[0].posting, posted);
  EXPECT_EQ(e[0].label, "CD");
  EXPECT_EQ(e[0].user, "CLERK");
  EXPECT_EQ(e[0].time, 13 * 60 + 30);
  EXPECT_EQ(e[0].date, zan::day_number(2025, 7, 4));
  EXPECT_FALSE(e[0].before.empty());
  EXPECT_TRUE(e[0].after.empty());
}

// The two buffers differ in their id alone, and an id must not count as a change. The empty ee
// file shows that no event was written.
TEST_F(AuditTest, AChangeThatLeavesEveryFieldEqualFilesNothing) {
  const uint64_t cd = disbursement(journal(100), 0, {"Seed"});
  MMD* b = read(cd);
  // A copy without an id: it takes B's for the comparison.
  MMD* a = record::rec_new(db, kCd);
  // The copy brings over the fields but not the id, as the check on the header at the end
  // confirms.
  ASSERT_EQ(record::rec_copy(b, a), 1);
  file_event(a, b, "CD", 1);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(store::header(a)->id, 0u) << "the caller's record keeps its id";
  nucleus::fremod(a);
  nucleus::fremod(b);
}

TEST_F(AuditTest, ACostCorrectionIsMarkedAtTheTopOfBothDumps) {
  const uint64_t cd = disbursement(0, 0, {"Seed"});
  MMD* a = read(cd);
  MMD* b = read(cd);
  // Without a real difference nothing would be filed, as the test above shows, so one memo line is
  // changed.
  field::fld_put(b, 2, 1, "Fuel");
  // The top bit of the code asks for the correction line and is not stored: 0x8001 is filed as
  // code 1.
  file_event(a, b, "CD", 0x8001);
  const std::vector<Event> e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 1);
  EXPECT_EQ(e[0].posting, 0) << "no journal entry linked";
  ASSERT_GE(e[0].before.size(), 2u);
  ASSERT_GE(e[0].after.size(), 2u);
  EXPECT_EQ(e[0].before[0], "--AUTOMATIC COST CORRECTION--");
  EXPECT_EQ(e[0].after[0], "--AUTOMATIC COST CORRECTION--");
  // The mark is put in front of the usual dump, whose first heading moves to the second line.
  EXPECT_EQ(e[0].before[1], "          --FIXED FIELDS--");
  nucleus::fremod(a);
  nucleus::fremod(b);
}

TEST_F(AuditTest, BlankRelationsInTheMiddleAndAnEmptyLastLine) {
  const uint64_t x = add(kName, {"ACME"}), y = add(kName, {"BOLT"});
  // The blank link sits between two names in one record and comes last in the other, because the
  // dump writes the two cases differently.
  const uint64_t middle = disbursement(0, 0, {}, {x, 0, y});
  const uint64_t last = disbursement(0, 0, {}, {x, 0});
  std::vector<Event> e;
  for (uint64_t cd : {middle, last}) {
    MMD* a = read(cd);
    file_event(a, nullptr, "CD", 2);
    nucleus::fremod(a);
    // Both events stay in the same ee file, so fresh() picks out the one filed in this round.
    const std::vector<Event> added = fresh();
    ASSERT_EQ(added.size(), 1u);
    e.push_back(added[0]);
  }
  // Takes the last n lines. The min keeps the start inside the vector when a dump has fewer lines
  // than asked for.
  auto tail = [](const Lines& l, size_t n) { return Lines(l.end() - ptrdiff_t(std::min(n, l.size())), l.end()); };
  // The field's name stands on its first line and later lines are indented by two blanks. A blank
  // link in the middle is spelled out, while one at the end leaves just the indent.
  EXPECT_EQ(tail(e[0].before, 3), (Lines{"lines: ACME", "  [blank relation]", "  BOLT"}));
  EXPECT_EQ(tail(e[1].before, 2), (Lines{"lines: ACME", "  "}));
}

TEST_F(AuditTest, EveryFixedTypeIsWrittenByItsTypeCode) {
  MMD* r = record::rec_new(db, kKinds);
  put_fixed<uint8_t>(r, 1, 200);
  put_fixed<uint16_t>(r, 3, 65535);
  // Too large for 32 bits, so a dump that cut the value short would show another number.
  put_fixed<int64_t>(r, 11, -9876543210);
  put_fixed<float>(r, 15, 1.5f);
  put_fixed<double>(r, 23, 0.1);
  put_fixed<uint16_t>(r, 25, uint16_t(zan::day_number(1999, 12, 31)));
  // Flags are written as the numbers of the set bits, counted on with letters from 10: 0x81 gives
  // 0 and 7, 0x8400 gives bits 10 and 15 as A and F, and 0x80000001 gives 0 and bit 31 as V.
  put_fixed<uint8_t>(r, 26, 0x81);
  put_fixed<uint16_t>(r, 28, 0x8400);
  put_fixed<uint32_t>(r, 32, 0x80000001u);
  // The raw field is filled to show that it is left out: the expected dump goes from f32 straight
  // to the elastic heading.
  put_fixed<uint32_t>(r, 36, 0x41414141u);
  field::fld_put(r, 1, 1, "first");
  field::fld_put(r, 1, 2, "second");
  const uint64_t id = write(r);
  r = read(id);
  file_event(r, nullptr, "KINDS", 2);
  nucleus::fremod(r);
  const std::vector<Event> e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].subject, id);
  // The double is written with 20 decimals, so 0.1 shows its binary rounding. The day is written
  // with a two-digit year.
  EXPECT_EQ(e[0].before, (Lines{
                             "          --FIXED FIELDS--",
                             "small: 200",
                             "count: 65535",
                             "total: -9876543210",
                             "ratio: 1.5",
                             "exact: 0.10000000000000000555",
                             "day: 12/31/99",
                             "f8: 0,7",
                             "f16: A,F",
                             "f32: 0,V",
                             "          --ELASTIC FIELDS--",
                             "note: first",
                             "  second",
                             "          --RELATIONAL FIELDS--",
                         }));
}

// Type codes 3 and 20 (a second 16-bit and 32-bit form) and a definition
// with more names than type codes.
TEST_F(AuditTest, TheDefinitionSaysHowAndHowFarFieldsAreWritten) {
  MMD* r = record::rec_new(db, kKinds);
  put_fixed<uint16_t>(r, 3, 7);
  put_fixed<uint32_t>(r, 32, 0x400u);
  const uint64_t id = write(r);
  // The FILE record of KINDS: count a 3, f32 a 20, the types after f16 gone.
  MMD* by_number = env.gbl()->dd_by_number[db];
  // The key is built from three 16-bit values at offsets 0, 2 and 4; the remaining bytes stay
  // zero.
  uint8_t key[14] = {};
  const uint16_t kind = 2, owner = 0, file = kKinds;
  std::memcpy(key, &kind, 2);
  std::memcpy(key + 2, &owner, 2);
  std::memcpy(key + 4, &file, 2);
  const uint64_t def_id = record::rec_find(db, by_number, key);
  ASSERT_NE(def_id, 0u);
  // The definition is read with a lock because it is written back below; rec_write_release stores
  // it and frees the buffer.
  MMD* def = record::rec_read_lock(db, def_id);
  ASSERT_NE(def, nullptr);
  // Elastic field 3 holds one type code per fixed field in the schema's order, so position 2
  // belongs to count. Deleting from the end leaves positions 1 to 8, small to f16, where they
  // were.
  field::fld_put(def, 3, 2, "3");
  while (field::fld_count(def, 3) > 8) field::fld_del(def, 3, field::fld_count(def, 3));
  ASSERT_NE(record::rec_write_release(db, def), 0u);

  MMD* a = read(id);
  file_event(a, nullptr, "KINDS", 2);
  nucleus::fremod(a);
  std::vector<Event> e = events();
  ASSERT_EQ(e.size(), 1u);
  ASSERT_GE(e[0].before.size(), 10u);
  EXPECT_EQ(e[0].before[2], "count: 7");
  EXPECT_EQ(e[0].before[8], "f16: ") << "the last field with a type code";
  EXPECT_EQ(e[0].before[9], "          --ELASTIC FIELDS--") << "f32 and raw have no type code";

  def = record::rec_read_lock(db, def_id);
  ASSERT_NE(def, nullptr);
  // Position 9 is f32. Giving it a code again must bring its line back in the next dump, which
  // shows that a changed definition takes effect while the database stays open.
  field::fld_put(def, 3, 9, "20");
  ASSERT_NE(record::rec_write_release(db, def), 0u);
  // Marks the first event as seen. The events() call above did not, and the next fresh() would
  // return two.
  fresh();
  a = read(id);
  file_event(a, nullptr, "KINDS", 2);
  nucleus::fremod(a);
  e = fresh();
  ASSERT_EQ(e.size(), 1u);
  ASSERT_GE(e[0].before.size(), 10u);
  // 0x400 is bit 10, written as A.
  EXPECT_EQ(e[0].before[9], "f32: A");
}

TEST_F(AuditTest, TheCallersRecordsStayAsTheyWere) {
  const uint64_t one = disbursement(0, 0, {"Seed"});
  // Two separate records instead of two reads of one, so that the subject shows which of the two
  // ids was used.
  const uint64_t two = disbursement(0, 0, {"Fuel"});
  MMD* a = read(one);
  MMD* b = read(two);
  // A fixed area shorter than the definition's: the dump reads past it.
  ASSERT_TRUE(store::body::set_fixed_len(a, 4));
  // Taken after the fixed area is shortened, so the comparison also catches a dump that would
  // lengthen it again.
  const std::vector<uint8_t> a_before = image(a), b_before = image(b);
  file_event(a, b, "CD", 1);
  EXPECT_EQ(image(a), a_before);
  EXPECT_EQ(image(b), b_before);
  const std::vector<Event> e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].subject, two) << "the subject is B's id";
  nucleus::fremod(a);
  nucleus::fremod(b);
}

TEST_F(AuditTest, AGoldenDumpOfOneChange) {
  const uint64_t payee = add(kName, {"ACME", "Fresno"});
  const uint64_t tj = journal(uint16_t(zan::day_number(2025, 7, 1)), "4200");
  const uint64_t cd = disbursement(tj, payee, {"Seed", "Fuel"});
  // Both buffers come from the same stored record. The edits are made to `b` in memory and not
  // written, so the dumps must come from the buffers passed in.
  MMD* a = read(cd);
  MMD* b = read(cd);
  int64_t amount = -500;
  field::fld_put(b, -8, 8, &amount);
  field::fld_del(b, 2, 2);
  field::fld_del_rel(b, 2, 1);
  file_event(a, b, "CD", 1);
  const std::vector<Event> e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].posting, zan::day_number(2025, 7, 1));
  // The headings, their order and the indents are part of the expected text. The relation `lines`
  // has no links in either record and gets no line.
  EXPECT_EQ(e[0].before, (Lines{
                             "          --FIXED FIELDS--",
                             "amount: 12345",
                             "flags: 0,2",
                             "          --ELASTIC FIELDS--",
                             "number: 1001",
                             "memo: Seed",
                             "  Fuel",
                             "          --RELATIONAL FIELDS--",
                             "tj: 4200",
                             "payee: ACME",
                         }));
  // The deleted second memo line still shows as an indented empty line, and the removed payee
  // keeps its name with nothing behind it.
  EXPECT_EQ(e[0].after, (Lines{
                            "          --FIXED FIELDS--",
                            "amount: -500",
                            "flags: 0,2",
                            "          --ELASTIC FIELDS--",
                            "number: 1001",
                            "memo: Seed",
                            "  ",
                            "          --RELATIONAL FIELDS--",
                            "tj: 4200",
                            "payee: ",
                        }));
  nucleus::fremod(a);
  nucleus::fremod(b);
}

TEST_F(AuditTest, PostingDatesOfProcessRunsAndJournalEntries) {
  const uint16_t day = uint16_t(zan::day_number(2024, 2, 29));
  const uint64_t tj = journal(day);
  // The date is two links away: PROCESS leads by relation 30 to the run, and the run by relation 1
  // to the journal entry.
  MMD* run = record::rec_new(db, kRun);
  field::fld_put_rel(run, 1, 1, lo(tj), hi(tj));
  const uint64_t run_id = write(run);
  MMD* process = record::rec_new(db, kProcess);
  field::fld_put(process, 1, 1, "LOT-7");
  field::fld_put_rel(process, 30, 1, lo(run_id), hi(run_id));
  const uint64_t process_id = write(process);
  // This one has no run, so there is no journal entry to take a date from.
  MMD* orphan = record::rec_new(db, kProcess);
  field::fld_put(orphan, 1, 1, "LOT-8");
  const uint64_t orphan_id = write(orphan);

  std::vector<Event> e;
  for (uint64_t id : {process_id, tj, orphan_id}) {
    MMD* a = read(id);
    // The same label serves all three records, so the differing posting dates must come from the
    // records and not from the label.
    file_event(a, nullptr, "X", 2);
    nucleus::fremod(a);
    const std::vector<Event> added = fresh();
    ASSERT_EQ(added.size(), 1u);
    e.push_back(added[0]);
  }
  EXPECT_EQ(e[0].posting, day) << "PROCESS through its run";
  EXPECT_EQ(e[1].posting, day) << "a TJ entry's own date";
  EXPECT_EQ(e[2].posting, 0) << "a link that cannot be followed";
  // Relation 30 is the only relation PROCESS names.
  EXPECT_EQ(e[0].before.back(), "run: ");
}

TEST_F(AuditTest, NothingIsFiledWithoutAFirstRecord) {
  // Both records are missing here. The label and code alone must not produce an event.
  file_event(nullptr, nullptr, "CD", 8);
  EXPECT_TRUE(events().empty());
}

TEST_F(AuditTest, TheEeFileIsLookedUpAgainWhenTheSlotIsReopened) {
  // Filing one event makes the library look up the number of the ee file and keep it in file_ee
  // for this slot, which the check below confirms.
  MMD* a = read(add(kName, {"ACME"}));
  file_event(a, nullptr, "NAME", 2);
  nucleus::fremod(a);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(env.gbl()->file_ee[db], kEe);

  // Another company at the same number, its ee file numbered 2.
  const uint16_t slot = db;
  storehub::storehub_close(&db);
  EXPECT_EQ(env.gbl()->file_ee[slot], 0) << "forgotten when the database closes";
  // The first store is checked here because `path` is about to name another one.
  for (const std::string& v : testkit::check_store(path).violations) ADD_FAILURE() << v;
  path = dir.file("other.apl");
  db = storehub::storehub_create(path.c_str(), kOtherSchema.c_str());
  // The test depends on getting the same slot again; in another slot a number left over from the
  // first company would go unnoticed.
  ASSERT_EQ(db, slot);
  // File 3 is NAME in this schema, so kName can't be used.
  MMD* name = record::rec_new(db, 3);
  field::fld_put(name, 1, 1, "BOLT");
  name = read(write(name));
  file_event(name, nullptr, "NAME", 2);
  nucleus::fremod(name);
  EXPECT_EQ(env.gbl()->file_ee[db], 2);
  // The events are read from file 2, where this company keeps them; the default argument would
  // look in file 7.
  const std::vector<Event> e = events(2);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].label, "NAME");
}

}  // namespace
