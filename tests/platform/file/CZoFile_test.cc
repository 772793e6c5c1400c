/*
 * Tests the file object's opening, positioning, reading, writing, locking, copying and renaming
 * against real files under the fixture's root directory. Expected contents are checked with plain
 * streams and system calls, not the object itself. Injected failures go through ZoFileFaults: a
 * rule names an operation and a path pattern, and matching system calls then fail with a chosen
 * errno or move fewer bytes. Fired reports how often a rule took effect. A second test swaps the
 * whole file-system layer with ZoFileSys::Install and puts the old one back afterwards.
 */
#include "platform/file/CZoFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

// Helpers use streams, lstat, stat and opendir directly, so a check never depends on the code
// being tested.
class CZoFileTest : public idxtest::PlatformTest {
 protected:
  std::string Path(const std::string& name) const { return root() + "/" + name; }

  // Binary and truncating, so an earlier, longer content is replaced whole and bytes pass
  // unchanged.
  static void Put(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Reads every byte, including embedded NULs, which the sparse-write check in the Tell test
  // needs.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // lstat does not follow links, so a dangling link counts as existing and a removed link is seen
  // as gone.
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // stat follows links; the 07777 mask keeps permission and special bits only, e.g. a regular
  // file's 0100600 gives 0600; -1 when the path is missing.
  static int Perms(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  // How many entries of `dir` begin with `prefix`.
  static int Names(const std::string& dir, const std::string& prefix) {
    // With an empty prefix every entry matches, "." and ".." included; with "dst.tmp" a name like
    // "dst.tmp42" counts.
    int count = 0;
    DIR* d = ::opendir(dir.c_str());
    // -1 tells a missing directory apart from a count of zero.
    if (d == nullptr) return -1;
    while (struct dirent* entry = ::readdir(d)) {
      count += std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    ::closedir(d);
    return count;
  }
  // Asks for a write of the whole string, its length narrowed to the 32-bit count Write takes.
  static void WriteAll(CZoFile& file, const std::string& data) {
    ASSERT_OK(file.Write(data.data(), static_cast<uint32_t>(data.size())));
  }

  // Held for each test's life; the rules the tests add are made while it exists.
  ZoFileFaults::Scope m_faults;
};

TEST_F(CZoFileTest, MissingFileOrDirectoryIsCodeTwo) {
  CZoFile file;
  CZoError error = file.Open(Path("missing").c_str(), CZoFile::kReadOnly, 0400);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  // The error text carries the path, not only the number.
  EXPECT_NE(error.AsString().find("missing"), std::string::npos) << error.AsString();
  EXPECT_FALSE(file.IsValid());

  error = file.Open(Path("nodir/file").c_str(), 0x41, 0600);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  error = file.Open(Path("nodir/file").c_str(), "w");
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  EXPECT_FALSE(Exists(Path("nodir")));
}

// How each way of opening treats an existing file "0123456789" when "ab" is
// written right after the open.
TEST_F(CZoFileTest, OpenFlagsAndModesOnExistingContent) {
  // One row per way of opening; the row name also says what the numeric flags mean.
  struct Case {
    const char* name;
    int flags;  // used when modeText is null
    const char* modeText;
    const char* expected;
  };
  const Case cases[] = {
      {"write-create keeps the tail", 0x41, nullptr, "ab23456789"},
      {"write-create-truncate", 0x241, nullptr, "ab"},
      {"read-write", 0x2, nullptr, "ab23456789"},
      {"append flag", 0x441, nullptr, "0123456789ab"},
      {"large-file bit ignored", 0x8041, nullptr, "ab23456789"},
      {"w", 0, "w", "ab"},
      {"wb", 0, "wb", "ab"},
      {"a", 0, "a", "0123456789ab"},
      {"ab", 0, "ab", "0123456789ab"},
      {"r+", 0, "r+", "ab23456789"},
      {"r+b", 0, "r+b", "ab23456789"},
      {"w+", 0, "w+", "ab"},
      {"a+", 0, "a+", "0123456789ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("existing");
    // Rewritten each pass so every case starts from the same ten bytes.
    Put(path, "0123456789");
    CZoFile file;
    ASSERT_OK(c.modeText ? file.Open(path.c_str(), c.modeText)
                         : file.Open(path.c_str(), c.flags, 0600));
    // "ab" lands at position 0 unless the open appends or truncates: over "0123456789" that gives
    // "ab23456789", after truncation "ab", in append mode "0123456789ab".
    WriteAll(file, "ab");
    ASSERT_OK(file.Close());
    EXPECT_EQ(Get(path), c.expected);
  }
}

TEST_F(CZoFileTest, CreatingOpensMakeTheFile) {
  const struct {
    int flags;
    const char* modeText;
  } cases[] = {{0x41, nullptr}, {0x241, nullptr}, {0x42, nullptr}, {0, "w"},
               {0, "wb"},       {0, "a"},         {0, "ab"},       {0, "wx"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = Path("new" + std::to_string(n++));
    SCOPED_TRACE(path);
    CZoFile file;
    ASSERT_OK(c.modeText ? file.Open(path.c_str(), c.modeText)
                         : file.Open(path.c_str(), c.flags, 0));
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(Perms(path), 0600);  // mode 0 and mode strings give owner-only
  }
}

TEST_F(CZoFileTest, BadFlagsModesAndStateAreRefused) {
  const std::string path = Path("f");
  Put(path, "x");
  CZoFile file;
  // Unknown flag bits (O_DIRECTORY, O_NONBLOCK), access mode 3, bad mode strings.
  for (int flags : {0x10000, 0x800, 0x3}) {
    EXPECT_EQ(FXErrorUtil::GetErrNo(file.Open(path.c_str(), flags, 0600)), EINVAL) << flags;
  }
  // Empty, unknown letter, two base letters, unknown and valid letters mixed, and a null pointer.
  const char* const texts[] = {"", "q", "rw", "rz", "rx", nullptr};
  for (const char* text : texts) {
    EXPECT_EQ(FXErrorUtil::GetErrNo(file.Open(path.c_str(), text)), EINVAL)
        << (text ? text : "null");
  }
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Open(nullptr, 0, 0)), EINVAL);

  // Every operation on a closed object is a clear error.
  char byte;
  // Preset to 7 so the check sees the failed Read reset the count to 0.
  uint32_t got = 7;
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Read(&byte, 1, &got)), EBADF);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Write("x", 1)), EBADF);
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Seek(0, 0)), EBADF);
  bool eof;
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.IsEOF(eof)), EBADF);
  // Closing an object that is already closed succeeds.
  EXPECT_OK(file.Close());

  // An open object refuses a second Open; a directory cannot be opened.
  ASSERT_OK(file.Open(path.c_str(), "r"));
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Open(path.c_str(), "r")), EINVAL);
  // The refused second Open left the first open file and its name in place.
  EXPECT_STREQ(file.GetName(), path.c_str());
  CZoFile dir;
  // A directory is refused with EISDIR, and the object stays invalid.
  EXPECT_EQ(FXErrorUtil::GetErrNo(dir.Open(root().c_str(), 0, 0)), EISDIR);
  EXPECT_FALSE(dir.IsValid());
}

