#include "comm/DbToIdxSrvrSessionCache.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/IdxServerLaunch.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/HeldConnects.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/WaitFor.h"

namespace {

// A second of every network time-out lasts 2 s here, so that the shortest
// wait of an exchange that succeeds, the launcher's answer, lasts the event
// bound: a busy machine makes a test slower, never failing. A test shrinks
// the unit only around a wait it means to run out.
constexpr unsigned long kUnitMs =
    idxtest::UnitLastingTheEventBound(JXOnDemandSvcClient::kTimeoutSec);
// The wait for an answer that comes: the event bound, which only a lost
// answer reaches.
constexpr int kAnswerSec = idxtest::SecondsLastingTheEventBound(kUnitMs);
// The time-out of the cache's pools to index servers, from a caller's own
// call to its busy answer.
constexpr unsigned long kPoolWaitSec = 200;

using I2::Utils::DbToIdxSrvrSessionCache;
using idxtest::FakeLauncher;
constexpr auto kEngine = App::IDX_DB_ENGINE_LUCENE;

class SessionCacheTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(kUnitMs);
    DbToIdxSrvrSessionCache::SetCheckIntervalMs(20);
    m_launcher = std::make_unique<FakeLauncher>();
    m_launcher->AddService("IndexServer", true);
    m_launcher->AddService("IndexServerTest", true);
    JXPlatformInfo store;
    const std::string host = "127.0.0.1";
    ASSERT_NE(store.setString(JXPI::MachineSection("client1").c_str(), "hostName", host.c_str(),
                              static_cast<int>(host.size())),
              0);
    m_node = MangleHostName("127.0.0.1", "NodeA", 1, 0);
  }
  void TearDown() override {
    {
      std::unique_ptr<DbToIdxSrvrSessionCache> gone(
          DbToIdxSrvrSessionCache::m_Instance.exchange(nullptr));
    }
    m_launcher.reset();
    m_connects.reset();
    DbToIdxSrvrSessionCache::SetCheckIntervalMs(0);
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
  DbToIdxSrvrSessionCache* Cache(bool test = false) {
    DbToIdxSrvrSessionCache* cache = DbToIdxSrvrSessionCache::NewInstance(test);
    EXPECT_OK(cache->Initialize("client1"));
    return cache;
  }
  // A new cache whose pool for db7 has all its ten sessions out; `guid` is
  // its server's.
  std::vector<CJxNetwork*> FullPool(DbToIdxSrvrSessionCache*& cache, std::string& guid) {
    cache = Cache();
    std::vector<CJxNetwork*> sessions(10, nullptr);
    for (CJxNetwork*& session : sessions) {
      EXPECT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
    }
    return sessions;
  }
  // Launches the index server of `db` by taking a session and giving it
  // back; `guid` is the server's.
  void LaunchedServer(DbToIdxSrvrSessionCache* cache, const char* db, std::string& guid) {
    CJxNetwork* session = nullptr;
    ASSERT_OK(cache->GetSession(db, kEngine, m_node, session, guid));
    ASSERT_OK(cache->ReleaseSession(guid, session));
  }
  // A caller of a session of db7, on a thread of its own.
  struct Caller {
    CZoError error = CZoError::Success();
    CJxNetwork* session = nullptr;
    // From the caller's own call to its answer.
    std::chrono::steady_clock::duration took{};
    std::thread thread;
  };
  void StartCallers(DbToIdxSrvrSessionCache* cache, std::vector<Caller>& callers) {
    for (Caller& caller : callers) {
      caller.thread = std::thread([this, cache, out = &caller] {
        std::string guid;
        const auto start = std::chrono::steady_clock::now();
        out->error = cache->GetSession("db7", kEngine, m_node, out->session, guid);
        out->took = std::chrono::steady_clock::now() - start;
      });
    }
  }

  std::unique_ptr<FakeLauncher> m_launcher;
  std::unique_ptr<idxtest::HeldConnects> m_connects;
  std::string m_node;
};

