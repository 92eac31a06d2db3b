// Document numbers and the record file number of a buffer.
#include <cstring>
#include <string>
#include <store/buffer.h>
#include "internal.h"

namespace ledgerkit {

namespace {
constexpr size_t kDocumentBuffer = 40;  // what callers give
}

char* incdoc(char* text) {
  if (!text) return text;
  size_t n = 0;
  while (n < kDocumentBuffer - 1 && text[n] != '\0' && text[n] != '\xFF') ++n;
  const std::string before(text, n);
  const std::string next = rules::next_document_number(before);
  if (next != before) std::memcpy(text, next.c_str(), next.size() + 1);
  return text;
}

// The file number in the record's header; 0 for anything but a record.
uint16_t get_file_id(MMD* record) { return store::is_record(record) ? store::header(record)->file : 0; }

uint16_t stop() { return 0; }

}  // namespace ledgerkit
