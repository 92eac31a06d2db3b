// A second station for the lock and stations tests: a process of its own that
// works on a database the test names, one command per line on stdin, one
// answer line per command on stdout (churn gives two). Field 1 of a record
// is its name, field 2 its note (stamp.h).
//
//   open PATH            -> "ok N" | "fail E"
//   read ID              -> field 1 of the record | "none E"
//   readlock ID          -> "ok" (buffer kept) | "none E"
//   free ID              -> "ok" (the kept buffer freed with fremod)
//   lock KEY / unlock KEY -> "1" | "0"
//   blocked ID           -> rec_refile_blocked's answer
//   insert FILE N        -> "started" after the first record, then "ok N" | "fail E"
//   range PATH OFF LEN   -> rec_lock_range's answer on a descriptor of its own
//   unrange OFF LEN      -> rec_unlock_range's answer on that descriptor
//   add FILE TEXT        -> "ok ID" | "fail E": a new record named TEXT (the
//                           rest of the line)
//   update ID TEXT       -> "ok" | "fail E": the record read, field 1 set to
//                           TEXT (the rest of the line), rec_write
//   delete ID            -> "ok" | "fail E"
//   churn FILE N SEED    -> "started" after the first step, then "ok STEPS" |
//                           "fail E": N steps (0: until a "stop" line comes
//                           or stdin ends) on the records of FILE. Records
//                           named "A..." keep their names and get new notes;
//                           the others are renamed "Knnn", deleted, or new
//                           ones added. Step s writes note(s).
//   batch begin / batch end -> "ok" | "fail E": rec_batch_begin / rec_batch_end
//                           (E: the end's error, its changes not saved)
//   raw POS HEX          -> rec_write_raw's answer: the bytes HEX (two hex
//                           digits a byte) written at POS
//   index FILE N         -> "ok" | "fail E": opens index N of FILE for find
//   find TEXT            -> the id rec_find gives for the key TEXT (NUL-padded
//                           to the key length) in the open index, "0" for none
//   quit                 -> ends the process (its locks go with it)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include <testkit/env.h>
#include "field_exports.h"
#include "index_exports.h"
#include "record_exports.h"
#include "stamp.h"

namespace {

void say(const std::string& s) { std::cout << s << std::endl; }
std::string failed() { return "fail " + std::to_string(record::rec_last_error()); }

// Lines of stdin, read straight from the descriptor so that a churn can look
// for a waiting line without blocking.
class Lines {
 public:
  bool next(std::string* line) {
    for (;;) {
      const size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        *line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return true;
      }
      if (!take()) return false;
    }
  }
  // True when a line is there to be read, or stdin has ended.
  bool waiting() {
    for (;;) {
      if (ended_ || buffered_.find('\n') != std::string::npos) return true;
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      take();
    }
  }

 private:
  bool take() {
    char chunk[4096];
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    buffered_.append(chunk, size_t(got));
    return true;
  }
  std::string buffered_;
  bool ended_ = false;
};

// The rest of a command line after one blank.
std::string rest(std::istringstream& in) {
  std::string s;
  std::getline(in, s);
  return s.empty() ? s : s.substr(1);
}

// A record read, changed by `change` and written again.
template <class F>
bool rewrite(uint16_t db, uint64_t id, F change) {
  MMD* m = record::rec_read(db, id);
  if (!m) return false;
  const bool ok = change(m) && record::rec_write(db, m) == id;
  nucleus::fremod(m);
  return ok;
}

uint64_t add(uint16_t db, uint16_t file, const std::string& name, const std::string& note) {
  MMD* m = record::rec_new(db, file);
  if (!m) return 0;
  uint64_t id = 0;
  if (field::fld_put(m, 1, 0, name.c_str()) == 1 && field::fld_put(m, 2, 0, note.c_str()) == 1)
    id = record::rec_write(db, m);
  nucleus::fremod(m);
  return id;
}

bool remove(uint16_t db, uint64_t id) {
  MMD* m = record::rec_read(db, id);
  return m && record::rec_delete(db, m) == 1;  // rec_delete frees the buffer
}

// The churn: one generator, the file's records split into the anchors (named
// "A...") and the others.
class Churn {
 public:
  Churn(uint16_t db, uint16_t file, uint64_t seed) : db_(db), file_(file), rnd_(seed) {
    for (uint64_t id = record::rec_first_in_file(db, file); id; id = record::rec_next_in_file(db, id, 1)) {
      MMD* m = record::rec_read(db, id);
      if (!m) continue;
      const char* name = field::fld_get(m, 1, 0);
      (name && name[0] == 'A' ? anchors_ : others_).push_back(id);
      nucleus::fremod(m);
    }
  }

  bool step(uint64_t s) {
    const std::string note = stamp::note(s);
    if (!anchors_.empty() && rnd_() % 2 == 0) {
      const uint64_t id = anchors_[rnd_() % anchors_.size()];
      return rewrite(db_, id, [&](MMD* m) { return field::fld_put(m, 2, 0, note.c_str()) == 1; });
    }
    const uint64_t what = others_.size() < 20 ? 3 : rnd_() % 4;
    if (what == 3) {
      const uint64_t id = add(db_, file_, name(), note);
      if (id) others_.push_back(id);
      return id != 0;
    }
    const size_t at = rnd_() % others_.size();
    if (what == 2) {
      const uint64_t id = others_[at];
      others_[at] = others_.back();
      others_.pop_back();
      return remove(db_, id);
    }
    const std::string renamed = name();
    return rewrite(db_, others_[at], [&](MMD* m) {
      return field::fld_put(m, 1, 0, renamed.c_str()) == 1 && field::fld_put(m, 2, 0, note.c_str()) == 1;
    });
  }

