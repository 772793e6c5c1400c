/*
 * Tests KorvaneCallHelper against a FakeCentralServer that scripts stored procedure answers by id,
 * with a ManualClock so cache lifetimes can be checked to the second. The cases cover pass-through
 * operations that send the caller's record whole, and the cloud laptop mode and subclient index
 * answer caches. They also cover audit request building, single-procedure lookups, subclient
 * setters backed by the SQLite settings database, and the process-wide Instance. The answer caches
 * outlive each test, so the fixture prefixes every backup set GUID with the running test's name to
 * keep tests from seeing each other's entries.
 */
#include "comm/KorvaneCallHelper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/KorvaneCallHelperTest.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/SubclientStore.h"
#include "platform/settings/SettingsDb.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

namespace Id = I2::Utils::StoredProcId;
using I2::Utils::KorvaneCallHelper;
using idxtest::FakeCentralServer;

// Serializes a record into the XML text the fake server sends back as an answer; a non-zero
// serialize status fails the calling test but the text is still returned.
std::string Xml(const CNMessageBase& record) {
  std::string text;
  EXPECT_EQ(record.serialize(text, false), 0);
  return text;
}

// The request the fake central server received, decoded as `Record`.
template <typename Record>
Record Decoded(const FakeCentralServer::Request& request) {
  Record record;
  // On a parse failure the raw XML is printed with the failed expectation, and the record is still
  // returned so the test goes on to report its own mismatches.
  EXPECT_EQ(record.unserialize(request.xml), 0) << request.xml;
  return record;
}

// m_helper is a plain member, so it is built when the fixture is constructed, before SetUp creates
// the clock and the server; each test therefore gets a new helper but shares the process-wide
// caches.
class CallHelperTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Time only moves through AdvanceSeconds, which is what lets the tests hit a cache lifetime
    // exactly, for example 3599 s fresh and 3600 s stale.
    m_clock = std::make_unique<idxtest::ManualClock>();
    m_server = std::make_unique<FakeCentralServer>();
    // Called with defaults on every test because CloudModeBadAnswersAreErrors sets its own client
    // timeouts, and the setting is static.
    FakeCentralServer::SetClientTimeouts();
    // The answer caches are process-wide: every test asks about its own
    // backup sets.
    m_prefix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // Released in the reverse order of SetUp, and both before the platform base is torn down.
    m_server.reset();
    m_clock.reset();
    PlatformTest::TearDown();
  }

  // For example Guid("g") inside CloudModeEmptyAnswerMeansDisabled is
  // "CloudModeEmptyAnswerMeansDisabled-g".
  std::string Guid(const std::string& name) const { return m_prefix + "-" + name; }
  // Converts to the clock's milliseconds: AdvanceSeconds(3599) moves it by 3,599,000 ms.
  void AdvanceSeconds(uint64_t seconds) { m_clock->AdvanceMs(seconds * 1000); }
  // Counts the requests the server received for one procedure id, as kept since the server was
  // made or last had ClearRequests called.
  size_t Asked(uint64_t id) const { return m_server->RequestsFor(id).size(); }

  // Builds the reply record for the cloud laptop mode question, with isEnabled set to 1 or 0, as
  // XML.
  static std::string CloudModeAnswer(bool enabled) {
    App::GetIsCloudLaptopEnabledModeResp reply;
    reply.setIsEnabled(enabled ? 1 : 0);
    return Xml(reply);
  }
  // An answer listing (GUID, option value) pairs, in order.
  template <typename Record>
  static std::string ConfigAnswer(const std::vector<std::pair<std::string, int64_t>>& entries) {
    Record record;
    auto list = record.mutableBackupsetConfigs();
    // Entries are appended as given, so duplicates and their order reach the helper unchanged; the
    // list test relies on a repeated GUID.
    for (const auto& entry : entries) {
      auto& config = list.appendNew();
      config.setBackupsetGUID(entry.first);
      config.setOptionValue(entry.second);
    }
    return Xml(record);
  }

  // The object under test; every call reaches the server scripted in m_server.
  KorvaneCallHelper m_helper;
  std::unique_ptr<idxtest::ManualClock> m_clock;
  std::unique_ptr<FakeCentralServer> m_server;
  std::string m_prefix;
};

// ---- Forwarded operations ------------------------------------------------------------------

// Marks a passed-through request so that the test can see it arrived whole.
constexpr uint32_t kMarkSlot = 40;
// Used with kMarkSlot in both setint64 and getint64, so reading the echoed request with the same
// pair returns the mark that was written.
constexpr uint32_t kMarkHash = 0xabcd01;

// One pass-through operation: its display name, the stored procedure id the server must see, and a
// runner that calls it with a marked request.
struct ForwardCase {
  const char* name;
  uint64_t id;
  // Runs the operation with a request marked with `mark`.
  std::function<CZoError(KorvaneCallHelper&, int64_t mark)> run;
};

// Adapts any member of the shape (Request&, Reply&) into the uniform runner; Request and Reply are
// deduced from the member pointer and the reply is discarded.
template <typename Request, typename Reply>
std::function<CZoError(KorvaneCallHelper&, int64_t)> Forward(
    CZoError (KorvaneCallHelper::*operation)(Request&, Reply&)) {
  return [operation](KorvaneCallHelper& helper, int64_t mark) {
    Request request;
    // The mark goes into a field the helper never sets, so finding it in the echoed request shows
    // the caller's record was sent as is rather than rebuilt.
    EXPECT_TRUE(request.setint64(9, kMarkSlot, mark, kMarkHash));
    Reply reply;
    return (helper.*operation)(request, reply);
  };
}

