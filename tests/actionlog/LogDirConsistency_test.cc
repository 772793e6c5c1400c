/*
 * Checks isLogDirConsistent, which reads a job's Job.cmt and compares its recorded afile ctime
 * with an expected value unless a waiver is set. For each stream entry it then validates that
 * component's committed action logs from 00000001.al up to the recorded count. The fixture creates
 * the job directory, writes job commits through JobCommit's XML dump and produces real logs with
 * StreamDirectory, so tests can delete or add log files and see which one the check names. It also
 * tests validateCommittedLogs' 64-bit walk directly, and isDBCorrupted.
 */
#include "actionlog/LogDirConsistency.h"

#include <gtest/gtest.h>

#include "actionlog/ActionLogFormat.h"
#include "actionlog/ActionLogValidator.h"
#include "actionlog/StreamDirectory.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using namespace altest;
using I2::Utils::isLogDirConsistent;

class LogDirConsistencyTest : public idxtest::PlatformTest {
 protected:
  std::string jobDir() const { return root() + "/J1"; }
  void SetUp() override {
    PlatformTest::SetUp();
    // Each test gets an empty job directory J1 under its own root.
    ASSERT_OK(CZoDirectory::Create(jobDir().c_str(), true));
  }
  void WriteJobCommit(Indexing::JobCommit& commit) {
    CZoFile file;
    ASSERT_OK(file.Open((jobDir() + "/Job.cmt").c_str(), "w"));
    ASSERT_EQ(commit.dumpXmlToFile(file), 0);
    ASSERT_OK(file.Close());
  }
  static void AddEntry(Indexing::JobCommit& commit, const std::string& stream,
                       const std::string& view, const std::string& component, int64_t logs) {
    // Each entry names a stream, a view and a component, whose logs sit at
    // J1/stream/view/component, together with the number of logs committed there.
    Indexing::StreamFilesCount& entry = commit.mutableStreams().appendNew();
    entry.setStreamName(stream);
    entry.setViewName(view);
    entry.setComponentName(component);
    entry.setLogCount(logs);
  }
  // Three closed, committed logs of s1/v/c written by the library.
  void WriteLogs() {
    I2::StreamDirectory d;
    Indexing::StreamInfo info = MakeStreamInfo("s1");
    // With 10 commands to a log, the 30 commands below fill logs 00000001.al through 00000003.al.
    ASSERT_OK(d.Initialize(jobDir(), info, 10));
    IdxMetadata::IdxDbInfo db = MakeDb("v", "c");
    for (int i = 0; i < 30; ++i) {
      Indexing::IdxCommand cmd = MakeCommand(i);
      bool full = false;
      std::string name;
      ASSERT_OK(d.LogCommand(db, cmd, nullptr, full, name));
    }
    std::vector<I2::ViewComponentLog_t> closed;
    ASSERT_OK(d.CloseAllOpenLogsAndCommit(closed));
  }
};

TEST_F(LogDirConsistencyTest, EmptyListWithMatchingCtime) {
  Indexing::JobCommit commit;
  commit.setAfileCtime(1234);
  WriteJobCommit(commit);
  bool waived = true;
  // The flag starts true, so reading false shows the call writes it when no waiver applies; the
  // three-argument overload gives the same result.
  EXPECT_OK(isLogDirConsistent(root(), "J1", 1234, waived));
  EXPECT_FALSE(waived);
  EXPECT_OK(isLogDirConsistent(root(), "J1", 1234));
}

TEST_F(LogDirConsistencyTest, CtimeWaivers) {
  struct Case {
    int64_t a, b;
    bool ok;
  };
  // Either waiver field, when non-zero, skips the ctime comparison; with both at zero the
  // comparison runs.
  for (const Case& c : {Case{0, 0, false}, Case{1, 0, true}, Case{0, 7, true}}) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
    Indexing::JobCommit commit;
    commit.setAfileCtime(99);
    commit.setWaiveCtimeCheckA(c.a);
    commit.setWaiveCtimeCheckB(c.b);
    WriteJobCommit(commit);
    // The flag starts opposite to the expected result, so each case shows that the call wrote it.
    bool waived = !c.ok;
    // The low 32 bits of 0xFFFFFFFF00000063 are 99, the recorded ctime, yet the check fails. The
    // comparison therefore uses all 64 bits, and the message prints the value as
    // 18446744069414584419.
    CZoError error = isLogDirConsistent(root(), "J1", 0xFFFFFFFF00000063ull, waived);
    EXPECT_EQ(waived, c.ok);
    if (c.ok) {
      EXPECT_OK(error);
    } else {
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
      EXPECT_EQ(FXErrorUtil::GetMessage(error),
                "Expected afile ctime [18446744069414584419]. Wrong ctime [99] recorded in "
                "jobcommit.");
    }
  }
}

