// Exchange mailbox collections: populate, names, shard counts, the batch and
// the data-source update.
#include <gtest/gtest.h>

#include <string>

#include "Utils/ConfigLoader.h"
#include "collections/IdxExchangeMBSolrCollection.h"
#include "collections/IdxSolrCollectionMgr.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityProperties.h"
#include "platform/entity/SubclientStore.h"
#include "tests/collections/CollectionTestSupport.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using I2::CollectionInfo;
using I2::IdxSolrCollectionMgr;
using idxtest::Leader;

std::string Property(const DM2ContentIndexing::CloudCollectionReq& request, size_t i) {
  const auto* list = request.findProperties();
  if (list == nullptr || list->nameValueMaps().size() <= i) return "<none>";
  return list->nameValueMaps()[i].name() + "=" + list->nameValueMaps()[i].value();
}

// An absent property list counts as zero properties, so callers need not check for null.
size_t PropertyCount(const DM2ContentIndexing::CloudCollectionReq& request) {
  const auto* list = request.findProperties();
  return list == nullptr ? 0 : list->nameValueMaps().size();
}

// The fixture's leader record is backup-set type 1 on server type 4 in cloud "C1". Tests change
// fields of m_leader before calling Create, and Create serves whatever the record holds at that
// moment.
class ExchangeCollectionTest : public idxtest::CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    // These defaults feed the names expected below. Cloud name C1 appears in "metainfoidx_C1_g",
    // and backup-set type 1 gives the "UM_" index seen in the first test.
    m_leader.backupsetType = 1;
    m_leader.serverType = 4;
    m_leader.cloudName = "C1";
  }
  // Builds the smallest request used here: GUID "g", database "db", app type 137 and app client
  // 70. Client 70 and the key "137" are where ShardsFollowTheDiscoveredMailboxes stores its
  // discover state.
  CollectionInfo Info() {
    CollectionInfo info;
    info.backupsetGuid = "g";
    info.dbName = "db";
    info.appType = 137;
    info.appClientId = 70;
    return info;
  }
  // Publishes m_leader as the answer to the leader look-up at call time, then runs the manager's
  // create path. The manager fills info in place and returns its error.
  CZoError Create(CollectionInfo& info) {
    AnswerLeader(m_leader);
    return IdxSolrCollectionMgr::Instance()->createCollectionIfNotExists(info);
  }
  // Queues one recovery point whose stored browse request carries userId as its owner. With parses
  // false the stored XML cannot be parsed, so a create that reads a recovery point fails at that
  // step.
  void SetBrowseOwner(int64_t userId, bool parses = true) {
    databrowse::BrowseRequest browse;
    // ASSERT_TRUE in this void helper returns only from the helper. The failure is still recorded,
    // but the calling test keeps running.
    ASSERT_TRUE(browse.options().setint64(18, 18, userId, 0x2b2e46));
    Ket::GetLiveBrowseRecoveryPointsResp points;
    points.mutableRecoveryPoints().appendNew().setBrowseRequestXml(parses ? Xml(browse)
                                                                          : "<<broken");
    m_central->Answer(Id::kGetLiveBrowseRecoveryPointsReq, Xml(points));
  }
  // Persists across loop iterations within one test, so each case sets every field it depends on.
  Leader m_leader;
};

