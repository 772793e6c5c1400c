/*
 * Tests StreamDirectory, which keeps base/<stream> with a StreamDir.info that lists components and
 * afile numbers, plus one view/component subdirectory per component holding numbered .al logs and
 * a Stream.cmt counter. Every test calls Initialize first, then logs commands through LogCommand
 * or LogAfileCommand. CloseAllOpenLogsAndCommit closes the open logs and writes each component's
 * count. The fixture reads the side files straight from disk with the lockers, so checks see what
 * was written rather than the object's memory. The last tests cover the per-component lock held
 * between objects and concurrent appends to StreamDir.info.
 */
#include "actionlog/StreamDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "actionlog/StreamCommitFileLocker.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using namespace altest;
using I2::StreamDirectory;
using I2::ViewComponentLog_t;

class StreamDirectoryTest : public idxtest::PlatformTest {
 protected:
  std::string base() const { return root() + "/base"; }
  std::string streamDir() const { return base() + "/s1"; }
  // Reads StreamDir.info with its own locker. A failed read is recorded as a test failure, but a
  // default info is still returned.
  Indexing::StreamDirInfo DirInfo() {
    Indexing::StreamDirInfo info;
    I2::StreamDirInfoFileLocker locker;
    EXPECT_OK(locker.read(streamDir(), info));
    return info;
  }
  // The log count stored in one component's Stream.cmt under streamDir()/view/component.
  int64_t CommittedLogs(const std::string& view, const std::string& component) {
    Indexing::StreamFilesCount record;
    I2::StreamCommitFileLocker locker;
    EXPECT_OK(locker.read(streamDir() + "/" + view + "/" + component, record));
    return record.logCount();
  }
  // Logs command number into view/component with no first command and ignores the full flag. If
  // name is given, it receives the log name that LogCommand reports.
  CZoError Log(StreamDirectory& d, const std::string& view, const std::string& component,
               int64_t number, std::string* name = nullptr) {
    IdxMetadata::IdxDbInfo db = MakeDb(view, component);
    Indexing::IdxCommand cmd = MakeCommand(number);
    bool full = false;
    std::string logName;
    CZoError error = d.LogCommand(db, cmd, nullptr, full, logName);
    if (name) *name = logName;
    return error;
  }
  // Flattens logs into view/component:logName strings, so a whole list, order included, can be
  // compared with one EXPECT_EQ.
  static std::vector<std::string> Keys(const std::vector<ViewComponentLog_t>& logs) {
    std::vector<std::string> out;
    for (const auto& l : logs) {
      out.push_back(l.viewComponent.view + "/" + l.viewComponent.component + ":" + l.logName);
    }
    return out;
  }
};

TEST_F(StreamDirectoryTest, InitializeWritesStreamDirInfoOnce) {
  // Flag 2 must be stored as streamFlag 1, and flag 0 as no flag at all. The directory is removed
  // between rounds, so each round writes a fresh StreamDir.info.
  for (int64_t flags : {0, 2}) {
    SCOPED_TRACE(flags);
    (void)CZoDirectory::Remove(base().c_str(), true);  // absent on the first round
    StreamDirectory d;
    Indexing::StreamInfo info = MakeStreamInfo("s1");
    info.setStreamFlags(flags);
    ASSERT_OK(d.Initialize(base(), info, 1000));
    EXPECT_EQ(DirInfo().hasStreamFlag(), flags == 2);
    if (flags == 2) {
      EXPECT_EQ(DirInfo().streamFlag(), 1);
    }
  }
  // Again over the existing directory with another flag: the file stays.
  const std::string before = ReadBytes(streamDir() + "/StreamDir.info");
  StreamDirectory again;
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(again.Initialize(base(), info, 1000));
  EXPECT_EQ(ReadBytes(streamDir() + "/StreamDir.info"), before);
  // A look at the file that fails is no proof that it is absent: the
  // stream's list of components is never replaced on it.
  {
    ZoFileFaults::Scope faults;
    // The stat of StreamDir.info fails with EIO. Initialize must return that error rather than
    // treat the file as absent and write a new list over it.
    ZoFileFaults::FailCalls(ZoFileFaults::Op::kStat, "*StreamDir.info*", EIO, 1);
    StreamDirectory blind;
    EXPECT_TRUE(blind.Initialize(base(), info, 1000).IsError());
  }
  EXPECT_EQ(ReadBytes(streamDir() + "/StreamDir.info"), before);
}

