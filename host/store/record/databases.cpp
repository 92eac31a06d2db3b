// Opening and closing database files, and what callers ask of an open one.
#include "record_exports.h"

#include <nucleus/trace.h>
#include <store/database.h>
#include <store/engine.h>

namespace record {
using namespace store;

// These entry points clear the thread's error and then pass the work to the store engine, so a
// failure has to be read with rec_last_error before the next call wipes it.
uint16_t rec_open_database(const char* path) {
  zan::Trace t(zan::TraceId::DBOPN);
  set_error(ERR_NONE);
  return open_database(path);
}

uint16_t rec_open_database_at(const char* path, uint16_t database) {
  zan::Trace t(zan::TraceId::DBOPN);
  set_error(ERR_NONE);
  // A request for 30, say, returns 0 here before the path is looked at.
  if (database != 24 && database != 25) return fail(ERR_BAD_ARGUMENT, 0);
  return open_database_at(path, database);
}

void rec_close_database(uint16_t database) {
  zan::Trace t(zan::TraceId::DBCLS);
  set_error(ERR_NONE);
  close_database(database);
}

int16_t rec_check_header(uint16_t database) {
  zan::Trace t(zan::TraceId::RCDB);
  set_error(ERR_NONE);
  return header_matches_size(database) ? 1 : 0;
}

int32_t rec_dbfile_handle(uint16_t database) {
  zan::Trace t(zan::TraceId::RCDB);
  set_error(ERR_NONE);
  // Qualified because the parameter hides the function of that name.
  DatabaseRef db = store::database(database);
  return db ? db->fd() : -1;
}

// Unlike its neighbours it must not clear the error first, or it would report ERR_NONE every time.
int32_t rec_last_error() {
  zan::Trace t(zan::TraceId::RCDB);
  return last_error();
}

}  // namespace record
