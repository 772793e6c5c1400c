#include "platform/archive/C7zip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SevenZipWriter.h"

namespace {

using idxtest::ArchiveEntry;
using idxtest::Make7z;
using idxtest::ReadFileBytes;
using idxtest::WriteFileBytes;

class C7zipTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(::mkdir(Path("target").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("outside").c_str(), 0700), 0);
    WriteFileBytes(Path("outside/victim"), "untouched");
  }

  std::string Path(const std::string& name) const { return root() + "/" + name; }
  std::string Target(const std::string& name) const { return Path("target/" + name); }

  // Writes the archive and extracts it into target/.
  CZoError Extract(const std::vector<ArchiveEntry>& entries, bool flatten,
                   uint64_t maxBytes = C7zip::kDefaultMaxBytes) {
    WriteFileBytes(Path("in.7z"), Make7z(entries));
    return ExtractFile(Path("in.7z"), flatten, maxBytes);
  }
  CZoError ExtractFile(const std::string& archive, bool flatten,
                       uint64_t maxBytes = C7zip::kDefaultMaxBytes) {
    C7zip zip(root(), C7zip::kFormat7z);
    zip.SetMaxBytes(maxBytes);
    return flatten
               ? zip.ExtractFilesFromArchive(archive.c_str(), Path("target").c_str())
               : zip.ExtractFilesWithFullPathsFromArchive(archive.c_str(), Path("target").c_str());
  }

  bool IsRegular(const std::string& path) const {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  bool Exists(const std::string& path) const {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // The outside directory holds only the untouched victim.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadFileBytes(Path("outside/victim")), "untouched");
    EXPECT_FALSE(Exists(Path("outside/x")));
    EXPECT_FALSE(Exists(Path("x")));
    EXPECT_FALSE(Exists("/abs-c7zip-test"));
  }

  std::vector<ArchiveEntry> Tree() const {
    return {ArchiveEntry::Directory("a"), ArchiveEntry::Directory("a/b"),
            ArchiveEntry::File("a/b/x.bmp", std::string("\x01\x00\xff", 3)),
            ArchiveEntry::File("y.txt", "hello"), ArchiveEntry::File("a/empty", "")};
  }
};

