// storehub: opening, closing and selecting databases, their names and record
// counts, and making a new database from a schema text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/buffer.h>
#include <store/database.h>
#include <store/dictionary.h>
#include <store/format.h>
#include <storehub/schema.h>
#include "field_exports.h"
#include "index_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"
#include "upper.h"

namespace storehub {
namespace {

namespace fmt = store::format;

thread_local std::string create_error;

// A relative name lies in GBL.data_dir when that is set.
std::string full_name(const char* name) {
  std::string n = name;
  const GBL* g = nucleus::gbl();
  if (n.empty() || n[0] == '/' || !g || !g->data_dir[0]) return n;
  std::string dir(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir));
  if (dir.back() != '/') dir += '/';
  return dir + n;
}

// The application files of GBL.files and their names in the dictionary.
struct AppFileName {
  const char* name;
  APP_FILE APP_FILES::*entry;
};
constexpr AppFileName kAppFiles[] = {
    {"GL", &APP_FILES::file_gl},       {"NAME", &APP_FILES::file_name},     {"RCV", &APP_FILES::file_rcv},
    {"CD", &APP_FILES::file_cd},       {"CR", &APP_FILES::file_cr},         {"PJ", &APP_FILES::file_pj},
    {"TJ", &APP_FILES::file_tj},       {"GJ", &APP_FILES::file_gj},         {"SI", &APP_FILES::file_si},
    {"PI", &APP_FILES::file_pi},       {"SO", &APP_FILES::file_so},         {"PO", &APP_FILES::file_po},
    {"INVENTORY", &APP_FILES::file_item}, {"LOT", &APP_FILES::file_lot}, {"LOCATION", &APP_FILES::file_location},
    {"APMULTICONTRACT", &APP_FILES::file_apmulticontract}, {"SALESCONTRACT", &APP_FILES::file_salescontract},
    {"LAND", &APP_FILES::file_land}, {"CROP", &APP_FILES::file_crop},
};

APP_FILES* files_of(uint16_t db) {
  GBL* g = nucleus::gbl();
  return g && db >= 1 && db <= kDatabases ? &g->files[db] : nullptr;
}

// Frees the index handles of database `db`'s file table and zeroes it.
void clear_files(uint16_t db) {
  APP_FILES* t = files_of(db);
  if (!t) return;
  for (const AppFileName& n : kAppFiles) {
    APP_FILE& f = t->*n.entry;
    for (MMD*& h : f.idx_open)
      if (h) {
        nucleus::fremod(h);
        h = nullptr;
      }
    f.number = 0;
  }
}

// Fills database `db`'s file table from its dictionary: a file it lacks
// stays 0, an index it lacks keeps no handle.
void fill_files(uint16_t db) {
  APP_FILES* t = files_of(db);
  if (!t) return;
  clear_files(db);  // a table left by a database closed without storehub_close
  for (const AppFileName& n : kAppFiles) {
    APP_FILE& f = t->*n.entry;
    f.number = record::rec_file_number(db, n.name);
    if (!f.number) continue;
    for (int i = 0; i < kFileIndexes; ++i) f.idx_open[i] = indexes::idx_open(db, f.number, uint16_t(i + 1));
  }
  store::set_error(store::ERR_NONE);  // indexes the file lacks are no fault
}

// Writing a new database: each step false on failure, with the reason kept.
class Writer {
 public:
  explicit Writer(uint16_t db) : db_(db) {}

  bool file_record(const SchemaFile& f) {
    MMD* m = record::rec_new(db_, 1);
    if (!m) return fail("no record buffer for the definition of " + f.name);
    std::vector<std::string> names, types, ends, indexes, relations;
    for (const SchemaFixed& x : f.fixed) {
      names.push_back(x.name);
      types.push_back(std::to_string(x.type));
      ends.push_back(std::to_string(x.end));
    }
    // Elastic field k is the k-th name after the fixed ones, relation k the
    // k-th relation name; numbers without a field stay empty elements.
    for (const SchemaNamed& x : f.elastic) {
      names.resize(f.fixed.size() + x.number - 1);
      names.push_back(x.name);
    }
    for (const SchemaNamed& x : f.relations) {
      relations.resize(x.number - 1);
      relations.push_back(x.name);
    }
    for (const SchemaIndex& x : f.indexes) indexes.push_back(x.name);
    const bool ok = dictionary_fields(m, fmt::KIND_FILE, 0, f.number, upper(f.name)) &&
                    put_list(m, fmt::kFileFieldNames, names) && put_list(m, fmt::kFileFixedTypes, types) &&
                    put_list(m, fmt::kFileFixedEnds, ends) && put_list(m, fmt::kFileIndexNames, indexes) &&
                    put_list(m, fmt::kFileRelationNames, relations);
    if (!ok) {
      const store::Error error = store::last_error();
      nucleus::fremod(m);
      return fail("cannot fill the definition of " + f.name + ": " + store::error_text(error));
    }
    return write(m, "the definition of " + f.name);
  }

