/*
 * Tests the cache that maps backup-set GUIDs to client, agent and backup-set names, in two
 * fixtures. NameCacheTest drives Initialize against a fake central server and an index cache laid
 * out under root(). It checks when the stored procedure is called, what the XML cache file holds,
 * and how failures leave both the file and memory. NameCacheMemoryTest fills the in-memory cache
 * directly through buildInMemoryCache and checks the lookups, including lookups made while loads
 * run on other threads. Both fixtures share process-wide singletons, so each test resets them
 * before and after it runs.
 */
#include "storage/BackupsetGUIDToNameCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/records/AppRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "storage/IndexDirManager.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZoFileFaults.h"

namespace {

using I2::Utils::BackupsetGUIDToNameCache;
using idxtest::FakeCentralServer;

// Stored procedure id that the fake server is told to answer, and whose recorded requests the
// tests count.
constexpr uint64_t kProc = I2::Utils::StoredProcId::kGetBackupsetsInIndexDBReq;
// Every Initialize call in these tests passes this one engine type.
const App::IdxDbEngineType kEngine = static_cast<App::IdxDbEngineType>(1);

// client, agent, backup set, GUID
typedef std::array<std::string, 4> Entry;

// Copies each Entry into one appended record, in vector order, so the lists the server sends and
// the direct loads keep the order the test wrote.
App::BackupsetsInIndexDBListResp MakeList(const std::vector<Entry>& entries) {
  App::BackupsetsInIndexDBListResp list;
  auto backupsets = list.mutableBackupsets();
  for (const Entry& e : entries) {
    App::BackupsetsInIndexDB& item = backupsets.appendNew();
    item.setClientName(e[0]);
    item.setAgentName(e[1]);
    item.setBackupsetName(e[2]);
    item.setBackupsetGUID(e[3]);
  }
  return list;
}

// A failed serialize is recorded as a test failure, but the text is still returned so the caller
// carries on.
std::string AnswerXml(const std::vector<Entry>& entries) {
  std::string text;
  EXPECT_EQ(MakeList(entries).serialize(text, false), kCNOk);
  return text;
}

using idxtest::Get;

// The GUIDs a cache file lists, in file order.
std::vector<std::string> FileGuids(const std::string& path) {
  // Reads the file through CZoFile and the list's own XML reader, so the test sees what a parser
  // sees rather than raw bytes; open or parse failures become test failures, not exceptions.
  App::BackupsetsInIndexDBListResp list;
  CZoFile file;
  EXPECT_OK(file.Open(path.c_str(), CZoFile::kReadOnly, 0));
  EXPECT_EQ(list.readXmlFromFile(file), kCNOk);
  std::vector<std::string> guids;
  for (const auto& entry : list.backupsets()) guids.push_back(entry.backupsetGUID());
  return guids;
}

// Every test starts from fresh singletons: a process that has not yet asked
// anything.
void FreshProcessState() {
  // Dropping the cache singleton means the next getInstance builds a new object that carries
  // nothing from earlier Initialize calls.
  BackupsetGUIDToNameCache::deleteInstance();
  (void)I2::IndexDirManager::NewInstance(false);  // the returned manager is the singleton
}

// Each test starts with directories g1 and g2 on disk and a server that answers with the same two
// entries, so disk and answer agree until a test changes one of them.
class NameCacheTest : public idxtest::PlatformTest {
 protected:
  // The registry values for machine ma1 point the index cache at root()/ic and the logs cache at
  // root()/lc. The cache file lives under lc, and the GUID directories live under ic.
  void SetUp() override {
    PlatformTest::SetUp();
    FreshProcessState();
    m_server = std::make_unique<FakeCentralServer>();
    FakeCentralServer::SetClientTimeouts();
    Set("~Machines\\ma1", "INDEXCACHE", IndexCache());
    Set("~Machines\\ma1", "INDEXLOGSCACHE", root() + "/lc");
    m_entries = {{"c1", "a1", "b1", "g1"}, {"c1", "a1", "b2", "g2"}};
    AddGuidDir("g1");
    AddGuidDir("g2");
    Answer();
  }
  // Fault rules are cleared first, so no leftover rule can fail the file operations of cleanup or
  // of the next test.
  void TearDown() override {
    ZoFileFaults::Clear();
    m_server.reset();
    FreshProcessState();
    PlatformTest::TearDown();
  }