TEST_F(CZoFileTest, CallerModeIsHonoured) {
  // The umask is restored before any check, so a failed assertion cannot leave it changed for
  // later tests.
  const mode_t saved = ::umask(022);
  CZoFile file;
  const CZoError error = file.Open(Path("m").c_str(), 0x41, 0640);
  ::umask(saved);
  ASSERT_OK(error);
  EXPECT_EQ(Perms(Path("m")), 0640);
}

// EOF follows the position against the size: an empty file is at EOF before any read, and "ab\n"
// is at EOF right after its third byte, before a read fails there.
TEST_F(CZoFileTest, IsEOFAtEndAlsoForEmptyFile) {
  Put(Path("empty"), "");
  CZoFile file;
  bool eof = false;
  ASSERT_OK(file.Open(Path("empty").c_str(), 0, 0400));
  ASSERT_OK(file.IsEOF(eof));
  EXPECT_TRUE(eof);
  ASSERT_OK(file.Close());

  Put(Path("abc"), "ab\n");
  ASSERT_OK(file.Open(Path("abc").c_str(), "r"));
  char buffer[8];
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(file.IsEOF(eof));
    EXPECT_FALSE(eof) << i;
    uint32_t got = 0;
    ASSERT_OK(file.Read(buffer, 1, &got));
    EXPECT_EQ(got, 1u);
  }
  ASSERT_OK(file.IsEOF(eof));
  EXPECT_TRUE(eof);  // the last byte, a line feed, has been consumed
  // Preset to 9 so a count of 0 shows the read at the end set it.
  uint32_t got = 9;
  ASSERT_OK(file.Read(buffer, 1, &got));  // a counted read at the end is no error
  EXPECT_EQ(got, 0u);
  // Stepping back one byte before the end clears EOF again.
  ASSERT_OK(file.Seek(-1, CZoFile::kFromEnd));
  ASSERT_OK(file.IsEOF(eof));
  EXPECT_FALSE(eof);
}

