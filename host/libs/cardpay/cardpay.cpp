// The stand-in card-payment service: cc_init copies the card settings of the
// current printer state for a card service that does not exist here.
#include <cstring>
#include <mutex>
#include <string.h>
#include <cardpay/taken.h>
#include <nucleus/nucleus.h>
#include <zan/printers.h>
#include "cardpay_exports.h"

namespace cardpay {
namespace {

std::mutex lock;
Taken last;
char password[20] = {};  // kept for the service, never shown

template <size_t N>
std::string text(const char (&buf)[N]) {
  return std::string(buf, strnlen(buf, N));
}

}  // namespace

void cc_init() {
  const auto* s = zan::printers::printer_state(nucleus::current_pws());
  std::lock_guard g(lock);
  ++last.calls;
  explicit_bzero(password, sizeof password);
  if (!s) {
    const int calls = last.calls;
    last = Taken();
    last.calls = calls;
    return;
  }
  last.user_id = text(s->cc_user_id);
  last.merchant_id = text(s->cc_merchant_id);
  last.market_type = text(s->cc_market_type);
  last.clerk = text(s->cc_clerk);
  last.cash_register_id = text(s->cash_register_id);
  std::memcpy(password, s->cc_password, sizeof password);
  password[sizeof password - 1] = 0;
  last.password = password[0] != 0;
}

Taken taken() {
  std::lock_guard g(lock);
  return last;
}

}  // namespace cardpay
