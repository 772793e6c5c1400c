// The collection manager: factory, database groups, the cache and its
// locking, the shared cloud populate step, the data-source name rule and the
// index-logs collection.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "collections/IdxCloudAppSolrCollections.h"
#include "collections/IdxExchangeMBSolrCollection.h"
#include "collections/IdxFSSolrCollection.h"
#include "collections/IdxSolrCollectionMgr.h"
#include "collections/IdxVSACollection.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "tests/collections/CollectionTestSupport.h"
#include "tests/support/ThreadState.h"
#include "tests/support/WaitFor.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using I2::CollectionInfo;
using I2::IdxSolrCollectionMgr;
using idxtest::Leader;

// Fixture for the tests that drive the manager directly, so web requests accumulate across calls
// within one test.
class CollectionMgrTest : public idxtest::CollectionTest {};

// The factory picks a class from appType alone; the unique_ptr takes ownership of the returned
// object, and unknown types such as 2, 0 and 200119 yield null.
TEST(CollectionFactory, ClassByApplicationType) {
  struct Case {
    int appType;
    const std::type_info* type;
  } cases[] = {
      {137, &typeid(I2::IdxExchangeMBSolrCollection)},
      {78, &typeid(I2::IdxSharePointSolrCollection)},
      {139, &typeid(I2::IdxAzureADSolrCollection)},
      {200118, &typeid(I2::IdxOneDriveSolrCollection)},
      {200127, &typeid(I2::IdxDynamic365SolrCollection)},
      {200128, &typeid(I2::IdxTeamsSolrCollection)},
      {200108, &typeid(I2::IdxVSACollection)},
      {2, nullptr},
      {0, nullptr},
      {200119, nullptr},
  };
  for (int fs : {1, 11, 17, 18, 19, 20, 21, 29, 33, 34, 36, 38, 42, 43, 63, 64, 74}) {
    CollectionInfo info;
    info.appType = fs;
    std::unique_ptr<I2::IdxSolrCollection> object(IdxSolrCollectionMgr::GetSolrCollection(info));
    ASSERT_NE(object, nullptr) << fs;
    EXPECT_EQ(typeid(*object), typeid(I2::IdxFSSolrCollection)) << fs;
  }
  for (const Case& c : cases) {
    CollectionInfo info;
    info.appType = c.appType;
    info.backupsetGuid = "g";
    std::unique_ptr<I2::IdxSolrCollection> object(IdxSolrCollectionMgr::GetSolrCollection(info));
    if (c.type == nullptr) {
      EXPECT_EQ(object, nullptr) << c.appType;
      continue;
    }
    ASSERT_NE(object, nullptr) << c.appType;
    EXPECT_EQ(typeid(*object), *c.type) << c.appType;
    // The caller's guid reaches the info held by the built object.
    EXPECT_EQ(object->getCollectionInfo().backupsetGuid, "g");
  }
}

// getDbGroup keys on the guid unless the info is a recovery point, then on dbName.
TEST(CollectionInfoDefaults, DefaultsAndGroups) {
  CollectionInfo info;
  EXPECT_EQ(info.backupSetId, -1);
  EXPECT_EQ(info.dataSourceId, -1);
  EXPECT_EQ(info.metaDataSourceId, -1);
  EXPECT_FALSE(info.isRecoverPoint());
  info.dbName = "db";
  info.backupsetGuid = "g";
  EXPECT_EQ(IdxSolrCollectionMgr::getDbGroup(info), "g");
  info.recoveryPointId = 4;
  EXPECT_TRUE(info.isRecoverPoint());
  EXPECT_EQ(IdxSolrCollectionMgr::getDbGroup(info), "db");

  for (int id : {12, -1}) {
    info.indexServerClientId = id;
    I2::IdxSolrCollection object(info);
    // The client id is appended as is, negative included: -1 gives "abc_-1".
    EXPECT_EQ(object.getDataSourceName("abc"), id == 12 ? "abc_12" : "abc_-1");
  }
}

