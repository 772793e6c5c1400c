/*
 * Tests the directory walker callbacks and the listing and sizing functions built on them. A
 * walker is called with a parent path, an entry name, whether the entry is a directory, and a
 * context that is a vector of strings; it decides what, if anything, to append. GetDirectoryList
 * walks a tree to a depth with a chosen walker, collecting into that context, and can then write
 * everything the context holds to a list file in line form or length-prefixed form.
 * GetDirectorySize and GetSingleDirSize add up the sizes of regular files without following links.
 * Failures come from ZoFileFaults rules, and PushedBy checks which functions added a frame to an
 * error.
 */
#include "storage/DirectoryWalkers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "storage/IdxPathParser.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using I2::Utils::DirectoryWalkerContext;

// Whether a function of the listing code pushed its location onto the error.
bool PushedBy(const CZoError& error, const std::string& function) {
  if (error.Details() == nullptr) return false;
  for (const auto& frame : error.Details()->frames) {
    // The file name must equal "DirectoryWalkers.cc" exactly, while the function only has to
    // contain the given text, so a qualified or decorated name still matches.
    if (std::string(frame.location.m_file) == "DirectoryWalkers.cc" &&
        std::string(frame.location.m_function).find(function) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class DirectoryWalkersTest : public idxtest::PlatformTest {
 protected:
  std::string P(const std::string& rel) const { return root() + "/" + rel; }

  // One call creates the nested directories too, which BuildCache relies on for paths such as
  // "cache/JxIdxDB/G1/db1".
  void Dir(const std::string& rel) { ASSERT_OK(CZoDirectory::Create(P(rel).c_str(), true)); }
  void File(const std::string& rel, size_t bytes) { Put(rel, std::string(bytes, 'x')); }
  void Put(const std::string& rel, const std::string& content) {
    std::ofstream out(P(rel), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << rel;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(P(rel), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(P(rel).c_str(), &st) == 0;
  }
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), P(rel).c_str()), 0) << rel;
  }

  // Collected full paths relative to the test root, sorted.
  std::vector<std::string> Rel(std::vector<std::string> paths) const {
    for (std::string& path : paths) {
      // Only paths starting with the root and a slash are shortened; bare names, as
      // DirectoryNameList collects them, stay as they are.
      if (path.compare(0, root().size() + 1, root() + "/") == 0) path.erase(0, root().size() + 1);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // A cache with a database tree and a logs tree. Regular files: 1270 bytes.
  // G2 holds a link back up to the cache (a cycle) and a link to a file.
  void BuildCache() {
    Dir("cache/JxIdxDB/G1/db1");
    File("cache/JxIdxDB/G1/db1/data.bin", 1000);
    File("cache/JxIdxDB/G1/.dbInfo", 50);
    Dir("cache/JxIdxDB/G2");
    // "up" points two levels up, to cache itself, and "big" points to data.bin, so a walk or size
    // count that followed links would loop or count data.bin twice.
    Link("../..", "cache/JxIdxDB/G2/up");
    Link("../G1/db1/data.bin", "cache/JxIdxDB/G2/big");
    Dir("cache/JxIdxDB/Temp/Locks");
    File("cache/JxIdxDB/Temp/Locks/lock", 7);
    Dir("cache/JxIdxDB/runtime/r1");
    File("cache/JxIdxDB/runtime/state", 3);
    Dir("cache/JxIdxDB/MyTempDb/inner");
    File("cache/JxIdxDB/f", 10);
    Dir("cache/JxIdxLogs/7/G/J12");
    File("cache/JxIdxLogs/7/G/J12/00000001.al", 200);
    Dir("cache/JxIdxLogs/7/G/J13");
  }
  // 1000 + 50 + 7 + 3 + 10 + 200: every regular file BuildCache creates, each counted once.
  static constexpr uint64_t kCacheBytes = 1270;

  // Held for the whole test, so failure rules added in a test end with it; tests that add several
  // in turn call Clear between them.
  ZoFileFaults::Scope m_faults;
};

// The shape shared by every walker: parent path, entry name, whether the entry is a directory, and
// the context passed as void*.
typedef CZoError (*Walker)(const char*, const char*, bool, void*);

struct NamedWalker {
  const char* name;
  Walker walker;
};

// Lets the null-context and dot-entry checks run over every walker at once.
const NamedWalker kWalkers[] = {
    {"DirectoryWalker", I2::Utils::DirectoryWalker},
    {"DirectoryNameList", I2::Utils::DirectoryNameList},
    {"IdxLogDirWalker", I2::Utils::IdxLogDirWalker},
    {"IdxDbDirWalker", I2::Utils::IdxDbDirWalker},
    {"IdxReportDirWalker", I2::Utils::IdxReportDirWalker},
    {"IdxMaintenanceDirWalker", I2::Utils::IdxMaintenanceDirWalker},
};

TEST(DirectoryWalkerCallbacks, NullContextIsRefusedForEveryEntry) {
  // The null check comes before any filtering of names: even "." and ".." are refused with 22 and
  // the fixed message.
  for (const NamedWalker& w : kWalkers) {
    for (const char* name : {"G", ".", ".."}) {
      SCOPED_TRACE(std::string(w.name) + " " + name);
      const CZoError error = w.walker("/c/JxIdxDB", name, true, nullptr);
      ASSERT_TRUE(error.IsError());
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
      EXPECT_EQ(FXErrorUtil::GetMessage(error), "context of the directory walker is NULL");
    }
  }
}

struct CallbackCase {
  Walker walker;
  const char* parent;
  const char* name;
  bool isDirectory;
  const char* collected;  // null: nothing collected
};

TEST(DirectoryWalkerCallbacks, WhatEachWalkerCollects) {
  using namespace I2::Utils;
  const CallbackCase cases[] = {
      {DirectoryWalker, "/a", "f", false, "/a/f"},
      {DirectoryWalker, "/a/", "d", true, "/a/d"},
      {DirectoryNameList, "/a/b", "f", false, "f"},
      {DirectoryNameList, "/a/b", "d", true, "d"},
      // The numeric level right under the logs tree is left out.
      {IdxLogDirWalker, "root/JxIdxLogs", "2", true, nullptr},
      {IdxLogDirWalker, "root/JxIdxLogs/", "2", true, nullptr},
      {IdxLogDirWalker, "root/JxIdxLogs/2", "G", true, "root/JxIdxLogs/2/G"},
      {IdxLogDirWalker, "root/JxIdxLogs/2/G", "J1", true, "root/JxIdxLogs/2/G/J1"},
      {IdxLogDirWalker, "root/JxIdxLogs/2", "f", false, nullptr},
      {IdxLogDirWalker, "JxIdxLogs2", "G", true, nullptr},
      {IdxLogDirWalker, "/", "G", true, "/G"},
      {IdxLogDirWalker, "/x/MyJxIdxLogs", "G", true, "/x/MyJxIdxLogs/G"},
      {IdxDbDirWalker, "/c/JxIdxDB", "G", true, "/c/JxIdxDB/G"},
      {IdxDbDirWalker, "/c/JxIdxDB", "f", false, nullptr},
      {IdxDbDirWalker, "/c/JxIdxDB", "Temp", true, nullptr},
      {IdxDbDirWalker, "/c/JxIdxDB", "runtime", true, nullptr},
      {IdxDbDirWalker, "/c/JxIdxDB", "temp", true, "/c/JxIdxDB/temp"},
      {IdxDbDirWalker, "/c/JxIdxDB", "TempArea", true, "/c/JxIdxDB/TempArea"},
      // Anything whose directory path contains the names is left out.
      {IdxDbDirWalker, "/data/TempArea/x", "G", true, nullptr},
      {IdxDbDirWalker, "/c/myruntimes", "G", true, nullptr},
      {IdxDbDirWalker, "/c/temp", "G", true, "/c/temp/G"},
      {IdxReportDirWalker, "/r/JxIdxReports", "7", true, "/r/JxIdxReports/7"},
      {IdxReportDirWalker, "/r/JxIdxReports", "f", false, nullptr},
      {IdxMaintenanceDirWalker, "/r/JxIdxMaintenance", "3", true, "/r/JxIdxMaintenance/3"},
      {IdxMaintenanceDirWalker, "/r/JxIdxMaintenance", "f", false, nullptr},
  };
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " | " + c.name);
    // Seeded so that each walker is shown to append to the vector rather than replace it.
    DirectoryWalkerContext collected = {"before"};
    EXPECT_OK(c.walker(c.parent, c.name, c.isDirectory, &collected));
    std::vector<std::string> expected = {"before"};
    if (c.collected != nullptr) expected.push_back(c.collected);
    EXPECT_EQ(collected, expected);
  }
  // No walker collects "." or "..", whatever the parent.
  for (const NamedWalker& w : kWalkers) {
    for (const char* name : {".", ".."}) {
      DirectoryWalkerContext collected;
      EXPECT_OK(w.walker("/c/JxIdxDB/G", name, true, &collected));
      EXPECT_TRUE(collected.empty()) << w.name << " " << name;
    }
  }
}

struct ListingCase {
  Walker walker;
  const char* dir;
  int depth;
  std::vector<std::string> expected;  // relative to the test root, sorted
};

// DirectoryWalker joins parent and name with a single slash; IdxDbDirWalker skips entries named
// exactly "Temp" or "runtime" and anything whose parent path contains either text,
// case-sensitively, so "/c/temp" still counts.
TEST_F(DirectoryWalkersTest, ListingsOfTheCacheTrees) {
  using namespace I2::Utils;
  BuildCache();
  const ListingCase cases[] = {
      // Depth 0 is the directory's own entries.
      {IdxDbDirWalker,
       "cache/JxIdxDB",
       0,
       {"cache/JxIdxDB/G1", "cache/JxIdxDB/G2", "cache/JxIdxDB/MyTempDb"}},
      // No limit: nothing in or under Temp and runtime, nothing under a
      // directory whose path contains them, nothing behind a link.
      {IdxDbDirWalker,
       "cache/JxIdxDB",
       -1,
       {"cache/JxIdxDB/G1", "cache/JxIdxDB/G1/db1", "cache/JxIdxDB/G2", "cache/JxIdxDB/MyTempDb"}},
      {DirectoryNameList, "cache/JxIdxDB", 0, {"G1", "G2", "MyTempDb", "Temp", "f", "runtime"}},
      // Links are listed as entries and never entered.
      {DirectoryWalker, "cache/JxIdxDB/G2", -1, {"cache/JxIdxDB/G2/big", "cache/JxIdxDB/G2/up"}},
      {IdxLogDirWalker,
       "cache/JxIdxLogs",
       -1,
       {"cache/JxIdxLogs/7/G", "cache/JxIdxLogs/7/G/J12", "cache/JxIdxLogs/7/G/J13"}},
      {IdxLogDirWalker, "cache/JxIdxLogs", 0, {}},
      {IdxReportDirWalker, "cache/JxIdxLogs", 1, {"cache/JxIdxLogs/7", "cache/JxIdxLogs/7/G"}},
      {IdxMaintenanceDirWalker,
       "cache/JxIdxLogs/7",
       -1,
       {"cache/JxIdxLogs/7/G", "cache/JxIdxLogs/7/G/J12", "cache/JxIdxLogs/7/G/J13"}},
      // The whole cache with no limit: the link cycle does not make it loop.
      {DirectoryWalker,
       "cache",
       -1,
       {"cache/JxIdxDB",
        "cache/JxIdxDB/G1",
        "cache/JxIdxDB/G1/.dbInfo",
        "cache/JxIdxDB/G1/db1",
        "cache/JxIdxDB/G1/db1/data.bin",
        "cache/JxIdxDB/G2",
        "cache/JxIdxDB/G2/big",
        "cache/JxIdxDB/G2/up",
        "cache/JxIdxDB/MyTempDb",
        "cache/JxIdxDB/MyTempDb/inner",
        "cache/JxIdxDB/Temp",
        "cache/JxIdxDB/Temp/Locks",
        "cache/JxIdxDB/Temp/Locks/lock",
        "cache/JxIdxDB/f",
        "cache/JxIdxDB/runtime",
        "cache/JxIdxDB/runtime/r1",
        "cache/JxIdxDB/runtime/state",
        "cache/JxIdxLogs",
        "cache/JxIdxLogs/7",
        "cache/JxIdxLogs/7/G",
        "cache/JxIdxLogs/7/G/J12",
        "cache/JxIdxLogs/7/G/J12/00000001.al",
        "cache/JxIdxLogs/7/G/J13"}},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " depth " + std::to_string(c.depth));
    DirectoryWalkerContext collected;
    // Arguments: directory, list file name (empty: none), context, depth (-1: no limit), walker,
    // line form, append. The logs listing shows the walk still enters "7" though the walker does
    // not collect it; MyTempDb is collected but "inner" is not, since its parent path contains
    // "Temp".
    EXPECT_OK(GetDirectoryList(P(c.dir), "", &collected, c.depth, c.walker, false, false));
    EXPECT_EQ(Rel(collected), c.expected);
  }
}

