// The index maintenance entry points against a fake central server, a
// loopback web server and a fake index-server launcher.
#include "collections/AdminOperations.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "comm/StoredProcIds.h"
#include "platform/entity/EntityProperties.h"
#include "platform/entity/EntityStore.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "tests/collections/CollectionTestSupport.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/WaitFor.h"

namespace {

namespace Id = I2::Utils::StoredProcId;

// Web-server paths for the retention, statistics and space reclamation requests. SetUp answers
// each with error code 0.
constexpr const char* kRetention = "/Office365/ProcessIdxRetentionRules";
constexpr const char* kStats = "/Office365/PopulateIdxStats";
constexpr const char* kReclamation = "/Office365/StartSpaceReclamation";

// One server in a fake GetLuceneIdxServerReq reply: its client id, its app type and the subclients
// listed under it.
struct Server {
  int64_t id;
  int64_t appType;
  std::vector<int64_t> subclients;
};

class AdminOperationsTest : public idxtest::CollectionTest {
 protected:
  // The fake central server answers GetLuceneIdxServerReq from m_servers keyed by the request's
  // reqType. Filling m_servers[1], [2] or [3] shapes what the retention, statistics and
  // reclamation steps see. An unset key yields an empty list, because operator[] inserts an empty
  // vector.
  void SetUp() override {
    CollectionTest::SetUp();
    m_central->Handle(Id::kGetLuceneIdxServerReq,
                      [this](const idxtest::FakeCentralServer::Request& r) {
                        App::GetLuceneIdxServerReq request;
                        EXPECT_EQ(request.unserialize(r.xml), 0);
                        App::GetLuceneIdxServerResp reply;
                        for (const Server& s : m_servers[request.reqType()]) {
                          App::LuceneIdxServer& server = reply.mutableLuceneServers().appendNew();
                          server.setServerClientId(s.id);
                          server.setAppType(s.appType);
                          for (int64_t sc : s.subclients)
                            server.mutableSubclients().appendNew().setSubclientId(sc);
                        }
                        idxtest::FakeCentralServer::Reply answer;
                        answer.xml = Xml(reply);
                        return answer;
                      });
    for (const char* path : {kRetention, kStats, kReclamation}) AnswerCode(path, 0);
  }
  // Answers `path` with this errorCode, or per request through `byBody`.
  void AnswerCode(const char* path, int64_t code) {
    App::GenericResp reply;
    reply.setErrorCode(code);
    m_web->Answer(path, Xml(reply));
  }
  template <typename T>
  std::vector<T> Bodies(const char* path) const {
    std::vector<T> out;
    for (const auto& r : m_web->RequestsFor(path)) {
      out.emplace_back();
      Parse(r.body, out.back());
    }
    return out;
  }
  // Servers to return for each reqType of GetLuceneIdxServerReq.
  std::map<int64_t, std::vector<Server>> m_servers;
};

TEST_F(AdminOperationsTest, RetentionRunsTheOtherTasksOnlyWhenAllSucceed) {
  m_servers[1] = {{101, 137, {}}, {102, 78, {}}, {103, 200118, {}}};
  m_servers[2] = {{101, 137, {}}};
  m_servers[3] = {{101, 137, {1}}};
  EXPECT_TRUE(SubmitRetentionTaskReqToIS());
  // One retention post per server of list 1, then one statistics post for list 2 and one
  // reclamation post for list 3's single subclient.
  EXPECT_EQ(m_web->RequestsFor(kRetention).size(), 3u);
  EXPECT_EQ(m_web->RequestsFor(kStats).size(), 1u);
  EXPECT_EQ(m_web->RequestsFor(kReclamation).size(), 1u);
  const auto bodies = Bodies<App::IdxRetentionReq>(kRetention);
  // Requests follow list order, so the second body carries server 102 and its app type 78.
  EXPECT_EQ(bodies[1].indexServerClientId(), 102);
  EXPECT_EQ(bodies[1].appType(), 78);

  // One refusal (error code 7) out of three: the others are still posted.
  m_web->ClearRequests();
  // Only server 102 gets error code 7. The other servers are still posted to, but the statistics
  // and reclamation steps are skipped and the failure is logged with the URL, server and app type.
  m_web->Handle(kRetention, [](const idxtest::LoopbackHttpServer::Request& r) {
    App::IdxRetentionReq request;
    EXPECT_EQ(request.unserialize(r.body), 0);
    App::GenericResp reply;
    reply.setErrorCode(request.indexServerClientId() == 102 ? 7 : 0);
    idxtest::LoopbackHttpServer::Reply answer;
    answer.body = Xml(reply);
    return answer;
  });
  EXPECT_FALSE(SubmitRetentionTaskReqToIS());
  EXPECT_EQ(m_web->RequestsFor(kRetention).size(), 3u);
  EXPECT_TRUE(m_web->RequestsFor(kStats).empty());
  EXPECT_TRUE(m_web->RequestsFor(kReclamation).empty());
  EXPECT_TRUE(m_log->Contains("Failed to send retention operation request for webserver [" +
                              m_web->BaseUrl() +
                              "/Office365/ProcessIdxRetentionRules] of "
                              "IdxServer[102] and AppType[78]"));

  // A non-zero status from the server look-up fails the whole task and is logged once.
  m_central->AnswerStatus(Id::kGetLuceneIdxServerReq, 1);
  EXPECT_FALSE(SubmitRetentionTaskReqToIS());
  EXPECT_EQ(m_log->Count("Failed to fetch indexservers from KR DB."), 1u);
}

// The maintenance requests do not read the web server's reply beyond its
// error code: a 200 reply that is empty or does not parse is a success, so
// the retention task goes on to the statistics and space reclamation tasks.
// A reply that carries an error code, or an HTTP error, is a failure.
TEST_F(AdminOperationsTest, RepliesWithoutAnErrorCodeAreSuccess) {
  m_servers[1] = {{101, 137, {}}, {102, 78, {}}};
  m_servers[2] = {{101, 137, {}}};
  // Subclients 1 and 2 on server 101 and subclient 3 on server 102 make three reclamation posts
  // when the run succeeds.
  m_servers[3] = {{101, 137, {1, 2}}, {102, 78, {3}}};
  App::GenericResp refused;
  refused.setErrorCode(3);
  refused.setErrorMessage("no");
  struct Case {
    std::string body;
    int status;
    bool ok;
  } cases[] = {
      {"", 200, true},
      {idxtest::LoopbackHttpServer::Garbage(), 200, true},
      {Xml(App::GenericResp()), 200, true},
      {Xml(refused), 200, false},
      {"", 500, false},
      {"", 404, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    for (const char* path : {kRetention, kStats, kReclamation})
      m_web->Answer(path, c.body, c.status);
    m_web->ClearRequests();
    m_log->Clear();
    EXPECT_EQ(SubmitRetentionTaskReqToIS(), c.ok);
    EXPECT_EQ(m_web->RequestsFor(kRetention).size(), 2u);
    EXPECT_EQ(m_web->RequestsFor(kStats).size(), c.ok ? 1u : 0u);
    EXPECT_EQ(m_web->RequestsFor(kReclamation).size(), c.ok ? 3u : 0u);
    EXPECT_EQ(m_log->Contains("Failed to send retention operation request"), !c.ok);

    m_log->Clear();
    // The statistics step is checked only through its log line, while reclamation returns the same
    // outcome as retention.
    SubmitMailboxStatsReqToIS();
    EXPECT_EQ(m_log->Contains("Failed to send PopulateIdxStatsReq XML to webserver"), !c.ok);
    EXPECT_EQ(SubmitSpaceReclamationReqToIS(), c.ok);
  }
}

TEST_F(AdminOperationsTest, EmptyRetentionListStillRunsTheOtherTasks) {
  EXPECT_TRUE(SubmitRetentionTaskReqToIS());
  // With m_servers empty, the server list is still requested three times, once per step, and no
  // web request is posted.
  const size_t asked = m_central->RequestsFor(Id::kGetLuceneIdxServerReq).size();
  EXPECT_EQ(asked, 3u);
  EXPECT_TRUE(m_web->Requests().empty());
}

TEST_F(AdminOperationsTest, StatisticsListTheSubclientsByApplication) {
  // Four servers of different app types. Each gets one statistics request, with its subclients
  // under the list for its app type.
  m_servers[2] = {{201, 78, {11, 12}}, {202, 200118, {13}}, {203, 200128, {14}}, {204, 137, {15}}};
  SubmitMailboxStatsReqToIS();
  const auto bodies = Bodies<Indexing::PopulateIdxStatsReq>(kStats);
  ASSERT_EQ(bodies.size(), 4u);
  // App type 78 puts subclients 11 and 12 under sharePointStats, each with type 3, and nothing
  // under oneDriveStats.
  ASSERT_EQ(bodies[0].sharePointStats().size(), 2u);
  EXPECT_EQ(bodies[0].appType(), 78);
  EXPECT_EQ(bodies[0].sharePointStats()[0].subclientId(), 11);
  EXPECT_EQ(bodies[0].sharePointStats()[1].subclientId(), 12);
  EXPECT_EQ(bodies[0].sharePointStats()[0].type(), 3);
  EXPECT_EQ(bodies[0].sharePointStats()[1].type(), 3);
  EXPECT_TRUE(bodies[0].oneDriveStats().empty());
  ASSERT_EQ(bodies[1].oneDriveStats().size(), 1u);
  EXPECT_EQ(bodies[1].oneDriveStats()[0].type(), 1);
  ASSERT_EQ(bodies[2].teamsStats().size(), 1u);
  EXPECT_EQ(bodies[2].teamsStats()[0].type(), 4);
  EXPECT_EQ(bodies[3].fieldCount(), 1u);  // appType alone

  // A non-zero error code from the web server is logged as a failed post.
  AnswerCode(kStats, 9);
  SubmitMailboxStatsReqToIS();
  EXPECT_TRUE(m_log->Contains("Failed to send PopulateIdxStatsReq XML to webserver"));
}

TEST_F(AdminOperationsTest, SpaceReclamationPerSubclient) {
  m_servers[3] = {{301, 78, {21, 22}}, {302, 78, {}}};
  // Subclient 21 gets error code -4 and the run still returns true, whereas code 5 for every
  // subclient below makes it return false.
  m_web->Handle(kReclamation, [](const idxtest::LoopbackHttpServer::Request& r) {
    Indexing::StartSpaceReclamationReq request;
    EXPECT_EQ(request.unserialize(r.body), 0);
    App::GenericResp reply;
    reply.setErrorCode(request.subclientId() == 21 ? -4 : 0);
    idxtest::LoopbackHttpServer::Reply answer;
    answer.body = Xml(reply);
    return answer;
  });
  EXPECT_TRUE(SubmitSpaceReclamationReqToIS());
  const auto bodies = Bodies<Indexing::StartSpaceReclamationReq>(kReclamation);
  ASSERT_EQ(bodies.size(), 2u);
  // Each subclient of server 301 gets its own request, so the second body is the one for subclient
  // 22.
  EXPECT_EQ(bodies[1].indexServerClientId(), 301);
  EXPECT_EQ(bodies[1].subclientId(), 22);
  EXPECT_EQ(bodies[1].appType(), 78);
  // The server without subclients got no web-server client (no URL look-up).
  EXPECT_EQ(m_central->RequestsFor(Id::kGetExchangeIdxRetentionInfoReq).size(), 1u);

  AnswerCode(kReclamation, 5);
  EXPECT_FALSE(SubmitSpaceReclamationReqToIS());
  // With no servers, nothing is posted and the run counts as a success.
  m_servers[3].clear();
  EXPECT_TRUE(SubmitSpaceReclamationReqToIS());
}

TEST_F(AdminOperationsTest, IdsTravelAsTheirLow32BitsSigned) {
  // 2^31 does not fit a signed 32-bit int. Its low 32 bits read as signed give -2^31, which equals
  // -big, so every id below must arrive negated.
  const int64_t big = int64_t{1} << 31;
  m_servers[1] = {{big, 78, {}}};
  m_servers[3] = {{big, 78, {big}}};
  EXPECT_TRUE(SubmitRetentionTaskReqToIS());
  EXPECT_EQ(Bodies<App::IdxRetentionReq>(kRetention)[0].indexServerClientId(), -big);
  const auto reclamation = Bodies<Indexing::StartSpaceReclamationReq>(kReclamation);
  ASSERT_EQ(reclamation.size(), 1u);
  EXPECT_EQ(reclamation[0].indexServerClientId(), -big);
  EXPECT_EQ(reclamation[0].subclientId(), -big);
  Api::GetExchangeIdxRetentionInfoReq lookup;
  Parse(m_central->RequestsFor(Id::kGetExchangeIdxRetentionInfoReq)[0].xml, lookup);
  EXPECT_EQ(lookup.targetClient().clientId(), -big);
}

// Three Exchange index servers by name: is1 and is2 are clients 300 and 400, and unknown-is has no
// client. The node details answer with client id + 1, and only node 301 has a mangled host name,
// so only is1 can be reached.
class ExchangeRetentionTest : public AdminOperationsTest {
 protected:
  void SetUp() override {
    AdminOperationsTest::SetUp();
    // The launch, the attach and the request to the index server all succeed:
    // the shortest of their waits, the launcher's, lasts the event bound.
    CJxNetwork::SetTimeoutUnitMs(
        idxtest::UnitLastingTheEventBound(JXOnDemandSvcClient::kTimeoutSec));
    m_launcher = std::make_unique<idxtest::FakeLauncher>();
    m_launcher->AddService("IndexServer", true);
    m_launcher->ForceGuid("is-instance");
    App::GetIdxServerResp servers;
    for (const char* name : {"is1", "unknown-is", "is2"}) {
      servers.mutableIndexServers().appendNew().clientInfo().setClientName(name);
    }
    m_central->Answer(Id::kGetExchangeIdxServerReq, Xml(servers));
    ASSERT_OK(EntityStore::PutClient(300, "is1", ""));
    ASSERT_OK(EntityStore::PutClient(400, "is2", ""));
    m_central->Handle(
        Id::kGetIndexServerDetailsReq, [](const idxtest::FakeCentralServer::Request& r) {
          DM2ContentIndexing::GetIndexServerDetailsReq request;
          EXPECT_EQ(request.unserialize(r.xml), 0);
          EXPECT_EQ(request.indexServerType(), "Exchange Index");
          DM2ContentIndexing::CIServers nodes;
          DM2ContentIndexing::CIServer& node = nodes.mutableServers().appendNew();
          node.setClientId(request.indexServerClientId() + 1);  // 301 has a host, 401 none
          node.setClientName("node");
          idxtest::FakeCentralServer::Reply answer;
          answer.xml = Xml(nodes);
          return answer;
        });
    ASSERT_OK(EntityStore::PutEntityProperty(EntityStore::kClientKind, 301,
                                             EntityStore::kNetworkHostnameMangledProp,
                                             MangleHostName("127.0.0.1", "ma1", 1, 0)));
  }
  void TearDown() override {
    m_launcher.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    AdminOperationsTest::TearDown();
  }
  std::unique_ptr<idxtest::FakeLauncher> m_launcher;
};

TEST_F(ExchangeRetentionTest, OnePruningRequestPerReachableServer) {
  EXPECT_TRUE(SubmitExchangeRetentionReqToIS());
  // The unknown server was skipped, not looked up as client 0.
  const auto details = m_central->RequestsFor(Id::kGetIndexServerDetailsReq);
  // Details were requested for 300 and 400 only, and not for the unknown server.
  ASSERT_EQ(details.size(), 2u);
  EXPECT_TRUE(m_log->Contains("Mangled  host name is empty for clientId[401]"));
  idxtest::FakeService* service = m_launcher->Instance("is-instance");
  ASSERT_NE(service, nullptr);
  // The message reaches the fake service later, so the test waits before reading what it received.
  EXPECT_TRUE(idxtest::WaitFor([&] { return service->ReceivedCount() >= 1; }));
  const auto received = service->Received();
  ASSERT_EQ(received.size(), 1u);
  const auto* pruning = dynamic_cast<const Indexing::IdxPruningRequestMsg*>(received[0].get());
  ASSERT_NE(pruning, nullptr);
  EXPECT_EQ(pruning->appType(), 137);
  // The single pruning request is for client 300 with app type 137, and its backup-set GUID is
  // present but empty.
  EXPECT_EQ(pruning->clientId(), 300);
  EXPECT_TRUE(pruning->hasBackupSetGUID());
  EXPECT_EQ(pruning->backupSetGUID(), "");
  ASSERT_EQ(m_launcher->RequestCount(), 1u);
  // The launcher was asked once, at the host name stored for node 301.
  EXPECT_EQ(m_launcher->Requests()[0].hostName(), MangleHostName("127.0.0.1", "ma1", 1, 0));

  // A failed server-list look-up makes the whole call return false.
  m_central->AnswerStatus(Id::kGetExchangeIdxServerReq, 1);
  EXPECT_FALSE(SubmitExchangeRetentionReqToIS());
}

}  // namespace
