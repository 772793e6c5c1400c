// Work files of writers that replace a caller's file: the proof that one is
// abandoned (ZoStaleTemporaries::RemoveIfAbandoned), and what the file that
// replaces the caller's takes over from it (ZoFileAttributes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/file/ZoFileAttributes.h"
#include "platform/file/ZoStaleTemporaries.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

// A pid that no process has: above the largest pid the kernel gives.
constexpr pid_t kGone = 2147480000;

class ZoWorkFilesTest : public idxtest::PlatformTest {
 protected:
  std::string Path(const std::string& name) const { return root() + "/" + name; }
  bool RemoveIfAbandoned(const std::string& name, pid_t owner, bool emptyOnly = false) {
    const int dir = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(dir, 0);
    const bool removed = ZoStaleTemporaries::RemoveIfAbandoned(dir, root(), name, owner, emptyOnly);
    ::close(dir);
    return removed;
  }
};

// A file whose writer is gone goes only when no one holds its lock (another
// open of the same process counts too), when it is a regular file reached
// without a link, and, when asked, only when empty; this process's own and
// a live process's files stay.
TEST_F(ZoWorkFilesTest, OnlyAFileProvenAbandonedIsRemoved) {
  idxtest::Put(Path("free"), "x");
  EXPECT_TRUE(RemoveIfAbandoned("free", kGone));
  EXPECT_FALSE(idxtest::Exists(Path("free")));

  idxtest::Put(Path("held"), "x");
  const int holder = ::open(Path("held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_FALSE(RemoveIfAbandoned("held", kGone));
  EXPECT_TRUE(idxtest::Exists(Path("held")));
  ::close(holder);
  EXPECT_TRUE(RemoveIfAbandoned("held", kGone));

  idxtest::Put(Path("mine"), "x");
  EXPECT_FALSE(RemoveIfAbandoned("mine", ::getpid()));
  EXPECT_FALSE(RemoveIfAbandoned("mine", ::getppid()));  // runs
  EXPECT_TRUE(idxtest::Exists(Path("mine")));

  idxtest::Put(Path("full"), "x");
  idxtest::Put(Path("empty"), "");
  EXPECT_FALSE(RemoveIfAbandoned("full", kGone, true));
  EXPECT_TRUE(RemoveIfAbandoned("empty", kGone, true));
  EXPECT_TRUE(idxtest::Exists(Path("full")));

  idxtest::Put(Path("victim"), "");
  ASSERT_EQ(::symlink(Path("victim").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  for (const char* name : {"link", "fifo", "folder", "missing"}) {
    EXPECT_FALSE(RemoveIfAbandoned(name, kGone)) << name;
  }
  EXPECT_TRUE(idxtest::Exists(Path("victim")));
  EXPECT_TRUE(idxtest::Exists(Path("link")));
  EXPECT_TRUE(idxtest::Exists(Path("fifo")));
}

// A writer's lock on the work file it has just created: taken, or done
// without where the file system keeps no locks; a name that no longer holds
// that file (removed by a clean-up of another pid namespace, made again by
// another writer, or a link put there) is not the writer's; other failures
// of the lock are failures.
TEST_F(ZoWorkFilesTest, AWorkFileIsTheWritersOnlyWhileItsNameHoldsTheFileCreated) {
  using Lock = ZoStaleTemporaries::WorkFileLock;
  const std::string work = Path(".w.1.part");
  const auto replace = [&](bool again, bool link) {
    return [=](const char*) {
      ::unlink(work.c_str());
      if (link) {
        (void)::symlink(work.c_str(), work.c_str());
      } else if (again) {
        idxtest::Put(work, "another writer's");
      }
    };
  };
  struct Case {
    const char* name;
    int lockError;  // 0: the lock is not failed
    std::function<void(const char*)> beforeLock;
    Lock expected;
  } cases[] = {
      {"locked", 0, nullptr, Lock::kLocked},
      {"ENOLCK", ENOLCK, nullptr, Lock::kNoLocks},
      {"EOPNOTSUPP", EOPNOTSUPP, nullptr, Lock::kNoLocks},
      {"ENOSYS", ENOSYS, nullptr, Lock::kNoLocks},
      {"EINVAL", EINVAL, nullptr, Lock::kNoLocks},
      {"EIO", EIO, nullptr, Lock::kFailed},
      {"held by a clean-up", EWOULDBLOCK, nullptr, Lock::kNotOwn},
      {"removed", 0, replace(false, false), Lock::kNotOwn},
      {"made again", 0, replace(true, false), Lock::kNotOwn},
      {"made again, no locks", ENOLCK, replace(true, false), Lock::kNotOwn},
      {"a link", 0, replace(false, true), Lock::kNotOwn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(work.c_str());
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ZoFileFaults::Scope faults;
    if (c.beforeLock) (void)ZoFileFaults::RunBefore(ZoFileFaults::Op::kFlock, "*", 1, c.beforeLock);
    if (c.lockError != 0) (void)ZoFileFaults::FailCalls(ZoFileFaults::Op::kFlock, "*", c.lockError);
    struct stat created;
    EXPECT_EQ(ZoStaleTemporaries::LockCreated(fd, AT_FDCWD, work.c_str(), work.c_str(), &created),
              c.expected);
    struct stat opened;
    ASSERT_EQ(::fstat(fd, &opened), 0);
    EXPECT_EQ(created.st_ino, opened.st_ino);
    ::close(fd);
  }
}

// Where no lock can be taken, no clean-up proves a work file abandoned: it
// stays, whatever its name's pid.
TEST_F(ZoWorkFilesTest, AFileWithoutLocksIsNeverProvenAbandoned) {
  for (int error : {ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL}) {
    SCOPED_TRACE(error);
    idxtest::Put(Path("free"), "x");
    ZoFileFaults::Scope faults;
    (void)ZoFileFaults::FailCalls(ZoFileFaults::Op::kFlock, "*", error, 0);
    EXPECT_FALSE(RemoveIfAbandoned("free", kGone));
    EXPECT_TRUE(idxtest::Exists(Path("free")));
  }
}

// The replacement takes the permission bits, and the owner and group as far
// as allowed: as root both; as another user, a file of root's stays that
// user's and the call still succeeds.
TEST_F(ZoWorkFilesTest, AReplacementTakesModeOwnerAndGroupAsFarAsAllowed) {
  idxtest::Put(Path("old"), "old");
  ASSERT_EQ(::chmod(Path("old").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Path("old").c_str(), 4321, 4322), 0);
  }
  struct stat old;
  ASSERT_TRUE(ZoFileAttributes::RegularFileAt(Path("old"), &old));
  const int fd = ::open(Path("new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZoFileAttributes::TakeOver(fd, Path("new").c_str(), old), 0);
  ::close(fd);
  struct stat now;
  ASSERT_EQ(::lstat(Path("new").c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);

  ASSERT_EQ(::symlink(Path("old").c_str(), Path("link").c_str()), 0);
  EXPECT_FALSE(ZoFileAttributes::RegularFileAt(Path("link"), &now));
  EXPECT_FALSE(ZoFileAttributes::RegularFileAt(Path("nothing"), &now));

  if (!root) GTEST_SKIP() << "the unprivileged case runs as root, as another user";
  // As a user that may not give a file away, nor give it a group it is not
  // in: the owner and the group stay the writer's, with the old group bits
  // (0640 of 1000:1001 becomes 0640 of the writer's group), and no failure.
  // The file is made (and given to that user) before the user is taken on.
  struct stat rootFile = old;
  rootFile.st_uid = 1000;
  rootFile.st_gid = 1001;
  const std::string path = Path("user");
  EXPECT_TRUE(idxtest::InChildProcess([&] {
    const int own = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (own < 0 || ::fchown(own, 65534, 65534) != 0) return 3;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 4;
    if (ZoFileAttributes::TakeOver(own, path.c_str(), rootFile) != 0) return 5;
    struct stat st;
    if (::fstat(own, &st) != 0 || st.st_uid != 65534 || st.st_gid != 65534 ||
        (st.st_mode & 07777) != 0640) {
      return 6;
    }
    return 0;
  }));
}

// A writer killed after its work file took over the replaced file's mode,
// before the rename, leaves that file for a clean-up of the same user. A
// mode that denies the owner reading would make it one that no clean-up
// could open (and so never prove abandoned): such bits wait for the rename
// (FinishAfterRename), and the file keeps them exactly once in place. Run
// as root, the check runs as another user, for whom permission bits count.
TEST_F(ZoWorkFilesTest, AWorkFileStaysRemovableByItsOwnerUntilItsRename) {
  const bool root = ::geteuid() == 0;
  // The folder is the user's: removing a name needs its write permission.
  const std::string folder = Path("user");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  const auto in = [&](const std::string& name) { return folder + "/" + name; };
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (mode_t mode : {0000, 0200, 0044, 0100, 0640, 0400}) {
    SCOPED_TRACE(mode);
    const std::string killed = "killed" + std::to_string(mode);
    const std::string placed = "placed" + std::to_string(mode);
    const std::string target = "target" + std::to_string(mode);
    // The caller's file, and the work files, made (and given to the other
    // user) before that user is taken on.
    idxtest::Put(in(target), "old");
    ASSERT_EQ(::chmod(in(target).c_str(), mode), 0);
    struct stat old;
    ASSERT_TRUE(ZoFileAttributes::RegularFileAt(in(target), &old));
    EXPECT_TRUE(idxtest::InChildProcess([&] {
      const int work = ::open(in(killed).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const int done = ::open(in(placed).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (work < 0 || done < 0) return 3;
      struct stat mine = old;
      if (root) {
        if (::fchown(work, 65534, 65534) != 0 || ::fchown(done, 65534, 65534) != 0) return 4;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 5;
        mine.st_uid = 65534;
        mine.st_gid = 65534;
      }
      // Killed after the take-over: its descriptor (and lock) are gone.
      if (ZoFileAttributes::TakeOver(work, in(killed).c_str(), mine) != 0) return 6;
      ::close(work);
      if (!ZoStaleTemporaries::RemoveIfAbandoned(dir, folder, killed, kGone)) return 7;
      // Not killed: once renamed, the file has the old bits exactly.
      if (ZoFileAttributes::TakeOver(done, in(placed).c_str(), mine) != 0) return 8;
      if (::renameat(dir, placed.c_str(), dir, target.c_str()) != 0) return 9;
      if (ZoFileAttributes::FinishAfterRename(done, in(target).c_str(), mine) != 0) return 10;
      struct stat now;
      if (::fstat(done, &now) != 0 || (now.st_mode & 07777) != mode) return 11;
      return 0;
    }));
    EXPECT_FALSE(idxtest::Exists(in(killed)));
  }
  ::close(dir);
}

}  // namespace