// How the backup-set name cache finds its backup sets: a depth-1 listing of
// the cache root, each path parsed as a one-level database path.
TEST_F(DirectoryWalkersTest, DepthOneListingOfTheCacheParsesToBackupSets) {
  BuildCache();
  DirectoryWalkerContext collected;
  ASSERT_OK(I2::Utils::GetDirectoryList(P("cache"), "", &collected, 1, I2::Utils::IdxDbDirWalker,
                                        false, false));
  std::vector<std::string> backupSets;
  for (const std::string& path : collected) {
    I2::DbIdentifier ids;
    // Only the paths one level under JxIdxDB parse at this level, so the other collected entries
    // such as JxIdxDB itself, JxIdxLogs and db1 are skipped.
    if (!I2::GetIdsFromPath(path, ids, I2::DB_PATH_LEVEL1).IsError()) backupSets.push_back(ids.id2);
  }
  std::sort(backupSets.begin(), backupSets.end());
  EXPECT_EQ(backupSets, (std::vector<std::string>{"G1", "G2", "MyTempDb"}));
}

struct ListFileCase {
  bool lineForm;
  bool append;
  const char* before;  // the list file's content before the call; null: none
  const char* expected;
};

TEST_F(DirectoryWalkersTest, ListFileForms) {
  Dir("empty");
  // The counted form writes each entry as its length, ';', then the text, with nothing between
  // entries: "/a" gives "2;/a" and "/bc" gives "3;/bc". Without append the old content is
  // replaced; with append the entries follow it; appending to a missing file creates it.
  const ListFileCase cases[] = {
      {false, false, nullptr, "2;/a3;/bc"},       {true, false, nullptr, "/a\n/bc\n"},
      {false, false, "old content", "2;/a3;/bc"}, {true, false, "old\n", "/a\n/bc\n"},
      {false, true, "old", "old2;/a3;/bc"},       {true, true, "old\n", "old\n/a\n/bc\n"},
      {true, true, nullptr, "/a\n/bc\n"},
  };
  int n = 0;
  for (const ListFileCase& c : cases) {
    const std::string list = "list" + std::to_string(n++) + ".txt";
    SCOPED_TRACE(list);
    if (c.before != nullptr) Put(list, c.before);
    // Entries put into the vector before the call are written too.
    DirectoryWalkerContext collected = {"/a", "/bc"};
    EXPECT_OK(I2::Utils::GetDirectoryList(P("empty"), P(list), &collected, -1,
                                          I2::Utils::DirectoryWalker, c.lineForm, c.append));
    EXPECT_EQ(Get(list), c.expected);
  }
}

