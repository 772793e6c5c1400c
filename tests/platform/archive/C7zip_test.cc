#include "platform/archive/C7zip.h"

#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/CZoCRC.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/InChild.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SevenZipWriter.h"
#include "tests/support/ZoFileFaults.h"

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

// Runs `make` with the calling thread in a UTF-8 locale: libarchive's writer
// converts names from the thread's character set.
std::string InUtf8Locale(const std::function<std::string()>& make) {
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  EXPECT_NE(utf8, locale_t(nullptr));
  const locale_t previous = ::uselocale(utf8);
  std::string bytes = make();
  ::uselocale(previous);
  ::freelocale(utf8);
  return bytes;
}

// A process id that no process has any more.
pid_t DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

TEST_F(C7zipTest, ArchivesOfAbsurdRatioEndBeforeWritingMuch) {
  // 8 MiB of zeros pack into about a kilobyte: with the defaults the
  // extraction ends after the first few MiB, and nothing of it stays.
  WriteFileBytes(Path("in.7z"), Make7z({ArchiveEntry::File("ok.txt", "fine"),
                                        ArchiveEntry::File("zeros", std::string(8 << 20, '\0'))}));
  for (bool flatten : {true, false}) {
    SCOPED_TRACE(flatten ? "flattened" : "full paths");
    const CZoError error = ExtractFile(Path("in.7z"), flatten);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EFBIG) << error.AsString();
    EXPECT_NE(FXErrorUtil::GetMessage(error).find("expands beyond 1000 times its size"),
              std::string::npos)
        << error.AsString();
    EXPECT_EQ(ReadFileBytes(Target("ok.txt")), "fine");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Path("target"))) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"ok.txt"});
  }
  // Data that packs as real data does passes, far beyond the free bytes.
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += std::to_string(i * 7919) + ",";
  WriteFileBytes(Path("text.7z"), Make7z({ArchiveEntry::File("text", text)}));
  C7zip zip(root(), C7zip::kFormat7z);
  zip.SetRatioFreeBytes(512 * 1024);
  ASSERT_OK(
      zip.ExtractFilesWithFullPathsFromArchive(Path("text.7z").c_str(), Path("target").c_str()));
  EXPECT_EQ(ReadFileBytes(Target("text")), text);
}

TEST_F(C7zipTest, EveryEntryCountsABlockInTheRatio) {
  std::vector<ArchiveEntry> empties;
  for (int i = 0; i < 2000; ++i) empties.push_back(ArchiveEntry::File("e" + std::to_string(i), ""));
  WriteFileBytes(Path("in.7z"), Make7z(empties));
  C7zip zip(root(), C7zip::kFormat7z);
  zip.SetMaxRatio(10);
  zip.SetRatioFreeBytes(64 * 1024);
  const CZoError error =
      zip.ExtractFilesWithFullPathsFromArchive(Path("in.7z").c_str(), Path("target").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EFBIG) << error.AsString();
  EXPECT_FALSE(Exists(Target("e1999")));
  zip.SetMaxRatio(0);  // no ratio limit: every entry is made
  ASSERT_OK(
      zip.ExtractFilesWithFullPathsFromArchive(Path("in.7z").c_str(), Path("target").c_str()));
  EXPECT_TRUE(IsRegular(Target("e1999")));
}

TEST_F(C7zipTest, EntriesDeeperThanTheLimitAreRefused) {
  auto deep = [](size_t levels, bool withDirectories) {
    std::vector<ArchiveEntry> entries;
    std::string path;
    for (size_t i = 0; i < levels; ++i) {
      path += (i > 0 ? "/d" : "d");
      if (withDirectories) entries.push_back(ArchiveEntry::Directory(path));
    }
    entries.push_back(ArchiveEntry::File(path + "/f", "x"));
    return entries;
  };
  // A file 31 directories down has 32 parts: the default limit.
  ASSERT_OK(Extract(deep(31, false), false));
  // A tree of 4,000 levels is refused at its first entry past the limit;
  // nothing deeper is made.
  CZoError error = Extract(deep(4000, true), false);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL) << error.AsString();
  EXPECT_NE(FXErrorUtil::GetMessage(error).find("levels deep, beyond the limit of 32"),
            std::string::npos)
      << error.AsString();
  std::string path = Target("d");
  for (int i = 1; i < 32; ++i) path += "/d";
  EXPECT_FALSE(Exists(path + "/d"));
  for (bool flatten : {true, false}) {
    EXPECT_EQ(FXErrorUtil::GetErrNo(Extract(deep(32, false), flatten)), EINVAL);
  }

  // The limit is a setting, read by Initialize.
  JXPlatformInfo store;
  ASSERT_NE(store.setNumber("~Platform", "archiveMaxDepth", 2), 0);
  WriteFileBytes(Path("in.7z"), Make7z(deep(2, false)));
  C7zip zip(root(), C7zip::kFormat7z);
  ASSERT_OK(zip.Initialize());
  error = zip.ExtractFilesWithFullPathsFromArchive(Path("in.7z").c_str(), Path("target").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL) << error.AsString();
}

