/*
 * Checks the job-manager helpers against a FakeJobManager served through a FakeCentralServer,
 * reading back every call each helper makes. ExecuteJobMgrSP first initialises a job client and
 * then sends the request as XML, and the caller owns whatever reply comes back. QuitFlagChecker_t
 * asks a job controller for the quit flag at most once per 60 seconds of a manual clock, unless a
 * local flag already says stop. The pending-cause, job-client and backup-failure helpers are
 * checked for the calls they send, their order and fields, and what happens when the job manager
 * refuses or no central-server host is set.
 */
#include "comm/JobMgrHelpers.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/jobmgr/JXJobClient.h"
#include "platform/jobmgr/JXJobCtrlClient.h"
#include "platform/net/App_ExecuteSP.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/CommonRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/FakeJobManager.h"
#include "tests/support/PlatformTest.h"

namespace {

using idxtest::FakeCentralServer;
using idxtest::FakeJobManager;

class JobMgrHelpersTest : public idxtest::PlatformTest {
 protected:
  // The clock is created before the servers, and the job manager is built on the central server it
  // answers through. TearDown releases them in reverse order.
  void SetUp() override {
    PlatformTest::SetUp();
    m_clock = std::make_unique<idxtest::ManualClock>();
    m_server = std::make_unique<FakeCentralServer>();
    FakeCentralServer::SetClientTimeouts();
    m_jobs = std::make_unique<FakeJobManager>(*m_server);
  }
  void TearDown() override {
    m_jobs.reset();
    m_server.reset();
    m_clock.reset();
    PlatformTest::TearDown();
  }

  // Removes the central-server host setting, so that a helper cannot find the job manager. The
  // test requires delRegField to return non-zero.
  static void ForgetCentralServerHost() {
    JXPlatformInfo store;
    ASSERT_NE(store.delRegField(App_ExecuteSP::kSection, App_ExecuteSP::kHostKey), 0);
  }