 private:
  std::string name() {
    char s[8];
    std::snprintf(s, sizeof s, "K%03u", unsigned(rnd_() % 1000));
    return s;
  }

  uint16_t db_;
  uint16_t file_;
  std::mt19937_64 rnd_;
  std::vector<uint64_t> anchors_, others_;
};

bool hex_bytes(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string two = hex.substr(i, 2);
    const unsigned long v = std::strtoul(two.c_str(), &end, 16);
    if (*end != '\0') return false;
    out->push_back(uint8_t(v));
  }
  return true;
}

}  // namespace

int main() {
  testkit::Environment env;
  // Freeing a locked buffer goes to the real rec_unlock.
  late::set_intercept(false);
  late::reset();

  uint16_t db = 0;
  int range_fd = -1;
  MMD* index = nullptr;
  std::map<uint64_t, MMD*> held;
  Lines lines;
  std::string line;
  while (lines.next(&line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "open") {
      std::string path;
      in >> path;
      db = record::rec_open_database(path.c_str());
      say(db ? "ok " + std::to_string(db) : failed());
    } else if (cmd == "read") {
      uint64_t id = 0;
      in >> id;
      MMD* m = record::rec_read(db, id);
      if (!m) {
        say("none " + std::to_string(record::rec_last_error()));
        continue;
      }
      const char* t = field::fld_get(m, 1, 0);
      say(t ? t : "");
      nucleus::fremod(m);
    } else if (cmd == "readlock") {
      uint64_t id = 0;
      in >> id;
      MMD* m = record::rec_read_lock(db, id);
      if (!m) {
        say("none " + std::to_string(record::rec_last_error()));
        continue;
      }
      held[id] = m;
      say("ok");
    } else if (cmd == "free") {
      uint64_t id = 0;
      in >> id;
      nucleus::fremod(held[id]);
      held.erase(id);
      say("ok");
    } else if (cmd == "lock" || cmd == "unlock") {
      uint64_t key = 0;
      in >> key;
      const int16_t r = cmd == "lock" ? record::rec_lock(db, key) : record::rec_unlock(db, key);
      say(std::to_string(r));
    } else if (cmd == "blocked") {
      uint64_t id = 0;
      in >> id;
      say(std::to_string(record::rec_refile_blocked(db, id)));
    } else if (cmd == "insert") {
      int file = 0, n = 0, done = 0;
      in >> file >> n;
      for (; done < n; ++done) {
        MMD* m = record::rec_new(db, static_cast<uint16_t>(file));
        const std::string name = "peer " + std::to_string(done);
        const bool ok = m && field::fld_put(m, 1, 0, name.c_str()) == 1 && record::rec_write(db, m) != 0;
        if (m) nucleus::fremod(m);
        if (!ok) break;
        if (done == 0) say("started");
      }
      say(done == n ? "ok " + std::to_string(done) : failed());
    } else if (cmd == "range") {
      std::string path;
      uint64_t offset = 0, length = 0;
      in >> path >> offset >> length;
      if (range_fd < 0) range_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      say(std::to_string(record::rec_lock_range(range_fd, offset, length)));
    } else if (cmd == "unrange") {
      uint64_t offset = 0, length = 0;
      in >> offset >> length;
      say(std::to_string(record::rec_unlock_range(range_fd, offset, length)));
    } else if (cmd == "add") {
      uint16_t file = 0;
      in >> file;
      const uint64_t id = add(db, file, rest(in), "");
      say(id ? "ok " + std::to_string(id) : failed());
    } else if (cmd == "update") {
      uint64_t id = 0;
      in >> id;
      const std::string text = rest(in);
      say(rewrite(db, id, [&](MMD* m) { return field::fld_put(m, 1, 0, text.c_str()) == 1; }) ? "ok" : failed());
    } else if (cmd == "delete") {
      uint64_t id = 0;
      in >> id;
      say(remove(db, id) ? "ok" : failed());
    } else if (cmd == "churn") {
      uint16_t file = 0;
      uint64_t n = 0, seed = 0, s = 0;
      in >> file >> n >> seed;
      Churn churn(db, file, seed);
      bool ok = true;
      while (ok && (n == 0 || s < n)) {
        ok = churn.step(++s);
        if (ok && s == 1) say("started");
        if (n == 0 && lines.waiting()) {
          lines.next(&line);  // "stop", or stdin has ended
          break;
        }
      }
      say(ok ? "ok " + std::to_string(s) : failed());
    } else if (cmd == "batch") {
      std::string what;
      in >> what;
      if (what == "begin") {
        record::rec_batch_begin();
        say("ok");
      } else {
        record::rec_batch_end();
        say(record::rec_last_error() == store::ERR_NONE ? "ok" : failed());
      }
    } else if (cmd == "raw") {
      uint64_t pos = 0;
      std::string hex;
      std::vector<uint8_t> bytes;
      in >> pos >> hex;
      if (!hex_bytes(hex, &bytes)) {
        say("bad bytes");
        continue;
      }
      say(std::to_string(record::rec_write_raw(db, pos, uint32_t(bytes.size()), bytes.data())));
    } else if (cmd == "index") {
      uint16_t file = 0, number = 0;
      in >> file >> number;
      if (index) nucleus::fremod(index);
      index = indexes::idx_open(db, file, number);
      say(index ? "ok" : failed());
    } else if (cmd == "find") {
      std::string key(index ? record::rec_key_length(index) : 0, '\0');
      const std::string text = rest(in);
      std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
      say(std::to_string(index ? record::rec_find(db, index, key.data()) : 0));
    } else if (cmd == "quit") {
      // Ends without closing anything: the OS lets the locks go.
      std::_Exit(0);
    } else {
      say("unknown");
    }
  }
  return 0;
}
