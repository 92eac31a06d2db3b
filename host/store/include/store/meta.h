// What the engine derives from a database's dictionary and keeps beside the
// database's epoch: each file's fixed-area length, the trees of its indexes
// (layout, file, index and where the root lies: the root page itself is read
// each time, as every insert may move it) and the trees of single indexes.
// Entries are valid while Database::epoch() stays what `epoch` says; the
// epoch moves when the cache is dropped and when this process changes the
// dictionary, so a caller inside a hold that reads the epoch unchanged may
// use them. Something derived under a hold that went stale is not kept.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>
#include <store/btree.h>
#include <store/engine.h>

namespace store {

struct Database::Meta {
  struct File {
    bool fixed_known = false;
    uint32_t fixed_len = 0;
    bool trees_known = false;
    std::vector<btree::Tree> trees;  // the file's indexes, in index order
  };
  struct Index {
    uint16_t file = 0, index = 0;
    uint64_t definition_id = 0;
    btree::Tree tree;
  };

  std::mutex mutex;
  uint64_t epoch = 0;
  std::array<File, format::kFiles + 1> files;
  std::vector<Index> indexes;

  // Makes the entries those of `now`; mutex held.
  void sync_locked(uint64_t now) {
    if (epoch == now) return;
    epoch = now;
    for (File& f : files) f = File{};
    indexes.clear();
  }
};

}  // namespace store
