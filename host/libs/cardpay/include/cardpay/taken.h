// What the stand-in cardpay took at its last cc_init, for tests. It sends,
// logs and writes nothing: the settings stay in memory, the password only as
// present or absent to callers.
#pragma once
#include <string>
#include <zan/exports.h>

namespace cardpay {

struct Taken {
  int calls = 0;  // cc_init calls so far
  std::string user_id, merchant_id, market_type, clerk, cash_register_id;
  bool password = false;  // a password was given
};
ZAN_API Taken taken();

}  // namespace cardpay
