/*
 * Checks the export tables of the shared libraries and the invokers that call a routine from an
 * array of tagged values. Tests of the tables load a library from the folder nucleus was loaded
 * from, take its table symbol and look entries up by ordinal. Tests of the variadic invokers build
 * an entry with make_entry around a local routine instead. Either way, invoke gets the entry's
 * function pointer, the arguments, their count and a place for the result, and returns false when
 * the arguments do not fit.
 */
#include <dlfcn.h>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <string>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <testkit/env.h>
#include <zan/exports.h>
#include "error_exports.h"
#include "globals_exports.h"
#include "screen_exports.h"

namespace {

std::string bin_dir() {
  // dladdr names the image that contains nucleus::gbl. Cutting its path at the last '/' leaves the
  // folder without a trailing slash, which load_table adds back.
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(&nucleus::gbl), &info);
  std::string path = info.dli_fname;
  return path.substr(0, path.rfind('/'));
}

// Null means that the library did not load or that it has no symbol called name + "_exports".
// handle_out is written as soon as the load succeeds, even if the symbol is then not found.
const zan::ExportTable* load_table(const std::string& name, void** handle_out = nullptr) {
  // RTLD_NODELETE keeps the library mapped even after a dlclose, so table and function pointers
  // stay valid. RTLD_LOCAL keeps its symbols from serving libraries loaded later, and RTLD_NOW
  // makes an unresolved function fail here instead of at its first call.
  void* h = dlopen((bin_dir() + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) return nullptr;
  if (handle_out) *handle_out = h;
  return static_cast<const zan::ExportTable*>(dlsym(h, (name + "_exports").c_str()));
}

TEST(Library, LoadedLibrariesRegisterTheirLoadBase) {
  GBL* g = nucleus::gbl();
  ASSERT_NE(g, nullptr);
  Dl_info info{};
  ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(&nucleus::gbl), &info));
  EXPECT_EQ(g->modules[zan::MOD_NUCLEUS], info.dli_fbase);
  EXPECT_EQ(zan::module_name(zan::MOD_NUCLEUS), std::string("NUCLEUS"));
  EXPECT_EQ(zan::module_name(133), nullptr);
}

TEST(Library, PluginsShowOnlyTheirTableAndKeepTheirOwnRoutines) {
  void* ha = nullptr;
  void* hb = nullptr;
  const zan::ExportTable* a = load_table("plug_a", &ha);
  const zan::ExportTable* b = load_table("plug_b", &hb);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // plug::ini is the same C++ name in both; neither is visible outside.
  EXPECT_EQ(dlsym(ha, "_ZN4plug3iniEv"), nullptr);
  EXPECT_EQ(dlsym(hb, "_ZN4plug3iniEv"), nullptr);
  // plug_a links nucleus, so nucleus's table is reachable through plug_a's
  // handle; the lookup by the file's own name still finds plug_a's table.
  auto* dependency = static_cast<const zan::ExportTable*>(dlsym(ha, "nucleus_exports"));
  ASSERT_NE(dependency, nullptr);
  EXPECT_STREQ(dependency->library, "nucleus");
  // Equal entry pointers show that the handle leads to the copy of nucleus this test is linked
  // with, not to a second one.
  EXPECT_EQ(dependency->entries, nucleus_exports.entries);
  EXPECT_STREQ(a->library, "plug_a");
  EXPECT_NE(a, dependency);
  EXPECT_EQ(dlsym(hb, "nucleus_exports"), nullptr);  // plug_b has no such dependency

  // The result is tagged: for kind 'i' the value is in r.i, for kind 't' the text pointer is in
  // r.p.
  zan::ExportValue r;
  ASSERT_TRUE(zan::find_export(a, 1)->invoke(zan::find_export(a, 1)->function, nullptr, 0, &r));
  EXPECT_EQ(r.kind, 'i');
  EXPECT_EQ(r.i, 1);
  // The same ordinal gives 1 in plug_a and 2 in plug_b, so neither library's routine has replaced
  // the other's.
  ASSERT_TRUE(zan::find_export(b, 1)->invoke(zan::find_export(b, 1)->function, nullptr, 0, &r));
  EXPECT_EQ(r.i, 2);
  ASSERT_TRUE(zan::find_export(b, 2)->invoke(zan::find_export(b, 2)->function, nullptr, 0, &r));
  EXPECT_EQ(r.kind, 't');
  EXPECT_STREQ(static_cast<const char*>(r.p), "plug_b");
}

