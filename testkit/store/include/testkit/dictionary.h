// Dictionary records for tests that need a library registered in a database:
// a tile record (kind 64) by library number, whose field 1 is the library's
// base file name. Header-only: the tests that use it link record and field.
#pragma once
#include <cstdint>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <store/format.h>
#include "field_exports.h"
#include "record_exports.h"

namespace testkit {

// Writes a dictionary record (kind, owner, number) named `name` into
// database `db`; its id.
inline uint64_t add_dictionary_record(uint16_t db, uint16_t kind, uint16_t number, const char* name,
                                      uint16_t owner = 0) {
  namespace fmt = store::format;
  MMD* r = record::rec_new(db, 1);
  field::fld_put(r, fmt::kDictKind, 2, &kind);
  field::fld_put(r, fmt::kDictOwner, 2, &owner);
  field::fld_put(r, fmt::kDictNumber, 2, &number);
  field::fld_put(r, fmt::kDictName, 0, name);
  const uint64_t id = record::rec_write(db, r);
  nucleus::fremod(r);
  EXPECT_NE(id, 0u) << name;
  return id;
}

}  // namespace testkit