// The default leader yields one batch with two requests: the index UM_g and its meta collection
// metainfoidx_C1_g. The ids answered for them (11 and 12) end up both in info and in a single
// data-source update.
TEST_F(ExchangeCollectionTest, UserMailboxCollectionAndItsMeta) {
  AnswerBatch({{"UM_g", 11, ""}, {"metainfoidx_C1_g", 12, ""}});
  CollectionInfo info = Info();
  info.backupSetId = 8;
  ASSERT_OK(Create(info));
  EXPECT_EQ(info.collectionName, "UM_g");
  EXPECT_EQ(info.dataSourceId, 11);
  EXPECT_EQ(info.metaDataSourceId, 12);
  const auto batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].collections().size(), 2u);
  const auto& index = batches[0].collections()[0];
  const auto& meta = batches[0].collections()[1];
  EXPECT_EQ(index.collectionName(), "UM_g");
  // Both data-source names are the collection name plus "_12"; the meta request below carries the
  // same suffix.
  EXPECT_EQ(index.dataSourceName(), "UM_g_12");
  EXPECT_EQ(index.collectionType(), 1);
  EXPECT_EQ(index.dataSourceType(), 3);
  EXPECT_EQ(index.cloudId(), 9);
  EXPECT_EQ(index.fixedFlag(), 1);
  // With the default leader the index request carries no shard count. The multi-node cases in
  // ShardsFollowTheDiscoveredMailboxes do set one.
  EXPECT_FALSE(index.hasNumberOfShards());
  EXPECT_EQ(Property(index, 0), "backupsetguid=g");
  EXPECT_EQ(Property(index, 1), "AppVersion=1");
  EXPECT_EQ(meta.collectionName(), "metainfoidx_C1_g");
  EXPECT_EQ(meta.dataSourceName(), "metainfoidx_C1_g_12");
  EXPECT_EQ(meta.collectionType(), 7);
  EXPECT_EQ(meta.fixedFlag(), 1);
  EXPECT_EQ(PropertyCount(meta), 1u);
  // Without a recovery point the batch call carries UserId 33. In the recovery-point row of
  // NamesByKind it carries the browse owner's id instead.
  EXPECT_EQ(m_web->RequestsFor(idxtest::kBatchPath)[0].Header("UserId"), "33");
  auto updates = DataSourceUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].type(), 1);
  EXPECT_EQ(updates[0].dataSourceId(), 11);
  EXPECT_EQ(updates[0].metaDataSourceId(), 12);
  EXPECT_EQ(updates[0].backupSet().backupsetId(), 8);
  EXPECT_EQ(updates[0].backupSet().backupsetGUID(), "g");
  // No recovery point was requested, so the update leaves the field out rather than sending zero.
  EXPECT_FALSE(updates[0].hasRecoveryPointId());
}

TEST_F(ExchangeCollectionTest, NamesByKind) {
  ASSERT_OK(EntityStore::PutBackupSet(8, "g"));
  // Each row gives the inputs and the expected results. The inputs are the leader's backup-set
  // type, the case-manager flag, the shared-collection setting and the recovery point. The
  // expected results are the index and meta names, collection type, shard count, first property
  // and update type. Example: recovery point 42 with type 1 expects RecoveryPoint_UM_42,
  // RecoveryPoint_metainfoidx_C1_42, one shard and update type 3.
  struct Case {
    const char* name;
    int64_t backupsetType;
    bool caseManager;
    bool shared;
    int recoveryPoint;
    const char* index;
    const char* meta;
    int64_t collectionType;
    int64_t shards;  // -1: not set
    const char* firstProperty;
    int64_t updateType;
  } cases[] = {
      {"journal", 2, false, false, 0, "JM_g", "metainfoidx_C1_g", 2, -1, "backupsetguid=g", 1},
      {"case manager", 3, true, false, 0, "CM_g", "metainfoidx_g", 9, 1, "backupsetguid=g", 2},
      {"shared case manager", 3, true, true, 0, "CM_CaseManager_C1_1",
       "metainfoidx_CaseManager_C1_1", 9, 8, "appName=CaseManager", 2},
      {"recovery point", 1, false, false, 42, "RecoveryPoint_UM_42",
       "RecoveryPoint_metainfoidx_C1_42", 1, 1, "appName=RecoveryPoint", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the manager, the recorded web requests and the central requests, so each row issues
    // and is judged on its own batch.
    IdxSolrCollectionMgr::Instance()->ResetForTesting();
    m_web->ClearRequests();
    m_central->ClearRequests();
    // The shared-case-manager property on backup set 8 is removed first, because each row ends by
    // checking whether creation stored it.
    ASSERT_OK(EntityStore::DeleteEntityProperty(EntityStore::kBackupSetKind, 8,
                                                EntityStore::kUseSharedCaseManagerProp));
    I2::Utils::ConfigLoader loader;
    // The setting is written in every row. Only the shared case-manager row expects it to change
    // the names, and the property to appear.
    ASSERT_OK(loader.SetProperty(CONFIGID_INDEXSERVER_LUCENE_USE_CASEMANAGER_SHARED_COLLECTION, "",
                                 c.shared ? 1 : 0));
    // Owner 44 is only observed in the recovery-point row, where the batch's UserId header must be
    // 44 rather than 33.
    SetBrowseOwner(44);
    m_leader.backupsetType = c.backupsetType;
    AnswerBatch({{c.index, 11, ""}, {c.meta, 12, ""}});
    CollectionInfo info = Info();
    info.isCaseManager = c.caseManager;
    info.recoveryPointId = c.recoveryPoint;
    info.backupSetId = 8;
    ASSERT_OK(Create(info));
    EXPECT_EQ(info.collectionName, c.index);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].collections().size(), 2u);
    const auto& index = batches[0].collections()[0];
    EXPECT_EQ(index.collectionType(), c.collectionType);
    // Maps an absent shard count to -1 so one comparison covers both forms. For example, the
    // journal row expects absent and the shared case-manager row expects 8.
    EXPECT_EQ(index.hasNumberOfShards() ? index.numberOfShards() : -1, c.shards);
    EXPECT_EQ(Property(index, 0), c.firstProperty);
    EXPECT_EQ(batches[0].collections()[1].collectionName(), c.meta);
    // In every row the meta request starts with the same property as the index request.
    EXPECT_EQ(Property(batches[0].collections()[1], 0), c.firstProperty);
    EXPECT_FALSE(batches[0].collections()[1].hasNumberOfShards());
    auto updates = DataSourceUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].type(), c.updateType);
    EXPECT_EQ(updates[0].hasRecoveryPointId(), c.recoveryPoint != 0);
    if (c.recoveryPoint != 0) {
      EXPECT_EQ(updates[0].recoveryPointId(), c.recoveryPoint);
      EXPECT_EQ(m_web->RequestsFor(idxtest::kBatchPath)[0].Header("UserId"), "44");
    }
    std::string sharedValue;
    bool found = false;
    ASSERT_OK(EntityStore::EntityPropertyById(EntityStore::kBackupSetKind, 8,
                                              EntityStore::kUseSharedCaseManagerProp, &sharedValue,
                                              &found));
    // found must equal c.shared: only the shared row leaves the property on backup set 8.
    EXPECT_EQ(found, c.shared);
  }
}

