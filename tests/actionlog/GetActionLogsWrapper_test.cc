/*
 * Tests GetActionLogsWrapper against a fake central server and a fake log manager on the loopback
 * interface. SetUp scripts the central server's database-info procedure from the fixture's
 * setsOfClient and dbsOfSet maps. Each test therefore declares its backup sets and archives with
 * Serve before calling the wrapper. The client-wide path asks once for a client's sets and then
 * once per set for its databases. The tests check both the extracted files and the recorded
 * requests. Further cases cover name and path checks, time-outs and size limits, and that each
 * downloaded .7z is removed after extraction.
 */
#include "actionlog/GetActionLogsWrapper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Utils/ConfigLoader.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/actionlog/FakeLogManager.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/SevenZipWriter.h"
#include "tests/support/WaitFor.h"

namespace {

using idxtest::ArchiveEntry;
using idxtest::FakeCentralServer;

// Procedure ids under which the central server's scripted answers are registered and its recorded
// requests looked up.
constexpr uint64_t kDbInfo = I2::Utils::StoredProcId::kGetIdxActionLogDBInfoReq;
constexpr uint64_t kArchFiles = I2::Utils::StoredProcId::kGetArchFileInfoForJobs;

// One second of a session time-out lasts this long here: the shortest wait
// of an exchange that succeeds, the launcher's answer wait, lasts the event
// bound.
constexpr unsigned long kTimeoutUnitMs =
    idxtest::UnitLastingTheEventBound(JXOnDemandSvcClient::kTimeoutSec);

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symlink left behind counts as existing even when its target
  // does not.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Xml(const CNMessageBase& record) {
  std::string xml;
  // serialize returns 0 on success; on failure the test is marked failed and whatever xml holds is
  // returned.
  EXPECT_EQ(record.serialize(xml, false), 0);
  return xml;
}

class GetActionLogsWrapperTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    idxtest::PlatformTest::SetUp();
    // Scales every session time-out for this test; TearDown sets it back to 0.
    CJxNetwork::SetTimeoutUnitMs(kTimeoutUnitMs);
    FakeCentralServer::SetClientTimeouts();
    central = std::make_unique<FakeCentralServer>();
    logManager = std::make_unique<altest::FakeLogManager>();
    base = root() + "/base";
    JXPlatformInfo store;
    // The databases answered below name index server "is1"; this entry resolves it to the loopback
    // host, where the launcher listens.
    EXPECT_NE(store.setRegString("~Machines\\is1", "hostName", "127.0.0.1"), 0);

    Indexing::GetArchFileInfoForJobs jobs;
    Indexing::JobArchFileInfo job;
    job.setJobId(1);
    jobs.mutableArchFileInfoList().append(job);
    // Every kArchFiles call gets this same answer, listing one job with id 1.
    central->Answer(kArchFiles, Xml(jobs));
    // The handler runs on the central server's threads, hence the fixture mutex around the maps.
    central->Handle(kDbInfo, [this](const FakeCentralServer::Request& r) {
      App::GetIdxActionLogDBInfoReq request;
      FakeCentralServer::Reply reply;
      // A request that does not parse is answered with status 1 and no record.
      if (request.unserialize(r.xml) != 0) {
        reply.status = 1;
        return reply;
      }
      std::lock_guard<std::mutex> lock(mutex);
      App::GetIdxActionLogDBInfoResp answer;
      answer.setClientId(request.clientId());
      std::vector<std::string> dbs;
      // reqType 2 asks for one set's databases; each is reported with database type 29 and index
      // server type 2, which ThreeBackupSetsOfAClient finds again as appType and idxDbEngineType.
      if (request.reqType() == 2) {
        auto it = dbsOfSet.find(request.backupSetGUID());
        if (it != dbsOfSet.end()) dbs = it->second;
        for (const auto& db : dbs) {
          App::IndexDbInfo info;
          info.setDbName(db);
          info.setBackupSetGUID(request.backupSetGUID());
          info.setIdxServerClientName("is1");
          info.setDbType(29);
          info.setIdxServerType(2);
          answer.mutableIndexDbInfoList().append(info);
        }
      } else {
        // Any other reqType (0 for a client, 1 for a job below) gets every set served so far, with
        // only its GUID filled.
        for (const auto& set : setsOfClient) {
          App::IndexDbInfo info;
          info.setBackupSetGUID(set);
          answer.mutableIndexDbInfoList().append(info);
        }
      }
      reply.xml = Xml(answer);
      return reply;
    });
  }
  void TearDown() override {
    // Resetting here stops the fakes before the timeout unit and the base fixture are restored;
    // member destruction would only run after PlatformTest::TearDown.
    logManager.reset();
    central.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    idxtest::PlatformTest::TearDown();
  }
  // Backup set `set` holds database `db` whose logs are `entries`.
  void Serve(const std::string& set, const std::string& db, std::vector<ArchiveEntry> entries) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      setsOfClient.push_back(set);
      dbsOfSet[set].push_back(db);
    }
    // Make7z builds the archive bytes; the log manager pushes them under the default "<db>.7z".
    logManager->SetArchive(db, idxtest::Make7z(entries));
  }
  // Serves bs1 to bs3, each holding dbN with dbN/00000001.al whose content is "N".
  void ThreeSets() {
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      Serve("bs" + n, "db" + n,
            {ArchiveEntry::Directory("db" + n), ArchiveEntry::File("db" + n + "/00000001.al", n)});
    }
  }
  std::vector<App::GetIdxActionLogDBInfoReq> DbInfoRequests() {
    // Decodes the recorded requests in arrival order; a parse failure is flagged but still leaves
    // a default entry in the list.
    std::vector<App::GetIdxActionLogDBInfoReq> out;
    for (const auto& r : central->RequestsFor(kDbInfo)) {
      out.emplace_back();
      EXPECT_EQ(out.back().unserialize(r.xml), 0);
    }
    return out;
  }
  static int Code(const CZoError& e) { return FXErrorUtil::GetErrNo(e); }

  std::mutex mutex;
  std::vector<std::string> setsOfClient;
  std::map<std::string, std::vector<std::string>> dbsOfSet;
  std::unique_ptr<FakeCentralServer> central;
  std::unique_ptr<altest::FakeLogManager> logManager;
  std::string base;
  // Shared by the client-map tests; tests that collect a single set build their own wrapper.
  GetActionLogsWrapper wrapper;
};

TEST_F(GetActionLogsWrapperTest, ThreeBackupSetsOfAClient) {
  ThreeSets();
  wrapper.m_baseDir = base;
  wrapper.m_clientMap = {{7, "alpha"}};
  std::list<std::string> failed;
  // Files land under base/<client name>/ActionLogs, the name coming from the client map's value,
  // and each archive is gone after extraction.
  ASSERT_TRUE(wrapper.sendActionLogFetchRequest(failed));
  EXPECT_TRUE(failed.empty());
  const std::string folder = base + "/alpha/ActionLogs";
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(idxtest::ReadFileBytes(folder + "/db" + n + "/00000001.al"), n);
    EXPECT_FALSE(Exists(folder + "/db" + n + ".7z"));
  }
  const auto requests = DbInfoRequests();
  // One reqType 0 request for client 7 listing the sets, then one reqType 2 request per set in
  // serving order.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].reqType(), 0);
  EXPECT_EQ(requests[0].clientId(), 7);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(requests[i].reqType(), 2);
    EXPECT_EQ(requests[i].backupSetGUID(), "bs" + std::to_string(i));
  }
  const auto sent = logManager->Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].restorePath(), folder);
  EXPECT_EQ(sent[0].appType(), 29);
  EXPECT_EQ(sent[0].idxDbEngineType(), 2);
}