// Built once on first use and shared by both forwarding tests.
const std::vector<ForwardCase>& ForwardCases() {
  static const std::vector<ForwardCase> cases = {
      {"GetArchfileInfoForJobs", Id::kGetArchFileInfoForJobs,
       Forward(&KorvaneCallHelper::GetArchfileInfoForJobs)},
      {"SendFileSystemUsage", Id::kFSBackupSetUsage,
       Forward(&KorvaneCallHelper::SendFileSystemUsage)},
      {"SetIdxReconSuccessStatus", Id::kSetIdxReconSuccessStatus,
       Forward(&KorvaneCallHelper::SetIdxReconSuccessStatus)},
      {"SetIdxReconFailureStatus", Id::kSetIdxReconFailureStatus,
       Forward(&KorvaneCallHelper::SetIdxReconFailureStatus)},
      {"GetAfilesQualifiedForStubbing", Id::kArchFileValidateForStubbing,
       Forward(&KorvaneCallHelper::GetAfilesQualifiedForStubbing)},
      {"GetExchangeCloudInfo", Id::kGetExchangeCloudsReq,
       Forward(&KorvaneCallHelper::GetExchangeCloudInfo)},
      {"SetIdxDbStatistics", Id::kSetIdxDbStatistics,
       Forward(&KorvaneCallHelper::SetIdxDbStatistics)},
      {"SetIdxServerLoadMetrics", Id::kSetIdxServerLoadMetrics,
       Forward(&KorvaneCallHelper::SetIdxServerLoadMetrics)},
      {"GetIndexPruningDetails", Id::kIdxPruningDetailsReq,
       Forward(&KorvaneCallHelper::GetIndexPruningDetails)},
      {"PopulateMbxInfoForPSTImport", Id::kMigratePSTMbxInfo,
       Forward(&KorvaneCallHelper::PopulateMbxInfoForPSTImport)},
      {"GetCloudServerInfo", Id::kGetCloudServerReq,
       Forward(&KorvaneCallHelper::GetCloudServerInfo)},
      {"FetchIdxDbInfo", Id::kGetIndexDBInfo,
       [](KorvaneCallHelper& helper, int64_t mark) {
         // FetchIdxDbInfo takes one record that is both sent and filled in, so it cannot use the
         // two-argument Forward adapter.
         App::GetIndexDBInfo info;
         EXPECT_TRUE(info.setint64(9, kMarkSlot, mark, kMarkHash));
         return helper.FetchIdxDbInfo(info);
       }},
      {"AddIdxDbPlaybackStats", Id::kIndexPlaybackStats,
       Forward(&KorvaneCallHelper::AddIdxDbPlaybackStats)},
      {"SendFileSystemUsageAfterSplit", Id::kUpdateUsageAfterBackupsetSplit,
       Forward(&KorvaneCallHelper::SendFileSystemUsageAfterSplit)},
      {"UpdateCloudLaptopStats", Id::kUpdateCloudLaptopStatsReq,
       Forward(&KorvaneCallHelper::UpdateCloudLaptopStats)},
  };
  return cases;
}

// Each case scripts an empty success for its own id, clears earlier requests, and runs with a new
// mark, so exactly one request with that id and that mark must arrive.
TEST_F(CallHelperTest, EachForwardedOperationRunsItsProcedureWithTheWholeRequest) {
  int64_t mark = 100;
  for (const ForwardCase& c : ForwardCases()) {
    SCOPED_TRACE(c.name);
    m_server->AnswerEmpty(c.id);
    m_server->ClearRequests();
    // Pre-increment gives each case its own mark: the first case sends 101, the second 102, and so
    // on.
    ASSERT_OK(c.run(m_helper, ++mark));
    const auto requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].tag, c.id);
    // The record went out whole, with the field the helper knows nothing of.
    std::shared_ptr<CNMessageBase> decoded =
        CNMessageBase::CreateByTag(static_cast<uint32_t>(c.id));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->unserialize(requests[0].xml), 0);
    EXPECT_EQ(decoded->getint64(kMarkSlot, kMarkHash), mark);
  }
}

TEST_F(CallHelperTest, ForwardedFailuresAreTheGatewaysError) {
  // No procedure is scripted: the central server answers every call with a
  // non-zero status.
  for (const ForwardCase& c : ForwardCases()) {
    SCOPED_TRACE(c.name);
    // The mark is irrelevant here; only the returned error is checked.
    const CZoError error = c.run(m_helper, 1);
    ASSERT_TRUE(error.IsError());
    // Every forwarded operation reports the gateway's errno 22 and message unchanged.
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to execute stored procedure.");
    // Only GetIndexPruningDetails adds its own name to the error chain; for every other case the
    // name must be absent.
    const bool pushed = error.AsString().find("GetIndexPruningDetails") != std::string::npos;
    EXPECT_EQ(pushed, std::string(c.name) == "GetIndexPruningDetails");
  }
}

// The request carries the caller's entry ("asked"), and after success the whole record equals the
// server's answer ("from-server"), so the caller's content is replaced, not merged.
TEST_F(CallHelperTest, FetchIdxDbInfoLeavesTheAnswerInItsRecord) {
  App::GetIndexDBInfo answer;
  answer.mutableIndexDbInfos().appendNew().setBackupSetGUID("from-server");
  m_server->Answer(Id::kGetIndexDBInfo, Xml(answer));
  App::GetIndexDBInfo info;
  info.mutableIndexDbInfos().appendNew().setBackupSetGUID("asked");
  ASSERT_OK(m_helper.FetchIdxDbInfo(info));
  EXPECT_EQ(info, answer);
  EXPECT_EQ(Decoded<App::GetIndexDBInfo>(m_server->Requests()[0]).indexDbInfos()[0].backupSetGUID(),
            "asked");
}