  // An ASSERT inside a void helper only returns from the helper; the calling test keeps running
  // after a failed write.
  static void Set(const std::string& section, const char* name, const std::string& value) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString(section.c_str(), name, value.c_str()));
  }
  std::string IndexCache() const { return root() + "/ic"; }
  std::string DbDir() const { return IndexCache() + "/JxIdxDB"; }
  // Lives under the logs cache, not the index cache, so the GUID-directory count never sees it.
  std::string CacheFile() const { return root() + "/lc/JxIdxReports/BackupsetGUIDToNameCache.xml"; }
  void AddGuidDir(const std::string& guid) {
    // Per OnlyBackupSetDirectoriesCount, a directory named by a GUID directly under JxIdxDB is
    // what counts as a backup set on disk.
    ASSERT_OK(CZoDirectory::Create((DbDir() + "/" + guid).c_str(), true));
  }
  void RemoveGuidDir(const std::string& guid) {
    ASSERT_OK(CZoDirectory::Remove((DbDir() + "/" + guid).c_str(), true));
  }
  // The central server answers with m_entries from now on.
  void Answer() { m_server->Answer(kProc, AnswerXml(m_entries)); }
  // Counts every request recorded for kProc since the server was created or since the last
  // ClearRequests.
  size_t Calls() const { return m_server->RequestsFor(kProc).size(); }

  // Initialize as a process that starts now would.
  CZoError InitializeAsNewProcess() {
    // With both singletons reset, Initialize has to decide from the cache file and the disk alone.
    FreshProcessState();
    return BackupsetGUIDToNameCache::getInstance()->Initialize("ma1", kEngine);
  }

  // The server keeps the last text it was given, so tests change m_entries and then call Answer
  // again.
  std::unique_ptr<FakeCentralServer> m_server;
  std::vector<Entry> m_entries;
};

// The first Initialize sends one request naming ma1, writes a file readable only by its owner, and
// fills the lookups. A second Initialize for the same client on the same instance sends nothing.
TEST_F(NameCacheTest, FirstInitializeAsksOnceAndWritesTheFile) {
  BackupsetGUIDToNameCache* cache = BackupsetGUIDToNameCache::getInstance();
  ASSERT_OK(cache->Initialize("ma1", kEngine));

  const auto requests = m_server->RequestsFor(kProc);
  ASSERT_EQ(requests.size(), 1u);
  App::GetBackupsetsInIndexDBReq request;
  ASSERT_EQ(request.unserialize(requests[0].xml), kCNOk);
  EXPECT_EQ(request.clientName(), "ma1");

  EXPECT_EQ(FileGuids(CacheFile()), (std::vector<std::string>{"g1", "g2"}));
  struct stat st {};
  ASSERT_EQ(::stat(CacheFile().c_str(), &st), 0);
  // Masking with 0777 compares the permission bits only, dropping the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(cache->DoesBSGUID2BSNameCacheExist());

  std::string client;
  ASSERT_OK(cache->GetClientNameFromBsGUID("g2", client));
  EXPECT_EQ(client, "c1");
  EXPECT_EQ(cache->getBackupsetGUIDForBackupsetName("c1", "a1", "b1"), "g1");

  // The same client again loads nothing.
  ASSERT_OK(cache->Initialize("ma1", kEngine));
  // Still one call: the second Initialize neither asked the server nor changed the loaded client
  // list.
  EXPECT_EQ(Calls(), 1u);
  EXPECT_EQ(cache->getAllClients(), std::vector<std::string>{"c1"});
}

