// The search-engine server helper: leader look-ups, collection names, the
// Exchange clouds, the cloud test, collection clean-up and recovery points.
#include "collections/SolrServerHelper.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/SubclientStore.h"
#include "tests/collections/CollectionTestSupport.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using I2::Utils::SolrServerHelper;
using idxtest::Leader;

// SetUp answers this path with success unless a test replaces the answer.
constexpr const char* kDeletePath = "/indexing/uns/deletecollection";

class SolrServerHelperTest : public idxtest::CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    App::GenericResp ok;
    ok.setErrorCode(0);
    m_web->Answer(kDeletePath, Xml(ok));
  }
  // Parses each recorded deletion in order and checks that every one was sent with UserId 33.
  std::vector<DM2ContentIndexing::DeleteCollectionRequest> Deletions() const {
    std::vector<DM2ContentIndexing::DeleteCollectionRequest> out;
    for (const auto& r : m_web->RequestsFor(kDeletePath)) {
      out.emplace_back();
      Parse(r.body, out.back());
      EXPECT_EQ(r.Header("UserId"), "33");
    }
    return out;
  }
};

// The name is everything after the first "/solr/", so later path segments and markers stay in it.
// A URL without the marker, with nothing after it, or an empty URL gives an empty name.
TEST(SolrServerHelperName, TextAfterTheFirstSolrMarker) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"http://h:20000/solr/UM_g", "UM_g"},
      {"http://h/solr/coll/select/more", "coll/select/more"},
      {"http://h/solr/a/solr/b", "a/solr/b"},
      {"http://h/other/coll", ""},
      {"http://h/solr/", ""},
      {"", ""},
  };
  SolrServerHelper helper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    DM2ContentIndexing::CIServer node;
    // An empty URL leaves the field unset rather than set to an empty string.
    if (*c.url != '\0') node.setUrl(c.url);
    EXPECT_EQ(helper.getCollectionName(node), c.name);
  }
}

// getCollectionName sends an empty suffix and neither a recovery point nor an index-server id.
// After setRecoveryPointId(42), getLeaderNode with an addressed node sends its suffix, recovery
// point 42 and that node's index-server id 12.
TEST_F(SolrServerHelperTest, LeaderLookUpSendsTheAddressedRecoveryPointAndServer) {
  Leader l;
  l.url = "http://h/solr/UM_g";
  AnswerLeader(l);
  SolrServerHelper helper;
  DM2ContentIndexing::CIServer leader;
  // Preset so the test shows that the name is overwritten.
  std::string name = "stale";
  ASSERT_OK(helper.getCollectionName("g", leader, name));
  EXPECT_EQ(name, "UM_g");
  EXPECT_EQ(leader.clientId(), 5);

  helper.setRecoveryPointId(42);
  DM2ContentIndexing::CIServer addressed;
  addressed.setIndexServerClientId(12);
  ASSERT_OK(helper.getLeaderNode("g", "metainfo", addressed));
  const auto requests = LeaderRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].backupsetGUID(), "g");
  EXPECT_TRUE(requests[0].hasSuffix());
  EXPECT_EQ(requests[0].suffix(), "");
  EXPECT_FALSE(requests[0].hasRecoveryPointId());
  EXPECT_FALSE(requests[0].hasIndexServerClientId());
  EXPECT_EQ(requests[1].suffix(), "metainfo");
  EXPECT_EQ(requests[1].recoveryPointId(), 42);
  EXPECT_EQ(requests[1].indexServerClientId(), 12);
}

TEST_F(SolrServerHelperTest, AListWithoutALeaderFails) {
  SolrServerHelper helper;
  // An empty list fails even when the caller's record already names a node.
  AnswerLeaders({});
  DM2ContentIndexing::CIServer leader;
  leader.setClientId(99);
  std::string name = "stale";
  CZoError empty = helper.getCollectionName("g", leader, name);
  EXPECT_EQ(FXErrorUtil::GetErrNo(empty), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(empty).rfind("Failed to get the leader node info. [", 0), 0u);
  // On failure the name is cleared, not left as "stale".
  EXPECT_EQ(name, "");

  // A leader with client id -1 counts as no leader (1001). A failing stored procedure gives 22
  // instead.
  Leader noClient;
  noClient.clientId = -1;
  AnswerLeader(noClient);
  DM2ContentIndexing::CIServer fresh;
  EXPECT_EQ(FXErrorUtil::GetErrNo(helper.getLeaderNode("g", fresh)), 1001);

  m_central->AnswerStatus(Id::kGetCloudServerReq, 1);
  EXPECT_EQ(FXErrorUtil::GetErrNo(helper.getLeaderNode("g", fresh)), 22);
}

