#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/JxNetworkPoP2.h"
#include "comm/OdsNetPoP.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/EvDebug.h"
#include "platform/net/JxNetworkPool.h"
#include "platform/net/ZoSocketSys.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/HeldConnects.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ThreadState.h"
#include "tests/support/WaitFor.h"

namespace {

using I2::NetworkUtils::JxNetworkPoP2;
using I2::NetworkUtils::NET_POOL_READY;
using I2::NetworkUtils::NET_POOL_REINIT;
using I2::NetworkUtils::NET_POOL_STATUS;
using I2::NetworkUtils::OdsNetPoP;
using idxtest::FakeLauncher;
using idxtest::FakeService;

CNSession::LaunchOnDemandServiceReq Message(const std::string& text) {
  CNSession::LaunchOnDemandServiceReq request;
  request.setServiceName(text);
  return request;
}

class OdsNetPoolTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(50);
    m_launcher = std::make_unique<FakeLauncher>();
    for (const char* name : {"LogManager", "LogManagerTest", "EvMgr"}) {
      m_launcher->AddService(name, true);
    }
  }
  void TearDown() override {
    m_launcher.reset();
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
  std::unique_ptr<FakeLauncher> m_launcher;
};

TEST_F(OdsNetPoolTest, LaunchRecordsTuningInItsOrderAndReusesThePool) {
  EvDebug::setDebugLevel(3);
  OdsNetPoP pools;
  pools.SetConnectionParams(1, 2, 3, 4, 5, 0, true);
  pools.SetConnectionParams(9, 9, 9, 9, 9, 7, false);  // only the first call counts
  EXPECT_EQ(pools.recvTimeoutSec(), 300);
  CJxNetwork* session = nullptr;
  ASSERT_OK(pools.GetSession(session, "127.0.0.1", "LogManager", "client1"));
  ASSERT_EQ(m_launcher->RequestCount(), 1u);
  const auto request = m_launcher->Requests()[0];
  EXPECT_EQ(request.serviceName(), "LogManagerTest");
  EXPECT_EQ(request.hostName(), "127.0.0.1");
  EXPECT_EQ(request.mode(), 3);
  EXPECT_EQ(request.commandLine(), "-test");
  EXPECT_FALSE(request.hasOwnerInfo());
  EXPECT_EQ(pools.PoolOf("127.0.0.1", "LogManager")->tuning(),
            (std::array<unsigned long, 5>{4, 5, 3, 1, 2}));
  EXPECT_EQ(m_log->Count("Got ODS Guid [GUID-LogManagerTest-1] from server [LogManager] Host "
                         "[127.0.0.1]"),
            1u);
  NET_POOL_STATUS status = NET_POOL_REINIT;
  ASSERT_OK(pools.GetStatus("127.0.0.1", "LogManager", status));
  EXPECT_EQ(status, NET_POOL_READY);
  CNSession::LaunchOnDemandServiceDetails details;
  ASSERT_OK(pools.GetODSdetails("127.0.0.1", "LogManager", details));
  EXPECT_EQ(details.serviceGuid(), "GUID-LogManagerTest-1");
  ASSERT_OK(pools.ReleaseSession(session, "127.0.0.1", "LogManager"));
  ASSERT_OK(pools.TerminateAllSessions());
  ASSERT_OK(pools.GetSession(session, "127.0.0.1", "LogManager", "client1"));
  EXPECT_EQ(m_launcher->RequestCount(), 1u);  // the same pool, connected again
  ASSERT_OK(pools.ReleaseSession(session, "127.0.0.1", "LogManager"));
}