// A procedure that succeeds but whose reply holds error code 5 is still an error, with the code in
// the message.
TEST_F(CallHelperTest, PopulateMbxInfoForPSTImportTurnsTheRepliesErrorCodeIntoAnError) {
  App::GenericResp failed;
  failed.setErrorCode(5);
  m_server->Answer(Id::kMigratePSTMbxInfo, Xml(failed));
  App::MigratePSTMbxInfo request;
  App::GenericResp reply;
  CZoError error = m_helper.PopulateMbxInfoForPSTImport(request, reply);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Stored proc. returned error[5]");

  // A failed procedure with no error code in the reply: the gateway's error.
  m_server->AnswerStatus(Id::kMigratePSTMbxInfo, 1);
  App::GenericResp untouched;
  error = m_helper.PopulateMbxInfoForPSTImport(request, untouched);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to execute stored procedure.");

  // The error code decides also when the procedure failed.
  App::GenericResp preset;
  // The code is set by the caller before the call and the procedure still fails with status 1; the
  // result shows the helper reads the caller's reply object, which a failure does not reset.
  preset.setErrorCode(-3);
  error = m_helper.PopulateMbxInfoForPSTImport(request, preset);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Stored proc. returned error[-3]");

  App::GenericResp ok;
  ok.setErrorCode(0);
  // An explicit error code of 0 counts as success.
  m_server->Answer(Id::kMigratePSTMbxInfo, Xml(ok));
  EXPECT_OK(m_helper.PopulateMbxInfoForPSTImport(request, reply));
}

TEST_F(CallHelperTest, SetIdxCompactionStatusCallsNothing) {
  // With the server destroyed, any call to it would fail, so success here shows neither flag value
  // calls a procedure.
  m_server.reset();  // no central server at all
  Common::Ack ack;
  EXPECT_OK(m_helper.SetIdxCompactionStatus(true, "db", ack));
  EXPECT_OK(m_helper.SetIdxCompactionStatus(false, "db", ack));
  // The ack passed in is left untouched.
  EXPECT_TRUE(ack.empty());
}

// ---- Cloud laptop mode cache -----------------------------------------------------------------

TEST_F(CallHelperTest, CloudModeAnswerIsFreshFor3599Seconds) {
  // The answer fetched at time t is served from the cache while its age is below 3600 s; at
  // exactly 3600 s the server is asked again.
  const std::string guid = Guid("g");
  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(true));
  bool enabled = false;
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(guid, enabled));
  EXPECT_TRUE(enabled);
  // The question carries the backup set GUID the caller asked about.
  EXPECT_EQ(Decoded<App::GetIsCloudLaptopModeEnabledReq>(m_server->Requests()[0]).backupsetGUID(),
            guid);

  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(false));
  // The server now answers false, but the cached true is still returned one second before expiry,
  // with no second request.
  AdvanceSeconds(3599);
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(guid, enabled));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(Asked(Id::kGetIsCloudLaptopModeEnabledReq), 1u);

  // Age 3600 s: stale, so the new false answer is fetched and the count rises to 2.
  AdvanceSeconds(1);  // 3600 s after the fetch
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(guid, enabled));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Asked(Id::kGetIsCloudLaptopModeEnabledReq), 2u);
}

TEST_F(CallHelperTest, CloudModeFailureWithoutEntryCachesNothing) {
  const std::string guid = Guid("g");
  // A dropped connection fails the call before any entry exists for this GUID.
  m_server->CloseConnection(Id::kGetIsCloudLaptopModeEnabledReq);
  bool enabled = true;
  const CZoError error = m_helper.GetIsCloudLaptopModeEnabled(guid, enabled);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to execute stored procedure.");
  // The out value is forced to false even though the caller passed true.
  EXPECT_FALSE(enabled);

  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(true));
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(guid, enabled));
  EXPECT_TRUE(enabled);
  // Two requests in total: the failure stored nothing, so the second question went to the server.
  EXPECT_EQ(Asked(Id::kGetIsCloudLaptopModeEnabledReq), 2u);
}

// Whatever way the question fails, nothing is cached and the answer is false.
TEST_F(CallHelperTest, CloudModeBadAnswersAreErrors) {
  // Shortens the client timeouts so the silent-server case ends as a failed call; SetUp restores
  // the defaults for later tests.
  FakeCentralServer::SetClientTimeouts(5000, 200);
  struct Case {
    const char* name;
    std::function<void(FakeCentralServer&)> script;
    const char* message;
  } cases[] = {
      {"silent server",
       [](FakeCentralServer& s) { s.StaySilent(Id::kGetIsCloudLaptopModeEnabledReq); },
       "Failed to execute stored procedure."},
      {"reply of another class",
       [](FakeCentralServer& s) {
         // A well-formed reply of the wrong class passes the procedure but fails to decode as the
         // expected answer.
         s.Answer(Id::kGetIsCloudLaptopModeEnabledReq, Xml(Common::Ack()));
       },
       "Failed to unserialize xml message."},
      {"reply that does not parse",
       [](FakeCentralServer& s) { s.AnswerMalformedXml(Id::kGetIsCloudLaptopModeEnabledReq); },
       "Failed to unserialize xml message."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(*m_server);
    bool enabled = true;
    // Each case uses its own GUID, so each starts with no cache entry.
    const CZoError error = m_helper.GetIsCloudLaptopModeEnabled(Guid(c.name), enabled);
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), c.message);
    EXPECT_FALSE(enabled);
  }
  // Nothing was cached: each backup set is asked again.
  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(true));
  // Clearing requests makes the count below cover only the re-asks after the failures.
  m_server->ClearRequests();
  for (const Case& c : cases) {
    bool enabled = false;
    ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(Guid(c.name), enabled));
    EXPECT_TRUE(enabled);
  }
  // Three requests for the three GUIDs prove none of the failures left an entry.
  EXPECT_EQ(Asked(Id::kGetIsCloudLaptopModeEnabledReq), 3u);
}

// With an entry already present but stale, a failed fetch is not an error: the helper returns
// false and stores (false, now).
TEST_F(CallHelperTest, CloudModeFailureWithStaleEntryCachesFalse) {
  const std::string guid = Guid("g");
  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(true));
  bool enabled = false;
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(guid, enabled));
  AdvanceSeconds(3600);
  m_server->AnswerMalformedXml(Id::kGetIsCloudLaptopModeEnabledReq);
  // Success despite the malformed answer, unlike the no-entry case above.
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(guid, enabled));
  EXPECT_FALSE(enabled);

  // (false, now) is fresh again: not asked for the next 3599 seconds.
  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(true));
  // 3599 s after the failure the stored false is still fresh, so the true now scripted is not
  // fetched.
  AdvanceSeconds(3599);
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(guid, enabled));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Asked(Id::kGetIsCloudLaptopModeEnabledReq), 2u);
}