TEST_F(DirectoryWalkersTest, ListFileHoldsEarlierEntriesThenTheWalks) {
  Dir("d");
  File("d/x", 1);
  File("d/yz", 1);
  const std::string longName(12, 'n');
  File("d/" + longName, 1);
  DirectoryWalkerContext collected = {"/pre"};
  ASSERT_OK(I2::Utils::GetDirectoryList(P("d"), P("lines"), &collected, 0,
                                        I2::Utils::DirectoryNameList, true, false));
  // The line form holds the entry put in before the call, then the three names the walk collected.
  EXPECT_EQ(Get("lines"), "/pre\n" + longName + "\nx\nyz\n");
  ASSERT_OK(I2::Utils::GetDirectoryList(P("d"), P("counted"), &collected, 0,
                                        I2::Utils::DirectoryNameList, false, false));
  // The same context is reused, so the second file holds all seven entries; the 12-byte name shows
  // a length of more than one digit.
  EXPECT_EQ(Get("counted"), "4;/pre12;" + longName + "1;x2;yz" + "12;" + longName + "1;x2;yz");
}

TEST_F(DirectoryWalkersTest, NoListFileNameWritesNoFile) {
  BuildCache();
  DirectoryWalkerContext collected = {"/a"};
  ASSERT_OK(I2::Utils::GetDirectoryList(P("cache/JxIdxDB"), "", &collected, 0,
                                        I2::Utils::DirectoryNameList, true, false));
  // One entry from before plus the six names in JxIdxDB, and the root shows that no list file was
  // created.
  EXPECT_EQ(collected.size(), 7u);
  DirectoryWalkerContext rootEntries;
  ASSERT_OK(I2::Utils::GetDirectoryList(root(), "", &rootEntries, 0, I2::Utils::DirectoryNameList,
                                        true, false));
  EXPECT_EQ(rootEntries, (std::vector<std::string>{"cache"}));
}

