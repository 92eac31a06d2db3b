/*
 * Calls the menu through a pointer that is looked up on first use and then cached, or records the
 * call when there is no pointer to use.
 */
#include <userdefs/menu_late.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace userdefs::menu_late {
namespace {

std::mutex mutex;  // guards everything below
std::vector<std::string> calls;
std::string dir_override;
// Set after a failed lookup too, so a null `target` is not searched for again until `reset`.
bool resolved = false;
void* target = nullptr;
// Atomic because `set_intercept` writes it, and `menu_show` reads it a second time, without the
// mutex.
std::atomic<bool> intercept{false};

std::string library_dir() {
  if (!dir_override.empty()) return dir_override;
  Dl_info info{};
  // `dladdr` names the shared object that holds this very function, which gives the folder to
  // search.
  if (!dladdr(reinterpret_cast<const void*>(&library_dir), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void* resolve(const char* library, uint16_t ordinal, const char* signature) {
  std::string path = library_dir() + "/" + library + ".so";
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  // The handle is not closed, and RTLD_NODELETE keeps the code mapped, so the cached pointer stays
  // valid.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return nullptr;
  std::string table_name = std::string(library) + "_exports";
  auto* table = static_cast<const zan::ExportTable*>(dlsym(handle, table_name.c_str()));
  const zan::ExportEntry* e = zan::find_export(table, ordinal);
  if (!e) return nullptr;
  // Calling through a mismatched function type is undefined, so a differing signature counts as
  // not found.
  if (std::strcmp(e->signature, signature) != 0) {
    std::fprintf(stderr, "late import %s %u (%s): signature %s, expected %s; using the fallback\n",
                 library, ordinal, e->name, e->signature, signature);
    return nullptr;
  }
  return e->function;
}

}  // namespace

void menu_show() {
  using F = void();
  F* f = nullptr;
  {
    std::lock_guard lock(mutex);
    if (!intercept.load()) {
      if (!resolved) {
        target = resolve("menu", 200, zan::signature_of<F>());
        resolved = true;
      }
      f = reinterpret_cast<F*>(target);
    }
    if (!f) calls.push_back("menu_show");
  }
  if (!f && !intercept.load())
    std::fprintf(stderr, "menu_show: the menu library is missing; no menu is shown\n");
  // Runs after the lock is released: the mutex is not recursive, and a menu calling back into this
  // namespace would deadlock.
  if (f) f();
}

std::vector<std::string> recorded() {
  std::lock_guard lock(mutex);
  return calls;
}

void clear_recorded() {
  std::lock_guard lock(mutex);
  calls.clear();
}

void set_intercept(bool on) { intercept.store(on); }

void reset() {
  std::lock_guard lock(mutex);
  resolved = false;
  target = nullptr;
}

void set_library_dir(const char* dir) {
  std::lock_guard lock(mutex);
  dir_override = dir ? dir : "";
}

}  // namespace userdefs::menu_late
