// The record files of an open database as its data dictionary describes
// them: fixed fields, elastic and relation fields, and indexes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <store/format.h>
#include <zan/records.h>

namespace workload {

struct FixedField {
  std::string name;
  uint16_t type = 0;   // type code of the FILE record's field 3
  uint16_t width = 0;  // bytes; a "bytes" field takes the room up to its end
  uint16_t end = 0;    // the field is -end
};

struct NamedField {  // an elastic or a relation field
  std::string name;
  uint16_t number = 0;
};

struct IndexLayout {
  uint16_t number = 0;
  std::string name;
  bool defined = false;  // an INDEX record with a definition was found
  uint8_t key_length = 0;
  std::vector<store::format::KeySegment> segments;
};

struct FileLayout {
  uint16_t number = 0;
  std::string name;
  std::vector<FixedField> fixed;
  std::vector<NamedField> elastic;
  std::vector<NamedField> relations;
  std::vector<IndexLayout> indexes;  // index i at i - 1
};

// The FILE records (owner 0 before owner 1) and INDEX records of the
// dictionary of `database`, files by rising number. False, with `error`
// filled, when the dictionary cannot be walked.
bool read_layout(uint16_t database, std::vector<FileLayout>& files, std::string& error);

// Width in bytes of a fixed field of type code `type`; 0 for "bytes".
uint16_t fixed_width(uint16_t type);

// Element `e` of text field `f` of record `m`, up to its NUL or 0xFF.
std::string element(MMD* m, int16_t f, uint16_t e);

}  // namespace workload

namespace workload {

// Words for a record-library error code (rec_last_error).
const char* error_text(int32_t code);

}  // namespace workload
