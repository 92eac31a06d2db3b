// ini_G_nucleus: what it does once per process (a program of its own, so
// that its first call is this test's).
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <testkit/env.h>

namespace {

std::vector<std::string> parts_of(const char* text, size_t size) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < size && text[at]) {
    parts.emplace_back(text + at);
    at += parts.back().size() + 1;
  }
  return parts;
}

class KernelInitTest : public testkit::RuntimeTest {};

TEST_F(KernelInitTest, FirstCallBuildsTheFileFilterAndEveryCallTakesTheGuiThread) {
  GBL* g = env.gbl();
  g->gui_thread2 = 4321;
  g->mmd_bytes = 7;
  EXPECT_EQ(nucleus::ini_G_nucleus(), 4321u);
  EXPECT_EQ(g->mmd_bytes, 480000u);
  const auto parts = parts_of(g->file_dialog_filter, sizeof g->file_dialog_filter);
  ASSERT_EQ(parts.size(), 32u);
  EXPECT_EQ(parts[0], "Data Files (*.APL)");
  EXPECT_EQ(parts[1], "*.apl");
  EXPECT_EQ(parts[23], "read.me");
  EXPECT_EQ(parts[28], "Viewer Files (*.JPG,*.PNG,*.TIF,*.PDF,*.XLSX,*.DOC,*.HTML)");
  EXPECT_EQ(parts[29], "*.jpg;*.png;*.tif;*.pdf;*.xlsx;*.doc;*.html");
  EXPECT_EQ(parts[30], "All Files (*.*)");
  EXPECT_EQ(parts[31], "*.*");
  size_t length = 0;
  for (const auto& p : parts) length += p.size() + 1;
  EXPECT_EQ(length + 1, 571u);
  EXPECT_EQ(g->file_dialog_filter[length], '\0') << "ended by an extra NUL";

  auto versions = testkit::late_calls("version_error");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].args, (std::vector<std::string>{"15.0(B)", "NUCLEUS"}));

  // Later calls register the version and take the GUI thread again, nothing more.
  g->file_dialog_filter[0] = 'X';
  g->mmd_bytes = 9;
  g->gui_thread2 = 99;
  EXPECT_EQ(nucleus::ini_G_nucleus(), 99u);
  EXPECT_EQ(g->file_dialog_filter[0], 'X');
  EXPECT_EQ(g->mmd_bytes, 9u);
  EXPECT_EQ(testkit::late_calls("version_error").size(), 2u);
}

}  // namespace
