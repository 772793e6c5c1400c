#include "actionlog/ActionLogWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "Utils/IdxNames.h"
#include "actionlog/ActionLogValidator.h"
#include "actionlog/StreamCommitFileLocker.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/InChild.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"
#include "tools/idx-actionlog/SampleCommands.h"

namespace {

using namespace altest;
using I2::ActionLogWriter;

class ActionLogWriterTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    dir = root() + "/comp";
    ASSERT_OK(CZoDirectory::Create(dir.c_str(), true));
  }
  CZoError Init(ActionLogWriter& writer, size_t max) {
    Indexing::LogHeader header = MakeHeader();
    return writer.Initialize(max, dir, "", "", header);
  }
  CZoError LogN(ActionLogWriter& writer, int from, int count, bool closeIfFull = true) {
    for (int i = from; i < from + count; ++i) {
      Indexing::IdxCommand cmd = MakeCommand(i);
      bool full = false;
      CZoError error = writer.LogCommand(cmd, full, closeIfFull);
      if (error.IsError()) return error;
    }
    return CZoError::Success();
  }
  // Starts over in an empty directory: initializes `writer` and logs
  // `count` commands.
  CZoError StartOverAndLog(ActionLogWriter& writer, size_t max, int count) {
    CZoError error = CZoDirectory::Remove(dir.c_str(), true);
    if (!error.IsError()) error = CZoDirectory::Create(dir.c_str(), true);
    if (!error.IsError()) error = Init(writer, max);
    if (!error.IsError()) error = LogN(writer, 0, count);
    return error;
  }
  // Initializes `writer`, logs `count` commands and closes the log.
  CZoError InitLogAndClose(ActionLogWriter& writer, size_t max, int count) {
    CZoError error = Init(writer, max);
    if (!error.IsError()) error = LogN(writer, 0, count);
    bool closed = false;
    if (!error.IsError()) error = writer.CloseLog(closed);
    return error;
  }
  bool Exists(const std::string& name) const { return CZoPath::Exists((dir + "/" + name).c_str()); }
  std::vector<std::string> SetAsideFiles() const {
    std::vector<std::string> names;
    EXPECT_OK(I2::ListSetAsideFiles(dir, names));
    return names;
  }
  Indexing::StreamFilesCount Committed() {
    Indexing::StreamFilesCount record;
    I2::StreamCommitFileLocker locker;
    EXPECT_OK(locker.read(dir, record));
    return record;
  }
  void WriteCommitted(int64_t logCount, int64_t commands) {
    Indexing::StreamFilesCount record;
    record.setLogCount(logCount);
    record.setCommandCount(commands);
    I2::StreamCommitFileLocker locker;
    ASSERT_OK(locker.write(dir, record));
  }
  // Every later write to a log fails with ENOSPC (within a
  // ZoFileFaults::Scope); the rule's id.
  static int FailLogWrites() {
    return ZoFileFaults::FailCalls(ZoFileFaults::Op::kWrite, "*.al", ENOSPC, 0);
  }
  // Calls `visit` with each command list of a log, in order.
  template <typename Visit>
  void ForEachCommandList(const std::string& name, Visit visit) {
    CZoFile file;
    EXPECT_OK(file.Open((dir + "/" + name).c_str(), CZoFile::kReadOnly, 0));
    EXPECT_OK(file.Seek(40, CZoFile::kFromStart));
    CNMessageBaseFileHandler reader(&file);
    std::unique_ptr<CNMessageBase> record;
    while (reader.GetObjectFromFile(record) == 0) {
      if (record->getTag() != Indexing::IdxCommandList::kTag) continue;
      visit(static_cast<Indexing::IdxCommandList&>(*record));
    }
  }
  // Commands of a log in order (their inode numbers).
  std::vector<int64_t> LogCommands(const std::string& name) {
    std::vector<int64_t> out;
    ForEachCommandList(name, [&](Indexing::IdxCommandList& list) {
      for (const auto& cmd : list.commands()) out.push_back(cmd.findItem()->findFsItem()->inode());
    });
    return out;
  }
  // Commands per command list of a log, in order.
  std::vector<size_t> BatchSizes(const std::string& name) {
    std::vector<size_t> out;
    ForEachCommandList(
        name, [&](Indexing::IdxCommandList& list) { out.push_back(list.commands().size()); });
    return out;
  }
  std::string dir;
};

TEST_F(ActionLogWriterTest, NewComponentStartsAtLogOneAndCommitsZero) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  EXPECT_EQ(Committed().logCount(), 0);
  EXPECT_EQ(writer.GetCurrentLogfileName(), "00000000.al");
  ASSERT_OK(LogN(writer, 0, 10));
  bool closed = false;
  ASSERT_OK(writer.CloseLog(closed));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Exists("00000001.al"));
  EXPECT_EQ(Committed().logCount(), 0);  // closing never commits
  ASSERT_OK(writer.CommitLogCounter());
  EXPECT_EQ(Committed().logCount(), 1);
  EXPECT_EQ(Committed().commandCount(), 10);
  EXPECT_EQ(LogCommands("00000001.al"), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The 129th buffered command makes a batch and opens the log; batches
// reach the file in writes that end on a megabyte of the file, all of them
// by the close, and a writer dropped with its log open leaves them in the
// file too.
TEST_F(ActionLogWriterTest, BatchIsMadeAtThe129thCommand) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 100000));
  ASSERT_OK(LogN(writer, 0, 128));
  EXPECT_FALSE(Exists("00000001.al"));
  ASSERT_OK(LogN(writer, 128, 1));
  EXPECT_TRUE(Exists("00000001.al"));
  ASSERT_OK(LogN(writer, 129, 10));
  bool closed = false;
  ASSERT_OK(writer.CloseLog(closed));
  EXPECT_EQ(BatchSizes("00000001.al"), (std::vector<size_t>{129, 10}));
  EXPECT_EQ(LogCommands("00000001.al").size(), 139u);
}

// The file of an open log ends on a whole record after every batch (no
// write cut short: see LogCutInsideARecordIsReadToItsLastWholeRecord), while
// the batches still go out in large pieces (once a megabyte is kept, up to
// the last whole batch before the file's megabyte mark); a writer dropped
// with its log open leaves every batch in the file.
TEST_F(ActionLogWriterTest, OpenLogFileEndsOnAWholeRecordAfterEveryBatch) {
  const std::string path = dir + "/00000001.al";
  // The byte after the last whole frame from offset 40.
  auto wholeRecordsEnd = [&](const std::string& bytes) {
    size_t at = 40;
    while (at + 8 <= bytes.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
      if (ZoBytes::GetLittle32(p) != CNMessageBaseFileHandler::kFrameMarker) break;
      const size_t next = at + 8 + ZoBytes::GetLittle32(p + 4);
      if (next > bytes.size()) break;
      at = next;
    }
    return at;
  };
  int logged = 0;
  std::vector<uint64_t> sizes;
  {
    ActionLogWriter writer;
    ASSERT_OK(Init(writer, 1000000));
    while (sizes.size() < 3 && logged < 200000) {
      ASSERT_OK(LogN(writer, logged, 129));
      logged += 129;
      const std::string bytes = ReadBytes(path);
      ASSERT_EQ(wholeRecordsEnd(bytes), bytes.size()) << "after " << logged << " commands";
      if (sizes.empty() || bytes.size() != sizes.back()) sizes.push_back(bytes.size());
    }
    ASSERT_OK(LogN(writer, logged, 5));
  }
  // The header alone, then pieces of nearly a megabyte each.
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_LT(sizes[0], 4096u);
  EXPECT_GT(sizes[1], 900u * 1024);
  EXPECT_LE(sizes[1], 1u << 20);
  EXPECT_GT(sizes[2] - sizes[1], 900u * 1024);
  EXPECT_LE(sizes[2], 2u << 20);
  // Destroyed with the log open: every batch made is in the file.
  EXPECT_EQ(LogCommands("00000001.al").size(), static_cast<size_t>(logged));
}