TEST_F(OdsNetPoolTest, PairsAreKeptApartAndFailuresLeaveNoRecord) {
  OdsNetPoP pools;
  pools.SetConnectionParams(0, 0, 0, 0, 0, -4);
  EXPECT_EQ(pools.recvTimeoutSec(), 300);
  CJxNetwork* a = nullptr;
  CJxNetwork* b = nullptr;
  ASSERT_OK(pools.GetSession(a, "127.0.0.1", "LogManager", ""));
  ASSERT_OK(pools.GetSession(b, "127.0.0.1", "EvMgr", ""));
  EXPECT_NE(pools.PoolOf("127.0.0.1", "LogManager"), pools.PoolOf("127.0.0.1", "EvMgr"));
  ASSERT_OK(pools.ReleaseSession(a, "127.0.0.1", "LogManager"));
  ASSERT_OK(pools.ReleaseSession(b, "127.0.0.1", "EvMgr"));

  m_launcher->SetScriptFor(1, FakeLauncher::Script::kRefuse, 5, "no");
  EXPECT_EQ(FXErrorUtil::GetErrNo(pools.GetSession(a, "localhost", "LogManager", "")),
            CJxNetwork::kPeerRefusedCode);
  NET_POOL_STATUS status = NET_POOL_REINIT;
  ASSERT_OK(pools.GetStatus("localhost", "LogManager", status));
  EXPECT_EQ(status, NET_POOL_READY);
  for (const CZoError& error : {pools.SetStatus("localhost", "LogManager", NET_POOL_REINIT), [&] {
                                  CNSession::LaunchOnDemandServiceDetails details;
                                  return pools.GetODSdetails("localhost", "LogManager", details);
                                }()}) {
    EXPECT_NE(error.AsString().find("Pool not found for server [localhost], service [LogManager]"),
              std::string::npos);
  }
  CJxNetwork* kept = a;
  const CZoError release = pools.ReleaseSession(a, "localhost", "LogManager");
  EXPECT_NE(release.AsString().find("Failed to find Network pool for server [localhost], service "
                                    "[LogManager]"),
            std::string::npos);
  EXPECT_EQ(a, kept);
}

TEST_F(OdsNetPoolTest, BusyPoolIsNotReinitialisedAndAFailedPoolIsRelaunched) {
  OdsNetPoP pools;
  CJxNetwork* busy = nullptr;
  ASSERT_OK(pools.GetSession(busy, "127.0.0.1", "LogManager", ""));
  m_launcher->Kill("GUID-LogManager-1");
  CJxNetwork* other = nullptr;
  const CZoError error = pools.GetSession(other, "127.0.0.1", "LogManager", "");
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 16);
  EXPECT_NE(error.AsString().find("The Network Pool is busy, Cannot be Re initialized!!"),
            std::string::npos);
  NET_POOL_STATUS status = NET_POOL_READY;
  ASSERT_OK(pools.GetStatus("127.0.0.1", "LogManager", status));
  EXPECT_EQ(status, NET_POOL_REINIT);
  ASSERT_OK(pools.ReleaseSession(busy, "127.0.0.1", "LogManager"));
  ASSERT_OK(pools.GetSession(other, "127.0.0.1", "LogManager", ""));
  EXPECT_EQ(m_launcher->RequestCount(), 2u);
  ASSERT_OK(pools.ReleaseSession(other, "127.0.0.1", "LogManager"));
}

TEST_F(OdsNetPoolTest, SendRecvNeverReusesAFailedSession) {
  OdsNetPoP pools;
  pools.SetConnectionParams(0, 0, 0, 0, 0, 10);
  CNMessageBase* reply = nullptr;
  auto first = Message("first");
  ASSERT_OK(pools.SendRecvMsg("127.0.0.1", "LogManager", first, reply, 0, false, true));
  std::unique_ptr<CNMessageBase> owned(reply);
  FakeService* service = m_launcher->Instance("GUID-LogManager-1");
  ASSERT_NE(service, nullptr);
  // The answer to "late" comes only once its caller's 0.5 s wait has ended,
  // however the threads are scheduled.
  std::promise<void> gaveUp;
  std::shared_future<void> waitOver = gaveUp.get_future().share();
  service->SetHandler([waitOver](const CNMessageBase& request) {
    if (static_cast<const CNSession::LaunchOnDemandServiceReq&>(request).serviceName() == "late") {
      (void)waitOver.wait_for(idxtest::kEventBound);
    }
    return request.Clone();
  });
  reply = nullptr;
  auto late = Message("late");
  const CZoError error = pools.SendRecvMsg("127.0.0.1", "LogManager", late, reply, 0, false, true);
  gaveUp.set_value();
  EXPECT_NE(error.AsString().find("Failed to get acknowledgment from Log [LogManager]. Error ["),
            std::string::npos);
  auto next = Message("next");
  ASSERT_OK(pools.SendRecvMsg("127.0.0.1", "LogManager", next, reply, 0, false, true));
  owned.reset(reply);
  EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*owned).serviceName(), "next");
  EXPECT_EQ(pools.PoolOf("127.0.0.1", "LogManager")->getCurrentBusySessionCount(), 0u);

  auto oneWay = Message("one way");
  ASSERT_OK(pools.SendMsg("127.0.0.1", "LogManager", oneWay, false));
  m_launcher->SetScriptFor(1, FakeLauncher::Script::kRefuse, 5, "no");
  ASSERT_OK(pools.SendMsg("localhost", "LogManager", oneWay, true));  // the retry launches
  EXPECT_EQ(m_launcher->RequestCount(), 3u);
}