TEST_F(C7zipTest, TotalLimitsAreSpentAcrossExtractions) {
  C7zip zip(root(), C7zip::kFormat7z);
  zip.SetTotalLimits(100, 3);
  WriteFileBytes(Path("a.7z"), Make7z({ArchiveEntry::File("a", std::string(60, 'a'))}));
  WriteFileBytes(Path("b.7z"), Make7z({ArchiveEntry::File("b", std::string(60, 'b'))}));
  WriteFileBytes(Path("c.7z"), Make7z({ArchiveEntry::File("c1", "1"), ArchiveEntry::File("c2", "2"),
                                       ArchiveEntry::File("c3", "3")}));
  ASSERT_OK(zip.ExtractFilesFromArchive(Path("a.7z").c_str(), Path("target").c_str()));
  EXPECT_EQ(zip.TotalBytesLeft(), 40u);
  EXPECT_EQ(zip.TotalEntriesLeft(), 2u);
  EXPECT_EQ(FXErrorUtil::GetErrNo(
                zip.ExtractFilesFromArchive(Path("b.7z").c_str(), Path("target").c_str())),
            EFBIG);
  EXPECT_FALSE(Exists(Target("b")));
  const CZoError error = zip.ExtractFilesFromArchive(Path("c.7z").c_str(), Path("target").c_str());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EFBIG) << error.AsString();
  EXPECT_TRUE(Exists(Target("c2")));
  EXPECT_FALSE(Exists(Target("c3")));
  EXPECT_EQ(zip.TotalEntriesLeft(), 0u);
}

TEST_F(C7zipTest, NamesAreWrittenAsUtf8WhateverTheLocale) {
  const std::string name = "caf\xc3\xa9/\xe6\x97\xa5.al";
  const std::string bytes =
      InUtf8Locale([&] { return Make7z({ArchiveEntry::File(name, "logs")}); });
  ASSERT_FALSE(bytes.empty());
  WriteFileBytes(Path("in.7z"), bytes);
  // The test process keeps the "C" locale, as a process that never sets one.
  ASSERT_OK(ExtractFile(Path("in.7z"), false));
  EXPECT_EQ(ReadFileBytes(Target(name)), "logs");
  ASSERT_EQ(::unlink(Target(name).c_str()), 0);
  InUtf8Locale([&] {
    EXPECT_OK(ExtractFile(Path("in.7z"), true));
    return std::string();
  });
  EXPECT_EQ(ReadFileBytes(Target("\xe6\x97\xa5.al")), "logs");
}

TEST_F(C7zipTest, ANameWithoutAUtf8FormIsRefusedByItsPlace) {
  std::string bytes = InUtf8Locale([] { return Make7z({ArchiveEntry::File("bad.al", "x")}); });
  // The name "bad.al" is stored as UTF-16LE in the (plain) header: its "a"
  // becomes a lone surrogate, and both checksums are made again.
  const size_t at = bytes.find(std::string("b\0a\0d\0", 6));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 2] = '\0';
  bytes[at + 3] = '\xd8';
  auto get64 = [&](size_t offset) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
      value = value * 256 + static_cast<unsigned char>(bytes[offset + i]);
    return value;
  };
  auto put32 = [&](size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
  };
  const uint64_t headerAt = 32 + get64(12);
  const uint64_t headerSize = get64(20);
  ASSERT_LE(headerAt + headerSize, bytes.size());
  auto crc = [&](size_t offset, size_t size) {
    CZoCRC32 sum;
    sum.UpdateCRC32(reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                    static_cast<unsigned>(size));
    return sum.GetCRC32();
  };
  put32(28, crc(headerAt, headerSize));
  put32(8, crc(12, 20));
  WriteFileBytes(Path("in.7z"), bytes);
  for (bool flatten : {true, false}) {
    const CZoError error = ExtractFile(Path("in.7z"), flatten);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EINVAL) << error.AsString();
    EXPECT_NE(FXErrorUtil::GetMessage(error).find("Refused archive entry #1 (the first) of [" +
                                                  Path("in.7z") + "]: its name"),
              std::string::npos)
        << error.AsString();
  }
}

