/*
 * Tests the two side-file lockers: StreamCommitFileLocker keeps a StreamFilesCount in Stream.cmt
 * and StreamDirInfoFileLocker keeps a StreamDirInfo in StreamDir.info, each inside the directory
 * passed to read, write or fileExists. Each test writes a record through a locker and then either
 * changes the file's bytes with ReadBytes/WriteBytes or injects a failing file call with
 * ZoFileFaults. It then checks the errno and message in the returned CZoError, and that the
 * previous record still reads back unchanged.
 */
#include "actionlog/StreamCommitFileLocker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "tests/actionlog/ActionLogTestUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using namespace altest;
using I2::StreamCommitFileLocker;
using I2::StreamDirInfoFileLocker;

using StreamCommitFileLockerTest = idxtest::PlatformTest;

// Builds a StreamFilesCount with both counts set, so a record read back can be compared against it
// with ==.
Indexing::StreamFilesCount Counter(int64_t logs, int64_t commands) {
  Indexing::StreamFilesCount record;
  record.setLogCount(logs);
  record.setCommandCount(commands);
  return record;
}

TEST_F(StreamCommitFileLockerTest, RoundTripAndNames) {
  StreamCommitFileLocker locker;
  // Only the name is built here, so /a/b does not need to exist: the directory joined with
  // Stream.cmt.
  EXPECT_EQ(locker.getCommitFileName("/a/b"), "/a/b/Stream.cmt");
  // Nothing has been written under root() yet, so fileExists must report absence.
  EXPECT_FALSE(locker.fileExists(root()));
  Indexing::StreamFilesCount record = Counter(12, 3400);
  ASSERT_OK(locker.write(root(), record));
  EXPECT_TRUE(locker.fileExists(root()));
  Indexing::StreamFilesCount back;
  ASSERT_OK(locker.read(root(), back));
  // The read fills a default record, and == covers both counts, so 12 and 3400 must both survive
  // the round trip.
  EXPECT_EQ(back, record);
  StreamDirInfoFileLocker infoLocker;
  EXPECT_EQ(infoLocker.getDirInfoFileName("/a/b"), "/a/b/StreamDir.info");
}

TEST_F(StreamCommitFileLockerTest, MissingFileOrDirectoryIsTheOpenError) {
  StreamCommitFileLocker locker;
  Indexing::StreamFilesCount record;
  EXPECT_EQ(FXErrorUtil::GetErrNo(locker.read(root(), record)), 2);
  Indexing::StreamFilesCount value = Counter(1, 1);
  // A write into a directory that does not exist fails with the same errno 2, and the next check
  // shows that write did not create the directory along the way.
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
  // With 200 ids the first file is much longer than the second, so if this write only overwrote
  // the start of the file, bytes left over from the big record would make the read differ from
  // small.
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
  // Bytes of a valid file, so the middle case below is a real record cut in half rather than
  // arbitrary text.
  const std::string whole = ReadBytes(path);
  // Three bodies: empty, the first half of a valid file, and a lone record element. Each must fail
  // with errno 22 and a message that names the path.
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
// A disk that fills while the new file is written is the writer's 22, one
// found full at the sync the system's 28.
TEST_F(StreamCommitFileLockerTest, FailedWriteLeavesTheOldFileReadable) {
  Indexing::StreamFilesCount old = Counter(5, 50);
  {
    StreamCommitFileLocker locker;
    ASSERT_OK(locker.write(root(), old));
  }
  // op and error choose the call that fails and its errno. Only the two ENOSPC cases pin the errno
  // that write returns.
  struct Case {
    ZoFileFaults::Op op;
    int error;
    int code;  // 0: any
  } cases[] = {{ZoFileFaults::Op::kWrite, ENOSPC, 22}, {ZoFileFaults::Op::kFsync, ENOSPC, ENOSPC},
               {ZoFileFaults::Op::kWrite, EIO, 0},     {ZoFileFaults::Op::kFsync, EIO, 0},
               {ZoFileFaults::Op::kRename, EIO, 0},    {ZoFileFaults::Op::kOpen, EIO, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + std::strerror(c.error));
    ZoFileFaults::Scope faults;
    // FailCalls returns an id that Fired is later asked about, proving that the fault was actually
    // hit during this write.
    const int id = ZoFileFaults::FailCalls(c.op, "*Stream.cmt*", c.error);
    StreamCommitFileLocker locker;
    Indexing::StreamFilesCount update = Counter(6, 60);
    const CZoError error = locker.write(root(), update);
    EXPECT_TRUE(error.IsError());
    if (c.code != 0) {
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), c.code) << error.AsString();
    }
    if (c.code == 22) {
      EXPECT_NE(error.AsString().find("Failed to write stream commit xml from file ["),
                std::string::npos)
          << error.AsString();
    }
    EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
    // Faults are cleared before reading, so the check sees the file on disk rather than another
    // injected failure.
    ZoFileFaults::Clear();
    Indexing::StreamFilesCount back;
    ASSERT_OK(locker.read(root(), back));
    // The old record (5, 50) must still be there, not the update (6, 60) or a mix of the two.
    EXPECT_EQ(back, old);
  }
}