TEST_F(SessionCacheTest, FirstSessionLaunchesOnceThenThePoolServes) {
  DbToIdxSrvrSessionCache* cache = Cache();
  EXPECT_EQ(cache->LocalPool().tuning(), (std::array<unsigned long, 5>{3600, 120, 0, 10, 0}));
  CJxNetwork* session = nullptr;
  std::string guid;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  ASSERT_EQ(m_launcher->RequestCount(), 1u);
  const auto request = m_launcher->Requests()[0];
  EXPECT_EQ(request.serviceName(), "IndexServer");
  EXPECT_EQ(request.mode(), 1);
  EXPECT_EQ(request.hostName(), m_node);
  idxtest::FakeService* service = m_launcher->Instance(guid);
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->WaitConnections(1));
  EXPECT_EQ(service->Connections(), 1u);
  EXPECT_EQ(cache->PoolOf(guid)->tuning(), (std::array<unsigned long, 5>{3600, 200, 0, 10, 0}));
  ASSERT_OK(cache->ReleaseSession(guid, session));

  std::string again;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, again));
  EXPECT_EQ(again, guid);
  EXPECT_EQ(m_launcher->RequestCount(), 1u);
  EXPECT_FALSE(service->WaitConnections(2, 50));
  ASSERT_OK(cache->ReleaseSession("db7", kEngine, m_node, session));
  EXPECT_EQ(cache->PoolOf(guid)->getCurrentBusySessionCount(), 0u);

  std::string key;
  cache->GetDbToIdxSrvrGuidMapKey("db7", kEngine, m_node, key);
  EXPECT_EQ(key, "nodeadb72");
  cache->GetDbToIdxSrvrGuidMapKey("db7", kEngine, "plainhost", key);
  EXPECT_EQ(key, "db72");
}

// The pool's idle session finds its peer gone when it is taken: the cache
// launches again. No checker round runs meanwhile (its interval is the
// default), so the dead session is still idle in the pool when it is asked for.
TEST_F(SessionCacheTest, DeadServiceIsLaunchedAgain) {
  DbToIdxSrvrSessionCache::SetCheckIntervalMs(0);  // the default
  DbToIdxSrvrSessionCache* cache = Cache();
  std::string guid;
  CJxNetwork* session = nullptr;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  const int idleFd = session->fd();
  ASSERT_OK(cache->ReleaseSession(guid, session));
  m_launcher->Kill(guid);
  // The close reaches the idle session's socket (late on a loaded machine:
  // the loopback delivers it on its own time).
  EXPECT_TRUE(idxtest::WaitFor([idleFd] {
    pollfd peer = {idleFd, POLLIN | POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) == 1;
  }));
  std::string relaunched;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, relaunched));
  EXPECT_NE(relaunched, guid);
  EXPECT_EQ(m_launcher->RequestCount(), 2u);
  EXPECT_EQ(cache->PoolOf(guid), nullptr);
  bool failed = false;
  ASSERT_OK(session->SendXMLMessage(m_launcher->Requests()[0], 0, kAnswerSec, failed));
  CNMessageBase* reply = nullptr;
  ASSERT_OK(session->ReceiveXMLMessage(nullptr, reply, nullptr, 0, kAnswerSec, failed));
  delete reply;
  ASSERT_OK(cache->ReleaseSession(relaunched, session));
}

TEST_F(SessionCacheTest, DatabasesOfOneInstanceShareItsPool) {
  m_launcher->ForceGuid("SHARED");
  DbToIdxSrvrSessionCache* cache = Cache();
  CJxNetwork* a = nullptr;
  CJxNetwork* b = nullptr;
  std::string guidA, guidB;
  ASSERT_OK(cache->GetSession("db1", kEngine, m_node, a, guidA));
  ASSERT_OK(cache->GetSession("db2", kEngine, m_node, b, guidB));
  EXPECT_EQ(guidA, "SHARED");
  EXPECT_EQ(guidB, "SHARED");
  EXPECT_EQ(m_launcher->RequestCount(), 2u);
  EXPECT_EQ(cache->PoolOf("SHARED")->getCurrentBusySessionCount(), 2u);
  ASSERT_OK(cache->ReleaseSession(guidA, a));
  ASSERT_OK(cache->ReleaseSession(guidB, b));
  // Unknown GUIDs and keys release nothing and succeed.
  CJxNetwork foreign;
  EXPECT_OK(cache->ReleaseSession("NOPE", &foreign));
  EXPECT_OK(cache->ReleaseSession("dbX", kEngine, m_node, &foreign));
}