TEST_F(CZoFileTest, TellFollowsWritesAndSeeks) {
  CZoFile file;
  // Tell and Seek are checked on a new, empty file, so the first Tell is 0.
  ASSERT_OK(file.Open(Path("t").c_str(), 0x42, 0600));
  long pos = -1;
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 0);
  WriteAll(file, "0123456789");
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 10);

  CZoFile::offset result = -1;
  // The optional third argument receives the new position.
  ASSERT_OK(file.Seek(4, CZoFile::kFromStart, &result));
  EXPECT_EQ(result, 4);
  WriteAll(file, "xy");
  unsigned long long upos = 0;
  ASSERT_OK(file.Tell(upos));
  EXPECT_EQ(upos, 6u);
  // Trace: after "xy" at 4 the position is 6; -3 from current gives 3; -2 from the end of 10 gives
  // 8; +5 from the end gives 15.
  ASSERT_OK(file.Seek(-3, CZoFile::kFromCurrent, &result));
  EXPECT_EQ(result, 3);
  ASSERT_OK(file.Seek(-2, CZoFile::kFromEnd, &result));
  EXPECT_EQ(result, 8);
  ASSERT_OK(file.Seek(5, CZoFile::kFromEnd, &result));  // past the end is allowed
  EXPECT_EQ(result, 15);
  // Writing at 15 leaves bytes 10 to 14 as zeros, so the size becomes 16.
  WriteAll(file, "z");
  uint64_t size = 0;
  ASSERT_OK(file.Size(size));
  EXPECT_EQ(size, 16u);

  // A position below 0 or an unknown origin is refused and moves nothing.
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Seek(-17, CZoFile::kFromEnd)), EINVAL);
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Seek(0, 3)), EINVAL);
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 16);
  ASSERT_OK(file.Close());
  EXPECT_EQ(Get(Path("t")), std::string("0123xy6789\0\0\0\0\0z", 16));

  // In append mode the position is the end after every write, whatever the seek.
  ASSERT_OK(file.Open(Path("t").c_str(), "a+"));
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 16);
  ASSERT_OK(file.Seek(0, CZoFile::kFromStart));
  WriteAll(file, "!");
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 17);
}

TEST_F(CZoFileTest, CountedAndStrictReads) {
  Put(Path("r"), "hello");
  CZoFile file;
  ASSERT_OK(file.Open(Path("r").c_str(), 0, 0400));
  char buffer[16] = {};

  // Strict: fewer bytes than asked is an error and consumes nothing.
  CZoError error = file.Read(buffer, 8);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENODATA);
  long pos = -1;
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 0);
  // The strict read succeeds when enough bytes exist.
  ASSERT_OK(file.ReadExact(buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), "he");

  // Counted: the rest, then nothing, both successes.
  uint32_t got = 0;
  // Counted read: 3 of the 8 asked remain, then 0; both succeed.
  ASSERT_OK(file.Read(buffer, 8, &got));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buffer, 3), "llo");
  ASSERT_OK(file.Read(buffer, 8, &got));
  EXPECT_EQ(got, 0u);
  // A null count pointer asks for a counted read too: short is no error.
  ASSERT_OK(file.Seek(0, 0));
  // A null count pointer reads the 5 bytes and moves the position to 5 without error.
  ASSERT_OK(file.Read(buffer, 16, nullptr));
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 5);
}

