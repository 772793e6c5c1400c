/*
 * Checks that zero-time waits on a JxEvent built with true succeed only between set() and reset(),
 * and do so repeatedly.
 */
#include "Utils/JxEvent.h"

#include <gtest/gtest.h>

namespace {

TEST(JxEvent, ZeroWaitFollowsSetAndReset) {
  JxEvent event(true);
  EXPECT_FALSE(event.wait(0));
  event.set();
  EXPECT_TRUE(event.wait(0));
  EXPECT_TRUE(event.wait(0));  // a manual-reset event stays raised
  event.reset();
  EXPECT_FALSE(event.wait(0));
}

}  // namespace
