/*
 * Tests IndexDirManager, a replaceable single instance that loads one client's cache roots from
 * platform settings and composes every index, temp, log, report and maintenance path under them.
 * Initialize(client, engine) loads a client. A getter given another client loads that one instead,
 * and an empty client uses whichever is loaded. A failed load is never kept, so the next call
 * tries again. Parameterized suites cover each load failure with the location chain of its error,
 * a table of composed paths with placeholders, stream-record log directories and MakeLogDirPath.
 * Further tests cover the repository-rooted test double, the NAS inode store, disk space with its
 * per-path cache, and the disk name read from a mount table whose file the tests can point
 * elsewhere.
 */
#include "storage/IndexDirManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "Utils/ConfigLoader.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoObjectGuid.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoMountTable.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::IndexDirManager;

// Engines 0 and 1 come from raw values. In the tests below both select the JxIdxDB layout, while
// the Lucene engine selects JxIdxLuceneDB.
const App::IdxDbEngineType kEngine0 = static_cast<App::IdxDbEngineType>(0);
const App::IdxDbEngineType kEngine1 = static_cast<App::IdxDbEngineType>(1);
const App::IdxDbEngineType kEngine2 = App::IDX_DB_ENGINE_LUCENE;

// Thin wrappers so the checks can pass std::string paths to CZoPath.
bool IsDir(const std::string& path) { return CZoPath::IsDirectory(path.c_str()); }
bool Exists(const std::string& path) { return CZoPath::Exists(path.c_str()); }

// The functions of an error's location chain, the failure's own first.
std::vector<std::string> Chain(const CZoError& error) {
  std::vector<std::string> functions;
  // An error without details yields an empty list, so the size checks on the chain fail instead of
  // dereferencing null.
  if (error.Details() == nullptr) return functions;
  for (const auto& frame : error.Details()->frames) functions.push_back(frame.location.m_function);
  return functions;
}

// Whether the function text of a frame names the member `name`.
bool Names(const std::string& function, const std::string& name) {
  // Requiring "::" before the name and "(" after it keeps, for example, "GetIndexDir" from
  // matching a frame of "...::GetIndexTempDir(...)".
  return function.find("::" + name + "(") != std::string::npos;
}

class DirManagerTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Replacing the instance gives each test a manager with nothing loaded. The four roots are
    // only path strings here; nothing on disk is created.
    m_manager = IndexDirManager::NewInstance(false);
    ASSERT_NE(m_manager, nullptr);
    m_ic = root() + "/ic";
    m_lc = root() + "/lc";
    m_ad = root() + "/ad";
    m_temp = root() + "/ptemp";
  }
  void TearDown() override {
    (void)IndexDirManager::NewInstance(false);  // drop this test's roots
    // DiskNameTest points the mount table at its own file, so the table path is reset for the
    // tests that follow.
    ZoSetMountTablePath(nullptr);
    PlatformTest::TearDown();
  }

  void Set(const std::string& section, const char* name, const std::string& value) {
    // Each write goes through a fresh JXPlatformInfo, so a setting made mid-test is seen by the
    // manager's next load.
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString(section.c_str(), name, value.c_str()));
  }
  void Unset(const std::string& section, const char* name) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.delRegField(section.c_str(), name));
  }
  // A client whose caches lie in the test's root: `client`/ic and /lc.
  void ConfigureClient(const std::string& client, const std::string& dir) {
    // A load needs the central server host and the temp directory as well as the two caches;
    // LoadFailureTest removes one of these settings per case.
    Set("~Platform", "centralServerHost", "cs.example");
    Set("~Platform", "tempDirectory", m_temp);
    Set("~Machines\\" + client, "INDEXCACHE", dir + "/ic");
    Set("~Machines\\" + client, "INDEXLOGSCACHE", dir + "/lc");
  }
  void ConfigureC1() {
    Set("~Platform", "centralServerHost", "cs.example");
    Set("~Platform", "tempDirectory", m_temp);
    Set("~Machines\\c1", "INDEXCACHE", m_ic);
    Set("~Machines\\c1", "INDEXLOGSCACHE", m_lc);
  }
  void WriteCredentials(const std::string& client, const std::string& content, int mode) {
    // The file holds the user on its first line and the password on its second. Mode 0600 is
    // accepted, while 0644 makes the load fail (see UntrustedCredentials).
    const std::string path = root() + "/credentials-" + client;
    std::ofstream(path) << content;
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    Set("~Machines\\" + client, "indexingCredentialsFile", path);
  }

  IndexDirManager* m_manager = nullptr;
  std::string m_ic, m_lc, m_ad, m_temp;
};

// --- Singleton ----------------------------------------------------------------------

TEST_F(DirManagerTest, InstanceKeepsTheFirstKindAndNewInstanceReplacesIt) {
  // Instance returns the current object whatever its argument, so Instance(true) does not switch
  // to the test double.
  EXPECT_EQ(IndexDirManager::Instance(), m_manager);
  EXPECT_EQ(IndexDirManager::Instance(true), m_manager);
  EXPECT_EQ(dynamic_cast<I2::IndexDirManagerTest*>(m_manager), nullptr);

  IndexDirManager* test = IndexDirManager::NewInstance(true);
  // Only NewInstance(true) creates the double, and afterwards Instance(false) hands it out too.
  EXPECT_NE(dynamic_cast<I2::IndexDirManagerTest*>(test), nullptr);
  EXPECT_EQ(IndexDirManager::Instance(false), test);
}

TEST_F(DirManagerTest, ACopyIsAnEmptyManager) {
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  // A copy carries no loaded roots: it has no location, GetRootDir fails with 1001 and the output
  // stays unchanged.
  IndexDirManager copy(*m_manager);
  EXPECT_EQ(copy.GetIndexCacheLocation(kEngine1), "");
  std::string dir = "untouched";
  const CZoError error = copy.GetRootDir("", dir);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  EXPECT_EQ(dir, "untouched");
}

// --- Loading ----------------------------------------------------------------------------

TEST_F(DirManagerTest, LoadMakesTheFixedDirectoriesOwnerOnly) {
  // Loading creates five fixed directories with permission bits exactly 0700; the 0777 mask drops
  // the file-type bits from st_mode.
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  for (const std::string& dir :
       {m_lc + "/JxIdxLogs", m_ic + "/JxIdxDB", m_ic + "/JxIdxDB/Temp/Locks",
        m_lc + "/JxIdxReports", m_lc + "/JxIdxMaintenance"}) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(IsDir(dir));
    struct stat info;
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // An engine-1 load makes no Lucene layout.
  EXPECT_FALSE(Exists(m_ic + "/JxIdxLuceneDB"));
}

