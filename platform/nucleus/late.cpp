/*
 * Finds routines in other shared libraries at run time and gives each a typed wrapper that still
 * answers when its target is absent. A wrapper keeps a static Import, whose target() checks the
 * intercept switch, then resolves through `resolve` once per generation; with no target the
 * wrapper logs its arguments and returns a fixed fallback value. The switch, the generation
 * counter, the folder override and the call log are shared by the whole process, the last two
 * behind separate mutexes. A new folder affects targets already looked up only after `reset`.
 */
#include <nucleus/late.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <win/kernel.h>

namespace late {
namespace {

constexpr size_t kKeepCalls = 10000;

std::mutex record_mutex;
std::deque<Call> calls;
std::atomic<bool> intercept{false};
// Starts at 1 because an Import starts at generation 0, so its first target() sees a difference
// and resolves.
std::atomic<uint32_t> generation_counter{1};

std::mutex dir_mutex;
std::string dir_override;

// Without an override, dladdr on this function's own address tells which file the code was loaded
// from: "/opt/app/nucleus.so" gives "/opt/app". A path without a slash, or no answer, gives the
// current directory.
std::string library_dir() {
  {
    std::lock_guard lock(dir_mutex);
    if (!dir_override.empty()) return dir_override;
  }
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&library_dir), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string num(long long v) { return std::to_string(v); }
std::string unum(unsigned long long v) { return std::to_string(v); }

}  // namespace

std::vector<Call> recorded() {
  std::lock_guard lock(record_mutex);
  return {calls.begin(), calls.end()};
}

void clear_recorded() {
  std::lock_guard lock(record_mutex);
  calls.clear();
}

// Needs no reset: target() tests the switch before its cached pointer, so turning it off brings
// the resolved routines straight back.
void set_intercept(bool on) { intercept.store(on); }

bool intercepted() { return intercept.load(std::memory_order_relaxed); }

uint32_t generation() { return generation_counter.load(std::memory_order_acquire); }

// At the limit the oldest call makes room, so a long run keeps its latest calls and bounded
// memory.
void record_call(Call call) {
  std::lock_guard lock(record_mutex);
  if (calls.size() >= kKeepCalls) calls.pop_front();
  calls.push_back(std::move(call));
}

void* resolve(const char* library, uint16_t ordinal, const char* signature) {
  std::string path = library_dir() + "/" + library + ".so";
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  // RTLD_NOW makes a library with unresolved functions fail here, where the fallback can still
  // take over, instead of in the middle of a later call. The handle is never closed, and
  // RTLD_NODELETE keeps the code mapped, so the pointers that Imports cache stay valid.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return nullptr;
  std::string table_name = std::string(library) + "_exports";
  auto* table = static_cast<const zan::ExportTable*>(dlsym(handle, table_name.c_str()));
  const zan::ExportEntry* e = zan::find_export(table, ordinal);
  if (!e) return nullptr;
  // The caller casts the result to its own function type, and a call through a wrong type is
  // undefined, so a mismatch is refused. The null is cached like a found routine, so one Import
  // reports this once per generation.
  if (std::strcmp(e->signature, signature) != 0) {
    std::fprintf(stderr, "late import %s %u (%s): signature %s, expected %s; using the fallback\n",
                 library, ordinal, e->name, e->signature, signature);
    return nullptr;
  }
  return e->function;
}

std::string library_folder() { return library_dir(); }

void set_library_dir(const char* dir) {
  std::lock_guard lock(dir_mutex);
  dir_override = dir ? dir : "";
}

// Clears no pointer itself; each Import notices the new number at its next target() and looks its
// routine up again.
void reset() { generation_counter.fetch_add(1, std::memory_order_acq_rel); }

int16_t message(uint32_t flags, const char* s) {
  static Import<int16_t(uint32_t, const char*)> slot("error", 9, "message");
  if (auto* f = slot.target()) return f(flags, s);
  slot.record({unum(flags), logged_text(s)});
  // Nothing may vanish unseen while the messages library is missing.
  if (!intercepted()) std::fprintf(stderr, "message (0x%x): %s\n", flags, s ? s : "");
  return -1;
}

void msg_window(char* s, int16_t row, int16_t column, uint16_t seconds) {
  static Import<void(char*, int16_t, int16_t, uint16_t)> slot("error", 7, "msg_window");
  if (auto* f = slot.target()) return f(s, row, column, seconds);
  slot.record({logged_text(s), num(row), num(column), unum(seconds)});
}

int32_t exception_trap(uint32_t code, void* info) {
  static Import<int32_t(uint32_t, void*)> slot("error", 18, "exception_trap");
  if (auto* f = slot.target()) return f(code, info);
  slot.record({unum(code)});
  return 1;
}

int16_t version_error(const char* version, const char* module) {
  static Import<int16_t(const char*, const char*)> slot("error", 19, "version_error");
  if (auto* f = slot.target()) return f(version, module);
  slot.record({logged_text(version), logged_text(module)});
  return 0;
}

int16_t rec_unlock(uint16_t database, uint32_t key_low, uint32_t key_high) {
  static Import<int16_t(uint16_t, uint32_t, uint32_t)> slot("record", 43, "rec_unlock");
  if (auto* f = slot.target()) return f(database, key_low, key_high);
  // The halves are logged as one number: high 1 and low 5 give 4294967301. The high half is
  // widened first, since shifting a 32-bit value by 32 is undefined.
  slot.record({unum(database), unum((uint64_t(key_high) << 32) | key_low)});
  return 0;
}

MMD* rec_read(uint16_t database, uint32_t id_low, uint32_t id_high) {
  static Import<MMD*(uint16_t, uint32_t, uint32_t)> slot("record", 8, "rec_read");
  if (auto* f = slot.target()) return f(database, id_low, id_high);
  slot.record({unum(database), unum((uint64_t(id_high) << 32) | id_low)});
  return nullptr;
}

int32_t rec_open_file(const char* path, int32_t mode) {
  static Import<int32_t(const char*, int32_t)> slot("record", 20, "rec_open_file");
  if (auto* f = slot.target()) return f(path, mode);
  slot.record({logged_text(path), num(mode)});
  // Negative means not opened, which is how `opens` in the kernel reads it; test_connection then
  // answers 0.
  return -1;
}

uint64_t rec_find_from(uint16_t database, MMD* index, void* key) {
  static Import<uint64_t(uint16_t, MMD*, void*)> slot("record", 56, "rec_find_from");
  if (auto* f = slot.target()) return f(database, index, key);
  slot.record({unum(database)});
  return 0;
}

int32_t rec_close_file(int32_t handle) {
  static Import<int32_t(int32_t)> slot("record", 205, "rec_close_file");
  if (auto* f = slot.target()) return f(handle);
  slot.record({num(handle)});
  return 0;
}

char* fld_get(MMD* record, int16_t field, uint16_t element) {
  static Import<char*(MMD*, int16_t, uint16_t)> slot("field", 5, "fld_get");
  if (auto* f = slot.target()) return f(record, field, element);
  slot.record({num(field), unum(element)});
  return nullptr;
}

int16_t fld_put(MMD* record, int16_t field, uint16_t element, const void* value) {
  static Import<int16_t(MMD*, int16_t, uint16_t, const void*)> slot("field", 11, "fld_put");
  if (auto* f = slot.target()) return f(record, field, element, value);
  // The value is left out of the log: it arrives as an untyped pointer, so its form is unknown
  // here.
  slot.record({num(field), unum(element)});
  return 0;
}

MMD* rec_new_buffer() {
  static Import<MMD*()> slot("record", 12, "rec_new_buffer");
  if (auto* f = slot.target()) return f();
  slot.record({});
  return nullptr;
}

uint16_t rec_open_database(const char* path) {
  static Import<uint16_t(const char*)> slot("record", 54, "rec_open_database");
  if (auto* f = slot.target()) return f(path);
  slot.record({logged_text(path)});
  return 0;
}

void rec_close_database(uint16_t database) {
  static Import<void(uint16_t)> slot("record", 55, "rec_close_database");
  if (auto* f = slot.target()) return f(database);
  slot.record({unum(database)});
}

int16_t rec_check_header(uint16_t database) {
  static Import<int16_t(uint16_t)> slot("record", 202, "rec_check_header");
  if (auto* f = slot.target()) return f(database);
  slot.record({unum(database)});
  return 1;
}

const char* storehub_file_name(uint16_t database) {
  static Import<const char*(uint16_t)> slot("storehub", 200, "storehub_file_name");
  if (auto* f = slot.target()) return f(database);
  slot.record({unum(database)});
  return "";
}

int16_t storehub_list_open(PWS* p) {
  static Import<int16_t(uint16_t, void*)> slot("storehub", 205, "storehub_list_open");
  // The target gets the address of the list block inside the PWS, not the PWS itself. Both paths
  // of storehub_list_add read through p as well, so it must not be null there either.
  if (auto* f = slot.target()) return f(0, &p->list_flags);
  slot.record({"0"});
  return 0;
}

int16_t storehub_list_add(PWS* p) {
  static Import<int16_t(void*)> slot("storehub", 7, "storehub_list_add");
  if (auto* f = slot.target()) return f(&p->list_flags);
  slot.record({unum(p->list_record_id)});
  return 0;
}

char* usr_setting(MMD* record, int16_t scope, const char* key, char* out) {
  static Import<char*(MMD*, int16_t, const char*, char*)> slot("userdefs", 28, "usr_setting");
  if (auto* f = slot.target()) return f(record, scope, key, out);
  slot.record({num(scope), logged_text(key)});
  // Emptying the buffer gives the caller an empty text instead of old contents, and
  // support_setting in the kernel then takes its default.
  if (out) *out = '\0';
  return out;
}

void dbg_enter() {
  static Import<void()> slot("debug", 200, "dbg_enter");
  if (auto* f = slot.target()) return f();
  slot.record({});
}

int64_t send_message(win::HWND window, PWS* pws, uint32_t msg, uint32_t wparam, int64_t lparam) {
  static Import<int64_t(win::HWND, PWS*, uint32_t, uint32_t, int64_t)> slot("zantor", 5, "send_message");
  if (auto* f = slot.target()) return f(window, pws, msg, wparam, lparam);
  slot.record({unum(msg), unum(wparam), num(lparam)});
  return 0;
}

const char* get_current_version() {
  static Import<const char*()> slot("zantor", 6, "get_current_version");
  if (auto* f = slot.target()) return f();
  slot.record({});
  return "15.0(B)";
}

uint16_t zan_date() {
  static Import<uint16_t()> slot("ledgerkit", 18, "zan_date");
  if (auto* f = slot.target()) return f();
  slot.record({});
  return 0;
}

}  // namespace late
