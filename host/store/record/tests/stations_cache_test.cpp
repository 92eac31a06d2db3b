// Two stations on one file, each keeping what it has read: what one changes,
// through the engine or past it, the other reads new at its next read, look-up
// or index step, and never half-written; a reader waits while the other's
// write bracket holds the file; a station killed inside a bracket leaves a
// file the other goes on with; store_touch takes its turn at the write lock.
// The other station is the lock peer program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <storehub/schema.h>
#include "index_exports.h"
#include "peer.h"
#include "stamp.h"
#include "storehub_exports.h"
#include "util.h"

namespace rectest {
namespace {

// ITEM's records: field 1 the name, field 2 the note; one index on the
// name's first 12 bytes.
constexpr const char* kSchema = R"(
file 2 ITEM
  elastic name
  elastic note
  index by_name name:12
)";
constexpr uint16_t kItem = 2, kByName = 1;
constexpr size_t kKeyLength = 12;

// An index entry: the key's bytes and the record id.
using Entry = std::pair<std::string, uint64_t>;

std::string key_of(const std::string& name) {
  std::string k(kKeyLength, '\0');
  std::copy_n(name.begin(), std::min(name.size(), kKeyLength), k.begin());
  return k;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (const unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// True when /proc/locks lists a lock request on the file that is waiting.
bool lock_request_waiting(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev), (unsigned long)st.st_ino);
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);)
    if (line.find("->") != std::string::npos && (line + " ").find(file) != std::string::npos) return true;
  return false;
}

class StationsCacheTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    path = dir.file("shared.apl");
    db = storehub::storehub_create(path.c_str(), kSchema);
    ASSERT_NE(db, 0) << storehub::last_create_error();
    ix.reset(indexes::idx_open(db, kItem, kByName));
    ASSERT_TRUE(ix.get());
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(peer.ask("open " + path).substr(0, 2), "ok");
  }
  void TearDown() override {
    peer.quit();
    ix.reset();
    if (!db) return;
    const testkit::StoreCheck c = testkit::check_store(path);
    EXPECT_TRUE(c.violations.empty()) << ::testing::PrintToString(c.violations);
    EXPECT_EQ(c.unaccounted, 0u);
    record::rec_close_database(db);
  }

  uint64_t add(const std::string& name, const std::string& note = "") {
    Buf r(record::rec_new(db, kItem));
    EXPECT_TRUE(r.get());
    if (!r.get()) return 0;
    EXPECT_EQ(field::fld_put(r, 1, 0, name.c_str()), 1);
    EXPECT_EQ(field::fld_put(r, 2, 0, note.c_str()), 1);
    const uint64_t id = record::rec_write(db, r);
    EXPECT_NE(id, 0u) << name;
    return id;
  }
  void rename(uint64_t id, const std::string& name) {
    Buf r(record::rec_read(db, id));
    ASSERT_TRUE(r.get()) << id;
    ASSERT_EQ(field::fld_put(r, 1, 0, name.c_str()), 1);
    ASSERT_EQ(record::rec_write(db, r), id);
  }
  void remove(uint64_t id) {
    MMD* r = record::rec_read(db, id);
    ASSERT_TRUE(r) << id;
    ASSERT_EQ(record::rec_delete(db, r), 1);
  }

  // Field 1 of a record, "<none>" when it cannot be read; the note in *note.
  std::string name_of(uint64_t id, std::string* note = nullptr) {
    Buf r(record::rec_read(db, id));
    if (!r.get()) return "<none>";
    if (note) *note = text(r, 2, 0);
    return text(r, 1, 0);
  }
  uint64_t find(const std::string& name) { return record::rec_find(db, ix, key_of(name).data()); }

  // The entries from the first at or after `from` (empty: the first of all)
  // while `more` holds, by rec_find_from and then rec_step.
  std::vector<Entry> scan(const std::string& from = "",
                          const std::function<bool(const Entry&)>& more = [](const Entry&) { return true; }) {
    std::vector<Entry> out;
    uint8_t buffer[kKeyLength + 8] = {};
    std::copy_n(from.begin(), std::min(from.size(), kKeyLength), buffer);
    uint64_t id = record::rec_find_from(db, ix, buffer);
    for (; id != 0 && out.size() < 100000; id = record::rec_step(db, ix, buffer, 1)) {
      uint64_t suffix = 0;
      std::memcpy(&suffix, buffer + kKeyLength, 8);
      EXPECT_EQ(suffix, id);
      Entry e{std::string(reinterpret_cast<char*>(buffer), kKeyLength), id};
      if (!more(e)) break;
      out.push_back(std::move(e));
    }
    return out;
  }
  static std::vector<Entry> sorted(const std::map<uint64_t, std::string>& names) {
    std::vector<Entry> out;
    for (const auto& [id, name] : names) out.push_back({key_of(name), id});
    std::sort(out.begin(), out.end());
    return out;
  }

  testkit::TempDir dir;
  std::string path;
  uint16_t db = 0;
  Buf ix;
  Peer peer;
};

