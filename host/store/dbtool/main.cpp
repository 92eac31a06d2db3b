// dbtool: makes a database from a schema text, checks its structure, runs
// the randomised workload on one and prints one as text.
//
//   dbtool create FILE SCHEMA
//   dbtool check FILE
//   dbtool stress FILE --seed N --ops M [--brackets K] [--processes P]
//   dbtool dump FILE
//   dbtool put FILE N FIELD ELEMENT TEXT
//
// Options come before or after FILE. Exit codes: 0 done, 1 failed (or the
// structure check found violations, each on standard error), 2 bad
// arguments.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nucleus/nucleus.h>
#include <store/body.h>
#include <store/buffer.h>
#include <store/database.h>
#include <store/engine.h>
#include <store/format.h>
#include <store/index.h>
#include <storehub/schema.h>
#include <testkit/store_check.h>
#include <win/dialogs.h>
#include <workload/layout.h>
#include <workload/runtime.h>
#include <workload/workload.h>
#include "field_exports.h"
#include "index_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace {

namespace fmt = store::format;

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

constexpr const char* kUsageText =
    "usage: dbtool create FILE SCHEMA       make database FILE from the schema text in SCHEMA\n"
    "       dbtool check FILE               check the structure of FILE; every violation goes\n"
    "                                       to standard error\n"
    "       dbtool stress FILE --seed N --ops M [--brackets K] [--processes P]\n"
    "                                       run M randomised steps (seed N) on FILE, in write\n"
    "                                       brackets of 1 to K steps if given, from P processes\n"
    "                                       at once (seeds N, N+1, ...) if given, then check\n"
    "                                       its structure\n"
    "       dbtool dump FILE                check FILE, then print its files, records and index\n"
    "                                       entries\n"
    "       dbtool put FILE N FIELD ELEMENT TEXT\n"
    "                                       write TEXT as element ELEMENT of field FIELD of\n"
    "                                       one-of-a-kind record N of FILE\n"
    "Options may come before or after FILE.\n";

int usage(const std::string& why = "") {
  if (!why.empty()) std::fprintf(stderr, "dbtool: %s\n", why.c_str());
  std::fputs(kUsageText, stderr);
  return kUsage;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "dbtool: %s\n", why.c_str());
  return kFailed;
}

// The whole of a file; false with the system's reason (a folder, for one,
// cannot be read).
bool read_text(const std::string& path, std::string& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  out.clear();
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buffer, size_t(n));
  }
  if (!ok) error = "cannot read " + path + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

// Whether a schema is text throughout: no NUL (which would end it early)
// and no control character but tab, line feed and carriage return. Bytes
// from 0x80 on are the parser's to judge. False with the first such byte's
// line (as the parser counts lines).
bool schema_is_text(const std::string& text, storehub::SchemaError& error) {
  int line = 1;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') ++line;
    if (c >= 0x20 ? c != 0x7F : (c == '\n' || c == '\t' || c == '\r')) continue;
    char shown[8];
    std::snprintf(shown, sizeof shown, "0x%02x", c);
    error.line = line;
    error.reason = std::string("byte ") + shown + " is not text";
    return false;
  }
  return true;
}

// Every message of the system is a line on standard error: nobody is there
// to close a box.
void on_dialog(const win::DialogShown& shown, const std::string&) {
  std::string text = shown.text;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::fprintf(stderr, "dbtool: message: %s\n", text.c_str());
}

// Opens FILE as a database; 0 with the reason on stderr. Its folder is the
// data folder, where the system's error log goes.
uint16_t open_or_say(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    fail("cannot open " + path + ": " + std::strerror(errno));
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    fail(path + " is not a regular file");
    return 0;
  }
  const uint16_t db = record::rec_open_database(path.c_str());
  if (!db) {
    fail(path + " is not a database file (" + workload::error_text(record::rec_last_error()) + ")");
    return 0;
  }
  if (GBL* g = nucleus::gbl()) {
    const std::string full = store::path_of(db);
    std::snprintf(g->data_dir, sizeof g->data_dir, "%s", full.substr(0, full.rfind('/') + 1).c_str());
  }
  return db;
}

// The structure check of FILE under the file's shared lock, so that no
// station is writing while it reads. False, with the reason on stderr,
// when the file cannot be opened.
bool checked(const std::string& path, testkit::StoreCheck& out) {
  workload::Runtime rt("DBTOOL");
  const uint16_t db = open_or_say(path);
  if (!db) return false;
  bool ok = false;
  if (store::DatabaseRef ref = store::database(db)) {
    store::ReadLock lock(*ref, true);
    if (lock.held()) {
      out = testkit::check_store(path);
      ok = true;
    }
  }
  record::rec_close_database(db);
  if (!ok) fail("cannot lock " + path);
  return ok;
}