TEST_F(CallHelperTest, CloudModeEmptyAnswerMeansDisabled) {
  // An empty successful answer reads as disabled and is cached like any answer.
  m_server->AnswerEmpty(Id::kGetIsCloudLaptopModeEnabledReq);
  bool enabled = true;
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(Guid("g"), enabled));
  EXPECT_FALSE(enabled);
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(Guid("g"), enabled));
  // Still one request: the second call was served from the cache.
  EXPECT_EQ(Asked(Id::kGetIsCloudLaptopModeEnabledReq), 1u);
}

// The cache lock is not held while the central server is asked: a question
// the cache can answer goes through while another waits for the server.
TEST_F(CallHelperTest, CacheLockIsNotHeldAcrossTheProcedure) {
  const std::string cached = Guid("cached");
  const std::string stalled = Guid("stalled");
  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(true));
  // An empty answer stores false for the listed GUID, so the second thread's subclient lookup
  // below is served from the cache without a request.
  m_server->AnswerEmpty(Id::kAppGetSubclientIndexConfig);
  bool enabled = false;
  ASSERT_OK(m_helper.GetIsCloudLaptopModeEnabled(cached, enabled));
  // Both caches now hold an entry for `cached`.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(std::vector<std::string>{cached}));

  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool release = false;
  // The handler signals that the request arrived, then holds its answer until released or until
  // kEventBound passes, keeping the first thread inside the procedure call.
  m_server->Handle(Id::kGetIsCloudLaptopModeEnabledReq, [&](const FakeCentralServer::Request&) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived = true;
    changed.notify_all();
    (void)changed.wait_for(lock, idxtest::kEventBound, [&] { return release; });
    FakeCentralServer::Reply reply;
    reply.xml = CloudModeAnswer(true);
    return reply;
  });
  // `stalled` has no cache entry, so this thread must go to the server and blocks in the handler.
  std::thread first([&] {
    bool answer = false;
    EXPECT_OK(m_helper.GetIsCloudLaptopModeEnabled(stalled, answer));
    EXPECT_TRUE(answer);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting for arrival guarantees the first thread is inside the call before the second thread
    // starts.
    EXPECT_TRUE(changed.wait_for(lock, idxtest::kEventBound, [&] { return arrived; }));
  }
  // The first thread now waits inside the procedure call.
  auto second = std::async(std::launch::async, [&] {
    bool a = false;
    bool b = false;
    return !m_helper.GetIsCloudLaptopModeEnabled(cached, a).IsError() &&
           !m_helper.IsSubclientIndexEnabled(cached, b, true).IsError() && a;
  });
  // Had the helper kept the cache lock across the call, this wait would run out while the first
  // thread is held.
  const bool finished = second.wait_for(idxtest::kEventBound) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Released only after the outcome is measured, so the first thread always finishes and the
    // join cannot hang.
    release = true;
    changed.notify_all();
  }
  first.join();
  // Asserted after the join so a failure cannot leave the thread running.
  ASSERT_TRUE(finished) << "a cached answer waited for another backup set's procedure";
  EXPECT_TRUE(second.get());
}

// Many threads ask about a few backup sets while the clock moves on: every
// answer is one the central server gave, and the maps stay consistent.
TEST_F(CallHelperTest, CachesUnderConcurrentQuestionsStress) {
  // Every GUID is scripted as enabled in both caches, so any false or error counts as a wrong
  // answer.
  m_server->Answer(Id::kGetIsCloudLaptopModeEnabledReq, CloudModeAnswer(true));
  m_server->Answer(Id::kAppGetSubclientIndexConfig,
                   ConfigAnswer<Indexing::AppGetSubclientIndexConfig>(
                       {{Guid("0"), 1}, {Guid("1"), 1}, {Guid("2"), 1}}));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Each thread cycles over three GUIDs: thread 1 at i = 0 asks about Guid("1"), at i = 1
        // about Guid("2").
        const std::string guid = Guid(std::to_string((t + i) % 3));
        bool enabled = false;
        if (m_helper.GetIsCloudLaptopModeEnabled(guid, enabled).IsError() || !enabled) ++wrong;
        enabled = false;
        // Every fourth iteration (i % 4 == 0) bypasses the subclient cache and asks the server
        // directly.
        if (m_helper.IsSubclientIndexEnabled(guid, enabled, i % 4 != 0).IsError() || !enabled) {
          ++wrong;
        }
        // Thread 0 advances the clock at i = 0, 10, 20 and 30, 4000 s in all, which is past both
        // cache lifetimes, so entries go stale and are refetched while other threads read them.
        if (t == 0 && i % 10 == 0) AdvanceSeconds(1000);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- Subclient index cache -------------------------------------------------------------------

TEST_F(CallHelperTest, SubclientIndexAnswerIsFreshFor1799Seconds) {
  // Subclient index answers stay fresh for 1799 s and are refetched at 1800 s.
  const std::string guid = Guid("g");
  m_server->Answer(Id::kAppGetSubclientIndexConfig,
                   ConfigAnswer<Indexing::AppGetSubclientIndexConfig>({{guid, 1}}));
  bool enabled = false;
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(guid, enabled, true));
  EXPECT_TRUE(enabled);
  const auto request = Decoded<Indexing::AppGetSubclientIndexConfig>(m_server->Requests()[0]);
  // The request lists exactly the one GUID asked about.
  const auto sent = request.backupsetConfigs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].backupsetGUID(), guid);

  m_server->Answer(Id::kAppGetSubclientIndexConfig,
                   ConfigAnswer<Indexing::AppGetSubclientIndexConfig>({{guid, 0}}));
  // The server now answers 0, but the cached 1 is served one second before expiry.
  AdvanceSeconds(1799);
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(guid, enabled, true));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(Asked(Id::kAppGetSubclientIndexConfig), 1u);
  AdvanceSeconds(1);
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(guid, enabled, true));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Asked(Id::kAppGetSubclientIndexConfig), 2u);

  // Without the cache the central server is asked even for a fresh answer.
  m_server->Answer(Id::kAppGetSubclientIndexConfig,
                   ConfigAnswer<Indexing::AppGetSubclientIndexConfig>({{guid, 7}}));
  // With the cache bypassed the server is asked though the entry is fresh; option value 7 counts
  // as enabled, so any non-zero low 32 bits means true.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(guid, enabled, false));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(Asked(Id::kAppGetSubclientIndexConfig), 3u);
}

