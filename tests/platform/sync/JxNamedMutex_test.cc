/*
 * Tests JxNamedMutex, a lock named by a string and backed by a file in the locks directory under
 * the platform root. Objects, threads and processes that use the same name exclude one another.
 * FileNameFor maps a plain name to "n_" plus the name and any other name to an "h_" form, keeping
 * every file name short and free of slashes. lock(seconds) sleeps through the ZoClock hook between
 * attempts until its time-out runs out, so the tests install ManualClock, FrozenClock or a
 * releasing clock to measure or end the wait. lastError gives the reason a lock was refused,
 * ChildHolder supplies another process that holds the lock, and ZoFileFaults injects open
 * failures.
 */
#include "platform/sync/JxNamedMutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/PlatformRoot.h"
#include "tests/support/ChildHolder.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using idxtest::ChildHolder;
using idxtest::ManualClock;

// Fixture with a helper that starts a child process holding a lock and a helper that totals the
// recorded sleeps.
class JxNamedMutexTest : public idxtest::PlatformTest {
 protected:
  // A child that holds the mutex `name` until killed.
  void HoldInChild(ChildHolder& child, const std::string& name) {
    // The mutex is allocated and never deleted, so it stays locked until the child is killed. The
    // child's body returns the result of lock(0), and a failed Start fails the test.
    ASSERT_TRUE(child.Start([name] {
      auto* mutex = new JxNamedMutex(name.c_str());  // kept until the child dies
      return mutex->lock(0);
    }));
  }

  // The 0ul start value makes std::accumulate add in unsigned long, not int.
  static unsigned long TotalMs(const std::vector<unsigned long>& sleeps) {
    return std::accumulate(sleeps.begin(), sleeps.end(), 0ul);
  }
};

// A clock whose time never moves and whose sleeps return at once.
class FrozenClock : public ZoClockHook {
 public:
  // Installs itself as the ZoClock hook when constructed and restores the previous hook when
  // destroyed, so it must outlive every lock call it is meant to govern.
  FrozenClock() : m_previous(ZoClock::SetHook(this)) {}
  ~FrozenClock() override { ZoClock::SetHook(m_previous); }
  // Counts each requested sleep and returns at once without waiting.
  void Sleep(unsigned long, const char*, int) override { ++m_sleeps; }
  // Both time sources return the constant 1, so a deadline measured by elapsed time is never
  // reached.
  time_t WallSeconds() override { return 1; }
  uint64_t MonotonicMs() override { return 1; }
  std::atomic<unsigned long> m_sleeps{0};

 private:
  ZoClockHook* m_previous;
};

// Each name's file must be at most 200 bytes and contain no slash. Plain names map to "n_" plus
// the name, every other name must start with "h_", and the set catches two names that map to one
// file.
TEST_F(JxNamedMutexTest, FileNames) {
  const std::string longPath(300, 'x');
  // A name of exactly kMaxPlainNameBytes bytes stays plain, and one byte more does not. Empty
  // names, dots, a leading dot, a space, a slash and non-ASCII bytes also take the "h_" form.
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"machineStateLock", true},
      {"dataicJxIdxDBabc", true},
      {"a-b_c.d", true},
      {std::string(JxNamedMutex::kMaxPlainNameBytes, 'p'), true},
      {std::string(JxNamedMutex::kMaxPlainNameBytes + 1, 'p'), false},
      {longPath, false},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"with space", false},
      {"a/b", false},
      {"caf\xc3\xa9", false},
  };
  std::set<std::string> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    const std::string file = JxNamedMutex::FileNameFor(c.name);
    EXPECT_LE(file.size(), 200u);
    EXPECT_EQ(file.find('/'), std::string::npos);
    if (c.plain) {
      EXPECT_EQ(file, "n_" + c.name);
    } else {
      EXPECT_EQ(file.compare(0, 2, "h_"), 0) << file;
    }
    EXPECT_TRUE(files.insert(file).second) << "two names share " << file;
  }
  // Names that differ only past the kept prefix still get their own files.
  EXPECT_NE(JxNamedMutex::FileNameFor(longPath + "1"), JxNamedMutex::FileNameFor(longPath + "2"));
  // Names that differ only in letter case map to different files, so they are different locks.
  EXPECT_NE(JxNamedMutex::FileNameFor("a"), JxNamedMutex::FileNameFor("A"));
}