  bool index_record(const SchemaFile& f, uint16_t index) {
    const SchemaIndex& x = f.indexes[index - 1];
    MMD* m = record::rec_new(db_, 1);
    if (!m) return fail("no record buffer for index " + x.name);
    uint8_t def[fmt::kIndexDefinition];
    index_definition_bytes(x, f.number, index, def);
    const bool ok = dictionary_fields(m, fmt::KIND_INDEX, f.number, index, upper(x.name)) &&
                    field::fld_put_bytes(m, 3, 0, def, sizeof def) != 0;
    if (!ok) {
      const store::Error error = store::last_error();
      nucleus::fremod(m);
      return fail("cannot fill index " + x.name + " of " + f.name + ": " + store::error_text(error));
    }
    return write(m, "index " + x.name + " of " + f.name);
  }

  bool one_of_a_kind(uint16_t n) {
    MMD* m = store::buffer_new(uint16_t(fmt::kOneOfAKindFileBase + n), 0);
    if (!m) return fail("no record buffer for one-of-a-kind record " + std::to_string(n));
    store::header(m)->id = n;
    return write(m, "one-of-a-kind record " + std::to_string(n));
  }

 private:
  bool dictionary_fields(MMD* m, uint16_t kind, uint16_t owner, uint16_t number, const std::string& name) {
    return field::fld_put(m, fmt::kDictKind, 2, &kind) != 0 && field::fld_put(m, fmt::kDictOwner, 2, &owner) != 0 &&
           field::fld_put(m, fmt::kDictNumber, 2, &number) != 0 && put_text(m, fmt::kDictName, 1, name);
  }

  static bool put_text(MMD* m, int16_t field, uint16_t element, const std::string& text) {
    return field::fld_put(m, field, element, text.c_str()) != 0;
  }

  // The whole field at once: the elements joined by 0xFF, one more when the
  // last is empty.
  static bool put_list(MMD* m, int16_t field, const std::vector<std::string>& elements) {
    if (elements.empty()) return true;
    std::string joined;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i) joined += '\xFF';
      joined += elements[i];
    }
    if (elements.back().empty()) joined += '\xFF';
    return put_text(m, field, 0, joined);
  }

  bool write(MMD* m, const std::string& what) {
    const uint64_t id = record::rec_write(db_, m);
    const store::Error error = store::last_error();  // before fremod, which is not ours
    nucleus::fremod(m);
    return id != 0 || fail("cannot write " + what + ": " + store::error_text(error));
  }

  static bool fail(const std::string& why) {
    create_error = why;
    return false;
  }

  uint16_t db_;
};

}  // namespace

std::string last_create_error() { return create_error; }

uint16_t storehub_create(const char* path, const char* schema_text) {
  zan::Trace t(zan::TraceId::DEFFIL);
  create_error.clear();
  Schema schema;
  SchemaError error;
  if (!parse_schema(schema_text, schema, error)) {
    create_error = error.text();
    return store::fail(store::ERR_BAD_ARGUMENT, 0);
  }
  t.at(2);
  // Every refusal from here on names the file and says why.
  errno = 0;
  if (!store::create_file(path)) {
    const int why = errno;  // the system's reason, when a call of the system failed
    create_error = std::string("cannot create ") + (path ? path : "(no name)") + ": " +
                   (why ? std::strerror(why) : store::error_text(store::last_error()));
    return 0;
  }
  const uint16_t db = record::rec_open_database(path);
  if (!db) {
    create_error = std::string("cannot open the new database ") + path + ": " + store::error_text(store::last_error());
    std::remove(path);
    return 0;
  }
  t.at(3);
  Writer w(db);
  bool ok = true;
  for (const SchemaFile& f : schema.files) {
    ok = ok && w.file_record(f);
    for (uint16_t i = 1; ok && i <= f.indexes.size(); ++i) ok = w.index_record(f, i);
  }
  t.at(4);
  for (uint16_t n : schema.one_of_a_kind) ok = ok && w.one_of_a_kind(n);
  if (!ok) {
    create_error = std::string("cannot create ") + path + ": " + create_error;
    record::rec_close_database(db);
    std::remove(path);
    return 0;
  }
  fill_files(db);
  return db;
}

uint16_t storehub_open(const char* name, uint16_t* out) {
  zan::Trace t(zan::TraceId::OPEN_DATABASE);
  uint16_t db = 0;
  if (name && *name) db = record::rec_open_database(full_name(name).c_str());
  if (db) fill_files(db);
  if (out) *out = db;
  return db;
}

void storehub_close(uint16_t* number) {
  zan::Trace t(zan::TraceId::DBCLS);
  if (!number) return;
  if (*number) {
    clear_files(*number);
    record::rec_close_database(*number);
  }
  *number = 0;
}

void storehub_select(uint16_t database) {
  zan::Trace t(zan::TraceId::RCDB);
  if (PWS* p = nucleus::current_pws()) p->database = database;
}

uint16_t storehub_current() {
  zan::Trace t(zan::TraceId::RCDB);
  return store::effective(0);
}

uint32_t storehub_record_count(uint16_t database, uint16_t file) {
  zan::Trace t(zan::TraceId::MLGET);
  if (file < 1 || file > fmt::kFiles) return 0;
  uint64_t count = 0;
  if (!record::rec_read_raw(database, fmt::count_slot(file), 0, 8, &count)) return 0;
  return uint32_t(count);
}

const char* storehub_file_name(uint16_t database) {
  zan::Trace t(zan::TraceId::RCDB);
  thread_local std::string name;
  name = store::path_of(store::effective(database));
  return name.c_str();
}

}  // namespace storehub