TEST_F(LogDirConsistencyTest, WriterJobPassesAndFirstMissingLogIsNamed) {
  WriteLogs();
  Indexing::JobCommit commit;
  AddEntry(commit, "s0", "nothing", "here", 0);  // needs no directory
  AddEntry(commit, "s1", "v", "c", 3);
  WriteJobCommit(commit);
  EXPECT_OK(isLogDirConsistent(root(), "J1", 0));
  // With logs 2 and 3 gone, the error is ENOENT and names 00000002.al, the first missing log in
  // order.
  ASSERT_OK(CZoFile::Delete((jobDir() + "/s1/v/c/00000002.al").c_str()));
  ASSERT_OK(CZoFile::Delete((jobDir() + "/s1/v/c/00000003.al").c_str()));
  CZoError error = isLogDirConsistent(root(), "J1", 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  EXPECT_NE(error.AsString().find("00000002.al"), std::string::npos) << error.AsString();
}

TEST_F(LogDirConsistencyTest, FourthLogIsNotLookedAtAndNegativeCountValidatesNothing) {
  WriteLogs();
  // A log numbered past the committed count is not opened, so its junk content passes.
  WriteBytes(jobDir() + "/s1/v/c/00000004.al", "junk");
  Indexing::JobCommit commit;
  AddEntry(commit, "s1", "v", "c", 3);
  // A negative count validates nothing, even for a component whose directory does not exist.
  AddEntry(commit, "s1", "v", "missing", -5);
  WriteJobCommit(commit);
  EXPECT_OK(isLogDirConsistent(root(), "J1", 0));
}

TEST_F(LogDirConsistencyTest, BadJobCommitAndHostileNames) {
  bool waived = false;
  // With no Job.cmt at all the error is errno 2.
  CZoError error = isLogDirConsistent(root(), "J1", 0, waived);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  // Truncated XML fails to parse and is reported with the file's full path.
  WriteBytes(jobDir() + "/Job.cmt", "<record");
  error = isLogDirConsistent(root(), "J1", 0, waived);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Failed to read job commit xml for [" + jobDir() + "/Job.cmt]");
  // A view name that is the parent directory, contains a separator or is empty is refused with
  // errno 22.
  for (const char* bad : {"..", "a/b", ""}) {
    SCOPED_TRACE(bad);
    Indexing::JobCommit commit;
    AddEntry(commit, "s1", bad, "c", 1);
    WriteJobCommit(commit);
    EXPECT_EQ(FXErrorUtil::GetErrNo(isLogDirConsistent(root(), "J1", 0)), 22);
  }
}

TEST_F(LogDirConsistencyTest, CountBeyond32BitsEndsAtTheFirstMissingLog) {
  WriteLogs();
  Indexing::JobCommit commit;
  // Cut to 32 bits, the count 0x100000002 would be 2, and logs 1 and 2 exist. Naming 00000004.al,
  // the first missing log after 1 to 3, shows the full count is used.
  AddEntry(commit, "s1", "v", "c", 0x100000002LL);
  WriteJobCommit(commit);
  CZoError error = isLogDirConsistent(root(), "J1", 0);
  EXPECT_NE(error.AsString().find("00000004.al"), std::string::npos) << error.AsString();
}

// The walk over a component's logs counts in 64 bits: across 2^32 it goes
// on to "4294967296.al" and ends at the count, where a 32-bit counter would
// wrap to log 0 (or never end).
TEST_F(LogDirConsistencyTest, LogCounterCrossesThe32BitBoundary) {
  WriteLogs();
  const std::string component = jobDir() + "/s1/v/c";
  const std::string log = ReadBytes(component + "/00000001.al");
  // Copies of a valid log are placed around 2^32; numbers wider than 8 digits use their full
  // width.
  for (const char* name : {"4294967294.al", "4294967295.al", "4294967296.al", "4294967297.al"}) {
    WriteBytes(component + "/" + name, log);
  }
  I2::ActionLogValidator validator;
  // Walks logs 4294967294 through 4294967297.
  EXPECT_OK(I2::Utils::validateCommittedLogs(validator, component, 0xFFFFFFFEull, 0x100000001LL));
  ASSERT_OK(CZoFile::Delete((component + "/4294967296.al").c_str()));
  CZoError error =
      I2::Utils::validateCommittedLogs(validator, component, 0xFFFFFFFEull, 0x100000001LL);
  EXPECT_NE(error.AsString().find("/4294967296.al]"), std::string::npos) << error.AsString();
  // With the first log above the last, there is nothing to walk and the call succeeds.
  EXPECT_OK(I2::Utils::validateCommittedLogs(validator, component, 1, 0));
}

TEST_F(LogDirConsistencyTest, DatabaseIsNeverReportedCorrupted) {
  // Every path tried, including an empty or missing one, reports success and not corrupted.
  for (const char* path : {"", "/no/such/db", "/"}) {
    bool corrupted = true;
    EXPECT_OK(I2::Utils::isDBCorrupted(path, corrupted));
    EXPECT_FALSE(corrupted);
  }
}

}  // namespace
