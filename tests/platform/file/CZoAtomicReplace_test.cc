#include "platform/file/CZoAtomicReplace.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/InChild.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"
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
// Only a failure from the rename on may have replaced the target, as far as
// the caller can know.
TEST_F(CZoAtomicReplaceTest, InjectedFailuresLeaveTheOldContent) {
  const struct {
    const char* name;
    ZoFileFaults::Op op;
    int error;
    bool mayHaveReplaced;
  } cases[] = {
      {"open", ZoFileFaults::Op::kOpen, EACCES, false},
      {"write", ZoFileFaults::Op::kWrite, ENOSPC, false},
      {"fsync", ZoFileFaults::Op::kFsync, EIO, false},
      {"close", ZoFileFaults::Op::kClose, EIO, false},
      {"rename", ZoFileFaults::Op::kRename, EXDEV, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoFileFaults::Clear();
    Put(Target(), "old content");
    Fail(c.op, "*/Stream.cmt.tmp*", c.error);
    CZoError error;
    {
      CZoAtomicReplace replace(Target().c_str());
      error = replace.Begin();
      if (!error.IsError()) error = replace.File().Write("new", 3);
      if (!error.IsError()) error = replace.Commit();
      EXPECT_EQ(replace.MayHaveReplaced(), c.mayHaveReplaced);
    }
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
  CZoAtomicReplace replace(Target().c_str());
  ASSERT_OK(replace.Begin());
  ASSERT_OK(replace.File().Write("new", 3));
  const CZoError error = replace.Commit();
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EIO);
  EXPECT_TRUE(replace.MayHaveReplaced());
  EXPECT_EQ(Get(Target()), "new");  // in place, but not known to be durable
}

// A caller that replaces one target many times as its folder's only writer
// sweeps once itself; its replacements then list the folder only when a
// temporary name is found taken, so they cost the same whatever else the
// folder holds.
TEST_F(CZoAtomicReplaceTest, SweepOnceThenOnlyWhenANameIsTaken) {
  const std::string stale =
      root() + "/Stream.cmt.tmp." + std::to_string(idxtest::DeadProcessId()) + ".0";
  Put(stale, "half");
  ZoFileFaults::Rule count;  // never fires: counts the folder's reads
  count.op = ZoFileFaults::Op::kRead;
  count.pathPattern = root();
  count.nth = UINT32_MAX;
  const int listings = ZoFileFaults::Add(count);
  for (const char* content : {"1", "2", "3"}) {
    CZoAtomicReplace replace(Target().c_str());
    replace.SweepOnlyWhenNameTaken();
    ASSERT_OK(replace.Begin());
    ASSERT_OK(replace.File().Write(content, 1));
    ASSERT_OK(replace.Commit());
  }
  EXPECT_EQ(Get(Target()), "3");
  EXPECT_EQ(ZoFileFaults::Seen(listings), 0u);
  EXPECT_EQ(Get(stale), "half");
  CZoAtomicReplace::RemoveStaleTemporaries(Target().c_str());
  EXPECT_GT(ZoFileFaults::Seen(listings), 0u);
  EXPECT_EQ(Names(root()), std::vector<std::string>{"Stream.cmt"});
}

// Temporary files of writers that died before their rename are removed by
// the next replacement of the same target; nothing else is.
TEST_F(CZoAtomicReplaceTest, StaleTemporariesOfDeadWritersAreRemoved) {
  const std::string dead = std::to_string(idxtest::DeadProcessId());
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> stale = {"Stream.cmt.tmp." + dead + ".0",
                                          "Stream.cmt.tmp." + dead + ".4294967295"};
  const std::vector<std::string> kept = {
      "Other.cmt.tmp." + dead + ".1",     // another target's
      "Stream.cmt.tmp." + self + ".77",   // this process's own: a live writer
      "Stream.cmt.tmp.1.1",               // a process that runs (or cannot be told)
      "Stream.cmt.tmp." + dead + ".1.x",  // not our form
      "Stream.cmt.tmp." + dead + ".",     // no counter
      "Stream.cmt.tmp.x" + dead + ".1",   // no pid
      "Stream.cmt.tmp.-" + dead + ".1",   // signed
      "Stream.cmt.tmp.99999999999.1",     // no pid fits
      "Stream.cmt.tmp.0.1",               // pid 0 is no process
      "Stream.cmt.tmp2." + dead + ".1",   // another prefix
  };
  for (const std::string& name : stale) Put(root() + "/" + name, "half");
  for (const std::string& name : kept) Put(root() + "/" + name, "keep");
  ASSERT_EQ(::mkdir((root() + "/Stream.cmt.tmp." + dead + ".9").c_str(), 0700), 0);

  ASSERT_OK(CZoAtomicReplace::WriteWhole(Target().c_str(), std::string("new")));
  EXPECT_EQ(Get(Target()), "new");
  std::vector<std::string> expected = kept;
  expected.push_back("Stream.cmt");
  expected.push_back("Stream.cmt.tmp." + dead + ".9");  // a directory is never ours
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(root()), expected);
}