TEST_F(C7zipTest, FlattenedExtractionPutsRegularFilesInTheTargetOnly) {
  ASSERT_OK(Extract(Tree(), true));
  EXPECT_EQ(ReadFileBytes(Target("x.bmp")), std::string("\x01\x00\xff", 3));
  EXPECT_EQ(ReadFileBytes(Target("y.txt")), "hello");
  EXPECT_TRUE(IsRegular(Target("empty")));
  EXPECT_FALSE(Exists(Target("a")));
  struct stat st;
  ASSERT_EQ(::stat(Target("x.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(C7zipTest, FullPathExtractionRebuildsTheTree) {
  ASSERT_OK(Extract(Tree(), false));
  EXPECT_EQ(ReadFileBytes(Target("a/b/x.bmp")), std::string("\x01\x00\xff", 3));
  EXPECT_EQ(ReadFileBytes(Target("y.txt")), "hello");
  EXPECT_TRUE(IsRegular(Target("a/empty")));
  struct stat st;
  ASSERT_EQ(::stat(Target("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(C7zipTest, FullPathExtractionMakesMissingParentsAndOverwritesFiles) {
  WriteFileBytes(Target("y.txt"), "old content that is longer");
  ASSERT_OK(Extract({ArchiveEntry::File("p/q/r.txt", "deep"), ArchiveEntry::File("y.txt", "new")},
                    false));
  EXPECT_EQ(ReadFileBytes(Target("p/q/r.txt")), "deep");
  EXPECT_EQ(ReadFileBytes(Target("y.txt")), "new");
}

struct Hostile {
  const char* name;
  ArchiveEntry entry;
};

TEST_F(C7zipTest, HostileEntriesAreRefusedInBothForms) {
  const std::vector<Hostile> cases = {
      {"symlink", ArchiveEntry::Link(ArchiveEntry::kSymlink, "x", "../outside/victim")},
      {"absolute symlink", ArchiveEntry::Link(ArchiveEntry::kSymlink, "x", Path("outside/victim"))},
      {"character device", ArchiveEntry::Link(ArchiveEntry::kCharDevice, "x", "")},
      {"fifo", ArchiveEntry::Link(ArchiveEntry::kFifo, "x", "")},
      {"absolute path", ArchiveEntry::File("/abs-c7zip-test", "evil")},
      {"dot-dot", ArchiveEntry::File("../x", "evil")},
      {"inner dot-dot", ArchiveEntry::File("a/../../outside/x", "evil")},
      {"dot-dot directory", ArchiveEntry::Directory("../x")},
  };
  for (const Hostile& hostile : cases) {
    for (bool flatten : {true, false}) {
      SCOPED_TRACE(std::string(hostile.name) + (flatten ? " flattened" : " full paths"));
      const CZoError error =
          Extract({ArchiveEntry::File("ok.txt", "fine"), hostile.entry}, flatten);
      ASSERT_TRUE(error.IsError());
      EXPECT_LT(error.Status(), 0);
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL) << error.AsString();
      EXPECT_NE(FXErrorUtil::GetMessage(error).find("Refused archive entry"), std::string::npos)
          << error.AsString();
      EXPECT_FALSE(Exists(Target("x")));
      ExpectOutsideUntouched();
    }
  }
}

TEST_F(C7zipTest, HardLinkEntriesAreRefused) {
  const CZoError error = Extract({ArchiveEntry::File("ok.txt", "fine"),
                                  ArchiveEntry::Link(ArchiveEntry::kHardlink, "x", "ok.txt")},
                                 true);
  // The 7z format may carry the hard link as a plain file; either it is
  // refused, or it is a regular file inside the target.
  if (error.IsError()) {
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL) << error.AsString();
  } else {
    EXPECT_TRUE(!Exists(Target("x")) || IsRegular(Target("x")));
  }
  ExpectOutsideUntouched();
}

TEST_F(C7zipTest, ExistingLinksInTheTargetAreReplacedNotFollowed) {
  ASSERT_EQ(::symlink(Path("outside/victim").c_str(), Target("x.bmp").c_str()), 0);
  ASSERT_EQ(::link(Path("outside/victim").c_str(), Target("y.txt").c_str()), 0);
  for (bool flatten : {true, false}) {
    SCOPED_TRACE(flatten ? "flattened" : "full paths");
    ASSERT_OK(Extract({ArchiveEntry::File("x.bmp", "new x"), ArchiveEntry::File("y.txt", "new y")},
                      flatten));
    EXPECT_TRUE(IsRegular(Target("x.bmp")));
    EXPECT_EQ(ReadFileBytes(Target("x.bmp")), "new x");
    EXPECT_EQ(ReadFileBytes(Target("y.txt")), "new y");
    ExpectOutsideUntouched();
  }
}

TEST_F(C7zipTest, ALinkedDirectoryInTheTargetIsNeverEntered) {
  ASSERT_EQ(::symlink(Path("outside").c_str(), Target("a").c_str()), 0);
  const CZoError error = Extract({ArchiveEntry::File("a/x", "evil")}, false);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL) << error.AsString();
  ExpectOutsideUntouched();
}

TEST_F(C7zipTest, TheSizeCapCoversAllEntriesTogether) {
  const std::string sixty(60, 'z');
  ASSERT_OK(Extract({ArchiveEntry::File("a", sixty)}, true, 60));
  for (bool flatten : {true, false}) {
    SCOPED_TRACE(flatten ? "flattened" : "full paths");
    CZoError error = Extract({ArchiveEntry::File("big", std::string(101, 'b'))}, flatten, 100);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EFBIG) << error.AsString();
    EXPECT_FALSE(Exists(Target("big")));

    error =
        Extract({ArchiveEntry::File("one", sixty), ArchiveEntry::File("two", sixty)}, flatten, 100);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EFBIG) << error.AsString();
    EXPECT_FALSE(Exists(Target("two")));
  }
}

TEST_F(C7zipTest, ArchiverFailuresAreNegativeErrorsWithTheArchiversCode) {
  // Missing archive.
  CZoError error = ExtractFile(Path("missing.7z"), true);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT) << error.AsString();

  // Not an archive, and a truncated one.
  const std::string good = Make7z(Tree());
  const std::vector<std::string> bad = {"not an archive at all", good.substr(0, good.size() / 2),
                                        good.substr(0, 40)};
  for (const std::string& bytes : bad) {
    SCOPED_TRACE(bytes.size());
    WriteFileBytes(Path("bad.7z"), bytes);
    for (bool flatten : {true, false}) {
      SCOPED_TRACE(flatten);
      error = ExtractFile(Path("bad.7z"), flatten);
      ASSERT_TRUE(error.IsError());
      EXPECT_LT(error.Status(), 0);
      EXPECT_GT(FXErrorUtil::GetErrNo(error), 0);
      EXPECT_NE(FXErrorUtil::GetMessage(error).find("archiver status"), std::string::npos)
          << error.AsString();
    }
  }
  ExpectOutsideUntouched();
}

TEST_F(C7zipTest, MissingTargetAndUnknownFormatAreRefused) {
  WriteFileBytes(Path("in.7z"), Make7z(Tree()));
  C7zip zip(root(), C7zip::kFormat7z);
  ASSERT_OK(zip.Initialize());
  CZoError error = zip.ExtractFilesFromArchive(Path("in.7z").c_str(), Path("nowhere").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT) << error.AsString();

  C7zip zipFormat(root(), 1);
  error = zipFormat.Initialize();
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL);
  error = zipFormat.ExtractFilesFromArchive(Path("in.7z").c_str(), Path("target").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL);
  EXPECT_FALSE(Exists(Target("y.txt")));
}

}  // namespace
