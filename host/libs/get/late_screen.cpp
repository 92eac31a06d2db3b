/*
 * Forwards scrn_open to the screen library if it can be found at run time, and otherwise records
 * the call. The first call that is not intercepted looks the entry up in the export table of
 * screen.so and keeps the result, found or not, until reset(). A changed folder or a library that
 * appears later is therefore noticed only after reset().
 */
#include <get/late.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace get::late {
namespace {

std::mutex mutex;  // guards everything below
std::vector<Call> calls;
std::string dir_override;
bool resolved = false;
void* open_fn = nullptr;
std::atomic<bool> intercept{false};

// dladdr on this function's own address gives the path of the binary that holds it; "/a/b/get.so"
// gives "/a/b". An override wins, and "." is used when no folder can be told.
std::string library_dir() {
  if (!dir_override.empty()) return dir_override;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&library_dir), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

template <class F>
void* resolve_by_name(const char* name) {
  std::string path = library_dir() + "/screen.so";
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  // The handle is never closed and RTLD_NODELETE keeps the library mapped, so the function pointer
  // kept from its table stays valid.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return nullptr;
  auto* table = static_cast<const zan::ExportTable*>(dlsym(handle, "screen_exports"));
  if (!table) return nullptr;
  for (uint32_t k = 0; k < table->count; ++k) {
    const zan::ExportEntry& e = table->entries[k];
    // A matching name with another signature counts as missing, since calling it through F would
    // pass the arguments wrongly.
    if (std::strcmp(e.name, name) == 0)
      return std::strcmp(e.signature, zan::signature_of<F>()) == 0 ? e.function : nullptr;
  }
  return nullptr;
}

}  // namespace

std::vector<Call> recorded() {
  std::lock_guard lock(mutex);
  return calls;
}

void clear_recorded() {
  std::lock_guard lock(mutex);
  calls.clear();
}

void set_intercept(bool on) { intercept.store(on); }

void set_library_dir(const char* dir) {
  std::lock_guard lock(mutex);
  dir_override = dir ? dir : "";
}

void reset() {
  std::lock_guard lock(mutex);
  resolved = false;
  open_fn = nullptr;
}

bool scrn_open(uint32_t flags, uint16_t child, uint16_t zero, const char* name) {
  using F = void(uint32_t, uint16_t, uint16_t, const char*);
  // Stays null both when intercepted and when the target is missing, so both cases end in the
  // record below.
  F* fn = nullptr;
  {
    std::lock_guard lock(mutex);
    if (!intercept.load()) {
      if (!resolved) {
        open_fn = resolve_by_name<F>("scrn_open");
        resolved = true;
      }
      fn = reinterpret_cast<F*>(open_fn);
    }
    if (!fn) {
      calls.push_back(Call{"scrn_open", {std::to_string(flags), std::to_string(child),
                                         std::to_string(zero), name ? name : "(null)"}});
      return false;
    }
  }
  // Called after the lock is released: the mutex is not recursive, so a target that came back into
  // this file would otherwise deadlock.
  fn(flags, child, zero, name);
  return true;
}

}  // namespace get::late