// Another process finds the file matching the disk: it loads the names
// without asking.
TEST_F(NameCacheTest, SecondProcessWithUnchangedDatabasesAsksNothing) {
  // The parent initializes first, so the file exists and matches g1 and g2 on disk before the
  // child starts.
  ASSERT_OK(BackupsetGUIDToNameCache::getInstance()->Initialize("ma1", kEngine));
  ASSERT_EQ(Calls(), 1u);
  const std::string before = Get(CacheFile());

  // The child reports through its exit code: 1 if Initialize failed, 2 if the g1 lookup failed, 3
  // if agent a1's backup sets differ.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so neither gtest's teardown nor static destructors run twice.
  if (child == 0) {
    int code = 0;
    if (InitializeAsNewProcess().IsError()) code = 1;
    BackupsetGUIDToNameCache* cache = BackupsetGUIDToNameCache::getInstance();
    std::string client;
    if (code == 0 && (cache->GetClientNameFromBsGUID("g1", client).IsError() || client != "c1")) {
      code = 2;
    }
    if (code == 0 &&
        cache->getBackupsetsInDataAgent("c1", "a1") != std::vector<std::string>{"b1", "b2"}) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED rules out a crash before WEXITSTATUS is read. The unchanged count and file bytes
  // show the child neither asked nor rewrote.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Calls(), 1u);
  EXPECT_EQ(Get(CacheFile()), before);
}

// One GUID directory more or fewer than the file lists: exactly one call,
// the file is rewritten, and the process after that asks nothing.
TEST_F(NameCacheTest, ChangedDatabaseDirectoriesAskOnce) {
  struct Case {
    const char* name;
    bool add;  // else remove g2
  };
  // Both cases share one fixture. Each case first restores g1 and g2 (ignoring the error when g3
  // is absent), brings the file in line, and clears the requests so only the next count matters.
  for (const Case& c : {Case{"added", true}, Case{"removed", false}}) {
    SCOPED_TRACE(c.name);
    m_entries = {{"c1", "a1", "b1", "g1"}, {"c1", "a1", "b2", "g2"}};
    AddGuidDir("g2");
    (void)CZoDirectory::Remove((DbDir() + "/g3").c_str(), true);  // left by the case before
    Answer();
    ASSERT_OK(InitializeAsNewProcess());
    m_server->ClearRequests();

    // The added case puts g3 on disk and in the answer. The removed case deletes directory g2 and
    // drops the last entry, which is g2's.
    if (c.add) {
      AddGuidDir("g3");
      m_entries.push_back({"c2", "a1", "b3", "g3"});
    } else {
      RemoveGuidDir("g2");
      m_entries.pop_back();
    }
    Answer();
    // The file still lists g1 and g2 while the disk differs by one directory, so exactly one call
    // is expected. The rewritten file follows the answer's order.
    ASSERT_OK(InitializeAsNewProcess());
    EXPECT_EQ(Calls(), 1u);
    const std::vector<std::string> expected =
        c.add ? std::vector<std::string>{"g1", "g2", "g3"} : std::vector<std::string>{"g1"};
    EXPECT_EQ(FileGuids(CacheFile()), expected);
    EXPECT_EQ(BackupsetGUIDToNameCache::getInstance()->getAllBackupsetGUIDS(), expected);

    // The next process finds the file matching the disk, so the count stays at one.
    ASSERT_OK(InitializeAsNewProcess());
    EXPECT_EQ(Calls(), 1u);
  }
}

// Directories that are not backup sets below the database directory do not
// count: the Temp tree, files, other trees of the index cache.
TEST_F(NameCacheTest, OnlyBackupSetDirectoriesCount) {
  // A Temp subtree, a runtime directory, g9 outside JxIdxDB and a plain file are added. None of
  // them changes the count, so no second call is made.
  ASSERT_OK(InitializeAsNewProcess());
  ASSERT_OK(CZoDirectory::Create((DbDir() + "/Temp/x").c_str(), true));
  ASSERT_OK(CZoDirectory::Create((DbDir() + "/runtime").c_str(), true));
  ASSERT_OK(CZoDirectory::Create((IndexCache() + "/Other/g9").c_str(), true));
  // The temporary stream writes one byte, leaving a regular file rather than a directory.
  std::ofstream(DbDir() + "/notadir").put('x');
  ASSERT_OK(InitializeAsNewProcess());
  EXPECT_EQ(Calls(), 1u);
}

// A file that cannot be read as a list counts as listing nothing, so it is
// rebuilt.
TEST_F(NameCacheTest, DamagedFileIsRebuilt) {
  ASSERT_OK(InitializeAsNewProcess());
  // An unfinished tag cannot be parsed, so the file lists nothing while g1 and g2 are on disk.
  // That mismatch leads to a second call and a full rewrite.
  std::ofstream(CacheFile(), std::ios::trunc) << "<record tag=";
  ASSERT_OK(InitializeAsNewProcess());
  EXPECT_EQ(Calls(), 2u);
  EXPECT_EQ(FileGuids(CacheFile()), (std::vector<std::string>{"g1", "g2"}));
}

// A failed stored procedure keeps the old file and the cache as they were,
// reports the error, and the next Initialize for the client asks again.
TEST_F(NameCacheTest, FailedCallKeepsTheOldFile) {
  ASSERT_OK(InitializeAsNewProcess());
  const std::string before = Get(CacheFile());
  AddGuidDir("g3");
  // Adding g3 makes the file disagree with the disk, so a call is made; the non-zero status makes
  // that call fail.
  m_server->AnswerStatus(kProc, 1);

  FreshProcessState();
  BackupsetGUIDToNameCache* cache = BackupsetGUIDToNameCache::getInstance();
  const CZoError error = cache->Initialize("ma1", kEngine);
  ASSERT_TRUE(error.IsError());
  // The cache reports a failed stored procedure as errno 22 with this fixed message.
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to execute stored procedure.");
  EXPECT_EQ(Calls(), 2u);
  EXPECT_EQ(Get(CacheFile()), before);
  // The failure left no names in memory, and the file on disk was neither read in nor changed.
  EXPECT_TRUE(cache->getAllBackupsetGUIDS().empty());
  EXPECT_TRUE(cache->doesInMemoryCacheExist());
  // Nothing is remembered, so the public rebuild has no client to work for.
  EXPECT_EQ(FXErrorUtil::GetErrNo(cache->RebuildBackupsetGUIDToNameCache()), 22);

  // The failed Initialize did not mark ma1 as loaded, so this call asks again (the third call). It
  // then loads g3 and rewrites the file.
  m_entries.push_back({"c1", "a2", "b3", "g3"});
  Answer();
  ASSERT_OK(cache->Initialize("ma1", kEngine));
  EXPECT_EQ(Calls(), 3u);
  EXPECT_EQ(FileGuids(CacheFile()), (std::vector<std::string>{"g1", "g2", "g3"}));
  EXPECT_EQ(cache->getBackupsetGUIDForBackupsetName("c1", "a2", "b3"), "g3");
}

// No file exists before the first call, and a failed answer leaves none.
// DoesBSGUID2BSNameCacheExist therefore stays false.
TEST_F(NameCacheTest, FailedFirstCallWritesNoFile) {
  m_server->AnswerStatus(kProc, 1);
  EXPECT_TRUE(InitializeAsNewProcess().IsError());
  EXPECT_FALSE(CZoPath::Exists(CacheFile().c_str()));
  EXPECT_FALSE(BackupsetGUIDToNameCache::getInstance()->DoesBSGUID2BSNameCacheExist());
}

// Without a cache file the central server is asked, even when the index
// cache holds no backup-set directory to compare with.
TEST_F(NameCacheTest, MissingFileIsAskedForWithoutDatabases) {
  // With no GUID directories the disk has nothing to compare against, yet the missing file alone
  // is enough to ask.
  RemoveGuidDir("g1");
  RemoveGuidDir("g2");
  ASSERT_OK(InitializeAsNewProcess());
  EXPECT_EQ(Calls(), 1u);
  EXPECT_EQ(FileGuids(CacheFile()), (std::vector<std::string>{"g1", "g2"}));
  std::string client;
  ASSERT_OK(BackupsetGUIDToNameCache::getInstance()->GetClientNameFromBsGUID("g1", client));
  EXPECT_EQ(client, "c1");
}

// A listing that fails is returned; nothing is asked, read into the cache
// or written.
TEST_F(NameCacheTest, FailedListingAsksNothing) {
  ASSERT_OK(InitializeAsNewProcess());
  const std::string before = Get(CacheFile());
  AddGuidDir("g3");
  // Opens of any path beginning with DbDir fail with EACCES, so listing the database directory
  // fails. Calls stays at the one from the first Initialize.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kOpen, DbDir() + "*", EACCES, 0);

  FreshProcessState();
  BackupsetGUIDToNameCache* cache = BackupsetGUIDToNameCache::getInstance();
  const CZoError error = cache->Initialize("ma1", kEngine);
  // Cleared straight after the call, so only Initialize runs under the fault.
  ZoFileFaults::Clear();
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), EACCES);
  EXPECT_EQ(Calls(), 1u);
  EXPECT_TRUE(cache->getAllClients().empty());
  EXPECT_EQ(Get(CacheFile()), before);
}

