#include "Utils/IdxNamedMutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <numeric>

#include "platform/settings/JXPlatformInfo.h"
#include "storage/IndexDirManager.h"
#include "tests/support/ChildHolder.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"

namespace {

using I2::Utils::IdxFileLock;
using I2::Utils::IdxNamedMutex;
using I2::Utils::IdxNamedMutexLock;
using idxtest::ChildHolder;
using idxtest::ManualClock;

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A manual clock that kills a child once the sleeps reach a point in time.
class ReleasingClock : public ManualClock {
 public:
  ReleasingClock(ChildHolder* child, uint64_t releaseAfterMs)
      : m_child(child), m_releaseAtMs(MonotonicMs() + releaseAfterMs) {}
  void Sleep(unsigned long ms, const char* file, int line) override {
    ManualClock::Sleep(ms, file, line);
    if (MonotonicMs() >= m_releaseAtMs) m_child->Kill();
  }
  unsigned long TotalMs() const {
    const std::vector<unsigned long> sleeps = Sleeps();
    return std::accumulate(sleeps.begin(), sleeps.end(), 0ul);
  }

 private:
  ChildHolder* m_child;
  uint64_t m_releaseAtMs;
};

class IdxNamedMutexTest : public idxtest::PlatformTest {
 protected:
  void HoldMutexInChild(ChildHolder& child, const std::string& name) {
    ASSERT_TRUE(child.Start([name] { return (new IdxNamedMutex(name))->lock(0); }));
  }
  void HoldFileInChild(ChildHolder& child, const std::string& name, const std::string& dir) {
    ASSERT_TRUE(child.Start([name, dir] { return (new IdxFileLock(name, dir))->lock(); }));
  }
};

// The library's time-outs against a holder that goes away at a given time:
// 0 waits one second, -1 practically for ever, others their count of seconds.
TEST_F(IdxNamedMutexTest, TimeOutsInSeconds) {
  struct Case {
    int timeout;
    uint64_t releaseAfterMs;
    bool locked;
    unsigned long sleptMs;  // exactly, or at least when the lock was taken
  } cases[] = {
      {0, 5'000, false, 1'000},
      {30, 60'000, false, 30'000},
      {120, 60'000, true, 60'000},
      {-1, 600'000, true, 600'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    ChildHolder child;
    HoldMutexInChild(child, "timeouts");
    ReleasingClock clock(&child, c.releaseAfterMs);
    IdxNamedMutex mutex("timeouts");
    EXPECT_EQ(mutex.lock(c.timeout), c.locked);
    EXPECT_EQ(mutex.isLocked(), c.locked);
    if (c.locked) {
      EXPECT_GE(clock.TotalMs(), c.sleptMs);
      EXPECT_LT(clock.TotalMs(), c.sleptMs + 1'000);
    } else {
      EXPECT_EQ(clock.TotalMs(), c.sleptMs);
    }
  }
}

TEST_F(IdxNamedMutexTest, LockUnlockAndDestruction) {
  IdxNamedMutex first("m");
  IdxNamedMutex second("m");
  EXPECT_EQ(first.getMutexIdentifier(), "m");
  EXPECT_FALSE(first.isLocked());
  first.unlock();  // not locked: nothing happens
  ASSERT_TRUE(first.lock(0));
  {
    ManualClock clock;
    EXPECT_FALSE(second.lock(0));
  }
  EXPECT_FALSE(second.isLocked());
  second.unlock();  // must not release the other object's lock
  {
    ManualClock clock;
    IdxNamedMutex third("m");
    EXPECT_FALSE(third.lock(0));
  }
  first.unlock();
  EXPECT_FALSE(first.isLocked());
  ASSERT_TRUE(second.lock(0));
  {
    // Destroyed while held: the platform mutex releases the lock.
    IdxNamedMutex held("n");
    ASSERT_TRUE(held.lock(0));
  }
  IdxNamedMutex again("n");
  EXPECT_TRUE(again.lock(0));
}

TEST_F(IdxNamedMutexTest, ScopedLock) {
  {
    IdxNamedMutexLock scoped("scoped", 30);
    ASSERT_TRUE(scoped.isLocked());
    ManualClock clock;
    IdxNamedMutexLock contender("scoped", 0);
    EXPECT_FALSE(contender.isLocked());
    // The failed contender's destruction must leave the holder's lock alone.
  }
  IdxNamedMutex after("scoped");
  EXPECT_TRUE(after.lock(0)) << "the scoped lock released at its end";
}

TEST_F(IdxNamedMutexTest, ScopedLockHeldByAnotherProcess) {
  ChildHolder child;
  HoldMutexInChild(child, "scopedChild");
  {
    ManualClock clock;
    IdxNamedMutexLock scoped("scopedChild", 30);
    EXPECT_FALSE(scoped.isLocked());
  }
  child.Kill();
  IdxNamedMutexLock scoped("scopedChild", 0);
  EXPECT_TRUE(scoped.isLocked());
}

TEST_F(IdxNamedMutexTest, FileLockPathAndIdentifier) {
  IdxFileLock lock("a", "/x/y");
  EXPECT_EQ(lock.getPath(), "/x/y/a");
  EXPECT_EQ(lock.getMutexIdentifier(), "/a");
}

TEST_F(IdxNamedMutexTest, FileLockCreatesItsDirectoryAndDeletesItsFile) {
  const std::string dir = root() + "/deep/er/locks";
  IdxFileLock lock("proc", dir);
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_TRUE(lock.lock()) << "the holder asking again";
  struct stat info;
  ASSERT_EQ(::stat((dir + "/proc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  lock.unlock();
  EXPECT_FALSE(lock.isLocked());
  EXPECT_FALSE(Exists(dir + "/proc"));
  lock.unlock();  // not held: nothing happens
}

TEST_F(IdxNamedMutexTest, FileLockInAMissingDirectoryFails) {
  const std::string blocker = root() + "/plainfile";
  std::ofstream(blocker) << "x";
  IdxFileLock lock("proc", blocker + "/sub");
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(lock.isLocked());
}

TEST_F(IdxNamedMutexTest, TwoFileLocksOfOneNameInOneProcess) {
  const std::string dir = root() + "/locks";
  IdxFileLock first("same", dir);
  IdxFileLock second("same", dir);
  IdxFileLock elsewhere("same", root() + "/other");
  IdxFileLock otherName("different", dir);
  ASSERT_TRUE(first.lock());
  EXPECT_FALSE(second.lock());
  EXPECT_FALSE(elsewhere.lock()) << "the identifier ignores the directory";
  EXPECT_TRUE(otherName.lock());
  EXPECT_TRUE(Exists(dir + "/same")) << "the loser must not delete the holder's file";

  first.unlock();
  EXPECT_FALSE(Exists(dir + "/same"));
  ASSERT_TRUE(second.lock());
  EXPECT_TRUE(Exists(dir + "/same"));
}

TEST_F(IdxNamedMutexTest, DestroyingAHeldFileLockFreesItsName) {
  const std::string dir = root() + "/locks";
  {
    IdxFileLock held("gone", dir);
    ASSERT_TRUE(held.lock());
  }
  EXPECT_FALSE(Exists(dir + "/gone"));
  IdxFileLock again("gone", dir);
  EXPECT_TRUE(again.lock());
}

// A child holds the lock file: the parent cannot take it, and its failed
// attempt leaves the name free in this process; once the child is killed
// (its hold ends with it) the parent's next attempt succeeds.
TEST_F(IdxNamedMutexTest, FileLockHeldByAnotherProcess) {
  const std::string dir = root() + "/locks";
  ChildHolder child;
  HoldFileInChild(child, "1234_IndexServer", dir);

  IdxFileLock lock("1234_IndexServer", dir);
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(Exists(dir + "/1234_IndexServer"));
  {
    IdxFileLock sameNameElsewhere("1234_IndexServer", root() + "/other");
    EXPECT_TRUE(sameNameElsewhere.lock()) << "the failed attempt took the name in this process";
  }

  child.Kill();
  EXPECT_TRUE(Exists(dir + "/1234_IndexServer")) << "a killed holder leaves its file";
  ASSERT_TRUE(lock.lock());
  lock.unlock();
  EXPECT_FALSE(Exists(dir + "/1234_IndexServer"));
}

// Without a directory the lock file lies in "Locks" under the index
// temporary directory of the directory manager's client.
TEST_F(IdxNamedMutexTest, FileLockWithoutADirectory) {
  (void)I2::IndexDirManager::NewInstance(false);
  {
    // A manager that knows no client cannot name the directory.
    IdxFileLock lock("proc", "");
    EXPECT_FALSE(lock.lock());
    EXPECT_EQ(lock.getMutexIdentifier(), "/proc");
  }

  JXPlatformInfo store;
  ASSERT_TRUE(store.setRegString("~Platform", "centralServerHost", "cs.example"));
  ASSERT_TRUE(store.setRegString("~Machines\\c1", "INDEXCACHE", (root() + "/ic").c_str()));
  ASSERT_OK(
      I2::IndexDirManager::Instance()->Initialize("c1", static_cast<App::IdxDbEngineType>(1)));
  {
    IdxFileLock lock("proc", "");
    EXPECT_EQ(lock.getPath(), root() + "/ic/JxIdxDB/Temp/Locks/proc");
    ASSERT_TRUE(lock.lock());
    EXPECT_TRUE(Exists(root() + "/ic/JxIdxDB/Temp/Locks/proc"));
  }
  EXPECT_FALSE(Exists(root() + "/ic/JxIdxDB/Temp/Locks/proc"));
  (void)I2::IndexDirManager::NewInstance(false);  // drop this test's roots
}

// Lock names from outside: a name that is not one plain component, or a
// directory cut short by a NUL, locks nothing and creates nothing.
TEST_F(IdxNamedMutexTest, FileLockNamesAreOneComponent) {
  const std::string dir = root() + "/locks";
  const std::string names[] = {
      "", ".", "..", "../up", "a/b", std::string("..\0x", 4), std::string("p\0/x", 4)};
  for (const std::string& name : names) {
    IdxFileLock lock(name, dir);
    EXPECT_FALSE(lock.lock()) << "[" << name << "]";
    EXPECT_FALSE(lock.isLocked());
  }
  EXPECT_FALSE(Exists(dir)) << "a refused name makes no directory";
  EXPECT_FALSE(Exists(root() + "/up"));

  IdxFileLock cut("proc", dir + std::string("\0/sub", 5));
  EXPECT_FALSE(cut.lock());
  EXPECT_FALSE(Exists(dir));
  EXPECT_FALSE(Exists(dir + "/proc"));
}

// A link, FIFO, socket or directory in the lock file's place: lock() fails at
// once (it counts as held) and nothing behind a link is truncated.
TEST_F(IdxNamedMutexTest, FileLockOnSomethingElseThanAFile) {
  const std::string dir = root() + "/locks";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::ofstream(root() + "/precious") << "data";
  ASSERT_EQ(::symlink((root() + "/precious").c_str(), (dir + "/linked").c_str()), 0);
  ASSERT_TRUE(idxtest::MakeFifo(dir + "/piped"));
  ASSERT_TRUE(idxtest::MakeSocketFile(dir + "/socket"));
  ASSERT_EQ(::mkdir((dir + "/subdir").c_str(), 0700), 0);
  for (const char* name : {"linked", "piped", "socket", "subdir"}) {
    IdxFileLock lock(name, dir);
    EXPECT_FALSE(lock.lock()) << name;
    EXPECT_TRUE(Exists(dir + "/" + name)) << name;
  }
  std::ifstream in(root() + "/precious");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "data");
}

// A mutex name with a NUL is not the mutex of its cut form.
TEST_F(IdxNamedMutexTest, MutexNameWithANul) {
  IdxNamedMutex cut(std::string("dataic\0x", 8));
  EXPECT_FALSE(cut.lock(1));
  IdxNamedMutexLock plain("dataic", 1);
  EXPECT_TRUE(plain.isLocked());
}

}  // namespace
