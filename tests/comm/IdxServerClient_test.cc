#include "comm/IdxServerClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/SubclientStore.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/NetworkRecords.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using idxtest::FakeCentralServer;
using idxtest::FakeLauncher;
using idxtest::FakeService;

// A second of every network time-out lasts 2 s here, so that the shortest
// wait of an exchange that succeeds, the launcher's answer, lasts the event
// bound: a busy machine makes a test slower, never failing. A test shrinks
// the unit only around a wait whose length it is about.
constexpr unsigned long kUnitMs =
    idxtest::UnitLastingTheEventBound(JXOnDemandSvcClient::kTimeoutSec);

std::string Xml(const CNMessageBase& record) {
  std::string text;
  EXPECT_EQ(record.serialize(text, false), 0);
  return text;
}

// Answers each request with a copy carrying its own text in the reply.
std::unique_ptr<CNMessageBase> Echo(const CNMessageBase& request) { return request.Clone(); }

CNSession::LaunchOnDemandServiceReq Message(const std::string& text) {
  CNSession::LaunchOnDemandServiceReq request;
  request.setServiceName(text);
  return request;
}

class IdxServerClientTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(kUnitMs);
    m_server = std::make_unique<FakeCentralServer>();
    FakeCentralServer::SetClientTimeouts();
    m_launcher = std::make_unique<FakeLauncher>();
    m_launcher->AddService("IndexServer", true);
    m_launcher->SetServiceHandler(Echo);
    // Process-wide location cache: a backup set per test, and per run of it
    // in one process (--gtest_repeat).
    static int runs = 0;
    m_guid = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(++runs);
    ASSERT_OK(EntityStore::PutBackupSet(11, m_guid));
    ASSERT_OK(EntityStore::PutSubclient(21, "SC-" + m_guid, 11, 2));
    App::SetIdxSrvrForDbResp reply;
    App::IdxSrvrClientInfo& node = reply.mutableNodes().appendNew();
    node.setHostName("127.0.0.1");
    node.setClientName("ma1");
    node.setMangleNumberA(1);
    node.setEngineType(2);
    m_server->Answer(Id::kSetIdxSrvrForDbReq, Xml(reply));
  }
  void TearDown() override {
    m_launcher.reset();
    m_server.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
  FakeService* Service() { return m_launcher->Instance("GUID-IndexServer-1"); }
  // Connects `client` with a first request, and has the service answer the
  // next one after `lateMs`.
  void ConnectThenAnswerLate(IdxServerClient& client, std::shared_ptr<CNMessageBase>& reply,
                             unsigned long lateMs) {
    auto first = Message("first");
    ASSERT_OK(client.Submit(first, reply));
    Service()->SetModeFor(1, FakeService::Mode::kLate, lateMs);
  }

  std::unique_ptr<FakeCentralServer> m_server;
  std::unique_ptr<FakeLauncher> m_launcher;
  std::string m_guid;
};

TEST_F(IdxServerClientTest, SubmitRoundTripConnectsOnce) {
  IdxServerClient client(21);
  std::shared_ptr<CNMessageBase> reply;
  ASSERT_OK(
      client.Submit(*std::make_unique<CNSession::LaunchOnDemandServiceReq>(Message("one")), reply));
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName(), "one");
  auto second = Message("two");
  ASSERT_OK(client.Submit(second, reply));
  EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName(), "two");
  EXPECT_EQ(m_launcher->RequestCount(), 1u);
  EXPECT_EQ(m_server->RequestsFor(Id::kSetIdxSrvrForDbReq).size(), 1u);
  ASSERT_NE(Service(), nullptr);
  EXPECT_TRUE(Service()->WaitConnections(1));
  EXPECT_FALSE(Service()->WaitConnections(2, 50));
  const auto launch = m_launcher->Requests()[0];
  Indexing::IdxServerToDbOwner owner;
  ASSERT_EQ(owner.unserialize(launch.ownerInfo()), 0);
  EXPECT_EQ(owner.databaseName(), m_guid);
}

// The reply is waited for 120 s: one that comes after 80 s is the answer.
// The reply wait lasts 12 s here and the answer comes after 8 s: a wait
// shorter than 80 s misses it, and a right one leaves 4 s to a busy machine.
// The connect before has the fixture's time-outs.
TEST_F(IdxServerClientTest, ReplyWaitLastsItsWhole120Seconds) {
  IdxServerClient client(21);
  std::shared_ptr<CNMessageBase> reply;
  ASSERT_NO_FATAL_FAILURE(ConnectThenAnswerLate(client, reply, 8000));
  auto slow = Message("slow");
  CJxNetwork::SetTimeoutUnitMs(100);
  const CZoError error = client.Submit(slow, reply);
  CJxNetwork::SetTimeoutUnitMs(kUnitMs);
  ASSERT_OK(error);
  EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName(), "slow");
}

