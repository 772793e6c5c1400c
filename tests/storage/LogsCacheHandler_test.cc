/*
 * Tests for LogsCacheHandler. Before each test, the fixture writes the client "ma1" settings
 * INDEXCACHE and INDEXLOGSCACHE so that they point at two sibling directories under root(), and it
 * creates the logs cache directory. After each test, it undoes the file-fault injection, the
 * mount-table override and the entity-store hooks. The tests check refusals before Initialize, the
 * per-kind directory names and paths, when a logs cache counts as configured, remote client
 * lookups, setting and clearing the path, copies that leave out IdxProcLocks entries, deletion,
 * and disk space and disk-name queries.
 */
#include "storage/LogsCacheHandler.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStore.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoMountTable.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using I2::LogsCacheHandler;

// Walks dir and gathers every entry the walk reports as "parent/name", then returns the entries
// relative to dir. The callback receives &entries as its context and casts it back to the vector.
std::vector<std::string> TreeOf(const std::string& dir) {
  std::vector<std::string> entries;
  const CZoError error =
      CZoDirectory::Walk(dir.c_str(), &entries, -1, true,
                         [](const char* parent, const char* name, bool, void* context) -> CZoError {
                           static_cast<std::vector<std::string>*>(context)->push_back(
                               std::string(parent) + "/" + name);
                           return CZoError::Success();
                         });
  EXPECT_OK(error);
  // Each entry starts with dir plus one separator, so removing dir.size()+1 characters leaves a
  // relative path. For example, "<root>/out/2/guid" becomes "2/guid".
  for (std::string& entry : entries) entry.erase(0, dir.size() + 1);
  return entries;
}

using idxtest::Get;
using idxtest::Put;

// Checks all three parts of the failure: that it is an error, its errno-style code, and the exact
// message text.
void ExpectError(const CZoError& error, int code, const std::string& message) {
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), code);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), message);
}

class LogsCacheHandlerTest : public idxtest::PlatformTest {
 protected:
  // Both settings are written before any test calls Initialize("ma1"). A default handler therefore
  // sees a separate, existing logs cache at root()/lc.
  void SetUp() override {
    PlatformTest::SetUp();
    SetSetting("INDEXCACHE", IndexCache());
    SetSetting("INDEXLOGSCACHE", LogsCache());
    ASSERT_OK(CZoDirectory::Create(LogsCache().c_str(), true));
  }
  // Clears the fault rules, the mount-table path and the entity-store hooks that single tests
  // install, so that none of them leaks into the next test.
  void TearDown() override {
    ZoFileFaults::Clear();
    ZoSetMountTablePath(nullptr);
    EntityStore::ResetTestHooks();
    PlatformTest::TearDown();
  }

  // Writes a string value under the "~Machines\\ma1" key, which is where the handler looks for
  // client "ma1".
  static void SetSetting(const char* name, const std::string& value) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString("~Machines\\ma1", name, value.c_str()));
  }
  // Expects delRegField to return nonzero for the removal.
  static void DeleteSetting(const char* name) {
    JXPlatformInfo store;
    ASSERT_NE(store.delRegField("~Machines\\ma1", name), 0);
  }
  // The index cache and the logs cache are distinct siblings. A test can make them equal by
  // rewriting INDEXLOGSCACHE.
  std::string IndexCache() const { return root() + "/ic"; }
  std::string LogsCache() const { return root() + "/lc"; }

  // A reports tree with lock folders and files of that name at several
  // depths.
  void MakeTree(const std::string& dir) {
    // Creates IdxProcLocks as a directory at two depths and, in the next lines, as a plain file at
    // "2/IdxProcLocks". A copy must drop every one of these, along with anything inside them.
    ASSERT_OK(CZoDirectory::Create((dir + "/2/guid/J7/IdxProcLocks").c_str(), true));
    ASSERT_OK(CZoDirectory::Create((dir + "/IdxProcLocks/inner").c_str(), true));
    Put(dir + "/top.csv", "top");
    Put(dir + "/2/IdxProcLocks", "lock file");
    Put(dir + "/2/guid/J7/report.csv", "report");
    Put(dir + "/2/guid/J7/IdxProcLocks/1234_pid", "held");
    Put(dir + "/IdxProcLocks/inner/x", "held");
  }
  // What a copy of MakeTree must produce: the directories and files in relative form, with no
  // IdxProcLocks entry at any depth.
  static std::vector<std::string> CopiedTree() {
    return {"2", "2/guid", "2/guid/J7", "2/guid/J7/report.csv", "top.csv"};
  }

  // Each test gets a new handler, which has no state until the test calls Initialize.
  LogsCacheHandler m_handler;
};