  std::unique_ptr<idxtest::ManualClock> m_clock;
  std::unique_ptr<FakeCentralServer> m_server;
  std::unique_ptr<FakeJobManager> m_jobs;
};

// ---- ExecuteJobMgrSP ---------------------------------------------------------------------------

TEST_F(JobMgrHelpersTest, ExecuteJobMgrSPHandsBackTheReplyOfTheExpectedClass) {
  App::GenericResp answer;
  answer.setErrorCode(4);
  m_jobs->ReplyWith(answer);
  Indexing::GetIndexMigrationsForJobReq request;
  request.setJobId(55);
  CNMessageBase* reply = nullptr;
  ASSERT_OK(I2::Utils::ExecuteJobMgrSP(App::GenericResp::kTag, request, reply));
  // The callee allocates the reply, so it is wrapped before any ASSERT can return early and leak
  // it.
  std::unique_ptr<CNMessageBase> owned(reply);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(*reply, answer);

  const auto inits = m_jobs->CallsOf<JobMgr::ClientInit>();
  ASSERT_EQ(inits.size(), 1u);
  // The helper initialises its client for the local host, platform type 2 and job id 0, before the
  // XML request.
  EXPECT_EQ(inits[0].host(), "127.0.0.1");
  EXPECT_EQ(inits[0].platformType(), 2);
  EXPECT_EQ(inits[0].jobId(), 0);
  const auto calls = m_jobs->CallsOf<JobMgr::ProcessXmlReq>();
  ASSERT_EQ(calls.size(), 1u);
  // The request goes inside a ProcessXmlReq as its tag plus its XML, and is parsed back here to
  // prove it is intact.
  EXPECT_EQ(calls[0].requestTag(), Indexing::GetIndexMigrationsForJobReq::kTag);
  Indexing::GetIndexMigrationsForJobReq sent;
  ASSERT_EQ(sent.unserialize(calls[0].requestXml()), 0);
  EXPECT_EQ(sent, request);
}

TEST_F(JobMgrHelpersTest, ExecuteJobMgrSPRefusesAReplyOfAnotherClass) {
  Common::Ack other;
  m_jobs->ReplyWith(other);
  Indexing::GetIndexMigrationsForJobReq request;
  CNMessageBase* reply = nullptr;
  const CZoError error = I2::Utils::ExecuteJobMgrSP(App::GenericResp::kTag, request, reply);
  std::unique_ptr<CNMessageBase> owned(reply);  // the caller deletes it either way
  std::string xml;
  ASSERT_EQ(other.serialize(xml, false), 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  // The refusal text quotes the unexpected record's XML, built here by the same serialise call.
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Received unexpected response [" + xml + "] from Job Manager");
  ASSERT_NE(reply, nullptr);
  // Even on this error the reply pointer is set to the Ack that arrived, so ownership passes to
  // the caller on both outcomes.
  EXPECT_EQ(reply->getTag(), Common::Ack::kTag);
}

TEST_F(JobMgrHelpersTest, ExecuteJobMgrSPFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeJobManager&)> script;
    const char* message;
  } cases[] = {
      // Ran, but no reply record: nothing to hand back.
      {"no reply", [](FakeJobManager& jobs) { jobs.ReplyNothing(); },
       "Unable to process XML request by Job Manager."},
      {"request refused", [](FakeJobManager& jobs) { jobs.Refuse(JobMgr::ProcessXmlReq::kTag); },
       "Unable to process XML request by Job Manager."},
      {"request lost", [](FakeJobManager& jobs) { jobs.Break(JobMgr::ProcessXmlReq::kTag); },
       "Unable to process XML request by Job Manager."},
      {"init refused", [](FakeJobManager& jobs) { jobs.Refuse(JobMgr::ClientInit::kTag); },
       "Unable to initialize with Job Manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh job manager per case keeps one case's refusal from carrying into the next.
    m_jobs = std::make_unique<FakeJobManager>(*m_server);
    c.script(*m_jobs);
    Common::Ack request;
    CNMessageBase* reply = nullptr;
    const CZoError error = I2::Utils::ExecuteJobMgrSP(Common::Ack::kTag, request, reply);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), c.message);
    // In every failure below, the reply pointer stays null and there is nothing to free.
    EXPECT_EQ(reply, nullptr);
  }

  ForgetCentralServerHost();
  // Calls are cleared first, so an empty list afterwards shows the missing host stopped the helper
  // before any job-manager call, the init included.
  m_jobs->ClearCalls();
  Common::Ack request;
  CNMessageBase* reply = nullptr;
  EXPECT_EQ(FXErrorUtil::GetMessage(I2::Utils::ExecuteJobMgrSP(Common::Ack::kTag, request, reply)),
            "Unable to get Korvaner name");
  EXPECT_TRUE(m_jobs->Calls().empty());
}

// ---- ShouldQuit --------------------------------------------------------------------------------

class QuitFlagTest : public JobMgrHelpersTest {
 protected:
  void SetUp() override {
    JobMgrHelpersTest::SetUp();
    // The controller is set up for job 9 and platform type 2, and job 9 shows up in every
    // CheckQuitFlag call.
    ASSERT_TRUE(m_ctrl.init("127.0.0.1", 9, static_cast<JXS_PLATFORMTYPE>(2)));
    // The checker starts with no local flag, this controller, and the current wall time as its
    // last check, so the 60-second wait counts from set-up.
    m_checker = {nullptr, &m_ctrl, Now()};
  }
  // The wall time follows m_clock, so the tests move time by advancing the manual clock.
  static time_t Now() { return ZoClock::WallSeconds(); }
  size_t Polls() const { return m_jobs->CallsOf<JobMgr::CheckQuitFlag>().size(); }

  JXJobCtrlClient m_ctrl;
  I2::Utils::QuitFlagChecker_t m_checker{};
};

