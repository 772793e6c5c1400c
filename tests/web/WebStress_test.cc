// Many threads at once on the process-wide answers of the web-server client:
// the first look-up of the module's functions, the gateway package state and
// the gateway URL; and concurrent clients, each on its own thread, sending
// batches through the one module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitFor.h"
#include "tests/web/WebTestSupport.h"
#include "web/JxCurlModule.h"

namespace {

using I2::JxWebSrvrClient;

class WebStressTest : public idxtest::WebTest {};

TEST_F(WebStressTest, FirstUseFromManyThreadsAgrees) {
  SetPlatform("installedPackages", "1156");
  constexpr int kThreads = 8;
  std::vector<void*> found(kThreads, nullptr);
  std::vector<std::string> urls(kThreads);
  std::vector<int> gateway(kThreads, 0);
  std::vector<int> started(kThreads, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      // All start at once, however late the last one is scheduled.
      started[t] = idxtest::WaitFor([&] { return ready.load() == kThreads; }, idxtest::kEventBound,
                                    std::chrono::milliseconds(0));
      found[t] = I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse6);
      gateway[t] = JxWebSrvrClient::isLocalIndexGateWayInstalled() ? 1 : 0;
      urls[t] = JxWebSrvrClient::getLocalIndexGatewayUrl();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(started[t]);
    EXPECT_NE(found[t], nullptr);
    EXPECT_EQ(found[t], found[0]);
    EXPECT_EQ(gateway[t], 1);
    EXPECT_EQ(urls[t], "http://127.0.0.1:81/IndexGateway/api/JXWebService.svc");
  }
}

TEST_F(WebStressTest, ClientsOnManyThreadsSendEveryItem) {
  m_server->Answer("/InsertNewItems", "");
  constexpr int kThreads = 6;
  constexpr int kItemsPerThread = 120;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      JxWebSrvrClient client(m_server->BaseUrl(), 9);
      for (int i = 0; i < kItemsPerThread; ++i) {
        auto item = Item(t * 1000 + i);
        if (client.AddItem(static_cast<uint64_t>(t), item).IsError()) ++failures;
      }
      if (client.Flush().IsError()) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  size_t items = 0;
  for (const auto& request : m_server->RequestsFor("/InsertNewItems")) {
    App::JXCentralIndexItemReq batch;
    Parse(request.body, batch);
    items += batch.itemList().size();
  }
  EXPECT_EQ(items, static_cast<size_t>(kThreads * kItemsPerThread));
}

}  // namespace
