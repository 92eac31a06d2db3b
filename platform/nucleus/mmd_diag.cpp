// Diagnostics of the memory modules: the tracking table of modules not freed
// between two switch points, its tag stack, the Ctrl+F12 leak test and the
// check of the free chain. Each takes the thread caches back before it reads
// the pool, so that it reads GBL's true counts; starting tracking or the leak
// test also ends the caches' serial runs, so that serials are given in order
// while they run (mmd_cache.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <win/kernel.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include "mmd_cache.h"
#include "mmd_internal.h"

namespace nucleus {
namespace mmd_internal {

namespace {
constexpr int kTrackEntries = 2010;
constexpr size_t kTagChars = 100;    // of a tracking entry
constexpr size_t kStackChars = 119;  // of GBL.mmd_track_tag
constexpr int kLeakSlots = 10;
constexpr uint32_t kNoLeak = 0xFFFFFFFF;
constexpr uint32_t kChainLoop = 10200;

// The tracking table lives in a memory module. The descriptor pointer of an
// entry is a native pointer; the entry keeps its 120 bytes.
struct TrackEntry {
  MMD* mmd;  // null: empty
  uint16_t ms, sec, min;
  uint16_t index;
  char tag[kTagChars + 4];
};
static_assert(sizeof(TrackEntry) == 120);

struct TrackTable {
  TrackEntry entries[kTrackEntries];
  char start[10];
  char stop[10];
  char spare[20];
};
static_assert(sizeof(TrackTable) == 241240);

// GBL.mmd_serial when the tracking table was made: GBL.mmd_track_table is
// the table only while it names the module of that serial. Under the pool lock.
uint32_t table_serial = 0;

// The tracking table, or null when GBL.mmd_track_table no longer holds it: the
// module was freed, or its descriptor went to another module, or it is too
// small for the table. Called with the pool lock held.
TrackTable* table_of(const GBL* g) {
  const MMD* t = g->mmd_track_table;
  if (!t || !is_pool_mmd(g, t) || !t->block || t->serial != table_serial) return nullptr;
  // A size that fits its block (none or overflow) and holds the table.
  const ModuleCheck c = check_module(g, t);
  const bool fits = c.fault == ModuleFault::none || c.fault == ModuleFault::overflow;
  return fits && c.size >= sizeof(TrackTable) ? reinterpret_cast<TrackTable*>(t->data) : nullptr;
}

// "mm:ss.mmm", each part at least two digits.
void time_text(char out[10], unsigned min, unsigned sec, unsigned ms) {
  char text[40];
  std::snprintf(text, sizeof text, "%02u:%02u.%02u", min % 100, sec % 100, ms % 1000);
  std::memcpy(out, text, 9);
  out[9] = '\0';
}

void now_text(char out[10]) {
  win::SYSTEMTIME st{};
  win::GetSystemTime(&st);
  time_text(out, st.wMinute, st.wSecond, st.wMilliseconds);
}

// Bounded copy into a zero-ended buffer of `cap` + 1 bytes.
size_t append(char* out, size_t used, size_t cap, const char* text) {
  while (used < cap && *text) out[used++] = *text++;
  out[used] = '\0';
  return used;
}
}  // namespace

void track_note_alloc(GBL* g, MMD* m) {
  TrackTable* tt = table_of(g);
  if (!tt) return;
  for (int i = 0; i < kTrackEntries; ++i) {
    TrackEntry& e = tt->entries[i];
    if (e.mmd) continue;
    win::SYSTEMTIME st{};
    win::GetSystemTime(&st);
    e.mmd = m;
    e.ms = st.wMilliseconds;
    e.sec = st.wSecond;
    e.min = st.wMinute;
    e.index = static_cast<uint16_t>(i);
    size_t n = strnlen(g->mmd_track_tag, std::min(kTagChars, sizeof g->mmd_track_tag));
    std::memcpy(e.tag, g->mmd_track_tag, n);
    e.tag[n] = '\0';
    return;
  }
}

void track_note_free(GBL* g, MMD* m) {
  TrackTable* tt = table_of(g);
  if (!tt) return;
  for (TrackEntry& e : tt->entries)
    if (e.mmd == m) {
      std::memset(static_cast<void*>(&e), 0, sizeof e);
      return;
    }
}

bool leak_recorded(const GBL* g, uint32_t serial) {
  const uint32_t offset = serial - g->leak_test_base;
  for (uint32_t recorded : g->leak_list)
    if (recorded != kNoLeak && recorded == offset) return true;
  return false;
}

}  // namespace mmd_internal

using namespace mmd_internal;

void track_mmds() {
  GBL* g = gbl();
  PoolLock lock;
  take_caches_back_locked(g);
  const int16_t state = g->mmd_tracking;
  if (state == 1) g->mmd_tracking = 2;  // recording stops; fremod still clears entries
  lock.release();
  if (state == 1) return;

  if (state == 0) {
    char on[] = " MMD Tracking {ON} ";
    late::msg_window(on, 0, 0, 1);
    MMD* table = getmod(sizeof(TrackTable));  // zero-filled
    if (!table) return;                       // getmod has said why; tracking stays off
    PoolLock relock;
    take_caches_back_locked(g, TakeBack::drop_serials);
    g->mmd_track_table = table;
    table_serial = table->serial;
    TrackTable* tt = table_of(g);
    if (!tt) {
      g->mmd_track_table = nullptr;  // freed by another thread already
      return;
    }
    now_text(tt->start);
    g->mmd_tracking = 1;
    return;
  }

  struct Row {
    uint16_t min, sec, ms;
    uint32_t size;
    uint16_t file;
    char tag[kTagChars + 1];
  };
  std::vector<Row> rows;
  rows.reserve(kTrackEntries);
  char start[10] = "", stop[10] = "";

  PoolLock relock;
  take_caches_back_locked(g);
  g->mmd_tracking = 0;
  MMD* table = g->mmd_track_table;
  TrackTable* tt = table_of(g);
  g->mmd_track_table = nullptr;
  if (tt) {
    now_text(tt->stop);
    std::memcpy(start, tt->start, sizeof start);
    std::memcpy(stop, tt->stop, sizeof stop);
    start[9] = stop[9] = '\0';
    for (const TrackEntry& e : tt->entries) {
      if (!e.mmd || !is_pool_mmd(g, e.mmd) || !e.mmd->block) continue;
      Row r{e.min, e.sec, e.ms, reinterpret_cast<const MMD_HEADER*>(e.mmd->header)->size,
            file_number(g, e.mmd), {}};
      std::memcpy(r.tag, e.tag, kTagChars);
      r.tag[kTagChars] = '\0';
      rows.push_back(r);
    }
  }
  relock.release();

  char off[] = " MMD Tracking {OFF}. Results in PROBE1.TXT ";
  late::msg_window(off, 0, 0, 3);
  outprobe((std::string("MMD Tracking started: ") + start).c_str());
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.min != b.min) return a.min < b.min;
    if (a.sec != b.sec) return a.sec < b.sec;
    return a.ms < b.ms;
  });
  for (const Row& r : rows) {
    char when[10];
    time_text(when, r.min, r.sec, r.ms);
    std::string line = "MMD not freed, alc time: ";
    line += when;
    line += ", size: " + std::to_string(r.size);
    line += ", file: " + std::to_string(r.file);
    line += "   ";
    line += r.tag;
    outprobe(line.c_str());
  }
  outprobe((std::string("MMD Tracking stopped: ") + stop).c_str());
  // A descriptor that no longer holds the table belongs to someone else now.
  if (tt) fremod(table);
  if (rows.empty()) outprobe("No unfreed MMDs");
}

