// The seed fixture: a company database made from the company schema, opened
// on the current screen, with seed items, lots (laboratory figures, parent
// lots, package rows) added from tables, the settings file in the data
// directory, and a folder of stand-in libraries (a ledgerkit whose client
// switch, business days, today and period the test sets, with document
// numbers and screen names; an error library whose message boxes and messages
// are recorded as the late imports' fallbacks record them and whose noyes
// answers as the test sets). Every test ends with the structure checker.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <testkit/env.h>
#include <testkit/standin.h>

namespace testkit {

// A line of a seed document ("GJ", "PROCESS", "PI" and "SI"). Its
// quantity is the text as stored: a plain decimal on invoices, the value
// x 10,000 on journal and process lines.
struct SeedDocLine {
  uint64_t item = 0, lot = 0;
  std::string quantity{}, unit{}, package{}, codes{};  // codes: PI and PROCESS lines
};
struct SeedDocument {
  std::string number;
  uint16_t flags = 0;         // the file's flag word
  uint16_t date = 0;          // PI fixed -20, PROCESS fixed -18
  uint16_t journal_date = 0;  // not 0: a TJ entry of that date, linked both ways
  std::string codes{};        // PROCESS field 69
  std::vector<SeedDocLine> lines{};    // PROCESS: the inputs
  std::vector<SeedDocLine> outputs{};  // PROCESS: the outputs
};

class SeedTest : public RuntimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An item: its number and further text fields (field -> element 1).
  uint64_t add_item(const std::string& number, const std::map<int16_t, std::string>& fields = {});
  struct Lot {
    uint64_t item = 0;
    std::string number;
    std::map<int16_t, std::string> fields{};          // field -> element 1
    std::map<int16_t, std::vector<std::string>> lists{};  // field -> its elements
    int64_t quantity = 0;                              // fixed field -8, 4 decimals
    uint32_t seed_count = 0;                           // fixed field -12
    uint64_t parent = 0;                               // relation 14
  };
  uint64_t add_lot(const Lot& lot);
  // Seed documents of the files "GJ", "PROCESS", "PI" and "SI".
  using DocLine = SeedDocLine;
  using Document = SeedDocument;
  uint64_t add_document(const std::string& file, const Document& doc);
  // A TJ entry (source kind 4 SI, 5 PI, 6 GJ) naming `source`.
  uint64_t add_journal_entry(uint16_t date, uint16_t kind, uint64_t source, uint16_t flags = 0);
  // Puts text element `element` of field `field` of a record.
  void put(uint64_t id, int16_t field, uint16_t element, const std::string& text);
  // The settings file of the data directory.
  void settings(const std::string& text);
  // A text file of the data directory.
  void data_file(const std::string& name, const std::string& text);
  // The stand-in ledgerkit's switches (with stand-ins in place).
  void set_client(const char* code);
  void set_today(uint16_t day);
  // The period bounds GetPeriodDates gives (0: open).
  void set_period(uint16_t start, uint16_t end);
  // The stand-in error library's answer to noyes (1 yes, 0 no), and the
  // number of questions it was asked.
  void answer_noyes(uint8_t answer);
  uint32_t questions();
  // Committed and expected quantities in the seeditems table (4 implied
  // decimals, the lot's and item's own units): a lot's for a package text
  // ("" a row for the whole lot), an item's three committed and expected.
  void set_committed(uint64_t lot, const std::string& package, int64_t committed, int64_t expected = 0,
                     const std::string& location = "");
  void set_item_quantities(uint64_t item, int64_t c1, int64_t c2, int64_t c3, int64_t expected);
  // Late imports resolve in the stand-in folder from now to the end of the
  // test.
  void use_standins();

  TempDir dir;
  std::string path;
  uint16_t db = 0;
  std::unique_ptr<StandIns> standins;
};

// The folder of the seed stand-in libraries.
std::string seed_standin_dir();

}  // namespace testkit