// A handler never initialised refuses every operation that needs its state,
// and deletes nothing.
TEST_F(LogsCacheHandlerTest, NotInitialisedRefusesEverything) {
  // The victim holds a JxIdxLogs/1 directory that a copy or delete of LPD_LOGS would reach if the
  // handler acted without being initialised.
  const std::string victim = root() + "/other";
  ASSERT_OK(CZoDirectory::Create((victim + "/JxIdxLogs/1").c_str(), true));
  // These sentinel values show, at the end of the test, that no refused call wrote to its output
  // parameters.
  bool flag = true;
  std::string text = "unchanged";
  LogsCacheHandler::ULONGLONG total = 7;
  LogsCacheHandler::ULONGLONG free = 7;

  struct Case {
    const char* name;
    std::function<CZoError()> call;
    int code;
    const char* message;
  };
  // Every method returns code 1001, but the message differs from one method to the next, so each
  // message is pinned exactly.
  const Case cases[] = {
      {"IsEnabled", [&] { return m_handler.IsEnabled(flag); }, 1001,
       "Logs cache handler not initialized"},
      {"SetLogsCachePath", [&] { return m_handler.SetLogsCachePath(root() + "/new"); }, 1001,
       "Logs cache handler not initialized"},
      {"GetDirPath", [&] { return m_handler.GetDirPath(I2::LPD_LOGS, text); }, 1001,
       "Logs path not enabled or not initialized"},
      {"CopyFromLogsCache", [&] { return m_handler.CopyFromLogsCache(I2::LPD_LOGS, victim); }, 1001,
       "Logs cache path not set, copy canceled"},
      {"CopyToLogsCache", [&] { return m_handler.CopyToLogsCache(I2::LPD_LOGS, victim); }, 1001,
       "Logs cache path not set, copy canceled"},
      {"CopyDir by kind", [&] { return m_handler.CopyDir(I2::LPD_LOGS, victim, root() + "/dst"); },
       1001, "Logs cache handler not initialized"},
      {"DeleteDir", [&] { return m_handler.DeleteDir(I2::LPD_LOGS, victim); }, 1001,
       "Logs cache handler not initialized"},
      {"GetCacheDiskName", [&] { return m_handler.GetCacheDiskName(text); }, 1001,
       "Logs cache path not set"},
      {"GetDiskSpace", [&] { return m_handler.GetDiskSpace(total, free); }, 1001,
       "Logs cache path not enabled or not initialized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectError(c.call(), c.code, c.message);
  }
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(total, 7u);
  EXPECT_EQ(free, 7u);
  // Before Initialize, the directory name of a kind is empty.
  EXPECT_EQ(m_handler.GetDirName(I2::LPD_LOGS), "");
  // None of the refused calls deleted, created or copied anything.
  EXPECT_TRUE(CZoPath::IsDirectory((victim + "/JxIdxLogs/1").c_str()));
  EXPECT_FALSE(CZoPath::Exists((root() + "/new").c_str()));
  EXPECT_FALSE(CZoPath::Exists((root() + "/dst").c_str()));
}

TEST_F(LogsCacheHandlerTest, InitializeNamesTheDirectories) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  bool enabled = false;
  ASSERT_OK(m_handler.IsEnabled(enabled));
  EXPECT_TRUE(enabled);
  // SetUp configured a separate logs cache, so Initialize must not log that the cache is not
  // configured.
  EXPECT_EQ(m_log->Count("Logs cache not configured in client [ma1]"), 0u);

  // Each kind maps to a fixed folder name, and its path is the logs cache root, then "/", then
  // that name.
  const std::pair<I2::LogsPathDir_en, const char*> kinds[] = {
      {I2::LPD_LOGS, "JxIdxLogs"},
      {I2::LPD_LIVE_LOGS, "JxIdxLiveLogs"},
      {I2::LPD_REPORTS, "JxIdxReports"},
      {I2::LPD_MAINTENANCE, "JxIdxMaintenance"},
      {I2::LPD_REMOTE_FILE_CACHE, "RemoteFileCache"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.second);
    EXPECT_EQ(m_handler.GetDirName(kind.first), kind.second);
    std::string path;
    ASSERT_OK(m_handler.GetDirPath(kind.first, path));
    EXPECT_EQ(path, LogsCache() + "/" + kind.second);
  }
  // A value beyond the listed kinds gets an empty name, and GetDirPath fails with code 22 without
  // touching its output.
  EXPECT_EQ(m_handler.GetDirName(static_cast<I2::LogsPathDir_en>(5)), "");
  std::string path = "unchanged";
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_handler.GetDirPath(static_cast<I2::LogsPathDir_en>(5), path)),
            22);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(LogsCacheHandler::kLogsCacheFolderName, "ExtIndexCache");
}