// A target in the working directory cleans up there as well.
TEST_F(CZoAtomicReplaceTest, StaleTemporariesBesideARelativeTarget) {
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(root().c_str()), 0);
  const std::string stale = "label.conf.tmp." + std::to_string(idxtest::DeadProcessId()) + ".3";
  Put(stale, "half");
  const CZoError error = CZoAtomicReplace::WriteWhole("label.conf", std::string("guid"));
  ASSERT_EQ(::chdir(saved), 0);
  ASSERT_OK(error);
  EXPECT_EQ(Names(root()), std::vector<std::string>{"label.conf"});
}

// A writer killed between its write and its rename leaves its temporary
// file; the next writer of the target removes it.
TEST_F(CZoAtomicReplaceTest, TemporaryOfAKilledWriterIsRemovedByTheNext) {
  Put(Target(), "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CZoAtomicReplace replace(Target().c_str());
    if (replace.Begin().IsError() || replace.File().Write("half", 4).IsError()) ::_exit(1);
    ::raise(SIGKILL);  // dies holding the temporary file
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Names(root()).size(), 2u) << "the killed writer's temporary file";
  EXPECT_EQ(Get(Target()), "old");

  ASSERT_OK(CZoAtomicReplace::WriteWhole(Target().c_str(), std::string("new")));
  EXPECT_EQ(Get(Target()), "new");
  EXPECT_EQ(Names(root()), std::vector<std::string>{"Stream.cmt"});
}