TEST_F(DirManagerTest, LucenePathsOfAClientLoadedWithEngineOneLoadAgain) {
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  EXPECT_EQ(m_manager->GetIndexCacheLocation(kEngine2), "");
  // The analytics directory was never read: the Lucene request loads again
  // instead of composing "/JxIdxLuceneDB".
  std::string dir;
  ASSERT_OK(m_manager->GetIndexDir("c1", kEngine2, dir));
  EXPECT_EQ(dir, m_ic + "/JxIdxLuceneDB");
  // The new load for the Lucene engine also creates the lock directory under the Lucene tree.
  EXPECT_TRUE(IsDir(m_ic + "/JxIdxLuceneDB/Temp/Locks"));
}

TEST_F(DirManagerTest, AnEmptyClientKeepsTheLoadedOneAndAnotherClientReplacesIt) {
  ConfigureC1();
  ConfigureClient("c2", root() + "/two");
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  std::string dir;
  // An empty client neither fails nor unloads: the root is still c1's.
  ASSERT_OK(m_manager->Initialize("", kEngine0));
  ASSERT_OK(m_manager->GetRootDir("", dir));
  EXPECT_EQ(dir, m_ic);

  // Naming c2 loads it and replaces c1, so the empty client now yields c2's log directory.
  ASSERT_OK(m_manager->GetRootDir("c2", dir));
  EXPECT_EQ(dir, root() + "/two/ic");
  ASSERT_OK(m_manager->GetLogDir("", dir));
  EXPECT_EQ(dir, root() + "/two/lc/JxIdxLogs");
}

TEST_F(DirManagerTest, AnotherClientsAnalyticsDirectoryIsNotKept) {
  ConfigureC1();
  ConfigureClient("c2", root() + "/two");
  ASSERT_OK(m_manager->Initialize("c1", kEngine2));
  // With no Analytics setting, the Lucene location is the index cache itself.
  EXPECT_EQ(m_manager->GetIndexCacheLocation(kEngine2), m_ic);
  ASSERT_OK(m_manager->Initialize("c2", kEngine1));
  std::string dir;
  ASSERT_OK(m_manager->GetIndexDir("c2", kEngine2, dir));
  // The Lucene directory is recomposed under c2's cache instead of being kept from c1's load.
  EXPECT_EQ(dir, root() + "/two/ic/JxIdxLuceneDB");
}

TEST_F(DirManagerTest, AnUnloadedManagerRefusesEveryRootAndMakesNothing) {
  std::string dir = "untouched";
  // With no client ever named, Initialize("") succeeds but loads nothing.
  ASSERT_OK(m_manager->Initialize("", kEngine1));
  const std::vector<std::function<CZoError()>> calls = {
      [&] { return m_manager->GetIndexDir("", kEngine1, dir); },
      [&] { return m_manager->GetIndexTempDir("", kEngine0, dir, false); },
      [&] { return m_manager->GetLogDir("", dir); },
      [&] { return m_manager->GetReportsDir("", dir); },
      [&] { return m_manager->GetMaintenanceDir("", dir); },
      [&] { return m_manager->GetRootDir("", dir); },
      [&] { return m_manager->GetOrvexTemp("", dir); },
      [&] { return m_manager->GetKorvaneName("", dir); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const CZoError error = calls[i]();
    // Every root getter fails with 1001 and leaves its output as it was.
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001) << error.AsString();
    EXPECT_EQ(dir, "untouched");
  }
  std::string user = "u", password = "p";
  // Impersonation info is the exception: it succeeds and clears both strings.
  ASSERT_OK(m_manager->GetImpersonationInfo("", user, password));
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
}

TEST_F(DirManagerTest, JobLogDirOfAnUnloadedManagerCallsTheCrashHookOnce) {
  std::string path = "untouched";
  // Unlike the other getters, this one fails with 22 and a client-specific message, and it logs
  // one crash request instead of crashing.
  const CZoError error = m_manager->GetJobLogDir("", 2, "G", 45, path, 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to get Log Directory for client []");
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(m_log->Count("Crash requested: Empty log folder happened"), 1u);
}

struct LoadFailureCase {
  const char* name;
  // breakIt runs after ConfigureC1 and removes or spoils exactly one input of the load.
  std::function<void(DirManagerTest*)> breakIt;
  int code;
  const char* message;
};

// gtest prints a parameter through this function, so a failure names the case.
void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

class LoadFailureTest : public DirManagerTest,
                        public ::testing::WithParamInterface<LoadFailureCase> {
 public:
  // The case lambdas receive a DirManagerTest* and cast it back. These using-declarations make the
  // protected helpers callable through that pointer.
  void Apply(const std::function<void(DirManagerTest*)>& f) { f(this); }
  using DirManagerTest::Set;
  using DirManagerTest::Unset;
  using DirManagerTest::WriteCredentials;
};

TEST_P(LoadFailureTest, FailsWithItsChainAndIsRetriedByTheNextInitialize) {
  ConfigureC1();
  GetParam().breakIt(this);
  std::string dir = "untouched";
  CZoError error = m_manager->GetIndexTempDir("c1", kEngine1, dir, false);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), GetParam().code);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), GetParam().message);
  EXPECT_EQ(dir, "untouched");
  const std::vector<std::string> chain = Chain(error);
  // The temp directory is reached through the index directory, so the chain holds three frames:
  // Load, then GetIndexDir, then GetIndexTempDir.
  ASSERT_EQ(chain.size(), 3u) << error.AsString();
  EXPECT_TRUE(Names(chain[0], "Load")) << chain[0];
  EXPECT_TRUE(Names(chain[1], "GetIndexDir")) << chain[1];
  EXPECT_TRUE(Names(chain[2], "GetIndexTempDir")) << chain[2];

  // Not remembered as loaded: the same client fails again rather than
  // serving half-loaded roots.
  error = m_manager->Initialize("c1", kEngine1);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), GetParam().code);

  // Restoring the settings, including removing the credentials file entry, must be enough for the
  // same client to load on the next call.
  ConfigureC1();
  Unset("~Machines\\c1", "indexingCredentialsFile");
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  ASSERT_OK(m_manager->GetIndexTempDir("c1", kEngine1, dir, false));
  EXPECT_EQ(dir, m_ic + "/JxIdxDB/Temp");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoadFailureTest,
    ::testing::Values(
        LoadFailureCase{"NoCentralServer",
                        [](DirManagerTest* t) {
                          // Without the central server host, the load fails with 1001.
                          static_cast<LoadFailureTest*>(t)->Unset("~Platform", "centralServerHost");
                        },
                        1001, "Unable to determine korvaner host name for client name[c1]"},
        LoadFailureCase{"NoIndexCache",
                        [](DirManagerTest* t) {
                          // Without INDEXCACHE there is no cache root, so the load fails with
                          // 1001.
                          static_cast<LoadFailureTest*>(t)->Unset("~Machines\\c1", "INDEXCACHE");
                        },
                        1001, "Unable to determine log/index directory for client name[c1]"},
        LoadFailureCase{"UntrustedCredentials",
                        [](DirManagerTest* t) {
                          // A credentials file readable by group and others is refused, and the
                          // load fails with 22.
                          static_cast<LoadFailureTest*>(t)->WriteCredentials("c1", "u\np\n", 0644);
                        },
                        22, "Failed to get User Name for client [c1]"}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) { return info.param.name; });