TEST_F(SessionCacheTest, FailedLaunchKeepsTheRecordAndClearRemovesIt) {
  DbToIdxSrvrSessionCache* cache = Cache();
  m_launcher->SetScriptFor(1, FakeLauncher::Script::kRefuse, 5, "busy");
  CJxNetwork* session = nullptr;
  std::string guid = "untouched";
  const CZoError error = cache->GetSession("db7", kEngine, m_node, session, guid);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), CJxNetwork::kPeerRefusedCode);
  EXPECT_NE(error.AsString().find("GetSession"), std::string::npos);
  EXPECT_EQ(guid, "untouched");
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  EXPECT_EQ(m_launcher->RequestCount(), 2u);
  ASSERT_OK(cache->ReleaseSession(guid, session));

  ASSERT_OK(cache->ClearCacheForDb("db7", kEngine, m_node, "other"));
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  EXPECT_EQ(m_launcher->RequestCount(), 2u);  // the record stayed
  ASSERT_OK(cache->ReleaseSession(guid, session));
  ASSERT_OK(cache->ClearCacheForDb("db7", kEngine, m_node, ""));
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  EXPECT_EQ(m_launcher->RequestCount(), 3u);  // a new record launches; the pool is reused
  EXPECT_EQ(m_launcher->InstanceCount(), 1u);
  ASSERT_OK(cache->ReleaseSession(guid, session));
}

TEST_F(SessionCacheTest, TestModeLaunchesTheTestService) {
  DbToIdxSrvrSessionCache* cache = Cache(true);
  CJxNetwork* session = nullptr;
  std::string guid;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  EXPECT_EQ(m_launcher->Requests()[0].serviceName(), "IndexServerTest");
  EXPECT_EQ(m_launcher->Requests()[0].commandLine(), "-dbEngineType 2\t-test");
  ASSERT_OK(cache->ReleaseSession(guid, session));
}

TEST_F(SessionCacheTest, InitializeFailures) {
  DbToIdxSrvrSessionCache* cache = DbToIdxSrvrSessionCache::NewInstance(false);
  const CZoError error = cache->Initialize("unknown");
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_NE(error.AsString().find("Failed to get mangled host name from client name [unknown]"),
            std::string::npos);
  m_launcher.reset();  // no local launcher to attach to
  const CZoError attach = cache->Initialize("client1");
  EXPECT_EQ(FXErrorUtil::GetErrNo(attach), 22);
  EXPECT_NE(
      attach.AsString().find("Failed to Attach to local Jxd Port, clientName [client1] Port ["),
      std::string::npos);
}

// The eleventh concurrent session to one index server (cap 10) is busy for
// that one request: no new launch, and the ten good sessions stay.
TEST_F(SessionCacheTest, FullPoolAnswersBusyAndKeepsItsSessions) {
  DbToIdxSrvrSessionCache* cache = nullptr;
  std::string guid;
  std::vector<CJxNetwork*> sessions = FullPool(cache, guid);
  ASSERT_FALSE(HasFailure());
  const auto pool = cache->PoolOf(guid);
  CJxNetwork* eleventh = nullptr;
  std::string again;
  // The pool's 200 s wait lasts 1 s; the launch and connects above had the
  // fixture's longer time-outs.
  CJxNetwork::SetTimeoutUnitMs(5);
  const CZoError busy = cache->GetSession("db7", kEngine, m_node, eleventh, again);
  CJxNetwork::SetTimeoutUnitMs(kUnitMs);
  EXPECT_EQ(FXErrorUtil::GetErrNo(busy), 16) << busy.AsString();
  EXPECT_EQ(m_launcher->RequestCount(), 1u);
  EXPECT_EQ(cache->PoolOf(guid), pool);
  EXPECT_EQ(pool->getCurrentBusySessionCount(), 10u);
  bool failed = false;
  ASSERT_OK(sessions[3]->SendXMLMessage(m_launcher->Requests()[0], 0, kAnswerSec, failed));
  CNMessageBase* reply = nullptr;
  ASSERT_OK(sessions[3]->ReceiveXMLMessage(nullptr, reply, nullptr, 0, kAnswerSec, failed));
  delete reply;

  ASSERT_OK(cache->ReleaseSession(guid, sessions[0]));
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, eleventh, again));
  EXPECT_EQ(eleventh, sessions[0]);
  EXPECT_EQ(m_launcher->RequestCount(), 1u);
  sessions[0] = eleventh;
  for (CJxNetwork* session : sessions) ASSERT_OK(cache->ReleaseSession(guid, session));
}