TEST_F(ActionLogWriterTest, FullLogHoldsTheWholeLastBatch) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  ASSERT_OK(LogN(writer, 0, 1032));
  EXPECT_EQ(LogCommands("00000001.al").size(), 1032u);  // 8 batches of 129
  I2::ActionLogValidator validator;
  bool valid = false;
  std::string path = dir + "/00000001.al";
  EXPECT_OK(validator.isValid(path, valid));
  EXPECT_EQ(writer.GetLogNumber(), 1u);
}

TEST_F(ActionLogWriterTest, ZeroMaximumMakesOneLogPerCommand) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 0));
  for (int i = 0; i < 3; ++i) {
    Indexing::IdxCommand cmd = MakeCommand(i);
    bool full = false;
    ASSERT_OK(writer.LogCommand(cmd, full, true));
    EXPECT_TRUE(full);
  }
  for (const char* name : {"00000001.al", "00000002.al", "00000003.al"}) {
    EXPECT_EQ(LogCommands(name).size(), 1u) << name;
  }
}

// LogCommand buffers encoded commands rather than records; the logs must be
// byte for byte those of the same batches handed to Log(IdxCommandList&),
// which writes each list through the record handler.
TEST_F(ActionLogWriterTest, BufferedBatchesAreTheRecordHandlersBytes) {
  struct Case {
    size_t max;
    int commands;
    bool closeIfFull;
  };
  const Case cases[] = {{1000, 300, true}, {50, 120, true}, {0, 3, true}, {200, 450, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max) + " per log, " + std::to_string(c.commands));
    const std::string byCommand = root() + "/byCommand" + std::to_string(c.max);
    const std::string byList = root() + "/byList" + std::to_string(c.max);
    ASSERT_OK(CZoDirectory::Create(byCommand.c_str(), true));
    ASSERT_OK(CZoDirectory::Create(byList.c_str(), true));
    ActionLogWriter commandWriter;
    ActionLogWriter listWriter;
    Indexing::LogHeader header = MakeHeader();
    ASSERT_OK(commandWriter.Initialize(c.max, byCommand, "", "", header));
    ASSERT_OK(listWriter.Initialize(c.max, byList, "", "", header));
    Indexing::IdxCommandList list;
    for (int i = 0; i < c.commands; ++i) {
      Indexing::IdxCommand cmd;
      idxtool::MakeSampleCommand(static_cast<uint64_t>(i), cmd);
      bool full = false;
      ASSERT_OK(commandWriter.LogCommand(cmd, full, c.closeIfFull));
      list.mutableCommands().append(cmd);
      const size_t buffered = list.commands().size();
      if (buffered > I2::MAX_BUFFERED_COMMANDS || buffered >= c.max) {
        ASSERT_OK(listWriter.Log(list, full, c.closeIfFull));
      }
    }
    bool closed = false;
    ASSERT_OK(commandWriter.CloseLog(closed));
    if (!list.commands().empty()) {
      bool full = false;
      ASSERT_OK(listWriter.Log(list, full, false));
    }
    ASSERT_OK(listWriter.CloseLog(closed));
    ASSERT_EQ(commandWriter.GetLogNumber(), listWriter.GetLogNumber());
    ASSERT_GE(commandWriter.GetLogNumber(), 1u);
    for (uint32_t n = 1; n <= commandWriter.GetLogNumber(); ++n) {
      const std::string name = I2::Utils::makeLogfileName(n);
      const std::string bytes = ReadBytes(byCommand + "/" + name);
      ASSERT_GT(bytes.size(), 40u) << name;
      EXPECT_TRUE(bytes == ReadBytes(byList + "/" + name)) << name;
    }
  }
}

// The batch frame writes each command into the room it keeps and grows only
// when a command does not fit: through commands of very different sizes, a
// refused one and reuse after Clear, the finished frame is the record
// handler's frame of a list of the commands taken.
TEST_F(ActionLogWriterTest, BatchFrameHoldsTheListsFrameThroughAnySizes) {
  auto withPath = [](int64_t number, size_t pathBytes) {
    Indexing::IdxCommand cmd = MakeCommand(number);
    cmd.item().fsItem().setPath(std::string(pathBytes, 'p'));
    return cmd;
  };
  Indexing::IdxCommand tooDeep = MakeCommand(99);
  CNMessageBase* at = &tooDeep;
  for (int i = 0; i <= CNMessageBase::kMaxRecordDepth; ++i) {
    at = at->getObjectAccessor(1, 1, 0, 0x1, 20, 15, true);
  }
  const std::vector<std::vector<Indexing::IdxCommand>> batches = {
      {MakeCommand(1)},
      {withPath(2, 10), withPath(3, 200000), withPath(4, 3), tooDeep, withPath(5, 70)},
      {withPath(6, 5), withPath(7, 5)},
      {withPath(8, 500000)}};
  I2::CommandBatchFrame frame;
  for (size_t b = 0; b < batches.size(); ++b) {
    SCOPED_TRACE("batch " + std::to_string(b));
    Indexing::IdxCommandList list;
    for (const Indexing::IdxCommand& cmd : batches[b]) {
      if (&cmd == &batches[1][3]) {
        EXPECT_EQ(kCNErrTooDeep, frame.Append(cmd));
        continue;
      }
      ASSERT_EQ(kCNOk, frame.Append(cmd));
      list.mutableCommands().append(cmd);
    }
    EXPECT_EQ(list.commands().size(), frame.size());
    const char* data = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(kCNOk, frame.Finish(data, bytes));
    EXPECT_TRUE(std::string(data, bytes) == Frame(list));
    frame.Clear();
    EXPECT_TRUE(frame.empty());
  }
}

TEST_F(ActionLogWriterTest, HeaderWithoutStreamInfoFailsTheCheckAtClose) {
  ActionLogWriter writer;
  Indexing::LogHeader bare;
  ASSERT_OK(writer.Initialize(1000, dir, "", "", bare));
  ASSERT_OK(LogN(writer, 0, 5));
  bool closed = false;
  CZoError error = writer.CloseLog(closed);
  ASSERT_TRUE(error.IsError());
  EXPECT_TRUE(closed);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("missing stream info"), std::string::npos);
  EXPECT_FALSE(Exists("00000001.al"));
  EXPECT_TRUE(LogN(writer, 5, 200).IsError());  // sticky
}

TEST_F(ActionLogWriterTest, CloseLogWithNothingCreatesNoFile) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  bool closed = true;
  ASSERT_OK(writer.CloseLog(closed));
  EXPECT_FALSE(closed);
  EXPECT_FALSE(Exists("00000001.al"));
}