TEST_F(DirManagerTest, AFailedLoadOfAnotherClientLeavesTheLoadedOneWhole) {
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  // The changed temp directory would show up if the failed c2 load had overwritten anything.
  Set("~Platform", "tempDirectory", root() + "/other-temp");
  const CZoError error = m_manager->Initialize("c2", kEngine1);  // c2 has no caches
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  std::string dir;
  // c1's temp directory and root remain in place after c2's failed load.
  ASSERT_OK(m_manager->GetOrvexTemp("", dir));
  EXPECT_EQ(dir, m_temp);
  ASSERT_OK(m_manager->GetRootDir("", dir));
  EXPECT_EQ(dir, m_ic);
}

TEST_F(DirManagerTest, ReloadAllUsesEngineOneAndKeepsTheAnalyticsDirectory) {
  ConfigureC1();
  Set("Analytics", "analyticsDataDir", m_ad);
  ASSERT_OK(m_manager->Initialize("c1", kEngine2));
  // Removing the cache on disk shows which layout the reload creates again.
  ASSERT_OK(CZoDirectory::Remove(m_ic.c_str(), true));
  ASSERT_OK(IndexDirManager::ReloadAll());
  // ReloadAll loads with engine 1: it recreates JxIdxDB/Temp/Locks but not the Lucene tree.
  EXPECT_TRUE(IsDir(m_ic + "/JxIdxDB/Temp/Locks"));
  EXPECT_FALSE(Exists(m_ic + "/JxIdxLuceneDB"));
  // The Analytics location read by the earlier Lucene load is kept across the reload.
  EXPECT_EQ(m_manager->GetIndexCacheLocation(kEngine2), m_ad);
}

TEST_F(DirManagerTest, TheIndexingPasswordIsHandedOutButNeverLogged) {
  ConfigureC1();
  const std::string password = "s3cr3t-Pa55";
  WriteCredentials("c1", "indexer\n" + password + "\n", 0600);
  // Level 10 makes every debug line visible, so the password check below covers all of them.
  EvDebug::setDebugLevel(10);
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  std::string user, got;
  // The client name passed here does not matter: the loaded client's credentials are returned.
  ASSERT_OK(m_manager->GetImpersonationInfo("ignored", user, got));
  EXPECT_EQ(user, "indexer");
  EXPECT_EQ(got, password);
  std::string dir;
  ASSERT_OK(IndexDirManager::ReloadAll());
  ASSERT_OK(m_manager->GetLogDir("c1", dir));
  // The load, the reload and a getter have all logged by now, and no line may contain the
  // password.
  for (const std::string& line : m_log->Messages())
    EXPECT_EQ(line.find(password), std::string::npos);
}

TEST_F(DirManagerTest, NoIndexingUserMeansNoPassword) {
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  std::string user = "u", password = "p";
  // Without a credentials file setting, both strings are cleared and the call still succeeds.
  ASSERT_OK(m_manager->GetImpersonationInfo("c1", user, password));
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
}

TEST_F(DirManagerTest, GettersSeeWholeLoadsWhileAnotherThreadReloads) {
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // Four readers make 50 rounds each. Any error, or any path other than c1's, counts as wrong
    // and would show a half-replaced load.
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::string temp, logs;
        unsigned long long total = 0, free = 0;
        if (m_manager->GetIndexTempDir("c1", kEngine1, temp, false).IsError() ||
            m_manager->GetLogDir("", logs).IsError() ||
            m_manager->CalculateDiskSpace(total, free, i % 2 == 0, "").IsError() ||
            temp != m_ic + "/JxIdxDB/Temp" || logs != m_lc + "/JxIdxLogs") {
          ++wrong;
        }
      }
    });
  }
  std::thread reloader([&] {
    while (!stop) EXPECT_OK(IndexDirManager::ReloadAll());
  });
  for (std::thread& reader : readers) reader.join();
  stop = true;
  reloader.join();
  EXPECT_EQ(wrong, 0);
}

// --- Path getters --------------------------------------------------------------------------

struct GetterCase {
  // The case name also becomes the gtest parameter name.
  const char* name;
  int loadEngine;         // the engine type of the first Initialize
  bool analyticsSetting;  // whether "analyticsDataDir" names <root>/ad
  std::function<CZoError(IndexDirManager&, std::string&)> call;
  std::string expected;  // {ic} {lc} {ad} {temp} {pid} are replaced
};

