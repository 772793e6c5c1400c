/*
 * Tests the reading and writing of the two property files of an index database directory: .dbInfo
 * holds a DbProps record and .dbViewProps a DbViewProps record. Each test works in a fresh
 * directory made by the fixture, fills records through Fill, and checks the files' bytes, mode and
 * directory listing with the POSIX helpers ReadAll, WriteAll and Entries. ZoFileFaults counts or
 * fails file operations by path pattern, ChildHolder holds the directory's named lock from another
 * process, and ManualClock records the waits spent on that lock. The tests expect only the DbProps
 * calls to take the lock whose name DbDirLockName derives from the directory.
 */
#include "storage/IdxDbPropsFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

#include "Utils/IdxNamedMutex.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "tests/support/ChildHolder.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using I2::Utils::DbDirLockName;
using I2::Utils::DumpDbPropsToDisk;
using I2::Utils::DumpDbViewPropsToDisk;
using I2::Utils::ReadDbPropsFromDisk;
using I2::Utils::ReadDbViewPropsFromDisk;
using idxtest::ChildHolder;
using idxtest::ManualClock;

// Fields the callers fill; the schema of these classes names none, so they
// travel as kept fields.
void Fill(CNMessageBase& record, const std::string& text, int64_t number) {
  // An ASSERT inside this void helper ends only the helper, not the calling test, so a failed set
  // shows as a failure and the test goes on with a partly filled record.
  ASSERT_TRUE(record.setstring(1, 1, text, 0x111111));
  ASSERT_TRUE(record.setint64(2, 5, number, 0x222222));
}

// Returns an empty string when the file cannot be opened, so a missing file compares like an empty
// one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& content) {
  // The temporary stream truncates any previous content and is flushed and closed at the end of
  // the statement, before the code under test reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Lists a directory without "." and "..", sorted so that the listing can be compared to a fixed
// vector; a directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

class IdxDbPropsFileTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The path ends in JxIdxDB/<name>, the same shape as the lock-name example below.
    m_dbDir = root() + "/cache/JxIdxDB/abc";
    ASSERT_OK(CZoDirectory::Create(m_dbDir.c_str(), true));
  }
  std::string InfoPath() const { return m_dbDir + "/.dbInfo"; }
  std::string ViewPath() const { return m_dbDir + "/.dbViewProps"; }

  std::string m_dbDir;
};

TEST_F(IdxDbPropsFileTest, FileNames) {
  EXPECT_EQ(I2::DbDefines::dbCtrlFileName, ".dbInfo");
  EXPECT_EQ(I2::DbDefines::dbViewPropsFileName, ".dbViewProps");
}

TEST_F(IdxDbPropsFileTest, LockNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/ic/JxIdxDB/abc", "dataicJxIdxDBabc"},
      {"/a/b/c", "abc"},
      {"a/b/c/", "abc"},
      {"abc", "abc"},
      {"/a//b/", "ab"},
      {"./a/../b", ".a..b"},
  };
  // Every case drops each '/' and keeps all other characters, including "." and "..", so distinct
  // directories can share a lock name, as "/a/b/c" and "abc" do.
  for (const auto& c : cases) EXPECT_EQ(DbDirLockName(c.first), c.second) << c.first;
}