// What the platform holds, and what the handler and the static queries make
// of it.
TEST_F(LogsCacheHandlerTest, ConfiguredOrNot) {
  // The cases describe the INDEXLOGSCACHE setting and whether the handler should treat it as a
  // separate logs cache.
  struct Case {
    const char* name;
    bool setLogsCache;
    std::string logsCache;  // when set
    bool configured;
  };
  // A logs cache equal to the index cache counts as not configured. The same path with a trailing
  // "/" counts as configured, so the comparison is a plain string match.
  const Case cases[] = {
      {"separate directory", true, LogsCache(), true},
      {"not set: the index cache holds the logs", false, "", false},
      {"the index cache itself", true, IndexCache(), false},
      {"the index cache with a trailing separator", true, IndexCache() + "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared for each case, so the expected count of 0 or 1 refers to this case alone.
    m_log->Clear();
    if (c.setLogsCache) {
      SetSetting("INDEXLOGSCACHE", c.logsCache);
    } else {
      DeleteSetting("INDEXLOGSCACHE");
    }
    std::string path = "unchanged";
    const CZoError configured = LogsCacheHandler::GetConfiguredPath("ma1", path);
    // Each output starts as the opposite of the expected value, so a passing check proves that the
    // call wrote it.
    bool staticEnabled = !c.configured;
    const CZoError staticResult = LogsCacheHandler::IsEnabled("ma1", staticEnabled);
    // A new handler is used for each case because Initialize reads the setting as it stands at
    // that moment.
    LogsCacheHandler handler;
    ASSERT_OK(handler.Initialize("ma1"));
    bool enabled = !c.configured;
    ASSERT_OK(handler.IsEnabled(enabled));
    EXPECT_EQ(enabled, c.configured);
    EXPECT_EQ(staticEnabled, c.configured);
    if (c.configured) {
      EXPECT_OK(configured);
      EXPECT_OK(staticResult);
      EXPECT_EQ(path, c.logsCache);
      EXPECT_EQ(m_log->Count("Logs cache not configured in client [ma1]"), 0u);
    } else {
      ExpectError(configured, 1001, "Logs directory not configured");
      ExpectError(staticResult, 1001, "Logs directory not configured");
      EXPECT_EQ(path, "");
      EXPECT_EQ(m_log->Count("Logs cache not configured in client [ma1]"), 1u);
    }
  }
}

// Without an index cache directory there is nothing to compare with.
TEST_F(LogsCacheHandlerTest, NoIndexCacheDirectory) {
  // With no INDEXCACHE setting, any logs cache path counts as configured. Only removing
  // INDEXLOGSCACHE as well makes it unconfigured.
  DeleteSetting("INDEXCACHE");
  std::string path;
  ASSERT_OK(LogsCacheHandler::GetConfiguredPath("ma1", path));
  EXPECT_EQ(path, LogsCache());
  DeleteSetting("INDEXLOGSCACHE");
  ExpectError(LogsCacheHandler::GetConfiguredPath("ma1", path), 1001,
              "Logs directory not configured");
}

TEST_F(LogsCacheHandlerTest, RemoteStatusAndPath) {
  // Client 7 has a logs-cache record and client 8 has none. The client with id 0 has a record but
  // is still expected to report disabled and an empty path.
  ASSERT_OK(EntityStore::PutClient(7, "known", "11.0"));
  ASSERT_OK(EntityStore::PutClientLogsCache(7, true, "/remote/lc"));
  ASSERT_OK(EntityStore::PutClient(8, "norecord", "11.0"));
  ASSERT_OK(EntityStore::PutClient(0, "idzero", "11.0"));
  ASSERT_OK(EntityStore::PutClientLogsCache(0, true, "/never"));

  struct Case {
    const char* client;
    bool enabled;
    const char* path;
  };
  // Every lookup returns success, including the one for "unknown", which is not in the store. The
  // outputs start stale, so each case shows that both values were overwritten.
  for (const Case& c : {Case{"known", true, "/remote/lc"}, Case{"norecord", false, ""},
                        Case{"unknown", false, ""}, Case{"idzero", false, ""}}) {
    SCOPED_TRACE(c.client);
    bool enabled = !c.enabled;
    std::string path = "stale";
    ASSERT_OK(m_handler.IsRemoteEnabled(c.client, enabled));
    ASSERT_OK(m_handler.GetRemotePath(c.client, path));
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(path, c.path);
  }
  // A store that cannot be read still answers "none".
  EntityStore::FailLookups(EntityStore::Lookup::kClientByName, EIO);
  bool enabled = true;
  ASSERT_OK(m_handler.IsRemoteEnabled("known", enabled));
  EXPECT_FALSE(enabled);
}

TEST_F(LogsCacheHandlerTest, SetCreatesStoresAndDisables) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  // None of these nested directories exists yet. SetLogsCachePath must create them, log the
  // creation, store the path in the setting and move the per-kind paths under it.
  const std::string fresh = root() + "/new/logs/cache";
  ASSERT_OK(m_handler.SetLogsCachePath(fresh));
  EXPECT_TRUE(CZoPath::IsDirectory(fresh.c_str()));
  EXPECT_EQ(m_log->Count("Logs index cache path [" + fresh + "] does not exist, creating it"), 1u);
  std::string path;
  ASSERT_OK(LogsCacheHandler::GetConfiguredPath("ma1", path));
  EXPECT_EQ(path, fresh);
  ASSERT_OK(m_handler.GetDirPath(I2::LPD_REPORTS, path));
  EXPECT_EQ(path, fresh + "/JxIdxReports");

  // Pointing back at an existing directory logs that the directory is reused and updates the
  // setting again.
  ASSERT_OK(m_handler.SetLogsCachePath(LogsCache()));
  EXPECT_EQ(m_log->Count("Using existing path at [" + LogsCache() + "]"), 1u);
  ASSERT_OK(LogsCacheHandler::GetConfiguredPath("ma1", path));
  EXPECT_EQ(path, LogsCache());

  // Disabling, then a new Initialize: not configured.
  ASSERT_OK(m_handler.SetLogsCachePath(""));
  EXPECT_EQ(m_log->Count("Disabling logs cache"), 1u);
  bool enabled = true;
  ASSERT_OK(m_handler.IsEnabled(enabled));
  EXPECT_FALSE(enabled);
  // A second empty path still succeeds.
  ASSERT_OK(m_handler.SetLogsCachePath(""));  // nothing left to remove
  m_log->Clear();
  // After the empty path was stored, a fresh Initialize finds no logs cache and logs the fact
  // once. The static query then fails.
  ASSERT_OK(m_handler.Initialize("ma1"));
  EXPECT_EQ(m_log->Count("Logs cache not configured in client [ma1]"), 1u);
  ASSERT_OK(m_handler.IsEnabled(enabled));
  EXPECT_FALSE(enabled);
  ExpectError(LogsCacheHandler::IsEnabled("ma1", enabled), 1001, "Logs directory not configured");
}