void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(std::string text, const std::map<std::string, std::string>& values) {
  // std::map visits the keys in sorted order. The search resumes after the inserted value, so a
  // value that contains a key is not expanded again.
  for (const auto& [key, value] : values) {
    // Example: "{ic}/JxIdxDB" with {ic} set to "/r/ic" becomes "/r/ic/JxIdxDB".
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

class GetterTest : public DirManagerTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(GetterTest, ComposesThePath) {
  ConfigureC1();
  // The Analytics setting is written before the load, because a Lucene load reads it then.
  if (GetParam().analyticsSetting) Set("Analytics", "analyticsDataDir", m_ad);
  ASSERT_OK(m_manager->Initialize("c1", static_cast<App::IdxDbEngineType>(GetParam().loadEngine)));
  std::string result;
  ASSERT_OK(GetParam().call(*m_manager, result));
  EXPECT_EQ(result,
            Expand(GetParam().expected, {{"{ic}", m_ic},
                                         {"{lc}", m_lc},
                                         {"{ad}", m_ad},
                                         {"{temp}", m_temp},
                                         {"{pid}", std::to_string(EvDebug::getProcessId())}}));
}

using M = IndexDirManager;
// Rules shown by the table: the Lucene tree lies under {ad} only when the Analytics setting
// exists. Per-process temp directories append "<pid>_pid". Restore directories append
// "<n>_restore", and an empty sub-directory adds nothing. Job log flags map 0x1 to _snap, 0x100 to
// _skipCatalog and 0x800 to _catalog, always in that order, and other bits such as 0x2 add
// nothing. Maximum ids print in full decimal. The checkpoint directory lies under {ic} even when
// the Analytics setting is present.
INSTANTIATE_TEST_SUITE_P(
    Table, GetterTest,
    ::testing::Values(
        GetterCase{"IndexDir1", 1, false,
                   [](M& m, std::string& r) { return m.GetIndexDir("c1", kEngine1, r); },
                   "{ic}/JxIdxDB"},
        GetterCase{"IndexDir2", 2, true,
                   [](M& m, std::string& r) { return m.GetIndexDir("c1", kEngine2, r); },
                   "{ad}/JxIdxLuceneDB"},
        GetterCase{"IndexDir1AfterLucene", 2, true,
                   [](M& m, std::string& r) { return m.GetIndexDir("c1", kEngine1, r); },
                   "{ic}/JxIdxDB"},
        GetterCase{"IndexDir2WithoutSetting", 2, false,
                   [](M& m, std::string& r) { return m.GetIndexDir("c1", kEngine2, r); },
                   "{ic}/JxIdxLuceneDB"},
        GetterCase{"TempDir0", 1, false,
                   [](M& m, std::string& r) { return m.GetIndexTempDir("", kEngine0, r, false); },
                   "{ic}/JxIdxDB/Temp"},
        GetterCase{"TempDir1", 1, false,
                   [](M& m, std::string& r) { return m.GetIndexTempDir("c1", kEngine1, r, false); },
                   "{ic}/JxIdxDB/Temp"},
        GetterCase{"TempDir1PerProcess", 1, false,
                   [](M& m, std::string& r) { return m.GetIndexTempDir("c1", kEngine1, r, true); },
                   "{ic}/JxIdxDB/Temp/{pid}_pid"},
        GetterCase{"TempDir2", 2, true,
                   [](M& m, std::string& r) { return m.GetIndexTempDir("c1", kEngine2, r, false); },
                   "{ad}/JxIdxLuceneDB/Temp"},
        GetterCase{"TempDir2PerProcess", 1, true,
                   [](M& m, std::string& r) { return m.GetIndexTempDir("c1", kEngine2, r, true); },
                   "{ad}/JxIdxLuceneDB/Temp/{pid}_pid"},
        GetterCase{"LogDir", 1, false, [](M& m, std::string& r) { return m.GetLogDir("c1", r); },
                   "{lc}/JxIdxLogs"},
        GetterCase{"LiveLogsDir", 2, false,
                   [](M& m, std::string& r) { return m.GetLiveLogsDir("c1", r); },
                   "{lc}/JxIdxLiveLogs"},
        GetterCase{"ExLiveLogsDir", 1, false,
                   [](M& m, std::string& r) { return m.GetExLiveLogsDir("c1", r); },
                   "{lc}/JxIdxExLiveLogs"},
        GetterCase{"ReportsDir", 1, false,
                   [](M& m, std::string& r) { return m.GetReportsDir("c1", r); },
                   "{lc}/JxIdxReports"},
        GetterCase{
            "SynthFullReportsDir", 1, false,
            [](M& m, std::string& r) { return m.GetSynthFullReportsDir("c1", 7, "G", 42, r); },
            "{lc}/JxIdxReports/7/G/42"},
        GetterCase{"MaintenanceDir", 1, false,
                   [](M& m, std::string& r) { return m.GetMaintenanceDir("c1", r); },
                   "{lc}/JxIdxMaintenance"},
        GetterCase{"RootDir", 2, true, [](M& m, std::string& r) { return m.GetRootDir("c1", r); },
                   "{ic}"},
        GetterCase{"OrvexTemp", 1, false,
                   [](M& m, std::string& r) { return m.GetOrvexTemp("c1", r); }, "{temp}"},
        GetterCase{"KorvaneName", 1, false,
                   [](M& m, std::string& r) { return m.GetKorvaneName("c1", r); }, "cs.example"},
        GetterCase{
            "CheckPointDir", 1, true,
            [](M& m, std::string& r) { return m.GetIndexCheckPointDirectory("c1", kEngine2, r); },
            "{ic}/JxIdxDBForCheckPoint"},
        GetterCase{"RstVecDir", 1, false,
                   [](M& m, std::string& r) { return m.GetRstVecDir("c1", kEngine1, 42, r); },
                   "{ic}/JxIdxDB/Temp/42_restore"},
        GetterCase{"RstVecSubDir", 1, false,
                   [](M& m, std::string& r) { return m.GetRstVecDir("c1", kEngine1, 42, "s", r); },
                   "{ic}/JxIdxDB/Temp/42_restore/s"},
        GetterCase{"RstVecEmptySubDir", 1, false,
                   [](M& m, std::string& r) { return m.GetRstVecDir("c1", kEngine1, 42, "", r); },
                   "{ic}/JxIdxDB/Temp/42_restore"},
        GetterCase{
            "SystemScanTableDir", 1, false,
            [](M& m, std::string& r) { return m.GetSystemScanTableDir("c1", kEngine1, 5, r); },
            "{ic}/JxIdxDB/Temp/5_SystemScan"},
        GetterCase{
            "TrueUpStubScanOutputDir", 2, false,
            [](M& m, std::string&
                         r) { return m.GetTrueUpStubScanOutputDir("c1", kEngine2, "scan", 3, r); },
            "{lc}/JxIdxMaintenance/3/scan"},
        GetterCase{"JobLogDirAllSuffixes", 1, false,
                   [](M& m, std::string& r) { return m.GetJobLogDir("c1", 2, "G", 45, r, 0x901); },
                   "{lc}/JxIdxLogs/2/G/J45_snap_skipCatalog_catalog"},
        GetterCase{"JobLogDirOtherBitsIgnored", 1, false,
                   [](M& m, std::string& r) { return m.GetJobLogDir("c1", 2, "G", 45, r, 0x2); },
                   "{lc}/JxIdxLogs/2/G/J45"},
        GetterCase{
            "JobLogDirMaxJob", 1, false,
            [](M& m,
               std::string&
                   r) { return m.GetJobLogDir("c1", 4294967295u, "G", UINT64_MAX, r, 0x100); },
            "{lc}/JxIdxLogs/4294967295/G/J18446744073709551615_skipCatalog"}),
    [](const ::testing::TestParamInfo<GetterCase>& info) { return info.param.name; });

TEST_F(DirManagerTest, CheckPointDirectoryNeverLoadsTheLuceneLayout) {
  ConfigureC1();
  std::string dir;
  // No Initialize has run. The checkpoint request loads the client but leaves the Lucene location
  // unread, as the next check shows.
  ASSERT_OK(m_manager->GetIndexCheckPointDirectory("c1", kEngine2, dir));
  EXPECT_EQ(dir, m_ic + "/JxIdxDBForCheckPoint");
  EXPECT_EQ(m_manager->GetIndexCacheLocation(kEngine2), "");
}

TEST_F(DirManagerTest, NamesFromCallersAreCheckedBeforeTheyAreJoined) {
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  // Each bad name would leave the directory or join two levels: ".." climbs, "." stays, "/" and
  // "a/b" add separators, and "" drops a level.
  for (const std::string bad : {"..", ".", "a/b", "/", ""}) {
    SCOPED_TRACE(bad);
    std::string dir = "untouched";
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetSynthFullReportsDir("c1", 7, bad, 42, dir)), 22);
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetJobLogDir("c1", 2, bad, 45, dir, 0)), 22);
    EXPECT_EQ(
        FXErrorUtil::GetErrNo(m_manager->GetTrueUpStubScanOutputDir("c1", kEngine1, bad, 3, dir)),
        22);
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetNASInodeStore(root(), 2, 9, bad, dir)), 22);
    // An empty sub-directory is accepted by GetRstVecDir and simply adds no level.
    if (!bad.empty()) {  // an empty sub-directory means none
      EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetRstVecDir("c1", kEngine1, 42, bad, dir)), 22);
    }
    // No refused call writes its output.
    EXPECT_EQ(dir, "untouched");
  }
}