TEST_F(CallHelperTest, SubclientIndexGuidLeftOutOfTheAnswerIsAskedEveryTime) {
  // The answer lists only Guid("other"), so the asked GUID gets false and no entry, and each later
  // question goes to the server.
  const std::string guid = Guid("g");
  const std::string known = Guid("known");
  m_server->Answer(Id::kAppGetSubclientIndexConfig,
                   ConfigAnswer<Indexing::AppGetSubclientIndexConfig>({{Guid("other"), 1}}));
  bool enabled = true;
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(guid, enabled, true));
  EXPECT_FALSE(enabled);
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(guid, enabled, true));
  EXPECT_EQ(Asked(Id::kAppGetSubclientIndexConfig), 2u);

  // An older answer is kept when a later one leaves the GUID out.
  m_server->Answer(Id::kAppGetSubclientIndexConfig,
                   ConfigAnswer<Indexing::AppGetSubclientIndexConfig>({{known, 1}}));
  // Caches true for `known`.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(known, enabled, true));
  m_server->Answer(Id::kAppGetSubclientIndexConfig,
                   ConfigAnswer<Indexing::AppGetSubclientIndexConfig>({}));
  AdvanceSeconds(1800);
  enabled = false;
  // After 1800 s the entry is stale and refetched, but the new answer lists no GUIDs; the old true
  // is kept and returned.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(known, enabled, true));
  EXPECT_TRUE(enabled);
}

TEST_F(CallHelperTest, SubclientIndexListStoresEveryListedAnswerLastDuplicateWins) {
  const std::string a = Guid("a");
  const std::string b = Guid("b");
  m_server->Answer(
      Id::kAppGetSubclientIndexConfig,
      ConfigAnswer<Indexing::AppGetSubclientIndexConfig>({{a, 1}, {b, 0x100000000}, {a, 0}}));
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(std::vector<std::string>{a, b, a}));
  // The request keeps all three GUIDs, the duplicate included.
  EXPECT_EQ(Decoded<Indexing::AppGetSubclientIndexConfig>(m_server->Requests()[0])
                .backupsetConfigs()
                .size(),
            3u);
  bool enabled = true;
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(a, enabled, true));
  // The later entry for `a` (0) overwrote the earlier 1.
  EXPECT_FALSE(enabled);
  // Only the low 32 bits of the option count.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(b, enabled, true));
  // 0x100000000 has all low 32 bits zero, so b is disabled.
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Asked(Id::kAppGetSubclientIndexConfig), 1u);

  // An empty successful answer leaves the sent list: every GUID is false.
  const std::string c = Guid("c");
  m_server->AnswerEmpty(Id::kAppGetSubclientIndexConfig);
  // Success with no body: every GUID in the request is stored as disabled, with no further request
  // when c is asked.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(std::vector<std::string>{c}));
  enabled = true;
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(c, enabled, true));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Asked(Id::kAppGetSubclientIndexConfig), 2u);

  // An empty list still asks once.
  ASSERT_OK(m_helper.IsSubclientIndexEnabled(std::vector<std::string>{}));
  EXPECT_EQ(Asked(Id::kAppGetSubclientIndexConfig), 3u);
}

TEST_F(CallHelperTest, SubclientIndexFailureLeavesAnswerAndCacheAlone) {
  const std::string guid = Guid("g");
  bool enabled = true;
  // Nothing is scripted, so the procedure fails; the out value keeps the caller's true and nothing
  // is cached.
  const CZoError error = m_helper.IsSubclientIndexEnabled(guid, enabled, true);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_TRUE(enabled);
  // Both overloads add their location.
  const std::string chain = error.AsString();
  // Both overload signatures appear in the error chain.
  EXPECT_NE(chain.find("IsSubclientIndexEnabled(const std::vector"), std::string::npos) << chain;
  EXPECT_NE(chain.find("IsSubclientIndexEnabled(const std::string"), std::string::npos) << chain;
}

TEST_F(CallHelperTest, ArchiveIndexAnswersAreAddedToTheCallersMap) {
  const std::string a = Guid("a");
  const std::string b = Guid("b");
  m_server->Answer(Id::kAppGetIsArchiveIndexDisabled,
                   ConfigAnswer<Indexing::AppGetIsArchiveIndexDisabled>({{a, 1}, {b, 0}}));
  // The caller's map holds an unrelated key and a stale value for b.
  std::map<std::string, bool> answers = {{"kept", true}, {b, true}};
  ASSERT_OK(m_helper.GetIsArchiveIndexDisabled({a, b}, answers));
  const std::map<std::string, bool> expected = {{"kept", true}, {a, true}, {b, false}};
  // `a` is added as disabled (1 → true), b is overwritten with 0 → false, and "kept" is left
  // alone.
  EXPECT_EQ(answers, expected);
  // GUIDs are sent in the caller's order: the second config is b.
  EXPECT_EQ(Decoded<Indexing::AppGetIsArchiveIndexDisabled>(m_server->Requests()[0])
                .backupsetConfigs()[1]
                .backupsetGUID(),
            b);

  m_server->AnswerStatus(Id::kAppGetIsArchiveIndexDisabled, 1);
  // On failure the helper's name is in the chain and the caller's map is left unchanged.
  const CZoError error = m_helper.GetIsArchiveIndexDisabled({"x"}, answers);
  EXPECT_NE(error.AsString().find("GetIsArchiveIndexDisabled"), std::string::npos);
  EXPECT_EQ(answers, expected);
}

// ---- Audit -----------------------------------------------------------------------------------