TEST_F(ActionLogWriterTest, ResumesAfterTheCommittedNumber) {
  WriteCommitted(7, 70);
  ActionLogWriter writer;
  ASSERT_OK(InitLogAndClose(writer, 1000, 1));
  EXPECT_TRUE(Exists("00000008.al"));
  ASSERT_OK(writer.CommitLogCounter());
  EXPECT_EQ(Committed().logCount(), 8);
  EXPECT_EQ(Committed().commandCount(), 71);
}

TEST_F(ActionLogWriterTest, AfileLogNumberRenumbersAndCommitsAtOnce) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  Indexing::IdxCommand cmd = MakeCommand(1);
  cmd.afileInfo().setLogNumber(41);
  bool full = false;
  ASSERT_OK(writer.LogCommand(cmd, full, true));
  EXPECT_EQ(Committed().logCount(), 41);
  bool closed = false;
  ASSERT_OK(writer.CloseLog(closed));
  EXPECT_TRUE(Exists("00000042.al"));
}

TEST_F(ActionLogWriterTest, CommandCountTable) {
  struct Case {
    const char* name;
    Indexing::IdxCommand cmd;
    uint32_t counted;
  };
  Indexing::IdxCommand fsZero = MakeCommand(1, 0);
  Indexing::IdxCommand fsNoMedia = MakeCommand(1);
  fsNoMedia.item().fsItem().clearMediaSize();
  Indexing::IdxCommand neither;
  neither.setCmdType(0);
  Indexing::IdxCommand extentWrap;
  extentWrap.item().extentItem().setSize(0x100000000LL);
  Indexing::IdxCommand extentFive;
  extentFive.item().extentItem().setSize(5);
  Indexing::IdxCommand afileType = MakeCommand(1);
  afileType.setCmdType(3);
  const Case cases[] = {
      {"fs item with media size", MakeCommand(1), 1},
      {"fs media size 0", fsZero, 0},
      {"fs without media size", fsNoMedia, 0},
      {"no item", neither, 1},
      {"extent size 2^32", extentWrap, 0},
      {"extent size 5", extentFive, 1},
      {"type 3", afileType, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionLogWriter writer;
    ASSERT_OK(Init(writer, 1000));
    Indexing::IdxCommand cmd = c.cmd;
    bool full = false;
    ASSERT_OK(writer.LogCommand(cmd, full, true));
    EXPECT_EQ(writer.GetCommandCount(), c.counted);
    ASSERT_OK(CZoFile::Delete((dir + "/Stream.cmt").c_str()));
  }
}

TEST_F(ActionLogWriterTest, WriteFailureIsStickyUntilInitialize) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  ZoFileFaults::Scope faults;
  const int id = FailLogWrites();
  CZoError first = LogN(writer, 0, 129);
  ASSERT_TRUE(first.IsError());
  const unsigned fired = ZoFileFaults::Fired(id);
  CZoError again = LogN(writer, 129, 200);
  EXPECT_EQ(FXErrorUtil::GetMessage(again), FXErrorUtil::GetMessage(first));
  EXPECT_EQ(ZoFileFaults::Fired(id), fired);  // nothing more was tried
  bool closed = false;
  EXPECT_TRUE(writer.CloseLog(closed).IsError());
  EXPECT_TRUE(writer.CommitLogCounter().IsError());
  ZoFileFaults::Clear();
  ASSERT_OK(Init(writer, 1000));
  ASSERT_OK(LogN(writer, 0, 5));
  ASSERT_OK(writer.CloseLog(closed));
}

// A write that fails gives back every log the writer made itself and no
// commit it wrote counts, so a full disk gets its space back and the retry
// makes the log afresh, with nothing set aside. A count that may be in
// "Stream.cmt" (its rename or the folder's sync failed) keeps the logs up
// to it; a commit that failed before its rename counts nothing.
TEST_F(ActionLogWriterTest, FailedWriteGivesBackTheLogsItMadeAndNoCommitCounts) {
  using Op = ZoFileFaults::Op;
  struct Fault {
    Op op;
    const char* pattern;  // none when null
    int error;
  };
  struct Case {
    const char* name;
    int closedFirst;  // logs of 10 commands closed before the one that fails
    bool commitThem;  // and committed
    Fault commit;     // fails that commit
    Fault write;      // fails the next log (every matching call)
    bool removalFails;
    std::vector<std::string> left;  // the logs left, as they were
    size_t setAside;                // by the retry
  };
  const Fault none{Op::kOpen, nullptr, 0};
  const Fault diskFull{Op::kWrite, "*.al", ENOSPC};
  const Case cases[] = {
      {"disk full in the open log", 0, false, none, diskFull, false, {}, 0},
      {"the sync at close fails", 0, false, none, {Op::kFsync, "*.al", EIO}, false, {}, 0},
      {"closed logs never committed", 2, false, none, diskFull, false, {}, 0},
      {"committed logs stay", 2, true, none, diskFull, false, {"00000001.al", "00000002.al"}, 0},
      {"a commit whose rename failed may count",
       2,
       true,
       {Op::kRename, "*Stream.cmt*", EIO},
       diskFull,
       false,
       {"00000001.al", "00000002.al"},
       1},
      {"a commit whose folder sync failed counts",
       2,
       true,
       {Op::kFsync, "*comp", EIO},
       diskFull,
       false,
       {"00000001.al", "00000002.al"},
       0},
      {"a commit that failed before its rename counts nothing",
       2,
       true,
       {Op::kWrite, "*Stream.cmt.tmp*", ENOSPC},
       diskFull,
       false,
       {},
       0},
      {"the open log that cannot be removed is emptied", 0, false, none, diskFull, true, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionLogWriter writer;
    ASSERT_OK(StartOverAndLog(writer, 10, 10 * c.closedFirst));
    if (c.commitThem) {
      ZoFileFaults::Scope faults;
      if (c.commit.pattern != nullptr) {
        ZoFileFaults::FailCalls(c.commit.op, c.commit.pattern, c.commit.error);
        EXPECT_TRUE(writer.CommitLogCounter().IsError());
      } else {
        ASSERT_OK(writer.CommitLogCounter());
      }
    }
    std::map<std::string, std::string> before;
    for (const std::string& name : c.left) before[name] = ReadBytes(dir + "/" + name);
    CZoError error;
    {
      ZoFileFaults::Scope faults;
      ZoFileFaults::FailCalls(c.write.op, c.write.pattern, c.write.error, 0);
      if (c.removalFails) ZoFileFaults::FailCalls(Op::kUnlink, "*.al", EIO, 0);
      error = LogN(writer, 100, 5);
      bool closed = false;
      if (!error.IsError()) error = writer.CloseLog(closed);
    }
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.write.error) << error.AsString();
    std::vector<std::string> logs;
    for (const std::string& name : idxtest::Names(dir)) {
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".al") == 0) logs.push_back(name);
    }
    const std::string failed = I2::Utils::makeLogfileName(static_cast<uint32_t>(c.closedFirst + 1));
    if (c.removalFails) {
      EXPECT_EQ(logs, std::vector<std::string>{failed});
      EXPECT_EQ(ReadBytes(dir + "/" + failed), "");
    } else {
      EXPECT_EQ(logs, c.left);
    }
    for (const auto& log : before) EXPECT_TRUE(ReadBytes(dir + "/" + log.first) == log.second);

    ASSERT_OK(Init(writer, 10));
    ASSERT_OK(LogN(writer, 200, 3));
    bool closed = false;
    ASSERT_OK(writer.CloseLog(closed));
    ASSERT_OK(writer.CommitLogCounter());
    const std::string next = I2::Utils::makeLogfileName(writer.GetLogNumber());
    EXPECT_EQ(LogCommands(next), (std::vector<int64_t>{200, 201, 202}));
    EXPECT_EQ(SetAsideFiles().size(), c.setAside);
  }
}