// --- Job and stream log directories ---------------------------------------------------------

struct StreamCase {
  const char* name;
  std::function<void(Indexing::StreamInfo&)> fill;
  // The stream directory is the job directory plus the optional database id and stream name; the
  // component directory adds the view and the component.
  std::string streamDir;     // below {lc}/JxIdxLogs
  std::string componentDir;  // below {lc}/JxIdxLogs
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamDirTest : public DirManagerTest, public ::testing::WithParamInterface<StreamCase> {};

Indexing::StreamInfo BaseStream() {
  Indexing::StreamInfo stream;
  stream.setClientName("c1");
  stream.setTesselId(2);
  stream.setBackupSetGUID("G");
  stream.setJobId(45);
  // Backup type 0x901 sets all three suffix flags, giving "J45_snap_skipCatalog_catalog".
  stream.setBackupType(0x901);
  return stream;
}

TEST_P(StreamDirTest, ComposesAndCreatesTheStreamDirectory) {
  ConfigureC1();
  Indexing::StreamInfo stream = BaseStream();
  // Each case fills only the optional fields; the base fields stay the same.
  GetParam().fill(stream);
  const std::string logs = m_lc + "/JxIdxLogs/";
  std::string path;
  // No Initialize has run: the stream's client name makes the manager load c1.
  ASSERT_OK(m_manager->GetStreamLogDir(&stream, path));
  EXPECT_EQ(path, logs + GetParam().streamDir);
  ASSERT_OK(m_manager->GetStreamComponentLogDir(&stream, path));
  EXPECT_EQ(path, logs + GetParam().componentDir);
  ASSERT_OK(m_manager->GetLogFilePath(&stream, "00000001.al", path));
  EXPECT_EQ(path, logs + GetParam().componentDir + "/00000001.al");

  // CreateLogDirectory makes and returns the stream directory only, never the view and component
  // levels.
  ASSERT_OK(m_manager->CreateLogDirectory(&stream, path));
  EXPECT_EQ(path, logs + GetParam().streamDir);
  EXPECT_TRUE(IsDir(path));
  if (GetParam().componentDir != GetParam().streamDir) {
    EXPECT_FALSE(Exists(logs + GetParam().componentDir));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, StreamDirTest,
    ::testing::Values(StreamCase{"NoOptionalLevels", [](Indexing::StreamInfo&) {},
                                 "2/G/J45_snap_skipCatalog_catalog",
                                 "2/G/J45_snap_skipCatalog_catalog"},
                      StreamCase{"AllLevels",
                                 [](Indexing::StreamInfo& s) {
                                   // With every optional field set, the two directories differ by
                                   // the trailing "V/C" levels.
                                   s.dbInfo().setDbId("D");
                                   s.dbInfo().setViewName("V");
                                   s.dbInfo().setComponentName("C");
                                   s.setStreamName("S");
                                 },
                                 "2/G/J45_snap_skipCatalog_catalog/D/S",
                                 "2/G/J45_snap_skipCatalog_catalog/D/S/V/C"},
                      StreamCase{"ViewAndComponentWithoutDatabase",
                                 [](Indexing::StreamInfo& s) {
                                   // With no database id that level is skipped, so the stream name
                                   // follows the job directory directly.
                                   s.dbInfo().setViewName("V");
                                   s.dbInfo().setComponentName("C");
                                   s.setStreamName("S");
                                 },
                                 "2/G/J45_snap_skipCatalog_catalog/S",
                                 "2/G/J45_snap_skipCatalog_catalog/S/V/C"},
                      StreamCase{"NamesWithSpaces",
                                 [](Indexing::StreamInfo& s) {
                                   // Spaces and shell characters are kept verbatim in the composed
                                   // path.
                                   s.dbInfo().setDbId("my db");
                                   s.setStreamName("stream; $(x)");
                                 },
                                 "2/G/J45_snap_skipCatalog_catalog/my db/stream; $(x)",
                                 "2/G/J45_snap_skipCatalog_catalog/my db/stream; $(x)"},
                      StreamCase{"WideFieldsGiveTheirLow32Bits",
                                 [](Indexing::StreamInfo& s) {
                                   // Only the low 32 bits are used: (1 << 32) + 7 gives tessel 7,
                                   // and (1 << 32) | 0x2 gives type 0x2, which adds no suffix.
                                   s.setTesselId((int64_t{1} << 32) + 7);
                                   s.setBackupType((int64_t{1} << 32) | 0x2);
                                 },
                                 "7/G/J45", "7/G/J45"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST_F(DirManagerTest, EscapingNamesInStreamRecordsAreRefused) {
  ConfigureC1();
  const std::vector<std::pair<const char*, std::function<void(Indexing::StreamInfo&)>>> cases = {
      {"guid ..", [](Indexing::StreamInfo& s) { s.setBackupSetGUID(".."); }},
      {"empty guid", [](Indexing::StreamInfo& s) { s.setBackupSetGUID(""); }},
      {"guid with /", [](Indexing::StreamInfo& s) { s.setBackupSetGUID("../../etc"); }},
      {"db ..", [](Indexing::StreamInfo& s) { s.dbInfo().setDbId(".."); }},
      {"stream /", [](Indexing::StreamInfo& s) { s.setStreamName("a/b"); }},
      {"view ..", [](Indexing::StreamInfo& s) { s.dbInfo().setViewName(".."); }},
      {"component /", [](Indexing::StreamInfo& s) { s.dbInfo().setComponentName("/"); }},
  };
  for (const auto& [name, fill] : cases) {
    SCOPED_TRACE(name);
    Indexing::StreamInfo stream = BaseStream();
    fill(stream);
    std::string path = "untouched";
    // Every escaping or empty field is refused with 22 before any path is written.
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetStreamComponentLogDir(&stream, path)), 22);
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetLogFilePath(&stream, "f.al", path)), 22);
    EXPECT_EQ(path, "untouched");
  }
  Indexing::StreamInfo stream = BaseStream();
  stream.setStreamName("..");
  std::string path = "untouched";
  // Creation is refused before anything is made, so not even the tessel directory "2" exists
  // afterwards.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->CreateLogDirectory(&stream, path)), 22);
  EXPECT_EQ(path, "untouched");
  EXPECT_FALSE(Exists(m_lc + "/JxIdxLogs/2"));

  stream = BaseStream();
  // The file name must be one plain component: empty, "..", a climbing path and a nested path are
  // all refused.
  for (const std::string bad : {"", "..", "../f.al", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetLogFilePath(&stream, bad, path)), 22);
  }
  // A null stream record is refused with 22 by both calls.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetStreamLogDir(nullptr, path)), 22);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->CreateLogDirectory(nullptr, path)), 22);
  EXPECT_EQ(path, "untouched");
}