TEST_F(StreamDirectoryTest, HostileNamesAreRefused) {
  // The empty name, ".", ".." and a name containing a slash would put the stream directory
  // somewhere other than a single entry under base, so Initialize refuses each with errno 22.
  for (const char* stream : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(stream);
    StreamDirectory d;
    Indexing::StreamInfo info = MakeStreamInfo(stream);
    CZoError error = d.Initialize(base(), info, 1000);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  }
  StreamDirectory d;
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(d.Initialize(base(), info, 1000));
  // Dot segments, empty parts and an embedded NUL. LogCommand and SetCommitedLogCount must each
  // refuse every pair with 22.
  const std::pair<std::string, std::string> names[] = {
      {"..", "c"}, {"v", ".."}, {"v/../..", "c"},
      {"v", ""},   {"", "c"},   {"v", std::string("a\0b", 3)}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.first + "|" + n.second);
    EXPECT_EQ(FXErrorUtil::GetErrNo(Log(d, n.first, n.second, 1)), 22);
    IdxMetadata::IdxDbInfo db = MakeDb(n.first, n.second);
    EXPECT_EQ(FXErrorUtil::GetErrNo(d.SetCommitedLogCount(db, 3)), 22);
  }
  // Nothing was created where a ".." would have led, in base or in root, and no component reached
  // StreamDir.info.
  EXPECT_FALSE(CZoPath::Exists((base() + "/c").c_str()));
  EXPECT_FALSE(CZoPath::Exists((root() + "/c").c_str()));
  EXPECT_TRUE(DirInfo().viewComponentIds().empty());
}

TEST_F(StreamDirectoryTest, FirstCommandOnlyForANewComponent) {
  StreamDirectory d;
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(d.Initialize(base(), info, 1000));
  IdxMetadata::IdxDbInfo db = MakeDb("v", "c");
  Indexing::IdxCommand first = MakeCommand(100);
  Indexing::IdxCommand cmd = MakeCommand(1);
  bool full = false;
  std::string name;
  // first goes with both calls, yet the count of 3 below shows it was logged once, next to cmd and
  // cmd2, and not again on the second call.
  ASSERT_OK(d.LogCommand(db, cmd, &first, full, name));
  EXPECT_EQ(name, "00000000.al");  // still buffered
  Indexing::IdxCommand cmd2 = MakeCommand(2);
  ASSERT_OK(d.LogCommand(db, cmd2, &first, full, name));
  std::vector<ViewComponentLog_t> closed;
  ASSERT_OK(d.CloseAllOpenLogsAndCommit(closed));
  // The open log was reported as 00000000.al, and the closed entry is listed as 00000001.al.
  EXPECT_EQ(Keys(closed), std::vector<std::string>{"v/c:00000001.al"});
  EXPECT_EQ(d.FindWriter(I2::ViewComponent_t("v", "c"))->GetCommandCount(), 3u);
  EXPECT_EQ(DirInfo().viewComponentIds(), std::vector<std::string>{"v*c"});
  // The header names the component.
  CZoFile file;
  ASSERT_OK(file.Open((streamDir() + "/v/c/00000001.al").c_str(), CZoFile::kReadOnly, 0));
  // Skips the first 40 bytes of the log to reach its header record.
  ASSERT_OK(file.Seek(40, CZoFile::kFromStart));
  CNMessageBaseFileHandler reader(&file);
  std::unique_ptr<CNMessageBase> record;
  ASSERT_EQ(reader.GetObjectFromFile(record), 0);
  const auto& header = static_cast<const Indexing::LogHeader&>(*record);
  EXPECT_EQ(header.findStreamInfo()->findDbInfo()->componentName(), "c");
  EXPECT_EQ(header.findStreamInfo()->streamName(), "s1");
}