// The service answers every message, one-way ones too, and then (second
// pass) every message twice, the copy late: no answer is ever taken by
// another exchange on the pool.
TEST_F(OdsNetPoolTest, RepliesNeverCross) {
  OdsNetPoP pools;
  pools.SetConnectionParams(0, 0, 0, 0, 0, 100);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    if (i == 20) {
      m_launcher->Instance("GUID-LogManager-1")->SetMode(FakeService::Mode::kTwice);
    }
    if (i < 20) {  // a one-way send closes its session, and a late copy with it
      auto oneWay = Message("one way " + std::to_string(i));
      ASSERT_OK(pools.SendMsg("127.0.0.1", "LogManager", oneWay, false));
    }
    auto asked = Message("asked " + std::to_string(i));
    CNMessageBase* reply = nullptr;
    ASSERT_OK(pools.SendRecvMsg("127.0.0.1", "LogManager", asked, reply, 0, false, true));
    std::unique_ptr<CNMessageBase> owned(reply);
    EXPECT_EQ(static_cast<CNSession::LaunchOnDemandServiceReq&>(*owned).serviceName(),
              asked.serviceName());
  }
  EXPECT_EQ(pools.PoolOf("127.0.0.1", "LogManager")->getCurrentBusySessionCount(), 0u);
}

// A pool at its cap is busy for the one request: it stays ready, keeps its
// good sessions and launches nothing; a session given back serves the next
// caller, also one already waiting.
TEST_F(OdsNetPoolTest, FullPoolIsBusyForOneRequestAndKeepsItsSessions) {
  OdsNetPoP pools;
  // At most 2 sessions (a); the pool's time-out (e) 4 "seconds", 200 ms here.
  pools.SetConnectionParams(2, 0, 0, 0, 4, 100);
  CJxNetwork* a = nullptr;
  CJxNetwork* b = nullptr;
  CJxNetwork* c = nullptr;
  ASSERT_OK(pools.GetSession(a, "127.0.0.1", "LogManager", ""));
  ASSERT_OK(pools.GetSession(b, "127.0.0.1", "LogManager", ""));
  const CZoError busy = pools.GetSession(c, "127.0.0.1", "LogManager", "");
  EXPECT_EQ(FXErrorUtil::GetErrNo(busy), 16) << busy.AsString();
  NET_POOL_STATUS status = NET_POOL_REINIT;
  ASSERT_OK(pools.GetStatus("127.0.0.1", "LogManager", status));
  EXPECT_EQ(status, NET_POOL_READY);
  bool failed = false;
  ASSERT_OK(a->SendXMLMessage(Message("still good"), 0, 50, failed));
  CNMessageBase* raw = nullptr;
  ASSERT_OK(a->ReceiveXMLMessage(nullptr, raw, nullptr, 0, 100, failed));
  delete raw;
  ASSERT_OK(pools.ReleaseSession(a, "127.0.0.1", "LogManager"));
  ASSERT_OK(pools.GetSession(c, "127.0.0.1", "LogManager", ""));
  EXPECT_EQ(c, a);
  EXPECT_EQ(m_launcher->RequestCount(), 1u);

  // A caller already waiting (a time-out far longer than a pass takes).
  OdsNetPoP patient;
  patient.SetConnectionParams(1, 0, 0, 0, 1000, 100);
  CJxNetwork* first = nullptr;
  ASSERT_OK(patient.GetSession(first, "127.0.0.1", "EvMgr", ""));
  CJxNetwork* second = nullptr;
  CZoError waited = FXErrorUtil::ErrorErrNo(FXLOC, 1, "not run");
  std::thread waiter([&] { waited = patient.GetSession(second, "127.0.0.1", "EvMgr", ""); });
  JXOnDemandSvcNetPool* pool = patient.PoolOf("127.0.0.1", "EvMgr");
  EXPECT_TRUE(idxtest::WaitFor([&] { return pool->waitingCount() != 0; }));
  EXPECT_EQ(pool->waitingCount(), 1u);
  EXPECT_OK(patient.ReleaseSession(first, "127.0.0.1", "EvMgr"));  // the object's lock is free
  waiter.join();
  ASSERT_OK(waited);
  EXPECT_EQ(second, first);
  for (CJxNetwork* session : {b, c})
    ASSERT_OK(pools.ReleaseSession(session, "127.0.0.1", "LogManager"));
  ASSERT_OK(patient.ReleaseSession(second, "127.0.0.1", "EvMgr"));
}