// A file that cannot be replaced: the answer is still used, the old file
// stays whole.
TEST_F(NameCacheTest, UnwritableFileStillLoadsTheAnswer) {
  // g3 appears on disk and in the answer, so a call is made and the file should be replaced.
  ASSERT_OK(InitializeAsNewProcess());
  const std::string before = Get(CacheFile());
  AddGuidDir("g3");
  m_entries.push_back({"c1", "a1", "b3", "g3"});
  Answer();
  // Only renames of paths beginning with the cache file's path fail with EIO. Replacing the file
  // fails, while the answer is still loaded into memory.
  ZoFileFaults::FailCalls(ZoFileFaults::Op::kRename, CacheFile() + "*", EIO, 0);

  ASSERT_OK(InitializeAsNewProcess());
  ZoFileFaults::Clear();
  EXPECT_EQ(Get(CacheFile()), before);
  EXPECT_EQ(
      BackupsetGUIDToNameCache::getInstance()->getBackupsetGUIDForBackupsetName("c1", "a1", "b3"),
      "g3");
  std::vector<std::string> names;
  // Walk hands each name to the lambda with the vector as its context. A single name shows that
  // the failed replace left no extra file beside the cache file.
  ASSERT_OK(CZoDirectory::Walk((root() + "/lc/JxIdxReports").c_str(), &names, 0, true,
                               [](const char*, const char* name, bool, void* context) -> CZoError {
                                 static_cast<std::vector<std::string>*>(context)->push_back(name);
                                 return CZoError::Success();
                               }));
  EXPECT_EQ(names, std::vector<std::string>{"BackupsetGUIDToNameCache.xml"});
}

