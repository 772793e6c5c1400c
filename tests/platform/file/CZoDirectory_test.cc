#include "platform/file/CZoDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using idxtest::Exists;
using idxtest::Get;
using idxtest::Names;
using idxtest::Perms;
using idxtest::Put;

class CZoDirectoryTest : public idxtest::PlatformTest {
 protected:
  std::string Path(const std::string& name) const { return root() + "/" + name; }
  void MakeDir(const std::string& name) { ASSERT_EQ(::mkdir(Path(name).c_str(), 0700), 0); }
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0);
  }

  // The names a listing gives, in the order given.
  std::vector<std::string> List(const std::string& dir, const char* pattern) {
    std::vector<std::string> names;
    CZoDirectory listing;
    CZoError error = listing.Open(dir.c_str(), pattern, true);
    EXPECT_OK(error);
    if (error.IsError()) return names;
    SZoDirEntry entry;
    for (;;) {
      bool end = false;
      error = listing.GetEntry(entry, end);
      EXPECT_OK(error);
      if (error.IsError() || end) break;
      names.push_back(entry.name.str() + (entry.isDirectory ? "/" : ""));
    }
    EXPECT_OK(listing.Close());
    std::sort(names.begin(), names.end());
    return names;
  }

  ZoFileFaults::Scope m_faults;
};

// What Walk reports: "parent|name" with "/" after directory names.
struct WalkLog {
  std::string root;
  std::vector<std::string> lines;
  std::string stopAt;  // a walker error at this name
};

CZoError Record(const char* parent, const char* name, bool isDirectory, void* context) {
  auto* log = static_cast<WalkLog*>(context);
  std::string rel = parent;
  rel = rel.size() > log->root.size() ? rel.substr(log->root.size() + 1) : std::string(".");
  log->lines.push_back(rel + "|" + name + (isDirectory ? "/" : ""));
  if (log->stopAt == name) return FXErrorUtil::ErrorErrNo(FXLOC, 1001, "stop at [%s]", name);
  return CZoError::Success();
}

TEST_F(CZoDirectoryTest, CreateWithAndWithoutParents) {
  ASSERT_OK(CZoDirectory::Create(Path("a/b//c/").c_str(), true));
  EXPECT_TRUE(Exists(Path("a/b/c")));
  for (const char* dir : {"a", "a/b", "a/b/c"}) EXPECT_EQ(Perms(Path(dir)), 0700) << dir;
  // Existing directories are a success, with or without parents.
  EXPECT_OK(CZoDirectory::Create(Path("a/b/c").c_str(), true));
  EXPECT_OK(CZoDirectory::Create(Path("a/b/c").c_str(), false));
  // Without parents a missing parent is error 2.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Create(Path("x/y").c_str(), false)), ENOENT);
  EXPECT_FALSE(Exists(Path("x")));
  // A file in the way is error 17.
  Put(Path("file"), "x");
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Create(Path("file/sub").c_str(), true)), EEXIST);
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Create(Path("file").c_str(), false)), EEXIST);
  // A link to a directory on the way is followed; a caller's mode is honoured.
  Link(Path("a"), "alink");
  const mode_t saved = ::umask(022);
  const CZoError error = CZoDirectory::Create(Path("alink/m").c_str(), true, 0750);
  ::umask(saved);
  ASSERT_OK(error);
  EXPECT_EQ(Perms(Path("a/m")), 0750);
}

TEST_F(CZoDirectoryTest, ListingByPattern) {
  MakeDir("d");
  MakeDir("d/sub");
  Put(Path("d/.hidden"), "");
  Put(Path("d/x.bmp"), "");
  Put(Path("d/y.bmp"), "");
  Put(Path("d/z.txt"), "");
  Link(Path("d/sub"), "d/link");
  EXPECT_EQ(List(Path("d"), "*"),
            (std::vector<std::string>{".hidden", "link", "sub/", "x.bmp", "y.bmp", "z.txt"}));
  EXPECT_EQ(List(Path("d"), ""), List(Path("d"), "*"));
  EXPECT_EQ(List(Path("d"), "*.bmp"), (std::vector<std::string>{"x.bmp", "y.bmp"}));
  EXPECT_TRUE(List(Path("d"), "*.none").empty());

  // The end stays the end; a listing can be reopened.
  CZoDirectory listing;
  SZoDirEntry entry;
  bool end = false;
  EXPECT_EQ(FXErrorUtil::GetErrNo(listing.GetEntry(entry, end)), EBADF);
  EXPECT_TRUE(end);
  ASSERT_OK(listing.Open(Path("d/sub").c_str(), "*", false));
  ASSERT_OK(listing.GetEntry(entry, end));
  EXPECT_TRUE(end);
  ASSERT_OK(listing.GetEntry(entry, end));
  EXPECT_TRUE(end);
  ASSERT_OK(listing.Open(Path("d").c_str(), "z*", true));
  ASSERT_OK(listing.GetEntry(entry, end));
  EXPECT_FALSE(end);
  EXPECT_STREQ(entry.name.c_str(), "z.txt");

  EXPECT_EQ(FXErrorUtil::GetErrNo(listing.Open(Path("missing").c_str(), "*", true)), ENOENT);
  EXPECT_FALSE(listing.IsOpen());
}