// A side file is trusted only whole: a field that a changed digit made
// unknown, a doubled or a missing one, or a count the writer could never
// have stored, fails the read instead of reading as 0.
TEST_F(StreamCommitFileLockerTest, SideFilesAreReadStrictly) {
  const std::string cmtPath = root() + "/Stream.cmt";
  const std::string infoPath = root() + "/StreamDir.info";
  {
    StreamCommitFileLocker locker;
    Indexing::StreamFilesCount good = Counter(12, 3400);
    ASSERT_OK(locker.write(root(), good));
    StreamDirInfoFileLocker infoLocker;
    Indexing::StreamDirInfo info;
    info.mutableViewComponentIds().push_back("v*c");
    info.mutableAfileNumbers().push_back(7);
    ASSERT_OK(infoLocker.write(root(), info));
  }
  const std::string cmt = ReadBytes(cmtPath);
  const std::string info = ReadBytes(infoPath);
  // The text of the field whose slot is `slot`, its whole line.
  auto line = [](const std::string& text, const std::string& slot) {
    const size_t at = text.find("<field slot=\"" + slot + "\"");
    // When the field is on the first line, rfind returns npos and npos + 1 wraps to 0, so start
    // becomes the beginning of the text.
    const size_t start = text.rfind('\n', at) + 1;
    // The length runs through the line's newline, so removing the line leaves no blank line
    // behind.
    return text.substr(start, text.find('\n', at) + 1 - start);
  };
  // Replaces only the first occurrence, and flags a pattern missing from the written file, so a
  // change in the file's format makes the case fail instead of quietly testing a still-valid file.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string logLine = line(cmt, "13");
  const std::string countLine = line(cmt, "15");
  const std::string idsLine = line(info, "5");
  ASSERT_FALSE(logLine.empty());
  ASSERT_FALSE(idsLine.empty());
  struct Case {
    const char* name;
    bool commitFile;  // else StreamDir.info
    std::string content;
  };
  // Each case changes one detail of an otherwise valid file: a slot or hash attribute, a removed
  // or doubled field, or a value that an unsigned 32-bit count cannot hold (-1, or 2^32 =
  // 4294967296).
  const Case cases[] = {
      {"slot digit changed", true, replaced(cmt, "slot=\"13\"", "slot=\"18\"")},
      {"hash digit changed", true, replaced(cmt, "hash=\"0x66291\"", "hash=\"0x66201\"")},
      {"log count missing", true, replaced(cmt, logLine, "")},
      {"command count missing", true, replaced(cmt, countLine, "")},
      {"slot doubled under another hash", true,
       replaced(cmt, logLine, logLine + replaced(logLine, "0x66291", "0x66292"))},
      {"negative count", true, replaced(cmt, ">12<", ">-1<")},
      {"count past 32 bits", true, replaced(cmt, ">12<", ">4294967296<")},
      {"afile number past 32 bits", false, replaced(info, ">7<", ">4294967296<")},
      {"list hash digit changed", false, replaced(info, "hash=\"0x42c824\"", "hash=\"0x42c825\"")},
      {"unknown field added", false,
       replaced(info, idsLine, idsLine + replaced(idsLine, "slot=\"5\"", "slot=\"9\""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.commitFile ? cmtPath : infoPath, c.content);
    CZoError error;
    if (c.commitFile) {
      StreamCommitFileLocker locker;
      Indexing::StreamFilesCount record;
      error = locker.read(root(), record);
      // A failed read must also leave the record empty, not partly filled from fields parsed
      // before the bad one.
      EXPECT_TRUE(record.empty());
    } else {
      StreamDirInfoFileLocker locker;
      Indexing::StreamDirInfo record;
      error = locker.read(root(), record);
    }
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_NE(FXErrorUtil::GetMessage(error).find(c.commitFile ? cmtPath : infoPath),
              std::string::npos)
        << FXErrorUtil::GetMessage(error);
    // Both files are restored after every case, so each case tests exactly one altered file while
    // the other stays valid.
    WriteBytes(cmtPath, cmt);
    WriteBytes(infoPath, info);
  }
  // A link in the file's place is not followed.
  const std::string elsewhere = root() + "/elsewhere";
  ASSERT_OK(CZoDirectory::Create(elsewhere.c_str(), true));
  WriteBytes(elsewhere + "/Stream.cmt", cmt);
  ASSERT_OK(CZoFile::Delete(cmtPath.c_str()));
  // The valid file sits in another directory and a symlink takes its name. read must report ELOOP
  // rather than return the linked record.
  ASSERT_EQ(::symlink((elsewhere + "/Stream.cmt").c_str(), cmtPath.c_str()), 0);
  StreamCommitFileLocker locker;
  Indexing::StreamFilesCount record;
  EXPECT_EQ(FXErrorUtil::GetErrNo(locker.read(root(), record)), ELOOP);
}

}  // namespace