// A reply that comes after the time-out is never taken for the answer to the
// next request.
TEST_F(IdxServerClientTest, AfterAReceiveTimeOutTheNextSubmitGetsItsOwnAnswer) {
  IdxServerClient client(21);
  std::shared_ptr<CNMessageBase> reply;
  auto first = Message("first");
  ASSERT_OK(client.Submit(first, reply));
  ASSERT_NE(Service(), nullptr);
  // The answer to "late" comes only once the wait for it, 2.4 s here, has
  // ended, however the threads are scheduled; the connects before and after
  // have the fixture's time-outs.
  std::promise<void> gaveUp;
  std::shared_future<void> waitOver = gaveUp.get_future().share();
  Service()->SetHandler([waitOver](const CNMessageBase& request) {
    if (static_cast<const CNSession::LaunchOnDemandServiceReq&>(request).serviceName() == "late") {
      (void)waitOver.wait_for(idxtest::kEventBound);
    }
    return request.Clone();
  });
  auto late = Message("late");
  std::shared_ptr<CNMessageBase> kept = reply;
  CJxNetwork::SetTimeoutUnitMs(20);
  const CZoError error = client.Submit(late, reply);
  CJxNetwork::SetTimeoutUnitMs(kUnitMs);
  gaveUp.set_value();
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), ETIMEDOUT);
  EXPECT_NE(error.AsString().find("Failed to receive ACK XML object from MA. Error["),
            std::string::npos);
  EXPECT_EQ(reply, kept);  // left as it was
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(m_log->Contains("Failed to receive ACK XML object from MA Error["));
  auto next = Message("next");
  ASSERT_OK(client.Submit(next, reply));
  EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName(), "next");
  EXPECT_EQ(m_launcher->RequestCount(), 2u);
}

TEST_F(IdxServerClientTest, LookupFailuresLeaveTheClientUnconnected) {
  m_server->Answer(Id::kSetIdxSrvrForDbReq, Xml(App::SetIdxSrvrForDbResp()));
  IdxServerClient client(21);
  std::shared_ptr<CNMessageBase> reply;
  auto message = Message("x");
  CZoError error = client.Submit(message, reply);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  EXPECT_NE(error.AsString().find("Failed to get MA Name for subclient Id [21]"),
            std::string::npos);
  EXPECT_NE(error.AsString().find("Unable to fetch index server for DB[" + m_guid + "]"),
            std::string::npos);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(m_launcher->RequestCount(), 0u);

  IdxServerClient unknown(999);  // no backup set: an empty GUID is refused by the cache
  error = unknown.Submit(message, reply);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);

  m_launcher->SetScriptFor(1, FakeLauncher::Script::kRefuse, 5, "no");
  App::SetIdxSrvrForDbResp good;
  App::IdxSrvrClientInfo& node = good.mutableNodes().appendNew();
  node.setHostName("127.0.0.1");
  node.setClientName("ma1");
  m_server->Answer(Id::kSetIdxSrvrForDbReq, Xml(good));
  error = client.Submit(message, reply);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), CJxNetwork::kPeerRefusedCode);
  EXPECT_NE(error.AsString().find("Failed to establish session to MA ["), std::string::npos);
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(IdxServerClientTest, PlaybackRequestAsThePeerDecodesIt) {
  struct Case {
    int optionValue;
    bool perSubclient;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{0, false}}) {
    SCOPED_TRACE(c.optionValue);
    Indexing::AppGetSubclientIndexConfig answer;
    answer.mutableBackupsetConfigs().appendNew().setOptionValue(c.optionValue);
    m_server->Answer(Id::kAppGetSubclientIndexConfig, Xml(answer));
    IdxServerClient client(21);
    const size_t before = Service() ? Service()->ReceivedCount() : 0;
    ASSERT_OK(client.SendReqToTriggerPlayback(-5, "BSET", "PERSC",
                                              MangleHostName("127.0.0.1", "ma1", 1, 0)));
    EXPECT_FALSE(client.IsConnected());
    FakeService* service =
        m_launcher->Instance("GUID-IndexServer-" + std::to_string(m_launcher->InstanceCount()));
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(idxtest::WaitFor([&] { return service->ReceivedCount() != before; }));
    const auto received = service->Received();
    ASSERT_GT(received.size(), before);
    ASSERT_EQ(received.back()->getTag(), databrowse::BrowseRequest::kTag);
    auto& browse = static_cast<databrowse::BrowseRequest&>(*received.back());
    const std::string expected = c.perSubclient ? "PERSC" : "BSET";
    EXPECT_EQ(browse.operation(), 27);
    EXPECT_EQ(browse.operationDb().databaseGuid(), expected);
    EXPECT_EQ(browse.entity().subclientId(), -5);
    ASSERT_EQ(browse.paths().size(), 1u);
    EXPECT_EQ(browse.paths()[0].path(), "");
    EXPECT_TRUE(browse.paths()[0].hasPath());
    EXPECT_EQ(browse.options().option4(), 1);
    EXPECT_NE(browse.timeInfo().time(), 0);
    databrowse::IndexDBInfo& target = browse.targets().target().indexDb();
    EXPECT_EQ(target.backupsetGuid(), "BSET");
    EXPECT_EQ(target.database().databaseGuid(), expected);
    Indexing::AppGetSubclientIndexConfig asked;
    ASSERT_EQ(asked.unserialize(m_server->RequestsFor(Id::kAppGetSubclientIndexConfig).back().xml),
              0);
    EXPECT_EQ(asked.backupsetConfigs()[0].backupsetGUID(), "BSET");
  }
}

TEST_F(IdxServerClientTest, PlaybackStoredProcedureFailureTouchesNoSession) {
  m_server->AnswerStatus(Id::kAppGetSubclientIndexConfig, 1);
  IdxServerClient client(21);
  EXPECT_TRUE(client.SendReqToTriggerPlayback(21, "BSET", "PERSC", "node").IsError());
  EXPECT_EQ(m_launcher->RequestCount(), 0u);
}

}  // namespace
