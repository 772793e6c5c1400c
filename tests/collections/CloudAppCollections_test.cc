// The five cloud application collection classes against their family table.
#include <gtest/gtest.h>

#include <string>

#include "collections/IdxCloudAppSolrCollections.h"
#include "collections/IdxSolrCollectionMgr.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "tests/collections/CollectionTestSupport.h"

namespace {

using I2::CollectionInfo;
using I2::IdxSolrCollectionMgr;
using idxtest::Leader;

// One row per application type: the collection names and request fields that the batch request for
// that type must carry.
struct Family {
  int appType;
  const char* index;
  const char* meta;  // "" none
  int64_t dataSourceType;
  int64_t collectionType;
  int64_t shards;  // -1 none
  // Whether the leader's data-source id reaches the caller's info when the collection already
  // exists; only rows marked true get 66 in ExistingCollectionAndAcceptedReplyCodes.
  bool leaderDataSourceId;
};

const Family kFamilies[] = {
    {78, "sharepointindex_g", "metainfoidx_g", 12, 3, -1, true},
    {139, "ADIndex_g", "ADMetaInfo_g", 13, 12, -1, false},
    {200118, "onedriveindex_g", "metainfoidx_g", 14, 3, 2, false},
    {200127, "D365Index_g", "", 15, 3, -1, true},
    {200128, "TeamsIndex_g", "", 16, 3, -1, true},
};

class CloudAppCollectionTest : public idxtest::CollectionTest {
 protected:
  // Resets the manager's cache and the recorded web requests before every call, so the lookup is
  // not skipped and Batches() holds only this creation's request; guid "g" is why every expected
  // name ends in "_g" and the property value is "g".
  CZoError Create(int appType, CollectionInfo& info) {
    IdxSolrCollectionMgr::Instance()->ResetForTesting();
    m_web->ClearRequests();
    info.backupsetGuid = "g";
    info.dbName = "db";
    info.appType = appType;
    return IdxSolrCollectionMgr::Instance()->createCollectionIfNotExists(info);
  }
};

TEST_F(CloudAppCollectionTest, RequestsFollowTheFamilyTable) {
  // serverType 4 without multi-node: kind 1, so the meta collection is wanted.
  Leader l;
  l.serverType = 4;
  l.isMultiNode = 0;
  AnswerLeader(l);
  // One scripted batch answer serves every row; Create clears the recorded requests, not the
  // answers.
  AnswerBatch({{"x", 3, ""}});
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.appType);
    CollectionInfo info;
    ASSERT_OK(Create(f.appType, info));
    EXPECT_EQ(info.collectionName, f.index);
    EXPECT_EQ(info.dataSourceId, -1);  // never stored after a creation
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    // For example, row 200127 has an empty meta name and expects one collection, while row 78
    // expects two.
    const size_t expected = *f.meta != '\0' ? 2u : 1u;
    ASSERT_EQ(batches[0].collections().size(), expected);
    const auto& index = batches[0].collections()[0];
    EXPECT_EQ(index.collectionName(), f.index);
    // The data-source name is the collection name plus "_" and the leader's indexServerClientId
    // (default 12), e.g. "ADIndex_g_12".
    EXPECT_EQ(index.dataSourceName(), std::string(f.index) + "_12");
    EXPECT_EQ(index.dataSourceType(), f.dataSourceType);
    EXPECT_EQ(index.collectionType(), f.collectionType);
    EXPECT_EQ(index.hasNumberOfShards() ? index.numberOfShards() : -1, f.shards);
    EXPECT_EQ(index.fixedFlag(), 1);
    // 9 is the Leader default cloudId, copied into each request.
    EXPECT_EQ(index.cloudId(), 9);
    ASSERT_NE(index.findProperties(), nullptr);
    ASSERT_EQ(index.findProperties()->nameValueMaps().size(), 1u);
    EXPECT_EQ(index.findProperties()->nameValueMaps()[0].name(), "backupsetguid");
    EXPECT_EQ(index.findProperties()->nameValueMaps()[0].value(), "g");
    if (expected == 2) {
      const auto& meta = batches[0].collections()[1];
      EXPECT_EQ(meta.collectionName(), f.meta);
      EXPECT_EQ(meta.dataSourceName(), std::string(f.meta) + "_12");
      EXPECT_EQ(meta.dataSourceType(), f.dataSourceType);
      EXPECT_EQ(meta.collectionType(), 7);
      EXPECT_FALSE(meta.hasNumberOfShards());
      EXPECT_FALSE(meta.hasFixedFlag());
      ASSERT_NE(meta.findProperties(), nullptr);
      EXPECT_EQ(meta.findProperties()->nameValueMaps()[0].value(), "g");
    }
    // "33" comes from AnswerOwner(33) in the fixture's SetUp.
    EXPECT_EQ(m_web->RequestsFor(idxtest::kBatchPath)[0].Header("UserId"), "33");
  }
}