TEST_F(CZoDirectoryTest, FailedListingStepEndsTheListing) {
  MakeDir("d");
  Put(Path("d/f"), "");
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kRead, Path("d"), EIO);
  CZoDirectory listing;
  ASSERT_OK(listing.Open(Path("d").c_str(), "*", true));
  SZoDirEntry entry;
  bool end = false;
  EXPECT_EQ(FXErrorUtil::GetErrNo(listing.GetEntry(entry, end)), EIO);
  EXPECT_TRUE(end);
  ASSERT_OK(listing.GetEntry(entry, end));  // the rule fired once; the listing stays ended
  EXPECT_TRUE(end);
}

TEST_F(CZoDirectoryTest, IsEmpty) {
  MakeDir("e");
  bool empty = false;
  ASSERT_OK(CZoDirectory::IsEmpty(Path("e").c_str(), empty));
  EXPECT_TRUE(empty);
  Put(Path("e/.dot"), "");
  ASSERT_OK(CZoDirectory::IsEmpty(Path("e").c_str(), empty));
  EXPECT_FALSE(empty);
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::IsEmpty(Path("none").c_str(), empty)), ENOENT);
}

TEST_F(CZoDirectoryTest, RemoveRecursiveNeverFollowsLinks) {
  // Outside the tree: a directory and a file that links inside point at.
  MakeDir("outside");
  Put(Path("outside/keep"), "precious");
  Put(Path("keepfile"), "precious");
  MakeDir("tree");
  MakeDir("tree/sub");
  MakeDir("tree/sub/deeper");
  Put(Path("tree/sub/deeper/f"), "x");
  Put(Path("tree/.dot"), "x");
  Link(Path("outside"), "tree/dirlink");
  Link(Path("keepfile"), "tree/sub/filelink");
  Link(Path("tree"), "tree/sub/cycle");

  // Not recursive: a non-empty directory stays.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Remove(Path("tree").c_str(), false, false)),
            ENOTEMPTY);
  ASSERT_OK(CZoDirectory::Remove(Path("tree").c_str(), true, false));
  EXPECT_FALSE(Exists(Path("tree")));
  EXPECT_EQ(Get(Path("outside/keep")), "precious");
  EXPECT_EQ(Get(Path("keepfile")), "precious");

  // A root that is a link goes as a link; a file is not a directory.
  Link(Path("outside"), "rootlink");
  ASSERT_OK(CZoDirectory::Remove(Path("rootlink").c_str(), true, false));
  EXPECT_FALSE(Exists(Path("rootlink")));
  EXPECT_EQ(Get(Path("outside/keep")), "precious");
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Remove(Path("keepfile").c_str(), true, false)),
            ENOTDIR);
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Remove(Path("none").c_str(), true, false)), ENOENT);
  MakeDir("emptydir");
  ASSERT_OK(CZoDirectory::Remove(Path("emptydir").c_str(), false, false));
  EXPECT_FALSE(Exists(Path("emptydir")));
}

TEST_F(CZoDirectoryTest, RemoveGoesOnAfterAFailureAndReportsIt) {
  MakeDir("t");
  for (const char* name : {"a", "b", "c"}) Put(Path(std::string("t/") + name), "x");
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kUnlink, "*/t/b", EPERM);
  const CZoError error = CZoDirectory::Remove(Path("t").c_str(), true, false);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EPERM);
  EXPECT_NE(error.AsString().find("/t/b"), std::string::npos) << error.AsString();
  EXPECT_EQ(Names(Path("t")), std::vector<std::string>{"b"});
}

// Makes a chain of `levels` directories "d" below `top` with the file "f"
// at every `fileEvery`-th level and `siblings` more directories, each with a
// file, at level `wideAt`. Works on descriptors: the paths outgrow PATH_MAX.
void MakeDeepTree(const std::string& top, int levels, int fileEvery, int wideAt, int siblings) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    if (i % fileEvery == 0) {
      const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(file, 0);
      ::close(file);
    }
    if (i == wideAt) {
      for (int s = 0; s < siblings; ++s) {
        const std::string name = "s" + std::to_string(s);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int dir = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        const int file = ::openat(dir, "f", O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(dir);
      }
    }
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

size_t OpenDescriptors() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dir != nullptr && ::readdir(dir) != nullptr) ++count;
  if (dir != nullptr) ::closedir(dir);
  return count;
}

