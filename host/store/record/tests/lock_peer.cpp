// A second station for the lock tests: a process of its own that works on a
// database the test names, one command per line on stdin, one answer line
// per command on stdout.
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
//   quit                 -> ends the process (its locks go with it)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <testkit/env.h>
#include "field_exports.h"
#include "record_exports.h"

namespace {

uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

void say(const std::string& s) { std::cout << s << std::endl; }

}  // namespace

int main() {
  testkit::Environment env;
  // Freeing a locked buffer goes to the real rec_unlock.
  late::set_intercept(false);
  late::reset();

  uint16_t db = 0;
  int range_fd = -1;
  std::map<uint64_t, MMD*> held;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "open") {
      std::string path;
      in >> path;
      db = record::rec_open_database(path.c_str());
      say(db ? "ok " + std::to_string(db) : "fail " + std::to_string(record::rec_last_error()));
    } else if (cmd == "read") {
      uint64_t id = 0;
      in >> id;
      MMD* m = record::rec_read(db, lo(id), hi(id));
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
      MMD* m = record::rec_read_lock(db, lo(id), hi(id));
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
      const int16_t r = cmd == "lock" ? record::rec_lock(db, lo(key), hi(key)) : record::rec_unlock(db, lo(key), hi(key));
      say(std::to_string(r));
    } else if (cmd == "blocked") {
      uint64_t id = 0;
      in >> id;
      say(std::to_string(record::rec_refile_blocked(db, lo(id), hi(id))));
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
      say(done == n ? "ok " + std::to_string(done) : "fail " + std::to_string(record::rec_last_error()));
    } else if (cmd == "range") {
      std::string path;
      uint64_t offset = 0, length = 0;
      in >> path >> offset >> length;
      if (range_fd < 0) range_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      say(std::to_string(record::rec_lock_range(range_fd, lo(offset), hi(offset), lo(length), hi(length))));
    } else if (cmd == "unrange") {
      uint64_t offset = 0, length = 0;
      in >> offset >> length;
      say(std::to_string(record::rec_unlock_range(range_fd, lo(offset), hi(offset), lo(length), hi(length))));
    } else if (cmd == "quit") {
      // Ends without closing anything: the OS lets the locks go.
      std::_Exit(0);
    } else {
      say("unknown");
    }
  }
  return 0;
}
