// Late imports: calls from the runtime to routines of libraries above it or
// built after it. Each is resolved by library and ordinal at its first use
// (the library "<name>.so" beside the kernel, its table "<name>_exports", the
// entry's signature checked). While the target does not exist the call goes
// to a fallback that records it, so tests can read what was called.
// Other libraries declare their own late imports with late::Import and share
// this resolution, the intercept switch and the call log.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <win/types.h>
#include <zan/exports.h>
#include <zan/records.h>

namespace late {

// A text argument as the call log records it.
inline std::string logged_text(const char* s) { return s ? s : "(null)"; }

ZAN_API int16_t message(uint32_t flags, const char* text);                         // error 9
ZAN_API void msg_window(char* text, int16_t row, int16_t column, uint16_t seconds);  // error 7
ZAN_API int32_t exception_trap(uint32_t code, void* info);                         // error 18
ZAN_API int16_t version_error(const char* version, const char* module);            // error 19
ZAN_API int16_t rec_unlock(uint16_t database, uint32_t key_low, uint32_t key_high);  // record 43
ZAN_API MMD* rec_read(uint16_t database, uint32_t id_low, uint32_t id_high);        // record 8
ZAN_API int32_t rec_open_file(const char* path, int32_t mode);                     // record 20
ZAN_API uint64_t rec_find_from(uint16_t database, MMD* index, void* key);           // record 56
ZAN_API int32_t rec_close_file(int32_t handle);                                    // record 205
ZAN_API char* fld_get(MMD* record, int16_t field, uint16_t element);               // field 5
ZAN_API int16_t fld_put(MMD* record, int16_t field, uint16_t element, const void* value);  // field 11
ZAN_API MMD* rec_new_buffer();                                                     // record 12
ZAN_API uint16_t rec_open_database(const char* path);                              // record 54
ZAN_API void rec_close_database(uint16_t database);                                // record 55
ZAN_API int16_t rec_check_header(uint16_t database);                               // record 202
ZAN_API const char* storehub_file_name(uint16_t database);                         // storehub 200
// storehub's pick list over p's list block (screen/list.h): open it, and add
// the row in list_cells (with LF_COMPLETE: complete the list); 0 when there
// is no list.
ZAN_API int16_t storehub_list_open(PWS* p);                                         // storehub 205
ZAN_API int16_t storehub_list_add(PWS* p);                                          // storehub 7
ZAN_API char* usr_setting(MMD* record, int16_t scope, const char* key, char* out);  // userdefs 28
ZAN_API void dbg_enter();                                                          // debug 200
ZAN_API int64_t send_message(win::HWND window, PWS* pws, uint32_t msg, uint32_t wparam,
                             int64_t lparam);                                      // zantor 5
ZAN_API const char* get_current_version();                                         // zantor 6
ZAN_API uint16_t zan_date();                                                       // ledgerkit 18

// rec_unlock and rec_read with the key or id whole, split as it crosses.
inline int16_t rec_unlock(uint16_t database, uint64_t key) {
  return rec_unlock(database, static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32));
}
inline MMD* rec_read(uint16_t database, uint64_t id) {
  return rec_read(database, static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32));
}

// A call that went to its fallback.
struct Call {
  std::string library;
  uint16_t ordinal;
  std::string name;
  std::vector<std::string> args;  // each argument as text (numbers in decimal)
};

// The recorded calls, oldest first (the most recent 10,000 are kept).
ZAN_API std::vector<Call> recorded();
ZAN_API void clear_recorded();

// While on, every late import goes to its fallback, resolved or not: tests
// observe the runtime's calls without the libraries above it acting on them.
ZAN_API void set_intercept(bool on);

// Forgets every resolution, so the next calls resolve again.
ZAN_API void reset();

// Looks for the libraries in `dir` instead of beside the kernel (null: beside
// the kernel again). Takes effect with the next reset.
ZAN_API void set_library_dir(const char* dir);

// The folder the libraries are looked for in (the program directory).
ZAN_API std::string library_folder();

// The routine at `ordinal` of "<library>.so" (in the library folder), or null
// when the library, its table or the entry is missing or the entry's
// signature is not `signature`.
ZAN_API void* resolve(const char* library, uint16_t ordinal, const char* signature);
// True while set_intercept is on.
ZAN_API bool intercepted();
// Rises with every reset; a resolution made under an older one is stale.
ZAN_API uint32_t generation();
// Adds a call to the recorded ones.
ZAN_API void record_call(Call call);

// One late import of a routine of type F: its target, resolved once per
// generation. Declare it as a function-local static:
//   static late::Import<void()> imp("menu", 200, "menu_show");
//   if (auto* f = imp.target()) return f();
//   imp.record({});
template <class F>
class Import {
 public:
  Import(const char* library, uint16_t ordinal, const char* name)
      : library_(library), ordinal_(ordinal), name_(name) {}
  Import(const Import&) = delete;
  Import& operator=(const Import&) = delete;

  // The routine, or null while intercepted or when it cannot be resolved.
  F* target() {
    if (intercepted()) return nullptr;
    uint32_t gen = generation();
    if (resolved_gen_.load(std::memory_order_acquire) != gen) {
      std::lock_guard lock(mutex_);
      if (resolved_gen_.load(std::memory_order_relaxed) != gen) {
        fn_.store(reinterpret_cast<F*>(resolve(library_, ordinal_, zan::signature_of<F>())),
                  std::memory_order_relaxed);
        resolved_gen_.store(gen, std::memory_order_release);
      }
    }
    return fn_.load(std::memory_order_relaxed);
  }

  // Records a call that went to the fallback, with its arguments as text.
  void record(std::vector<std::string> args) const {
    record_call(Call{library_, ordinal_, name_, std::move(args)});
  }

 private:
  const char* library_;
  uint16_t ordinal_;
  const char* name_;
  std::mutex mutex_;
  std::atomic<F*> fn_{nullptr};
  std::atomic<uint32_t> resolved_gen_{0};
};

}  // namespace late