// An audit message that owns its argument texts.
struct AuditMessage {
  // Owns the argument texts; `values` points into these strings, so an AuditMessage must not be
  // copied or have `texts` resized after construction.
  std::vector<std::string> texts;
  std::vector<char*> values;
  std::vector<int32_t> types;
  std::shared_ptr<I2::Utils::genericAuditMsg> message =
      std::make_shared<I2::Utils::genericAuditMsg>();

  AuditMessage(int32_t id, std::vector<std::pair<int32_t, std::string>> arguments) {
    for (const auto& argument : arguments) {
      types.push_back(argument.first);
      texts.push_back(argument.second);
    }
    // Pointers are taken only after every text is pushed, because earlier push_back calls could
    // reallocate and move the strings.
    for (auto& text : texts) values.push_back(&text[0]);
    message->messageId = id;
    message->argCount = static_cast<int32_t>(texts.size());
    // With no arguments both arrays are null, matching a message that carries none.
    message->argValues = values.empty() ? nullptr : values.data();
    message->argTypes = types.empty() ? nullptr : types.data();
  }
};

TEST_F(CallHelperTest, AuditRequestCarriesEveryMessageAndArgumentInOrder) {
  m_server->AnswerEmpty(Id::kSetAuditRequest);
  // Argument types decide encoding: type 9 is sent as an integer, type 11 as a string, and type 7
  // as neither.
  AuditMessage first(31, {{9, "42"}, {11, "text"}, {9, "abc"}, {7, "ignored"}});
  AuditMessage second(32, {});
  I2::Utils::genericAudit audit;
  audit.auditCode = 5;
  audit.userId = 6;
  audit.messages = {first.message, second.message};
  // Messages are sent in the order of audit.messages.
  ASSERT_OK(m_helper.GenericAuditTrail(&audit));

  const auto request = Decoded<Api::SetAuditRequest>(m_server->Requests()[0]);
  EXPECT_EQ(request.auditCode(), 5);
  EXPECT_EQ(request.userId(), 6);
  const App::AuditEvMessageListXML* list = request.findMessageList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->containers().size(), 2u);
  const auto& container = list->containers()[0];
  EXPECT_EQ(container.messageId(), 31);
  const auto arguments = container.arguments();
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0].argType(), 9);
  // "42" is parsed into the integer field and no string is sent.
  EXPECT_EQ(arguments[0].intValue(), 42);
  EXPECT_FALSE(arguments[0].hasStringValue());
  EXPECT_EQ(arguments[1].argType(), 11);
  EXPECT_EQ(arguments[1].stringValue(), "text");
  EXPECT_FALSE(arguments[1].hasIntValue());
  EXPECT_TRUE(arguments[2].hasIntValue());
  // Text that does not parse as a number still yields an integer value of 0.
  EXPECT_EQ(arguments[2].intValue(), 0);  // "abc" as a number
  EXPECT_EQ(arguments[3].argType(), 7);
  EXPECT_FALSE(arguments[3].hasIntValue());
  EXPECT_FALSE(arguments[3].hasStringValue());
  // A message without arguments has no argument list.
  EXPECT_EQ(list->containers()[1].messageId(), 32);
  // A message with no arguments gets no argument list at all, not an empty one.
  EXPECT_FALSE(list->containers()[1].hasArguments());
}

TEST_F(CallHelperTest, AuditWithoutMessagesSendsNoMessageList) {
  m_server->AnswerEmpty(Id::kSetAuditRequest);
  I2::Utils::genericAudit audit;
  audit.auditCode = 1;
  audit.userId = 2;
  // With no messages the request carries only the codes and no message list.
  ASSERT_OK(m_helper.GenericAuditTrail(&audit));
  const auto request = Decoded<Api::SetAuditRequest>(m_server->Requests()[0]);
  EXPECT_EQ(request.auditCode(), 1);
  EXPECT_FALSE(request.hasMessageList());

  m_server->AnswerStatus(Id::kSetAuditRequest, 1);
  // A failed procedure returns the gateway's message.
  EXPECT_EQ(FXErrorUtil::GetMessage(m_helper.GenericAuditTrail(&audit)),
            "Failed to execute stored procedure.");
}

TEST_F(CallHelperTest, MalformedAuditIsRefusedAndNothingIsSent) {
  m_server->AnswerEmpty(Id::kSetAuditRequest);
  AuditMessage good(1, {{11, "x"}});
  AuditMessage noArrays(2, {{9, "1"}});
  // The argument count says 1 but the value array is gone.
  noArrays.message->argValues = nullptr;
  AuditMessage noText(3, {{11, "x"}});
  // A type 11 argument whose text pointer is null.
  noText.values[0] = nullptr;
  AuditMessage noTextOtherType(4, {{7, "x"}});
  // The text is null, but type 7 texts are not read, so this message is accepted.
  noTextOtherType.values[0] = nullptr;  // never read for type 7

  // A null audit is refused with errno 22.
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.GenericAuditTrail(nullptr)), 22);
  for (const auto& bad :
       {noArrays.message, noText.message, std::shared_ptr<I2::Utils::genericAuditMsg>()}) {
    I2::Utils::genericAudit audit;
    audit.messages = {good.message, bad};
    EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.GenericAuditTrail(&audit)), 22);
  }
  // No request at all: every message is checked before anything is sent.
  EXPECT_TRUE(m_server->Requests().empty());

  I2::Utils::genericAudit audit;
  audit.messages = {noTextOtherType.message};
  EXPECT_OK(m_helper.GenericAuditTrail(&audit));
}

// ---- Lookups ---------------------------------------------------------------------------------

TEST_F(CallHelperTest, PostCompactionOperationSendsItsThreeFields) {
  m_server->AnswerEmpty(Id::kIdxPostCompactionOp);
  // The op type is given as a cast number so the request can be checked for the same value 3.
  ASSERT_OK(m_helper.PostCompactionOperation("db1", "bs1", Indexing::PostCompOpType(3)));
  const auto request = Decoded<Indexing::IdxPostCompactionOp>(m_server->Requests()[0]);
  EXPECT_EQ(request.dbName(), "db1");
  EXPECT_EQ(request.backupsetGUID(), "bs1");
  EXPECT_EQ(request.opType(), 3);

  m_server->AnswerStatus(Id::kIdxPostCompactionOp, 1);
  const CZoError error =
      m_helper.PostCompactionOperation("db1", "bs1", Indexing::PostCompOpType(3));
  // On failure the helper's name is in the error chain.
  EXPECT_NE(error.AsString().find("PostCompactionOperation"), std::string::npos);
}