TEST_F(CZoFileTest, ReadAndWriteLoopOverPartialTransfersAndEINTR) {
  // 10000 bytes force the write and read loops through several system calls.
  const std::string data(10000, 'q');
  CZoFile file;
  ASSERT_OK(file.Open(Path("p").c_str(), "w+"));
  ZoFileFaults::Rule shortWrite;
  shortWrite.op = ZoFileFaults::Op::kWrite;
  shortWrite.pathPattern = "*/p";
  shortWrite.partial = true;
  shortWrite.times = 3;
  const int shortId = ZoFileFaults::Add(shortWrite);
  // Copies the short-write rule, then makes matching calls fail with EINTR instead of moving fewer
  // bytes.
  ZoFileFaults::Rule interrupted = shortWrite;
  interrupted.partial = false;
  interrupted.error = EINTR;
  interrupted.nth = 4;
  interrupted.times = 2;
  const int eintrId = ZoFileFaults::Add(interrupted);
  uint32_t written = 0;
  // Write must keep going after each short transfer and each EINTR until all 10000 bytes are
  // written.
  ASSERT_OK(file.Write(data.data(), static_cast<uint32_t>(data.size()), &written));
  EXPECT_EQ(written, data.size());
  // Each rule fired exactly the number of times it was set to, so the loop saw every injected
  // case.
  EXPECT_EQ(ZoFileFaults::Fired(shortId), 3u);
  EXPECT_EQ(ZoFileFaults::Fired(eintrId), 2u);

  // The read side gets the same two kinds of rules, with five short reads.
  ZoFileFaults::Rule shortRead = shortWrite;
  shortRead.op = ZoFileFaults::Op::kRead;
  shortRead.times = 5;
  ZoFileFaults::Add(shortRead);
  ZoFileFaults::Rule readEintr = interrupted;
  readEintr.op = ZoFileFaults::Op::kRead;
  ZoFileFaults::Add(readEintr);
  ASSERT_OK(file.Seek(0, 0));
  std::string back(data.size(), '\0');
  // A strict read must still return all 10000 bytes unchanged.
  ASSERT_OK(file.Read(&back[0], static_cast<uint32_t>(back.size())));
  EXPECT_EQ(back, data);
}

TEST_F(CZoFileTest, InjectedFailuresCarryTheirErrno) {
  CZoFile file;
  ZoFileFaults::Rule rule;
  rule.op = ZoFileFaults::Op::kOpen;
  rule.pathPattern = "*/inj";
  rule.error = EACCES;
  ZoFileFaults::Add(rule);
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Open(Path("inj").c_str(), "w")), EACCES);
  ASSERT_OK(file.Open(Path("inj").c_str(), "w"));  // only the first open failed

  // The same rule is reused, now failing the second write with ENOSPC.
  rule.op = ZoFileFaults::Op::kWrite;
  rule.nth = 2;
  rule.error = ENOSPC;
  ZoFileFaults::Add(rule);
  WriteAll(file, "first");
  uint32_t written = 9;
  CZoError error = file.Write("second", 6, &written);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOSPC);
  // Preset 9 became 0, and Tell stays at 5: the failed write put nothing into the file.
  EXPECT_EQ(written, 0u);
  long pos = 0;
  ASSERT_OK(file.Tell(pos));
  EXPECT_EQ(pos, 5);

  rule.op = ZoFileFaults::Op::kClose;
  rule.nth = 1;
  rule.error = EIO;
  ZoFileFaults::Add(rule);
  const int fd = file.GetFD();
  // A failing close still reports its errno, and the object becomes invalid.
  EXPECT_EQ(FXErrorUtil::GetErrNo(file.Close()), EIO);
  EXPECT_FALSE(file.IsValid());
  // The descriptor number taken before Close is no longer valid, so it was closed even though
  // Close failed.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the descriptor was released all the same
}