TEST_F(DirectoryWalkersTest, FailedWalkIsReturnedAndLeavesTheListFileAlone) {
  Put("list", "kept");
  DirectoryWalkerContext collected;
  CZoError error = I2::Utils::GetDirectoryList(P("missing"), P("list"), &collected, 0,
                                               I2::Utils::DirectoryWalker, true, false);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ENOENT);
  EXPECT_TRUE(PushedBy(error, "GetDirectoryList")) << error.AsString();
  // The walk fails first, so the list file is never opened and keeps its content; the error
  // carries a frame from GetDirectoryList.
  EXPECT_EQ(Get("list"), "kept");

  // A listing that fails part-way keeps what was collected before it.
  BuildCache();
  // The read of G1 fails after G1 itself has been collected, so the walk stops part-way and the
  // list file is again left as it was.
  const int id = ZoFileFaults::FailCalls(ZoFileFaults::Op::kRead, "*/JxIdxDB/G1");
  error = I2::Utils::GetDirectoryList(P("cache/JxIdxDB"), P("list"), &collected, -1,
                                      I2::Utils::DirectoryWalker, true, false);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EIO);
  EXPECT_TRUE(PushedBy(error, "GetDirectoryList")) << error.AsString();
  EXPECT_EQ(Rel(collected), (std::vector<std::string>{"cache/JxIdxDB/G1"}));
  EXPECT_EQ(Get("list"), "kept");
}