// A commit that failed before its rename (a full disk at the new
// "Stream.cmt") is not sticky: a retry counts the logs. A writer destroyed
// without one gives them back, as nothing can count them any more, so the
// next writer has their space and sets nothing aside. After a commit whose
// outcome is unknown, or one retried, the logs stay.
TEST_F(ActionLogWriterTest, WriterDestroyedAfterAFailedCommitGivesBackWhatItWouldHaveCounted) {
  using Op = ZoFileFaults::Op;
  struct Case {
    const char* name;
    Op op;
    const char* pattern;
    int error;
    bool retried;
    std::vector<std::string> left;  // after the writer is gone
    size_t setAside;                // by the next writer, which writes log 1 again or log 3
  };
  const std::vector<std::string> both{"00000001.al", "00000002.al"};
  const Case cases[] = {
      {"the new file could not be written", Op::kWrite, "*Stream.cmt.tmp*", ENOSPC, false, {}, 0},
      {"its rename failed (it may count)", Op::kRename, "*Stream.cmt*", EIO, false, both, 1},
      {"a retry counted them", Op::kWrite, "*Stream.cmt.tmp*", ENOSPC, true, both, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ActionLogWriter writer;
      ASSERT_OK(StartOverAndLog(writer, 10, 20));
      {
        ZoFileFaults::Scope faults;
        ZoFileFaults::FailCalls(c.op, c.pattern, c.error);
        const CZoError error = writer.CommitLogCounter();
        EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.op == Op::kWrite ? 22 : c.error)
            << error.AsString();
      }
      if (c.retried) ASSERT_OK(writer.CommitLogCounter());
    }
    std::vector<std::string> logs;
    for (const std::string& name : idxtest::Names(dir)) {
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".al") == 0) logs.push_back(name);
    }
    EXPECT_EQ(logs, c.left);
    ActionLogWriter next;
    ASSERT_OK(Init(next, 10));
    ASSERT_OK(LogN(next, 100, 3));
    bool closed = false;
    ASSERT_OK(next.CloseLog(closed));
    ASSERT_OK(next.CommitLogCounter());
    EXPECT_EQ(SetAsideFiles().size(), c.setAside);
    EXPECT_EQ(Committed().logCount(), c.retried ? 3 : 1);
  }
}

// A log counts as the writer's own only while its name holds the file the
// writer created: a file put at the name right after the creation (by
// someone who does not respect the writer's lock) is never given back when
// a write fails; it stays whole and is set aside by the retry.
TEST_F(ActionLogWriterTest, AFileThatReplacedANewLogIsNeverGivenBack) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  const std::string log = dir + "/00000001.al";
  {
    ZoFileFaults::Scope faults;
    ZoFileFaults::RunBefore(ZoFileFaults::Op::kStat, "*/00000001.al", 1, [&](const char* path) {
      WriteBytes(dir + "/other", "not the writer's");
      ASSERT_EQ(::rename((dir + "/other").c_str(), path), 0);
    });
    FailLogWrites();
    EXPECT_EQ(FXErrorUtil::GetErrNo(LogN(writer, 0, 1000)), ENOSPC);
  }
  EXPECT_EQ(ReadBytes(log), "not the writer's");
  ASSERT_OK(InitLogAndClose(writer, 1000, 3));
  ASSERT_OK(writer.CommitLogCounter());
  EXPECT_EQ(LogCommands("00000001.al"), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(SetAsideFiles().size(), 1u);
}

// A commit does not look through the component's folder: the writer looks
// for dead writers' temporary files of "Stream.cmt" once, at Initialize,
// so commits cost the same beside any number of logs and set-aside files.
TEST_F(ActionLogWriterTest, CommitsDoNotListTheFolder) {
  const std::string stale =
      dir + "/Stream.cmt.tmp." + std::to_string(idxtest::DeadProcessId()) + ".3";
  WriteBytes(stale, "half");
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1));
  EXPECT_FALSE(CZoPath::Exists(stale.c_str()));
  ZoFileFaults::Scope faults;
  ZoFileFaults::Rule count;  // never fires: counts the folder's reads
  count.op = ZoFileFaults::Op::kRead;
  count.pathPattern = dir;
  count.nth = UINT32_MAX;
  const int listings = ZoFileFaults::Add(count);
  for (int i = 0; i < 20; ++i) {
    ASSERT_OK(LogN(writer, i, 1));  // one log per command
    ASSERT_OK(writer.CommitLogCounter());
  }
  EXPECT_EQ(Committed().logCount(), 20);
  EXPECT_EQ(ZoFileFaults::Seen(listings), 0u);
}

// A writer run as pid 1 (the main process of a container, whose killed
// predecessors all had pid 1 too) starts and commits beside the commit
// file's temporaries those predecessors left; they stay, as no sweep can
// tell them from the writer's own.
TEST_F(ActionLogWriterTest, AWriterOfPidOneCommitsBesideItsPredecessorsLeftovers) {
  for (int n = 0; n < 40; ++n) WriteBytes(dir + "/Stream.cmt.tmp.1." + std::to_string(n), "half");
  const std::string said = idxtest::InChildAsPidOne([&]() -> std::string {
    ActionLogWriter writer;
    CZoError error = Init(writer, 1);
    for (int i = 0; i < 20 && !error.IsError(); ++i) {
      error = LogN(writer, i, 1);
      if (!error.IsError()) error = writer.CommitLogCounter();
    }
    return error.IsError() ? error.AsString() : "";
  });
  if (idxtest::SaysSkip(said)) GTEST_SKIP() << said;
  ASSERT_EQ(said, "");
  EXPECT_EQ(Committed().logCount(), 20);
  for (int n = 0; n < 40; ++n) {
    EXPECT_TRUE(CZoPath::Exists((dir + "/Stream.cmt.tmp.1." + std::to_string(n)).c_str())) << n;
  }
}

// Kept batches that cannot be written fail the writer as a batch write
// would: at the megabyte write or at the close, sticky, nothing counted.
TEST_F(ActionLogWriterTest, FailedWriteOfKeptBatchesIsSticky) {
  for (const bool atClose : {true, false}) {
    SCOPED_TRACE(atClose ? "at close" : "at the megabyte write");
    (void)CZoFile::Delete((dir + "/00000001.al").c_str());  // from the round before, if any
    ActionLogWriter writer;
    ASSERT_OK(Init(writer, 1000000));
    ASSERT_OK(LogN(writer, 0, 129));  // the log is open, its first batch kept
    ZoFileFaults::Scope faults;
    FailLogWrites();
    CZoError first;
    bool closed = false;
    if (atClose) {
      first = writer.CloseLog(closed);
    } else {
      for (int i = 129; i < 20000 && !first.IsError(); i += 129) first = LogN(writer, i, 129);
    }
    ASSERT_TRUE(first.IsError());
    EXPECT_NE(
        FXErrorUtil::GetMessage(first).find("while writing log records to file [00000001.al]"),
        std::string::npos)
        << FXErrorUtil::GetMessage(first);
    EXPECT_EQ(FXErrorUtil::GetMessage(writer.CloseLog(closed)), FXErrorUtil::GetMessage(first));
    EXPECT_TRUE(writer.CommitLogCounter().IsError());
    ZoFileFaults::Clear();
    EXPECT_EQ(Committed().logCount(), 0);
    ASSERT_OK(Init(writer, 1000000));
    ASSERT_OK(LogN(writer, 0, 3));
    ASSERT_OK(writer.CloseLog(closed));
    EXPECT_EQ(LogCommands("00000001.al"), (std::vector<int64_t>{0, 1, 2}));
  }
}

