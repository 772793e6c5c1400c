#include "Utils/RWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/PlatformTest.h"
#include "tests/support/ThreadState.h"
#include "tests/support/WaitFor.h"

namespace {

using I2::Utils::RWLock;
constexpr int kNoLimit = RWLock::kNoTimeLimitMs;

// Runs `fn` on a thread of its own and returns its result. A write lock taken
// there must be released there too.
bool OnOtherThread(const std::function<bool()>& fn) {
  return std::async(std::launch::async, fn).get();
}

bool ReaderGetsIn(RWLock& lock) {
  return OnOtherThread([&] {
    if (!lock.LockRead(0)) return false;
    lock.UnlockRead();
    return true;
  });
}

bool WriterGetsIn(RWLock& lock) {
  return OnOtherThread([&] {
    if (!lock.LockWrite(0)) return false;
    lock.UnlockWrite();
    return true;
  });
}

// Holds the write lock on a thread of its own from construction to Release().
class HeldWriteLock {
 public:
  explicit HeldWriteLock(RWLock& lock) {
    std::future<void> held = m_held.get_future();
    std::shared_future<void> release = m_release.get_future().share();
    m_thread = std::thread([this, &lock, release] {
      const bool got = lock.LockWrite(kNoLimit);
      m_held.set_value();
      release.wait();
      if (got) lock.UnlockWrite();
    });
    held.wait();
  }
  ~HeldWriteLock() { Release(); }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  // Returns once the lock has been released.
  void Release() {
    if (!m_thread.joinable()) return;
    m_release.set_value();
    m_thread.join();
  }

 private:
  std::promise<void> m_held;
  std::promise<void> m_release;
  std::thread m_thread;
};

class RWLockTest : public idxtest::PlatformTest {
 protected:
  // The gate's poll sleeps since the last call; every one must be 10 ms.
  size_t NewPollSleeps() {
    const std::vector<unsigned long> sleeps = m_clock.Sleeps();
    size_t count = 0;
    for (size_t i = m_seenSleeps; i < sleeps.size(); ++i, ++count) EXPECT_EQ(sleeps[i], 10u);
    m_seenSleeps = sleeps.size();
    return count;
  }

