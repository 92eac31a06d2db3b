/*
 * Gives a test one temporary database, with db nonzero only while it is open.
 */
#include <testkit/store.h>

#include <fstream>
#include <store/database.h>
#include <store/engine.h>

namespace testkit {

void StoreTest::SetUp() {
  path = dir.file("test.apl");
  ASSERT_TRUE(store::create_file(path.c_str()));
  db = store::open_database(path.c_str());
  ASSERT_NE(db, 0);
}

void StoreTest::TearDown() { close(); }

// Zeroing db lets TearDown call this again after a test has closed the database itself.
void StoreTest::close() {
  if (db) store::close_database(db);
  db = 0;
}

void StoreTest::reopen() {
  close();
  db = store::open_database(path.c_str());
  ASSERT_NE(db, 0);
}

// A failed or short read gives all ones, not 0.
uint64_t StoreTest::slot(uint32_t offset) const {
  std::ifstream in(path, std::ios::binary);
  uint64_t v = 0;
  in.seekg(offset);
  in.read(reinterpret_cast<char*>(&v), sizeof v);
  return in ? v : ~uint64_t(0);
}

}  // namespace testkit
