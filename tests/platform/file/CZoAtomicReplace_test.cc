#include "platform/file/CZoAtomicReplace.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using idxtest::Get;
using idxtest::Names;
using idxtest::Perms;
using idxtest::Put;

class CZoAtomicReplaceTest : public idxtest::PlatformTest {
 protected:
  std::string Target() const { return root() + "/Stream.cmt"; }
  void Fail(ZoFileFaults::Op op, const std::string& pattern, int error, unsigned nth = 1) {
    ZoFileFaults::Rule rule;
    rule.op = op;
    rule.pathPattern = pattern;
    rule.error = error;
    rule.nth = nth;
    ZoFileFaults::Add(rule);
  }
  ZoFileFaults::Scope m_faults;
};

TEST_F(CZoAtomicReplaceTest, ReplacesWholeAndLeavesNothingBeside) {
  ASSERT_OK(CZoAtomicReplace::WriteWhole(Target().c_str(), std::string("first")));
  EXPECT_EQ(Get(Target()), "first");
  EXPECT_EQ(Perms(Target()), 0600);
  ASSERT_OK(CZoAtomicReplace::WriteWhole(Target().c_str(), std::string("2nd")));
  EXPECT_EQ(Get(Target()), "2nd");
  EXPECT_EQ(Names(root()), std::vector<std::string>{"Stream.cmt"});

  // Streaming use, with a caller's mode.
  CZoAtomicReplace replace(Target().c_str(), 0640);
  ASSERT_OK(replace.Begin());
  ASSERT_OK(replace.File().Write("ab", 2));
  ASSERT_OK(replace.File().Write("cd", 2));
  EXPECT_EQ(Get(Target()), "2nd");  // nothing visible before the commit
  ASSERT_OK(replace.Commit());
  EXPECT_EQ(Get(Target()), "abcd");
  EXPECT_EQ(Names(root()), std::vector<std::string>{"Stream.cmt"});
}

// Each failure along the way leaves the old content and no temporary file.
TEST_F(CZoAtomicReplaceTest, InjectedFailuresLeaveTheOldContent) {
  const struct {
    const char* name;
    ZoFileFaults::Op op;
    int error;
  } cases[] = {
      {"open", ZoFileFaults::Op::kOpen, EACCES},    {"write", ZoFileFaults::Op::kWrite, ENOSPC},
      {"fsync", ZoFileFaults::Op::kFsync, EIO},     {"close", ZoFileFaults::Op::kClose, EIO},
      {"rename", ZoFileFaults::Op::kRename, EXDEV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoFileFaults::Clear();
    Put(Target(), "old content");
    Fail(c.op, "*/Stream.cmt.tmp*", c.error);
    const CZoError error = CZoAtomicReplace::WriteWhole(Target().c_str(), std::string("new"));
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.error) << error.AsString();
    EXPECT_EQ(Get(Target()), "old content");
    EXPECT_EQ(Names(root()), std::vector<std::string>{"Stream.cmt"});
  }
}

TEST_F(CZoAtomicReplaceTest, UncommittedContentNeverShows) {
  Put(Target(), "old");
  {
    CZoAtomicReplace replace(Target().c_str());
    ASSERT_OK(replace.Begin());
    ASSERT_OK(replace.File().Write("half", 4));
  }  // destroyed without Commit
  EXPECT_EQ(Get(Target()), "old");
  EXPECT_EQ(Names(root()), std::vector<std::string>{"Stream.cmt"});

  CZoAtomicReplace notBegun(Target().c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(notBegun.Commit()), EINVAL);
  CZoAtomicReplace noTarget(nullptr);
  EXPECT_EQ(FXErrorUtil::GetErrNo(noTarget.Begin()), EINVAL);
}

// A crash drops what was not synced: after a commit the new content is
// durable; before it the target keeps the old content.
TEST_F(CZoAtomicReplaceTest, CrashKeepsOldOrNew) {
  Put(Target(), "old");
  ZoFileFaults::TrackUnsynced(true);
  ASSERT_OK(CZoAtomicReplace::WriteWhole(Target().c_str(), std::string("new")));
  ZoFileFaults::DropUnsyncedData();
  EXPECT_EQ(Get(Target()), "new");

  // A crash during the write of the next content: the temporary file loses
  // its bytes; the target keeps "new".
  CZoAtomicReplace replace(Target().c_str());
  ASSERT_OK(replace.Begin());
  ASSERT_OK(replace.File().Write("newer", 5));
  EXPECT_EQ(ZoFileFaults::DropUnsyncedData(), 1u);
  EXPECT_EQ(Get(replace.TempPath()), "");
  EXPECT_EQ(Get(Target()), "new");
}

TEST_F(CZoAtomicReplaceTest, DirectorySyncFailureIsReported) {
  Put(Target(), "old");
  Fail(ZoFileFaults::Op::kFsync, root(), EIO);
  const CZoError error = CZoAtomicReplace::WriteWhole(Target().c_str(), std::string("new"));
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EIO);
  EXPECT_EQ(Get(Target()), "new");  // in place, but not known to be durable
}

}  // namespace