// A writer whose pid is always the same (pid 1 of a container) is never
// refused by the temporaries earlier processes of that pid left when they
// died before their rename: neither by those a process numbering its names
// from 0 left, nor by those of real earlier processes. No sweep can tell
// them from the writer's own, so they all stay.
TEST_F(CZoAtomicReplaceTest, AWriterOfPidOneIsNeverRefusedByItsPredecessorsLeftovers) {
  for (int n = 0; n < 40; ++n) Put(Target() + ".tmp.1." + std::to_string(n), "half");
  for (int predecessor = 0; predecessor < 20; ++predecessor) {
    const std::string said = idxtest::InChildAsPidOne([&]() -> std::string {
      CZoAtomicReplace replace(Target().c_str());
      CZoError error = replace.Begin();
      if (!error.IsError()) error = replace.File().Write("half", 4);
      if (error.IsError()) return error.AsString();
      ::_exit(0);  // dies before its rename, its temporary left behind
    });
    if (idxtest::SaysSkip(said)) GTEST_SKIP() << said;
    ASSERT_EQ(said, "");
  }
  const std::string source = root() + "/source";  // of the copies
  Put(source, "");
  const std::vector<std::string> before = Names(root());
  ASSERT_EQ(before.size(), 61u);
  struct Writer {
    const char* name;
    std::function<CZoError(const std::string& content)> write;
  } writers[] = {
      {"every Begin sweeps",
       [&](const std::string& content) {
         return CZoAtomicReplace::WriteWhole(Target().c_str(), content);
       }},
      {"the folder's only writer",
       [&](const std::string& content) {
         CZoAtomicReplace replace(Target().c_str());
         replace.SweepOnlyWhenNameTaken();
         CZoError error = replace.Begin();
         if (!error.IsError()) error = replace.File().Write(content.data(), content.size());
         return error.IsError() ? error : replace.Commit();
       }},
      {"a copy",
       [&](const std::string& content) {
         Put(source, content);
         return CZoFile::Copy(source.c_str(), Target().c_str());
       }},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    const std::string said = idxtest::InChildAsPidOne([&]() -> std::string {
      for (int round = 0; round < 20; ++round) {
        const std::string content = writer.name + std::to_string(round);
        const CZoError error = writer.write(content);
        if (error.IsError()) return error.AsString();
        if (Get(Target()) != content) return "not replaced: " + Get(Target());
      }
      return "";
    });
    if (idxtest::SaysSkip(said)) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
    std::vector<std::string> expected = before;
    if (!std::count(expected.begin(), expected.end(), "Stream.cmt")) {
      expected.push_back("Stream.cmt");
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(Names(root()), expected);
  }
}

// Children forked after their parent made a copy count from the parent's
// next number: a child of pid 1 (its own pid namespace) killed while it
// copies leaves the very name the next such child tries first. That child
// copies all the same, beside the leftover, which stays.
TEST_F(CZoAtomicReplaceTest, ACopyIsNeverRefusedByAKilledSiblingOfTheSamePid) {
  const std::string source = root() + "/source";
  Put(source, "copied");
  const std::string drawn = root() + "/drawn";
  ASSERT_OK(CZoFile::Copy(source.c_str(), drawn.c_str()));  // the parent's numbers are drawn
  const std::string killed = idxtest::InChildAsPidOne([&]() -> std::string {
    ZoFileFaults::RunBefore(ZoFileFaults::Op::kWrite, Target() + ".tmp.*", 1,
                            [](const char*) { ::_exit(0); });
    const CZoError error = CZoFile::Copy(source.c_str(), Target().c_str());
    return "not killed: " + error.AsString();
  });
  if (idxtest::SaysSkip(killed)) GTEST_SKIP() << killed;
  ASSERT_EQ(killed, "");
  const std::vector<std::string> left = Names(root());
  ASSERT_EQ(left.size(), 3u);  // "Stream.cmt.tmp.1.<n>", "drawn", "source"
  ASSERT_EQ(left[0].rfind("Stream.cmt.tmp.1.", 0), 0u) << left[0];

  const std::string said = idxtest::InChildAsPidOne([&]() -> std::string {
    const CZoError error = CZoFile::Copy(source.c_str(), Target().c_str());
    return error.IsError() ? error.AsString() : "";
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(Get(Target()), "copied");
  EXPECT_EQ(Names(root()), (std::vector<std::string>{"Stream.cmt", left[0], "drawn", "source"}));
}

// The longest target name for which a temporary name with a one-digit
// number fits the file system's limit gets its temporary every time, as
// when every process counted its numbers from 0: a random number's digits
// are cut to what the name leaves room for. A name one byte longer fails
// with 36, the target's folder left as it was.
TEST_F(CZoAtomicReplaceTest, ATargetNameThatLeavesRoomForOneDigitGetsItsTemporary) {
  const long nameMax = ::pathconf(root().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 40);
  const size_t suffix = std::string(".tmp." + std::to_string(::getpid()) + ".0").size();
  const size_t longest = static_cast<size_t>(nameMax) - suffix;
  const std::string source = root() + "/source";  // of the copies
  struct Writer {
    const char* name;
    std::function<CZoError(const std::string& target, const std::string& content)> write;
  } writers[] = {
      {"every Begin sweeps",
       [&](const std::string& target, const std::string& content) {
         return CZoAtomicReplace::WriteWhole(target.c_str(), content);
       }},
      {"the folder's only writer",
       [&](const std::string& target, const std::string& content) {
         CZoAtomicReplace replace(target.c_str());
         replace.SweepOnlyWhenNameTaken();
         CZoError error = replace.Begin();
         if (!error.IsError()) error = replace.File().Write(content.data(), content.size());
         return error.IsError() ? error : replace.Commit();
       }},
      {"a copy",
       [&](const std::string& target, const std::string& content) {
         Put(source, content);
         return CZoFile::Copy(source.c_str(), target.c_str());
       }},
  };
  char letter = 'a';
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    const std::string name(longest, letter++);
    const std::string target = root() + "/" + name;
    std::string failed;
    for (int round = 0; round < 20 && failed.empty(); ++round) {
      const std::string content = writer.name + std::to_string(round);
      const CZoError error = writer.write(target, content);
      if (error.IsError())
        failed = error.AsString();
      else if (Get(target) != content)
        failed = "not replaced: " + Get(target);
    }
    EXPECT_EQ(failed, "");
    const std::vector<std::string> before = Names(root());
    EXPECT_EQ(std::count(before.begin(), before.end(), name), 1);
    const CZoError tooLong = writer.write(target + "x", "refused");
    EXPECT_EQ(FXErrorUtil::GetErrNo(tooLong), ENAMETOOLONG) << tooLong.AsString();
    EXPECT_EQ(Names(root()), before);
  }
}

// Writers in several processes replace one target at once: none removes a
// live writer's temporary file, so every replacement succeeds, the target is
// always one writer's whole content, and nothing is left beside it.
TEST_F(CZoAtomicReplaceTest, ConcurrentWritersAcrossProcessesStress) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string content(100 + w, static_cast<char>('a' + w));
      for (int round = 0; round < kRounds; ++round) {
        if (CZoAtomicReplace::WriteWhole(Target().c_str(), content).IsError()) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's replacement failed";
  }
  const std::string last = Get(Target());
  ASSERT_GE(last.size(), 100u);
  EXPECT_EQ(last, std::string(last.size(), static_cast<char>('a' + (last.size() - 100))));
  EXPECT_EQ(Names(root()), std::vector<std::string>{"Stream.cmt"});
}

}  // namespace