TEST_F(DirManagerTest, StreamDirsCarryTheLoadFailureWithTheirOwnLocation) {
  // The central server host is set but c1 has no cache settings, so the load fails with 1001.
  Set("~Platform", "centralServerHost", "cs.example");  // c1 has no caches
  Indexing::StreamInfo stream = BaseStream();
  std::string path = "untouched";
  const CZoError error = m_manager->GetLogFilePath(&stream, "f.al", path);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  const std::vector<std::string> chain = Chain(error);
  // The log file path is reached through the job log directory, so the chain reads Load, then
  // GetJobLogDir, then GetLogFilePath.
  ASSERT_EQ(chain.size(), 3u) << error.AsString();
  EXPECT_TRUE(Names(chain[0], "Load"));
  EXPECT_TRUE(Names(chain[1], "GetJobLogDir"));
  EXPECT_TRUE(Names(chain[2], "GetLogFilePath"));
  EXPECT_EQ(path, "untouched");
}

struct MakeLogDirCase {
  const char* dbId;
  const char* stream;
  const char* view;
  const char* component;
  uint32_t flags;
  // An empty expected string marks a case the composer must refuse.
  const char* expected;  // "" for a refusal
};

TEST(MakeLogDirPathTest, ComposesAndRefuses) {
  const MakeLogDirCase cases[] = {
      {"D", "S", "V", "C", 0x901, "/c/JxIdxLogs/2/G/J45_snap_skipCatalog_catalog/D/S/V/C"},
      {"", "", "", "", 0, "/c/JxIdxLogs/2/G/J45/"},
      {"D", "", "V", "C", 0x1, "/c/JxIdxLogs/2/G/J45_snap/D/V/C"},
      {"D", "S", "", "", 0x800, "/c/JxIdxLogs/2/G/J45_catalog/D/S"},
      {"..", "", "", "", 0, ""},
      {"D", "a/b", "", "", 0, ""},
      {"D", "S", ".", "", 0, ""},
      {"D", "S", "V", "..", 0, ""},
  };
  for (const MakeLogDirCase& c : cases) {
    SCOPED_TRACE(std::string(c.dbId) + "|" + c.stream + "|" + c.view + "|" + c.component);
    // Two overloads: one returns "" on refusal, while the other fails with 22 and leaves its
    // output unchanged.
    EXPECT_EQ(I2::MakeLogDirPath("/c", 2, "G", 45, c.flags, c.dbId, c.stream, c.view, c.component),
              c.expected);
    std::string path = "untouched";
    const CZoError error =
        I2::MakeLogDirPath("/c", 2, "G", 45, c.flags, c.dbId, c.stream, c.view, c.component, path);
    if (*c.expected == '\0') {
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
      EXPECT_EQ(path, "untouched");
    } else {
      EXPECT_OK(error);
      EXPECT_EQ(path, c.expected);
    }
  }
  // An empty GUID and a GUID that climbs with "../" are both refused.
  EXPECT_EQ(I2::MakeLogDirPath("/c", 2, "", 45, 0, "D", "", "", ""), "");
  EXPECT_EQ(I2::MakeLogDirPath("/c", 2, "../G", 45, 0, "D", "", "", ""), "");
}

// --- Test double ----------------------------------------------------------------------------

class DirManagerDoubleTest : public DirManagerTest {
 protected:
  void SetUp() override {
    DirManagerTest::SetUp();
    // This replaces the plain manager created by the base setup, so m_manager now points at the
    // test double.
    m_manager = IndexDirManager::NewInstance(true);
    m_repo = root() + "/repo";
  }
  void SetRepoRoot(const std::string& value) {
    I2::Utils::ConfigLoader loader;
    // The double takes its single root from this ConfigLoader property instead of the client
    // settings.
    ASSERT_OK(loader.SetProperty(CONFIGID_TEST_REPO_ROOT_DIR, "", value));
  }
  std::string m_repo;
};

TEST_F(DirManagerDoubleTest, KeepsTheWholeTreeUnderTheRepositoryRoot) {
  SetRepoRoot(m_repo);
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  EXPECT_TRUE(IsDir(m_repo + "/JxIdxDB/Temp/Locks"));
  // The double's load creates the index tree only; the log directory is composed but not made.
  EXPECT_FALSE(Exists(m_repo + "/JxIdxLogs"));

  std::string dir;
  ASSERT_OK(m_manager->GetRootDir("c1", dir));
  EXPECT_EQ(dir, m_repo);
  ASSERT_OK(m_manager->GetIndexDir("c1", kEngine1, dir));
  EXPECT_EQ(dir, m_repo + "/JxIdxDB");
  ASSERT_OK(m_manager->GetIndexTempDir("c1", kEngine1, dir, false));
  EXPECT_EQ(dir, m_repo + "/JxIdxDB/Temp");
  ASSERT_OK(m_manager->GetLogDir("c1", dir));
  EXPECT_EQ(dir, m_repo + "/JxIdxLogs");
  ASSERT_OK(m_manager->GetReportsDir("c1", dir));
  EXPECT_EQ(dir, m_repo + "/JxIdxReports");
  ASSERT_OK(m_manager->GetMaintenanceDir("c1", dir));
  EXPECT_EQ(dir, m_repo + "/JxIdxMaintenance");
  ASSERT_OK(m_manager->GetJobLogDir("c1", 2, "G", 45, dir, 0x901));
  EXPECT_EQ(dir, m_repo + "/JxIdxLogs/2/G/J45_snap_skipCatalog_catalog");
  // Nothing of the platform's is asked or invented.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetOrvexTemp("c1", dir)), 1001);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->GetKorvaneName("c1", dir)), 1001);

  // The Lucene layout also lies under the root; its load makes JxIdxDB only.
  ASSERT_OK(m_manager->GetIndexDir("c1", kEngine2, dir));
  EXPECT_EQ(dir, m_repo + "/JxIdxLuceneDB");
  // The Lucene path is composed under the root, but, as the comment above says, only JxIdxDB is
  // created.
  EXPECT_FALSE(Exists(m_repo + "/JxIdxLuceneDB"));
}