TEST_F(QuitFlagTest, ControllerIsAskedOnlyAfterMoreThan60Seconds) {
  m_jobs->SetQuitFlag(true);
  // Exactly 60 s after the last check is not enough. The quit flag is true on the controller, yet
  // no poll is made and the answer is false.
  m_clock->AdvanceMs(60'000);
  EXPECT_FALSE(m_checker.ShouldQuit());
  EXPECT_EQ(Polls(), 0u);

  m_clock->AdvanceMs(1'000);
  // At 61 s one poll is made, and its true answer is returned.
  EXPECT_TRUE(m_checker.ShouldQuit());
  EXPECT_EQ(Polls(), 1u);
  // lastCheck is moved to the time of this poll, so the next 60 s are counted from here.
  EXPECT_EQ(m_checker.lastCheck, Now());
  EXPECT_EQ(m_jobs->CallsOf<JobMgr::CheckQuitFlag>()[0].jobId(), 9);

  // The time was stored before the answer: no new poll within 60 s.
  m_clock->AdvanceMs(60'000);
  // The flag is still true, but another 60 s is not more than 60, so the stored time holds the
  // poll back again.
  EXPECT_FALSE(m_checker.ShouldQuit());
  EXPECT_EQ(Polls(), 1u);

  // A false answer is not asked again early either.
  m_jobs->SetQuitFlag(false);
  m_clock->AdvanceMs(1'000);
  EXPECT_FALSE(m_checker.ShouldQuit());
  // At 61 s a second poll is made. Its false answer is returned as is, and the time is stored the
  // same way as after a true answer.
  EXPECT_EQ(Polls(), 2u);
}

TEST_F(QuitFlagTest, LocalFlagWinsWithoutAsking) {
  bool stop = true;
  m_checker.localQuit = &stop;
  m_checker.lastCheck = 0;
  // The local flag is read first and returns true at once, even with lastCheck 0, so no poll is
  // made.
  EXPECT_TRUE(m_checker.ShouldQuit());
  EXPECT_EQ(Polls(), 0u);
  stop = false;
  m_jobs->SetQuitFlag(true);
  // With the local flag false and lastCheck 0, the elapsed time is far over 60 s, so the
  // controller is asked right away.
  EXPECT_TRUE(m_checker.ShouldQuit());  // lastCheck 0: asked at once
  EXPECT_EQ(Polls(), 1u);
}

TEST_F(QuitFlagTest, WithoutControllerNeverStopsAndKeepsLastCheck) {
  m_checker.jobCtrl = nullptr;
  m_checker.lastCheck = 5;
  // With no controller there is nothing to ask. The answer is false, and lastCheck keeps its old
  // value of 5.
  EXPECT_FALSE(m_checker.ShouldQuit());
  EXPECT_EQ(m_checker.lastCheck, 5);
}

// A clock that went back behind the last check must not keep a job from
// being stopped until it catches up.
TEST_F(QuitFlagTest, ClockSteppedBackPollsAtOnce) {
  m_jobs->SetQuitFlag(true);
  // lastCheck is set an hour ahead of the clock, so the elapsed time is negative.
  m_checker.lastCheck = Now() + 3600;
  // A negative elapsed time leads to an immediate poll, and lastCheck is reset to now.
  EXPECT_TRUE(m_checker.ShouldQuit());
  EXPECT_EQ(Polls(), 1u);
  EXPECT_EQ(m_checker.lastCheck, Now());
  // Once lastCheck is reset, the usual 60-second wait applies again.
  EXPECT_FALSE(m_checker.ShouldQuit());
  EXPECT_EQ(Polls(), 1u);
}

// ---- Pending causes ----------------------------------------------------------------------------

TEST_F(JobMgrHelpersTest, PendingCauseMessageTypes) {
  struct Case {
    bool withTexts;
    int platformType;
    int64_t messageType;
  } cases[] = {{false, 2, 150}, {false, 1, 300}, {false, 3, 300}, {true, 2, 150}, {true, 1, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.withTexts) + "/" + std::to_string(c.platformType));
    // Calls are cleared per case, so each case must make exactly one init and one SetPendingCause
    // call of its own.
    m_jobs->ClearCalls();
    const bool taken = c.withTexts
                           ? I2::Utils::StrParamsSetPendingCause(41, c.platformType, 808, {})
                           : I2::Utils::NoParamSetPendingCause(41, c.platformType, 808);
    EXPECT_TRUE(taken);
    const auto inits = m_jobs->CallsOf<JobMgr::ClientInit>();
    ASSERT_EQ(inits.size(), 1u);
    // Each helper initialises its own job client for the given job id and platform type before
    // sending the cause.
    EXPECT_EQ(inits[0].jobId(), 41);
    EXPECT_EQ(inits[0].platformType(), c.platformType);
    const auto causes = m_jobs->CallsOf<JobMgr::SetPendingCause>();
    ASSERT_EQ(causes.size(), 1u);
    const JobMgr::SetPendingCause& cause = causes[0];
    EXPECT_EQ(cause.cause(), 808);
    EXPECT_EQ(cause.messageType(), c.messageType);
    EXPECT_TRUE(cause.ids().empty());
    EXPECT_TRUE(cause.arguments().empty());
    // Every numeric field of the cause except the cause and message type stays 0.
    for (int64_t value :
         {cause.flagA(), cause.valueA(), cause.valueB(), cause.valueC(), cause.flagB(),
          cause.alertColorLevel(), cause.pendingCauseFlags(), cause.valueD(), cause.valueE()}) {
      EXPECT_EQ(value, 0);
    }
  }
}

TEST_F(JobMgrHelpersTest, PendingCauseTextsAreAddedInListOrder) {
  ASSERT_TRUE(I2::Utils::StrParamsSetPendingCause(41, 2, 9, {"first", "second"}));
  const auto causes = m_jobs->CallsOf<JobMgr::SetPendingCause>();
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0].arguments(), (std::vector<std::string>{"first", "second"}));
  // Each text keeps its place in the list, and each is sent with argument type 11.
  EXPECT_EQ(causes[0].argumentTypes(), (std::vector<uint32_t>{11, 11}));
}

TEST_F(JobMgrHelpersTest, PendingCauseRefusals) {
  m_jobs->Refuse(JobMgr::SetPendingCause::kTag);
  // A refused SetPendingCause is reported as false by both helpers.
  EXPECT_FALSE(I2::Utils::NoParamSetPendingCause(41, 2, 9));
  EXPECT_FALSE(I2::Utils::StrParamsSetPendingCause(41, 2, 9, {"x"}));

  m_jobs->Refuse(JobMgr::ClientInit::kTag);
  // With init refused, no job client is handed out.
  EXPECT_EQ(GetJobClientObject(41, 2), nullptr);
  m_jobs->ClearCalls();
  EXPECT_FALSE(I2::Utils::NoParamSetPendingCause(41, 2, 9));
  // A failed init stops the helper before the cause is sent.
  EXPECT_TRUE(m_jobs->CallsOf<JobMgr::SetPendingCause>().empty());

  // Without a central-server host the job manager is not contacted.
  m_jobs->Refuse(JobMgr::ClientInit::kTag, false);
  ForgetCentralServerHost();
  m_jobs->ClearCalls();
  EXPECT_FALSE(I2::Utils::NoParamSetPendingCause(41, 2, 9));
  EXPECT_FALSE(I2::Utils::StrParamsSetPendingCause(41, 2, 9, {"x"}));
  // With no host, not even a client object is made, and the call list stays empty.
  EXPECT_EQ(GetJobClientObject(41, 2), nullptr);
  EXPECT_TRUE(m_jobs->Calls().empty());
}

TEST_F(JobMgrHelpersTest, JobClientObjectIsInitialisedForTheJob) {
  // The caller owns the returned client, and the job id -2 is passed through to the init as given.
  std::unique_ptr<JXJobClient> client(GetJobClientObject(-2, 5));
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->isInitialized());
  const auto inits = m_jobs->CallsOf<JobMgr::ClientInit>();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].jobId(), -2);
  EXPECT_EQ(inits[0].platformType(), 5);
}

