/*
 * Checks how the launch helpers build launch requests for the index server and the log manager,
 * send them to a fake launcher, and open a session to the launched service. FormLaunchIdxSrvrReq
 * is checked on its own. The fixture tests call GetIdxSrvrSession or GetLMSession, then read back
 * the requests and power checks that FakeLauncher recorded. Each fixture test gets a fresh
 * launcher that offers both services, and runs with the network time-out unit set to kUnitMs until
 * TearDown clears it. Refusals and power statuses are scripted on the launcher before each call.
 */
#include "comm/IdxServerLaunch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXMMCloudVMInfo.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

using I2::Utils::FormLaunchIdxSrvrReq;
using I2::Utils::GetIdxSrvrSession;
using I2::Utils::GetLMSession;
using idxtest::FakeLauncher;

// A second of every network time-out lasts 2 s here, so that the shortest
// waits of exchanges that succeed, the launcher's answers to launches and
// power checks, last the event bound: a busy machine makes a test slower,
// never failing.
constexpr unsigned long kUnitMs = idxtest::UnitLastingTheEventBound(
    std::min(JXOnDemandSvcClient::kTimeoutSec, JXMMCloudVMInfo::kTimeoutSec));
// The wait for an answer that comes: the event bound, which only a lost
// answer reaches.
constexpr int kAnswerSec = idxtest::SecondsLastingTheEventBound(kUnitMs);

// Parses the owner text carried in a launch request. A parse failure is reported with the raw
// text, but the possibly half-filled owner is still returned, so the checks on its fields go on
// and show what did parse.
Indexing::IdxServerToDbOwner Owner(const CNSession::LaunchOnDemandServiceReq& request) {
  Indexing::IdxServerToDbOwner owner;
  EXPECT_EQ(owner.unserialize(request.ownerInfo()), 0) << request.ownerInfo();
  return owner;
}

TEST(IdxServerLaunchRequest, FieldsInTestAndNormalMode) {
  for (bool test : {true, false}) {
    SCOPED_TRACE(test);
    CNSession::LaunchOnDemandServiceReq request;
    // The same arguments are used in both passes; only the last flag changes. So any difference
    // between the passes, the "Test" suffix on the service name and the tab-separated "-test"
    // after the engine option, comes from that flag alone.
    FormLaunchIdxSrvrReq("db1", App::IDX_DB_ENGINE_LUCENE, "h*ma*1*0", request, 1, test);
    EXPECT_EQ(request.hostName(), "h*ma*1*0");
    EXPECT_EQ(request.serviceName(), test ? "IndexServerTest" : "IndexServer");
    EXPECT_EQ(request.commandLine(), test ? "-dbEngineType 2\t-test" : "-dbEngineType 2");
    EXPECT_EQ(request.mode(), 1);
    const Indexing::IdxServerToDbOwner owner = Owner(request);
    EXPECT_EQ(owner.databaseName(), "db1");
    EXPECT_EQ(owner.ownerFlag(), 1);
    EXPECT_EQ(owner.engineType(), 2);
    // The count of 3 shows that the owner holds exactly the three fields checked above and nothing
    // more.
    EXPECT_EQ(owner.fieldCount(), 3u);  // field 2 is never set
  }
}