struct ListFaultCase {
  ZoFileFaults::Op op;
  unsigned nth;
  const char* content;  // of the list file after the failure
};

TEST_F(DirectoryWalkersTest, ListFileFailuresAreReturned) {
  Dir("empty");
  // The list file is truncated when opened and written one record at a time: a failed open leaves
  // the old content, a second failed write leaves the first record, and a failed close leaves
  // every record.
  const ListFaultCase cases[] = {
      {ZoFileFaults::Op::kOpen, 1, "before"},
      // The records written before the failure stay.
      {ZoFileFaults::Op::kWrite, 2, "/a\n"},
      {ZoFileFaults::Op::kClose, 1, "/a\n/bc\n"},
  };
  int n = 0;
  for (const ListFaultCase& c : cases) {
    const std::string list = "list" + std::to_string(n++);
    SCOPED_TRACE(list);
    Put(list, "before");
    ZoFileFaults::Rule rule;
    rule.op = c.op;
    rule.nth = c.nth;
    rule.pathPattern = "*/" + list;
    const int id = ZoFileFaults::Add(rule);
    DirectoryWalkerContext collected = {"/a", "/bc"};
    const CZoError error = I2::Utils::GetDirectoryList(P("empty"), P(list), &collected, 0,
                                                       I2::Utils::DirectoryWalker, true, false);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), EIO);
    EXPECT_TRUE(PushedBy(error, "GetDirectoryList")) << error.AsString();
    // The context keeps its two entries whatever step of the list file fails.
    EXPECT_EQ(collected.size(), 2u);
    EXPECT_EQ(Get(list), c.content);
    ZoFileFaults::Clear();
  }
}

// A null context fails with 22 before the list file is opened, so no list file appears.
TEST_F(DirectoryWalkersTest, NullContextIsRefusedBeforeTheWalk) {
  Dir("d");
  const CZoError error = I2::Utils::GetDirectoryList(P("d"), P("list"), nullptr, 0,
                                                     I2::Utils::DirectoryWalker, true, false);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_FALSE(Exists("list"));
}

TEST_F(DirectoryWalkersTest, SizeCountsRegularFilesAtEveryLevelWithoutFollowingLinks) {
  BuildCache();
  // Seeded with 1 to show the result replaces the total rather than adding to it.
  uint64_t total = 1;
  ASSERT_OK(I2::Utils::GetDirectorySize(P("cache"), total));
  EXPECT_EQ(total, kCacheBytes);
  // The directory named by the caller is opened as named, even as a link.
  ASSERT_OK(I2::Utils::GetDirectorySize(P("cache/JxIdxDB/G2/up"), total));
  EXPECT_EQ(total, kCacheBytes);
  ASSERT_OK(I2::Utils::GetDirectorySize(P("cache/JxIdxDB/G2"), total));
  // G2 holds only links, so nothing is counted; a missing directory is no error and gives 0.
  EXPECT_EQ(total, 0u);
  ASSERT_OK(I2::Utils::GetDirectorySize(P("missing"), total));
  EXPECT_EQ(total, 0u);
}