// ---- The in-memory cache, filled directly.

class NameCacheMemoryTest : public idxtest::PlatformTest {
 protected:
  // No server or registry is needed here; only the cache singleton is reset.
  void SetUp() override {
    PlatformTest::SetUp();
    BackupsetGUIDToNameCache::deleteInstance();
    m_cache = BackupsetGUIDToNameCache::getInstance();
  }
  void TearDown() override {
    BackupsetGUIDToNameCache::deleteInstance();
    PlatformTest::TearDown();
  }
  // Bypasses Initialize, the server and the file; buildInMemoryCache must report success.
  void Load(const std::vector<Entry>& entries) {
    App::BackupsetsInIndexDBListResp list = MakeList(entries);
    EXPECT_TRUE(m_cache->buildInMemoryCache(list));
  }
  BackupsetGUIDToNameCache* m_cache = nullptr;
};

// Nothing is loaded: the GUID lookup fails with errno 22, a message naming the GUID, and an
// untouched out parameter. BuildBSGUID2BSNameCache also fails with 22.
TEST_F(NameCacheMemoryTest, FreshInstanceIsEmpty) {
  EXPECT_TRUE(m_cache->getAllClients().empty());
  EXPECT_TRUE(m_cache->getAllBackupsetGUIDS().empty());
  EXPECT_TRUE(m_cache->doesInMemoryCacheExist());  // true means empty
  EXPECT_FALSE(m_cache->DoesBSGUID2BSNameCacheExist());
  std::string client = "unchanged";
  const CZoError error = m_cache->GetClientNameFromBsGUID("g1", client);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Backupset GUID [g1] not found in cache.");
  EXPECT_EQ(client, "unchanged");
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_cache->BuildBSGUID2BSNameCache()), 22);
}

