// Look-ups in the data dictionary (file 1) of an open database: the FILE
// record of a record file, by number or by name, the fixed-area length of a
// file and the index definitions kept in INDEX records. Record buffers handed
// out belong to the caller, who frees them with fremod.
#pragma once
#include <cstdint>
#include <zan/exports.h>
#include <zan/records.h>
#include <store/format.h>

namespace store {

// Name of file 1 in look-ups and reports.
constexpr const char* kDictionaryName = "DATADICTIONARY";
// Characters of a name that take part in a comparison (the name segment of
// the dictionary's name key).
constexpr int kDictNameChars = 30;

// The dictionary record of (kind, owner, number), or null.
ZAN_API MMD* find_dictionary_record(uint16_t database, uint16_t kind, uint16_t owner, uint16_t number);

// The FILE record of file `file`: owner 0, or owner 1 when there is none.
ZAN_API MMD* find_file_record(uint16_t database, uint16_t file);

// The FILE record whose name equals `name` in capitals, blanks around it
// dropped, on at most 30 characters (owner 0 before owner 1). `file`, when
// given, receives its number. Null for an unknown name; file 1 has no FILE
// record (file_number answers it).
ZAN_API MMD* find_file_record_by_name(uint16_t database, const char* name, uint16_t* file = nullptr);

// The number of the named file ("DATADICTIONARY" is 1), 0 when the
// dictionary has none or the database is not open.
ZAN_API uint16_t file_number(uint16_t database, const char* name);

// Length of the fixed area of file `file`'s records: the largest end position
// in field 4 of its FILE record; 0 when there is none.
ZAN_API uint32_t file_fixed_length(uint16_t database, uint16_t file);

// The 184-byte index definition of index `index` of file `file` (field 3 of
// its INDEX record, kind 16, owner = file). False when there is none.
ZAN_API bool index_definition(uint16_t database, uint16_t file, uint16_t index,
                              uint8_t out[format::kIndexDefinition]);

// True when `a` and `b` name the same dictionary item: equal in capitals, on
// at most 30 characters, blanks around both dropped. Each ends at NUL or 0xFF.
ZAN_API bool same_name(const char* a, const char* b);

}  // namespace store
