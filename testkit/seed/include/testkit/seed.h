// The seed fixture: a company database made from the company schema, opened
// on the current screen, with seed items, lots (laboratory figures, parent
// lots, package rows) added from tables, the settings file in the data
// directory, and a folder of stand-in libraries (a ledgerkit whose client
// switch, business days and today the test sets, and an error whose message
// boxes and messages are recorded as the late imports' fallbacks record them
// and whose noyes answers as the test sets). Every test ends with the
// structure checker.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <testkit/env.h>
#include <testkit/standin.h>

namespace testkit {

class SeedTest : public RuntimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An item: its number and further text fields (field -> element 1).
  uint64_t add_item(const std::string& number, const std::map<int16_t, std::string>& fields = {});
  struct Lot {
    uint64_t item = 0;
    std::string number;
    std::map<int16_t, std::string> fields;            // field -> element 1
    std::map<int16_t, std::vector<std::string>> lists;  // field -> its elements
    int64_t quantity = 0;                              // fixed field -8, 4 decimals
    uint32_t seed_count = 0;                           // fixed field -12
    uint64_t parent = 0;                               // relation 14
  };
  uint64_t add_lot(const Lot& lot);
  // Puts text element `element` of field `field` of a record.
  void put(uint64_t id, int16_t field, uint16_t element, const std::string& text);
  // The settings file of the data directory.
  void settings(const std::string& text);
  // A text file of the data directory.
  void data_file(const std::string& name, const std::string& text);
  // The stand-in ledgerkit's switches (with stand-ins in place).
  void set_client(const char* code);
  void set_today(uint16_t day);
  // What the stand-in error library's noyes answers (1 yes, 0 no).
  void set_noyes(uint8_t answer);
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