// Every violation on stderr; the number of them.
size_t say_violations(const std::string& path, const testkit::StoreCheck& c) {
  for (const std::string& v : c.violations) std::fprintf(stderr, "dbtool: %s: violation: %s\n", path.c_str(), v.c_str());
  return c.violations.size();
}

int check(const std::string& path) {
  testkit::StoreCheck c;
  if (!checked(path, c)) return kFailed;
  const size_t n = say_violations(path, c);
  std::printf("structure check of %s: %zu violation%s\n", path.c_str(), n, n == 1 ? "" : "s");
  return n == 0 ? kDone : kFailed;
}

// ---------------------------------------------------------------------------
// create

// The schema is judged whole before anything is made: a database without a
// record file is of no use, and nothing past a NUL would reach the parser.
int create(const std::string& path, const std::string& schema_path) {
  std::string text, error;
  if (!read_text(schema_path, text, error)) return fail(error);
  storehub::Schema schema;
  storehub::SchemaError fault;
  if (!schema_is_text(text, fault) || !storehub::parse_schema(text.c_str(), schema, fault))
    return fail("cannot create " + path + ": " + schema_path + " " + fault.text());
  if (schema.files.empty()) return fail("cannot create " + path + ": " + schema_path + " defines no record file");
  workload::Runtime rt("DBTOOL");
  const uint16_t db = storehub::storehub_create(path.c_str(), text.c_str());
  if (!db) return fail(storehub::last_create_error());  // it names the file and the reason
  std::vector<workload::FileLayout> files;
  const bool listed = workload::read_layout(db, files, error);
  record::rec_close_database(db);
  if (!listed) return fail(error);
  size_t indexes = 0;
  for (const auto& f : files) indexes += f.indexes.size();
  std::printf("created %s: %zu record files, %zu indexes\n", path.c_str(), files.size(), indexes);
  return kDone;
}

// ---------------------------------------------------------------------------
// stress

bool number(const std::string& s, uint64_t& out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// FILE and the options, in any order: false (usage said) when they do not
// parse. `values` holds the known options.
struct Option {
  const char* name;
  uint64_t value;
  bool given;
};
template <size_t N>
int parse(const std::vector<std::string>& args, Option (&options)[N], std::string& file) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      if (!file.empty()) return usage("one FILE only, not also " + a);
      file = a;
      continue;
    }
    Option* o = std::find_if(std::begin(options), std::end(options), [&](const Option& x) { return a == x.name; });
    if (o == std::end(options)) return usage("unknown option " + a);
    if (i + 1 >= args.size()) return usage(a + " needs a number");
    if (!number(args[i + 1], o->value)) return usage(a + " needs a number, not \"" + args[i + 1] + "\"");
    if (o->given) return usage(a + " given twice");
    o->given = true;
    ++i;
  }
  if (file.empty()) return usage("FILE is missing");
  return kDone;
}

// One station's run; its report on stdout, its failures on stderr.
int station(const std::string& path, uint64_t seed, uint64_t ops, const workload::Brackets& brackets) {
  workload::Result r;
  {
    workload::Runtime rt("DBTOOL");
    const uint16_t db = open_or_say(path);
    if (!db) return kFailed;
    r = workload::run(db, seed, ops, brackets);
    record::rec_close_database(db);
  }
  const workload::Counts& c = r.counts;
  if (c.files == 0) return fail("cannot run the workload on " + path + ": " + r.error);
  std::printf("stress %s: seed %llu, %llu operations\n", path.c_str(), (unsigned long long)seed,
              (unsigned long long)ops);
  std::printf("  inserts %llu, updates %llu (grown %llu, shrunk %llu), deletes %llu, failures %llu\n",
              (unsigned long long)c.inserts, (unsigned long long)c.updates, (unsigned long long)c.grown,
              (unsigned long long)c.shrunk, (unsigned long long)c.deletes, (unsigned long long)c.failures);
  if (c.gone) std::printf("  %llu records deleted by another station first\n", (unsigned long long)c.gone);
  std::printf("  %llu record files, %llu records in them\n", (unsigned long long)c.files,
              (unsigned long long)c.records);
  std::fflush(stdout);
  if (c.failures) return fail("first failure: " + r.error);
  return kDone;
}