  idxtest::ManualClock m_clock;  // the gate's 10 ms polls return at once
  size_t m_seenSleeps = 0;
  RWLock m_lock;
};

TEST_F(RWLockTest, InitializeDoesNothing) {
  EXPECT_EQ(m_lock.Initialize(), 0);
  EXPECT_EQ(m_lock.Initialize(), 0);
}

TEST_F(RWLockTest, ReadersShareAndKeepWritersOut) {
  ASSERT_TRUE(m_lock.LockRead(0));
  ASSERT_TRUE(m_lock.LockRead(0));
  EXPECT_TRUE(ReaderGetsIn(m_lock));
  EXPECT_FALSE(WriterGetsIn(m_lock));
  m_lock.UnlockRead();
  EXPECT_FALSE(WriterGetsIn(m_lock));  // one reader still inside
  m_lock.UnlockRead();
  EXPECT_TRUE(WriterGetsIn(m_lock));  // the last reader raised the way out
  EXPECT_EQ(NewPollSleeps(), 0u);
  EXPECT_TRUE(m_log->Records().empty());
}

TEST_F(RWLockTest, WriterExcludesEveryone) {
  ASSERT_TRUE(m_lock.LockWrite(0));
  EXPECT_FALSE(ReaderGetsIn(m_lock));
  EXPECT_FALSE(WriterGetsIn(m_lock));
  m_lock.UnlockWrite();
  EXPECT_TRUE(ReaderGetsIn(m_lock));
  EXPECT_TRUE(WriterGetsIn(m_lock));
}

TEST_F(RWLockTest, NoLimitOnFreeLockNeverPolls) {
  ASSERT_TRUE(m_lock.LockRead(kNoLimit));
  m_lock.UnlockRead();
  ASSERT_TRUE(m_lock.LockWrite(kNoLimit));
  m_lock.UnlockWrite();
  EXPECT_EQ(NewPollSleeps(), 0u);
}

// Against a writer that stays, a bounded time-out t makes t / 10 + 1
// attempts, each failed one followed by a 10 ms sleep.
TEST_F(RWLockTest, BoundedTimeOutMakesCountedAttempts) {
  struct Case {
    int timeoutMs;
    size_t attempts;
  };
  const Case cases[] = {
      {0, 1},  {9, 1},  {10, 2}, {19, 2},  {25, 3},  {100, 11},
      {-1, 1}, {-5, 1}, {-9, 1}, {-10, 0}, {-15, 0}, {-19, 0},
  };
  HeldWriteLock writer(m_lock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    EXPECT_FALSE(m_lock.LockRead(c.timeoutMs));
    EXPECT_EQ(NewPollSleeps(), c.attempts);
    EXPECT_FALSE(m_lock.LockWrite(c.timeoutMs));
    EXPECT_EQ(NewPollSleeps(), c.attempts);
  }
  writer.Release();
  // The failed calls changed nothing: the lock is free.
  EXPECT_TRUE(ReaderGetsIn(m_lock));
  EXPECT_TRUE(WriterGetsIn(m_lock));
}

// A clock whose `releaseAfter`-th sleep releases the writer, so that the next
// attempt at the gate succeeds.
class ReleasingClock : public idxtest::ManualClock {
 public:
  ReleasingClock(size_t releaseAfter, HeldWriteLock& writer)
      : m_releaseAfter(releaseAfter), m_writer(writer) {}
  void Sleep(unsigned long milliseconds, const char* file, int line) override {
    ManualClock::Sleep(milliseconds, file, line);
    if (Sleeps().size() == m_releaseAfter) m_writer.Release();
  }

