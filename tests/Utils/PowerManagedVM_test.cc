/*
 * Tests IsPowerManagedVMOnline and the two power-on-and-attach wrappers against a fake launcher, a
 * fake central server and job manager, and a manual clock that records waits in place of sleeping.
 * The launcher plays back scripted power statuses, and each test counts the power requests,
 * recorded sleeps, log lines and job-manager calls a status sequence causes. The fixture shrinks
 * the network timeout unit and builds the launcher and clock for each test, then in teardown
 * releases them in reverse order and restores the unit to 0 before the base teardown.
 */
#include "Utils/PowerManagedVM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/jobmgr/JXJobClient.h"
#include "platform/jobmgr/JobManagerFormat.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/JXMMCloudVMInfo.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/FakeJobManager.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

using I2::Utils::IsPowerManagedVMOnline;

class PowerManagedVMTest : public idxtest::PlatformTest {
 protected:
  // The base setup must run before the timeout unit is changed and the fakes are built on top of
  // it.
  void SetUp() override {
    PlatformTest::SetUp();
    // Every launch, attach and power check here is answered (the waits for a
    // machine to come up follow the manual clock): the shortest of their
    // waits lasts the event bound.
    CJxNetwork::SetTimeoutUnitMs(idxtest::UnitLastingTheEventBound(
        std::min(JXOnDemandSvcClient::kTimeoutSec, JXMMCloudVMInfo::kTimeoutSec)));
    m_clock = std::make_unique<idxtest::ManualClock>();
    m_launcher = std::make_unique<idxtest::FakeLauncher>();
  }
  void TearDown() override {
    m_launcher.reset();
    m_clock.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
  std::unique_ptr<idxtest::ManualClock> m_clock;
  std::unique_ptr<idxtest::FakeLauncher> m_launcher;
};

TEST_F(PowerManagedVMTest, StatusSequences) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // -N: the platform check fails with N
    bool online;
    bool powerManaged;
    size_t checks;
    size_t waits;
  };
  const Case cases[] = {
      {"online at once", {0}, true, false, 1, 0},
      {"up after one wait", {346, 0}, true, true, 2, 1},
      {"never up", {346, 346, 346, 346}, false, true, 4, 3},
      {"offline", {66503}, false, false, 1, 0},
      {"check fails after a wait", {346, -5}, true, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sleeps() is read from this clock, which is built for each row, so the expected waits count
    // only this row.
    idxtest::ManualClock clock;
    m_launcher->ScriptPowerStatuses(c.statuses);
    // The launcher lives for the whole test and its request list keeps growing, so each row counts
    // only the requests made after this point.
    const size_t before = m_launcher->PowerRequests().size();
    m_log->Clear();
    // Starting from the opposite of the expected value shows that the call writes the flag.
    bool powerManaged = !c.powerManaged;
    // A retry count of 3 allows the first check plus three more, so "never up" makes 4 checks with
    // 3 waits of 300000 each; the row whose check fails with -5 after a wait still reports online.
    EXPECT_EQ(IsPowerManagedVMOnline("ma1", powerManaged, 3, -1, nullptr), c.online);
    EXPECT_EQ(powerManaged, c.powerManaged);
    EXPECT_EQ(m_launcher->PowerRequests().size() - before, c.checks);
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned long>(c.waits, 300000));
    // The wait message is logged once when the machine comes up, once per check when it never
    // does, and not at all when the first status is not 346.
    EXPECT_EQ(m_log->Count("Media agent [ma1] is power managed VM. Wait for it to power on."),
              c.statuses[0] == 346 ? (c.online ? 1u : c.checks) : 0u);
  }
  // The log is cleared at the start of each row, so this count sees only the last row, the one
  // whose check fails.
  EXPECT_EQ(m_log->Count("Failed to check power managed VM for machine [ma1], return code [121]"),
            1u);
}

// With no retries each call makes exactly one check; a job id of -1 gives flags 0x80 and a job id
// of 0 gives 0x81, while the machine name and the operation, option and client-argument fields
// stay fixed.
TEST_F(PowerManagedVMTest, RequestFieldsFollowTheJobId) {
  bool powerManaged = false;
  m_launcher->ScriptPowerStatuses({0, 0, 0});
  EXPECT_TRUE(IsPowerManagedVMOnline("ma1", powerManaged, 0, -1, nullptr));
  EXPECT_TRUE(IsPowerManagedVMOnline("ma1", powerManaged, 0, 0, nullptr));
  EXPECT_TRUE(IsPowerManagedVMOnline("ma1", powerManaged, 0, 7, nullptr));
  const auto requests = m_launcher->PowerRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].flags(), 0x80);
  EXPECT_EQ(requests[0].jobId(), -1);
  EXPECT_EQ(requests[1].flags(), 0x81);
  EXPECT_EQ(requests[2].jobId(), 7);
  EXPECT_EQ(requests[0].machineName(), "ma1");
  EXPECT_EQ(requests[0].operation(), 0);
  EXPECT_EQ(requests[0].option(), 1);
  EXPECT_EQ(requests[0].clientArgument(), 4);
}