// A tree thousands of levels deep goes in a few dozen descriptors: the
// process is given little more than it already holds.
TEST_F(CZoDirectoryTest, RemoveTakesTreesOfAnyDepthInFewDescriptors) {
  MakeDir("deep");
  MakeDeepTree(Path("deep"), 5000, 250, 3000, 20);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = OpenDescriptors() + 48;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const CZoError error = CZoDirectory::Remove(Path("deep").c_str(), true, false);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_OK(error);
  EXPECT_FALSE(Exists(Path("deep")));
}

// Below the levels kept open, a level is listed again on the way back: an
// entry that could not be removed is skipped, not tried for ever.
TEST_F(CZoDirectoryTest, RemoveOfADeepTreeGoesOnAfterAFailure) {
  MakeDir("deep");
  MakeDeepTree(Path("deep"), 60, 1, 40, 3);
  std::string level40 = Path("deep");
  for (int i = 0; i < 40; ++i) level40 += "/d";
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kUnlink, "*/d/s1/f", EPERM);
  const CZoError error = CZoDirectory::Remove(Path("deep").c_str(), true, false);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EPERM) << error.AsString();
  EXPECT_EQ(Names(level40), std::vector<std::string>{"s1"});
  EXPECT_EQ(Names(level40 + "/s1"), std::vector<std::string>{"f"});
  EXPECT_EQ(Names(Path("deep")), std::vector<std::string>{"d"});
}

TEST_F(CZoDirectoryTest, WalkDepthRule) {
  MakeDir("w");
  MakeDir("w/a");
  MakeDir("w/a/b");
  MakeDir("w/a/b/c");
  Put(Path("w/a/b/c/deep"), "");
  Put(Path("w/a/fa"), "");
  Put(Path("w/f"), "");
  Put(Path("w/.h"), "");
  struct Case {
    int depth;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, {".|.h", ".|a/", ".|f"}},
      {1, {".|.h", ".|a/", "a|b/", "a|fa", ".|f"}},
      {2, {".|.h", ".|a/", "a|b/", "a/b|c/", "a|fa", ".|f"}},
      {-1, {".|.h", ".|a/", "a|b/", "a/b|c/", "a/b/c|deep", "a|fa", ".|f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    WalkLog log{Path("w"), {}, ""};
    ASSERT_OK(CZoDirectory::Walk(Path("w").c_str(), &log, c.depth, true, Record));
    EXPECT_EQ(log.lines, c.expected);
  }
}

TEST_F(CZoDirectoryTest, WalkNeverFollowsLinksSoCyclesEnd) {
  MakeDir("w");
  MakeDir("w/a");
  MakeDir("outside");
  Put(Path("outside/secret"), "");
  Link(Path("w"), "w/a/up");            // a cycle back to the root
  Link(Path("outside"), "w/a/out");     // a way out of the tree
  Link(Path("missing"), "w/dangling");  // leads nowhere
  WalkLog log{Path("w"), {}, ""};
  ASSERT_OK(CZoDirectory::Walk(Path("w").c_str(), &log, -1, true, Record));
  EXPECT_EQ(log.lines, (std::vector<std::string>{".|a/", "a|out", "a|up", ".|dangling"}));

  // A root that is a link to a directory is walked.
  Link(Path("w"), "wlink");
  WalkLog viaLink{Path("wlink"), {}, ""};
  ASSERT_OK(CZoDirectory::Walk(Path("wlink").c_str(), &viaLink, 0, true, Record));
  EXPECT_EQ(viaLink.lines, (std::vector<std::string>{".|a/", ".|dangling"}));
}

TEST_F(CZoDirectoryTest, WalkErrorsEndTheWalk) {
  MakeDir("w");
  MakeDir("w/a");
  Put(Path("w/a/x"), "");
  Put(Path("w/b"), "");
  WalkLog log{Path("w"), {}, "x"};
  const CZoError error = CZoDirectory::Walk(Path("w").c_str(), &log, -1, true, Record);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  EXPECT_EQ(log.lines, (std::vector<std::string>{".|a/", "a|x"}));  // b never reached

  WalkLog none{Path("none"), {}, ""};
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Walk(Path("none").c_str(), &none, 1, true, Record)),
            ENOENT);
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Walk(Path("w").c_str(), &none, 1, true, nullptr)),
            EINVAL);

  // A subdirectory that cannot be listed fails the walk.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kOpen, "*/w/a", EACCES);
  WalkLog denied{Path("w"), {}, ""};
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::Walk(Path("w").c_str(), &denied, 1, true, Record)),
            EACCES);
}

TEST_F(CZoDirectoryTest, SpaceUsage) {
  unsigned long long total = 0;
  unsigned long long free = 0;
  ASSERT_OK(CZoDirectory::GetSpaceUsage(root().c_str(), total, free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  uint64_t total2 = 7;
  uint64_t free2 = 8;
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoDirectory::GetSpaceUsage(Path("none").c_str(), total2, free2)),
            ENOENT);
  EXPECT_EQ(total2, 7u);  // untouched on failure
  EXPECT_EQ(free2, 8u);
}

}  // namespace
