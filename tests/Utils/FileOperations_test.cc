/*
 * Runs the directory copy, merge-replace, copy-missing, retrying remove and rename, and open
 * helpers against real files under the fixture's root. Failures are injected as ZoFileFaults
 * rules, each naming an operation, a path pattern, the first matching call that fails (nth) and
 * how many calls in a row fail (times). The fixture's ManualClock records each requested delay, so
 * a retry shows up as a value in Sleeps(). Log records in m_log hold the skip and retry lines.
 * Rules stay in force until Clear, so tests clear before adding a new set.
 */
#include "Utils/FileOperations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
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
using ZoFileFaults::Op;

// Reduces a result to its errno, so results can be compared with ENOENT, EIO and the like.
int Code(const CZoError& error) { return FXErrorUtil::GetErrNo(error); }

ZoFileFaults::Rule Fail(Op op, const std::string& pattern, unsigned nth, unsigned times,
                        int error = EIO) {
  ZoFileFaults::Rule rule;
  rule.op = op;
  rule.pathPattern = pattern;
  rule.nth = nth;
  rule.times = times;
  rule.error = error;
  return rule;
}

class FileOperationsTest : public idxtest::PlatformTest {
 protected:
  std::string P(const std::string& relative) const { return root() + "/" + relative; }
  // An ASSERT failure here returns only from this helper, and the test then goes on.
  void MakeDir(const std::string& relative) { ASSERT_EQ(::mkdir(P(relative).c_str(), 0700), 0); }
  void File(const std::string& relative, const std::string& content) { Put(P(relative), content); }

  // src/a.txt, src/IdxProcLocks/x, src/sub/b.txt, src/sub/IdxProcLocks (a
  // file), src/sub/deep/c.txt
  void MakeTree() {
    MakeDir("src");
    MakeDir("src/IdxProcLocks");
    MakeDir("src/sub");
    MakeDir("src/sub/deep");
    File("src/a.txt", "A");
    File("src/IdxProcLocks/x", "lock");
    File("src/sub/b.txt", "B");
    File("src/sub/IdxProcLocks", "lock");
    File("src/sub/deep/c.txt", "C");
  }

  // rfind with position 0 is a prefix test, so only lines starting with the skip text are kept.
  std::vector<std::string> SkipLines() const {
    std::vector<std::string> lines;
    for (const auto& record : m_log->Records()) {
      if (record.message.rfind("skip copying path", 0) == 0) lines.push_back(record.message);
    }
    return lines;
  }

  // Sleeps() lists every delay asked for during the test in order, and it is never reset, so later
  // checks either compare the whole list or a count difference.
  idxtest::ManualClock m_clock;
  ZoFileFaults::Scope m_faults;
};

// ---------------------------------------------------------------------------
// CopyDir

TEST_F(FileOperationsTest, CopyDirLeavesOutExcludedNamesAtEveryDepth) {
  MakeTree();
  // The skip lines are logged at level 9, so a lower level would leave SkipLines empty.
  EvDebug::setDebugLevel(9);
  const std::set<std::string> names = {"IdxProcLocks"};
  // The excluded name matches both the directory src/IdxProcLocks and the plain file
  // src/sub/IdxProcLocks. dst/new is created together with its missing parent dst.
  ASSERT_OK(I2::Utils::CopyDir(P("src"), P("dst/new"), &names, false));
  EXPECT_EQ(Names(P("dst/new")), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(Names(P("dst/new/sub")), (std::vector<std::string>{"b.txt", "deep"}));
  EXPECT_EQ(Get(P("dst/new/sub/deep/c.txt")), "C");
  EXPECT_EQ(Perms(P("dst/new/sub")), 0700);

  std::vector<std::string> skipped = SkipLines();
  // The walk order is not fixed, so the lines are sorted before they are compared.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped,
            (std::vector<std::string>{"skip copying path [" + P("src/IdxProcLocks") + "]",
                                      "skip copying path [" + P("src/sub/IdxProcLocks") + "]"}));
  // The skip line names the function by its bare qualified name, not by its
  // signature.
  for (const auto& record : m_log->Records()) {
    if (record.message.rfind("skip copying path", 0) != 0) continue;
    EXPECT_EQ(record.function, "I2::Utils::CopyDir");
    EXPECT_EQ(record.level, 9);
  }
}