// ---- Indexing failure of a backup job
// ------------------------------------------------------------

TEST_F(JobMgrHelpersTest, HardIndexingFailureUpdatesTheJobAndNeverCompletesIt) {
  ASSERT_OK(I2::Utils::SetHardIndexingFailure(77));
  const auto inits = m_jobs->CallsOf<JobMgr::ClientInit>();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].jobId(), 77);
  // The init for an indexing failure carries the job id, backup value 1, platform type 2, backup
  // flag 0 and no backup text.
  EXPECT_EQ(inits[0].backupValue(), 1);
  EXPECT_EQ(inits[0].platformType(), 2);
  EXPECT_EQ(inits[0].backupFlag(), 0);
  EXPECT_FALSE(inits[0].hasBackupText());
  const auto updates = m_jobs->CallsOf<JobMgr::UpdateInfo>();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].indexingFailure(), 1);
  EXPECT_EQ(updates[0].hardFailure(), 1);
  EXPECT_EQ(updates[0].updateFlag(), 1);
  // Only the update is sent, and no Complete.
  EXPECT_TRUE(m_jobs->CallsOf<JobMgr::Complete>().empty());
}

TEST_F(JobMgrHelpersTest, BackupJobFailureCompletesTheJobAsFailed) {
  ASSERT_OK(I2::Utils::SetBackupJobFailure(78));
  const auto calls = m_jobs->Calls();
  // The calls come in a fixed order: init, then update, then Complete.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].tag, JobMgr::UpdateInfo::kTag);
  ASSERT_EQ(calls[2].tag, JobMgr::Complete::kTag);
  // The recorded request is cast to its class, because its tag was checked just above.
  const auto& complete = static_cast<const JobMgr::Complete&>(*calls[2].request);
  EXPECT_EQ(complete.jobId(), 78);
  EXPECT_EQ(complete.status(), 2);
  EXPECT_EQ(complete.statusFor(), 2);
  EXPECT_EQ(complete.value(), 0);
  EXPECT_EQ(complete.pendingCause(), 0);
  // What the job manager answers to the completion changes nothing.
  m_jobs->Refuse(JobMgr::Complete::kTag);
  EXPECT_OK(I2::Utils::SetBackupJobFailure(78));
}