TEST(Library, InvokerRefusesArgumentsThatDoNotMatch) {
  const zan::ExportTable* a = load_table("plug_a");
  ASSERT_NE(a, nullptr);
  const zan::ExportEntry* ini = zan::find_export(a, 1);
  zan::ExportValue extra = zan::arg<int32_t>(5);
  zan::ExportValue r;
  // Ordinal 1 runs with no arguments, so even a single extra one must be refused.
  EXPECT_FALSE(ini->invoke(ini->function, &extra, 1, &r));
  EXPECT_EQ(zan::find_export(a, 3), nullptr);
}

// A routine taking a null-ended run of texts, as the text library has them.
char* join_texts(int32_t max, char* out, ...) {
  va_list ap;
  va_start(ap, out);
  // strncat appends to what is there, so the buffer must start empty; this also makes a call
  // without texts yield "".
  out[0] = 0;
  // max counts characters without the ending null, so out needs max + 1 bytes. With max 5, "abc"
  // leaves room for 2 and "def" adds only "de".
  for (const char* t = va_arg(ap, const char*); t; t = va_arg(ap, const char*))
    strncat(out, t, static_cast<size_t>(max) - strlen(out));
  va_end(ap);
  return out;
}

TEST(Library, InvokerPassesARunOfTextsEndedByNull) {
  const zan::ExportEntry e = zan::make_entry<char*(int32_t, char*, ...)>(7, "join_texts", &join_texts);
  // The result type comes first, 't' for a text and 'i' for a 32-bit integer, then the fixed
  // arguments; the dots stand for the run of texts.
  EXPECT_STREQ(e.signature, "t(it...)");
  char out[16];
  zan::ExportValue r;
  zan::ExportValue args[4] = {zan::arg<int32_t>(5), zan::arg<char*>(out), zan::arg<const char*>("abc"),
                              zan::arg<const char*>("def")};
  ASSERT_TRUE(e.invoke(e.function, args, 4, &r));
  EXPECT_STREQ(out, "abcde");
  EXPECT_EQ(r.p, out);
  ASSERT_TRUE(e.invoke(e.function, args, 2, &r));  // no texts at all
  EXPECT_STREQ(out, "");

  zan::ExportValue bad[3] = {zan::arg<int32_t>(5), zan::arg<char*>(out), zan::arg<int32_t>(1)};
  EXPECT_FALSE(e.invoke(e.function, bad, 3, &r));  // a number where texts go
  EXPECT_FALSE(e.invoke(e.function, bad, 1, &r));  // fixed arguments missing
  // One text more than the limit: the full count must be refused, and the same array with a count
  // one lower accepted.
  zan::ExportValue many[2 + zan::kMaxVariadicTexts + 1];
  many[0] = zan::arg<int32_t>(15);
  many[1] = zan::arg<char*>(out);
  for (int k = 2; k < 2 + zan::kMaxVariadicTexts + 1; ++k) many[k] = zan::arg<const char*>("x");
  EXPECT_FALSE(e.invoke(e.function, many, 2 + zan::kMaxVariadicTexts + 1, &r));
  EXPECT_TRUE(e.invoke(e.function, many, 2 + zan::kMaxVariadicTexts, &r));
  // The max of 15 cuts the run here, and with the ending null that fills out[16] exactly. The
  // check needs kMaxVariadicTexts to be at least 15.
  EXPECT_STREQ(out, "xxxxxxxxxxxxxxx");
}

// A routine taking (pointer, length) pairs ended by a null pointer: each
// pair's bytes and a '|' into `out`.
void join_pairs(char* out, int32_t size, ...) {
  va_list ap;
  va_start(ap, size);
  std::string s;
  for (const void* p = va_arg(ap, const void*); p; p = va_arg(ap, const void*)) {
    // Read only after its pointer proved not null, so the run ends with a lone null pointer and no
    // length behind it.
    const int32_t n = va_arg(ap, int32_t);
    s.append(static_cast<const char*>(p), size_t(n));
    s += '|';
  }
  va_end(ap);
  std::snprintf(out, size_t(size), "%s", s.c_str());
}