// Callers queued on one full pool each wait from their own call, never
// behind each other: with no session given back, each caller's busy answer
// comes one pool wait after its own call. The pool's 200 s wait lasts 5 s
// here. A caller queued behind another's wait, or a pool that waits far
// longer than its time-out, answers two pool waits or more after its call;
// a right one leaves a whole pool wait to a busy machine.
TEST_F(SessionCacheTest, QueuedCallersOfAFullPoolEachWaitOnePoolWait) {
  DbToIdxSrvrSessionCache* cache = nullptr;
  std::string guid;
  std::vector<CJxNetwork*> sessions = FullPool(cache, guid);
  ASSERT_FALSE(HasFailure());
  constexpr unsigned long kWaitUnitMs = 25;
  const std::chrono::milliseconds poolWait(kPoolWaitSec * kWaitUnitMs);
  CJxNetwork::SetTimeoutUnitMs(kWaitUnitMs);
  std::vector<Caller> callers(3);
  StartCallers(cache, callers);
  for (Caller& caller : callers) caller.thread.join();
  CJxNetwork::SetTimeoutUnitMs(kUnitMs);
  for (const Caller& caller : callers) {
    EXPECT_EQ(FXErrorUtil::GetErrNo(caller.error), JxNetworkPool::kBusyCode)
        << caller.error.AsString();
    EXPECT_EQ(caller.session, nullptr);
    // Milliseconds from the call to the busy answer.
    const long long tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(caller.took).count();
    EXPECT_GE(tookMs, poolWait.count());
    EXPECT_LT(tookMs, 2 * poolWait.count());
  }
  EXPECT_EQ(m_launcher->RequestCount(), 1u);
  for (CJxNetwork* session : sessions) ASSERT_OK(cache->ReleaseSession(guid, session));
}

// Callers queued on one full pool are all in the pool's wait at once, and
// each takes a session given back meanwhile. The pool's 200 s wait lasts
// 400 s here, far longer than any run: the waits end only when sessions are
// given back.
TEST_F(SessionCacheTest, QueuedCallersOfAFullPoolAllWaitAtOnceForSessionsGivenBack) {
  DbToIdxSrvrSessionCache* cache = nullptr;
  std::string guid;
  std::vector<CJxNetwork*> sessions = FullPool(cache, guid);
  ASSERT_FALSE(HasFailure());
  const auto pool = cache->PoolOf(guid);
  ASSERT_NE(pool, nullptr);
  std::vector<Caller> callers(3);
  StartCallers(cache, callers);
  EXPECT_TRUE(idxtest::WaitFor([&] { return pool->waitingCount() == callers.size(); }))
      << pool->waitingCount() << " callers in the pool's wait at once";
  for (size_t i = 0; i < callers.size(); ++i) EXPECT_OK(cache->ReleaseSession(guid, sessions[i]));
  for (Caller& caller : callers) caller.thread.join();
  for (const Caller& caller : callers) {
    EXPECT_OK(caller.error);
    EXPECT_NE(caller.session, nullptr);
    if (caller.session != nullptr) EXPECT_OK(cache->ReleaseSession(guid, caller.session));
  }
  EXPECT_EQ(m_launcher->RequestCount(), 1u);
  for (size_t i = callers.size(); i < sessions.size(); ++i) {
    ASSERT_OK(cache->ReleaseSession(guid, sessions[i]));
  }
}