TEST_F(CZoFileTest, TruncateAndSize) {
  Put(Path("tr"), "0123456789");
  CZoFile file;
  ASSERT_OK(file.Open(Path("tr").c_str(), 0x2, 0));
  ASSERT_OK(file.Seek(4, 0));
  // -1 truncates at the current position, 4, so the size becomes 4.
  ASSERT_OK(file.Truncate(-1));  // at the position
  unsigned long long size = 0;
  ASSERT_OK(file.Size(size));
  EXPECT_EQ(size, 4u);
  ASSERT_OK(file.Truncate(0));
  long pos = 0;
  ASSERT_OK(file.Tell(pos));
  // Truncating to 0 left the position at 4; the Seek to 0 is what makes "new" the whole file
  // rather than zeros followed by "new".
  EXPECT_EQ(pos, 4);  // truncation does not move the position
  ASSERT_OK(file.Seek(0, 0));
  WriteAll(file, "new");
  ASSERT_OK(file.Close());
  EXPECT_EQ(Get(Path("tr")), "new");
}

TEST_F(CZoFileTest, DestructorClosesAndSyncWorks) {
  int fd = -1;
  {
    CZoFile file;
    ASSERT_OK(file.Open(Path("d").c_str(), "w"));
    WriteAll(file, "data");
    ASSERT_OK(file.Flush());
    ASSERT_OK(file.Sync());
    fd = file.GetFD();
    ASSERT_GE(fd, 0);
  }
  // Leaving the block ran the destructor, which closed the descriptor: fcntl fails with EBADF.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Get(Path("d")), "data");
}

TEST_F(CZoFileTest, StartWritebackLeavesTheContentAndNeedsAnOpenFile) {
  CZoFile file;
  // On a closed object StartWriteback is an error.
  EXPECT_TRUE(file.StartWriteback(0, 0).IsError());
  ASSERT_OK(file.Open(Path("wb").c_str(), "w"));
  WriteAll(file, "early");
  // Writeback is started for byte ranges, and the file's bytes stay exactly what was written.
  ASSERT_OK(file.StartWriteback(0, 3));
  WriteAll(file, " and late");
  ASSERT_OK(file.StartWriteback(0, 0));
  ASSERT_OK(file.Sync());
  ASSERT_OK(file.Close());
  EXPECT_EQ(Get(Path("wb")), "early and late");
}

// Where the kernel (or a sandbox) lacks the call, starting writeback does
// nothing and succeeds; another failure is reported.
TEST_F(CZoFileTest, StartWritebackWithoutTheCallIsANoOp) {
  // Wraps the current file system and overrides only StartWriteback, which always fails with the
  // errno in `error`.
  struct NoWriteback : ZoFileSystemWrapper {
    using ZoFileSystemWrapper::ZoFileSystemWrapper;
    int error = ENOSYS;
    int StartWriteback(int, off_t, off_t, const char*) override {
      errno = error;
      return -1;
    }
  };
  NoWriteback missing(ZoFileSys::Current());
  ZoFileSystem* previous = ZoFileSys::Install(&missing);
  CZoFile file;
  ASSERT_OK(file.Open(Path("nowb").c_str(), "w"));
  WriteAll(file, "kept");
  // With ENOSYS the call is treated as a successful no-op.
  EXPECT_OK(file.StartWriteback(0, 0));
  // Switching the errno to EIO shows only the missing-call case is silenced.
  missing.error = EIO;
  CZoError failed = file.StartWriteback(0, 0);
  EXPECT_TRUE(failed.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), EIO);
  ASSERT_OK(file.Sync());
  ASSERT_OK(file.Close());
  (void)ZoFileSys::Install(previous);
  EXPECT_EQ(Get(Path("nowb")), "kept");
}