int stress(const std::vector<std::string>& args) {
  Option options[] = {{"--seed", 0, false}, {"--ops", 0, false}, {"--brackets", 0, false}, {"--processes", 1, false}};
  auto& [seed_opt, ops_opt, brackets_opt, processes_opt] = options;
  std::string path;
  if (const int r = parse(args, options, path)) return r;
  if (!seed_opt.given || !ops_opt.given) return usage("stress needs --seed and --ops");
  if (processes_opt.value < 1 || processes_opt.value > 64) return usage("--processes needs a number from 1 to 64");
  const uint64_t seed = seed_opt.value, ops = ops_opt.value;
  // A damaged file is said so, not worked on.
  testkit::StoreCheck before;
  if (!checked(path, before)) return kFailed;
  if (say_violations(path, before)) return fail(path + " is damaged: no stress run on it");

  // Each station its own process, seeds seed, seed + 1, ...; the bracket
  // sizes have a generator of their own, so the steps stay those of the seed.
  std::fflush(stdout);
  std::vector<pid_t> stations;
  int status = kDone;
  for (uint64_t i = 0; i < processes_opt.value; ++i) {
    const workload::Brackets brackets{seed + i, brackets_opt.value};
    if (processes_opt.value == 1) {
      status = station(path, seed, ops, brackets);
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(station(path, seed + i, ops, brackets));
    if (pid < 0) {
      status = fail("cannot start a station: " + std::string(std::strerror(errno)));
      break;
    }
    stations.push_back(pid);
  }
  for (const pid_t pid : stations) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != kDone) status = kFailed;
  }

  testkit::StoreCheck after;
  if (!checked(path, after)) return kFailed;
  const size_t n = say_violations(path, after);
  std::printf("structure check: %zu violation%s\n", n, n == 1 ? "" : "s");
  return n == 0 ? status : kFailed;
}