TEST_F(JxNamedMutexTest, TwoObjectsOfOneNameExcludeEachOther) {
  JxNamedMutex first("shared");
  JxNamedMutex second("shared");
  JxNamedMutex other("other");
  ASSERT_TRUE(first.lock(0));
  // The holder asking again succeeds. A second object of the same name is refused with an error
  // number in lastError, while a different name locks independently.
  EXPECT_TRUE(first.lock(0)) << "the holder asking again";
  EXPECT_FALSE(second.lock(0));
  EXPECT_EQ(FXErrorUtil::GetErrNo(second.lastError()), 11);
  EXPECT_TRUE(other.lock(0)) << "another name is another lock";

  // After unlock, isHeld is false, the other object can lock, and its lastError reports success.
  first.unlock();
  EXPECT_FALSE(first.isHeld());
  ASSERT_TRUE(second.lock(0));
  EXPECT_OK(second.lastError());
  second.unlock();
  second.unlock();  // a second unlock does nothing

  {
    // Destroying a holding object releases the lock, as shown when first can lock again
    // afterwards.
    JxNamedMutex scoped("shared");
    ASSERT_TRUE(scoped.lock(0));
  }
  EXPECT_TRUE(first.lock(0)) << "destroying the holder released the lock";
}

// The lock file is locks/n_machineStateLock under the root with mode 0600, the locks directory has
// mode 0700, and the file stays after unlock.
TEST_F(JxNamedMutexTest, FilesAreOwnerOnlyUnderTheRoot) {
  JxNamedMutex mutex("machineStateLock");
  ASSERT_TRUE(mutex.lock(0));
  EXPECT_EQ(mutex.filePath(), PlatformRoot::PathOf("locks") + "/n_machineStateLock");
  struct stat info;
  ASSERT_EQ(::stat(mutex.filePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(PlatformRoot::PathOf("locks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  mutex.unlock();
  EXPECT_EQ(::stat(mutex.filePath().c_str(), &info), 0) << "the file stays for the next user";
}

// Four threads, each with its own object on one name, take the lock 200 times each. inside counts
// the current holders, so any fetch_add that sees a non-zero value means two holders at once. Each
// attempt allows 30 seconds, and none may fail.
TEST_F(JxNamedMutexTest, ThreadsWithTheirOwnObjectsStress) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      JxNamedMutex mutex("threads");
      for (int i = 0; i < kRounds; ++i) {
        if (!mutex.lock(30)) {
          ++failures;
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
        mutex.unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
}

// A child holds the mutex: the parent waits the whole time-out, in seconds,
// and fails; once the child is killed the lock is free again.
TEST_F(JxNamedMutexTest, HeldByAnotherProcessUntilItDies) {
  ChildHolder child;
  HoldInChild(child, "machineStateLock");

  // Against a child that holds the lock, lock(2) must fail. Its recorded sleeps must add up to
  // exactly 2000 ms, and no single sleep may exceed kMaxBackoffMs.
  ManualClock clock;
  JxNamedMutex mutex("machineStateLock");
  EXPECT_FALSE(mutex.lock(2));
  EXPECT_EQ(FXErrorUtil::GetErrNo(mutex.lastError()), 11);
  const std::vector<unsigned long> sleeps = clock.Sleeps();
  EXPECT_EQ(TotalMs(sleeps), 2000u);
  for (unsigned long ms : sleeps) EXPECT_LE(ms, JxNamedMutex::kMaxBackoffMs);

  // A zero time-out adds no sleep, so the total stays at 2000 ms.
  EXPECT_FALSE(mutex.lock(0));
  EXPECT_EQ(TotalMs(clock.Sleeps()), 2000u) << "a zero time-out makes one attempt";

  // Once the child dies its hold is gone, and lock(0) succeeds.
  child.Kill();
  EXPECT_TRUE(mutex.lock(0));
}

// With time frozen, lock(1) must still return. The test requires between 1 and 1000 sleeps, so the
// wait cannot depend on the clock alone to end.
TEST_F(JxNamedMutexTest, WaitEndsEvenWhenTheClockNeverMoves) {
  ChildHolder child;
  HoldInChild(child, "frozen");
  FrozenClock clock;
  JxNamedMutex mutex("frozen");
  EXPECT_FALSE(mutex.lock(1));
  EXPECT_GT(clock.m_sleeps.load(), 0u);
  EXPECT_LE(clock.m_sleeps.load(), 1000u);
}

TEST_F(JxNamedMutexTest, HugeTimeOutsDoNotOverflow) {
  ChildHolder child;
  HoldInChild(child, "huge");
  // Releases the child ten minutes into the wait.
  class ReleasingClock : public ManualClock {
   public:
    // Records the start time. Each Sleep first runs the base ManualClock::Sleep, then kills the
    // child once MonotonicMs is at least 600,000 ms past that start.
    explicit ReleasingClock(ChildHolder* child) : m_child(child), m_startMs(MonotonicMs()) {}
    void Sleep(unsigned long ms, const char* file, int line) override {
      ManualClock::Sleep(ms, file, line);
      if (MonotonicMs() - m_startMs >= 600'000u) m_child->Kill();
    }

   private:
    ChildHolder* m_child;
    uint64_t m_startMs;
  } clock(&child);
  JxNamedMutex mutex("huge");
  // ~0ul is the largest unsigned long. The lock must keep waiting until the child is killed and
  // then succeed, with at least ten minutes of sleep recorded.
  EXPECT_TRUE(mutex.lock(~0ul)) << "a count near 2^64 seconds must wait, not wrap to nothing";
  EXPECT_GE(TotalMs(clock.Sleeps()), 600'000u);
}

// Within the scope, opens of the denied lock file fail with EACCES, and lock(5) reports that
// error. A later lock(0) on the same object succeeds, so a failed open leaves nothing behind that
// blocks a retry.
TEST_F(JxNamedMutexTest, FileThatCannotBeOpened) {
  ZoFileFaults::Scope faults;
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kOpen, "*/locks/n_denied", EACCES);
  JxNamedMutex mutex("denied");
  EXPECT_FALSE(mutex.lock(5));
  EXPECT_EQ(FXErrorUtil::GetErrNo(mutex.lastError()), EACCES);
  EXPECT_TRUE(mutex.lock(0)) << "the next lock opens the file again";
}

// A name is its whole text: one with a NUL is refused rather than taken as
// the name it would be cut to, and its cut form stays free.
TEST_F(JxNamedMutexTest, NameWithANulIsRefused) {
  // The name is built with an explicit length of 11, so the NUL and "other" are part of it. lock
  // refuses it with EINVAL and a message that mentions NUL.
  JxNamedMutex cutShort(std::string("dbDir\0other", 11));
  EXPECT_FALSE(cutShort.lock(0));
  EXPECT_EQ(FXErrorUtil::GetErrNo(cutShort.lastError()), EINVAL);
  EXPECT_NE(FXErrorUtil::GetMessage(cutShort.lastError()).find("NUL"), std::string::npos);
  // The "dbDir" lock is still free after the refused name. A second object built from std::string
  // "dbDir" cannot then take it, so the const char* and std::string constructors name the same
  // lock.
  JxNamedMutex plain("dbDir");
  EXPECT_TRUE(plain.lock(0));
  JxNamedMutex fromString(std::string("dbDir"));
  EXPECT_FALSE(fromString.lock(0)) << "the std::string form names the same mutex";
}

// Nothing in the lock file's place can redirect or hold the open: a link is
// not followed (its target is not created), a FIFO is not waited on.
TEST_F(JxNamedMutexTest, LinkOrFifoInTheFilesPlace) {
  // Pre-creates locks/n_linked as a symbolic link to a path that does not exist. lock must fail
  // with ELOOP, and the link's target must still not exist afterwards.
  const std::string folder = PlatformRoot::PathOf("locks");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::symlink((root() + "/elsewhere").c_str(), (folder + "/n_linked").c_str()), 0);
  JxNamedMutex linked("linked");
  EXPECT_FALSE(linked.lock(0));
  EXPECT_EQ(FXErrorUtil::GetErrNo(linked.lastError()), ELOOP);
  struct stat st;
  EXPECT_NE(::lstat((root() + "/elsewhere").c_str(), &st), 0);

  // A FIFO at locks/n_piped makes lock(0) fail with EINVAL instead of blocking on the open.
  ASSERT_TRUE(idxtest::MakeFifo(folder + "/n_piped"));
  JxNamedMutex piped("piped");
  EXPECT_FALSE(piped.lock(0));
  EXPECT_EQ(FXErrorUtil::GetErrNo(piped.lastError()), EINVAL);
}

}  // namespace