TEST_F(DirManagerDoubleTest, AnUnsetRootCreatesNothingAndIsRetried) {
  // "/JxIdxDB" is checked only if it did not already exist, so a leftover on the machine cannot
  // fail the test.
  const bool existedBefore = Exists("/JxIdxDB");
  std::string dir = "untouched";
  const CZoError error = m_manager->GetIndexTempDir("c1", kEngine1, dir, false);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  EXPECT_EQ(dir, "untouched");
  if (!existedBefore) {
    EXPECT_FALSE(Exists("/JxIdxDB"));
  }
  EXPECT_FALSE(Exists("JxIdxDB"));  // nor in the working directory

  SetRepoRoot(m_repo);
  // The failed load was not kept: once the root is set, the same call loads and succeeds.
  ASSERT_OK(m_manager->GetIndexTempDir("c1", kEngine1, dir, false));
  EXPECT_EQ(dir, m_repo + "/JxIdxDB/Temp");
}

TEST_F(DirManagerDoubleTest, AChangedRootMovesTheLuceneLayoutToo) {
  SetRepoRoot(m_repo);
  ASSERT_OK(m_manager->Initialize("c1", kEngine2));
  std::string dir;
  ASSERT_OK(m_manager->GetIndexDir("c1", kEngine2, dir));
  EXPECT_EQ(dir, m_repo + "/JxIdxLuceneDB");

  // Every load reads the root again: neither another client's load nor a
  // reload may leave the Lucene layout under the old root.
  const std::string other = root() + "/repo2";
  SetRepoRoot(other);
  // Loading another client reads the root again, and the Lucene path follows it.
  ASSERT_OK(m_manager->Initialize("c2", kEngine1));
  ASSERT_OK(m_manager->GetIndexDir("c2", kEngine1, dir));
  EXPECT_EQ(dir, other + "/JxIdxDB");
  ASSERT_OK(m_manager->GetIndexDir("c2", kEngine2, dir));
  EXPECT_EQ(dir, other + "/JxIdxLuceneDB");

  const std::string third = root() + "/repo3";
  SetRepoRoot(third);
  // ReloadAll also reads the root again, and the Lucene path follows to the third root.
  ASSERT_OK(IndexDirManager::ReloadAll());
  ASSERT_OK(m_manager->GetIndexDir("c2", kEngine2, dir));
  EXPECT_EQ(dir, third + "/JxIdxLuceneDB");
}

// --- Disk queries -------------------------------------------------------------------------------

TEST_F(DirManagerTest, NASInodeStoreUsesTheNameOrItsGuid) {
  // The path is <base>/Runtime_temp/<first>/<second>/ followed by the name if that entry exists,
  // and otherwise by the GUID form of the name that GetObjectGuid builds.
  const std::string base = root() + "/b";
  std::string path;
  ASSERT_OK(m_manager->GetNASInodeStore(base, 2, 9, "N", path));
  std::string guid;
  ASSERT_EQ(GetObjectGuid("N", false, '_', guid), 0);
  EXPECT_EQ(path, base + "/Runtime_temp/2/9/" + guid);

  ASSERT_OK(CZoDirectory::Create((base + "/Runtime_temp/2/9/N").c_str(), true));
  ASSERT_OK(m_manager->GetNASInodeStore(base, 2, 9, "N", path));
  EXPECT_EQ(path, base + "/Runtime_temp/2/9/N");
  ASSERT_OK(m_manager->GetNASInodeStore(base + "/", 2, 9, "N", path));
  // The base is joined as given, so a trailing "/" leaves a doubled separator in the result.
  EXPECT_EQ(path, base + "//Runtime_temp/2/9/N");
}

// The candidate counts only when its status can be read through links: a
// dangling link gives the GUID form, a link to a directory the candidate.
TEST_F(DirManagerTest, NASInodeStoreFollowsLinks) {
  const std::string base = root() + "/b";
  const std::string prefix = base + "/Runtime_temp/2/9/";
  ASSERT_OK(CZoDirectory::Create(prefix.c_str(), true));
  std::string guid;
  ASSERT_EQ(GetObjectGuid("D", false, '_', guid), 0);
  // A dangling link has no status through it, so the GUID form is chosen.
  ASSERT_EQ(::symlink((root() + "/missing").c_str(), (prefix + "D").c_str()), 0);
  std::string path;
  ASSERT_OK(m_manager->GetNASInodeStore(base, 2, 9, "D", path));
  EXPECT_EQ(path, prefix + guid);

  ASSERT_OK(CZoDirectory::Create((root() + "/real").c_str(), true));
  // A link that resolves to a directory counts as existing, so the name itself is used.
  ASSERT_EQ(::symlink((root() + "/real").c_str(), (prefix + "L").c_str()), 0);
  ASSERT_OK(m_manager->GetNASInodeStore(base, 2, 9, "L", path));
  EXPECT_EQ(path, prefix + "L");
}

TEST_F(DirManagerTest, DiskSpaceOfAPathWithShellCharacters) {
  const std::string odd = root() + "/with spaces; $(touch pwned) `x` 'q'";
  ASSERT_OK(CZoDirectory::Create(odd.c_str(), true));
  unsigned long long total = 0, free = 0;
  // The path's quotes, spaces and command syntax are taken literally; no "pwned" file may appear
  // afterwards.
  ASSERT_OK(m_manager->CalculateDiskSpace(total, free, true, odd));
  uint64_t expectedTotal = 0, expectedFree = 0;
  ASSERT_OK(CZoDirectory::GetSpaceUsage(root().c_str(), expectedTotal, expectedFree));
  EXPECT_GT(total, 0u);
  // The new directory lies on root()'s filesystem, so both totals must match.
  EXPECT_EQ(total, expectedTotal);
  EXPECT_LE(free, total);
  EXPECT_FALSE(Exists("pwned"));
  EXPECT_FALSE(Exists(root() + "/pwned"));
}