TEST_F(StreamDirectoryTest, AfileCommandsAndKeyOrder) {
  StreamDirectory d;
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(d.Initialize(base(), info, 1000));
  Indexing::IdxCommand afile;
  afile.setCmdType(4);
  afile.afileInfo().setAfileNumber(9);
  // With false, the afile command creates and registers default/default but stores no afile
  // number. With true, as below, each call appends 9, so the list keeps duplicates.
  ASSERT_OK(d.LogAfileCommand(afile, false));
  EXPECT_TRUE(CZoPath::IsDirectory((streamDir() + "/default/default").c_str()));
  EXPECT_EQ(DirInfo().viewComponentIds(), std::vector<std::string>{"default*default"});
  EXPECT_TRUE(DirInfo().afileNumbers().empty());
  ASSERT_OK(Log(d, "B", "x", 1));
  ASSERT_OK(Log(d, "A", "y", 2));
  ASSERT_OK(Log(d, "A", "b", 3));
  ASSERT_OK(d.LogAfileCommand(afile, true));
  ASSERT_OK(d.LogAfileCommand(afile, true));
  EXPECT_EQ(DirInfo().afileNumbers(), (std::vector<uint32_t>{9, 9}));
  std::vector<ViewComponentLog_t> listed;
  ASSERT_OK(d.GetLastGeneratedLogs(listed));
  // Open logs are listed sorted by view and then component, not in logging order: B/x was logged
  // first.
  EXPECT_EQ(Keys(listed),
            (std::vector<std::string>{"A/b:00000000.al", "A/y:00000000.al", "B/x:00000000.al",
                                      "default/default:00000000.al"}));
  // closed already holds an entry, and the call appends after it rather than clearing the vector.
  std::vector<ViewComponentLog_t> closed{ViewComponentLog_t(I2::ViewComponent_t("z", "z"), "old")};
  ASSERT_OK(d.CloseAllOpenLogsAndCommit(closed));
  EXPECT_EQ(Keys(closed),
            (std::vector<std::string>{"z/z:old", "A/b:00000001.al", "A/y:00000001.al",
                                      "B/x:00000001.al", "default/default:00000001.al"}));
  // Nothing open now: an empty list, and every counter is written again.
  ASSERT_OK(CZoFile::Delete((streamDir() + "/A/b/Stream.cmt").c_str()));
  std::vector<ViewComponentLog_t> none;
  ASSERT_OK(d.CloseAllOpenLogsAndCommit(none));
  EXPECT_TRUE(none.empty());
  // A/b's Stream.cmt was deleted, so reading 1 proves that the close with nothing open still
  // rewrote the counter.
  EXPECT_EQ(CommittedLogs("A", "b"), 1);
}

TEST_F(StreamDirectoryTest, OneFailingComponentDoesNotStopTheOthers) {
  StreamDirectory d;
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(d.Initialize(base(), info, 1000));
  for (const char* view : {"A", "B", "C"}) ASSERT_OK(Log(d, view, "c", 1));
  ZoFileFaults::Scope faults;
  // Only the open of B/c's next log fails.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kOpen, "*/B/c/00000001.al");
  std::vector<ViewComponentLog_t> closed;
  // The error is returned, yet A and C are closed, listed and committed, while B's counter stays
  // 0.
  CZoError error = d.CloseAllOpenLogsAndCommit(closed);
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(Keys(closed), (std::vector<std::string>{"A/c:00000001.al", "C/c:00000001.al"}));
  EXPECT_EQ(CommittedLogs("A", "c"), 1);
  EXPECT_EQ(CommittedLogs("B", "c"), 0);
  EXPECT_EQ(CommittedLogs("C", "c"), 1);
}

TEST_F(StreamDirectoryTest, CommittedCounts) {
  StreamDirectory d;
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(d.Initialize(base(), info, 1000));
  ASSERT_OK(Log(d, "v", "c", 1));
  IdxMetadata::IdxDbInfo known = MakeDb("v", "c");
  ASSERT_OK(d.SetCommitedLogCount(known, 5));
  // The same object that set the count returns it.
  EXPECT_EQ(d.GetCommitedLogCount(known), 5u);
  // Another object has not met the component: 0 whatever the file says.
  StreamDirectory other;
  ASSERT_OK(other.Initialize(base(), info, 1000));
  EXPECT_EQ(other.GetCommitedLogCount(known), 0u);
  // A new component whose directory is missing: the open error, nothing kept.
  const std::string before = ReadBytes(streamDir() + "/StreamDir.info");
  IdxMetadata::IdxDbInfo missing = MakeDb("w", "c");
  // w/c has no directory, so writing its Stream.cmt fails with errno 2. The component is then
  // neither tracked nor added to StreamDir.info.
  CZoError error = d.SetCommitedLogCount(missing, 3);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  EXPECT_EQ(d.FindWriter(I2::ViewComponent_t("w", "c")), nullptr);
  EXPECT_EQ(ReadBytes(streamDir() + "/StreamDir.info"), before);
  // Its directory made by someone else: the component is taken in.
  ASSERT_OK(CZoDirectory::Create((streamDir() + "/w/c").c_str(), true));
  ASSERT_OK(d.SetCommitedLogCount(missing, 3));
  EXPECT_EQ(CommittedLogs("w", "c"), 3);
}

