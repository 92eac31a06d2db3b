// A stand-in codegen.so for the compiler's tests: cg_compile hands each
// statement to the callback a test installs (ordinal 200).
#include <cstdint>
#include <zan/exports.h>

namespace {
using Script = void (*)(void* ctx, char* text, uint16_t flags);
Script script = nullptr;
void* script_ctx = nullptr;

void cg_compile(char* text, uint16_t flags) {
  if (script) script(script_ctx, text, flags);
}
void cg_script(void* fn, void* ctx) {
  script = reinterpret_cast<Script>(fn);
  script_ctx = ctx;
}

const zan::ExportEntry entries[] = {
    zan::make_entry<void(char*, uint16_t)>(1, "cg_compile", &cg_compile),
    zan::make_entry<void(void*, void*)>(200, "cg_script", &cg_script),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable codegen_exports = {"codegen", 2, entries};
