// Program records for tests of the run-time: an assembled image written into
// a database as the dictionary record of kind 32 that the loader finds by
// name. Header-only: the tests that use it link record and field.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <store/format.h>
#include <testkit/ktxasm.h>
#include "field_exports.h"
#include "record_exports.h"

namespace ktxasm {

// Writes the program record `name` into database `db`: field 3 the image
// (left out when `image` is null), field 2 subfield 9 the debug marker when
// one is given. Its id.
inline uint64_t store_program(uint16_t db, const std::string& name, const std::vector<uint8_t>* image,
                              const char* marker = nullptr) {
  namespace fmt = store::format;
  static uint16_t next_number = 1;
  const uint16_t kind = fmt::KIND_PROGRAM, owner = 0, number = next_number++;
  MMD* r = record::rec_new(db, 1);
  field::fld_put(r, fmt::kDictKind, 2, &kind);
  field::fld_put(r, fmt::kDictOwner, 2, &owner);
  field::fld_put(r, fmt::kDictNumber, 2, &number);
  field::fld_put(r, fmt::kDictName, 0, name.c_str());
  if (image) field::fld_put_bytes(r, ktx::kProgramField, 1, image->data(), uint32_t(image->size()));
  if (marker) field::fld_put(r, 2, 9, marker);
  const uint64_t id = record::rec_write(db, r);
  nucleus::fremod(r);
  EXPECT_NE(id, 0u) << name;
  return id;
}

inline uint64_t store_program(uint16_t db, const std::string& name, const Assembler& a,
                              const char* marker = nullptr) {
  const std::vector<uint8_t> image = a.image();
  return store_program(db, name, &image, marker);
}

}  // namespace ktxasm
