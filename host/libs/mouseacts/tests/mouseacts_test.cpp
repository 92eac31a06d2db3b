// A mouse command lands in the current screen's queue as a typed key.
#include <gtest/gtest.h>
#include <screen/keys.h>
#include <testkit/env.h>
#include "mouseacts_exports.h"

namespace {

class MouseactsTest : public testkit::RuntimeTest {};

TEST_F(MouseactsTest, TheCodeIsQueuedForTheCurrentScreen) {
  KEY_STATE state{};
  PWS* p = env.pws();
  p->key_state = &state;
  mouseacts::mouse_command(336);  // no current screen yet: nothing
  EXPECT_EQ(screen::queued_keys(p), 0);
  env.gbl()->current_screen = p;
  mouseacts::mouse_command(336);
  uint16_t code = 0;
  ASSERT_TRUE(screen::take_key(p, &code, nullptr, 0));
  EXPECT_EQ(code, 336);
  p->key_state = nullptr;
}

}  // namespace