TEST_F(ActionLogWriterTest, LogFailingTheCheckAtCloseIsDeleted) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  ASSERT_OK(LogN(writer, 0, 3));
  bool full = false;
  bstring junk(std::string("not a record"));
  ASSERT_OK(writer.Log(junk, 1, full));
  bool closed = false;
  CZoError error = writer.CloseLog(closed);
  EXPECT_TRUE(error.IsError());
  EXPECT_TRUE(closed);
  EXPECT_FALSE(Exists("00000001.al"));
  EXPECT_TRUE(
      m_log->Contains("Deleted inconsistent file [" + dir + "/00000001.al]. Validation error ["));
  EXPECT_TRUE(writer.CommitLogCounter().IsError());  // sticky
}

TEST_F(ActionLogWriterTest, FramedBlobIsCoveredByTheChecksum) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  ASSERT_OK(LogN(writer, 0, 2));
  bool full = false;
  bstring blob(Frame(MakeBatch(100, 4)));
  ASSERT_OK(writer.Log(blob, 4, full));
  ASSERT_OK(LogN(writer, 2, 2));
  bool closed = false;
  ASSERT_OK(writer.CloseLog(closed));  // the deep check at close recomputes the CRC
  // The blob goes straight to the file; commands wait in the buffer.
  EXPECT_EQ(LogCommands("00000001.al"), (std::vector<int64_t>{100, 101, 102, 103, 0, 1, 2, 3}));
}

TEST_F(ActionLogWriterTest, UnreadableCommitFileFailsInitializeAndWritesNothing) {
  for (const std::string& content :
       {std::string(""), std::string("<?xml version=\"1.0\"?><rec"), std::string("garbage")}) {
    SCOPED_TRACE(content);
    WriteBytes(dir + "/Stream.cmt", content);
    ActionLogWriter writer;
    CZoError error = Init(writer, 1000);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error),
              "Failed to read stream commit xml from file [" + dir + "/Stream.cmt]");
    EXPECT_EQ(ReadBytes(dir + "/Stream.cmt"), content);
    EXPECT_TRUE(LogN(writer, 0, 200).IsError());
    EXPECT_FALSE(Exists("00000001.al"));
  }
}

// A log above the committed count is never judged: a stopped writer's
// leftover (a kill between closing it and the commit) and a committed log
// under a count lowered by damage look alike, so before the number is used
// again whatever stands at the name is set aside whole, and the stream goes
// on. Initialize reads no log for this: it succeeds with every log's open
// failing.
TEST_F(ActionLogWriterTest, LogAboveTheCountIsSetAsideWholeAndTheStreamGoesOn) {
  struct Case {
    const char* name;
    int64_t mediaSize;  // of the stream's 25 commands, in logs of 10
    int64_t logCount;   // then written to "Stream.cmt"
    int64_t commands;
    uint32_t setAside;  // the log whose bytes are set aside
  };
  const Case cases[] = {
      {"count lowered from 3 to 2, counting commands", 4096, 2, 25, 3},
      {"count lowered from 3 to 2, commands that do not count", 0, 2, 0, 3},
      {"count lowered to 0", 4096, 0, 25, 1},
      {"a stopped writer's leftover: counts 2 and 20", 4096, 2, 20, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ActionLogWriter writer;
      ASSERT_OK(CZoDirectory::Remove(dir.c_str(), true));
      ASSERT_OK(CZoDirectory::Create(dir.c_str(), true));
      ASSERT_OK(Init(writer, 10));
      for (int i = 0; i < 25; ++i) {
        Indexing::IdxCommand cmd = MakeCommand(i, c.mediaSize);
        bool full = false;
        ASSERT_OK(writer.LogCommand(cmd, full, true));
      }
      bool closed = false;
      ASSERT_OK(writer.CloseLog(closed));
      ASSERT_OK(writer.CommitLogCounter());
    }
    ASSERT_EQ(Committed().logCount(), 3);
    WriteCommitted(c.logCount, c.commands);
    std::map<std::string, std::string> before;
    for (const char* name : {"00000001.al", "00000002.al", "00000003.al"}) {
      before[name] = ReadBytes(dir + "/" + name);
    }
    ActionLogWriter writer;
    {
      ZoFileFaults::Scope faults;
      ZoFileFaults::FailCalls(ZoFileFaults::Op::kOpen, "*.al", EMFILE, 0);
      ASSERT_OK(Init(writer, 10));
    }
    ASSERT_OK(LogN(writer, 100, 7));
    bool closed = false;
    ASSERT_OK(writer.CloseLog(closed));
    ASSERT_OK(writer.CommitLogCounter());
    const std::string next = I2::Utils::makeLogfileName(c.setAside);
    EXPECT_EQ(LogCommands(next), (std::vector<int64_t>{100, 101, 102, 103, 104, 105, 106}));
    const std::vector<std::string> aside = SetAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(ReadBytes(dir + "/" + aside[0]) == before[next]);
    uint64_t number = 0;
    EXPECT_TRUE(I2::ParseSetAsideName(aside[0], number));
    EXPECT_EQ(number, c.setAside);
    for (const auto& log : before) {
      if (log.first != next) {
        EXPECT_TRUE(ReadBytes(dir + "/" + log.first) == log.second) << log.first;
      }
    }
    EXPECT_EQ(Committed().logCount(), c.logCount + 1);
    EXPECT_EQ(Committed().commandCount(), c.commands + 7);
  }
}