// A launch that hangs holds up nobody else: other pairs and every release
// go on meanwhile.
TEST_F(OdsNetPoolTest, ALaunchHoldsUpNoOtherCaller) {
  // The silent launch lasts its whole 30 s, far longer than the other
  // callers take on any machine; the test ends it once they are done.
  CJxNetwork::SetTimeoutUnitMs(1000);
  OdsNetPoP pools;
  CJxNetwork* ready = nullptr;
  ASSERT_OK(pools.GetSession(ready, "127.0.0.1", "EvMgr", ""));
  const size_t before = m_launcher->RequestCount();
  m_launcher->SetScriptFor(1, FakeLauncher::Script::kSilence);
  std::atomic<bool> launchOver{false};
  std::thread stuck([&] {
    CJxNetwork* session = nullptr;
    if (!pools.GetSession(session, "127.0.0.1", "LogManager", "").IsError()) {
      (void)pools.ReleaseSession(session, "127.0.0.1", "LogManager");
    }
    launchOver = true;
  });
  EXPECT_TRUE(idxtest::WaitFor([&] { return m_launcher->RequestCount() != before; }));
  EXPECT_EQ(m_launcher->RequestCount(), before + 1);
  EXPECT_OK(pools.ReleaseSession(ready, "127.0.0.1", "EvMgr"));
  EXPECT_OK(pools.GetSession(ready, "127.0.0.1", "EvMgr", ""));
  EXPECT_OK(pools.ReleaseSession(ready, "127.0.0.1", "EvMgr"));
  NET_POOL_STATUS status = NET_POOL_REINIT;
  EXPECT_OK(pools.GetStatus("127.0.0.1", "EvMgr", status));
  EXPECT_FALSE(launchOver.load());
  m_launcher->DropConnections();
  stuck.join();
}