TEST(Library, InvokerPassesPairsEndedByNull) {
  const zan::ExportEntry e =
      zan::make_entry<zan::pair_run<void(char*, int32_t, ...)>>(5, "join_pairs", &join_pairs);
  // 'v' is a void result, and '~' marks a run of pairs where the dots would mark a run of texts.
  EXPECT_STREQ(e.signature, "v(ti~)");
  char out[64];
  zan::ExportValue r;
  int32_t word = 0x34333231;  // "1234"
  // The second pair brings its pointer as void* and its length as uint32_t, so the invoker has to
  // accept these as well as const char* and int32_t. On a little-endian machine word lies in
  // memory as "1234", and a length of 3 takes "123".
  zan::ExportValue args[6] = {zan::arg<char*>(out),          zan::arg<int32_t>(64),
                              zan::arg<const char*>("abcdef"), zan::arg<int32_t>(2),
                              zan::arg<void*>(&word),          zan::arg<uint32_t>(3)};
  ASSERT_TRUE(e.invoke(e.function, args, 6, &r));
  EXPECT_STREQ(out, "ab|123|");
  ASSERT_TRUE(e.invoke(e.function, args, 2, &r));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(e.invoke(e.function, args, 5, &r));  // a pointer without its length
  zan::ExportValue swapped[4] = {args[0], args[1], zan::arg<int32_t>(2), zan::arg<const char*>("ab")};
  EXPECT_FALSE(e.invoke(e.function, swapped, 4, &r));
  zan::ExportValue null_pair[4] = {args[0], args[1], zan::arg<const char*>(nullptr), zan::arg<int32_t>(2)};
  EXPECT_FALSE(e.invoke(e.function, null_pair, 4, &r));  // the invoker ends the run itself
  zan::ExportValue many[2 + 2 * (zan::kMaxPairs + 1)];
  many[0] = args[0];
  many[1] = args[1];
  for (int k = 2; k < 2 + 2 * (zan::kMaxPairs + 1); k += 2) {
    many[k] = zan::arg<const char*>("x");
    many[k + 1] = zan::arg<int32_t>(1);
  }
  EXPECT_FALSE(e.invoke(e.function, many, 2 + 2 * (zan::kMaxPairs + 1), &r));
  ASSERT_TRUE(e.invoke(e.function, many, 2 + 2 * zan::kMaxPairs, &r));
  std::string sixteen;
  for (int i = 0; i < zan::kMaxPairs; ++i) sixteen += "x|";
  // Each pair adds two characters, so out[64] holds the text uncut for up to 31 pairs.
  EXPECT_EQ(std::string(out), sixteen);
}

// The ordinals the system's data and the late imports call by: each must
// name its routine in the library's table and lead to that very routine.
TEST(Library, FixedOrdinalsLeadToTheirRoutines) {
  struct Case {
    const char* library;
    uint16_t ordinal;
    const char* name;
    const void* routine;
  };
  const Case cases[] = {
      {"nucleus", 3, "enlarge", reinterpret_cast<const void*>(&nucleus::enlarge)},
      {"nucleus", 4, "fremod", reinterpret_cast<const void*>(&nucleus::fremod)},
      {"nucleus", 5, "getmod", reinterpret_cast<const void*>(&nucleus::getmod)},
      {"nucleus", 29, "s8dvr", reinterpret_cast<const void*>(&nucleus::s8dvr)},
      {"nucleus", 61, "test_cookies", reinterpret_cast<const void*>(&nucleus::test_cookies)},
      {"nucleus", 64, "trace_setup", reinterpret_cast<const void*>(&nucleus::trace_setup)},
      {"nucleus", 66, "test_PWS", reinterpret_cast<const void*>(&nucleus::test_PWS)},
      {"error", 17, "zantrace", reinterpret_cast<const void*>(&error::zantrace)},
      {"screen", 126, "scrn_new_pws", reinterpret_cast<const void*>(&screen::scrn_new_pws)},
      {"screen", 127, "scrn_free_pws", reinterpret_cast<const void*>(&screen::scrn_free_pws)},
      {"screen", 128, "scrn_select_pws", reinterpret_cast<const void*>(&screen::scrn_select_pws)},
      {"screen", 141, "scrn_get_pws", reinterpret_cast<const void*>(&screen::scrn_get_pws)},
      {"globals", 1, "gbl_get", reinterpret_cast<const void*>(&globals::gbl_get)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + std::to_string(c.ordinal));
    const zan::ExportTable* table = load_table(c.library);
    // A failed ASSERT leaves the whole test, so the cases after it are not checked; the trace
    // names the one that failed.
    ASSERT_NE(table, nullptr);
    const zan::ExportEntry* e = zan::find_export(table, c.ordinal);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, c.name);
    // Comparing addresses also shows that dlopen returned the library already linked in, since a
    // second copy would have its routines elsewhere.
    EXPECT_EQ(e->function, c.routine);
  }
}

TEST(Library, SharedLibrariesExportTheirRoutinesForDirectCalls) {
  void* h = nullptr;
  ASSERT_NE(load_table("nucleus", &h), nullptr);
  // The mangled name includes the parameter type, here unsigned short, so changing the signature
  // of trace_setup makes this lookup return null.
  EXPECT_NE(dlsym(h, "_ZN7nucleus11trace_setupEt"), nullptr);
}

}  // namespace
