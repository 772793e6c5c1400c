/*
 * Checks that while an idxtest::ManualClock exists, ZOSLEEP advances ZoClock's monotonic and wall
 * time instead of blocking and records each sleep, and that without one WallSeconds follows the
 * system clock.
 */
#include "platform/base/ZoClock.h"

#include <gtest/gtest.h>

#include "tests/support/PlatformTest.h"

namespace {

TEST(ZoClock, ManualClockTakesSleeps) {
  idxtest::ManualClock clock;
  const uint64_t start = ZoClock::MonotonicMs();
  ZOSLEEP(300000);  // returns at once under the manual clock
  EXPECT_EQ(ZoClock::MonotonicMs(), start + 300000);
  ASSERT_EQ(clock.Sleeps().size(), 1u);
  EXPECT_EQ(clock.Sleeps()[0], 300000u);
  EXPECT_EQ(ZoClock::WallSeconds(), static_cast<time_t>((start + 300000) / 1000));
}

TEST(ZoClock, RealClockWithoutHook) {
  const time_t before = ::time(nullptr);
  const time_t now = ZoClock::WallSeconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, ::time(nullptr));
}

}  // namespace