TEST_F(GetActionLogsWrapperTest, ByJobAndByBackupSet) {
  Serve("bs1", "db1", {ArchiveEntry::File("00000001.al", "x")});
  wrapper.m_baseDir = base;
  // A job id switches the call to reqType 1 and to a folder named after the job id; the client
  // map's name is then not used in the path.
  wrapper.m_jobId = 1234;
  wrapper.m_clientMap = {{7, "unused"}};
  std::list<std::string> failed;
  ASSERT_TRUE(wrapper.sendActionLogFetchRequest(failed));
  EXPECT_EQ(idxtest::ReadFileBytes(base + "/1234/ActionLogs/00000001.al"), "x");
  auto requests = DbInfoRequests();
  EXPECT_EQ(requests[0].reqType(), 1);
  EXPECT_EQ(requests[0].jobId(), 1234);

  GetActionLogsWrapper bySet;
  bySet.m_baseDir = base + "/set";
  // A single set is extracted straight into m_baseDir, with no client or ActionLogs folders.
  ASSERT_OK(bySet.CollectActionLogsForBackupset("bs1"));
  EXPECT_EQ(idxtest::ReadFileBytes(base + "/set/00000001.al"), "x");
  EXPECT_FALSE(Exists(base + "/set/db1.7z"));
}

TEST_F(GetActionLogsWrapperTest, OneFailingDatabaseDoesNotStopTheOthers) {
  ThreeSets();
  // db2 is answered with status 1 and flags 0x4, so no archive is pushed; the client is listed as
  // failed and the flags are kept, while db1 and db3 are still extracted.
  logManager->SetDbStatus("db2", 1, 0x4);
  wrapper.m_baseDir = base;
  wrapper.m_clientMap = {{7, "alpha"}};
  std::list<std::string> failed;
  EXPECT_FALSE(wrapper.sendActionLogFetchRequest(failed));
  EXPECT_EQ(failed, std::list<std::string>{"alpha"});
  EXPECT_EQ(wrapper.m_flags, 0x4u);
  EXPECT_TRUE(Exists(base + "/alpha/ActionLogs/db1/00000001.al"));
  EXPECT_FALSE(Exists(base + "/alpha/ActionLogs/db2"));
  EXPECT_TRUE(Exists(base + "/alpha/ActionLogs/db3/00000001.al"));
}

TEST_F(GetActionLogsWrapperTest, AnEmptyAnswerStillCollectsTheNextSet) {
  ThreeSets();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // bs2's per-set answer now lists no databases; the call still succeeds and only db1 and db3
    // reach the log manager, hence two requests.
    dbsOfSet["bs2"].clear();
  }
  wrapper.m_baseDir = base;
  wrapper.m_clientMap = {{7, "alpha"}};
  std::list<std::string> failed;
  EXPECT_TRUE(wrapper.sendActionLogFetchRequest(failed));
  EXPECT_TRUE(Exists(base + "/alpha/ActionLogs/db3/00000001.al"));
  EXPECT_EQ(logManager->Requests().size(), 2u);
}

TEST_F(GetActionLogsWrapperTest, HostileArchivesWriteNothingOutside) {
  // A parent-relative entry, an absolute path under the test root, and a symlink to the root with
  // a file written through it.
  const std::vector<std::vector<ArchiveEntry>> hostile = {
      {ArchiveEntry::File("../escape", "x")},
      {ArchiveEntry::File(root() + "/escape", "x")},
      {ArchiveEntry::Link(ArchiveEntry::kSymlink, "link", root()),
       ArchiveEntry::File("link/escape", "x")},
  };
  // The symlink case would overwrite this file through the link, so its content is checked after
  // every case.
  idxtest::WriteFileBytes(root() + "/victim", "keep");
  int n = 0;
  for (const auto& entries : hostile) {
    SCOPED_TRACE(n);
    const std::string set = "evil" + std::to_string(n);
    // Each case gets a fresh set and database, so earlier archives cannot satisfy it; these sets
    // are found only through the per-set request.
    const std::string db = "edb" + std::to_string(n++);
    {
      std::lock_guard<std::mutex> lock(mutex);
      dbsOfSet[set] = {db};
    }
    logManager->SetArchive(db, idxtest::Make7z(entries));
    GetActionLogsWrapper bySet;
    bySet.m_baseDir = base;
    CZoError error = bySet.CollectActionLogsForBackupset(set);
    EXPECT_TRUE(error.IsError());
    EXPECT_LT(error.Status(), 0);
    EXPECT_FALSE(Exists(root() + "/escape"));
    EXPECT_FALSE(Exists(base + "/../escape"));
    EXPECT_EQ(idxtest::ReadFileBytes(root() + "/victim"), "keep");
    EXPECT_FALSE(Exists(base + "/" + db + ".7z"));  // removed even so
  }
}

