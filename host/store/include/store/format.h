// The database file format. Every database (company data or library) is one
// file: a 4,096-byte header, then blocks at even positions: record blocks,
// 32-byte master-list entries, free records and 4,096-byte pages of one chain.
// All integers little-endian; a position (DMA) is a u64 byte offset.
#pragma once
#include <cstdint>

namespace store::format {

constexpr uint32_t kHeaderSize = 4096;

// Header slots (byte offsets).
constexpr uint32_t kEndOfFile = 0;       // u64: size of the space the file occupies
constexpr uint32_t kHighWater = 8;       // u64: end of the used part
constexpr uint32_t kPageChain = 16;      // u64: head of the 4,096-byte block chain
constexpr uint32_t kFreeChains = 24;     // u64 x 15: heads of the free chains
constexpr int kFreeChainCount = 15;      // chain k holds 32<<k .. (64<<k) - 1 bytes
constexpr uint32_t kDictNameIndex = 144;    // 184-byte index definition
constexpr uint32_t kDictNumberIndex = 328;  // 184-byte index definition
constexpr uint32_t kStopWord = 540;         // u16
constexpr int kFiles = 128;                 // record files 1..128; file 1 is the dictionary
constexpr uint32_t head_slot(int file) { return 1016 + 8 * uint32_t(file); }   // u64 mlDMA
// The change counter: the head slot of file 0, which no file uses (zero in
// files that never had it). Every writer raises it by one under the
// file-wide write lock before its first other change of a lock hold; an
// engine keeps its cache of the file while the counter stays. A program that
// changes the file's bytes outside the engine must raise it too, under the
// same lock (the OFD write lock on the byte at store::kOfdLockOffset).
constexpr uint32_t kChangeCounter = head_slot(0);
constexpr uint32_t oneofakind_slot(int n) { return 2048 + 8 * uint32_t(n); }   // u64 block position
constexpr uint32_t count_slot(int file) { return 3064 + 8 * uint32_t(file); }  // u64 record count
constexpr int kOneOfAKindMax = 127;  // numbers 1..127 (128's slot is file 1's count)
constexpr uint32_t free_chain_slot(int k) { return kFreeChains + 8 * uint32_t(k); }

// Free record: first 32 bytes of a free block.
constexpr uint32_t kFreeMarker = 0xFFFFFFFF;  // u32 at +0
constexpr uint32_t kFreeNext = 8;             // u64 next free record of the chain, 0 = end
constexpr uint32_t kFreeSize = 16;            // u32 size of the free block
constexpr uint32_t kMinBlock = 32;
constexpr uint64_t chain_low(int k) { return uint64_t(32) << k; }
constexpr uint64_t chain_high(int k) { return (uint64_t(64) << k) - 1; }

// The 4,096-byte page chain: next at +8, u32 4,096 at +16, all ones at +24.
constexpr uint32_t kPageSize = 4096;

// Master-list entry (MLE), a 32-byte block.
constexpr uint32_t kMleSize = 32;
constexpr uint32_t kMleNext = 0;   // u64 mlDMA of the next entry, 0 = last
constexpr uint32_t kMlePrev = 8;   // u64 mlDMA of the previous entry; head_slot(f) for the first
constexpr uint32_t kMleBlock = 16; // u64 rcdDMA, 0 = none
constexpr uint32_t kMleSizeField = 24;  // u32 size of the record block
constexpr uint32_t kMleSpare = 28;      // u32, left unchanged

// Record header: the first 24 bytes of a record block and of a record image.
struct RecordHeader {
  uint32_t block_size;  // block size on disk, header included (0: not yet written)
  uint32_t used;        // bytes of the record image in use: header and body
  uint64_t id;          // mlDMA of the record's entry; n for one-of-a-kind record n
  uint16_t file;        // file number 1..128; 1000 + n for one-of-a-kind record n
  uint16_t flags;       // 0
  uint32_t fixed_len;   // length of the fixed area that follows the header
};
static_assert(sizeof(RecordHeader) == 24);
constexpr uint32_t kRecordHeader = 24;
constexpr uint32_t kMaxRecordBlock = 1000000;
constexpr uint16_t kOneOfAKindFileBase = 1000;

// Index definition (184 bytes) and its key segments.
constexpr uint32_t kIndexDefinition = 184;
constexpr uint32_t kIndexKeyLength = 16;  // byte: total of the segment lengths
constexpr uint32_t kIndexSegments = 18;   // 8 bytes each
constexpr int kMaxSegments = 20;
struct KeySegment {
  int16_t field;        // > 0 elastic text field; -k the fixed field ending at byte k
  uint16_t attributes;
  uint16_t length;
  uint16_t spare;
};
static_assert(sizeof(KeySegment) == 8);

// Dictionary record kinds (fixed field -2 of file 1's records).
enum RecordKind : uint16_t {
  KIND_SCREEN = 1,
  KIND_FILE = 2,
  KIND_FIELD = 4,
  KIND_RELATION = 8,
  KIND_INDEX = 16,
  KIND_PROGRAM = 32,
  KIND_LIBRARY = 64,
  KIND_ENTRY_POINT = 128,
  KIND_PROMPT = 256,
  KIND_BITMAP = 2048,
};
// Fixed fields of every dictionary record.
constexpr int16_t kDictKind = -2;
constexpr int16_t kDictOwner = -4;
constexpr int16_t kDictNumber = -6;
constexpr int16_t kDictName = 1;
// Fields of a FILE record.
constexpr int16_t kFileName = 1;
constexpr int16_t kFileFieldNames = 2;   // fixed fields first, then the elastic fields
constexpr int16_t kFileFixedTypes = 3;   // type code of each fixed field
constexpr int16_t kFileFixedEnds = 4;    // end position of each fixed field in the fixed area
constexpr int16_t kFileIndexNames = 11;  // element i names index i; the first empty ends the list
constexpr int16_t kFileRelationNames = 17;

}  // namespace store::format