// The next extraction into a target, in either form, removes the parts of
// dead writers from the top folder, where every part is written, and from
// each folder it writes a file into (parts an older build left beside their
// files); folders it does not write into are not looked at. Never a part
// whose writer may still run (a live pid, or a lock held on the part, as a
// writer whose pid cannot be seen from here holds it), nor anything that is
// not such a part or lies behind a link.
TEST_F(C7zipTest, PartsOfDeadWritersAreRemovedByTheNextExtraction) {
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(::getppid());
  const std::string part = ".c7zip." + dead + ".0.part";
  for (const bool flatten : {false, true}) {
    SCOPED_TRACE(flatten ? "flattened" : "full paths");
    std::filesystem::remove_all(Path("target"));
    std::filesystem::remove_all(Path("outside"));
    for (const char* dir : {"target", "target/sub", "target/old", "target/old/deeper", "outside"}) {
      ASSERT_EQ(::mkdir(Path(dir).c_str(), 0700), 0) << dir;
    }
    ASSERT_EQ(::mkdir(Target(".c7zip." + dead + ".9.part").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(Path("outside").c_str(), Target("linked").c_str()), 0);
    ASSERT_EQ(
        ::symlink(Path("outside/victim").c_str(), Target(".c7zip." + dead + ".5.part").c_str()), 0);
    WriteFileBytes(Path("outside/victim"), "untouched");
    WriteFileBytes(Path("outside/" + part), "outside");
    // sub is written into only with full paths.
    const std::string inSub = "sub/.c7zip." + dead + ".3.part";
    std::vector<std::string> gone = {part};
    std::vector<std::string> kept = {".c7zip." + live + ".0.part",
                                     ".c7zip." + dead + ".7.part",
                                     ".c7zip." + dead + ".x.part",
                                     ".c7zip." + dead + ".1",
                                     "other.part",
                                     "old/.c7zip." + dead + ".7.part",
                                     "old/deeper/.c7zip." + dead + ".1.part",
                                     "old/" + part,
                                     "sub/.c7zip." + live + ".2.part"};
    (flatten ? kept : gone).push_back(inSub);
    for (const auto& name : gone) WriteFileBytes(Target(name), "half");
    for (const auto& name : kept) WriteFileBytes(Target(name), "keep");
    // A writer that still runs holds the lock on its part.
    const int held = ::open(Target(".c7zip." + dead + ".7.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const CZoError extracted = Extract({ArchiveEntry::File("sub/f.al", "x")}, flatten);
    ::close(held);
    ASSERT_OK(extracted);
    for (const auto& name : gone) EXPECT_FALSE(Exists(Target(name))) << name;
    for (const auto& name : kept) EXPECT_EQ(ReadFileBytes(Target(name)), "keep") << name;
    EXPECT_TRUE(Exists(Target(".c7zip." + dead + ".9.part")));
    EXPECT_TRUE(Exists(Target(".c7zip." + dead + ".5.part")));
    EXPECT_EQ(ReadFileBytes(Path("outside/" + part)), "outside");
    EXPECT_EQ(ReadFileBytes(Path("outside/victim")), "untouched");
    EXPECT_EQ(ReadFileBytes(Target(flatten ? "f.al" : "sub/f.al")), "x");
  }
}

// An extraction killed while it writes a file deep in the tree leaves its
// part in the target's top folder only (the file-size limit kills it with
// SIGXFSZ in the middle of the write), and the next extraction removes it.
TEST_F(C7zipTest, KilledExtractionLeavesItsPartInTheTopFolder) {
  WriteFileBytes(Path("big.7z"),
                 Make7z({ArchiveEntry::Directory("a"), ArchiveEntry::Directory("a/b"),
                         ArchiveEntry::File("a/b/big", std::string(1 << 20, 'z'))}));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{64 << 10, 64 << 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    C7zip zip(root(), C7zip::kFormat7z);
    (void)zip.ExtractFilesWithFullPathsFromArchive(Path("big.7z").c_str(), Path("target").c_str());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  const std::string part = ".c7zip." + std::to_string(child) + ".0.part";
  EXPECT_TRUE(IsRegular(Target(part)));
  EXPECT_TRUE(std::filesystem::is_empty(Target("a/b")));
  ASSERT_OK(Extract({ArchiveEntry::File("a/c.al", "next")}, false));
  EXPECT_FALSE(Exists(Target(part)));
  EXPECT_EQ(ReadFileBytes(Target("a/c.al")), "next");
}

// Sees, at every rename of a part, whether the part is still locked: a
// clean-up that cannot see the writer's pid (another pid namespace) takes
// any part that is not.
class LockAtRename final : public ZoFileSystemWrapper {
 public:
  explicit LockAtRename(ZoFileSystem* target) : ZoFileSystemWrapper(target) {}
  int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
               const char* oldFullPath, const char* newFullPath) override {
    if (std::string(oldName).find(".part") != std::string::npos) {
      ++renames;
      const int fd = ::openat(oldDirFd, oldName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++locked;
        ::close(fd);
      }
    }
    return ZoFileSystemWrapper::RenameAt(oldDirFd, oldName, newDirFd, newName, oldFullPath,
                                         newFullPath);
  }
  int renames = 0;
  int locked = 0;
};

// A part stays locked until it has its final name, in either form, so no
// clean-up ever takes a finished part on its way into place.
TEST_F(C7zipTest, APartIsLockedUntilItIsRenamedIntoPlace) {
  for (const bool flatten : {false, true}) {
    SCOPED_TRACE(flatten ? "flattened" : "full paths");
    LockAtRename watcher(ZoFileSys::Current());
    ZoFileSystem* previous = ZoFileSys::Install(&watcher);
    const CZoError extracted = Extract(Tree(), flatten);
    ZoFileSys::Install(previous);
    ASSERT_OK(extracted);
    EXPECT_EQ(watcher.renames, 3);
    EXPECT_EQ(watcher.locked, watcher.renames);
  }
}

// A folder of the target that a rename from the top folder cannot reach (a
// mount below the target, a bind mount of the same file system included,
// where the devices match but rename answers EXDEV) still gets its file
// whole, and no part is left behind.
TEST_F(C7zipTest, AFolderARenameCannotReachGetsItsFileWhole) {
  const std::string big(300000, 'b');
  const std::vector<ArchiveEntry> entries = {
      ArchiveEntry::Directory("a"), ArchiveEntry::Directory("a/b"),
      ArchiveEntry::File("a/b/x.al", big), ArchiveEntry::File("y.txt", "top")};
  {
    SCOPED_TRACE("rename answers EXDEV");
    ZoFileFaults::Scope faults;
    const int id = ZoFileFaults::FailCalls(ZoFileFaults::Op::kRename, "*/a/b/x.al", EXDEV);
    ASSERT_OK(Extract(entries, false));
    EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
    EXPECT_EQ(ReadFileBytes(Target("a/b/x.al")), big);
    EXPECT_EQ(ReadFileBytes(Target("y.txt")), "top");
    for (const char* dir : {"target", "target/a", "target/a/b"}) {
      for (const auto& entry : std::filesystem::directory_iterator(Path(dir))) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path();
      }
    }
  }
  {
    SCOPED_TRACE("the copy beside the file meets a full disk");
    std::filesystem::remove_all(Path("target"));
    ASSERT_EQ(::mkdir(Path("target").c_str(), 0700), 0);
    ZoFileFaults::Scope faults;
    ZoFileFaults::FailCalls(ZoFileFaults::Op::kRename, "*/a/b/x.al", EXDEV);
    const int full = ZoFileFaults::FailCalls(ZoFileFaults::Op::kWrite, "*/a/b/.c7zip.*", ENOSPC);
    const CZoError error = Extract(entries, false);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOSPC) << error.AsString();
    EXPECT_EQ(ZoFileFaults::Fired(full), 1u);
    EXPECT_FALSE(Exists(Target("a/b/x.al")));
    for (const char* dir : {"target", "target/a", "target/a/b"}) {
      for (const auto& entry : std::filesystem::directory_iterator(Path(dir))) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path();
      }
    }
  }
  // The same through a real bind mount, where the system allows one.
  std::filesystem::remove_all(Path("target"));
  ASSERT_EQ(::mkdir(Path("target").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Target("a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0700), 0);
  if (::mount(Path("elsewhere").c_str(), Target("a").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  const CZoError extracted = Extract(entries, false);
  const std::string written = ReadFileBytes(Target("a/b/x.al"));
  ASSERT_EQ(::umount(Target("a").c_str()), 0);
  ASSERT_OK(extracted);
  EXPECT_EQ(written, big);
  EXPECT_EQ(ReadFileBytes(Path("elsewhere/b/x.al")), big);
}

// Where the file system keeps no locks (flock answers ENOLCK, EOPNOTSUPP,
// ENOSYS or EINVAL) an extraction goes on without them and its files arrive
// whole; any other lock failure still fails it, leaving no part behind.
TEST_F(C7zipTest, AnExtractionGoesOnWhereTheFileSystemKeepsNoLocks) {
  struct Case {
    int error;
    bool extracts;
  } cases[] = {{ENOLCK, true}, {EOPNOTSUPP, true}, {ENOSYS, true}, {EINVAL, true}, {EIO, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove_all(Path("target"));
    ASSERT_EQ(::mkdir(Path("target").c_str(), 0700), 0);
    ZoFileFaults::Scope faults;
    const int id = ZoFileFaults::FailCalls(ZoFileFaults::Op::kFlock, "*/.c7zip.*", c.error, 0);
    const CZoError extracted = Extract(Tree(), false);
    EXPECT_GE(ZoFileFaults::Fired(id), 1u);
    if (c.extracts) {
      ASSERT_OK(extracted);
      EXPECT_EQ(ReadFileBytes(Target("a/b/x.bmp")), std::string("\x01\x00\xff", 3));
      EXPECT_EQ(ReadFileBytes(Target("y.txt")), "hello");
    } else {
      EXPECT_EQ(FXErrorUtil::GetErrNo(extracted), c.error) << extracted.AsString();
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("target"))) {
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
  }
}

// Between the creation of a part and its lock, a clean-up of another pid
// namespace (which sees no process of the part's pid) may remove it, and a
// writer of a third namespace may make the same name. The extraction then
// writes a part of its own under another name: its files hold the archive's
// bytes, never the other writer's, and that writer's file is left alone.
TEST_F(C7zipTest, AnExtractionUsesOnlyThePartsItCreated) {
  for (const bool madeAgain : {false, true}) {
    SCOPED_TRACE(madeAgain ? "made again by another writer" : "removed");
    std::filesystem::remove_all(Path("target"));
    ASSERT_EQ(::mkdir(Path("target").c_str(), 0700), 0);
    std::string taken;
    ZoFileFaults::Scope faults;
    const auto otherWriterMoves = [&](const char* path) {
      taken = path;
      ::unlink(path);
      if (madeAgain) WriteFileBytes(path, "the other writer's bytes");
    };
    const int seam =
        ZoFileFaults::RunBefore(ZoFileFaults::Op::kFlock, "*/.c7zip.*", 1, otherWriterMoves);
    ASSERT_OK(Extract({ArchiveEntry::File("y.txt", "hello")}, false));
    EXPECT_EQ(ZoFileFaults::Fired(seam), 1u);
    EXPECT_EQ(ReadFileBytes(Target("y.txt")), "hello");
    if (madeAgain) {
      EXPECT_EQ(ReadFileBytes(taken), "the other writer's bytes");
    } else {
      EXPECT_FALSE(Exists(taken));
    }
  }
}

// A target whose top folder the caller cannot write (0555), with a
// folder below it that it can: the files below arrive whole, their parts
// written beside them, and no part is left. Run as a user who is not root
// (root writes anywhere): a child drops to nobody when the suite runs as
// root.
TEST_F(C7zipTest, AFolderTheCallerCanWriteBelowATopFolderItCannot) {
  const std::string data(200000, 'd');
  WriteFileBytes(Path("in.7z"),
                 Make7z({ArchiveEntry::Directory("sub"), ArchiveEntry::File("sub/file.bin", data),
                         ArchiveEntry::File("sub/deeper/two.bin", "two")}));
  ASSERT_EQ(::mkdir(Target("sub").c_str(), 0700), 0);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    // Where nobody reaches: through the test's folder, to its own folders.
    ASSERT_EQ(::chmod(this->root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(Path("in.7z").c_str(), 0644), 0);
    for (const char* dir : {"target", "target/sub"}) {
      ASSERT_EQ(::chown(Path(dir).c_str(), kNobody, kNobody), 0);
    }
  }
  ASSERT_EQ(::chmod(Path("target").c_str(), 0555), 0);
  const std::string said = idxtest::InChild([&]() -> std::string {
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      return std::string("skip: cannot become nobody here: ") + std::strerror(errno);
    }
    C7zip zip(Path(""), C7zip::kFormat7z);
    const CZoError error =
        zip.ExtractFilesWithFullPathsFromArchive(Path("in.7z").c_str(), Path("target").c_str());
    return error.IsError() ? error.AsString() : "";
  });
  ASSERT_EQ(::chmod(Path("target").c_str(), 0700), 0);
  if (idxtest::SaysSkip(said)) GTEST_SKIP() << said;
  ASSERT_EQ(said, "");
  EXPECT_EQ(ReadFileBytes(Target("sub/file.bin")), data);
  EXPECT_EQ(ReadFileBytes(Target("sub/deeper/two.bin")), "two");
  for (const char* dir : {"target", "target/sub", "target/sub/deeper"}) {
    for (const auto& entry : std::filesystem::directory_iterator(Path(dir))) {
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
  }
}

// Extractions of several processes into one target at once: each sees the
// others' parts as live (their pids run, their parts are locked) and
// leaves them, so every extraction succeeds and every file ends whole.
TEST_F(C7zipTest, ExtractionsIntoOneTargetAtOnceAllSucceed) {
  std::vector<ArchiveEntry> entries = {ArchiveEntry::Directory("d"),
                                       ArchiveEntry::Directory("d/e")};
  for (int i = 0; i < 40; ++i) {
    entries.push_back(ArchiveEntry::File((i % 2 ? "d/e/f" : "g") + std::to_string(i),
                                         std::string(20000 + i, char('a' + i % 26))));
  }
  WriteFileBytes(Path("many.7z"), Make7z(entries));
  std::vector<pid_t> children;
  for (int c = 0; c < 4; ++c) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int round = 0; round < 15; ++round) {
        C7zip zip(root(), C7zip::kFormat7z);
        const CZoError error = zip.ExtractFilesWithFullPathsFromArchive(Path("many.7z").c_str(),
                                                                        Path("target").c_str());
        if (error.IsError()) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int i = 0; i < 40; ++i) {
    const std::string name = (i % 2 ? "d/e/f" : "g") + std::to_string(i);
    EXPECT_TRUE(ReadFileBytes(Target(name)) == std::string(20000 + i, char('a' + i % 26))) << name;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("target"))) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
  }
}

// Extractions killed with SIGKILL at random moments (while they write a
// part, rename it into place, or clean up) leave nothing that the next
// extraction does not remove, and that one writes every file whole.
TEST_F(C7zipTest, RandomlyKilledExtractionsLeaveNoPartBehindTheNext) {
  std::vector<ArchiveEntry> entries = {ArchiveEntry::Directory("d"),
                                       ArchiveEntry::Directory("d/e")};
  for (int i = 0; i < 30; ++i) {
    entries.push_back(ArchiveEntry::File((i % 2 ? "d/e/f" : "g") + std::to_string(i),
                                         std::string(100000 + i, char('a' + i % 26))));
  }
  WriteFileBytes(Path("many.7z"), Make7z(entries));
  unsigned seed = 20261215;
  for (int kill = 0; kill < 25; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        C7zip zip(root(), C7zip::kFormat7z);
        (void)zip.ExtractFilesWithFullPathsFromArchive(Path("many.7z").c_str(),
                                                       Path("target").c_str());
      }
    }
    ::usleep(1000 + ::rand_r(&seed) % 40000);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_OK(ExtractFile(Path("many.7z"), false));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("target"))) {
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
  }
  for (int i = 0; i < 30; ++i) {
    const std::string name = (i % 2 ? "d/e/f" : "g") + std::to_string(i);
    EXPECT_TRUE(ReadFileBytes(Target(name)) == std::string(100000 + i, char('a' + i % 26))) << name;
  }
}

}  // namespace