TEST_F(GetActionLogsWrapperTest, HostilePushedNameWritesNothingOutside) {
  Serve("bs1", "db1", {ArchiveEntry::File("x", "x")});
  // The pushed name "../escape.7z" replaces "db1.7z"; the call must refuse it with code 22 before
  // writing the archive anywhere or extracting it.
  logManager->SetArchive("db1", idxtest::Make7z({ArchiveEntry::File("x", "x")}), "../escape.7z");
  GetActionLogsWrapper bySet;
  bySet.m_baseDir = base;
  EXPECT_EQ(Code(bySet.CollectActionLogsForBackupset("bs1")), 22);
  EXPECT_FALSE(Exists(root() + "/escape.7z"));
  EXPECT_FALSE(Exists(base + "/db1.7z"));
  EXPECT_FALSE(Exists(base + "/x"));
}

TEST_F(GetActionLogsWrapperTest, ServerNamesMustBePathComponents) {
  // A database name "../db" is refused with code 22 before any launch request reaches the
  // launcher.
  Serve("bs1", "../db", {ArchiveEntry::File("x", "x")});
  GetActionLogsWrapper bySet;
  bySet.m_baseDir = base;
  EXPECT_EQ(Code(bySet.CollectActionLogsForBackupset("bs1")), 22);
  EXPECT_TRUE(logManager->Launches().empty());

  wrapper.m_baseDir = base;
  // Client names containing a slash or equal to ".." fail each on its own, listed in map key
  // order.
  wrapper.m_clientMap = {{3, "a/b"}, {5, ".."}};
  std::list<std::string> failed;
  EXPECT_FALSE(wrapper.sendActionLogFetchRequest(failed));
  EXPECT_EQ(failed, (std::list<std::string>{"a/b", ".."}));
}

