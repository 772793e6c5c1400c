#include "Utils/PowerManagedVM.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/jobmgr/JXJobClient.h"
#include "platform/jobmgr/JobManagerFormat.h"
#include "platform/net/CJxNetwork.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/FakeJobManager.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::Utils::IsPowerManagedVMOnline;

class PowerManagedVMTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(20);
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
    idxtest::ManualClock clock;
    m_launcher->ScriptPowerStatuses(c.statuses);
    const size_t before = m_launcher->PowerRequests().size();
    m_log->Clear();
    bool powerManaged = !c.powerManaged;
    EXPECT_EQ(IsPowerManagedVMOnline("ma1", powerManaged, 3, -1, nullptr), c.online);
    EXPECT_EQ(powerManaged, c.powerManaged);
    EXPECT_EQ(m_launcher->PowerRequests().size() - before, c.checks);
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned long>(c.waits, 300000));
    EXPECT_EQ(m_log->Count("Media agent [ma1] is power managed VM. Wait for it to power on."),
              c.statuses[0] == 346 ? (c.online ? 1u : c.checks) : 0u);
  }
  EXPECT_EQ(m_log->Count("Failed to check power managed VM for machine [ma1], return code [5]"),
            1u);
}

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
  idxtest::FakeCentralServer server;
  idxtest::FakeJobManager jobs(server);
  for (const std::vector<int>& statuses :
       {std::vector<int>{346, 346, 0}, std::vector<int>{346, -5}}) {
    jobs.ClearCalls();
    JXJobClient client;
    ASSERT_TRUE(client.init("127.0.0.1", 42, static_cast<JXS_PLATFORMTYPE>(1)));
    m_launcher->ScriptPowerStatuses(statuses);
    bool powerManaged = false;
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