TEST_F(StreamDirectoryTest, ReopenedStreamContinuesTheNumbers) {
  {
    StreamDirectory d;
    Indexing::StreamInfo info = MakeStreamInfo("s1");
    ASSERT_OK(d.Initialize(base(), info, 1000));
    ASSERT_OK(Log(d, "v", "c", 1));
    std::vector<ViewComponentLog_t> closed;
    ASSERT_OK(d.CloseAllOpenLogsAndCommit(closed));
  }
  StreamDirectory d;
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(d.Initialize(base(), info, 1000));
  ASSERT_OK(Log(d, "v", "c", 2));
  std::vector<ViewComponentLog_t> closed;
  ASSERT_OK(d.CloseAllOpenLogsAndCommit(closed));
  // The reopened stream continues from the numbers on disk: its log is 00000002.al, not
  // 00000001.al again.
  EXPECT_EQ(Keys(closed), std::vector<std::string>{"v/c:00000002.al"});
  // Each object added v*c when it first met the component, so the list holds it twice.
  EXPECT_EQ(DirInfo().viewComponentIds(), (std::vector<std::string>{"v*c", "v*c"}));
}

// A component's writer holds its lock for the directory object's whole
// life, idle or not: a second object on the same stream, in this process
// too, gets 11 for that component (others are free) until the first object
// is gone, committed or not.
TEST_F(StreamDirectoryTest, SecondObjectOnAStreamWaitsForTheFirstToGo) {
  auto first = std::make_unique<StreamDirectory>();
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  ASSERT_OK(first->Initialize(base(), info, 1000));
  ASSERT_OK(Log(*first, "v", "c", 1));
  std::vector<ViewComponentLog_t> closed;
  ASSERT_OK(first->CloseAllOpenLogsAndCommit(closed));  // idle from here on
  StreamDirectory second;
  ASSERT_OK(second.Initialize(base(), info, 1000));
  const CZoError error = Log(second, "v", "c", 2);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 11) << error.AsString();
  ASSERT_OK(Log(second, "v", "other", 3));
  // Destroying first releases v/c. The retry of command 2 then succeeds, and the commit counts two
  // logs: one from first and one from second.
  first.reset();
  ASSERT_OK(Log(second, "v", "c", 2));
  ASSERT_OK(second.CloseAllOpenLogsAndCommit(closed));
  EXPECT_EQ(CommittedLogs("v", "c"), 2);
}

// Threads of one process appending to one StreamDir.info under their own
// lockers lose no entry.
TEST_F(StreamDirectoryTest, StressSixteenThreadsAppendToOneStreamDirInfo) {
  Indexing::StreamInfo info = MakeStreamInfo("s1");
  {
    // One object creates the directory and StreamDir.info before the threads start, so every
    // thread initializes over an existing stream.
    StreamDirectory d;
    ASSERT_OK(d.Initialize(base(), info, 1000));
  }
  constexpr int kThreads = 16;
  constexpr int kEach = 6;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own failures slot, and the slots are read only after join, so
    // they need no lock.
    threads.emplace_back([&, t] {
      StreamDirectory d;
      Indexing::StreamInfo mine = info;
      if (d.Initialize(base(), mine, 1000).IsError()) ++failures[t];
      for (int i = 0; i < kEach; ++i) {
        // t*1000+i is distinct for every t below 16 and i below 6, so after sorting, any lost
        // append shows up as a mismatch and no duplicate can hide it.
        if (d.AddNewAfile(static_cast<uint32_t>(t * 1000 + i)).IsError()) ++failures[t];
        if (d.AddNewViewComponent("v" + std::to_string(t) + "*" + std::to_string(i)).IsError()) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);
  Indexing::StreamDirInfo result = DirInfo();
  std::vector<uint32_t> afiles = result.afileNumbers();
  std::sort(afiles.begin(), afiles.end());
  std::vector<uint32_t> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) expected.push_back(static_cast<uint32_t>(t * 1000 + i));
  }
  EXPECT_EQ(afiles, expected);
  // Only the number of view-component ids is checked: 16*6 = 96.
  EXPECT_EQ(result.viewComponentIds().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