// The peer renames, adds and deletes the K records and gives the A records
// new notes, all the time; here every scan and look-up must stay sorted,
// without gaps, and on records written whole.
TEST_F(StationsCacheTest, ScansAndLookUpsWhileThePeerChurnsStaySortedWholeAndComplete) {
  std::vector<Entry> anchors;
  std::map<uint64_t, std::string> anchor_names;
  for (int i = 0; i < 60; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%03d", i);
    const uint64_t id = add(name, stamp::note(0));
    anchors.push_back({key_of(name), id});
    anchor_names[id] = name;
  }
  for (int i = 0; i < 100; ++i) add("K" + std::to_string(100 + i), stamp::note(0));

  peer.send("churn 2 0 7");
  ASSERT_EQ(peer.reply(), "started");
  uint64_t newest = 0, rounds = 0;
  std::string fault;
  auto stop = [&](const std::string& why) {
    fault = why;
    return true;
  };
  // One round: the anchors by a scan of their own and by look-ups, then the
  // whole index in one scan, every record it names read. True when the
  // rounds have seen enough of the peer's steps, or at the first fault.
  auto round = [&] {
    const std::vector<Entry> a = scan("A", [](const Entry& e) { return e.first[0] == 'A'; });
    if (a != anchors) return stop("the anchors' scan found " + std::to_string(a.size()) + " entries, or others");
    for (const auto& [key, id] : anchors) {
      const std::string& name = anchor_names[id];
      if (find(name) != id) return stop("the look-up of " + name + " found another record");
      std::string note;
      const std::string read = name_of(id, &note);
      if (read != name) return stop("the record found for " + name + " reads " + read);
      uint64_t g = 0;
      if (!stamp::whole(note, &g)) return stop("the note of " + name + " was read half-written");
      newest = std::max(newest, g);
    }
    const std::vector<Entry> all = scan();
    if (!std::is_sorted(all.begin(), all.end()) || std::adjacent_find(all.begin(), all.end()) != all.end())
      return stop("the scan of the whole index is not in order");
    if (!std::includes(all.begin(), all.end(), anchors.begin(), anchors.end()))
      return stop("the scan of the whole index skipped anchors");
    for (const auto& [key, id] : all) {
      // A K record may be renamed or gone since its entry was seen; what is
      // read is still written whole.
      std::string note;
      uint64_t g = 0;
      if (name_of(id, &note) != "<none>" && !stamp::whole(note, &g))
        return stop("record " + std::to_string(id) + " was read half-written");
    }
    ++rounds;
    return rounds >= 20 && newest >= 400;
  };
  const bool overlapped = testkit::wait_until(round, 4 * testkit::kWaitLimit);
  EXPECT_EQ(fault, "");
  EXPECT_TRUE(overlapped || !fault.empty()) << "the peer's changes were not seen: newest note " << newest << " after "
                                            << rounds << " rounds";
  peer.send("stop");
  const std::string done = peer.reply();
  ASSERT_EQ(done.substr(0, 3), "ok ") << done;
  EXPECT_GE(std::stoull(done.substr(3)), newest);

  // Quiet again: every entry names a record with its key.
  for (const auto& [key, id] : scan()) EXPECT_EQ(key_of(name_of(id)), key) << id;
}