// Index-server id 0 asks by GUID only, and any other id sends only the id.
TEST_F(SolrServerHelperTest, ExchangeCloudsAskByIdOrByGuid) {
  DM2ContentIndexing::CIServers clouds;
  clouds.mutableServers().append(Node(Leader()));
  m_central->Answer(Id::kGetExchangeCloudsReq, Xml(clouds));
  SolrServerHelper helper;
  DM2ContentIndexing::CIServer leader;
  ASSERT_OK(helper.getExchangeLeaderNode("g", leader, 0));
  ASSERT_OK(helper.getExchangeLeaderNode("g", leader, 7));
  const auto requests = m_central->RequestsFor(Id::kGetExchangeCloudsReq);
  ASSERT_EQ(requests.size(), 2u);
  DM2ContentIndexing::GetExchangeCloudsReq byGuid, byId;
  Parse(requests[0].xml, byGuid);
  Parse(requests[1].xml, byId);
  EXPECT_EQ(byGuid.backupsetGUID(), "g");
  EXPECT_FALSE(byGuid.hasIndexServerClientId());
  EXPECT_EQ(byId.indexServerClientId(), 7);
  EXPECT_FALSE(byId.hasBackupsetGUID());
  EXPECT_EQ(leader.cloudName(), "C1");
}

// Server type 1 counts as cloud only when the leader is multi-node, while types 4 and 5 count as
// cloud whatever the flag.
TEST_F(SolrServerHelperTest, CloudOrMultiNodeTest) {
  ASSERT_OK(EntityStore::PutBackupSet(3, "G3"));
  struct Case {
    int64_t serverType;
    int64_t isMultiNode;
    bool cloud;
  } cases[] = {{1, 0, false}, {1, -1, false}, {1, 1, true}, {5, 0, true}, {4, -1, true}};
  for (const Case& c : cases) {
    // The trace label packs both inputs: type 5 with flag 0 shows as 50, and type 1 with flag -1
    // shows as 9.
    SCOPED_TRACE(c.serverType * 10 + c.isMultiNode);
    Leader l;
    l.serverType = c.serverType;
    l.isMultiNode = c.isMultiNode;
    AnswerLeader(l);
    SolrServerHelper helper;
    bool cloud = !c.cloud;
    ASSERT_OK(helper.getSolrCloudInfo(3, cloud));
    EXPECT_EQ(cloud, c.cloud);
  }
  EXPECT_EQ(m_log->Count("BackupsetGUID[G3],  using isCloudOrMultiNode[TRUE]."), 0u);  // level 1
  SolrServerHelper helper;
  bool cloud = true;
  // Backup set 4 is not stored, so the call fails and sets cloud to false.
  CZoError noGuid = helper.getSolrCloudInfo(4, cloud);
  EXPECT_EQ(FXErrorUtil::GetMessage(noGuid), "Failed to fetch backupsetGUID from backupsetID[4]");
  EXPECT_FALSE(cloud);
}