// The index server answers every request twice, the copy late: each
// exchange over the cache's pooled sessions gets its own request's answer.
TEST_F(SessionCacheTest, PooledSessionsNeverTakeAnotherRequestsAnswer) {
  DbToIdxSrvrSessionCache* cache = Cache();
  std::string guid;
  LaunchedServer(cache, "db7", guid);
  ASSERT_NE(m_launcher->Instance(guid), nullptr);
  m_launcher->Instance(guid)->SetMode(idxtest::FakeService::Mode::kTwice);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    CJxNetwork* session = nullptr;
    ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
    CNSession::LaunchOnDemandServiceReq request;
    request.setServiceName("request " + std::to_string(i));
    bool failed = false;
    ASSERT_OK(session->SendXMLMessage(request, 0, kAnswerSec, failed));
    CNMessageBase* raw = nullptr;
    const CZoError received =
        session->ReceiveXMLMessage(nullptr, raw, nullptr, 0, kAnswerSec, failed);
    std::unique_ptr<CNMessageBase> reply(raw);
    ASSERT_OK(cache->ReleaseSession(guid, session));
    ASSERT_OK(received);
    EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*reply).serviceName(),
              "request " + std::to_string(i));
  }
}

// An index server whose first connect hangs stalls only the callers of its
// own key: sessions of other pools come and go meanwhile.
TEST_F(SessionCacheTest, AStuckConnectHoldsUpNoOtherPool) {
  DbToIdxSrvrSessionCache* cache = Cache();
  std::string guid;
  ASSERT_NO_FATAL_FAILURE(LaunchedServer(cache, "db1", guid));
  CJxNetwork* session = nullptr;
  // Held by the fixture: the services' threads call through it until they end.
  m_connects = std::make_unique<idxtest::HeldConnects>();
  idxtest::HeldConnects& connects = *m_connects;
  connects.Allow(m_launcher->port());
  connects.Allow(m_launcher->Instance(guid)->port());
  idxtest::InstalledSockets installed(&connects);
  std::atomic<bool> stuckOver{false};
  std::thread stuck([&] {
    CJxNetwork* other = nullptr;
    std::string otherGuid;
    if (!cache->GetSession("db2", kEngine, m_node, other, otherGuid).IsError()) {
      (void)cache->ReleaseSession(otherGuid, other);
    }
    stuckOver = true;
  });
  EXPECT_TRUE(connects.WaitHeld());
  EXPECT_OK(cache->GetSession("db1", kEngine, m_node, session, guid));
  EXPECT_OK(cache->ReleaseSession(guid, session));
  EXPECT_FALSE(stuckOver.load());
  connects.LetGo();
  stuck.join();
  EXPECT_EQ(m_launcher->InstanceCount(), 2u);
}

// A lent session goes back to the pool it came from, also after its key's
// record was cleared, and stays usable after the cache itself is replaced.
TEST_F(SessionCacheTest, LentSessionsGoBackAfterClearAndReplacement) {
  DbToIdxSrvrSessionCache* cache = Cache();
  CJxNetwork* session = nullptr;
  std::string guid;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  ASSERT_OK(cache->ClearCacheForDb("db7", kEngine, m_node, ""));
  ASSERT_OK(cache->ReleaseSession("db7", kEngine, m_node, session));
  EXPECT_EQ(cache->PoolOf(guid)->getCurrentBusySessionCount(), 0u);

  ASSERT_OK(cache->GetSession("db8", kEngine, m_node, session, guid));
  DbToIdxSrvrSessionCache* replaced = Cache();
  bool failed = false;
  ASSERT_OK(session->SendXMLMessage(m_launcher->Requests()[0], 0, kAnswerSec, failed));
  CNMessageBase* reply = nullptr;
  ASSERT_OK(session->ReceiveXMLMessage(nullptr, reply, nullptr, 0, kAnswerSec, failed));
  delete reply;
  idxtest::FakeService* service = m_launcher->Instance(guid);
  const size_t connections = service->Connections();
  ASSERT_OK(replaced->ReleaseSession(guid, session));  // closed, and its pool freed
  EXPECT_EQ(replaced->PoolOf(guid), nullptr);
  CJxNetwork* fresh = nullptr;
  ASSERT_OK(replaced->GetSession("db8", kEngine, m_node, fresh, guid));
  EXPECT_TRUE(service->WaitConnections(connections + 1));  // a new pool, a new connection
  ASSERT_OK(replaced->ReleaseSession(guid, fresh));
}