// Cases of a change the peer makes to a record this station has read, looked
// up and stepped past: after it, the record, its look-ups and the index read
// new here. Each case runs with the change alone and inside a write bracket.
TEST_F(StationsCacheTest, ARecordReadHereAndChangedByThePeerIsReadNewAtTheNextReadFindAndStep) {
  struct Case {
    const char* what;
    std::string before, after;  // names; after "" means deleted
  };
  const Case cases[] = {
      {"renamed in place", "B001", "B901"},
      {"grown past its block", "B002", "B902" + std::string(3000, 'g')},
      {"shrunk", "B003" + std::string(3000, 's'), "B903"},
      {"deleted", "B004", ""},
  };
  std::map<uint64_t, std::string> names;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "F" + std::to_string(100 + i);
    names[add(name)] = name;
  }
  for (const bool bracketed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bracketed ? ", inside a bracket" : ""));
      const uint64_t id = add(c.before);
      names[id] = c.before;
      ASSERT_EQ(name_of(id), c.before);
      ASSERT_EQ(find(c.before), id);
      ASSERT_EQ(scan(), sorted(names));

      const std::string ids = std::to_string(id);
      const std::string change = c.after.empty() ? "delete " + ids : "update " + ids + " " + c.after;
      if (bracketed) {
        ASSERT_EQ(peer.ask("batch begin"), "ok");
        ASSERT_EQ(peer.ask(change), "ok");
        ASSERT_EQ(peer.ask("batch end"), "ok");
      } else {
        ASSERT_EQ(peer.ask(change), "ok");
      }

      if (c.after.empty()) {
        names.erase(id);
        EXPECT_EQ(name_of(id), "<none>");
        EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
      } else {
        names[id] = c.after;
        EXPECT_EQ(name_of(id), c.after);
        EXPECT_EQ(find(c.after), id);
      }
      EXPECT_EQ(find(c.before), 0u);
      EXPECT_EQ(scan(), sorted(names));
      // Left for the next cases under a name of none of them.
      if (!c.after.empty()) {
        const std::string parked = "G" + std::to_string(id);
        ASSERT_NO_FATAL_FAILURE(rename(id, parked));
        names[id] = parked;
      }
    }
  }
}

TEST_F(StationsCacheTest, ARecordThePeerReadAndThisStationChangedIsReadNewByThePeer) {
  const uint64_t id = add("P001"), other = add("P002");
  const std::string ids = std::to_string(id);
  ASSERT_EQ(peer.ask("index 2 1"), "ok");
  ASSERT_EQ(peer.ask("find P001"), ids);
  ASSERT_EQ(peer.ask("read " + ids), "P001");

  rename(id, "P003" + std::string(2000, 'x'));
  EXPECT_EQ(peer.ask("read " + ids), "P003" + std::string(2000, 'x'));
  EXPECT_EQ(peer.ask("find P003" + std::string(2000, 'x')), ids);
  EXPECT_EQ(peer.ask("find P001"), "0");

  // Inside this station's bracket, and once the bracket ends.
  record::rec_batch_begin();
  rename(id, "P004");
  remove(other);
  record::rec_batch_end();
  ASSERT_EQ(record::rec_last_error(), store::ERR_NONE) << "the bracket's changes were not saved";
  EXPECT_EQ(peer.ask("read " + ids), "P004");
  EXPECT_EQ(peer.ask("find P004"), ids);
  EXPECT_EQ(peer.ask("read " + std::to_string(other)), "none " + std::to_string(store::ERR_NO_RECORD));
  EXPECT_EQ(peer.ask("find P002"), "0");
}

// The peer's bracket keeps the file's write lock from its first change to
// its end: a read here waits for the end and reads what the bracket wrote.
TEST_F(StationsCacheTest, AReadWaitsWhileThePeersBracketHoldsTheWriteLock) {
  const uint64_t id = add("C001");
  ASSERT_EQ(name_of(id), "C001");
  ASSERT_EQ(peer.ask("batch begin"), "ok");
  ASSERT_EQ(peer.ask("update " + std::to_string(id) + " C002"), "ok");

  std::atomic<bool> done{false};
  std::string seen;
  std::thread reader([&] {
    testkit::ThreadTrace trace;
    seen = name_of(id);
    done = true;
  });
  // The reader's lock request queued on the file shows that it waits; when
  // the listing shows none, the wait limit passing shows it.
  testkit::wait_until([&] { return done || lock_request_waiting(path); });
  EXPECT_FALSE(done) << "the read finished while the peer's bracket held the write lock";

  ASSERT_EQ(peer.ask("batch end"), "ok");
  const bool finished = testkit::wait_until([&] { return done.load(); });
  if (!finished) peer.kill();  // its lock goes with it: the reader ends
  reader.join();
  EXPECT_TRUE(finished) << "the read still waited after the bracket ended";
  EXPECT_EQ(seen, "C002");
}