TEST_F(DirManagerTest, DiskSpaceIsCachedPerPathForHalfAnHour) {
  idxtest::ManualClock clock;
  const std::string a = root() + "/disk a";
  const std::string b = root() + "/disk b";
  ASSERT_OK(CZoDirectory::Create(a.c_str(), true));
  unsigned long long total = 0, free = 0;
  // The first query for this path measures it and starts its cache time.
  ASSERT_OK(m_manager->CalculateDiskSpace(total, free, false, a));
  const unsigned long long totalA = total;

  // Another path is measured on its own: a missing one fails rather than
  // answering with a's numbers.
  total = free = 7;
  // Each path has its own cache entry. A missing path fails with 2 and leaves both outputs at 7.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->CalculateDiskSpace(total, free, false, b)), 2);
  EXPECT_EQ(total, 7u);

  // a is answered from the cache up to and including 1800 s, even when it
  // can no longer be measured; forcing measures.
  ASSERT_OK(CZoDirectory::Remove(a.c_str(), true));
  // 1800 s is still inside the cache window, so the answer comes from the cache although the
  // directory is gone.
  clock.AdvanceMs(1800 * 1000);
  ASSERT_OK(m_manager->CalculateDiskSpace(total, free, false, a));
  EXPECT_EQ(total, totalA);
  total = free = 7;
  // Forcing skips the cache, fails on the removed path and leaves the outputs unchanged.
  EXPECT_TRUE(m_manager->CalculateDiskSpace(total, free, true, a).IsError());
  EXPECT_EQ(total, 7u);
  // The failure did not renew the answer's time: past 1800 s it measures.
  clock.AdvanceMs(1000);
  EXPECT_TRUE(m_manager->CalculateDiskSpace(total, free, false, a).IsError());
  ASSERT_OK(CZoDirectory::Create(a.c_str(), true));
  ASSERT_OK(m_manager->CalculateDiskSpace(total, free, false, a));
  // The directory is back, so a new measurement succeeds with the same total.
  EXPECT_EQ(total, totalA);
}

TEST_F(DirManagerTest, DiskSpaceDefaultsToTheIndexCache) {
  unsigned long long total = 0, free = 0;
  // An empty path means the loaded index cache; with nothing loaded, this fails with 1001.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_manager->CalculateDiskSpace(total, free, false, "")), 1001);
  ConfigureC1();
  ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  ASSERT_OK(m_manager->CalculateDiskSpace(total, free, false, ""));
  EXPECT_GT(total, 0u);
}

class DiskNameTest : public DirManagerTest {
 protected:
  std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath fails for a missing path, and the input is then returned as it is.
    return ::realpath(path.c_str(), buffer) ? buffer : path;
  }
  // Escapes a mount point as the kernel's table does.
  static std::string Escape(const std::string& path) {
    // Example: "/r/on sda" becomes "/r/on\040sda", the octal form the table uses for a space; a
    // tab becomes \011 and a backslash \134.
    std::string out;
    for (char c : path) {
      if (c == ' ') {
        out += "\\040";
      } else if (c == '\t') {
        out += "\\011";
      } else if (c == '\\') {
        out += "\\134";
      } else {
        out += c;
      }
    }
    return out;
  }
  void WriteTable(const std::string& lines) {
    // The table is written to a file under root(), and the manager is pointed at that file instead
    // of the system table.
    const std::string table = root() + "/mounts";
    std::ofstream(table) << lines;
    ZoSetMountTablePath(table.c_str());
  }
  void LoadWithCache(const std::string& indexCache) {
    ConfigureC1();
    Set("~Machines\\c1", "INDEXCACHE", indexCache);
    ASSERT_OK(m_manager->Initialize("c1", kEngine1));
  }
};

TEST_F(DiskNameTest, NamesTheDeviceOfTheIndexCache) {
  const std::string cache = root() + "/cache with spaces; $(touch pwned)";
  const std::string sub = root() + "/on sda";
  ASSERT_OK(CZoDirectory::Create(cache.c_str(), true));
  ASSERT_OK(CZoDirectory::Create(sub.c_str(), true));
  const std::string rootDir = Resolved(root());
  // Several entries contain the cache (/, the tmpfs at root() and the vg-root entry), and the
  // deepest one must win. The cache path also holds shell characters that must stay literal.
  WriteTable(
      "proc /proc proc rw 0 0\n/dev/root / ext4 rw 0 0\n"
      "tmpfs " +
      Escape(rootDir) +
      " tmpfs rw 0 0\n"
      "/dev/mapper/vg-root " +
      Escape(Resolved(cache)) +
      " ext4 rw 0 0\n"
      "/dev/sda1 " +
      Escape(Resolved(sub)) + " xfs rw 0 0\n");
  LoadWithCache(cache);
  std::string name;
  ASSERT_OK(m_manager->GetIndexCacheDiskName(name));
  // The name is the last component of the device path: /dev/mapper/vg-root gives "vg-root".
  EXPECT_EQ(name, "vg-root");
  EXPECT_FALSE(Exists(root() + "/pwned"));

  (void)IndexDirManager::NewInstance(false);
  m_manager = IndexDirManager::Instance();
  LoadWithCache(sub + "/deeper");
  ASSERT_OK(CZoDirectory::Create((sub + "/deeper").c_str(), true));
  ASSERT_OK(m_manager->GetIndexCacheDiskName(name));
  // The cache lies below the sda1 mount point, so the lookup resolves upward to that entry.
  EXPECT_EQ(name, "sda1");
}

TEST_F(DiskNameTest, NoDeviceUnderDevIsAnError) {
  const std::string rootDir = Resolved(root());
  // Here the deepest entry containing the cache is the tmpfs at root(), which is not a /dev
  // device, so no name is found even though /dev/root is mounted at /.
  WriteTable("/dev/root / ext4 rw 0 0\ntmpfs " + Escape(rootDir) + " tmpfs rw 0 0\n");
  std::string name = "untouched";
  CZoError error = m_manager->GetIndexCacheDiskName(name);  // nothing loaded
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  // With nothing loaded, the message shows an empty cache path.
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to get UNIX disk name for IndexCache at []");

  LoadWithCache(m_ic);
  error = m_manager->GetIndexCacheDiskName(name);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Failed to get UNIX disk name for IndexCache at [" + m_ic + "]");
  // A failed lookup leaves the output unchanged.
  EXPECT_EQ(name, "untouched");
}

}  // namespace
