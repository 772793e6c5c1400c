// Work files of writers that replace a caller's file: the proof that one is
// abandoned (ZoStaleTemporaries::RemoveIfAbandoned), and what the file that
// replaces the caller's takes over from it (ZoFileAttributes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file/ZoFileAttributes.h"
#include "platform/file/ZoStaleTemporaries.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"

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
  // As a user that may not give a file away: the owner stays, no failure.
  // The file is made (and given to that user) before the user is taken on.
  struct stat rootFile = old;
  rootFile.st_uid = 0;
  rootFile.st_gid = 0;
  const std::string path = Path("user");
  EXPECT_TRUE(idxtest::InChildProcess([&] {
    const int own = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (own < 0 || ::fchown(own, 65534, 65534) != 0) return 3;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 4;
    if (ZoFileAttributes::TakeOver(own, path.c_str(), rootFile) != 0) return 5;
    struct stat st;
    if (::fstat(own, &st) != 0 || st.st_uid != 65534 || (st.st_mode & 07777) != 0640) return 6;
    return 0;
  }));
}

}  // namespace