TEST_F(CZoFileTest, ExclusiveLockBetweenObjects) {
  CZoFile first;
  CZoFile second;
  // Both objects open the same path on their own, so the lock is tested between two separate
  // opens.
  ASSERT_OK(first.Open(Path("lock").c_str(), 0x240, 0600));
  ASSERT_OK(first.TryLockExclusive());
  ASSERT_OK(second.Open(Path("lock").c_str(), 0x240, 0600));
  // The second object's non-blocking try fails with EAGAIN while the first holds the lock.
  EXPECT_EQ(FXErrorUtil::GetErrNo(second.TryLockExclusive()), EAGAIN);
  ASSERT_OK(first.Close());  // closing ends the hold
  EXPECT_OK(second.TryLockExclusive());
  EXPECT_OK(second.Unlock());
}

TEST_F(CZoFileTest, DeleteStatAndTimes) {
  Put(Path("s"), "12345");
  struct stat st;
  ASSERT_OK(CZoFile::Stat(Path("s").c_str(), st));
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoFile::Stat(Path("none").c_str(), st)), ENOENT);

  CZoFile file;
  ASSERT_OK(file.Open(Path("s").c_str(), "r"));
  long atime = 0, mtime = 0, ctime = 0;
  // Null pointers skip a time, so times can be fetched in separate calls.
  ASSERT_OK(file.GetTimes(&atime, &mtime, nullptr));
  ASSERT_OK(file.GetTimes(nullptr, nullptr, &ctime));
  // The mtime matches the one Stat reported for the same file.
  EXPECT_EQ(mtime, static_cast<long>(st.st_mtime));
  EXPECT_GT(ctime, 0);
  ASSERT_OK(file.Close());

  // Deleting a link removes the link, never its target.
  ASSERT_EQ(::symlink(Path("s").c_str(), Path("link").c_str()), 0);
  ASSERT_OK(CZoFile::Delete(Path("link").c_str(), true));
  EXPECT_FALSE(Exists(Path("link")));
  EXPECT_TRUE(Exists(Path("s")));
  ASSERT_OK(CZoFile::Delete(Path("s").c_str(), true));
  EXPECT_FALSE(Exists(Path("s")));
  // Deleting a path that is gone is ENOENT.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoFile::Delete(Path("s").c_str(), true)), ENOENT);
}

TEST_F(CZoFileTest, CopyReplacesWholeOrNothing) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The bytes follow the index, so a chunk copied to the wrong offset or left out would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  Put(Path("src"), big);
  Put(Path("dst"), "old content");
  ASSERT_EQ(::chmod(Path("src").c_str(), 0700), 0);
  ASSERT_OK(CZoFile::Copy(Path("src").c_str(), Path("dst").c_str()));
  EXPECT_EQ(Get(Path("dst")), big);
  // The source's 0700 permissions are carried over to the destination.
  EXPECT_EQ(Perms(Path("dst")), 0700);

  // A write failure in the middle leaves the old destination and no temporary.
  Put(Path("dst"), "old content");
  ZoFileFaults::Rule rule;
  rule.op = ZoFileFaults::Op::kWrite;
  // The rule matches names beginning "dst.tmp", so Copy writes a temporary beside the destination;
  // its second write fails with ENOSPC.
  rule.pathPattern = "*/dst.tmp*";
  rule.nth = 2;
  rule.error = ENOSPC;
  ZoFileFaults::Add(rule);
  CZoError error = CZoFile::Copy(Path("src").c_str(), Path("dst").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOSPC);
  EXPECT_EQ(Get(Path("dst")), "old content");
  // The old destination stays, and no entry beginning "dst.tmp" is left in the root.
  EXPECT_EQ(Names(root(), "dst.tmp"), 0);

  // A missing source creates nothing; a directory is no source.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoFile::Copy(Path("none").c_str(), Path("n2").c_str())), ENOENT);
  EXPECT_FALSE(Exists(Path("n2")));
  // A directory as the source gives EISDIR.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoFile::Copy(root().c_str(), Path("n3").c_str())), EISDIR);
}