// Each owner gets the given user id, or no user at all when withUsers is false.
std::string OwnersAnswer(const std::vector<int64_t>& userIds, bool withUsers = true) {
  EVGui::GetClientOwnersResp reply;
  for (int64_t id : userIds) {
    auto& owner = reply.mutableOwners().appendNew();
    if (withUsers) owner.user().setUserId(id);
  }
  return Xml(reply);
}

// The owner is the first user id whose value, taken as an int, is non-zero; 0x100000000 becomes 0
// and is skipped, giving 9. When none qualifies the owner stays at the -1 the test sets before
// each call.
TEST_F(CallHelperTest, ClientOwnerIsTheFirstOwnerWithAUser) {
  struct Case {
    const char* name;
    std::string answer;
    int expected;
  } cases[] = {
      {"0, 0, 42", OwnersAnswer({0, 0, 42}), 42},
      {"first non-zero wins", OwnersAnswer({7, 8}), 7},
      {"low 32 bits", OwnersAnswer({0x100000000, 9}), 9},
      {"owners without users", OwnersAnswer({5, 6}, false), -1},
      {"only zero", OwnersAnswer({0}), -1},
      {"no owners", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->Answer(Id::kGetClientOwners, c.answer);
    int owner = -1;
    // The client id 77 is sent in the request's client record.
    ASSERT_OK(m_helper.getClientOwnerId(77, owner));
    EXPECT_EQ(owner, c.expected);
  }
  // Requests()[0] is the first case's request; every case sends the same client id.
  const auto request = Decoded<EVGui::GetClientOwners>(m_server->Requests()[0]);
  ASSERT_NE(request.findClient(), nullptr);
  EXPECT_EQ(request.findClient()->clientId(), 77);

  m_server->AnswerStatus(Id::kGetClientOwners, 1);
  int owner = 3;
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_helper.getClientOwnerId(77, owner)), 22);
  // A failed call leaves the out value at the caller's 3.
  EXPECT_EQ(owner, 3);
}

TEST_F(CallHelperTest, IndexMigrationsAreAppended) {
  Indexing::GetIndexMigrationsForJobResp reply;
  reply.mutableMigrations().appendNew().setBackupsetGUID("m1");
  reply.mutableMigrations().appendNew().setBackupsetGUID("m2");
  m_server->Answer(Id::kGetIndexMigrationsForJobReq, Xml(reply));
  std::vector<std::string> guids = {"held"};
  // The job id needs more than 32 bits and is sent whole; the answer's GUIDs are appended after
  // the caller's "held".
  ASSERT_OK(m_helper.GetIndexMigrationsForJob(0x123456789, guids));
  EXPECT_EQ(guids, (std::vector<std::string>{"held", "m1", "m2"}));
  EXPECT_EQ(Decoded<Indexing::GetIndexMigrationsForJobReq>(m_server->Requests()[0]).jobId(),
            0x123456789);

  m_server->AnswerEmpty(Id::kGetIndexMigrationsForJobReq);
  // An empty answer adds nothing.
  ASSERT_OK(m_helper.GetIndexMigrationsForJob(1, guids));
  EXPECT_EQ(guids.size(), 3u);

  m_server->AnswerStatus(Id::kGetIndexMigrationsForJobReq, 1);
  // A failure also leaves the list at its three entries.
  EXPECT_TRUE(m_helper.GetIndexMigrationsForJob(1, guids).IsError());
  EXPECT_EQ(guids.size(), 3u);
}

// ---- Platform entity calls -------------------------------------------------------------------

class CallHelperEntityTest : public CallHelperTest {
 protected:
  // Stores backup set 10, subclient 20 under it, and two backup times for subclient 20, of kinds 1
  // and 2.
  void SetUp() override {
    CallHelperTest::SetUp();
    ASSERT_OK(EntityStore::PutBackupSet(10, "bs-10"));
    ASSERT_OK(EntityStore::PutSubclient(20, "sc-20", 10, 33));
    ASSERT_OK(EntityStore::PutSubclientBackupTime(20, 1, 1000));
    ASSERT_OK(EntityStore::PutSubclientBackupTime(20, 2, 2000));
  }

  // Makes the store refuse the removal of backup times of `kind`.
  static void RefuseRemoval(int kind) {
    // Adds a trigger that aborts any delete of a backup time row of the given kind, so removals
    // can be made to fail one kind at a time.
    ASSERT_OK(SettingsDb::WithConnection([kind](sqlite3* db) -> CZoError {
      const std::string sql =
          "CREATE TRIGGER refuse BEFORE DELETE ON subclientBackupTimes WHEN OLD.kind = " +
          std::to_string(kind) + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
      return CZoError::Success();
    }));
  }

  // Reports whether subclient 20 still has a backup time of `kind`.
  static bool HasBackupTime(int kind) {
    int64_t time = 0;
    bool found = false;
    EXPECT_OK(EntityStore::SubclientBackupTime(20, kind, &time, &found));
    return found;
  }

  // Reads subclient 20's row, failing the test if it is absent.
  static EntityStore::SubclientRow Row() {
    EntityStore::SubclientRow row;
    bool found = false;
    EXPECT_OK(EntityStore::SubclientById(20, &row, &found));
    EXPECT_TRUE(found);
    return row;
  }
};