void track_mmds_add(const char* tag) {
  GBL* g = gbl();
  char old[sizeof g->mmd_track_tag];
  char made[sizeof g->mmd_track_tag];
  PoolWord lock;
  std::memcpy(old, g->mmd_track_tag, sizeof old);
  old[kStackChars] = '\0';
  size_t n = append(made, 0, kStackChars, tag ? tag : "");
  n = append(made, n, kStackChars, " ");
  append(made, n, kStackChars, old);
  std::memcpy(g->mmd_track_tag, made, sizeof made);
}

void track_mmds_del() {
  GBL* g = gbl();
  PoolWord lock;
  char* tag = g->mmd_track_tag;
  const size_t len = strnlen(tag, sizeof g->mmd_track_tag - 1);
  const char* blank = static_cast<const char*>(std::memchr(tag, ' ', len));
  if (blank) {
    const size_t cut = static_cast<size_t>(blank - tag) + 1;
    std::memmove(tag, tag + cut, len - cut);
    tag[len - cut] = '\0';
  } else {
    tag[0] = '\0';
  }
}

int32_t check_mmd_chain() {
  GBL* g = gbl();
  PoolLock lock;
  take_caches_back_locked(g);
  uint32_t links = 0;
  // A link out of the pool ends the chain: it cannot be followed safely.
  for (const MMD* p = g->mmd_free; is_pool_mmd(g, p); p = p->next_free)
    if (++links > kChainLoop) return kMmdPool;
  const int64_t expected = int64_t(kMmdPool) - g->mmd_in_use;
  lock.release();
  return int64_t(links) < expected ? static_cast<int32_t>(links) : 0;
}

void test_mmd_leaks() {
  GBL* g = gbl();
  const char* say = nullptr;
  PoolLock lock;
  take_caches_back_locked(g, g->leak_test_state == 0 ? TakeBack::drop_serials : TakeBack::keep_serials);
  switch (g->leak_test_state) {
    case 0:
      g->leak_test_base = g->mmd_serial;
      g->leak_test_state = 2;
      say = "MMD leak test started. Run test code once,\rthen press [Ctrl-F12].";
      break;
    case 2: {
      g->leak_test_state = 1;
      std::fill(std::begin(g->leak_list), std::end(g->leak_list), kNoLeak);
      int found = 0;
      // Modules made since the start have serials above the base; the one
      // holding the base itself was made before.
      for (int i = 0; g->mmd_table && i < kMmdPool && found < kLeakSlots; ++i) {
        const MMD& d = g->mmd_table[i];
        if (d.block && d.serial > g->leak_test_base) g->leak_list[found++] = d.serial - g->leak_test_base;
      }
      if (found == 0) {
        g->leak_test_state = 0;
        say = "No MMD leaks were detected.";
      } else {
        g->leak_test_base = g->mmd_serial;
        say = "Run test code once more, exactly as you just did.\rEach MMD leak will call bpt(8).";
      }
      break;
    }
    default:
      g->leak_test_state = 0;
      say = "MMD leak test ended.";
      break;
  }
  lock.release();
  late::message(0, say);
}

void test_heap_leaks() {
  PoolLock lock;
  take_caches_back_locked(gbl());
}

}  // namespace nucleus