// A set-aside that fails fails the write with the system's error: the file
// keeps its name and bytes, no log is written, "Stream.cmt" is as
// Initialize left it. The next Initialize goes on.
TEST_F(ActionLogWriterTest, FailedSetAsideFailsTheWriteAndWritesNothing) {
  struct Case {
    const char* name;
    ZoFileFaults::Op op;
    const char* pattern;
    int error;
  };
  const Case cases[] = {
      {"rename fails with EIO", ZoFileFaults::Op::kRename, "*00000002.al", EIO},
      {"rename fails with ENOSPC", ZoFileFaults::Op::kRename, "*00000002.al", ENOSPC},
      {"the folder's sync fails", ZoFileFaults::Op::kFsync, "*comp", EIO},
      {"the folder cannot be opened", ZoFileFaults::Op::kOpen, "*comp", EMFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    {
      ActionLogWriter first;
      ASSERT_OK(StartOverAndLog(first, 1000, 1));
      ASSERT_OK(first.CloseLog(closed));
      ASSERT_OK(first.CommitLogCounter());
    }
    WriteBytes(dir + "/00000002.al", std::string(5000, 'q'));  // a stopped writer's
    ActionLogWriter writer;
    ASSERT_OK(Init(writer, 1000));
    const std::string committed = ReadBytes(dir + "/Stream.cmt");
    CZoError error;
    {
      ZoFileFaults::Scope faults;
      ZoFileFaults::FailCalls(c.op, c.pattern, c.error);
      error = LogN(writer, 0, 200);
      if (!error.IsError()) error = writer.CloseLog(closed);
    }
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.error) << error.AsString();
    EXPECT_TRUE(ReadBytes(dir + "/Stream.cmt") == committed);
    // The folder is opened before the rename and synced after it.
    const bool renamed = c.op == ZoFileFaults::Op::kFsync;
    if (!renamed) {
      EXPECT_EQ(ReadBytes(dir + "/00000002.al"), std::string(5000, 'q'));
      EXPECT_TRUE(SetAsideFiles().empty());
    } else {
      // Renamed before the sync failed: kept whole under its new name, and
      // no log made at the old one.
      ASSERT_EQ(SetAsideFiles().size(), 1u);
      EXPECT_EQ(ReadBytes(dir + "/" + SetAsideFiles()[0]), std::string(5000, 'q'));
      EXPECT_FALSE(Exists("00000002.al"));
    }
    ASSERT_OK(Init(writer, 1000));
    ASSERT_OK(LogN(writer, 7, 3));
    ASSERT_OK(writer.CloseLog(closed));
    ASSERT_OK(writer.CommitLogCounter());
    EXPECT_EQ(LogCommands("00000002.al"), (std::vector<int64_t>{7, 8, 9}));
    ASSERT_EQ(SetAsideFiles().size(), 1u);
    EXPECT_EQ(ReadBytes(dir + "/" + SetAsideFiles()[0]), std::string(5000, 'q'));
  }
}

// A component folder whose path leaves room for the logs' names but not for
// the longer set-aside names (the system's path limit): a leftover there is
// still set aside, and the stream goes on.
TEST_F(ActionLogWriterTest, SetAsideFitsWhereTheLogsPathDoes) {
  std::string deep = root();
  while (deep.size() < 4060 - 201) deep += "/" + std::string(200, 'd');
  deep += "/" + std::string(4060 - deep.size() - 1, 'e');
  ASSERT_EQ(deep.size(), 4060u);
  ASSERT_OK(CZoDirectory::Create(deep.c_str(), true));
  dir = deep;
  {
    ActionLogWriter writer;
    ASSERT_OK(InitLogAndClose(writer, 1000, 1));
    ASSERT_OK(writer.CommitLogCounter());
  }
  WriteBytes(dir + "/00000002.al", "leftover");
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 1000));
  ASSERT_OK(LogN(writer, 5, 2));
  bool closed = false;
  ASSERT_OK(writer.CloseLog(closed));
  ASSERT_OK(writer.CommitLogCounter());
  EXPECT_EQ(LogCommands("00000002.al"), (std::vector<int64_t>{5, 6}));
  std::vector<std::string> aside;
  ASSERT_EQ(::chdir(dir.c_str()), 0);  // the set-aside's full path is past the limit
  ASSERT_OK(I2::ListSetAsideFiles(".", aside));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadBytes(aside[0]), "leftover");
  ASSERT_EQ(::chdir("/"), 0);
}

// A set-aside file is never replaced by another: names taken go to the next
// free one.
TEST_F(ActionLogWriterTest, SetAsideNeverReplacesAnotherSetAsideFile) {
  {
    ActionLogWriter writer;
    ASSERT_OK(InitLogAndClose(writer, 1000, 1));
    ASSERT_OK(writer.CommitLogCounter());
  }
  // Every name a set-aside of log 2 by this process could take in the next
  // minute, with the first suffix.
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  std::vector<std::string> taken;
  for (int64_t t = now - 1; t <= now + 60; ++t) {
    taken.push_back(I2::MakeSetAsideName(2, t, static_cast<long>(::getpid()), 0));
    WriteBytes(dir + "/" + taken.back(), "earlier " + std::to_string(t));
  }
  WriteBytes(dir + "/00000002.al", "leftover");
  ActionLogWriter writer;
  ASSERT_OK(InitLogAndClose(writer, 1000, 2));
  ASSERT_OK(writer.CommitLogCounter());
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(ReadBytes(dir + "/" + taken[i]), "earlier " + std::to_string(now - 1 + int64_t(i)));
  }
  const std::vector<std::string> aside = SetAsideFiles();
  ASSERT_EQ(aside.size(), taken.size() + 1);
  std::string fresh;
  for (const auto& name : aside) {
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) fresh = name;
  }
  EXPECT_EQ(ReadBytes(dir + "/" + fresh), "leftover");
  EXPECT_EQ(LogCommands("00000002.al"), (std::vector<int64_t>{0, 1}));
}