TEST_F(IdxDbPropsFileTest, DbInfoRoundTrip) {
  Indexing::DbProps written;
  Fill(written, "first", 42);
  // Raises the debug level so the write logs the XML it stores, which the check on m_log below
  // expects.
  EvDebug::setDebugLevel(2);
  ASSERT_OK(DumpDbPropsToDisk(m_dbDir, written));

  std::string xml;
  // serialize with false gives the compact form; the file must equal it byte for byte.
  ASSERT_EQ(written.serialize(xml, false), 0);
  EXPECT_EQ(ReadAll(InfoPath()), xml) << "the compact XML, nothing added";
  EXPECT_TRUE(m_log->Contains("XML: [" + xml + "]. "));
  struct stat info;
  ASSERT_EQ(::stat(InfoPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the final file is left, so any temporary file used during the write has been renamed or
  // removed.
  EXPECT_EQ(Entries(m_dbDir), std::vector<std::string>{".dbInfo"}) << "no temporary left";

  Indexing::DbProps read;
  // The target starts with other values, so the equality below shows the read replaced them rather
  // than merged into them.
  Fill(read, "stale", 7);
  ASSERT_OK(ReadDbPropsFromDisk(m_dbDir, read));
  EXPECT_TRUE(read == written);
  EXPECT_EQ(read.getstring(1, 0x111111), "first");
  EXPECT_EQ(read.getint64(5, 0x222222), 42);
}

TEST_F(IdxDbPropsFileTest, ShorterSecondWriteLeavesNoTrace) {
  Indexing::DbProps longer;
  // 5000 characters make the first file far longer than the second, so any untruncated tail of the
  // old file would break the byte comparison below.
  Fill(longer, std::string(5000, 'L'), 1);
  ASSERT_OK(DumpDbPropsToDisk(m_dbDir, longer));
  Indexing::DbProps shorter;
  Fill(shorter, "s", 2);
  ASSERT_OK(DumpDbPropsToDisk(m_dbDir, shorter));

  std::string xml;
  ASSERT_EQ(shorter.serialize(xml, false), 0);
  EXPECT_EQ(ReadAll(InfoPath()), xml);
  Indexing::DbProps read;
  ASSERT_OK(ReadDbPropsFromDisk(m_dbDir, read));
  EXPECT_TRUE(read == shorter);

  // The same for the view properties.
  Indexing::DbViewProps longView;
  Fill(longView, std::string(5000, 'V'), 3);
  ASSERT_OK(DumpDbViewPropsToDisk(m_dbDir, longView));
  Indexing::DbViewProps shortView;
  Fill(shortView, "v", 4);
  ASSERT_OK(DumpDbViewPropsToDisk(m_dbDir, shortView));
  Indexing::DbViewProps readView;
  ASSERT_OK(ReadDbViewPropsFromDisk(m_dbDir, readView));
  EXPECT_TRUE(readView == shortView);
  // No run of the old 'V' content survives anywhere in the view file.
  EXPECT_EQ(ReadAll(ViewPath()).find("VVVV"), std::string::npos);
}

TEST_F(IdxDbPropsFileTest, ViewPropsRoundTrip) {
  Indexing::DbViewProps written;
  Fill(written, "view", 9);
  ASSERT_OK(DumpDbViewPropsToDisk(m_dbDir, written));
  struct stat info;
  ASSERT_EQ(::stat(ViewPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Unlike .dbInfo, the view file is written in the indented form, which holds newlines.
  EXPECT_NE(ReadAll(ViewPath()).find('\n'), std::string::npos) << "the indented form";
  EXPECT_EQ(Entries(m_dbDir), std::vector<std::string>{".dbViewProps"});

  Indexing::DbViewProps read;
  ASSERT_OK(ReadDbViewPropsFromDisk(m_dbDir, read));
  EXPECT_TRUE(read == written);
}

// Files that do not hold a whole record of the class: an error with the
// file's code, and the caller's record exactly as it was.
TEST_F(IdxDbPropsFileTest, BadFilesAreErrorsAndLeaveTheRecord) {
  std::string otherClass;
  Indexing::DbViewProps view;
  Fill(view, "x", 1);
  ASSERT_EQ(view.serialize(otherClass, false), 0);
  Indexing::DbProps props;
  Fill(props, "y", 2);
  std::string dbPropsXml;
  ASSERT_EQ(props.serialize(dbPropsXml, false), 0);

  struct Case {
    const char* what;
    bool present;
    std::string content;
    int infoCode;
    int viewCode;
  } cases[] = {
      {"missing", false, "", 2, 2},
      {"empty", true, "", 22, 1001},
      {"not XML", true, "garbage\x01\x02", 22, 1001},
      {"cut short", true, dbPropsXml.substr(0, dbPropsXml.size() / 2), 22, 1001},
      {"a record of the other class", true, "", 22, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For this case c.content is unused: each file gets a valid record of the other class instead.
    const bool otherClassCase = std::string(c.what) == "a record of the other class";
    ::unlink(InfoPath().c_str());
    ::unlink(ViewPath().c_str());
    if (c.present) {
      // .dbInfo receives a DbViewProps record and .dbViewProps a DbProps record.
      WriteAll(InfoPath(), otherClassCase ? otherClass : c.content);
      WriteAll(ViewPath(), otherClassCase ? dbPropsXml : c.content);
    }

    Indexing::DbProps target;
    Fill(target, "keep", 5);
    // A copy taken before the call; the equality after the failed read shows the record was left
    // as it was, not cleared or partly filled.
    const Indexing::DbProps before = target;
    const CZoError infoError = ReadDbPropsFromDisk(m_dbDir, target);
    EXPECT_EQ(FXErrorUtil::GetErrNo(infoError), c.infoCode) << infoError.AsString();
    EXPECT_TRUE(target == before);
    // The message check is made only for the error coming from the record parser, not for the
    // missing-file case.
    if (c.infoCode == 22) {
      EXPECT_NE(infoError.AsString().find("Can't read Db properties from file [" + InfoPath() +
                                          "], CNMessageBaseFileHandlerError:["),
                std::string::npos)
          << infoError.AsString();
    }

    Indexing::DbViewProps viewTarget;
    Fill(viewTarget, "keep", 6);
    const Indexing::DbViewProps viewBefore = viewTarget;
    const CZoError viewError = ReadDbViewPropsFromDisk(m_dbDir, viewTarget);
    EXPECT_EQ(FXErrorUtil::GetErrNo(viewError), c.viewCode) << viewError.AsString();
    EXPECT_TRUE(viewTarget == viewBefore);
    if (c.viewCode == 1001) {
      EXPECT_NE(viewError.AsString().find(ViewPath()), std::string::npos);
    }
  }
}

TEST_F(IdxDbPropsFileTest, EmptyDirectoryIsRefused) {
  Indexing::DbProps props;
  Indexing::DbViewProps view;
  EXPECT_EQ(FXErrorUtil::GetErrNo(DumpDbPropsToDisk("", props)), 22);
  EXPECT_EQ(FXErrorUtil::GetErrNo(ReadDbPropsFromDisk("", props)), 22);
  EXPECT_EQ(FXErrorUtil::GetErrNo(DumpDbViewPropsToDisk("", view)), 22);
  EXPECT_EQ(FXErrorUtil::GetErrNo(ReadDbViewPropsFromDisk("", view)), 22);
}

// Cut at its NUL the directory would be another one, and so would its lock
// name: nothing is locked, read or written.
TEST_F(IdxDbPropsFileTest, DirectoryWithANulIsRefused) {
  Indexing::DbProps props;
  Fill(props, "x", 1);
  Indexing::DbViewProps view;
  // The std::string constructor with a length keeps the embedded NUL, so a C-string view of cut
  // would be m_dbDir itself.
  const std::string cut = m_dbDir + std::string("\0/other", 7);
  ZoFileFaults::Scope faults;
  ZoFileFaults::Rule watch;
  watch.op = ZoFileFaults::Op::kOpen;
  watch.nth = 1'000'000;  // never fires: counts every open
  const int opens = ZoFileFaults::Add(watch);
  for (const CZoError& error :
       {DumpDbPropsToDisk(cut, props), ReadDbPropsFromDisk(cut, props),
        DumpDbViewPropsToDisk(cut, view), ReadDbViewPropsFromDisk(cut, view)}) {
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_NE(error.AsString().find("holds a NUL character"), std::string::npos)
        << error.AsString();
  }
  // Not one open happened during the four calls, so the NUL is refused before any lock or file is
  // touched.
  EXPECT_EQ(ZoFileFaults::Seen(opens), 0u);
  // Nothing was created in the real directory that the cut path would have named.
  EXPECT_TRUE(Entries(m_dbDir).empty());
}

// A FIFO in a property file's place is refused at once, and the directory's
// lock is free again right after.
TEST_F(IdxDbPropsFileTest, PropertyFileThatIsNoFileIsRefused) {
  ASSERT_TRUE(idxtest::MakeFifo(InfoPath()));
  // The view file's place holds a socket instead, checked at the end of the test.
  ASSERT_TRUE(idxtest::MakeSocketFile(ViewPath()));
  Indexing::DbProps props;
  Fill(props, "keep", 7);
  const Indexing::DbProps before = props;
  const CZoError infoError = ReadDbPropsFromDisk(m_dbDir, props);
  EXPECT_EQ(FXErrorUtil::GetErrNo(infoError), 22);
  EXPECT_NE(infoError.AsString().find("a FIFO"), std::string::npos) << infoError.AsString();
  EXPECT_TRUE(props == before);
  // A time-out of 0 here: getting the lock at once shows that the failed read released it.
  I2::Utils::IdxNamedMutexLock lock(DbDirLockName(m_dbDir), 0);
  EXPECT_TRUE(lock.isLocked());

  Indexing::DbViewProps view;
  EXPECT_EQ(FXErrorUtil::GetErrNo(ReadDbViewPropsFromDisk(m_dbDir, view)), 22);
}

TEST_F(IdxDbPropsFileTest, MissingDirectoryIsThePlatformsError) {
  Indexing::DbProps props;
  Indexing::DbViewProps view;
  const std::string missing = root() + "/nowhere";
  EXPECT_EQ(FXErrorUtil::GetErrNo(DumpDbPropsToDisk(missing, props)), 2);
  EXPECT_EQ(FXErrorUtil::GetErrNo(DumpDbViewPropsToDisk(missing, view)), 2);
  // The write does not create the missing directory.
  EXPECT_FALSE(::access(missing.c_str(), F_OK) == 0) << "nothing creates the directory";
}

// Another process holds the directory's lock for longer than the time-out:
// a read fails with 11 and a write with 22, after waiting the 30 seconds,
// and the file is untouched.
TEST_F(IdxDbPropsFileTest, DirectoryLockHeldByAnotherProcess) {
  Indexing::DbProps original;
  Fill(original, "original", 1);
  ASSERT_OK(DumpDbPropsToDisk(m_dbDir, original));
  const std::string before = ReadAll(InfoPath());
  struct stat infoBefore;
  ASSERT_EQ(::stat(InfoPath().c_str(), &infoBefore), 0);

  ChildHolder child;
  const std::string lockName = DbDirLockName(m_dbDir);
  ASSERT_TRUE(
      child.Start([lockName] { return (new I2::Utils::IdxNamedMutex(lockName))->lock(0); }));

  ZoFileFaults::Scope faults;
  ZoFileFaults::Rule watch;
  watch.op = ZoFileFaults::Op::kOpen;
  // The pattern limits the count to opens inside the database directory.
  watch.pathPattern = m_dbDir + "/*";
  watch.nth = 1'000'000;  // never fires: counts the opens in the directory
  const int opens = ZoFileFaults::Add(watch);

  ManualClock clock;
  Indexing::DbProps read;
  Fill(read, "keep", 3);
  const Indexing::DbProps readBefore = read;
  const CZoError readError = ReadDbPropsFromDisk(m_dbDir, read);
  EXPECT_EQ(FXErrorUtil::GetErrNo(readError), 11);
  EXPECT_NE(readError.AsString().find("Unable to read Db properties from file [" + m_dbDir +
                                      "]. Error while getting lock"),
            std::string::npos)
      << readError.AsString();
  EXPECT_TRUE(read == readBefore);

  Indexing::DbProps replacement;
  Fill(replacement, "replacement", 2);
  const CZoError writeError = DumpDbPropsToDisk(m_dbDir, replacement);
  EXPECT_EQ(FXErrorUtil::GetErrNo(writeError), 22);
  EXPECT_NE(writeError.AsString().find("Unable to dump Db properties to file [" + m_dbDir +
                                       "]. Error while getting lock."),
            std::string::npos)
      << writeError.AsString();

  EXPECT_EQ(ZoFileFaults::Seen(opens), 0u) << "no file was opened without the lock";
  const std::vector<unsigned long> sleeps = clock.Sleeps();
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0ul), 60'000u) << "30 s each";
  EXPECT_EQ(ReadAll(InfoPath()), before);
  struct stat infoAfter;
  ASSERT_EQ(::stat(InfoPath().c_str(), &infoAfter), 0);
  // The same inode shows the file was not replaced, not merely rewritten with the same bytes.
  EXPECT_EQ(infoAfter.st_ino, infoBefore.st_ino);

  // The view properties take no lock.
  Indexing::DbViewProps view;
  // The view write succeeds while the child still holds the directory lock.
  EXPECT_OK(DumpDbViewPropsToDisk(m_dbDir, view));

  child.Kill();
  // With the child gone the lock is free, and the write that failed above now succeeds.
  ASSERT_OK(DumpDbPropsToDisk(m_dbDir, replacement));
  ASSERT_OK(ReadDbPropsFromDisk(m_dbDir, read));
  EXPECT_TRUE(read == replacement);
}

// A write that fails at any step leaves the previous file whole.
TEST_F(IdxDbPropsFileTest, FailedWritesKeepThePreviousFile) {
  Indexing::DbProps original;
  Fill(original, "original", 1);
  ASSERT_OK(DumpDbPropsToDisk(m_dbDir, original));
  Indexing::DbViewProps originalView;
  Fill(originalView, "originalView", 1);
  ASSERT_OK(DumpDbViewPropsToDisk(m_dbDir, originalView));
  const std::string info = ReadAll(InfoPath());
  const std::string view = ReadAll(ViewPath());

  const ZoFileFaults::Op ops[] = {ZoFileFaults::Op::kOpen, ZoFileFaults::Op::kWrite,
                                  ZoFileFaults::Op::kFsync, ZoFileFaults::Op::kRename};
  for (ZoFileFaults::Op op : ops) {
    SCOPED_TRACE(static_cast<int>(op));
    ZoFileFaults::Scope faults;
    // The pattern ".db*" covers both property files and any other name starting with ".db" in the
    // directory, so one rule fails the step for either write.
    ZoFileFaults::FailCalls(op, m_dbDir + "/.db*", ENOSPC, 0);

    Indexing::DbProps replacement;
    Fill(replacement, std::string(3000, 'R'), 2);
    EXPECT_EQ(FXErrorUtil::GetErrNo(DumpDbPropsToDisk(m_dbDir, replacement)), ENOSPC);
    Indexing::DbViewProps replacementView;
    Fill(replacementView, std::string(3000, 'R'), 2);
    const CZoError viewError = DumpDbViewPropsToDisk(m_dbDir, replacementView);
    // Only DbProps must report ENOSPC itself; for the view write any error is accepted.
    EXPECT_TRUE(viewError.IsError());
    ZoFileFaults::Clear();

    EXPECT_EQ(ReadAll(InfoPath()), info);
    EXPECT_EQ(ReadAll(ViewPath()), view);
    // No temporary file survives a failure at any of the four steps.
    EXPECT_EQ(Entries(m_dbDir), (std::vector<std::string>{".dbInfo", ".dbViewProps"}));
  }
  Indexing::DbProps read;
  ASSERT_OK(ReadDbPropsFromDisk(m_dbDir, read));
  EXPECT_TRUE(read == original);
}

}  // namespace