// With server type 5 and multi-node 1, or server type 1 whether multi-node is unset or 0, the
// batch holds only the index collection, even for rows that have a meta name.
TEST_F(CloudAppCollectionTest, OnlyKindOneGetsAMetaCollection) {
  struct Case {
    int64_t serverType;
    int64_t isMultiNode;
  } cases[] = {{5, 1}, {1, -1}, {1, 0}};
  AnswerBatch({{"x", 3, ""}});
  for (const Case& c : cases) {
    Leader l;
    l.serverType = c.serverType;
    l.isMultiNode = c.isMultiNode;
    AnswerLeader(l);
    for (int appType : {78, 139, 200118}) {
      CollectionInfo info;
      ASSERT_OK(Create(appType, info));
      ASSERT_EQ(Batches().size(), 1u);
      EXPECT_EQ(Batches()[0].collections().size(), 1u) << appType;
    }
  }
}

// A leader URL names an existing collection by its last path segment, so no batch is sent and the
// name is "existing".
TEST_F(CloudAppCollectionTest, ExistingCollectionAndAcceptedReplyCodes) {
  Leader l;
  l.url = "http://h/solr/existing";
  l.dataSourceId = 66;
  AnswerLeader(l);
  for (const Family& f : kFamilies) {
    CollectionInfo info;
    ASSERT_OK(Create(f.appType, info));
    EXPECT_EQ(info.collectionName, "existing");
    EXPECT_EQ(info.dataSourceId, f.leaderDataSourceId ? 66 : -1) << f.appType;
  }
  EXPECT_TRUE(Batches().empty());

  // An entry without a data-source id passes only with an accepted code.
  l.url.clear();
  AnswerLeader(l);
  for (int64_t code : {12602, 10631, 5}) {
    DM2ContentIndexing::CloudCollectionBulkResp reply;
    DM2ContentIndexing::CloudCollectionResp& entry = reply.mutableCollectionResults().appendNew();
    entry.setCollectionName("TeamsIndex_g");
    entry.error().setErrorCode(code);
    m_web->Answer(idxtest::kBatchPath, Xml(reply));
    CollectionInfo info;
    CZoError result = Create(200128, info);
    // Codes 12602 and 10631 count as success here; 5 fails.
    EXPECT_EQ(result.IsError(), code == 5) << code;
  }
}

// An empty leader list fails with errno 1001; a failing owner procedure fails with 22; neither
// sends a batch.
TEST_F(CloudAppCollectionTest, LookUpFailuresAreReturned) {
  AnswerLeaders({});
  CollectionInfo info;
  EXPECT_EQ(FXErrorUtil::GetErrNo(Create(139, info)), 1001);
  Leader l;
  AnswerLeader(l);
  m_central->AnswerStatus(I2::Utils::StoredProcId::kGetClientOwners, 1);
  EXPECT_EQ(FXErrorUtil::GetErrNo(Create(78, info)), 22);
  EXPECT_TRUE(Batches().empty());
}

}  // namespace