TEST_F(NameCacheMemoryTest, GroupsByClientAndAgent) {
  Load({{"c1", "a1", "b1", "g1"},
        {"c1", "a1", "b2", "g2"},
        {"c1", "a2", "b3", "g3"},
        {"c2", "a1", "b4", "g4"}});
  // The expected lists follow input order, which here is also sorted order, so either ordering
  // passes.
  EXPECT_EQ(m_cache->getAllClients(), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(m_cache->getDataAgentsInClient("c1"), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(m_cache->getBackupsetsInDataAgent("c1", "a1"), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(m_cache->getBackupsetGUIDForBackupsetName("c1", "a2", "b3"), "g3");
  std::string client;
  ASSERT_OK(m_cache->GetClientNameFromBsGUID("g4", client));
  EXPECT_EQ(client, "c2");
  EXPECT_EQ(m_cache->getAllBackupsetGUIDS(), (std::vector<std::string>{"g1", "g2", "g3", "g4"}));
  EXPECT_TRUE(m_cache->isValidClientName("c2"));
  EXPECT_FALSE(m_cache->isValidClientName("c3"));
  // Once anything is loaded, doesInMemoryCacheExist turns false.
  EXPECT_FALSE(m_cache->doesInMemoryCacheExist());
}

// Names holding "_" keep their own entries.
TEST_F(NameCacheMemoryTest, UnderscoresDoNotMergeKeys) {
  // If the key parts were joined with "_", both ("a_b","c","d") and ("a","b_c","d") would become
  // "a_b_c_d" and collide. The test requires them to stay apart.
  Load({{"a_b", "c", "d", "g1"}, {"a", "b_c", "d", "g2"}});
  EXPECT_EQ(m_cache->getBackupsetGUIDForBackupsetName("a_b", "c", "d"), "g1");
  EXPECT_EQ(m_cache->getBackupsetGUIDForBackupsetName("a", "b_c", "d"), "g2");
  EXPECT_EQ(m_cache->getBackupsetsInDataAgent("a_b", "c"), std::vector<std::string>{"d"});
  EXPECT_EQ(m_cache->getBackupsetsInDataAgent("a", "b_c"), std::vector<std::string>{"d"});
}

// Lookups of names not held answer empty and add nothing.
TEST_F(NameCacheMemoryTest, LookupsInsertNothing) {
  EXPECT_TRUE(m_cache->getBackupsetsInDataAgent("c9", "a9").empty());
  EXPECT_TRUE(m_cache->getDataAgentsInClient("c9").empty());
  EXPECT_EQ(m_cache->getBackupsetGUIDForBackupsetName("c9", "a9", "b9"), "");
  // A lookup that inserted an empty entry for c9 would make the cache non-empty here and list c9
  // among the clients.
  EXPECT_TRUE(m_cache->doesInMemoryCacheExist());
  EXPECT_TRUE(m_cache->getAllClients().empty());
}

// Loading the same names again, or a run of a client that starts anew, does
// not list anything twice; an empty agent right after a new client is not an
// agent.
TEST_F(NameCacheMemoryTest, ReloadListsNothingTwice) {
  // The second load repeats the first two entries and adds g3, yet no list gets a duplicate. c2's
  // agent "" is not listed as an agent, but its backup set is still found under ("c2","").
  Load({{"c1", "a1", "b1", "g1"}, {"c2", "", "b2", "g2"}});
  Load({{"c1", "a1", "b1", "g1"}, {"c2", "", "b2", "g2"}, {"c1", "a1", "b3", "g3"}});
  EXPECT_EQ(m_cache->getAllClients(), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(m_cache->getDataAgentsInClient("c1"), std::vector<std::string>{"a1"});
  EXPECT_TRUE(m_cache->getDataAgentsInClient("c2").empty());
  EXPECT_EQ(m_cache->getBackupsetsInDataAgent("c2", ""), std::vector<std::string>{"b2"});
  EXPECT_EQ(m_cache->getBackupsetsInDataAgent("c1", "a1"), (std::vector<std::string>{"b1", "b3"}));
  EXPECT_EQ(m_cache->getAllBackupsetGUIDS(), (std::vector<std::string>{"g1", "g2", "g3"}));
}

TEST_F(NameCacheMemoryTest, DeleteInstanceGivesAFreshOne) {
  Load({{"c1", "a1", "b1", "g1"}});
  BackupsetGUIDToNameCache::deleteInstance();
  // Calling deleteInstance with no instance is a no-op. Repeated getInstance calls return the same
  // new, empty object.
  BackupsetGUIDToNameCache::deleteInstance();  // without an instance: nothing happens
  BackupsetGUIDToNameCache* fresh = BackupsetGUIDToNameCache::getInstance();
  EXPECT_EQ(fresh, BackupsetGUIDToNameCache::getInstance());
  EXPECT_TRUE(fresh->getAllClients().empty());
  m_cache = fresh;
}

// Lookups from many threads while loads go on: every answer is whole.
TEST_F(NameCacheMemoryTest, ConcurrentLoadsAndLookups) {
  // Four readers loop until stop. An empty GUID (before the first load) is allowed, but a wrong
  // GUID or an unknown client counts as bad.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string guid = m_cache->getBackupsetGUIDForBackupsetName("c1", "a1", "b1");
        if (!guid.empty() && guid != "g1") ++bad;
        for (const std::string& client : m_cache->getAllClients()) {
          if (client != "c1" && client != "c2") ++bad;
        }
      }
    });
  }
  // Each load gives c2 a new agent a<i>, so after 200 loads c2 has agents a0 to a199. This shows
  // loads add to the cache rather than replace it.
  for (int i = 0; i < 200; ++i) {
    Load({{"c1", "a1", "b1", "g1"}, {"c2", "a" + std::to_string(i), "b", "g" + std::to_string(i)}});
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(m_cache->getDataAgentsInClient("c2").size(), 200u);
}

}  // namespace