// Renumbered streams go on after a restart. The writer that renumbers
// replaces the logs above its new count (the afile command's order). A
// later writer sets aside what stands above the count, whatever the file
// times say and whatever the committed logs hold: a leftover last written
// in the commit's clock tick, one a restart that stopped after Initialize
// made older than "Stream.cmt", logs above a downward renumbering.
TEST_F(ActionLogWriterTest, RenumberedStreamsGoOnAfterARestart) {
  struct Case {
    const char* name;
    uint32_t renumberTo;      // 41: an afile command's log number; 1: SetLogFileCounter(1)
    bool commitAfterwards;    // the renumbering writer closes and commits its log
    bool restartAfterInit;    // a writer started and stopped after Initialize between
    uint32_t expectedCount;   // after the next writer's commit
    const char* setAsideLog;  // whose bytes are set aside
  };
  const Case cases[] = {
      {"renumbered to 41, leftover in the commit's tick", 41, false, false, 42, "00000042.al"},
      {"renumbered to 41, leftover, a restart stopped after Initialize", 41, false, true, 42,
       "00000042.al"},
      {"renumbered downward, closed and committed", 1, true, false, 3, "00000003.al"},
      {"renumbered downward, closed and committed, a restart", 1, true, true, 3, "00000003.al"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ActionLogWriter writer;
      ASSERT_OK(StartOverAndLog(writer, 10, 30));  // logs 1 to 3, each closed when full
      ASSERT_OK(writer.CommitLogCounter());
      if (c.renumberTo == 41) {
        Indexing::IdxCommand cmd = MakeCommand(1000);
        cmd.afileInfo().setLogNumber(41);
        bool full = false;
        ASSERT_OK(writer.LogCommand(cmd, full, true));
        ASSERT_EQ(Committed().logCount(), 41);
      } else {
        ASSERT_OK(writer.SetLogFileCounter(1));
        EXPECT_EQ(Committed().logCount(), 1);
      }
      // Log 42 (10 commands, closed when full), or log 2 again.
      ASSERT_OK(LogN(writer, 1001, c.renumberTo == 41 ? 9 : 10));
      if (c.renumberTo == 1) {
        EXPECT_EQ(LogCommands("00000002.al").front(), 1001);
      }
      if (c.commitAfterwards) {
        bool closed = false;
        ASSERT_OK(writer.CloseLog(closed));
        ASSERT_OK(writer.CommitLogCounter());
      }
      // The writer that renumbered replaced, and set nothing aside.
      EXPECT_TRUE(SetAsideFiles().empty());
    }  // a stop: log 42 closed and never committed, or everything committed
    if (c.renumberTo == 41) {
      ASSERT_TRUE(Exists("00000042.al"));
      // Last written in the commit's clock tick.
      struct stat commit {};
      ASSERT_EQ(::stat((dir + "/Stream.cmt").c_str(), &commit), 0);
      const struct timespec times[2] = {commit.st_mtim, commit.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/00000042.al").c_str(), times, 0), 0);
    }
    const std::string leftover = ReadBytes(dir + "/" + c.setAsideLog);
    if (c.restartAfterInit) {
      ActionLogWriter stopped;
      ASSERT_OK(Init(stopped, 10));
    }
    ActionLogWriter next;
    ASSERT_OK(Init(next, 10));
    ASSERT_OK(LogN(next, 2000, 4));
    bool closed = false;
    ASSERT_OK(next.CloseLog(closed));
    ASSERT_OK(next.CommitLogCounter());
    EXPECT_EQ(Committed().logCount(), c.expectedCount);
    EXPECT_EQ(LogCommands(c.setAsideLog), (std::vector<int64_t>{2000, 2001, 2002, 2003}));
    const std::vector<std::string> aside = SetAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(ReadBytes(dir + "/" + aside[0]) == leftover);
  }
}

// The writer that renumbered replaces what stands above its new count by
// name: a hard link's other name keeps its bytes, a symbolic link is
// replaced and its target untouched, a FIFO is never opened, and a
// directory, which no write replaces, is set aside whole.
TEST_F(ActionLogWriterTest, RenumberingWriterReplacesTheNameNeverWhatItLeadsTo) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;  // at the log's path
  };
  const std::string outside = root() + "/outside";
  const Case cases[] = {
      {"a hard link",
       [&](const std::string& at) { ASSERT_EQ(::link(outside.c_str(), at.c_str()), 0); }},
      {"a symbolic link",
       [&](const std::string& at) { ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0); }},
      {"a FIFO", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a directory",
       [&](const std::string& at) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         WriteBytes(at + "/inside", "inside");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionLogWriter writer;
    ASSERT_OK(StartOverAndLog(writer, 10, 30));  // logs 1 to 3, each closed when full
    ASSERT_OK(writer.CommitLogCounter());
    WriteBytes(outside, "outside bytes");
    ASSERT_OK(writer.SetLogFileCounter(1));
    const std::string log = dir + "/00000002.al";
    ASSERT_EQ(::unlink(log.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(c.plant(log));
    ASSERT_OK(LogN(writer, 1001, 10));  // log 2 again, closed when full
    ASSERT_OK(writer.CommitLogCounter());
    EXPECT_EQ(LogCommands("00000002.al").front(), 1001);
    EXPECT_TRUE(ReadBytes(outside) == "outside bytes");
    const std::vector<std::string> aside = SetAsideFiles();
    if (std::string(c.name) == "a directory") {
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(ReadBytes(dir + "/" + aside[0] + "/inside"), "inside");
    } else {
      EXPECT_TRUE(aside.empty());
    }
  }
}

// Bytes a power cut would lose are never those of a committed log.
TEST_F(ActionLogWriterTest, CommittedLogsSurviveLossOfUnsyncedData) {
  ZoFileFaults::Scope faults;
  ZoFileFaults::TrackUnsynced(true);
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 200));
  ASSERT_OK(LogN(writer, 0, 1000));
  ASSERT_OK(writer.CommitLogCounter());
  ASSERT_OK(LogN(writer, 1000, 100));  // an open, uncommitted log
  ZoFileFaults::DropUnsyncedData();
  const int64_t logs = Committed().logCount();
  ASSERT_GE(logs, 3);
  I2::ActionLogValidator validator;
  for (int64_t n = 1; n <= logs; ++n) {
    std::string path = dir + "/" + I2::Utils::makeLogfileName(static_cast<uint32_t>(n));
    EXPECT_OK(validator.deepLogFileValidation(path));
  }
}

TEST_F(ActionLogWriterTest, FailedCommitKeepsTheOldCounterAndIsNotSticky) {
  ActionLogWriter writer;
  ASSERT_OK(InitLogAndClose(writer, 1000, 5));
  {
    ZoFileFaults::Scope faults;
    ZoFileFaults::FailCalls(ZoFileFaults::Op::kRename, "*Stream.cmt*");
    EXPECT_TRUE(writer.CommitLogCounter().IsError());
    EXPECT_EQ(Committed().logCount(), 0);
  }
  ASSERT_OK(writer.CommitLogCounter());
  EXPECT_EQ(Committed().logCount(), 1);
}

// A check at close that cannot look at the log (no descriptor left, a read
// error) proves nothing against it: the log stays as written, the writer
// fails with that error, and nothing is counted.
TEST_F(ActionLogWriterTest, CheckThatCannotLookKeepsTheLog) {
  struct Case {
    const char* name;
    ZoFileFaults::Op op;  // the first such call on the log's path after the log is open
    int error;
  };
  const Case cases[] = {
      {"open-file limit", ZoFileFaults::Op::kOpen, EMFILE},
      {"read error", ZoFileFaults::Op::kRead, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionLogWriter writer;
    ASSERT_OK(StartOverAndLog(writer, 1000, 200));
    ZoFileFaults::Scope faults;
    const int id = ZoFileFaults::FailCalls(c.op, "*/00000001.al", c.error);
    bool closed = true;
    CZoError error = writer.CloseLog(closed);
    EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
    ZoFileFaults::Clear();
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.error) << error.AsString();
    EXPECT_FALSE(closed);
    ASSERT_TRUE(Exists("00000001.al"));
    EXPECT_EQ(LogCommands("00000001.al").size(), 200u);
    EXPECT_FALSE(m_log->Contains("Deleted inconsistent file"));
    EXPECT_TRUE(writer.CommitLogCounter().IsError());  // sticky
    EXPECT_EQ(Committed().logCount(), 0);
  }
}

// Initialize while commands logged since the last commit are held would
// give their log number to the next log: it is refused and changes nothing,
// and everything logged is in the logs once closed and committed.
TEST_F(ActionLogWriterTest, InitializeWithUncommittedCommandsIsRefused) {
  struct Case {
    const char* name;
    int commands;
    bool closeFirst;
  };
  const Case cases[] = {
      {"open log with batches written", 300, false},
      {"only buffered commands", 20, false},
      {"closed log not yet committed", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionLogWriter writer;
    ASSERT_OK(StartOverAndLog(writer, 100000, c.commands));
    bool closed = false;
    if (c.closeFirst) ASSERT_OK(writer.CloseLog(closed));
    CZoError error = Init(writer, 100000);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_NE(FXErrorUtil::GetMessage(error).find("refused"), std::string::npos);
    ASSERT_OK(LogN(writer, c.commands, 10));
    ASSERT_OK(writer.CloseLog(closed));
    ASSERT_OK(writer.CommitLogCounter());
    std::vector<int64_t> all;
    for (uint32_t n = 1; n <= writer.GetLogNumber(); ++n) {
      for (int64_t number : LogCommands(I2::Utils::makeLogfileName(n))) all.push_back(number);
    }
    std::vector<int64_t> expected;
    for (int i = 0; i < c.commands + 10; ++i) expected.push_back(i);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(Committed().commandCount(), c.commands + 10);
    ASSERT_OK(Init(writer, 100000));  // all committed: allowed again
  }
}

// Logs without their "Stream.cmt" are damage, not a new component.
TEST_F(ActionLogWriterTest, MissingCommitFileBesideLogsIsRefused) {
  {
    ActionLogWriter writer;
    ASSERT_OK(InitLogAndClose(writer, 1000, 5));
    ASSERT_OK(writer.CommitLogCounter());
  }
  const std::string log = ReadBytes(dir + "/00000001.al");
  ASSERT_OK(CZoFile::Delete((dir + "/Stream.cmt").c_str()));
  ActionLogWriter writer;
  CZoError error = Init(writer, 1000);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("Stream.cmt] is missing"), std::string::npos)
      << FXErrorUtil::GetMessage(error);
  EXPECT_FALSE(Exists("Stream.cmt"));
  EXPECT_TRUE(LogN(writer, 0, 200).IsError());
  EXPECT_EQ(ReadBytes(dir + "/00000001.al"), log);
  // Files that are not logs do not make a component old.
  const std::string other = root() + "/other";
  ASSERT_OK(CZoDirectory::Create(other.c_str(), true));
  for (const char* name : {"1.al", "0000001x.al", "00000001.al.tmp", "notes"}) {
    WriteBytes(other + "/" + name, "x");
  }
  ActionLogWriter fresh;
  Indexing::LogHeader header = MakeHeader();
  ASSERT_OK(fresh.Initialize(1000, other, "", "", header));
}