// Whatever the flags, only a regular file opens; a FIFO without its other
// end, a device or a socket is refused at once instead of holding the open.
TEST_F(CZoFileTest, OnlyRegularFilesOpen) {
  ASSERT_TRUE(idxtest::MakeFifo(Path("fifo")));
  ASSERT_TRUE(idxtest::MakeSocketFile(Path("sock")));
  const struct {
    std::string path;
    const char* kind;
  } objects[] = {
      {Path("fifo"), "a FIFO"}, {"/dev/null", "a character device"}, {Path("sock"), "a socket"}};
  // Read-only, write-only, read-write and three creating variants, each of which must be refused.
  const int flagSets[] = {
      CZoFile::kReadOnly, CZoFile::kWriteOnly, CZoFile::kReadWrite, 0x41, 0x241, 0x441};
  for (const auto& object : objects) {
    SCOPED_TRACE(object.path);
    for (int flags : flagSets) {
      CZoFile file;
      const CZoError error = file.Open(object.path.c_str(), flags, 0600);
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL) << flags;
      // The message names the kind of object refused, e.g. "a FIFO".
      EXPECT_NE(FXErrorUtil::GetMessage(error).find(object.kind), std::string::npos)
          << FXErrorUtil::GetMessage(error);
      EXPECT_FALSE(file.IsValid());
    }
    for (const char* text : {"r", "w", "a+", "r+"}) {
      CZoFile file;
      EXPECT_EQ(FXErrorUtil::GetErrNo(file.Open(object.path.c_str(), text)), EINVAL) << text;
    }
  }
  // A copy from or over a FIFO does not wait either.
  EXPECT_EQ(FXErrorUtil::GetErrNo(CZoFile::Copy(Path("fifo").c_str(), Path("c").c_str())), EINVAL);
  EXPECT_FALSE(Exists(Path("c")));

  // A regular file is opened blocking, as asked.
  Put(Path("f"), "abc");
  CZoFile file;
  ASSERT_OK(file.Open(Path("f").c_str(), "a+"));
  // For "a+" on a regular file the status flags show append set and non-blocking clear.
  EXPECT_EQ(::fcntl(file.GetFD(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
  WriteAll(file, "d");
  ASSERT_OK(file.Close());
  EXPECT_EQ(Get(Path("f")), "abcd");
}

TEST_F(CZoFileTest, NoFollowRefusesALinkOnly) {
  Put(Path("target"), "keep");
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  // Write, create and truncate together, so following a link would damage its target or create a
  // file through it.
  constexpr int kCreateTruncate = CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kTruncate;
  for (const char* name : {"link", "dangling"}) {
    CZoFile file;
    const CZoError error =
        file.Open(Path(name).c_str(), kCreateTruncate | CZoFile::kNoFollow, 0600);
    // A link and a dangling link both give ELOOP with a message naming a symbolic link.
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), ELOOP) << name;
    EXPECT_NE(FXErrorUtil::GetMessage(error).find("symbolic link"), std::string::npos);
  }
  EXPECT_EQ(Get(Path("target")), "keep");  // not truncated through the link
  EXPECT_FALSE(Exists(Path("nowhere")));   // not created through the link

  CZoFile file;
  // No-follow does not stop a regular file from opening.
  ASSERT_OK(file.Open(Path("target").c_str(), CZoFile::kReadOnly | CZoFile::kNoFollow, 0));
  ASSERT_OK(file.Close());
  ASSERT_OK(file.Open(Path("link").c_str(), CZoFile::kReadOnly, 0));  // followed without the flag
}