TEST_F(JobMgrHelpersTest, BackupJobFailureThatCannotUpdateDoesNotComplete) {
  struct Case {
    const char* name;
    uint32_t refused;
    const char* message;
  } cases[] = {
      {"update refused", JobMgr::UpdateInfo::kTag, "cannot update job manager info"},
      {"init refused", JobMgr::ClientInit::kTag,
       "job object init failed (Korvaner=127.0.0.1, jobId=18446744073709551615)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_jobs = std::make_unique<FakeJobManager>(*m_server);
    m_jobs->Refuse(c.refused);
    for (auto mark : {&I2::Utils::SetBackupJobFailure, &I2::Utils::SetHardIndexingFailure}) {
      // ~0ull is 18446744073709551615, the largest 64-bit value, and it appears in decimal in the
      // init-refused text.
      const CZoError error = mark(~0ull);
      EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
      // Both helpers give the same error number and text for the same refusal.
      EXPECT_EQ(FXErrorUtil::GetMessage(error), c.message);
    }
    // When the update or the init fails, no Complete is ever sent.
    EXPECT_TRUE(m_jobs->CallsOf<JobMgr::Complete>().empty());
  }

  ForgetCentralServerHost();
  const CZoError error = I2::Utils::SetBackupJobFailure(1);
  // This text ends in a newline, which the comparison keeps.
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "cannot obtain Korvaner name\n");
}

}  // namespace
