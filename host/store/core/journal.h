// The rollback journal of an open database (journal.cpp).
//
// "<file>-journal" beside the file: a 32-byte header (magic, the file's size
// before the transaction, a nonce, the header's checksum), then entries: the
// position and length of a range, a flag (1: the range was zeros, no bytes
// follow), a checksum over the entry with the nonce, and the range's
// original bytes. A transaction (one write hold) writes the header and the
// entries saved so far before the file's first write, syncs the journal at
// level "full", writes the file, syncs it, then zeroes the journal's header
// and syncs that. A journal whose header does not check (zeroed, missing,
// torn) is not hot; entries are read up to the first that does not check (a
// torn write of the journal itself, whose ranges were not yet written to the
// file).
//
// Invalidated by zeroing the header, not by truncating or deleting: the
// file keeps its size, so the next transaction writes over blocks the file
// system has already, where a truncation freed them on every commit and a
// deletion changed the directory. Entries left from earlier transactions
// carry another nonce and never check. The file stays, so another station
// never writes a journal that was unlinked under it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <store/engine.h>

namespace store {

struct Database::Journal {
  static constexpr uint32_t kHeader = 32;
  static constexpr uint32_t kEntryHead = 24;

  std::string path;
  int fd = -1;
  bool fd_writable = false;

  // The transaction of the write hold in progress.
  bool open = false;         // a write hold is on
  bool on = true;            // the journal is kept in this hold
  bool full = true;          // sync level
  uint64_t txn = 0;          // the hold's number: frames saved in it carry it
  uint64_t size0 = 0;        // the file's size when the hold began
  uint64_t os_size = 0;      // the file's size on the system now
  uint64_t nonce = 0;
  bool begun = false;        // the header is in the journal
  uint64_t end = 0;          // bytes of the journal written
  std::vector<uint8_t> pending;  // entries saved, not yet written
};

// Whether the journal is kept (set_journal).
bool journal_on();
// The sync level ZAN_STORE_SYNC: true for "full" (the default).
bool sync_full();

}  // namespace store