// The second pass is served from the cache keyed by group "g": one leader request, no batch, and
// the cached data-source id 55 still reaches the caller.
TEST_F(CollectionMgrTest, ExistingCollectionIsServedFromTheCacheAfterOneLookUp) {
  Leader l;
  l.url = "http://h/solr/sharepointindex_g";
  l.dataSourceId = 55;
  AnswerLeader(l);
  for (int i = 0; i < 2; ++i) {
    CollectionInfo info;
    info.backupsetGuid = "g";
    info.appType = 78;
    std::string name;
    ASSERT_OK(IdxSolrCollectionMgr::Instance()->getCollectionName(info, name));
    EXPECT_EQ(name, "sharepointindex_g");
    EXPECT_EQ(info.dataSourceId, 55);
    EXPECT_EQ(info.metaDataSourceId, -1);
  }
  EXPECT_EQ(LeaderRequests().size(), 1u);
  EXPECT_TRUE(Batches().empty());
}

// An unknown app type fails before any lookup, naming the type in the message and leaving the
// output name untouched.
TEST_F(CollectionMgrTest, UnknownTypeAndFailedCreationCacheNothing) {
  std::string name = "kept";
  CZoError unknown =
      IdxSolrCollectionMgr::Instance()->getCollectionName("db", "g", 2, name, false, 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(unknown), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(unknown), "Could not fetch Solr Collection object for app [2]");
  EXPECT_EQ(name, "kept");

  // A creation that fails in the web server: the caller's ids stay, the
  // web server's text comes back, and the next call tries again.
  Leader l;
  l.serverType = 4;
  l.backupsetType = 1;
  // An entry with no data-source id and error text makes the creation fail with 1018 and hands the
  // text back in errorText.
  AnswerBatch({{"UM_g", -1, "quota exceeded"}});
  AnswerLeader(l);
  CollectionInfo info;
  info.backupsetGuid = "g";
  info.appType = 137;
  info.collectionName = "mine";
  CZoError failed = IdxSolrCollectionMgr::Instance()->createCollectionIfNotExists(info);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1018);
  EXPECT_EQ(info.errorText, "quota exceeded");
  EXPECT_EQ(info.collectionName, "mine");
  EXPECT_EQ(info.dataSourceId, -1);
  EXPECT_EQ(m_log->Count("CreateCollectionIfNotExists failed with error[quota exceeded to create "
                         "the collection]."),
            1u);

  // The failure cached nothing, so this call looks up and sends a batch again; the meta name
  // carries the leader's cloudName "C1", and its id 22 goes to metaDataSourceId.
  AnswerBatch({{"UM_g", 21, ""}, {"metainfoidx_C1_g", 22, ""}});
  CollectionInfo again;
  again.backupsetGuid = "g";
  again.appType = 137;
  ASSERT_OK(IdxSolrCollectionMgr::Instance()->createCollectionIfNotExists(again));
  EXPECT_EQ(again.collectionName, "UM_g");
  EXPECT_EQ(again.dataSourceId, 21);
  EXPECT_EQ(again.metaDataSourceId, 22);
  // Two batches in all, one per creation, since this fixture never clears recorded requests.
  EXPECT_EQ(Batches().size(), 2u);
}

// Recovery points group by dbName: db1, db2, db1 makes two leader lookups because the third call
// hits db1's cache entry.
TEST_F(CollectionMgrTest, RecoveryPointsAreCachedByDatabaseName) {
  Leader l;
  l.url = "http://h/solr/RecoveryPoint_UM_1";
  AnswerLeader(l);
  for (const char* db : {"db1", "db2", "db1"}) {
    CollectionInfo info;
    info.dbName = db;
    info.backupsetGuid = "g";
    info.recoveryPointId = 1;
    info.appType = 137;
    ASSERT_OK(IdxSolrCollectionMgr::Instance()->createCollectionIfNotExists(info));
  }
  EXPECT_EQ(LeaderRequests().size(), 2u);
}

// The index-logs request uses the info's cloudId and name, type 10 for both fields, the name
// unchanged as data-source name, and no properties.
TEST_F(CollectionMgrTest, IndexLogsCollectionRequest) {
  m_central->AnswerStatus(Id::kGetClientOwners, 1);  // ignored: sent without an owner
  AnswerBatch({{"idxlogs", 3, ""}});
  CollectionInfo info;
  info.cloudId = 6;
  info.collectionName = "idxlogs";
  info.indexServerClientId = 12;
  I2::IdxSolrCollection object(info);
  ASSERT_OK(object.CreateIdxLogsCollection());
  const auto batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].collections().size(), 1u);
  const auto& request = batches[0].collections()[0];
  EXPECT_EQ(request.cloudId(), 6);
  EXPECT_EQ(request.dataSourceType(), 10);
  EXPECT_EQ(request.collectionType(), 10);
  EXPECT_EQ(request.collectionName(), "idxlogs");
  EXPECT_EQ(request.dataSourceName(), "idxlogs");
  EXPECT_EQ(request.fixedFlag(), 1);
  EXPECT_FALSE(request.hasNumberOfShards());
  EXPECT_FALSE(request.hasProperties());
  // "-1" rather than the owner 33: no owner is asked for this request.
  EXPECT_EQ(m_web->RequestsFor(idxtest::kBatchPath)[0].Header("UserId"), "-1");
}

