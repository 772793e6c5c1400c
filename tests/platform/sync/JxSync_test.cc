#include "platform/sync/JxSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <thread>

#include "tests/support/ThreadState.h"
#include "tests/support/WaitFor.h"

namespace {

// Runs `fn` on a thread of its own and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  return std::async(std::launch::async, fn).get();
}

TEST(JxCriticalSectionH, HolderReentersAndOthersAreKeptOut) {
  JxCriticalSectionH section;
  ASSERT_TRUE(section.enter(true));
  ASSERT_TRUE(section.enter(false));  // the holder again, without blocking
  ASSERT_TRUE(section.enter(true));

  // Held three times: two leaves are not enough to let another thread in.
  section.leave();
  section.leave();
  EXPECT_FALSE(OnOtherThread([&] { return section.enter(false); }));

  section.leave();
  EXPECT_TRUE(OnOtherThread([&] {
    const bool got = section.enter(false);
    if (got) section.leave();
    return got;
  }));
}

TEST(JxCriticalSectionH, TryEnterNeverWaitsForAnotherHolder) {
  JxCriticalSectionH section;
  std::promise<void> held, release;
  std::thread holder([&] {
    section.enter(true);
    held.set_value();
    release.get_future().wait();
    section.leave();
  });
  held.get_future().wait();
  EXPECT_FALSE(section.enter(false));
  release.set_value();
  holder.join();
  EXPECT_TRUE(section.enter(false));
  section.leave();
}

TEST(JxEventH, ManualResetStaysRaisedUntilReset) {
  JxEventH event(true);
  EXPECT_FALSE(event.wait(0));
  event.set();
  EXPECT_TRUE(event.wait(0));
  EXPECT_TRUE(event.wait(0));
  event.reset();
  EXPECT_FALSE(event.wait(0));
  EXPECT_FALSE(event.wait(5));  // a short real wait that runs out
}

TEST(JxEventH, AutoResetIsLoweredBySuccessfulWait) {
  JxEventH event(false);
  event.set();
  event.set();  // raising twice is still one raise
  EXPECT_TRUE(event.wait(0));
  EXPECT_FALSE(event.wait(0));
}

// A wait of any length must block until the event is raised: if the deadline
// arithmetic overflowed, the wait would end at once (or never).
TEST(JxEventH, HugeWaitsAreClampedNotOverflowed) {
  const unsigned long cases[] = {
      536870911ul,                      // the reader/writer lock's no-limit time-out
      static_cast<unsigned long>(-1),   // -1 as an unsigned count
      static_cast<unsigned long>(-25),  // a negative time-out near 2^64
      ULONG_MAX / 1000 + 1,             // overflows a conversion to microseconds
      kMaxWaitMs + 1,
  };
  for (const unsigned long ms : cases) {
    SCOPED_TRACE(ms);
    JxEventH event(true);
    std::atomic<pid_t> waiting{0};
    auto waiter = std::async(std::launch::async, [&] {
      waiting = idxtest::ThreadId();
      return event.wait(ms);
    });
    // The waiter blocks before the event is raised, so that a wait that
    // ended at once shows.
    EXPECT_TRUE(idxtest::WaitFor(
        [&] { return waiting.load() != 0 && idxtest::BlockedOnFutex(waiting.load()); }));
    event.set();
    EXPECT_TRUE(waiter.get());
  }
}

TEST(JxMonitorH, BroadcastWakesEveryWaiter) {
  JxMonitorH monitor;
  int waiting = 0;  // guarded by the monitor
  auto waitOnce = [&] {
    monitor.enter();
    monitor.enter();  // a waiter that holds the monitor twice frees it wholly
    ++waiting;
    const bool woken = monitor.wait(kMaxWaitMs);
    --waiting;
    monitor.leave();
    monitor.leave();
    return woken;
  };
  auto first = std::async(std::launch::async, waitOnce);
  auto second = std::async(std::launch::async, waitOnce);

  // Both count themselves in inside the monitor and free it only by waiting,
  // so once this thread can enter and sees 2, both are waiting.
  for (;;) {
    monitor.enter();
    if (waiting == 2) {
      monitor.broadcast();
      monitor.leave();
      break;
    }
    monitor.leave();
    std::this_thread::yield();
  }
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  monitor.enter();
  EXPECT_EQ(waiting, 0);
  monitor.leave();
}

TEST(JxMonitorH, WaitWithoutBroadcastTimesOutAndKeepsTheMonitor) {
  JxMonitorH monitor;
  monitor.enter();
  monitor.enter();
  monitor.broadcast();  // before the wait: wakes nobody and is not remembered
  EXPECT_FALSE(monitor.wait(5));
  // Taken back as often as it was held: two leaves free it for another thread.
  monitor.leave();
  monitor.leave();
  EXPECT_TRUE(OnOtherThread([&] {
    monitor.enter();
    monitor.leave();
    return true;
  }));
}

}  // namespace
