// Document numbers and quantity texts of the seed documents, for the filing
// and the freeze balances.
#pragma once
#include <cstdint>
#include <string>
#include <zan/records.h>

namespace seedstock::docs {

// Whether a record belongs to file `file` (0: no such file, never).
bool of_file(MMD* r, uint16_t file);
// The record of file `file` whose key in `index` is the one a record holding
// `text` in field `field` has (index segments of that field alone); 0 when
// none.
uint64_t find_by_text(uint16_t database, uint16_t file, MMD* index, int16_t field, const std::string& text);
// The record of the document file `name` whose number (field 1) keys its
// index 1 as the first `chars` characters of `number` do; 0 when none (or the
// file or index is missing).
uint64_t find_by_number(uint16_t database, const char* name, const std::string& number, size_t chars);
// A quantity text as a value with 4 implied decimals: `places` 4 for a plain
// decimal text ("2.5" is 25,000), 0 for a text of the value x 10,000. False
// when the text is too long to be a quantity or the value leaves 64 bits.
bool fixed_of(const std::string& text, uint16_t places, int64_t* out);

}  // namespace seedstock::docs