// A log at or below the committed count is never written again, even when
// the writer's own number falls behind the commit file (a renumbering
// whose commit failed).
TEST_F(ActionLogWriterTest, CommittedLogIsNeverTruncated) {
  ActionLogWriter writer;
  ASSERT_OK(Init(writer, 10));
  ASSERT_OK(LogN(writer, 0, 30));  // logs 1 to 3, each closed when full
  ASSERT_OK(writer.CommitLogCounter());
  const std::string second = ReadBytes(dir + "/00000002.al");
  {
    ZoFileFaults::Scope faults;
    ZoFileFaults::FailCalls(ZoFileFaults::Op::kRename, "*Stream.cmt*");
    EXPECT_TRUE(writer.SetLogFileCounter(1).IsError());
  }
  EXPECT_EQ(Committed().logCount(), 3);
  CZoError error = LogN(writer, 100, 10);
  ASSERT_TRUE(error.IsError());
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("never written again"), std::string::npos)
      << FXErrorUtil::GetMessage(error);
  EXPECT_EQ(ReadBytes(dir + "/00000002.al"), second);
}

// Links planted at a log's or a side file's name are never followed: what
// they point to is neither written nor read. A link at a log's name above
// the count is set aside itself, as any file there.
TEST_F(ActionLogWriterTest, LinksAtLogNamesAreNeverFollowed) {
  const std::string target = root() + "/target";
  WriteBytes(target, "precious");
  WriteCommitted(0, 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/00000001.al").c_str()), 0);
  {
    ActionLogWriter writer;
    ASSERT_OK(InitLogAndClose(writer, 1000, 200));
    ASSERT_OK(writer.CommitLogCounter());
  }
  EXPECT_EQ(LogCommands("00000001.al").size(), 200u);
  const std::vector<std::string> aside = SetAsideFiles();
  ASSERT_EQ(aside.size(), 1u);
  char linked[4096] = {};
  ASSERT_GT(::readlink((dir + "/" + aside[0]).c_str(), linked, sizeof(linked) - 1), 0);
  EXPECT_EQ(std::string(linked), target);
  EXPECT_EQ(ReadBytes(target), "precious");
  // A commit file that is a link to another component's is not read.
  const std::string elsewhere = root() + "/elsewhere";
  ASSERT_OK(CZoDirectory::Create(elsewhere.c_str(), true));
  Indexing::StreamFilesCount record;
  record.setLogCount(5);
  record.setCommandCount(50);
  {
    I2::StreamCommitFileLocker locker;
    ASSERT_OK(locker.write(elsewhere, record));
  }
  const std::string component = root() + "/linked";
  ASSERT_OK(CZoDirectory::Create(component.c_str(), true));
  ASSERT_EQ(::symlink((elsewhere + "/Stream.cmt").c_str(), (component + "/Stream.cmt").c_str()), 0);
  ActionLogWriter writer;
  Indexing::LogHeader header = MakeHeader();
  CZoError error = writer.Initialize(1000, component, "", "", header);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ELOOP) << error.AsString();
}

// An override of Log(IdxCommandList&) sees every command LogCommand takes,
// in order, and the logs hold them all.
TEST_F(ActionLogWriterTest, SubclassLogSeesEveryCommand) {
  class Counting : public ActionLogWriter {
   public:
    CZoError Log(Indexing::IdxCommandList& list, bool& full, bool closeIfFull) override {
      for (const auto& cmd : list.commands()) seen.push_back(cmd.findItem()->findFsItem()->inode());
      return ActionLogWriter::Log(list, full, closeIfFull);
    }
    std::vector<int64_t> seen;
  };
  Counting writer;
  ASSERT_OK(InitLogAndClose(writer, 250, 300));
  std::vector<int64_t> expected;
  for (int i = 0; i < 300; ++i) expected.push_back(i);
  EXPECT_EQ(writer.seen, expected);
  std::vector<int64_t> inLogs = LogCommands("00000001.al");
  for (int64_t n : LogCommands("00000002.al")) inLogs.push_back(n);
  EXPECT_EQ(inLogs, expected);
}

// A write the system refuses reports the system's error, whichever write
// of the log it was.
TEST_F(ActionLogWriterTest, FailedWriteReportsTheSystemsError) {
  struct Case {
    const char* name;
    int error;
    bool viaList;  // Log(IdxCommandList&) rather than LogCommand's batches
  };
  const Case cases[] = {
      {"disk full", ENOSPC, false},
      {"file too large", EFBIG, false},
      {"device error", EIO, false},
      {"disk full, a list", ENOSPC, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionLogWriter writer;
    ASSERT_OK(StartOverAndLog(writer, 100000, 129));  // the log is open
    ZoFileFaults::Scope faults;
    ZoFileFaults::FailCalls(ZoFileFaults::Op::kWrite, "*.al", c.error, 0);
    CZoError error;
    if (c.viaList) {
      Indexing::IdxCommandList list = MakeBatch(500, 3);
      bool full = false;
      error = writer.Log(list, full, false);
    } else {
      bool closed = false;
      error = writer.CloseLog(closed);
    }
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.error) << error.AsString();
    EXPECT_NE(
        FXErrorUtil::GetMessage(error).find("while writing log records to file [00000001.al]"),
        std::string::npos)
        << FXErrorUtil::GetMessage(error);
  }
}

// One writer per log directory, held for the writer's life: a second one,
// in this process too, fails at once, and takes over once the first is gone.
TEST_F(ActionLogWriterTest, SecondWriterOfADirectoryFailsAtOnce) {
  auto first = std::make_unique<ActionLogWriter>();
  ASSERT_OK(Init(*first, 1000));
  ASSERT_OK(LogN(*first, 0, 5));
  ActionLogWriter second;
  CZoError error = Init(second, 1000);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EAGAIN);
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("have another writer"), std::string::npos)
      << FXErrorUtil::GetMessage(error);
  EXPECT_TRUE(LogN(second, 100, 200).IsError());
  bool closed = false;
  ASSERT_OK(first->CloseLog(closed));
  ASSERT_OK(first->CommitLogCounter());
  first.reset();
  ASSERT_OK(Init(second, 1000));
  ASSERT_OK(LogN(second, 5, 5));
  ASSERT_OK(second.CloseLog(closed));
  EXPECT_TRUE(Exists("00000002.al"));
}

}  // namespace