TEST_F(FileOperationsTest, CopyDirNameFilterModes) {
  MakeTree();
  EvDebug::setDebugLevel(9);
  struct Case {
    const char* name;
    bool withSet;
    std::set<std::string> names;
    bool include;
    std::vector<std::string> top;  // what the destination holds
    size_t skipLines;
  };
  // With the empty include set, all three top entries are skipped, giving 3 lines. With {"sub",
  // "b.txt"}, IdxProcLocks and a.txt are skipped at the top and IdxProcLocks and deep inside sub,
  // giving 4.
  const Case cases[] = {
      {"no set copies all", false, {}, false, {"IdxProcLocks", "a.txt", "sub"}, 0},
      {"empty include set copies nothing", true, {}, true, {}, 3},
      // The filter applies below the top too: sub's own entries must be named.
      {"include names", true, {"sub", "b.txt"}, true, {"sub"}, 4},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_log->Clear();
    // Each round gets its own destination, out0 to out2, so the checks after the loop can read
    // out0 and out2.
    const std::string destination = "out" + std::to_string(round++);
    ASSERT_OK(
        I2::Utils::CopyDir(P("src"), P(destination), c.withSet ? &c.names : nullptr, c.include));
    EXPECT_EQ(Names(P(destination)), c.top);
    EXPECT_EQ(SkipLines().size(), c.skipLines);
  }
  EXPECT_EQ(Names(P("out2/sub")), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(Get(P("out0/sub/deep/c.txt")), "C");
}

TEST_F(FileOperationsTest, CopyDirReplacesFilesAndFailsForMissingSource) {
  MakeTree();
  MakeDir("dst");
  // The old content is longer than "A", so reading back exactly "A" shows the file was truncated
  // and not overwritten in place.
  File("dst/a.txt", "old and longer");
  ASSERT_OK(I2::Utils::CopyDir(P("src"), P("dst"), nullptr, false));
  EXPECT_EQ(Get(P("dst/a.txt")), "A");

  // A missing source gives ENOENT before anything is created at the destination.
  const CZoError error = I2::Utils::CopyDir(P("missing"), P("never"), nullptr, false);
  EXPECT_EQ(Code(error), ENOENT);
  EXPECT_FALSE(Exists(P("never")));
}

// A failure below the top is returned; the rest of the tree is still copied.
TEST_F(FileOperationsTest, CopyDirReportsFailuresInSubdirectories) {
  MakeTree();
  // The first open matching c.txt fails once with EIO. The copy still returns that error after
  // copying the other entries.
  ZoFileFaults::Add(Fail(Op::kOpen, "*/src/sub/deep/c.txt", 1, 1));
  const CZoError error = I2::Utils::CopyDir(P("src"), P("dst"), nullptr, false);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(Code(error), EIO);
  EXPECT_EQ(Get(P("dst/a.txt")), "A");
  EXPECT_EQ(Get(P("dst/IdxProcLocks/x")), "lock");
  EXPECT_FALSE(Exists(P("dst/sub/deep/c.txt")));

  // A failed file copy at the top ends the walk with its error.
  ZoFileFaults::Clear();
  // Rules from the first run stay in force until they are cleared, so they are cleared before the
  // top-level failure is set up.
  ZoFileFaults::Add(Fail(Op::kOpen, "*/src/a.txt", 1, 1));
  EXPECT_EQ(Code(I2::Utils::CopyDir(P("src"), P("dst2"), nullptr, false)), EIO);
}

// ---------------------------------------------------------------------------
// ReplaceFilesOnDestinationFromSource

TEST_F(FileOperationsTest, ReplaceMovesAMissingDestinationWhole) {
  MakeTree();
  // When the destination does not exist, the source tree is moved as a whole and src itself is
  // gone.
  ASSERT_OK(I2::Utils::ReplaceFilesOnDestinationFromSource(P("src"), P("dst"), true));
  EXPECT_FALSE(Exists(P("src")));
  EXPECT_EQ(Get(P("dst/sub/deep/c.txt")), "C");
}

TEST_F(FileOperationsTest, ReplaceMergesTrees) {
  MakeDir("src");
  MakeDir("src/sub");
  MakeDir("src/sub2");
  File("src/f1", "new1");
  File("src/f2", "new2");
  File("src/added", "added");
  File("src/sub/g", "newg");
  File("src/sub2/h", "h");
  MakeDir("dst");
  MakeDir("dst/sub");
  File("dst/f1", "old1");
  File("dst/f2", "old2");
  File("dst/keep", "keep");
  File("dst/sub/g", "oldg");

  // Files in both trees are replaced, and new files and the directory sub2 are moved in. keep,
  // which exists only at the destination, stays, and sub is merged by recursion.
  ASSERT_OK(I2::Utils::ReplaceFilesOnDestinationFromSource(P("src"), P("dst"), true));
  EXPECT_EQ(Names(P("dst")),
            (std::vector<std::string>{"added", "f1", "f2", "keep", "sub", "sub2"}));
  EXPECT_EQ(Get(P("dst/f1")), "new1");
  EXPECT_EQ(Get(P("dst/f2")), "new2");
  EXPECT_EQ(Get(P("dst/added")), "added");
  EXPECT_EQ(Get(P("dst/keep")), "keep");
  // Each replaced file passes through a ".bkp" backup, and that backup is removed once the move
  // succeeds.
  EXPECT_EQ(Names(P("dst/sub")), (std::vector<std::string>{"g"}));  // no ".bkp" left
  EXPECT_EQ(Get(P("dst/sub/g")), "newg");
  EXPECT_EQ(Get(P("dst/sub2/h")), "h");
  // The source keeps the directories it was walked into, emptied.
  EXPECT_EQ(Names(P("src")), (std::vector<std::string>{"sub"}));
  EXPECT_TRUE(Names(P("src/sub")).empty());
}

TEST_F(FileOperationsTest, ReplaceWithoutRecursionLeavesDirectories) {
  MakeDir("src");
  MakeDir("src/sub");
  File("src/sub/g", "newg");
  File("src/f1", "new1");
  MakeDir("dst");
  File("dst/f1", "old1");
  // Without recursion, only top-level files move. src/sub is neither merged nor moved, and dst
  // gets no sub.
  ASSERT_OK(I2::Utils::ReplaceFilesOnDestinationFromSource(P("src"), P("dst"), false));
  EXPECT_EQ(Names(P("dst")), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(Get(P("dst/f1")), "new1");
  EXPECT_EQ(Get(P("src/sub/g")), "newg");
}

// A move that fails puts the old file back and is reported.
TEST_F(FileOperationsTest, ReplaceRestoresTheOldFileWhenTheMoveFails) {
  MakeDir("src");
  MakeDir("dst");
  File("src/f1", "new1");
  File("dst/f1", "old1");
  // The first two renames naming src/f1 fail, so the move and its one retry both fail after one
  // 200 delay. The returned code is EINVAL, while the message carries the rename's errno. The old
  // file comes back from its backup.
  const int move = ZoFileFaults::Add(Fail(Op::kRename, "*/src/f1", 1, 2));
  const CZoError error = I2::Utils::ReplaceFilesOnDestinationFromSource(P("src"), P("dst"), true);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(Code(error), EINVAL);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Failed to rename file name [" + P("src/f1") + "] to [" + P("dst/f1") + "], errno [5]");
  EXPECT_EQ(ZoFileFaults::Fired(move), 2u);
  EXPECT_EQ(Names(P("dst")), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(Get(P("dst/f1")), "old1");
  EXPECT_EQ(Get(P("src/f1")), "new1");
  EXPECT_EQ(m_clock.Sleeps(), (std::vector<unsigned long>{200}));
}

// When the old file cannot be put back either, it stays under ".bkp" and
// the failure says so.
TEST_F(FileOperationsTest, ReplaceKeepsTheBackupWhenTheRestoreFails) {
  MakeDir("src");
  MakeDir("dst");
  File("src/f1", "new1");
  File("dst/f1", "old1");
  ZoFileFaults::Add(Fail(Op::kRename, "*/src/f1", 1, 2));
  // The first rename naming the backup makes it; the next two put it back.
  ZoFileFaults::Add(Fail(Op::kRename, "*/dst/f1.bkp", 2, 2));
  const CZoError error = I2::Utils::ReplaceFilesOnDestinationFromSource(P("src"), P("dst"), true);
  ASSERT_TRUE(error.IsError());
  // The kept backup's path is given in the error text so it can be found by hand.
  EXPECT_NE(error.AsString().find("the old file stays as [" + P("dst/f1.bkp") + "]"),
            std::string::npos);
  EXPECT_EQ(Names(P("dst")), (std::vector<std::string>{"f1.bkp"}));
  EXPECT_EQ(Get(P("dst/f1.bkp")), "old1");
  EXPECT_EQ(Get(P("src/f1")), "new1");
}

// The first failure at any depth ends the walk.
TEST_F(FileOperationsTest, ReplaceStopsAtAFailureBelowTheTop) {
  MakeDir("src");
  MakeDir("src/sub");
  File("src/sub/g", "newg");
  MakeDir("dst");
  MakeDir("dst/sub");
  File("dst/sub/g", "oldg");
  // Both attempts to rename the old file to its backup fail, so neither file is touched and EINVAL
  // is returned.
  ZoFileFaults::Add(Fail(Op::kRename, "*/dst/sub/g", 1, 2));  // the backup cannot be made
  EXPECT_EQ(Code(I2::Utils::ReplaceFilesOnDestinationFromSource(P("src"), P("dst"), true)), EINVAL);
  EXPECT_EQ(Get(P("dst/sub/g")), "oldg");
  EXPECT_EQ(Get(P("src/sub/g")), "newg");
}

// ---------------------------------------------------------------------------
// CopyMissingFiles

TEST_F(FileOperationsTest, CopyMissingFilesNeverReplaces) {
  MakeTree();
  MakeDir("dst");
  File("dst/a.txt", "mine");
  // Without recursion, only missing top-level files are copied. a.txt already exists, and the
  // other top entries are directories, so nothing is added.
  ASSERT_OK(I2::Utils::CopyMissingFiles(P("src"), P("dst"), false));
  EXPECT_EQ(Names(P("dst")), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Get(P("dst/a.txt")), "mine");

  // With recursion, the directories are copied in too, but the existing a.txt is still left alone.
  ASSERT_OK(I2::Utils::CopyMissingFiles(P("src"), P("dst"), true));
  EXPECT_EQ(Get(P("dst/a.txt")), "mine");
  EXPECT_EQ(Get(P("dst/sub/deep/c.txt")), "C");
  EXPECT_EQ(Get(P("dst/IdxProcLocks/x")), "lock");

  EXPECT_EQ(Code(I2::Utils::CopyMissingFiles(P("missing"), P("dst"), true)), ENOENT);
}

TEST_F(FileOperationsTest, CopyMissingFilesReportsFailuresInSubdirectories) {
  MakeTree();
  // The rule fires once, so the second run succeeds. It copies only what is still missing, here
  // sub/b.txt.
  ZoFileFaults::Add(Fail(Op::kOpen, "*/src/sub/b.txt", 1, 1));
  EXPECT_EQ(Code(I2::Utils::CopyMissingFiles(P("src"), P("dst"), true)), EIO);
  EXPECT_EQ(Get(P("dst/a.txt")), "A");
  EXPECT_EQ(Get(P("dst/IdxProcLocks/x")), "lock");
  // Running again completes the copy.
  ASSERT_OK(I2::Utils::CopyMissingFiles(P("src"), P("dst"), true));
  EXPECT_EQ(Get(P("dst/sub/b.txt")), "B");
}

// ---------------------------------------------------------------------------
// safeRmDir, safeRename, safeRemove

TEST_F(FileOperationsTest, SafeRmDir) {
  // A directory that does not exist counts as success and causes no delay.
  ASSERT_OK(I2::Utils::safeRmDir(P("nothing").c_str(), true, true));
  EXPECT_TRUE(m_clock.Sleeps().empty());

  MakeTree();
  ZoFileFaults::Add(Fail(Op::kRmdir, "*/src", 1, 1));
  // With the retry flag false, the first rmdir failure is returned at once without sleeping.
  EXPECT_EQ(Code(I2::Utils::safeRmDir(P("src").c_str(), true, false)), EIO);
  EXPECT_TRUE(m_clock.Sleeps().empty());
  EXPECT_TRUE(Exists(P("src")));

  ZoFileFaults::Clear();
  ZoFileFaults::Add(Fail(Op::kRmdir, "*/src", 1, 1));
  // With retry, one 200 delay comes before the second rmdir, and that one succeeds.
  ASSERT_OK(I2::Utils::safeRmDir(P("src").c_str(), true, true));
  EXPECT_EQ(m_clock.Sleeps(), (std::vector<unsigned long>{200}));
  EXPECT_FALSE(Exists(P("src")));

  // Without recursion a directory that is not empty stays.
  MakeDir("full");
  File("full/x", "x");
  // Without recursion, rmdir of a non-empty directory fails and its contents stay.
  EXPECT_TRUE(I2::Utils::safeRmDir(P("full").c_str(), false, false).IsError());
  EXPECT_TRUE(Exists(P("full/x")));
}

TEST_F(FileOperationsTest, SafeRename) {
  File("a", "A");
  ZoFileFaults::Add(Fail(Op::kRename, "*/a", 1, 1));
  // The first rename fails and the retry after 200 succeeds, so the caller sees success.
  ASSERT_OK(I2::Utils::safeRename(P("a").c_str(), P("b").c_str()));
  EXPECT_EQ(Get(P("b")), "A");
  EXPECT_EQ(m_clock.Sleeps(), (std::vector<unsigned long>{200}));

  // Both attempts fail: the errno of the second is reported.
  ZoFileFaults::Clear();
  ZoFileFaults::Add(Fail(Op::kRename, "*/b", 1, 1, EIO));
  ZoFileFaults::Add(Fail(Op::kRename, "*/b", 2, 1, EXDEV));
  // The code is always EINVAL. Only the message tells the EIO of the first attempt from the EXDEV
  // of the second.
  const CZoError error = I2::Utils::safeRename(P("b").c_str(), P("c").c_str());
  EXPECT_EQ(Code(error), EINVAL);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Failed to rename file name [" + P("b") + "] to [" + P("c") + "], errno [18]");
  EXPECT_EQ(Get(P("b")), "A");
}

TEST_F(FileOperationsTest, SafeRemove) {
  File("f", "x");
  // A plain file is removed by the first attempt, so no delay is recorded.
  ASSERT_OK(I2::Utils::safeRemove(P("f").c_str()));
  EXPECT_FALSE(Exists(P("f")));
  EXPECT_TRUE(m_clock.Sleeps().empty());

  // An empty directory goes on the second attempt.
  MakeDir("d");
  // Removing a directory first fails as a file, then after a 200 delay it is removed as a
  // directory.
  ASSERT_OK(I2::Utils::safeRemove(P("d").c_str()));
  EXPECT_FALSE(Exists(P("d")));
  EXPECT_EQ(m_clock.Sleeps(), (std::vector<unsigned long>{200}));

  // A file that cannot be removed: the directory removal's error.
  File("g", "x");
  ZoFileFaults::Add(Fail(Op::kUnlink, "*/g", 1, 1));
  // When unlink fails, the directory removal tried next fails with ENOTDIR on the plain file, and
  // that error is returned.
  EXPECT_EQ(Code(I2::Utils::safeRemove(P("g").c_str())), ENOTDIR);
  EXPECT_TRUE(Exists(P("g")));
}

// ---------------------------------------------------------------------------
// TryToOpenFile

TEST_F(FileOperationsTest, TryToOpenFileMissingFailsAtOnce) {
  CZoFile file;
  // ENOENT on the first attempt is returned at once, even with 5 retries, with no sleep and no log
  // line. With write set, a missing parent directory gives the same result.
  EXPECT_EQ(Code(I2::Utils::TryToOpenFile(file, P("missing"), false, 5)), ENOENT);
  EXPECT_EQ(Code(I2::Utils::TryToOpenFile(file, P("nodir/f"), true, 5)), ENOENT);
  EXPECT_TRUE(m_clock.Sleeps().empty());
  EXPECT_TRUE(m_log->Records().empty());
}

TEST_F(FileOperationsTest, TryToOpenFileWritesOwnerOnlyAndTruncates) {
  File("f", "old content");
  ASSERT_EQ(::chmod(P("f").c_str(), 0644), 0);
  CZoFile file;
  // Opening for write truncates an existing file, so writing "new" over "old content" leaves only
  // "new".
  ASSERT_OK(I2::Utils::TryToOpenFile(file, P("f"), true, 0));
  ASSERT_OK(file.Write("new", 3));
  ASSERT_OK(file.Close());
  EXPECT_EQ(Get(P("f")), "new");

  ASSERT_OK(I2::Utils::TryToOpenFile(file, P("created"), true, 0));
  ASSERT_OK(file.Close());
  // A file created by a write open gets mode 0600.
  EXPECT_EQ(Perms(P("created")), 0600);

  ASSERT_OK(I2::Utils::TryToOpenFile(file, P("f"), false, 0));
  char buffer[8];
  // Opening for read gives a handle that refuses writes with EBADF.
  EXPECT_EQ(Code(file.Write("x", 1)), EBADF);  // read-only
  ASSERT_OK(file.Read(buffer, 3));
}

TEST_F(FileOperationsTest, TryToOpenFileRetries) {
  File("f", "x");
  struct Case {
    const char* name;
    int retries;
    unsigned failures;  // failing opens before the real ones; 0 = every one
    unsigned attempts;
    int code;  // of the result
  };
  // The number of attempts is 1 plus retries, with negative retries counted as 0. So 3 retries
  // with every open failing gives 4 attempts, and one failure with 3 retries gives 2.
  const Case cases[] = {
      {"persistent failure", 3, 0, 4, EACCES},
      {"second attempt works", 3, 1, 2, 0},
      {"no retries", 0, 0, 1, EACCES},
      {"negative retries", -2, 0, 1, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoFileFaults::Clear();
    m_log->Clear();
    // Delays build up across cases, so each case compares the growth of the list, not the whole
    // list.
    const std::vector<unsigned long> sleptBefore = m_clock.Sleeps();
    // Seen counts every matching open, whether it failed or not, so it equals the number of
    // attempts.
    const int rule = ZoFileFaults::Add(Fail(Op::kOpen, "*/f", 1, c.failures, EACCES));
    CZoFile file;
    const CZoError error = I2::Utils::TryToOpenFile(file, P("f"), false, c.retries);
    EXPECT_EQ(Code(error), c.code);
    EXPECT_EQ(ZoFileFaults::Seen(rule), c.attempts);
    // Each retry adds one delay and one level-1 log line, and the final failure adds neither.
    const size_t retried = c.attempts - 1;
    EXPECT_EQ(m_clock.Sleeps().size() - sleptBefore.size(), retried);
    const auto records = m_log->Records();
    ASSERT_EQ(records.size(), retried);
    for (const auto& record : records) {
      EXPECT_EQ(record.level, 1);
      EXPECT_EQ(record.message.rfind("Opening the file [" + P("f") + "] failed with error [", 0),
                0u);
      EXPECT_NE(record.message.find("], retrying again"), std::string::npos);
    }
    EXPECT_EQ(file.IsValid(), c.code == 0);
  }

  // A missing file on a retry is retried like any other failure.
  ZoFileFaults::Clear();
  // The injected EACCES makes the first attempt fail. The two retries then meet the real ENOENT
  // and still retry, giving 3 attempts, and ENOENT is returned.
  const int rule = ZoFileFaults::Add(Fail(Op::kOpen, "*/gone", 1, 1, EACCES));
  CZoFile file;
  EXPECT_EQ(Code(I2::Utils::TryToOpenFile(file, P("gone"), false, 2)), ENOENT);
  EXPECT_EQ(ZoFileFaults::Seen(rule), 3u);
}

}  // namespace
