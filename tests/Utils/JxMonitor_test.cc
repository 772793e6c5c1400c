/*
 * Tests JxSafeFlags, an int counter whose operators go through a monitor. Prefix operators and
 * assignment return the object itself, and values wrap at the 32-bit limits. Concurrent changes
 * lose nothing, and a JxMonitorLock held by the same thread does not block them.
 */
#include "Utils/JxMonitor.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

namespace {

TEST(JxSafeFlags, ReadsChangesAndReturnsItself) {
  JxSafeFlags flags(5);
  EXPECT_EQ(static_cast<int>(flags), 5);
  EXPECT_EQ(&++flags, &flags);
  EXPECT_EQ(static_cast<int>(flags), 6);
  EXPECT_EQ(&(flags = 0), &flags);
  EXPECT_EQ(static_cast<int>(flags), 0);
  EXPECT_EQ(&--flags, &flags);
  EXPECT_EQ(static_cast<int>(flags), -1);
}

TEST(JxSafeFlags, WrapsAtThe32BitLimits) {
  JxSafeFlags flags(INT_MAX);
  ++flags;
  EXPECT_EQ(static_cast<int>(flags), INT_MIN);
  --flags;
  EXPECT_EQ(static_cast<int>(flags), INT_MAX);
}

// Two threads add 2000 each and two subtract 2000 each, so any lost update leaves a nonzero total.
TEST(JxSafeFlags, ConcurrentChangesAreNotLost) {
  JxSafeFlags flags(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&flags, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          ++flags;
        } else {
          --flags;
        }
        (void)static_cast<int>(flags);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(static_cast<int>(flags), 0);
}

TEST(JxSafeFlags, HeldMonitorMakesChangeAndTestOneStep) {
  JxSafeFlags flags(1);
  JxMonitorLock hold(&flags);  // re-entered by each operator below
  --flags;
  EXPECT_EQ(static_cast<int>(flags), 0);
  flags = 3;
  EXPECT_EQ(static_cast<int>(flags), 3);
}

TEST(JxMonitorLock, NullMonitorIsSkipped) {
  JxMonitorLock hold(nullptr);  // neither enters nor leaves
}

}  // namespace
