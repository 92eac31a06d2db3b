/*
 * Checks trace_name against sample ids, gaps and out-of-range values included, then counts the
 * named ids from 1 to 732.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <error/error.h>

namespace {

TEST(TraceNames, NamedAndUnknownIds) {
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {{1, "SCHIN"},        {68, "GETMOD"},   {86, "RCREDLF"},        {87, "UNKNOWN"},
               {107, "PI"},         {319, "_DID_IT_CHANGE"},                  {443, "UNKNOWN"},
               {650, "GETPWS"},     {690, "UNKNOWN"}, {711, "UNKNOWN"},       {721, "PIERR"},
               {732, "WEB_ORDER"},  {0, "UNKNOWN"},   {733, "UNKNOWN"},       {65535, "UNKNOWN"}};
  for (auto& c : cases) EXPECT_STREQ(error::trace_name(c.id), c.name) << c.id;
  int named = 0;
  for (int id = 1; id <= 732; ++id) named += std::strcmp(error::trace_name(static_cast<uint16_t>(id)), "UNKNOWN") != 0;
  // The other 125 ids give UNKNOWN, as 87 and 443 do above; adding or dropping a name changes this
  // count.
  EXPECT_EQ(named, 607);
}

}  // namespace