// A directory that cannot be made is returned, and the handler keeps its
// path.
TEST_F(LogsCacheHandlerTest, SetFailsWhenTheDirectoryCannotBeMade) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  // A regular file at root()/file means no directory can be made beneath it. The failure leaves
  // both the handler's paths and the stored setting at the previous cache.
  Put(root() + "/file", "x");
  EXPECT_TRUE(m_handler.SetLogsCachePath(root() + "/file/sub").IsError());
  std::string path;
  ASSERT_OK(m_handler.GetDirPath(I2::LPD_LOGS, path));
  EXPECT_EQ(path, LogsCache() + "/JxIdxLogs");
  ASSERT_OK(LogsCacheHandler::GetConfiguredPath("ma1", path));
  EXPECT_EQ(path, LogsCache());
}

// Initialize with an empty client name names the directories but leaves the
// handler without a client.
TEST_F(LogsCacheHandlerTest, EmptyClientNameLeavesItUninitialised) {
  // Initialize("") succeeds and sets the folder names, but methods that need a client are still
  // refused.
  ASSERT_OK(m_handler.Initialize(""));
  EXPECT_EQ(m_handler.GetDirName(I2::LPD_REPORTS), "JxIdxReports");
  bool enabled = false;
  ExpectError(m_handler.IsEnabled(enabled), 1001, "Logs cache handler not initialized");
  ExpectError(m_handler.SetLogsCachePath(""), 1001, "Logs cache handler not initialized");
}