 private:
  const size_t m_releaseAfter;
  HeldWriteLock& m_writer;
};

TEST_F(RWLockTest, TimeOutOfMinus20AndBelowPollsUntilTheGateIsFree) {
  for (const int timeoutMs : {-20, -25, -1000000}) {
    SCOPED_TRACE(timeoutMs);
    {
      HeldWriteLock writer(m_lock);
      ReleasingClock clock(50, writer);
      ASSERT_TRUE(m_lock.LockRead(timeoutMs));
      EXPECT_EQ(clock.Sleeps().size(), 50u);
      m_lock.UnlockRead();
    }
    {
      HeldWriteLock writer(m_lock);
      ReleasingClock clock(7, writer);
      ASSERT_TRUE(m_lock.LockWrite(timeoutMs));  // no readers: no event wait
      EXPECT_EQ(clock.Sleeps().size(), 7u);
      m_lock.UnlockWrite();
    }
  }
}

// A writer whose readers do not leave in time gives the gate back: new readers
// get in afterwards. This covers a reader asking for the write lock too.
TEST_F(RWLockTest, WriterTimingOutOnReadersFreesTheGate) {
  for (const int timeoutMs : {0, 30}) {
    SCOPED_TRACE(timeoutMs);
    ASSERT_TRUE(m_lock.LockRead(0));
    EXPECT_FALSE(m_lock.LockWrite(timeoutMs));  // waits for this reader, in vain
    EXPECT_FALSE(WriterGetsIn(m_lock));
    EXPECT_TRUE(ReaderGetsIn(m_lock));
    m_lock.UnlockRead();
    EXPECT_TRUE(WriterGetsIn(m_lock));
  }
  EXPECT_EQ(NewPollSleeps(), 0u);  // the gate itself was always free
}

// A writer waiting for two readers holds back new readers, gets the lock when
// both have left, and only after it leaves does a blocked reader get in.
TEST_F(RWLockTest, WaitingWriterHoldsBackNewReaders) {
  ASSERT_TRUE(m_lock.LockRead(0));
  ASSERT_TRUE(m_lock.LockRead(0));

  std::atomic<bool> writerInside{false};
  std::atomic<bool> lateReaderInside{false};
  std::promise<void> writerEntered, writerMayLeave;
  auto writer = std::async(std::launch::async, [&] {
    if (!m_lock.LockWrite(kNoLimit)) return false;
    writerInside = true;
    writerEntered.set_value();
    writerMayLeave.get_future().wait();
    writerInside = false;
    m_lock.UnlockWrite();
    return true;
  });

  // The writer holds the gate once a bounded reader on this thread fails.
  ASSERT_TRUE(idxtest::WaitFor(
      [&] {
        if (!m_lock.LockRead(0)) return true;
        m_lock.UnlockRead();
        return false;
      },
      idxtest::kEventBound, std::chrono::milliseconds(0)));
  (void)NewPollSleeps();
  EXPECT_FALSE(m_lock.LockRead(25));
  EXPECT_EQ(NewPollSleeps(), 3u);

  std::atomic<pid_t> lateReaderId{0};
  auto lateReader = std::async(std::launch::async, [&] {
    lateReaderId = idxtest::ThreadId();
    if (!m_lock.LockRead(kNoLimit)) return false;
    const bool besideWriter = writerInside;
    lateReaderInside = true;
    m_lock.UnlockRead();
    return !besideWriter;
  });

  // The late reader waits at the gate before the readers leave (on a busy
  // machine its thread may start only after the writer is in).
  EXPECT_TRUE(idxtest::WaitFor(
      [&] { return lateReaderId.load() != 0 && idxtest::BlockedOnFutex(lateReaderId.load()); }));
  m_lock.UnlockRead();
  EXPECT_FALSE(writerInside);  // one reader is still inside
  m_lock.UnlockRead();
  writerEntered.get_future().wait();
  EXPECT_FALSE(lateReaderInside);
  writerMayLeave.set_value();
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(lateReader.get());
  EXPECT_TRUE(lateReaderInside);
}

// Readers and writers hammer the lock with unbounded and bounded time-outs; a
// writer must never be inside beside a reader or another writer.
TEST_F(RWLockTest, StressWritersNeverOverlap) {
  constexpr int kReaders = 4;
  constexpr int kWriters = 2;
  constexpr int kReaderRounds = 4000;
  constexpr int kWriterRounds = 800;

  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> readsDone{0};
  std::atomic<int> writesDone{0};

  auto reader = [&](int id) {
    for (int round = 0; round < kReaderRounds; ++round) {
      const int timeoutMs = (round + id) % 3 == 0 ? 20 : kNoLimit;
      if (!m_lock.LockRead(timeoutMs)) continue;
      readersInside.fetch_add(1);
      if (writersInside.load() != 0) overlaps.fetch_add(1);
      readersInside.fetch_sub(1);
      readsDone.fetch_add(1);
      m_lock.UnlockRead();
    }
  };
  auto writer = [&](int id) {
    for (int round = 0; round < kWriterRounds;) {
      const int timeoutMs = (round + id) % 2 == 0 ? 20 : kNoLimit;
      if (!m_lock.LockWrite(timeoutMs)) continue;  // retried until done
      if (writersInside.fetch_add(1) != 0) overlaps.fetch_add(1);
      if (readersInside.load() != 0) overlaps.fetch_add(1);
      std::this_thread::yield();
      if (readersInside.load() != 0) overlaps.fetch_add(1);
      writersInside.fetch_sub(1);
      writesDone.fetch_add(1);
      m_lock.UnlockWrite();
      ++round;
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) threads.emplace_back(reader, i);
  for (int i = 0; i < kWriters; ++i) threads.emplace_back(writer, i);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(writesDone.load(), kWriters * kWriterRounds);
  EXPECT_GT(readsDone.load(), 0);
  EXPECT_TRUE(ReaderGetsIn(m_lock));
  EXPECT_TRUE(WriterGetsIn(m_lock));
}

}  // namespace
