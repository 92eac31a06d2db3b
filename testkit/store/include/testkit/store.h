// Test-side tools for database files: a structure checker that reads the file
// itself (not through the engine) and a fixture holding a temporary database.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <testkit/env.h>
#include <testkit/store_check.h>

namespace testkit {

// A fixture with a database made by store::create_file in a temporary
// directory and opened (number `db`); closed at the end.
class StoreTest : public RuntimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Closes the database and opens the file again; the new number in `db`.
  void reopen();
  void close();
  // A header slot (8 bytes) as the file holds it now.
  uint64_t slot(uint32_t offset) const;
  // The violations the checker finds in the file now.
  std::vector<std::string> violations() const { return check_store(path).violations; }

  TempDir dir;
  std::string path;
  uint16_t db = 0;
};

}  // namespace testkit