TEST_F(DirectoryWalkersTest, SingleDirSizeCountsOneLevelAndQueuesSubdirectories) {
  BuildCache();
  std::stack<std::string> pending;
  pending.push("earlier");
  // Only .dbInfo (50) lies directly in G1; db1 is pushed on top of the caller's stack, above the
  // entry that was already there.
  EXPECT_EQ(I2::Utils::GetSingleDirSize(P("cache/JxIdxDB/G1"), pending), 50u);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.top(), P("cache/JxIdxDB/G1") + "/db1");
  // Links to a directory and to a file: neither queued nor counted.
  EXPECT_EQ(I2::Utils::GetSingleDirSize(P("cache/JxIdxDB/G2"), pending), 0u);
  EXPECT_EQ(pending.size(), 2u);
  // A missing directory counts 0 and pushes nothing.
  EXPECT_EQ(I2::Utils::GetSingleDirSize(P("missing"), pending), 0u);
  EXPECT_EQ(pending.size(), 2u);
}

TEST_F(DirectoryWalkersTest, UnreadableEntriesCountNothing) {
  BuildCache();
  {
    // A file whose status cannot be read.
    const int id = ZoFileFaults::FailCalls(ZoFileFaults::Op::kStat, "*/data.bin", EIO, 0);
    uint64_t total = 0;
    ASSERT_OK(I2::Utils::GetDirectorySize(P("cache"), total));
    EXPECT_GE(ZoFileFaults::Fired(id), 1u);
    EXPECT_EQ(total, kCacheBytes - 1000);
    ZoFileFaults::Clear();
  }
  {
    // A sub-directory that cannot be opened.
    const int id = ZoFileFaults::FailCalls(ZoFileFaults::Op::kOpen, "*/JxIdxLogs/7", EACCES);
    uint64_t total = 0;
    ASSERT_OK(I2::Utils::GetDirectorySize(P("cache"), total));
    EXPECT_EQ(ZoFileFaults::Fired(id), 1u);
    EXPECT_EQ(total, kCacheBytes - 200);
    ZoFileFaults::Clear();
  }
}

TEST_F(DirectoryWalkersTest, UnreadableSubdirectoryCountsNothing) {
  // Root ignores permissions, so this test cannot make G1 unreadable when run as root.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  BuildCache();
  ASSERT_EQ(::chmod(P("cache/JxIdxDB/G1").c_str(), 0), 0);
  uint64_t total = 0;
  const CZoError error = I2::Utils::GetDirectorySize(P("cache"), total);
  // Permissions are restored before asserting, so the tree can be removed even when the check
  // fails.
  ASSERT_EQ(::chmod(P("cache/JxIdxDB/G1").c_str(), 0700), 0);
  ASSERT_OK(error);
  // Everything under G1, data.bin (1000) and .dbInfo (50), is left out, and the size still
  // succeeds.
  EXPECT_EQ(total, kCacheBytes - 1050);
}

struct ParentCase {
  const char* path;
  const char* parent;
  const char* fileType;
  bool found;
  const char* relative;
};

TEST(IsFileTypePresentInParentDirectoryTest, Cases) {
  // Found when the type stands after the parent's length and a slash; relative is the text between
  // that slash and the type, ending in a slash. An empty type, a type joined straight to the
  // parent, or a parent longer than the path gives false, and relative is then cleared from its
  // seeded "junk".
  const ParentCase cases[] = {
      {"/a/b/c/.dbInfo", "/a/b", ".dbInfo", true, "c/"},
      {"/a/b/c/.dbInfo", "/a/b", ".conf", false, ""},
      {"/a/b/c/d/.dbViewProps", "/a/b", ".dbViewProps", true, "c/d/"},
      {"/a/b/.dbInfo", "/a/b", ".dbInfo", true, ""},
      // Only the parent's length is used.
      {"/x/y/c/.dbInfo", "/a/b", ".dbInfo", true, "c/"},
      // The type starts right at the parent's end: not inside the parent.
      {"/a/b.dbInfo", "/a/b", ".dbInfo", false, ""},
      {"/a/b", "/a/b", "", false, ""},
      {"/a/b/c", "/a/b", "", false, ""},
      {"/a", "/a/b/c", "a", false, ""},
  };
  for (const ParentCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.parent + " | " + c.fileType);
    std::string relative = "junk";
    EXPECT_EQ(I2::Utils::IsFileTypePresentInParentDirectory(c.path, c.parent, c.fileType, relative),
              c.found);
    EXPECT_EQ(relative, c.relative);
  }
}

}  // namespace