// Creation of a SharePoint collection whose batch answer the test releases.
class CollectionMgrStressTest : public idxtest::CollectionTest {
 protected:
  // Installs a batch handler that counts each arrival, then blocks until Release or kEventBound,
  // and answers with an empty bulk reply.
  void HoldBatches() {
    m_web->Handle(idxtest::kBatchPath, [this](const idxtest::LoopbackHttpServer::Request&) {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_arrived;
      m_changed.notify_all();
      (void)m_changed.wait_for(lock, idxtest::kEventBound, [this] { return m_released; });
      DM2ContentIndexing::CloudCollectionBulkResp reply;
      idxtest::LoopbackHttpServer::Reply answer;
      answer.body = Xml(reply);
      return answer;
    });
  }
  // Fails the test if fewer than count batch requests reach the handler within kEventBound.
  void WaitArrived(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ASSERT_TRUE(m_changed.wait_for(lock, idxtest::kEventBound, [&] { return m_arrived >= count; }));
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  // dbName and guid are both the guid and app type is 78, so each guid is its own cache group.
  static CZoError Ask(const std::string& guid, std::string& name) {
    return IdxSolrCollectionMgr::Instance()->getCollectionName(guid, guid, 78, name, false, 0);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_arrived = 0;
  bool m_released = false;
};

TEST_F(CollectionMgrStressTest, TwoCallersMissingOneGroupMakeOneCreation) {
  Leader l;
  l.serverType = 1;  // no meta collection
  AnswerLeader(l);
  HoldBatches();
  std::string first, second;
  auto a = std::async(std::launch::async, [&] { return Ask("g", first); });
  // The first creation is held inside its batch before the second caller starts, so the second
  // finds the group still missing.
  WaitArrived(1);
  std::atomic<pid_t> secondId{0};
  auto b = std::async(std::launch::async, [&] {
    secondId = idxtest::ThreadId();
    return Ask("g", second);
  });
  // The second caller has missed the cache and queues for the creation.
  EXPECT_TRUE(idxtest::WaitFor(
      [&] { return secondId.load() != 0 && idxtest::BlockedOnFutex(secondId.load()); }));
  Release();
  ASSERT_OK(a.get());
  ASSERT_OK(b.get());
  EXPECT_EQ(first, "sharepointindex_g");
  EXPECT_EQ(second, "sharepointindex_g");
  // One batch and one leader lookup in all: the second caller takes the first creation's result
  // instead of creating again.
  EXPECT_EQ(Batches().size(), 1u);
  EXPECT_EQ(LeaderRequests().size(), 1u);
}

TEST_F(CollectionMgrStressTest, CachedGroupsAreServedWhileACreationStalls) {
  Leader existing;
  existing.url = "http://h/solr/sharepointindex_cached";
  AnswerLeader(existing);
  std::string name;
  // Primes the cache for group "cached" before the creation stalls.
  ASSERT_OK(Ask("cached", name));

  Leader l;
  l.serverType = 1;
  AnswerLeader(l);
  HoldBatches();
  std::string stalled;
  auto creation = std::async(std::launch::async, [&] { return Ask("stalled", stalled); });
  WaitArrived(1);
  std::atomic<int> served{0};
  std::vector<std::thread> readers;
  // Eight threads of 50 reads each, 400 in all, all against the cached group.
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::string got;
        if (!Ask("cached", got).IsError() && got == "sharepointindex_cached") ++served;
      }
    });
  }
  for (auto& r : readers) r.join();
  // Every read finished while the creation was still held.
  EXPECT_EQ(served.load(), 400);
  // The creation is still pending, so none of the 400 reads waited for it.
  EXPECT_EQ(creation.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Release();
  ASSERT_OK(creation.get());
  EXPECT_EQ(stalled, "sharepointindex_stalled");
}

}  // namespace
