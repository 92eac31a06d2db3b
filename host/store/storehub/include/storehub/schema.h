// Schema texts: the files, fields and indexes of a new database and the
// one-of-a-kind records it starts with. The format is described at the top
// of host/store/schemas/company.schema; storehub_create builds a database
// from one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exports.h>
#include <store/format.h>

namespace storehub {

// Fixed-field types: schema word, type code kept in the FILE record (field
// 3), width in bytes (0: any width, given in the schema).
struct FixedType {
  const char* word;
  uint16_t code;
  uint16_t width;
};
ZAN_API const FixedType* fixed_type(const std::string& word);  // null when unknown

// Index segment attributes.
constexpr uint16_t kSegmentText = 8;   // elastic text field
constexpr uint16_t kSegmentU16 = 2;    // 16-bit fixed field
constexpr uint16_t kSegmentI32 = 9;    // 32-bit fixed field
constexpr uint16_t kSegmentU64 = 4;    // 64-bit fixed field
constexpr uint16_t kSegmentElement = 12;  // element number of an elastic field (2 bytes)
constexpr uint16_t kSegmentRelation = 11; // an element of a relation field (8 bytes, unsigned)
constexpr uint16_t kSegmentOfRelation = 0x100;  // with kSegmentElement: the field is a relation
constexpr uint16_t kSegmentUpper = 0x2000;      // with kSegmentText: the text in capitals

struct SchemaFixed {
  std::string name;
  uint16_t type;   // type code
  uint16_t width;
  uint16_t end;    // field -end
};
struct SchemaNamed {  // an elastic or relation field
  std::string name;
  uint16_t number;
};
struct SchemaIndex {
  std::string name;
  std::vector<store::format::KeySegment> segments;
  uint16_t key_length;  // total of the segment lengths
};
struct SchemaFile {
  uint16_t number;
  std::string name;  // as written; the dictionary keeps it in capitals
  std::vector<SchemaFixed> fixed;
  std::vector<SchemaNamed> elastic;    // rising numbers
  std::vector<SchemaNamed> relations;  // rising numbers
  std::vector<SchemaIndex> indexes;    // index i at i - 1
};
struct Schema {
  std::vector<SchemaFile> files;
  std::vector<uint16_t> one_of_a_kind;
};

struct SchemaError {
  int line = 0;        // 1-based; 0 when not tied to a line
  std::string reason;
  // "line 7: reason", or the reason alone.
  std::string text() const { return line > 0 ? "line " + std::to_string(line) + ": " + reason : reason; }
};

// Parses `text`; false with `error` filled at the first fault.
ZAN_API bool parse_schema(const char* text, Schema& out, SchemaError& error);

// The 184-byte definition of index `index` of file `file`.
ZAN_API void index_definition_bytes(const SchemaIndex& ix, uint16_t file, uint16_t index,
                                    uint8_t out[store::format::kIndexDefinition]);

// Why the calling thread's last storehub_create failed (empty after one that
// succeeded).
ZAN_API std::string last_create_error();

}  // namespace storehub