// Exchanges, one-way sends and releases from 8 threads on a small pool while
// its service dies and is launched again: every answer is its request's.
TEST_F(OdsNetPoolTest, StressExchangesOnASmallPoolWhileItsServiceDies) {
  OdsNetPoP pools;
  pools.SetConnectionParams(3, 0, 0, 0, 20, 100);  // 3 sessions; a full pool waits 1 s
  std::atomic<int> crossed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto message = Message("t" + std::to_string(t) + "-" + std::to_string(i));
        if (i % 3 == 0) {
          (void)pools.SendMsg("127.0.0.1", "LogManager", message, true);
          continue;
        }
        CNMessageBase* reply = nullptr;
        if (pools.SendRecvMsg("127.0.0.1", "LogManager", message, reply, 0, true, true).IsError()) {
          continue;
        }
        std::unique_ptr<CNMessageBase> owned(reply);
        if (static_cast<CNSession::LaunchOnDemandServiceReq&>(*owned).serviceName() !=
            message.serviceName()) {
          ++crossed;
        }
        if (t == 0 && i % 10 == 5) {
          CNSession::LaunchOnDemandServiceDetails details;
          if (!pools.GetODSdetails("127.0.0.1", "LogManager", details).IsError()) {
            m_launcher->Kill(details.serviceGuid());
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(crossed.load(), 0);
  JXOnDemandSvcNetPool* pool = pools.PoolOf("127.0.0.1", "LogManager");
  if (pool != nullptr) {
    EXPECT_EQ(pool->getCurrentBusySessionCount(), 0u);
  }
}

TEST_F(OdsNetPoolTest, PoolsByPortAndByServiceAreKeptApart) {
  FakeService byPort;
  FakeService byName;
  JXPlatformInfo store;
  ASSERT_NE(store.setNumber(JxNetworkPool::kServicesSection, "EvMgrS", byName.port()), 0);
  JxNetworkPoP2 pools;
  CJxNetwork* session = nullptr;
  ASSERT_EQ(pools.getSession(session, "127.0.0.1", "c1", byPort.port()), 0);
  EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", byPort.port()), 0);
  ASSERT_EQ(pools.getSession(session, "127.0.0.1", "c2", byPort.port()), 0);  // same pool
  EXPECT_EQ(pools.PoolCount(), 1u);
  EXPECT_EQ(pools.PoolAt(0)->client(), "c1");
  EXPECT_EQ(pools.PoolAt(0)->tuning(), (std::array<unsigned long, 5>{0, 0, 0, 0, 0}));
  EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", byPort.port()), 0);
  ASSERT_EQ(pools.getSession(session, "127.0.0.1", nullptr, "EvMgrS"), 0);
  EXPECT_EQ(pools.PoolCount(), 2u);
  EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", 0), -1);  // a service pool is no port
  EXPECT_EQ(m_log->Count("failed to release session [127.0.0.1:0] from pool"), 1u);
  EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", "EvMgrS"), 0);
  ASSERT_EQ(pools.getSession(session, "LOCALHOST", "c1", byPort.port()), 0);  // case matters
  EXPECT_EQ(pools.PoolCount(), 3u);
  EXPECT_EQ(pools.releaseSession(session, "LOCALHOST", byPort.port()), 0);

  EXPECT_EQ(pools.getSession(session, "127.0.0.1", "c1", "Unknown"), -1);
  EXPECT_EQ(pools.PoolCount(), 3u);  // a failed creation leaves no record
  ASSERT_NE(store.setNumber(JxNetworkPool::kServicesSection, "Unknown", byName.port()), 0);
  ASSERT_EQ(pools.getSession(session, "127.0.0.1", "c1", "Unknown"), 0);  // tried again
  EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", "Unknown"), 0);
  pools.terminateAllSessions();
  EXPECT_EQ(pools.PoolCount(), 4u);
}

// A pool whose first connect hangs holds up no other pool of the object:
// sessions of a ready pool come and go meanwhile.
TEST_F(OdsNetPoolTest, PortPoolsConnectOutsideTheListLock) {
  // Declared first: every thread that calls through it ends before it goes.
  idxtest::HeldConnects connects;
  FakeService ready;
  FakeService slow;
  JxNetworkPoP2 pools;
  CJxNetwork* session = nullptr;
  ASSERT_EQ(pools.getSession(session, "127.0.0.1", "c", ready.port()), 0);
  ASSERT_EQ(pools.releaseSession(session, "127.0.0.1", ready.port()), 0);
  connects.Allow(ready.port());
  idxtest::InstalledSockets installed(&connects);
  std::atomic<bool> stuckOver{false};
  std::thread stuck([&] {
    CJxNetwork* other = nullptr;
    if (pools.getSession(other, "127.0.0.1", "c", slow.port()) == 0) {
      (void)pools.releaseSession(other, "127.0.0.1", slow.port());
    }
    stuckOver = true;
  });
  EXPECT_TRUE(connects.WaitHeld());
  EXPECT_EQ(pools.getSession(session, "127.0.0.1", "c", ready.port()), 0);
  EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", ready.port()), 0);
  EXPECT_FALSE(stuckOver.load());
  connects.LetGo();
  stuck.join();
  EXPECT_EQ(pools.PoolCount(), 2u);
}

// A caller that finds, once it may create pools, that another caller made
// its pool meanwhile takes its session from that pool without holding up the
// creation of other pools: its connect (or a full pool's wait) is its own.
TEST_F(OdsNetPoolTest, ASessionOfAPoolMadeMeanwhileHoldsUpNoCreation) {
  // Declared first: every thread that calls through it ends before it goes.
  idxtest::HeldConnects connects;
  FakeService made;
  FakeService other;
  JxNetworkPoP2 pools;
  connects.Allow(other.port());
  idxtest::InstalledSockets installed(&connects);
  // The creator keeps its session, so the second caller needs a connect.
  CJxNetwork* kept = nullptr;
  std::thread creator([&] { EXPECT_EQ(pools.getSession(kept, "127.0.0.1", "c", made.port()), 0); });
  EXPECT_TRUE(connects.WaitHeld(1));  // the new pool's first connect
  std::atomic<bool> secondOver{false};
  std::atomic<pid_t> secondId{0};
  std::thread second([&] {
    secondId = idxtest::ThreadId();
    CJxNetwork* session = nullptr;
    EXPECT_EQ(pools.getSession(session, "127.0.0.1", "c", made.port()), 0);
    EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", made.port()), 0);
    secondOver = true;
  });
  // The second caller has found no pool and queues for the creation.
  EXPECT_TRUE(idxtest::WaitFor(
      [&] { return secondId.load() != 0 && idxtest::BlockedOnFutex(secondId.load()); }));
  connects.LetOneGo();
  // The second caller's connect, to the pool made meanwhile, is held.
  EXPECT_TRUE(connects.WaitHeld(2));
  CJxNetwork* session = nullptr;
  EXPECT_EQ(pools.getSession(session, "127.0.0.1", "c", other.port()), 0);  // made at once
  EXPECT_FALSE(secondOver.load());
  connects.LetGo();
  creator.join();
  second.join();
  EXPECT_EQ(pools.releaseSession(session, "127.0.0.1", other.port()), 0);
  EXPECT_EQ(pools.releaseSession(kept, "127.0.0.1", made.port()), 0);
  EXPECT_EQ(pools.PoolCount(), 2u);
}

}  // namespace