// In multi-node mode the shard count follows the discovered user-mailbox count of client 70. Up to
// 200 mailboxes give 1 shard, up to 1000 give 2, up to 5000 give 4, and more give 8. A state with
// no count gives 1. For example, 201 gives 2.
TEST_F(ExchangeCollectionTest, ShardsFollowTheDiscoveredMailboxes) {
  struct Case {
    int64_t mailboxes;  // -1: not in the discover state
    int64_t shards;
  } cases[] = {{200, 1}, {201, 2}, {1000, 2}, {1001, 4}, {5000, 4}, {5001, 8}, {-1, 1}};
  // Set once before the loop; m_leader persists, so every row runs multi-node.
  m_leader.isMultiNode = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailboxes);
    IdxSolrCollectionMgr::Instance()->ResetForTesting();
    m_web->ClearRequests();
    App::Office365DiscoverState state;
    if (c.mailboxes >= 0) state.setUserMailboxCount(c.mailboxes);
    // Stored under key "137" on client 70, matching Info()'s appType and appClientId. A row with
    // mailboxes -1 stores a state without the count.
    ASSERT_OK(
        EntityStore::PutEntityProperty(EntityStore::kExchangeClientKind, 70, "137", Xml(state)));
    AnswerBatch({{"UM_g", 11, ""}});
    CollectionInfo info = Info();
    ASSERT_OK(Create(info));
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].collections().size(), 1u);  // multi-node: no meta collection
    EXPECT_EQ(batches[0].collections()[0].numberOfShards(), c.shards);
    // Multi-node creation has no meta collection, so the last update carries no meta data-source
    // id.
    EXPECT_FALSE(DataSourceUpdates().back().hasMetaDataSourceId());
  }
  // The top step has no upper bound: even the largest 64-bit count maps to 8 shards.
  EXPECT_EQ(I2::ShardsForUserMailboxCount(UINT64_MAX), 8u);

  // The configured count wins; the discover state is not read.
  I2::Utils::ConfigLoader loader;
  // A configured count of 3 is used as is. The discover state is then replaced with unparseable
  // XML, which does not cause a failure.
  ASSERT_OK(loader.SetProperty(CONFIGID_EXCHANGE_NUMBER_OF_SHARDS_FOR_USERMBX, "", 3ul));
  ASSERT_OK(EntityStore::PutEntityProperty(EntityStore::kExchangeClientKind, 70, "137", "<<bad"));
  IdxSolrCollectionMgr::Instance()->ResetForTesting();
  m_web->ClearRequests();
  CollectionInfo info = Info();
  ASSERT_OK(Create(info));
  EXPECT_EQ(Batches()[0].collections()[0].numberOfShards(), 3);

  // With the configured count back at 0, the stored "<<bad" state is read again. Creation then
  // fails with the discovered-count message and sends no batch.
  ASSERT_OK(loader.SetProperty(CONFIGID_EXCHANGE_NUMBER_OF_SHARDS_FOR_USERMBX, "", 0ul));
  IdxSolrCollectionMgr::Instance()->ResetForTesting();
  m_web->ClearRequests();
  CollectionInfo bad = Info();
  CZoError failed = Create(bad);
  EXPECT_EQ(FXErrorUtil::GetMessage(failed),
            "Failed to get the discovered mailbox count for clientId[70] with ErrorCode[0]");
  EXPECT_TRUE(Batches().empty());
}

