// File-system and virtual-machine collections.
#include <gtest/gtest.h>

#include <string>

#include "collections/IdxFSSolrCollection.h"
#include "collections/IdxSolrCollectionMgr.h"
#include "collections/IdxVSACollection.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/BackupSet.h"
#include "platform/entity/EntityProperties.h"
#include "platform/entity/SubclientStore.h"
#include "tests/collections/CollectionTestSupport.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using I2::CollectionInfo;
using I2::IdxSolrCollectionMgr;
using idxtest::Leader;

// Each Create resets the manager and the recorded requests. It names the database after the
// running test plus the GUID, with "cm" appended for case-manager. For example, guid g1 in
// BackupSetsOfOneCloudShareItsCollection gives "BackupSetsOfOneCloudShareItsCollectiong1".
class FSCollectionTest : public idxtest::CollectionTest {
 protected:
  // The location cache is process-wide: each call names its own database.
  void AnswerCloud(const std::string& cloudName) {
    // Answers with one node in cloud 6 whose cloud name becomes part of the fsindex_ name. An
    // empty name leaves the field unset rather than empty.
    App::SetIdxSrvrForDbResp reply;
    App::IdxSrvrClientInfo& node = reply.mutableNodes().appendNew();
    node.setHostName("h1");
    node.setClientName("ma1");
    node.setMangleNumberA(1);
    node.setMangleNumberB(0);
    node.setEngineType(2);
    if (!cloudName.empty()) node.setCloudName(cloudName);
    node.setCloudId(6);
    node.setIndexServerClientId(12);
    node.setClientId(5);
    m_central->Answer(Id::kSetIdxSrvrForDbReq, Xml(reply));
  }
  CZoError Create(CollectionInfo& info, const std::string& guid, bool caseManager) {
    IdxSolrCollectionMgr::Instance()->ResetForTesting();
    m_web->ClearRequests();
    m_central->ClearRequests();
    info.dbName = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  guid + (caseManager ? "cm" : "");
    info.nameGuid = info.dbName;
    info.backupsetGuid = guid;
    info.appType = 1;
    info.isCaseManager = caseManager;
    return IdxSolrCollectionMgr::Instance()->createCollectionIfNotExists(info);
  }
};

// Without case manager, every backup set in cloudA gets the cloud-wide collection fsindex_cloudA.
// Its data-source name equals the collection name and type 7 is used. There are no properties and
// no data-source update, so dataSourceId stays -1.
TEST_F(FSCollectionTest, BackupSetsOfOneCloudShareItsCollection) {
  AnswerCloud("cloudA");
  for (const char* guid : {"g1", "g2"}) {
    // An answer with no entries is enough, because this path registers no data source.
    AnswerBatch({});
    CollectionInfo info;
    ASSERT_OK(Create(info, guid, false));
    EXPECT_EQ(info.collectionName, "fsindex_cloudA");
    EXPECT_EQ(info.dataSourceId, -1);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    const auto& request = batches[0].collections()[0];
    EXPECT_EQ(request.collectionName(), "fsindex_cloudA");
    EXPECT_EQ(request.dataSourceName(), "fsindex_cloudA");
    EXPECT_EQ(request.dataSourceType(), 7);
    EXPECT_EQ(request.collectionType(), 0);
    EXPECT_EQ(request.cloudId(), 6);
    EXPECT_FALSE(request.hasProperties());
    EXPECT_TRUE(DataSourceUpdates().empty());
    // The location cache was asked with the database name as its backup set.
    App::SetIdxSrvrForDbReq asked;
    Parse(m_central->RequestsFor(Id::kSetIdxSrvrForDbReq).back().xml, asked);
    EXPECT_EQ(asked.dbProperties().backupsetGuid(), info.dbName);
  }
  // A cloud with no name still gets a collection, named just "fsindex_".
  AnswerCloud("");
  CollectionInfo unnamed;
  ASSERT_OK(Create(unnamed, "g3", false));
  EXPECT_EQ(unnamed.collectionName, "fsindex_");
}

// Case-manager collections append the GUID to the name, giving fsindex_cloudA_g with type 17 and
// "g" as the first property value. Id 31 is registered through a type-2 update that has a GUID but
// no backup-set id or meta id.
TEST_F(FSCollectionTest, CaseManagerCollectionRegistersItsDataSource) {
  AnswerCloud("cloudA");
  AnswerBatch({{"fsindex_cloudA_g", 31, ""}});
  CollectionInfo info;
  ASSERT_OK(Create(info, "g", true));
  EXPECT_EQ(info.collectionName, "fsindex_cloudA_g");
  EXPECT_EQ(info.dataSourceId, 31);
  const auto batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  const auto& request = batches[0].collections()[0];
  EXPECT_EQ(request.collectionType(), 17);
  EXPECT_EQ(request.dataSourceName(), "fsindex_cloudA_g");
  EXPECT_EQ(request.findProperties()->nameValueMaps()[0].value(), "g");
  auto updates = DataSourceUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].type(), 2);
  EXPECT_FALSE(updates[0].backupSet().hasBackupsetId());  // backupSetId -1
  EXPECT_EQ(updates[0].backupSet().backupsetGUID(), "g");
  EXPECT_FALSE(updates[0].hasMetaDataSourceId());

  // A reply naming only other collections: 1016, nothing registered.
  AnswerBatch({{"other", 31, ""}});
  CollectionInfo missing;
  // GUID h expects fsindex_cloudA_h, which the reply lacks, hence 1016.
  CZoError failed = Create(missing, "h", true);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1016);
  EXPECT_EQ(missing.dataSourceId, -1);
  EXPECT_TRUE(DataSourceUpdates().empty());

  // A refused registration is 1001 and caches nothing: the batch goes again.
  AnswerBatch({{"fsindex_cloudA_k", 32, ""}});
  // Error 2 with the text "refused"; the failure message quotes the text.
  AnswerDataSourceUpdate(2, "refused");
  CollectionInfo refused;
  EXPECT_EQ(FXErrorUtil::GetMessage(Create(refused, "k", true)),
            "Failed to update the dataSourceId/metaDataSourceId with errorMessage[refused]");
}

