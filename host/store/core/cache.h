// The block cache's own record (see cache.cpp); every field is guarded by
// `mutex`.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <store/engine.h>

namespace store {

// Whole reads and writes of a descriptor, counted; `got` receives the bytes
// read before the end of the file or an error.
bool pread_all(int fd, uint64_t pos, void* out, size_t n, size_t* got);
bool pwrite_all(int fd, uint64_t pos, const void* data, size_t n);

struct Frame {
  uint64_t pos = 0;
  uint32_t valid = 0;  // bytes that exist in the file, from the frame's start
  uint8_t used = 0;    // CLOCK's further chances (kKeep for index pages)
  bool dirty = false;  // changed in this write hold, not yet written back
  bool live = false;   // in the table
  bool index = false;  // holds index pages (counted in Cache::index_frames)
  uint16_t dirty_from = 0, dirty_to = 0;  // the bytes changed, when dirty
  uint64_t saved = 0;  // the write hold whose journal has original bytes of the frame:
  uint16_t saved_from = 0, saved_to = 0;  // those (inclusive)
};

// Frame memory, a chunk of frames at a time: mapped whole when made, and
// kept for the next cache when its cache ends (see cache.cpp).
struct ChunkRelease {
  void operator()(uint8_t* chunk) const;
};
using Chunk = std::unique_ptr<uint8_t[], ChunkRelease>;

struct Database::Cache {
  static constexpr uint32_t kChunkFrames = 64;
  struct Slot {
    uint64_t key = 0;  // frame position / 4,096 + 1; 0 = empty
    uint32_t frame = 0;
  };

  explicit Cache(size_t limit_bytes);
  int64_t find(uint64_t pos) const;
  void put_key(uint64_t pos, uint32_t frame);
  void erase_key(uint64_t pos);
  uint8_t* bytes(uint32_t frame);
  // Marks a frame as holding index pages, which CLOCK passes over while
  // they fill at most kIndexShare of the frames.
  void mark_index(Frame& fr) {
    if (!fr.index) {
      fr.index = true;
      ++index_frames;
    }
  }
  // A frame to fill: new, or evicted (a dirty one written back
  // first: *failed when that write failed). -1 when none can be had.
  int64_t take_frame(Database& db, bool* failed);
  // Forgets every frame, dirty ones too.
  void clear();

  std::mutex mutex;
  uint64_t tag = 0;  // the counter value the frames are valid for
  size_t limit = 0;  // frames at most
  size_t mask = 0;
  std::vector<Slot> table;
  std::vector<Frame> frames;
  std::vector<Chunk> chunks;
  size_t hand = 0;
  size_t dirty = 0;
  size_t index_frames = 0;  // live frames of index pages
  std::vector<uint32_t> dirty_list;  // frames made dirty (some may have been written back since)
};

}  // namespace store
