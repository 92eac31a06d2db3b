#include <dlfcn.h>
#include <string>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <testkit/env.h>
#include <zan/exports.h>

namespace {

std::string bin_dir() {
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(&nucleus::gbl), &info);
  std::string path = info.dli_fname;
  return path.substr(0, path.rfind('/'));
}

const zan::ExportTable* load_table(const std::string& name, void** handle_out = nullptr) {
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
  // A library's table is its own, not a dependency's.
  EXPECT_EQ(dlsym(ha, "plug_b_exports"), nullptr);

  zan::ExportValue r;
  ASSERT_TRUE(zan::find_export(a, 1)->invoke(zan::find_export(a, 1)->function, nullptr, 0, &r));
  EXPECT_EQ(r.kind, 'i');
  EXPECT_EQ(r.i, 1);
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
  EXPECT_FALSE(ini->invoke(ini->function, &extra, 1, &r));
  EXPECT_EQ(zan::find_export(a, 3), nullptr);
}

TEST(Library, SharedLibrariesExportTheirRoutinesForDirectCalls) {
  void* h = nullptr;
  ASSERT_NE(load_table("nucleus", &h), nullptr);
  EXPECT_NE(dlsym(h, "_ZN7nucleus11trace_setupEt"), nullptr);
}

}  // namespace