TEST_F(LogsCacheHandlerTest, CopiesSkipProcessLocksAtEveryDepth) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  // Copying one kind moves <root>/<kind> to <other root>/<kind>, so the tree is placed under
  // JxIdxReports in the logs cache.
  MakeTree(LogsCache() + "/JxIdxReports");

  const std::string out = root() + "/out";
  ASSERT_OK(m_handler.CopyFromLogsCache(I2::LPD_REPORTS, out));
  EXPECT_EQ(TreeOf(out + "/JxIdxReports"), CopiedTree());
  EXPECT_EQ(Get(out + "/JxIdxReports/2/guid/J7/report.csv"), "report");
  EXPECT_EQ(m_log->Count("Copied directory from [" + LogsCache() + "/JxIdxReports] to [" + out +
                         "/JxIdxReports]"),
            1u);

  const std::string in = root() + "/in";
  MakeTree(in + "/JxIdxLogs");
  // CopyToLogsCache runs the opposite way, from in/JxIdxLogs into the logs cache.
  ASSERT_OK(m_handler.CopyToLogsCache(I2::LPD_LOGS, in));
  EXPECT_EQ(TreeOf(LogsCache() + "/JxIdxLogs"), CopiedTree());

  // Between two other roots.
  ASSERT_OK(m_handler.CopyDir(I2::LPD_LOGS, in, root() + "/third"));
  EXPECT_EQ(TreeOf(root() + "/third/JxIdxLogs"), CopiedTree());
}

TEST_F(LogsCacheHandlerTest, CopyOfAMissingSourceMakesNothing) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  const std::string out = root() + "/out";
  // JxIdxMaintenance was never created, so the copy fails with code 3, names the missing source,
  // and leaves out uncreated.
  const CZoError error = m_handler.CopyFromLogsCache(I2::LPD_MAINTENANCE, out);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 3);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Source dir path does not exist [" + LogsCache() + "/JxIdxMaintenance]");
  EXPECT_FALSE(CZoPath::Exists(out.c_str()));
}

TEST_F(LogsCacheHandlerTest, FailedFileCopyIsReported) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  const std::string source = root() + "/src";
  MakeTree(source);
  // Opening any file whose path ends in "/report.csv" now fails with EACCES, which breaks the copy
  // partway through.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kOpen, "*/report.csv", EACCES);
  const std::string destination = root() + "/dst";
  // The two-argument CopyDir copies whole directories. The failure is reported under code 1001
  // with the "move existing directory" wording.
  const CZoError error = m_handler.CopyDir(source, destination);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  const std::string prefix =
      "Failed to move existing directory [" + source + "] to [" + destination + "]. Reason: [";
  // Only the fixed prefix is compared, because the text after "Reason: [" comes from the
  // underlying failure. The full message is printed if the check fails.
  EXPECT_EQ(FXErrorUtil::GetMessage(error).compare(0, prefix.size(), prefix), 0)
      << FXErrorUtil::GetMessage(error);
}