TEST_F(CallHelperEntityTest, SubclientSettersChangeTheSubclient) {
  // Resetting removes the backup times of both kinds.
  ASSERT_OK(m_helper.ResetLastBackupTime("sc-20"));
  EXPECT_FALSE(HasBackupTime(1));
  EXPECT_FALSE(HasBackupTime(2));
  ASSERT_OK(m_helper.SetLastJobWithIncompleteLargeFiles("sc-20", 0x8000000000000001ull));
  ASSERT_OK(m_helper.SetSystemStateAnomalyInfo("sc-20", 3, 17));
  ASSERT_OK(m_helper.SetListOfVolumesWithMissingExtents("sc-20", "C:,D:"));
  const EntityStore::SubclientRow row = Row();
  // The job id has the top bit set, so it is stored as a negative signed value and compared after
  // casting back to unsigned.
  EXPECT_EQ(static_cast<uint64_t>(row.lastJobWithIncompleteLargeFiles), 0x8000000000000001ull);
  // The two numbers are stored as "3:17".
  EXPECT_EQ(row.systemStateAnomalyInfo, "3:17");
  EXPECT_EQ(row.volumesWithMissingExtents, "C:,D:");
}

TEST_F(CallHelperEntityTest, UnknownSubclientRunsNoSetter) {
  struct Case {
    const char* name;
    std::function<CZoError(KorvaneCallHelper&)> run;
    const char* message;
  } cases[] = {
      {"ResetLastBackupTime", [](KorvaneCallHelper& h) { return h.ResetLastBackupTime("nope"); },
       "Failed to get subclient id for subclient guid [nope], ret [2]"},
      {"SetLastJobWithIncompleteLargeFiles",
       [](KorvaneCallHelper& h) { return h.SetLastJobWithIncompleteLargeFiles("nope", 1); },
       "Failed to get subclient id for subclient guid [nope], ret [2]"},
      {"SetSystemStateAnomalyInfo",
       [](KorvaneCallHelper& h) { return h.SetSystemStateAnomalyInfo("nope", 1, 2); },
       "Failed to look up subclient for GUID [nope] with error code [2]"},
      {"SetListOfVolumesWithMissingExtents",
       [](KorvaneCallHelper& h) { return h.SetListOfVolumesWithMissingExtents("nope", "v"); },
       "Failed to get subclient id for subclient guid [nope], ret [2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CZoError error = c.run(m_helper);
    // Every setter reports errno 1001 for an unknown GUID, with its own message; three share one
    // wording.
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), c.message);
  }
  // Nothing was written to the real subclient, and its backup time of kind 1 remains.
  const EntityStore::SubclientRow row = Row();
  EXPECT_FALSE(row.hasLastJobWithIncompleteLargeFiles);
  EXPECT_FALSE(row.hasSystemStateAnomalyInfo);
  EXPECT_FALSE(row.hasVolumesWithMissingExtents);
  EXPECT_TRUE(HasBackupTime(1));
}

TEST_F(CallHelperEntityTest, ResetLastBackupTimeStopsAfterTheFirstFailure) {
  // Removing backup times of kind 1 is refused.
  RefuseRemoval(1);
  const CZoError error = m_helper.ResetLastBackupTime("sc-20");
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "ResetLastBackupTime failed with error code [5]");
  EXPECT_TRUE(HasBackupTime(1));
  // Kind 1 is removed first and the helper stops on its failure, so kind 2 is never tried.
  EXPECT_TRUE(HasBackupTime(2));  // the second removal was not tried
}

TEST_F(CallHelperEntityTest, SetterRefusedByTheStoreIs1001WithItsResult) {
  // Any update of a subclient row is aborted.
  ASSERT_OK(SettingsDb::WithConnection([](sqlite3* db) -> CZoError {
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE UPDATE ON subclients"
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    return CZoError::Success();
  }));
  // Each setter wraps the store's result, 5 here, in its own message.
  EXPECT_EQ(FXErrorUtil::GetMessage(m_helper.SetLastJobWithIncompleteLargeFiles("sc-20", 4)),
            "setLastJobWithIncompleteLargeFiles failed with error code [5]");
  EXPECT_EQ(
      FXErrorUtil::GetMessage(m_helper.SetSystemStateAnomalyInfo("sc-20", 1, 2)),
      "Failed to set system state anomaly info for subclient GUID [sc-20] with error code [5]");
  EXPECT_EQ(FXErrorUtil::GetMessage(m_helper.SetListOfVolumesWithMissingExtents("sc-20", "v")),
            "Failed to set extent validation failed component list with error code [5]");
}

TEST_F(CallHelperEntityTest, ObjectNameOfAnArchiveFile) {
  EntityStore::ArchiveFileRow row;
  row.name = "afile";
  row.objName1 = "object-1";
  // The row is stored under ids 4 and 9.
  ASSERT_OK(EntityStore::PutArchiveFile(4, 9, row));
  std::string name = "old";
  ASSERT_OK(m_helper.GetObjName1ForAfile(4, 9, name));
  EXPECT_EQ(name, "object-1");

  // Tessel and afile ids are not interchangeable.
  const CZoError error = m_helper.GetObjName1ForAfile(9, 4, name);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 2);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Error. Could not fetch details for afile id [4], tessel id [9]");
  // On failure the out name is cleared rather than left as "object-1".
  EXPECT_EQ(name, "");
}

// ---- The process-wide helper -----------------------------------------------------------------

// Concurrent first calls create one helper. Run in a fresh process, since
// the helper is created once per process.
TEST(CallHelperInstanceStress, SixteenFirstCallersGetOneHelper) {
  // The threadsafe style runs the child in a new process, so the helper created there is the first
  // one in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        std::vector<KorvaneCallHelper*> seen(16);
        for (int i = 0; i < 16; ++i) {
          // Even and odd threads pass opposite flags, so the first call to win decides the kind.
          threads.emplace_back([i, &seen] { seen[i] = KorvaneCallHelper::Instance(i % 2 == 0); });
        }
        for (auto& thread : threads) thread.join();
        bool same = true;
        for (KorvaneCallHelper* helper : seen) same = same && helper == seen[0] && helper;
        // The kind is fixed once: later flags change nothing.
        const bool isDouble = dynamic_cast<I2::Utils::KorvaneCallHelperTest*>(seen[0]) != nullptr;
        same = same && KorvaneCallHelper::Instance(!isDouble) == seen[0];
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
