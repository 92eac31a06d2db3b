// A stand-in for the kernel's entrypoint (nucleus 20) in the seed tests: the
// call is logged as the late imports' fallbacks log theirs, and a plug-in of
// the stand-in folder ("<library>.so", lower case) is called at the entry of
// that name (letter case aside). 0 when called, 1 when not found.
#include <cctype>
#include <dlfcn.h>
#include <iterator>
#include <string>
#include <nucleus/late.h>
#include <zan/exports.h>

namespace standin {
namespace {

std::string lower(const char* s) {
  std::string t = s ? s : "";
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The folder this library was loaded from.
std::string own_folder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&lower), &info) || !info.dli_fname) return ".";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int32_t entrypoint(const char* library, const char* entry, const char* argument) {
  late::record_call(late::Call{"nucleus", 20, "entrypoint",
                               {late::logged_text(library), late::logged_text(entry), late::logged_text(argument)}});
  const std::string lib = lower(library);
  if (lib.empty() || lib.find('/') != std::string::npos || lib.find("..") != std::string::npos) return 1;
  void* h = dlopen((own_folder() + "/" + lib + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return 1;
  const auto* table = static_cast<const zan::ExportTable*>(dlsym(h, (lib + "_exports").c_str()));
  const std::string want = lower(entry);
  for (uint32_t i = 0; table && i < table->count; ++i)
    if (lower(table->entries[i].name) == want && std::string(table->entries[i].signature) == "v()") {
      reinterpret_cast<void (*)()>(table->entries[i].function)();
      return 0;
    }
  return 1;
}

}  // namespace
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<int32_t(const char*, const char*, const char*)>(20, "entrypoint", &standin::entrypoint),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable nucleus_exports = {"nucleus", uint32_t(std::size(entries)), entries};