// ---------------------------------------------------------------------------
// dump

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A text in quotes: printable characters as they are, the rest as \xNN.
std::string quoted(const char* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      s += char(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s + "\"";
}

void dump_body(MMD* m) {
  const fmt::RecordHeader* h = store::header(m);
  std::printf("  fixed (%u bytes)%s%s\n", h->fixed_len, h->fixed_len ? " " : "",
              hex(store::fixed_area(m), h->fixed_len).c_str());
  for (store::EntryHead* e = store::body::first(m); e; e = store::body::next(m, e)) {
    const uint8_t* p = store::body::payload(e);
    if (e->kind == store::ENTRY_TEXT) {
      // Elements joined by 0xFF, ended by NUL; a last 0xFF marks an empty
      // last element.
      const auto* t = reinterpret_cast<const char*>(p);
      size_t end = 0;
      while (end < e->length && t[end]) ++end;
      std::vector<std::pair<size_t, size_t>> parts;
      size_t from = 0;
      for (size_t i = 0; i < end; ++i)
        if (static_cast<unsigned char>(t[i]) == 0xFF) {
          parts.push_back({from, i - from});
          from = i + 1;
        }
      if (from < end || parts.empty()) parts.push_back({from, end - from});
      for (size_t k = 0; k < parts.size(); ++k)
        std::printf("  text %u.%zu %s\n", e->number, k + 1, quoted(t + parts[k].first, parts[k].second).c_str());
    } else if (e->kind == store::ENTRY_BYTES) {
      std::printf("  bytes %u (%u bytes) %s\n", e->number, e->length, hex(p, e->length).c_str());
    } else if (e->kind == store::ENTRY_RELATIONS) {
      for (uint32_t k = 0; k + 8 <= e->length; k += 8) {
        uint64_t id;
        std::memcpy(&id, p + k, 8);
        std::printf("  relation %u.%u %llu\n", e->number, k / 8 + 1, (unsigned long long)id);
      }
    }
  }
}

std::string segment_text(const fmt::KeySegment& s) {
  return std::to_string(s.field) + ":" + std::to_string(s.length) + "/" + std::to_string(s.attributes);
}

// The key as text, segment by segment: integers as numbers, the rest as
// text in quotes without its NUL padding.
std::string key_text(const std::vector<fmt::KeySegment>& segments, const uint8_t* p, size_t n) {
  std::string s;
  size_t at = 0;
  for (const fmt::KeySegment& seg : segments) {
    if (at + seg.length > n) break;
    if (!s.empty()) s += ' ';
    switch (seg.attributes & 0xFF) {
      case 1: case 2: case 3: case 4: case 9: case 10: case 11: case 12: case 19: {
        uint64_t v = 0;
        std::memcpy(&v, p + at, std::min<size_t>(seg.length, sizeof v));
        s += std::to_string(v);
        break;
      }
      default: {
        size_t len = seg.length;
        while (len > 0 && p[at + len - 1] == 0) --len;
        s += quoted(reinterpret_cast<const char*>(p + at), len);
      }
    }
    at += seg.length;
  }
  return s;
}

// Every entry of index `index` of file `file` in key order: false when the
// index cannot be opened or read.
bool dump_index(uint16_t db, uint16_t file, uint16_t index, const std::string& name,
                const std::vector<fmt::KeySegment>& segments, uint64_t limit) {
  MMD* h = indexes::idx_open(db, file, index);
  if (!h) {
    std::fprintf(stderr, "dbtool: cannot open index %u of file %u: %s\n", index, file,
                 workload::error_text(record::rec_last_error()));
    return false;
  }
  const uint16_t length = record::rec_key_length(h);
  // An all-zero buffer is no position: stepping forward starts at the first
  // entry. The buffer then holds each entry: the key and the record id.
  std::vector<uint8_t> entry(size_t(length) + 8, 0);
  std::printf("index %u of file %u %s: key %u bytes\n", index, file, name.c_str(), length);
  uint64_t count = 0;
  for (uint64_t id = record::rec_step(db, h, entry.data(), 1); id && count < limit;
       id = record::rec_step(db, h, entry.data(), 1), ++count)
    std::printf("  key %s %s id %llu\n", hex(entry.data(), length).c_str(),
                key_text(segments, entry.data(), length).c_str(), (unsigned long long)id);
  const int32_t error = record::rec_last_error();
  nucleus::fremod(h);
  if (error != store::ERR_NONE) {
    std::fprintf(stderr, "dbtool: cannot read index %u of file %u: %s\n", index, file, workload::error_text(error));
    return false;
  }
  return true;
}

int dump(const std::string& path) {
  // Nothing damaged is printed as if it were sound.
  testkit::StoreCheck c;
  if (!checked(path, c)) return kFailed;
  if (!c.violations.empty()) return fail(path + " is damaged: " + c.violations.front());
  workload::Runtime rt("DBTOOL");
  const uint16_t db = open_or_say(path);
  if (!db) return kFailed;
  std::vector<workload::FileLayout> files;
  std::string error;
  if (!workload::read_layout(db, files, error)) {
    record::rec_close_database(db);
    return fail(path + ": " + error);
  }
  int status = kDone;
  std::printf("database %s\n", path.c_str());
  std::printf("file 1 %s: %u records\n", "DATADICTIONARY", storehub::storehub_record_count(db, 1));
  for (const workload::FileLayout& f : files) {
    std::printf("file %u %s: %u records\n", f.number, f.name.c_str(), storehub::storehub_record_count(db, f.number));
    for (const workload::FixedField& x : f.fixed)
      std::printf("  fixed -%u %s type %u width %u\n", x.end, x.name.c_str(), x.type, x.width);
    for (const workload::NamedField& x : f.elastic) std::printf("  elastic %u %s\n", x.number, x.name.c_str());
    for (const workload::NamedField& x : f.relations) std::printf("  relation %u %s\n", x.number, x.name.c_str());
    for (const workload::IndexLayout& x : f.indexes) {
      std::string segs;
      for (const fmt::KeySegment& s : x.segments) {
        segs += ' ';
        segs += segment_text(s);
      }
      std::printf("  index %u %s: key %u bytes,%s\n", x.number, x.name.c_str(), x.key_length,
                  x.defined ? segs.c_str() : " no definition");
    }
  }

  // Records of every file that has any, defined or not.
  uint64_t high_water = 0;
  record::rec_read_raw(db, fmt::kHighWater, 0, 8, &high_water);
  const uint64_t room = high_water > fmt::kHeaderSize ? (high_water - fmt::kHeaderSize) / fmt::kMleSize : 0;
  for (uint16_t f = 1; f <= fmt::kFiles; ++f) {
    uint64_t left = room;
    for (uint64_t id = record::rec_first_in_file(db, f); id && left > 0; --left) {
      MMD* m = record::rec_read_file(db, id, f);
      if (!m) {
        std::fprintf(stderr, "dbtool: cannot read record %llu of file %u: %s\n", (unsigned long long)id, f,
                     workload::error_text(record::rec_last_error()));
        status = kFailed;
      } else {
        std::printf("record %llu file %u\n", (unsigned long long)id, f);
        dump_body(m);
        nucleus::fremod(m);
      }
      id = record::rec_next_in_file(db, id, 1);
    }
    if (record::rec_last_error() != store::ERR_NONE) {
      std::fprintf(stderr, "dbtool: cannot walk file %u: %s\n", f, workload::error_text(record::rec_last_error()));
      status = kFailed;
    }
  }
  for (uint16_t n = 1; n <= fmt::kOneOfAKindMax; ++n) {
    MMD* m = record::rec_read_oneofakind(db, n);
    if (!m) continue;
    std::printf("oneofakind %u\n", n);
    dump_body(m);
    nucleus::fremod(m);
  }

  // The dictionary's two indexes, then each file's. No index holds more
  // entries than the file has bytes.
  for (int i = 1; i <= 2; ++i) {
    uint8_t def[fmt::kIndexDefinition];
    store::dictionary_index_definition(i, def);
    std::vector<fmt::KeySegment> segments(fmt::kMaxSegments);
    std::memcpy(segments.data(), def + fmt::kIndexSegments, segments.size() * sizeof(fmt::KeySegment));
    while (!segments.empty() && segments.back().length == 0) segments.pop_back();
    if (!dump_index(db, 1, uint16_t(i), i == 1 ? "(by name)" : "(by number)", segments, high_water))
      status = kFailed;
  }
  for (const workload::FileLayout& f : files)
    for (const workload::IndexLayout& x : f.indexes)
      if (!dump_index(db, f.number, x.number, x.name, x.segments, high_water)) status = kFailed;
  record::rec_close_database(db);
  return status;
}

// ---------------------------------------------------------------------------
// put

int put(const std::vector<std::string>& args) {
  if (args.size() != 5) return usage("put takes FILE N FIELD ELEMENT TEXT");
  const std::string& path = args[0];
  uint64_t n = 0, field_no = 0, element = 0;
  if (!number(args[1], n) || n < 1 || n > fmt::kOneOfAKindMax)
    return usage("N needs a number from 1 to " + std::to_string(fmt::kOneOfAKindMax) + ", not \"" + args[1] + "\"");
  if (!number(args[2], field_no) || field_no < 1 || field_no > 32767)
    return usage("FIELD needs a number from 1 to 32767, not \"" + args[2] + "\"");
  if (!number(args[3], element) || element < 1 || element > 65535)
    return usage("ELEMENT needs a number from 1 to 65535, not \"" + args[3] + "\"");
  const std::string& text = args[4];
  // 0xFF parts the elements of a field.
  if (text.find('\xFF') != std::string::npos) return usage("TEXT may not hold the byte 0xFF");
  // Nothing is written into a damaged file: the structure check reads the
  // header, the master lists and the record first.
  testkit::StoreCheck before;
  if (!checked(path, before)) return kFailed;
  if (say_violations(path, before)) return fail(path + " is damaged: nothing put into it");
  workload::Runtime rt("DBTOOL");
  const uint16_t db = open_or_say(path);
  if (!db) return kFailed;
  MMD* r = record::rec_read_oneofakind_lock(db, uint16_t(n));
  if (!r) {
    const int32_t error = record::rec_last_error();
    record::rec_close_database(db);
    return fail(path + " has no one-of-a-kind record " + std::to_string(n) +
                (error != store::ERR_NONE ? std::string(" (") + workload::error_text(error) + ")" : ""));
  }
  if (!field::fld_put(r, int16_t(field_no), uint16_t(element), text.c_str())) {
    nucleus::fremod(r);
    record::rec_close_database(db);
    return fail("cannot put element " + args[3] + " of field " + args[2] + " into record " + args[1]);
  }
  // The write frees the buffer and its lock.
  const bool written = record::rec_write_release(db, r) != 0;
  const int32_t error = record::rec_last_error();
  record::rec_close_database(db);
  if (!written) return fail("cannot write one-of-a-kind record " + args[1] + " of " + path + ": " + workload::error_text(error));
  std::printf("put %s: record %s field %s element %s\n", path.c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str());
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h") {
    std::fputs(kUsageText, stdout);
    return kDone;
  }
  win::set_unexpected_dialog_handler(on_dialog);
  if (command == "create") {
    if (args.size() != 2) return usage("create takes FILE and SCHEMA");
    return create(args[0], args[1]);
  }
  if (command == "stress") {
    if (args.empty()) return usage("stress takes FILE --seed N --ops M");
    return stress(args);
  }
  if (command == "dump" || command == "check") {
    if (args.size() != 1 || args[0].rfind("--", 0) == 0) return usage(command + " takes FILE");
    return command == "dump" ? dump(args[0]) : check(args[0]);
  }
  if (command == "put") return put(args);
  return usage("unknown command " + command);
}
