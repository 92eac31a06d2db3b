// The structure checker for database files and the change counter's touch,
// apart from the test fixtures so that programs without gtest (dbtool) can
// use them. Both work on the file itself, not through the engine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct StoreCheck {
  // One line per fault found, empty for a sound file.
  std::vector<std::string> violations;
  // Bytes between the header and the high-water mark that no block (record,
  // entry, free record, page, one-of-a-kind record, index page) covers;
  // when there are any, a violation that begins with kLostSpace says so.
  uint64_t unaccounted = 0;
  // Pages in use by the index trees.
  uint64_t index_pages = 0;
};

// Checks a database file: the header (end of file not below the high-water
// mark, which is even, at least 4,096 and within the file; the end of file
// equal to the file size; every head and table slot a block position below
// the high-water mark), each free chain (marker, even positions, sizes in the
// chain's range, blocks inside the high-water mark), the 4,096-byte page
// chain (size word 4,096, all-ones word at +24), each file's master list
// (entries inside the high-water mark, previous pointers, blocks pointing
// back at their entries with the file number, sizes matching, header words
// +4 and +20 not above the size, last byte 0, the count equal to the
// header's), the one-of-a-kind records, the index trees and that no two
// blocks overlap. Every chain and list walk stops on a loop.
//
// Index trees: the dictionary's two (roots in the header definitions) and one
// per INDEX record of the dictionary. Each page: inside the high-water mark,
// marker, its index's tag and key length, the level its parent implies, not
// empty, entries in order and within its parent's separators, reached once
// and on no free chain or the page chain; the leaves chained in order; the
// entry count equal to the root's. Then invariant 5: every key a record of
// the file gives (built here from the record block, by the key rules of
// store/keys.h) is in the index exactly once, and every entry names a
// readable record of the file whose keys include it.
//
// Record bodies (master lists and one-of-a-kind records): the used length
// inside the block, the fixed area inside it, entries of kinds 1..3 in
// rising (kind, number), inside the used length, texts ending in NUL,
// relations whole 8-byte ids.
StoreCheck check_store(const std::string& path);

constexpr const char* kLostSpace = "lost space";
// The violations other than lost space (for files whose lost space is known).
std::vector<std::string> besides_lost_space(const StoreCheck& c);

// The file's change counter: the u64 in the head slot of file 0, which no
// file uses. Every writer raises it, so that stations that keep blocks of the
// file know to read them again.
constexpr uint32_t kChangeCounter = 1016;

// What every program that changes a database file's bytes outside the engine
// does after each change: takes the file-wide write lock (the OFD lock on the
// byte at store::kOfdLockOffset, waiting for it), raises the change counter
// by one and lets the lock go. Never call it from a thread that holds that
// lock through the engine (it would wait for itself). False, nothing
// written, when the file cannot be opened, locked or read, or is too short
// to hold the counter.
bool store_touch(const std::string& path);

}  // namespace testkit