// The pending cause shown during the wait is reset on every way out, also
// after a failed check.
TEST_F(PowerManagedVMTest, PendingCauseIsSetOnceAndAlwaysReset) {
  // The client timeouts are set before the fake server exists, so its clients use them from the
  // start.
  idxtest::FakeCentralServer::SetClientTimeouts();
  idxtest::FakeCentralServer server;
  idxtest::FakeJobManager jobs(server);
  // One sequence comes up after two waits and the other fails its check after one wait; both must
  // produce exactly two pending-cause calls.
  for (const std::vector<int>& statuses :
       {std::vector<int>{346, 346, 0}, std::vector<int>{346, -5}}) {
    jobs.ClearCalls();
    JXJobClient client;
    ASSERT_TRUE(client.init("127.0.0.1", 42, static_cast<JXS_PLATFORMTYPE>(1)));
    m_launcher->ScriptPowerStatuses(statuses);
    bool powerManaged = false;
    // Passing a job id and a client sends the pending cause to the job manager: first the cause
    // with message type 300 and the machine name, then 0 to reset it.
    EXPECT_TRUE(IsPowerManagedVMOnline("ma1", powerManaged, 3, 42, &client));
    const auto causes = jobs.CallsOf<JobMgr::SetPendingCause>();
    ASSERT_EQ(causes.size(), 2u);
    EXPECT_EQ(causes[0].cause(), 0x18000060);
    EXPECT_EQ(causes[0].messageType(), 300);
    EXPECT_EQ(causes[0].arguments(), std::vector<std::string>{"ma1"});
    EXPECT_EQ(causes[1].cause(), 0);
  }
}

}  // namespace

namespace {

using I2::Utils::PowerOn_And_AttachToRemoteCommand;
using I2::Utils::PowerOn_And_AttachToRemoteDLL;

// The remote string carries the machine name "ma1" in its second star-separated field, and that is
// the name the failure messages report.
TEST_F(PowerManagedVMTest, AttachWrappers) {
  m_launcher->AddService("libRemote", true);
  m_launcher->AddService("remoteCmd", true);
  const std::string remote = "127.0.0.1*ma1*1*0";
  CJxNetwork network;
  bool attached = false;
  jxsExecuteRemoteDllType dll{"libRemote"};
  // A good first attach returns at once without any power check, and the launch carries the given
  // command line and mode.
  ASSERT_OK(PowerOn_And_AttachToRemoteDLL(&network, dll, remote, "-x", attached, 3));
  EXPECT_TRUE(attached);
  EXPECT_TRUE(m_launcher->PowerRequests().empty());  // no check after a good attach
  EXPECT_EQ(m_launcher->Requests().back().commandLine(), "-x");
  EXPECT_EQ(m_launcher->Requests().back().mode(), 3);

  // The command for job 7 on a machine that stays off: no attach is tried.
  m_launcher->ScriptPowerStatuses({346, 346, 346, 346});
  const size_t launches = m_launcher->RequestCount();
  CNSession::jxsExecuteRemoteCommandType command{"remoteCmd"};
  bool poweredOff = false;
  // With a job id and a machine that stays off, the wrapper fails with errno 22, sets poweredOff
  // and launches nothing.
  CZoError error = PowerOn_And_AttachToRemoteCommand(&network, command, remote, "a", "b", attached,
                                                     poweredOff, 1, 7, nullptr);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_NE(error.AsString().find("Failed to power on the media agent [ma1]"), std::string::npos);
  EXPECT_TRUE(poweredOff);
  EXPECT_EQ(m_launcher->RequestCount(), launches);

  // No job: attach first; a failed attach checks (job id 0: flags 0x81) and retries.
  m_launcher->SetScriptFor(1, idxtest::FakeLauncher::Script::kRefuse, 5, "off");
  m_launcher->ScriptPowerStatuses({346, 0});
  ASSERT_OK(PowerOn_And_AttachToRemoteCommand(&network, command, remote, "a", "b", attached,
                                              poweredOff, 1, 0, nullptr));
  EXPECT_FALSE(poweredOff);
  EXPECT_TRUE(attached);
  EXPECT_EQ(m_launcher->Requests().back().commandLine(), "a\tb");
  EXPECT_EQ(m_launcher->PowerRequests().back().flags(), 0x81);
  EXPECT_EQ(m_launcher->PowerRequests().back().jobId(), 0);

  m_launcher->SetScriptFor(1, idxtest::FakeLauncher::Script::kRefuse, 5, "off");
  m_launcher->ScriptPowerStatuses({66503});
  // After a refused attach, the status that the first test treats as offline makes the DLL wrapper
  // return the power-on failure.
  error = PowerOn_And_AttachToRemoteDLL(&network, dll, remote, "-x", attached, 3);
  EXPECT_NE(error.AsString().find("Failed to power on the media agent [ma1]"), std::string::npos);
}

}  // namespace