// The idle-session checker's first round comes after 300,000 ms of sleep,
// not before (the sleeps go through the clock hook and return at once). The
// checker starts inside Cache(), before the hook can be told which cache to
// watch, so each of its sleeps waits until the hook knows: no round passes
// unseen, however the threads are scheduled. Only the checker's own sleeps
// count: the cache's sleeps name its file by its logged name.
TEST_F(SessionCacheTest, CheckerWaitsItsWholeIntervalBeforeTheFirstRound) {
  static const std::string kCheckerFile = "DbToIdxSrvrCache.cc";
  class CountingClock : public ZoClockHook {
   public:
    void Sleep(unsigned long milliseconds, const char* file, int) override {
      if (std::string(file) != kCheckerFile) return;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_watching.wait_for(lock, idxtest::kEventBound, [&] { return m_cache != nullptr; });
      if (firstRoundAfterMs < 0 && m_cache != nullptr && m_cache->CheckRounds() > 0) {
        firstRoundAfterMs = static_cast<long long>(m_sleptMs);
      }
      m_sleptMs += milliseconds;
    }
    time_t WallSeconds() override { return 1000000; }
    uint64_t MonotonicMs() override { return 1000000; }
    void Watch(DbToIdxSrvrSessionCache* cache) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cache = cache;
      m_watching.notify_all();
    }
    long long FirstRoundAfterMs() {
      std::lock_guard<std::mutex> lock(m_mutex);
      return firstRoundAfterMs;
    }

   private:
    std::mutex m_mutex;
    std::condition_variable m_watching;
    DbToIdxSrvrSessionCache* m_cache = nullptr;
    uint64_t m_sleptMs = 0;
    long long firstRoundAfterMs = -1;
  } clock;
  ZoClockHook* previous = ZoClock::SetHook(&clock);
  DbToIdxSrvrSessionCache::SetCheckIntervalMs(0);  // the default
  DbToIdxSrvrSessionCache* cache = Cache();
  clock.Watch(cache);
  EXPECT_TRUE(idxtest::WaitFor([&] { return clock.FirstRoundAfterMs() >= 0; }));
  delete DbToIdxSrvrSessionCache::m_Instance.exchange(nullptr);  // stops the checker
  ZoClock::SetHook(previous);
  EXPECT_EQ(clock.FirstRoundAfterMs(), 300000);
}

// Sessions come and go from 8 threads while services die, the checker runs,
// and the cache is replaced.
TEST_F(SessionCacheTest, StressCheckerWhilePoolsAndCacheAreReplaced) {
  for (int round = 0; round < 2; ++round) {
    DbToIdxSrvrSessionCache* cache = Cache();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 30 && !stop.load(); ++i) {
          CJxNetwork* session = nullptr;
          std::string guid;
          const std::string db = "db" + std::to_string((t + i) % 3);
          if (cache->GetSession(db, kEngine, m_node, session, guid).IsError()) continue;
          bool failed = false;
          CNMessageBase* reply = nullptr;
          // A killed service closes its sessions, which ends their waits.
          if (!session->SendXMLMessage(m_launcher->Requests()[0], 0, kAnswerSec, failed)
                   .IsError()) {
            (void)session->ReceiveXMLMessage(nullptr, reply, nullptr, 0, kAnswerSec, failed);
          }
          delete reply;
          (void)cache->ReleaseSession(guid, session);
          if (i % 10 == 9) m_launcher->Kill(guid);
        }
      });
    }
    (void)idxtest::WaitFor([&] { return cache->CheckRounds() >= 3; }, idxtest::kEventBound,
                           std::chrono::milliseconds(5));  // a stress: any number of rounds will do
    for (auto& thread : threads) thread.join();
    EXPECT_GE(cache->CheckRounds(), 3u);
  }
}

}  // namespace
