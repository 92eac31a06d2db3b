// A routine that takes a run of texts, called through its export table entry.
#include <cstring>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

TEST(StringExports, ConcatThroughItsInvoker) {
  const zan::ExportEntry* e = zan::find_export(&string_exports, 11);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "str_concat");
  EXPECT_STREQ(e->signature, "t(it...)");

  char target[16] = "abc";
  const zan::ExportValue args[] = {zan::arg<int32_t>(8), zan::arg<char*>(target),
                                   zan::arg<const char*>("def"), zan::arg<const char*>("ghijk")};
  zan::ExportValue result;
  ASSERT_TRUE(e->invoke(e->function, args, 4, &result));
  EXPECT_EQ(result.kind, 't');
  EXPECT_EQ(result.p, target);
  EXPECT_STREQ(target, "abcdefgh");  // cut at the maximum

  // The fixed arguments must match; a wrong kind is refused and nothing runs.
  char untouched[8] = "xyz";
  const zan::ExportValue bad[] = {zan::arg<int16_t>(8), zan::arg<char*>(untouched),
                                  zan::arg<const char*>("def")};
  EXPECT_FALSE(e->invoke(e->function, bad, 3, &result));
  EXPECT_STREQ(untouched, "xyz");
}

}  // namespace