TEST_F(LogsCacheHandlerTest, DeleteDirEmptiesTheKind) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  // The kind's directory gets a full tree, and a sibling file "keep" is placed beside it in the
  // logs cache root.
  MakeTree(LogsCache() + "/JxIdxLiveLogs");
  Put(LogsCache() + "/keep", "k");
  // DeleteDir removes only <root>/JxIdxLiveLogs and its contents. "keep" is the only entry left.
  ASSERT_OK(m_handler.DeleteDir(I2::LPD_LIVE_LOGS, LogsCache()));
  EXPECT_FALSE(CZoPath::Exists((LogsCache() + "/JxIdxLiveLogs").c_str()));
  EXPECT_EQ(m_log->Count("Deleting directory [" + LogsCache() + "/JxIdxLiveLogs]"), 1u);
  EXPECT_EQ(TreeOf(LogsCache()), std::vector<std::string>{"keep"});

  // Deleting a directory that no longer exists succeeds and logs that the request is ignored.
  ASSERT_OK(m_handler.DeleteDir(I2::LPD_LIVE_LOGS, LogsCache()));
  EXPECT_EQ(
      m_log->Count("Directory not found [" + LogsCache() + "/JxIdxLiveLogs], ignoring request."),
      1u);

  // Neither an unnamed kind nor an empty root reaches anything.
  EXPECT_EQ(
      FXErrorUtil::GetErrNo(m_handler.DeleteDir(static_cast<I2::LogsPathDir_en>(9), LogsCache())),
      22);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_handler.DeleteDir(I2::LPD_LOGS, "")), 22);
  EXPECT_EQ(TreeOf(LogsCache()), std::vector<std::string>{"keep"});
}

TEST_F(LogsCacheHandlerTest, DiskSpace) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  LogsCacheHandler::ULONGLONG total = 0;
  LogsCacheHandler::ULONGLONG free = 0;
  ASSERT_OK(m_handler.GetDiskSpace(total, free));
  // The figures come from the file system that holds the logs cache, so total is nonzero and free
  // cannot exceed it.
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);

  // A logs cache that is gone: the failed query is reported.
  SetSetting("INDEXLOGSCACHE", root() + "/gone");
  ASSERT_OK(m_handler.Initialize("ma1"));
  total = 5;
  free = 6;
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_handler.GetDiskSpace(total, free)), ENOENT);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(free, 6u);
}

TEST_F(LogsCacheHandlerTest, DiskNameFromTheMountTable) {
  ASSERT_OK(m_handler.Initialize("ma1"));
  char resolved[PATH_MAX];
  // The mount table lists canonical paths, so the logs cache path is resolved with realpath before
  // it is written into the table.
  ASSERT_NE(::realpath(LogsCache().c_str(), resolved), nullptr);
  const std::string table = root() + "/mounts";
  struct Case {
    const char* device;
    const char* name;  // null: refused
  };
  // The disk name is the last component of a /dev device path, as in sdb2 or vg-data. A mount
  // whose device is tmpfs is refused.
  for (const Case& c : {Case{"/dev/sdb2", "sdb2"}, Case{"/dev/mapper/vg-data", "vg-data"},
                        Case{"tmpfs", nullptr}}) {
    SCOPED_TRACE(c.device);
    // The table holds a root mount and a mount at the resolved cache path. The expected name comes
    // from the cache's own mount, not from "/".
    Put(table,
        std::string("/dev/sda1 / ext4 rw 0 0\n") + c.device + " " + resolved + " ext4 rw 0 0\n");
    // Points the handler's mount-table reads at this test file instead of the system table.
    ZoSetMountTablePath(table.c_str());
    std::string name = "unchanged";
    const CZoError error = m_handler.GetCacheDiskName(name);
    if (c.name != nullptr) {
      ASSERT_OK(error);
      EXPECT_EQ(name, c.name);
    } else {
      ExpectError(error, 1001,
                  "Failed to get UNIX disk name for logs path at [" + LogsCache() + "]");
      EXPECT_EQ(name, "unchanged");
    }
  }
  // A logs cache path holding shell characters is only a path.
  const std::string odd = root() + "/a b;touch x'\"";
  ASSERT_OK(m_handler.SetLogsCachePath(odd));
  Put(table, "/dev/sdc1 / ext4 rw 0 0\n");
  ZoSetMountTablePath(table.c_str());
  std::string name;
  ASSERT_OK(m_handler.GetCacheDiskName(name));
  EXPECT_EQ(name, "sdc1");
}

}  // namespace