class IdxServerLaunchTest : public idxtest::PlatformTest {
 protected:
  // The base set-up runs first, then the time-out unit is stretched, and only then are the clock
  // and the launcher built. Every exchange made in the test, including the launcher's own,
  // therefore uses the stretched unit.
  void SetUp() override {
    PlatformTest::SetUp();
    // The unit is process-wide, so TearDown sets it back to 0; otherwise later tests would keep
    // the stretched unit.
    CJxNetwork::SetTimeoutUnitMs(kUnitMs);
    m_clock = std::make_unique<idxtest::ManualClock>();
    m_launcher = std::make_unique<FakeLauncher>();
    // Both services are registered with the same flag, so either helper can be served by one
    // launcher.
    m_launcher->AddService("IndexServer", true);
    m_launcher->AddService("LogManager", true);
  }
  // Objects are released in the reverse order of SetUp, and the unit is reset before the base
  // tear-down.
  void TearDown() override {
    m_launcher.reset();
    m_clock.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
  std::unique_ptr<idxtest::ManualClock> m_clock;
  std::unique_ptr<FakeLauncher> m_launcher;
};

TEST_F(IdxServerLaunchTest, OneOffSessionReachesTheLaunchedIndexServer) {
  const std::string node = MangleHostName("127.0.0.1", "ma1", 1, 0);
  CJxNetwork session;
  // Goes through the whole path: the launch request is sent to the fake launcher, the service is
  // launched, and a session is opened to the new instance.
  ASSERT_OK(GetIdxSrvrSession("db1", App::IDX_DB_ENGINE_LUCENE, node, session));
  ASSERT_EQ(m_launcher->RequestCount(), 1u);
  const CNSession::LaunchOnDemandServiceReq request = m_launcher->Requests()[0];
  EXPECT_EQ(request.hostName(), node);
  EXPECT_EQ(request.serviceName(), "IndexServer");
  EXPECT_EQ(request.commandLine(), "-dbEngineType 2");
  EXPECT_EQ(request.mode(), 1);
  EXPECT_EQ(Owner(request).databaseName(), "db1");
  bool failed = false;
  // Any record will do as traffic here. The launch request just read back is sent over the new
  // session and an answer is awaited, which proves the session reaches a listening service and not
  // only that a connection was made.
  ASSERT_OK(session.SendXMLMessage(request, 0, kAnswerSec, failed));
  CNMessageBase* reply = nullptr;
  // The received record is allocated by the call and belongs to the caller, hence the delete.
  ASSERT_OK(session.ReceiveXMLMessage(nullptr, reply, nullptr, 0, kAnswerSec, failed));
  delete reply;
  // A launch that succeeds the first time never leads to a power check.
  EXPECT_TRUE(m_launcher->PowerRequests().empty());
}

TEST_F(IdxServerLaunchTest, FailedLaunchAndPowerManagedNodes) {
  struct Case {
    const char* name;
    std::string node;
    std::vector<int> powerStatuses;
    size_t submits;
    size_t powerChecks;
    bool success;
    bool mangledLog;
  };
  // The default node passes the two numbers 1 and 0 to MangleHostName. The last two cases change
  // these inputs to reach the branch where no power check is made.
  const std::string node = MangleHostName("127.0.0.1", "ma1", 1, 0);
  const Case cases[] = {
      {"not power managed", node, {0}, 1, 1, false, false},
      {"comes up", node, {346, 0}, 2, 2, true, false},
      {"stays down", node, {346, 346, 346, 346}, 1, 4, false, false},
      {"no client name", "127.0.0.1", {}, 1, 0, false, true},
      {"first number 0", MangleHostName("127.0.0.1", "ma1", 0, 0), {}, 1, 0, false, true},
  };
  // All cases share one launcher, so requests and power checks are counted as differences from the
  // totals recorded before each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t submitsBefore = m_launcher->RequestCount();
    const size_t checksBefore = m_launcher->PowerRequests().size();
    // Every case has the first launch refused. The power statuses that follow decide what happens
    // next. With {0}, one check ends the call. With {346, 0}, a second launch is made and
    // succeeds. With four 346s, four checks are made and no relaunch. With no status, no check is
    // made.
    m_launcher->SetScriptFor(1, FakeLauncher::Script::kRefuse, 5, "machine is off");
    m_launcher->ScriptPowerStatuses(c.powerStatuses);
    // The log is cleared per case so that the count of the mangled-hostname line applies to this
    // case alone.
    m_log->Clear();
    CJxNetwork session;
    const CZoError error = GetIdxSrvrSession("db1", App::IDX_DB_ENGINE_LUCENE, c.node, session);
    EXPECT_EQ(m_launcher->RequestCount() - submitsBefore, c.submits);
    EXPECT_EQ(m_launcher->PowerRequests().size() - checksBefore, c.powerChecks);
    EXPECT_EQ(error.IsError(), !c.success) << error.AsString();
    EXPECT_EQ(session.IsConnected(), c.success);
    if (!c.success) {
      // The first launch's error, as it came.
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), CJxNetwork::kPeerRefusedCode);
      EXPECT_EQ(error.AsString().find("GetIdxSrvrSession"), std::string::npos);
    }
    EXPECT_EQ(m_log->Count("Mangled hostname is not set for mediaAgent"), c.mangledLog ? 1u : 0u);
  }
}

// This is the other branch of the previous test. The first launch is refused, the status goes from
// 346 to 0, and the second launch is refused too.
TEST_F(IdxServerLaunchTest, SecondLaunchFailureCarriesTheCallersLocation) {
  m_launcher->SetScriptFor(2, FakeLauncher::Script::kRefuse, 5, "machine is off");
  m_launcher->ScriptPowerStatuses({346, 0});
  CJxNetwork session;
  const CZoError error = GetIdxSrvrSession("db1", App::IDX_DB_ENGINE_LUCENE,
                                           MangleHostName("127.0.0.1", "ma1", 1, 0), session);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), CJxNetwork::kPeerRefusedCode);
  // Only a failure of the relaunch gets the caller's location added: the function name and
  // DbToIdxSrvrCache.cc. The earlier test shows that a first-launch failure has neither.
  EXPECT_NE(error.AsString().find("GetIdxSrvrSession"), std::string::npos);
  EXPECT_NE(error.AsString().find("DbToIdxSrvrCache.cc"), std::string::npos);
}

TEST_F(IdxServerLaunchTest, FailedAttachIsNotRetried) {
  const std::string node = MangleHostName("127.0.0.1", "ma1", 1, 0);
  CJxNetwork session;
  ASSERT_OK(GetIdxSrvrSession("db1", App::IDX_DB_ENGINE_LUCENE, node, session));
  // The instance name comes from FakeLauncher's own naming for the first IndexServer it launches.
  idxtest::FakeService* instance = m_launcher->Instance("GUID-IndexServer-1");
  ASSERT_NE(instance, nullptr);
  instance->Close();  // still registered, no longer listening
  // The second call makes a second launch request, and the launcher hands back the registered but
  // closed instance. The attach then fails, and the request count stays at 2, so nothing was
  // relaunched.
  const CZoError error = GetIdxSrvrSession("db1", App::IDX_DB_ENGINE_LUCENE, node, session);
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(m_launcher->RequestCount(), 2u);
  EXPECT_FALSE(session.IsConnected());
}

TEST_F(IdxServerLaunchTest, LogManagerRequestCarriesHostAndServiceOnly) {
  CJxNetwork session;
  ASSERT_OK(GetLMSession("127.0.0.1", session));
  ASSERT_EQ(m_launcher->RequestCount(), 1u);
  const CNSession::LaunchOnDemandServiceReq request = m_launcher->Requests()[0];
  EXPECT_EQ(request.serviceName(), "LogManager");
  EXPECT_EQ(request.hostName(), "127.0.0.1");
  // The log-manager request carries two fields, only the host and the service name, with no owner
  // or command line as the index-server request has.
  EXPECT_EQ(request.fieldCount(), 2u);
  EXPECT_TRUE(session.IsConnected());
}

}  // namespace