// A leader URL that already names a collection means nothing is created; the name comes from the
// URL text after "/solr/".
TEST_F(ExchangeCollectionTest, ExistingCollectionAndStandaloneServerCreateNothing) {
  m_leader.url = "http://h/solr/UM_old";
  m_leader.dataSourceId = 5;
  CollectionInfo info = Info();
  ASSERT_OK(Create(info));
  EXPECT_EQ(info.collectionName, "UM_old");
  EXPECT_EQ(info.dataSourceId, -1);  // not taken from the leader here

  IdxSolrCollectionMgr::Instance()->ResetForTesting();
  // With no URL and server type 1, creation succeeds but produces no name, no batch and no
  // data-source update.
  m_leader.url.clear();
  m_leader.serverType = 1;
  CollectionInfo standalone = Info();
  ASSERT_OK(Create(standalone));
  EXPECT_EQ(standalone.collectionName, "");
  EXPECT_TRUE(Batches().empty());
  EXPECT_TRUE(DataSourceUpdates().empty());
}

// Every row fails and leaves dataSourceId at -1. Only the refused-update row gets far enough to
// send the batch, so Batches() holds one entry there and none in the other rows.
TEST_F(ExchangeCollectionTest, Refusals) {
  struct Case {
    const char* name;
    int64_t backupsetType;
    int64_t indexServerClientId;
    int recoveryPoint;
    bool browseParses;
    int updateError;
    int code;
    const char* message;
  } cases[] = {
      {"unknown backup-set type", 4, 12, 0, true, 0, 1001, "BackupsetType is unknown one[4]."},
      {"no index server", 1, 0, 0, true, 0, 1001, "Invalid Owner ClientId."},
      {"browse request that does not parse", 1, 12, 7, false, 0, 1001,
       "Failed to parse the browse request of recoveryPointId[7]"},
      {"data-source update refused", 1, 12, 0, true, 3, 1001,
       "Failed to update the dataSourceId/metaDataSourceId with errorMessage[busy]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdxSolrCollectionMgr::Instance()->ResetForTesting();
    m_web->ClearRequests();
    m_leader.backupsetType = c.backupsetType;
    m_leader.indexServerClientId = c.indexServerClientId;
    // Called in every row. Only the row with recovery point 7 reads the browse request, and its
    // parses flag makes that read fail.
    SetBrowseOwner(44, c.browseParses);
    // updateError 0 lets the update succeed, while 3 makes it refuse with the text "busy", which
    // the message quotes.
    AnswerDataSourceUpdate(c.updateError, "busy");
    // The answer holds both the plain and the recovery-point names, so no row fails for want of a
    // matching entry.
    AnswerBatch({{"UM_g", 11, ""},
                 {"metainfoidx_C1_g", 12, ""},
                 {"RecoveryPoint_UM_7", 13, ""},
                 {"RecoveryPoint_metainfoidx_C1_7", 14, ""}});
    CollectionInfo info = Info();
    info.recoveryPointId = c.recoveryPoint;
    CZoError failed = Create(info);
    EXPECT_EQ(FXErrorUtil::GetErrNo(failed), c.code);
    EXPECT_EQ(FXErrorUtil::GetMessage(failed), c.message);
    EXPECT_EQ(info.dataSourceId, -1);
    EXPECT_EQ(Batches().size(), c.updateError != 0 ? 1u : 0u);
  }
}

// An entry with id -1 and error text ends the walk over the reply. Creation fails with 1018 and a
// message built from that text, and the text is copied to info.errorText. No data-source update is
// sent even though a matching meta entry follows.
TEST_F(ExchangeCollectionTest, AnErrorEntryStopsTheWalk) {
  AnswerBatch({{"UM_g", 11, ""}, {"other", -1, "meta refused"}, {"metainfoidx_C1_g", 12, ""}});
  CollectionInfo info = Info();
  CZoError failed = Create(info);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1018);
  EXPECT_EQ(FXErrorUtil::GetMessage(failed), "meta refused to create the collection");
  EXPECT_EQ(info.errorText, "meta refused");
  EXPECT_TRUE(DataSourceUpdates().empty());
}

}  // namespace
