#include "comm/DbToIdxSrvrSessionCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/IdxServerLaunch.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/HostNames.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeOdsPeers.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::Utils::DbToIdxSrvrSessionCache;
using idxtest::FakeLauncher;
constexpr auto kEngine = App::IDX_DB_ENGINE_LUCENE;

class SessionCacheTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    CJxNetwork::SetTimeoutUnitMs(20);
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
    DbToIdxSrvrSessionCache::SetCheckIntervalMs(0);
    CJxNetwork::SetTimeoutUnitMs(0);
    PlatformTest::TearDown();
  }
  DbToIdxSrvrSessionCache* Cache(bool test = false) {
    DbToIdxSrvrSessionCache* cache = DbToIdxSrvrSessionCache::NewInstance(test);
    EXPECT_OK(cache->Initialize("client1"));
    return cache;
  }

  std::unique_ptr<FakeLauncher> m_launcher;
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

TEST_F(SessionCacheTest, DeadServiceIsLaunchedAgain) {
  DbToIdxSrvrSessionCache* cache = Cache();
  CJxNetwork* session = nullptr;
  std::string guid;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, guid));
  ASSERT_OK(cache->ReleaseSession(guid, session));
  m_launcher->Kill(guid);
  // The close reaches our socket; generous for loaded sanitizer runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  std::string relaunched;
  ASSERT_OK(cache->GetSession("db7", kEngine, m_node, session, relaunched));
  EXPECT_NE(relaunched, guid);
  EXPECT_EQ(m_launcher->RequestCount(), 2u);
  EXPECT_EQ(cache->PoolOf(guid), nullptr);
  bool failed = false;
  ASSERT_OK(session->SendXMLMessage(m_launcher->Requests()[0], 0, 50, failed));
  CNMessageBase* reply = nullptr;
  ASSERT_OK(session->ReceiveXMLMessage(nullptr, reply, nullptr, 0, 50, failed));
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
          if (!session->SendXMLMessage(m_launcher->Requests()[0], 0, 50, failed).IsError()) {
            (void)session->ReceiveXMLMessage(nullptr, reply, nullptr, 0, 50, failed);
          }
          delete reply;
          (void)cache->ReleaseSession(guid, session);
          if (i % 10 == 9) m_launcher->Kill(guid);
        }
      });
    }
    // A bound for loaded sanitizer runs; the loop ends as soon as it can.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cache->CheckRounds() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GE(cache->CheckRounds(), 3u);
  }
}

}  // namespace