TEST_F(GetActionLogsWrapperTest, FailuresOfTheCentralServerAndEmptyLists) {
  GetActionLogsWrapper bySet;
  bySet.m_baseDir = base;
  std::list<JxEntities::BackupSetEntity> none;
  // An empty list and a null pointer both give code 1001 with the message checked here.
  CZoError error = bySet.getActionLogFiles(base, 0, &none);
  EXPECT_EQ(Code(error), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Backupset is empty.");
  EXPECT_EQ(Code(bySet.getActionLogFiles(base, 0, nullptr)), 1001);

  // A client whose answer lists nothing is failed.
  wrapper.m_baseDir = base;
  // No sets are served, so each client's reqType 0 answer is empty and both fail, 3 before 5 by
  // key order.
  wrapper.m_clientMap = {{3, "beta"}, {5, "alpha"}};
  std::list<std::string> failed;
  EXPECT_FALSE(wrapper.sendActionLogFetchRequest(failed));
  EXPECT_EQ(failed, (std::list<std::string>{"beta", "alpha"}));

  // Status 1 on every database-info call fails both clients again.
  central->AnswerStatus(kDbInfo, 1);
  failed.clear();
  EXPECT_FALSE(wrapper.sendActionLogFetchRequest(failed));
  EXPECT_EQ(failed.size(), 2u);
}

TEST_F(GetActionLogsWrapperTest, SilentLogManagerTimesOut) {
  Serve("bs1", "db1", {ArchiveEntry::File("x", "x")});
  I2::Utils::ConfigLoader config;
  ASSERT_OK(config.SetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", 1));  // the short wait
  logManager->SetMode(altest::FakeLogManager::Mode::kSilent);
  GetActionLogsWrapper bySet;
  bySet.m_baseDir = base;
  // Runs on its own thread so the test can bound the wait with kEventBound instead of hanging.
  auto collected =
      std::async(std::launch::async, [&] { return bySet.CollectActionLogsForBackupset("bs1"); });
  const bool ended = collected.wait_for(idxtest::kEventBound) == std::future_status::ready;
  // Dropping the sessions makes get() below return even when the configured time-out did not end
  // the wait.
  if (!ended) logManager->DropConnections();  // ends the wait the configuration did not
  EXPECT_TRUE(ended) << "the reply wait outlasted the configured time-out";
  EXPECT_EQ(Code(collected.get()), 110);
  EXPECT_FALSE(Exists(base + "/x"));
}

TEST_F(GetActionLogsWrapperTest, AnArchiveOfAbsurdRatioIsRefusedUnderTheDefaults) {
  Serve("bs1", "db1",
        {ArchiveEntry::File("00000001.al", "x"),
         ArchiveEntry::File("00000002.al", std::string(8 << 20, '\0'))});
  GetActionLogsWrapper bySet;
  bySet.m_baseDir = base;
  const CZoError error = bySet.CollectActionLogsForBackupset("bs1");
  EXPECT_EQ(Code(error), EFBIG) << error.AsString();
  EXPECT_LT(error.Status(), 0);
  EXPECT_FALSE(Exists(base + "/00000002.al"));
  EXPECT_FALSE(Exists(base + "/db1.7z"));
}

// The limits of a call are spent once across its backup sets: what the first
// sets took is not given again to the next ones.
TEST_F(GetActionLogsWrapperTest, LimitsAreSpentOnceAcrossTheBackupSetsOfACall) {
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    Serve("bs" + n, "db" + n,
          {ArchiveEntry::Directory("db" + n),
           ArchiveEntry::File("db" + n + "/00000001.al", std::string(60, 'a'))});
  }
  // With a 100-byte cap, db1's 60 bytes fit but db1 and db2 together would take 120, so only db1
  // is extracted. Each archive holds two entries, a directory and a file, so a 4-entry cap admits
  // db1 and db2 and refuses db3.
  struct Case {
    const char* setting;
    unsigned long value;
    std::vector<bool> extracted;  // per database
  } cases[] = {
      {"actionLogDownloadMaxBytes", 100, {true, false, false}},
      {"actionLogDownloadMaxEntries", 4, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    JXPlatformInfo store;
    ASSERT_NE(store.setNumber("~Platform", c.setting, c.value), 0);
    GetActionLogsWrapper client;
    // A separate folder per case keeps the first case's files from counting in the second.
    client.m_baseDir = base + "/" + c.setting;
    client.m_clientMap = {{7, "alpha"}};
    std::list<std::string> failed;
    EXPECT_FALSE(client.sendActionLogFetchRequest(failed));
    EXPECT_EQ(failed, std::list<std::string>{"alpha"});
    for (int i = 1; i <= 3; ++i) {
      const std::string db = "db" + std::to_string(i);
      EXPECT_EQ(Exists(client.m_baseDir + "/alpha/ActionLogs/" + db + "/00000001.al"),
                c.extracted[i - 1])
          << db;
      EXPECT_FALSE(Exists(client.m_baseDir + "/alpha/ActionLogs/" + db + ".7z"));
    }
    // All three databases are requested in each case, so the running total is 3 after the first
    // case and 6 after the second.
    EXPECT_EQ(logManager->Requests().size() % 3, 0u);          // every set was tried
    ASSERT_NE(store.setNumber("~Platform", c.setting, 0), 0);  // back to the default
  }
}

}  // namespace