// The cached reader of the utilities derives from the file object.
TEST_F(CZoFileTest, DerivedObjectsCloseThroughTheBase) {
  // The one-argument Open hides the base's overloads, and deleting through a base pointer must
  // still close the descriptor.
  class Derived : public CZoFile {
   public:
    CZoError Open(const char* path) { return CZoFile::Open(path, "w"); }
  };
  CZoFile* file = new Derived;
  ASSERT_OK(static_cast<Derived*>(file)->Open(Path("derived").c_str()));
  const int fd = file->GetFD();
  delete file;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// A rename that never replaces: whatever stands at the new name (a file, a
// link, a dangling link, a directory) stays and the call is 17; a link at
// the old name is moved itself, its target untouched.
TEST_F(CZoFileTest, RenameNoReplaceNeverReplacesAndMovesLinksThemselves) {
  Put(Path("victim"), "victim");
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(Path("victim").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  Put(Path("from"), "from");
  // Each taken name gives EEXIST and leaves "from" in place.
  for (const char* taken : {"victim", "link", "dangling", "dir"}) {
    SCOPED_TRACE(taken);
    const CZoError error = CZoFile::RenameNoReplace(Path("from").c_str(), Path(taken).c_str());
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EEXIST) << error.AsString();
    EXPECT_EQ(Get(Path("from")), "from");
  }
  EXPECT_EQ(Get(Path("victim")), "victim");
  EXPECT_FALSE(Exists(Path("nowhere")));
  // A free name is taken: "from" is gone and its content is at "to".
  ASSERT_OK(CZoFile::RenameNoReplace(Path("from").c_str(), Path("to").c_str()));
  EXPECT_FALSE(Exists(Path("from")));
  EXPECT_EQ(Get(Path("to")), "from");
  ASSERT_OK(CZoFile::RenameNoReplace(Path("link").c_str(), Path("moved").c_str()));
  char target[4096] = {};
  // The moved link still points at "victim", so the link itself moved, not its target.
  ASSERT_GT(::readlink(Path("moved").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(std::string(target), Path("victim"));
  EXPECT_EQ(Get(Path("victim")), "victim");
  const CZoError missing = CZoFile::RenameNoReplace(Path("gone").c_str(), Path("else").c_str());
  // A missing source gives ENOENT.
  EXPECT_EQ(FXErrorUtil::GetErrNo(missing), ENOENT) << missing.AsString();
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kRename, "*/to", ENOSPC);
  const CZoError failed = CZoFile::RenameNoReplace(Path("to").c_str(), Path("other").c_str());
  // An injected rename failure carries its errno and leaves "to" untouched.
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), ENOSPC) << failed.AsString();
  EXPECT_EQ(Get(Path("to")), "from");
}

// The rename inside a folder goes through the folder's descriptor, never
// replaces, takes single names only, and syncs the folder once renamed.
TEST_F(CZoFileTest, RenameNoReplaceInWorksInTheFolderAndSyncsIt) {
  Put(Path("a"), "a");
  Put(Path("b"), "b");
  // Names are taken relative to the given folder, and a taken name gives EEXIST.
  const CZoError taken = CZoFile::RenameNoReplaceIn(root().c_str(), "a", "b");
  EXPECT_EQ(FXErrorUtil::GetErrNo(taken), EEXIST) << taken.AsString();
  EXPECT_EQ(Get(Path("a")), "a");
  // A name containing "/" or ".." is refused, either as source or as destination.
  EXPECT_TRUE(CZoFile::RenameNoReplaceIn(root().c_str(), "a", "x/y").IsError());
  EXPECT_TRUE(CZoFile::RenameNoReplaceIn(root().c_str(), "../a", "c").IsError());
  EXPECT_EQ(Get(Path("a")), "a");
  {
    // Fails the fsync of the folder itself with EIO.
    const int sync = ZoFileFaults::FailCalls(ZoFileFaults::Op::kFsync, root(), EIO);
    const CZoError failed = CZoFile::RenameNoReplaceIn(root().c_str(), "a", "c");
    EXPECT_EQ(FXErrorUtil::GetErrNo(failed), EIO) << failed.AsString();
    // The folder was synced once, after the rename had already happened.
    EXPECT_EQ(ZoFileFaults::Fired(sync), 1u);
    EXPECT_EQ(Get(Path("c")), "a");  // renamed; its lasting is what failed
  }
  // Without injected failures the rename in the folder succeeds and the old name is gone.
  ASSERT_OK(CZoFile::RenameNoReplaceIn(root().c_str(), "c", "d"));
  EXPECT_EQ(Get(Path("d")), "a");
  EXPECT_FALSE(Exists(Path("c")));
}

}  // namespace