// Killed inside its bracket after changes it answered for, the peer leaves
// each record it touched as it was or as it made it; this station then
// reads, writes and steps on, and the file is sound.
TEST_F(StationsCacheTest, APeerKilledInsideItsBracketLeavesAFileThisStationGoesOnWith) {
  std::vector<uint64_t> ids;
  std::map<uint64_t, std::string> names;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "D" + std::to_string(100 + i) + std::string(i * 100, 'd');
    ids.push_back(add(name));
    names[ids.back()] = name;
  }
  for (const uint64_t id : ids) ASSERT_EQ(name_of(id), names[id]);

  ASSERT_EQ(peer.ask("batch begin"), "ok");
  const std::map<uint64_t, std::string> theirs = {
      {ids[0], "E100"}, {ids[1], "E101" + std::string(3000, 'e')}, {ids[2], "E102"}};
  for (const auto& [id, name] : theirs) ASSERT_EQ(peer.ask("update " + std::to_string(id) + " " + name), "ok");
  // Added before the delete, so that it cannot take the deleted one's id.
  const std::string added = peer.ask("add 2 E104");
  ASSERT_EQ(added.substr(0, 3), "ok ") << added;
  const uint64_t new_id = std::stoull(added.substr(3));
  ASSERT_EQ(peer.ask("delete " + std::to_string(ids[3])), "ok");
  peer.kill();

  // Each record as it was or as the peer made it, never anything else.
  for (const auto& [id, name] : theirs) {
    const std::string now = name_of(id);
    EXPECT_TRUE(now == names[id] || now == name) << id << ": " << now.substr(0, 20);
    names[id] = now;
  }
  const std::string fourth = name_of(ids[3]);
  EXPECT_TRUE(fourth == names[ids[3]] || fourth == "<none>") << fourth;
  if (fourth == "<none>") names.erase(ids[3]);
  const std::string fifth = name_of(new_id);
  EXPECT_TRUE(fifth == "E104" || fifth == "<none>") << fifth;
  if (fifth == "E104") names[new_id] = fifth;
  EXPECT_EQ(scan(), sorted(names));

  // Writing goes on here: the lock went with the peer.
  for (const auto& [id, name] : std::map<uint64_t, std::string>(names)) {
    ASSERT_NO_FATAL_FAILURE(rename(id, "H" + std::to_string(id)));
    names[id] = "H" + std::to_string(id);
  }
  ASSERT_NO_FATAL_FAILURE(remove(ids[5]));
  names.erase(ids[5]);
  const uint64_t later = add("H-later");
  names[later] = "H-later";
  for (const auto& [id, name] : names) EXPECT_EQ(name_of(id), name);
  EXPECT_EQ(scan(), sorted(names));
}