// Setup stores backup set 8 with GUID vm-guid and answers the parent look-up with backup set 42
// and GUID "G". The collection name is built from the parent, as in vmindex_42_G.
class VMCollectionTest : public idxtest::CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    ASSERT_OK(EntityStore::PutBackupSet(8, "vm-guid"));
    App::GetVMParentInstanceIdResp parent;
    parent.parentSubClient().setBackupsetId(42);
    parent.parentSubClient().setBackupsetGUID("G");
    m_central->Answer(Id::kGetVMParentInstanceIdReq, Xml(parent));
  }
  // backupSetId defaults to 8, the set stored in SetUp. Any other id names a set that does not
  // exist.
  CZoError Create(CollectionInfo& info, int backupSetId = 8) {
    IdxSolrCollectionMgr::Instance()->ResetForTesting();
    m_web->ClearRequests();
    info.backupsetGuid = "vm-guid";
    info.dbName = "vm-guid";
    info.appType = 200108;
    info.backupSetId = backupSetId;
    return IdxSolrCollectionMgr::Instance()->createCollectionIfNotExists(info);
  }
  // Reads the data-source id stored on backup set 8. EXPECT_EQ is used because ASSERT macros
  // cannot appear in a function that returns a value.
  int StoredDataSourceId() {
    int value = 0;
    EXPECT_EQ(BackupSet(8).getSOLRDataSourceID(value, nullptr), 0);
    return value;
  }
};

TEST_F(VMCollectionTest, ParentCollectionAndThePropertySetOnce) {
  Leader l;
  AnswerLeader(l);
  // The reply holds two entries, and the id of the last one, 41, reaches info and backup set 8.
  AnswerBatch({{"a", 40, ""}, {"b", 41, ""}});
  CollectionInfo info;
  ASSERT_OK(Create(info));
  EXPECT_EQ(info.collectionName, "vmindex_42_G");
  EXPECT_EQ(info.dataSourceId, 41);  // the last entry wins
  const auto batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  const auto& request = batches[0].collections()[0];
  EXPECT_EQ(request.dataSourceType(), 9);
  EXPECT_EQ(request.collectionType(), 3);
  EXPECT_EQ(request.dataSourceName(), "vmindex_42_G_12");
  EXPECT_EQ(request.findProperties()->nameValueMaps()[0].value(), "G");
  App::GetVMParentInstanceIdReq asked;
  Parse(m_central->RequestsFor(Id::kGetVMParentInstanceIdReq)[0].xml, asked);
  EXPECT_EQ(asked.subClient().backupsetGUID(), "vm-guid");
  EXPECT_EQ(StoredDataSourceId(), 41);
  // The log line marks the property write. It must still appear exactly once after the second
  // creation.
  EXPECT_EQ(m_log->Count("Indexing DatasourceId [41] property set for vm backupset [8]"), 1u);

  // An existing collection with the same id: no store, no line.
  l.url = "http://h/solr/vmindex_42_G";
  l.dataSourceId = 41;
  AnswerLeader(l);
  CollectionInfo existing;
  ASSERT_OK(Create(existing));
  // Here the existing collection's id 41 is taken from the leader into info.
  EXPECT_EQ(existing.dataSourceId, 41);
  EXPECT_EQ(m_log->Count("Indexing DatasourceId [41] property set for vm backupset [8]"), 1u);
}

TEST_F(VMCollectionTest, Failures) {
  // The property cannot be stored on an unknown backup set: nothing cached.
  Leader l;
  l.url = "http://h/solr/vmindex_42_G";
  l.dataSourceId = 41;
  AnswerLeader(l);
  CollectionInfo unknown;
  // Backup set 9 is not stored, so the property write fails; the message shows an empty GUID and
  // id 9.
  CZoError failed = Create(unknown, 9);
  EXPECT_EQ(
      FXErrorUtil::GetMessage(failed),
      "Failed to set DatasourceId property for VM backupset guid [] id [9] datasourceId [41]");
  CollectionInfo retry;
  EXPECT_TRUE(Create(retry, 9).IsError());
  // Two leader look-ups show that the failed call kept nothing and the retry started over.
  EXPECT_EQ(LeaderRequests().size(), 2u);

  // No parent GUID.
  l.url.clear();
  AnswerLeader(l);
  // The parent look-up is left without usable content, so no parent GUID is known and creation
  // stops before any batch.
  m_central->Answer(Id::kGetVMParentInstanceIdReq, "");
  m_central->AnswerEmpty(Id::kGetVMParentInstanceIdReq);
  CollectionInfo orphan;
  EXPECT_EQ(FXErrorUtil::GetMessage(Create(orphan)), "Failed to get parent backupset guid");
  EXPECT_TRUE(Batches().empty());
}

}  // namespace