// App type 137 on server type 4 or 5 with no suffix deletes the index and then a meta collection
// found by a second look-up with suffix "metainfo". Data-source id 0 or -1, or deployment type 1,
// deletes nothing.
TEST_F(SolrServerHelperTest, CleanupDeletesTheCollectionsThatExist) {
  struct Case {
    const char* name;
    int appType;
    int64_t serverType;
    const char* suffix;
    int64_t dataSourceId;
    int64_t deploymentType;
    size_t deletions;
  } cases[] = {
      {"exchange on a cloud server: index and meta", 137, 5, "", 77, -1, 2},
      {"exchange on server type 4", 137, 4, "", 77, -1, 2},
      {"a suffix given", 137, 5, "other", 77, -1, 1},
      {"another application", 78, 5, "", 77, -1, 1},
      {"server type 1", 137, 1, "", 77, -1, 1},
      {"no data source", 137, 5, "", 0, -1, 0},
      {"data source not set", 137, 5, "", -1, -1, 0},
      {"standalone index server", 137, 1, "", 77, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_web->ClearRequests();
    m_central->ClearRequests();
    Leader l;
    l.serverType = c.serverType;
    l.dataSourceId = c.dataSourceId;
    l.deploymentType = c.deploymentType;
    AnswerLeader(l);
    SolrServerHelper helper;
    ASSERT_OK(helper.cleanupCollection(0, c.appType, 0, "g", c.suffix));
    const auto deletions = Deletions();
    ASSERT_EQ(deletions.size(), c.deletions);
    // The fake serves the same leader to both look-ups, so every deletion uses its data-source id
    // 77.
    for (const auto& d : deletions) EXPECT_EQ(d.dataSourceId(), 77);
    const auto leaders = LeaderRequests();
    if (c.deletions == 2) {
      ASSERT_EQ(leaders.size(), 2u);
      EXPECT_EQ(leaders[1].suffix(), "metainfo");
      // The resolved index server addresses the nested look-up's owner.
      EXPECT_EQ(m_central->RequestsFor(Id::kGetClientOwners).size(), 2u);
    }
  }
}

TEST_F(SolrServerHelperTest, CleanupFailures) {
  Leader l;
  l.dataSourceId = 8;
  l.indexServerClientId = 12;
  AnswerLeader(l);
  App::GenericResp refused;
  refused.setErrorCode(4);
  refused.setErrorMessage("no");
  m_web->Answer(kDeletePath, Xml(refused));
  SolrServerHelper helper;
  // A failed index deletion stops before the meta collection.
  EXPECT_EQ(FXErrorUtil::GetErrNo(helper.cleanupCollection(0, 137, 0, "g", "")), 1001);
  EXPECT_EQ(m_web->RequestsFor(kDeletePath).size(), 1u);
  EXPECT_EQ(m_log->Count("Failed to delete dataSourceId[8], userId[33] with error[Webserver "
                         "request failed with error[no]]."),
            1u);

  // After the refused deletion, a failing client-owner look-up for index server 12 gives 22, and
  // an empty leader list gives 1001.
  m_central->AnswerStatus(Id::kGetClientOwners, 1);
  EXPECT_EQ(FXErrorUtil::GetErrNo(helper.cleanupCollection(12, 78, 0, "g", "")), 22);

  AnswerLeaders({});
  EXPECT_EQ(FXErrorUtil::GetErrNo(helper.cleanupCollection(12, 78, 0, "g", "")), 1001);
}

// Id 0x80000005 is passed unsigned. It appears as -2147483643 in the message and as 2147483653 in
// the request. An empty reply is an error, while a reply with one recovery point succeeds.
TEST_F(SolrServerHelperTest, RecoveryPointById) {
  Ket::GetLiveBrowseRecoveryPointsResp answer;
  m_central->Answer(Id::kGetLiveBrowseRecoveryPointsReq, Xml(answer));
  Ket::GetLiveBrowseRecoveryPointsResp reply;
  CZoError none = I2::Utils::GetRecoveryPointXml(0x80000005u, reply);
  EXPECT_EQ(FXErrorUtil::GetMessage(none),
            "Unable to get recovery point info for recoveryPointId:[-2147483643].");
  Ket::GetLiveBrowseRecoveryPointsReq sent;
  Parse(m_central->RequestsFor(Id::kGetLiveBrowseRecoveryPointsReq)[0].xml, sent);
  EXPECT_EQ(sent.recoveryPoint().recoveryPointId(), int64_t{0x80000005});

  answer.mutableRecoveryPoints().appendNew().setBrowseRequestXml("<x/>");
  m_central->Answer(Id::kGetLiveBrowseRecoveryPointsReq, Xml(answer));
  ASSERT_OK(I2::Utils::GetRecoveryPointXml(42, reply));
  EXPECT_EQ(reply.recoveryPoints().size(), 1u);
}

}  // namespace