// Bytes changed past the engine's record writes: the name of a record and
// its index entry's key, both at once, so the file stays sound. Each writer
// in turn; what this station read before must not be what it reads after.
TEST_F(StationsCacheTest, RawWritesAreSeenByTheNextReadFindAndStep) {
  std::map<uint64_t, std::string> names;
  std::map<std::string, uint64_t> ids;
  for (int i = 0; i < 10; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "M%03d", i * 10);
    ids[name] = add(name);
    names[ids[name]] = name;
  }
  auto write_own = [&](uint64_t pos, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(pos)), ssize_t(bytes.size()));
    ::close(fd);
  };
  int handle = -1;
  const struct Writer {
    const char* what;
    std::function<void()> before;
    std::function<void(uint64_t, const std::string&)> write;
    std::function<void()> after;
  } writers[] = {
      {"the peer's rec_write_raw", [] {},
       [&](uint64_t pos, const std::string& b) { EXPECT_EQ(peer.ask("raw " + std::to_string(pos) + " " + hex(b)), "1"); },
       [] {}},
      {"rec_write_raw here", [] {},
       [&](uint64_t pos, const std::string& b) {
         EXPECT_EQ(record::rec_write_raw(db, pos, uint32_t(b.size()), b.data()), 1);
       },
       [] {}},
      {"a rec_open_file handle, then rec_close_file", [&] { handle = record::rec_open_file(path.c_str(), 0); },
       [&](uint64_t pos, const std::string& b) {
         EXPECT_EQ(::pwrite(handle, b.data(), b.size(), off_t(pos)), ssize_t(b.size()));
       },
       [&] { EXPECT_EQ(record::rec_close_file(handle), 1); }},
      {"a descriptor of its own, then store_touch", [] {}, write_own,
       [&] { EXPECT_TRUE(testkit::store_touch(path)); }},
  };
  int n = 1;
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    char before[8], after[8];
    std::snprintf(before, sizeof before, "M%03d", n * 20 - 10);
    std::snprintf(after, sizeof after, "M%03d", n * 20 - 5);  // between its neighbours
    ++n;
    const uint64_t id = ids[before];
    ASSERT_EQ(name_of(id), before);
    ASSERT_EQ(find(before), id);
    ASSERT_EQ(scan(), sorted(names));

    // Where the name lies in the record block, and where its index entry is.
    const std::vector<uint8_t> file = file_bytes(path);
    const uint64_t block = record::rec_rcddma(db, id);
    const uint32_t size = file_at<uint32_t>(path, id + fmt::kMleSizeField);
    const std::string name(before);
    const auto in_block = std::search(file.begin() + long(block), file.begin() + long(block + size), name.begin(), name.end());
    ASSERT_NE(in_block, file.begin() + long(block + size));
    std::vector<uint8_t> entry(kKeyLength + 8, 0);
    std::copy(name.begin(), name.end(), entry.begin());
    std::memcpy(&entry[kKeyLength], &id, 8);
    const auto at_entry = std::search(file.begin(), file.end(), entry.begin(), entry.end());
    ASSERT_NE(at_entry, file.end());
    ASSERT_EQ(std::search(at_entry + 1, file.end(), entry.begin(), entry.end()), file.end());

    w.before();
    w.write(uint64_t(in_block - file.begin()), after);
    w.write(uint64_t(at_entry - file.begin()), after);
    w.after();

    names[id] = after;
    EXPECT_EQ(name_of(id), after);
    EXPECT_EQ(find(after), id);
    EXPECT_EQ(find(before), 0u);
    EXPECT_EQ(scan(), sorted(names));
  }
}

// store_touch writes as another station does: once the file's write lock is
// free, the counter up by one and nothing else changed.
TEST_F(StationsCacheTest, StoreTouchWaitsForTheWriteLockAndRaisesOnlyTheCounter) {
  add("T001");
  const uint64_t counter = file_at<uint64_t>(path, testkit::kChangeCounter);
  const std::vector<uint8_t> data = data_bytes(path);
  // The write lock held as another station holds it, through an open of its own.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(store::kOfdLockOffset);
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  std::atomic<bool> done{false};
  bool touched = false;
  std::thread toucher([&] {
    touched = testkit::store_touch(path);
    done = true;
  });
  testkit::wait_until([&] { return done || lock_request_waiting(path); });
  EXPECT_FALSE(done) << "store_touch did not wait for the write lock";
  EXPECT_EQ(file_at<uint64_t>(path, testkit::kChangeCounter), counter);
  ::close(fd);  // the lock goes with it
  EXPECT_TRUE(testkit::wait_until([&] { return done.load(); }));
  toucher.join();
  EXPECT_TRUE(touched);
  EXPECT_EQ(file_at<uint64_t>(path, testkit::kChangeCounter), counter + 1);
  EXPECT_EQ(data_bytes(path), data);

  // A file too short to hold the counter is left as it is; no file, nothing.
  const std::string small = dir.file("small");
  std::ofstream(small) << "short";
  EXPECT_FALSE(testkit::store_touch(small));
  EXPECT_EQ(file_bytes(small).size(), 5u);
  EXPECT_FALSE(testkit::store_touch(dir.file("missing")));
}

}  // namespace
}  // namespace rectest
