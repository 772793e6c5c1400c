#include "actionlog/StreamCommitFileLocker.h"

#include <gtest/gtest.h>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoPath.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using namespace altest;
using I2::StreamCommitFileLocker;
using I2::StreamDirInfoFileLocker;

using StreamCommitFileLockerTest = idxtest::PlatformTest;

Indexing::StreamFilesCount Counter(int64_t logs, int64_t commands) {
  Indexing::StreamFilesCount record;
  record.setLogCount(logs);
  record.setCommandCount(commands);
  return record;
}

TEST_F(StreamCommitFileLockerTest, RoundTripAndNames) {
  StreamCommitFileLocker locker;
  EXPECT_EQ(locker.getCommitFileName("/a/b"), "/a/b/Stream.cmt");
  EXPECT_FALSE(locker.fileExists(root()));
  Indexing::StreamFilesCount record = Counter(12, 3400);
  ASSERT_OK(locker.write(root(), record));
  EXPECT_TRUE(locker.fileExists(root()));
  Indexing::StreamFilesCount back;
  ASSERT_OK(locker.read(root(), back));
  EXPECT_EQ(back, record);
  StreamDirInfoFileLocker infoLocker;
  EXPECT_EQ(infoLocker.getDirInfoFileName("/a/b"), "/a/b/StreamDir.info");
}

TEST_F(StreamCommitFileLockerTest, MissingFileOrDirectoryIsTheOpenError) {
  StreamCommitFileLocker locker;
  Indexing::StreamFilesCount record;
  EXPECT_EQ(FXErrorUtil::GetErrNo(locker.read(root(), record)), 2);
  Indexing::StreamFilesCount value = Counter(1, 1);
  EXPECT_EQ(FXErrorUtil::GetErrNo(locker.write(root() + "/nodir", value)), 2);
  EXPECT_FALSE(CZoPath::Exists((root() + "/nodir").c_str()));
  Indexing::StreamDirInfo info;
  StreamDirInfoFileLocker infoLocker;
  EXPECT_EQ(FXErrorUtil::GetErrNo(infoLocker.read(root(), info)), 2);
}

TEST_F(StreamCommitFileLockerTest, ShorterRecordLeavesNothingOfTheOld) {
  StreamDirInfoFileLocker locker;
  Indexing::StreamDirInfo big;
  for (int i = 0; i < 200; ++i)
    big.mutableViewComponentIds().push_back("view*component" + std::to_string(i));
  ASSERT_OK(locker.write(root(), big));
  Indexing::StreamDirInfo small;
  small.setStreamFlag(1);
  ASSERT_OK(locker.write(root(), small));
  Indexing::StreamDirInfo back;
  ASSERT_OK(locker.read(root(), back));
  EXPECT_EQ(back, small);
}

TEST_F(StreamCommitFileLockerTest, UnreadableContentIsCode22) {
  const std::string path = root() + "/Stream.cmt";
  Indexing::StreamFilesCount good = Counter(5, 50);
  {
    StreamCommitFileLocker locker;
    ASSERT_OK(locker.write(root(), good));
  }
  const std::string whole = ReadBytes(path);
  for (const std::string& content : {std::string(), whole.substr(0, whole.size() / 2),
                                     std::string("<record tag=\"0x3057571b\"/>")}) {
    SCOPED_TRACE(content);
    WriteBytes(path, content);
    StreamCommitFileLocker locker;
    Indexing::StreamFilesCount record;
    CZoError error = locker.read(root(), record);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error),
              "Failed to read stream commit xml from file [" + path + "]");
  }
}

// Whatever step of the replace fails, the old file stays whole and readable.
TEST_F(StreamCommitFileLockerTest, FailedWriteLeavesTheOldFileReadable) {
  Indexing::StreamFilesCount old = Counter(5, 50);
  {
    StreamCommitFileLocker locker;
    ASSERT_OK(locker.write(root(), old));
  }
  for (ZoFileFaults::Op op : {ZoFileFaults::Op::kWrite, ZoFileFaults::Op::kFsync,
                              ZoFileFaults::Op::kRename, ZoFileFaults::Op::kOpen}) {
    SCOPED_TRACE(static_cast<int>(op));
    ZoFileFaults::Scope faults;
    ZoFileFaults::Rule rule;
    rule.op = op;
    rule.pathPattern = "*Stream.cmt*";
    const int id = ZoFileFaults::Add(rule);
    StreamCommitFileLocker locker;
    Indexing::StreamFilesCount update = Counter(6, 60);
    EXPECT_TRUE(locker.write(root(), update).IsError());
    EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
    ZoFileFaults::Clear();
    Indexing::StreamFilesCount back;
    ASSERT_OK(locker.read(root(), back));
    EXPECT_EQ(back, old);
  }
}

}  // namespace
