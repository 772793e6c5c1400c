/*
 * Builds a fresh environment for each collection test: SetUp resets the web client's process state
 * and the manager, starts a loopback web server and a fake central server, writes platform
 * settings, and scripts default answers. The Answer helpers serialize records to XML and register
 * them as replies on one of the two servers, and Batches, DataSourceUpdates and LeaderRequests
 * parse the recorded requests back in order. TearDown resets the manager and web client around
 * destroying the servers, mirroring SetUp.
 */
#include "tests/collections/CollectionTestSupport.h"

#include "comm/StoredProcIds.h"
#include "platform/entity/EntityStore.h"
#include "platform/settings/JXPlatformInfo.h"
#include "web/IdxJxWebSrvrClient.h"

namespace idxtest {

namespace Id = I2::Utils::StoredProcId;

void CollectionTest::SetUp() {
  PlatformTest::SetUp();
  // Cleared so that the web client asks the central server for the URL of this test's loopback
  // server.
  I2::JxWebSrvrClient::ResetProcessStateForTesting();
  I2::IdxSolrCollectionMgr::Instance()->ResetForTesting();
  m_web = std::make_unique<LoopbackHttpServer>();
  m_central = std::make_unique<FakeCentralServer>();
  // Bounds that only a broken exchange reaches, never a slow machine.
  FakeCentralServer::SetClientTimeouts();
  SetPlatform("baseHomeDirectory", IDX_TEST_MODULE_DIR);
  SetPlatform("loopbackHostName", "127.0.0.1");
  SetPlatform("httpConnectTimeoutMs", "30000");
  SetPlatform("httpTransferTimeoutMs", "60000");
  SetPlatform("physicalMachine", "ma1");
  SetPlatform("installedPackages", "12,7");
  // Client 77 named "ma1" matches the physicalMachine setting above.
  ASSERT_OK(EntityStore::PutClient(77, "ma1", ""));
  // The central server's reply points the web client at the loopback server's BaseUrl.
  Api::GetExchangeIdxRetentionInfoResp web;
  web.setServerUrl(m_web->BaseUrl());
  m_central->Answer(Id::kGetExchangeIdxRetentionInfoReq, Xml(web));
  // Owner 33 becomes the UserId header of batch requests; 0 answers data-source updates as
  // success.
  AnswerOwner(33);
  AnswerDataSourceUpdate(0);
}

void CollectionTest::TearDown() {
  // The manager is reset before the servers go, then the web client state after them.
  I2::IdxSolrCollectionMgr::Instance()->ResetForTesting();
  m_central.reset();
  m_web.reset();
  I2::JxWebSrvrClient::ResetProcessStateForTesting();
  PlatformTest::TearDown();
}

std::string CollectionTest::Xml(const CNMessageBase& record) {
  std::string text;
  // serialize returns 0 on success; EXPECT lets the caller go on with whatever text was produced.
  EXPECT_EQ(record.serialize(text, false), 0);
  return text;
}

void CollectionTest::Parse(const std::string& xml, CNMessageBase& record) {
  // ASSERT inside a void helper returns only from this helper, so the calling test continues.
  ASSERT_EQ(record.unserialize(xml), 0) << xml;
}

void CollectionTest::SetPlatform(const char* name, const std::string& value) {
  JXPlatformInfo store;
  // setString returns nonzero on success.
  ASSERT_NE(store.setString("~Platform", name, value.c_str(), static_cast<int>(value.size())), 0);
}

// Fields at -1 or empty are left unset, so the reply omits them; cloudName, cloudId, serverType
// and indexServerClientId are always set.
DM2ContentIndexing::CIServer CollectionTest::Node(const Leader& l) {
  DM2ContentIndexing::CIServer node;
  if (l.clientId >= 0) node.setClientId(l.clientId);
  if (!l.url.empty()) node.setUrl(l.url);
  node.setCloudName(l.cloudName);
  node.setCloudId(l.cloudId);
  node.setServerType(l.serverType);
  if (l.isMultiNode >= 0) node.setIsMultiNode(l.isMultiNode);
  node.setIndexServerClientId(l.indexServerClientId);
  if (l.backupsetType >= 0) node.setBackupsetType(l.backupsetType);
  if (l.dataSourceId >= 0) node.setDataSourceId(l.dataSourceId);
  if (l.deploymentType >= 0) node.setDeploymentType(l.deploymentType);
  return node;
}

void CollectionTest::AnswerLeaders(const std::vector<Leader>& leaders) {
  DM2ContentIndexing::GetCloudServerResp reply;
  DM2ContentIndexing::CIServers& servers = reply.cloudServers();
  // An empty vector yields an empty server list, as used by LookUpFailuresAreReturned.
  for (const Leader& l : leaders) servers.mutableServers().append(Node(l));
  m_central->Answer(Id::kGetCloudServerReq, Xml(reply));
}

void CollectionTest::AnswerOwner(int64_t ownerId) {
  EVGui::GetClientOwnersResp reply;
  reply.mutableOwners().appendNew().user().setUserId(ownerId);
  m_central->Answer(Id::kGetClientOwners, Xml(reply));
}

void CollectionTest::AnswerBatch(const std::vector<Result>& results) {
  DM2ContentIndexing::CloudCollectionBulkResp reply;
  for (const Result& r : results) {
    DM2ContentIndexing::CloudCollectionResp& entry = reply.mutableCollectionResults().appendNew();
    entry.setCollectionName(r.name);
    // The id and the error string are set only when given, so {"x", -1, ""} produces an entry with
    // a name alone.
    if (r.dataSourceId >= 0) entry.setDataSourceId(r.dataSourceId);
    if (!r.error.empty()) entry.error().setErrorString(r.error);
  }
  m_web->Answer(kBatchPath, Xml(reply));
}

void CollectionTest::AnswerDataSourceUpdate(int64_t errorCode, const std::string& message) {
  App::GenericResp reply;
  reply.setErrorCode(errorCode);
  if (!message.empty()) reply.setErrorMessage(message);
  m_central->Answer(Id::kSetDataSourceInfoReq, Xml(reply));
}

// One parsed record per recorded batch request, in arrival order.
std::vector<DM2ContentIndexing::CloudCollectionBulkReq> CollectionTest::Batches() const {
  std::vector<DM2ContentIndexing::CloudCollectionBulkReq> out;
  for (const auto& request : m_web->RequestsFor(kBatchPath)) {
    out.emplace_back();
    Parse(request.body, out.back());
  }
  return out;
}

std::vector<Indexing::SetDataSourceInfoReq> CollectionTest::DataSourceUpdates() const {
  std::vector<Indexing::SetDataSourceInfoReq> out;
  for (const auto& request : m_central->RequestsFor(Id::kSetDataSourceInfoReq)) {
    out.emplace_back();
    Parse(request.xml, out.back());
  }
  return out;
}

std::vector<Indexing::GetCloudServerReq> CollectionTest::LeaderRequests() const {
  std::vector<Indexing::GetCloudServerReq> out;
  for (const auto& request : m_central->RequestsFor(Id::kGetCloudServerReq)) {
    out.emplace_back();
    Parse(request.xml, out.back());
  }
  return out;
}

}  // namespace idxtest
