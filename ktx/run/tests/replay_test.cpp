// Replays every input the fuzz target ever crashed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"

namespace {

TEST(KtxFuzzReplay, CrashInputsRunCleanly) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(KTX_CRASH_DIR)) {
    if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ktxtest::Run r;
    // An input that the loader refuses has no program to run.
    if (r.load(bytes) != ktx::LoadError::none) continue;
    r.m.budget = 100'000;
    r.m.run();
    // The budget bounds programs that loop, so the run must come back with a reason to stop; 0
    // would mean that it has none.
    EXPECT_NE(r.m.stop, 0u) << e.path();
  }
}

}  // namespace
