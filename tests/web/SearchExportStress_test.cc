// Concurrency of the search export: clients on several threads share the
// HTTP module's loader and the clean-up setting; one client's page fetches
// from two threads are serialised by its lock and hand out every record
// exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/WebTestSupport.h"
#include "web/IdxJxSearchReqClient.h"
#include "web/JxCurlModule.h"

namespace idxtest {
namespace {

std::string Csv(int records) {
  std::string csv = "CONTENTID\n";
  for (int i = 1; i <= records; ++i) csv += "c" + std::to_string(i) + "\n";
  return csv;
}

class SearchExportStress : public WebTest {};

TEST_F(SearchExportStress, ParallelClientsAndOneSharedClient) {
  m_server->Answer("/stream/ExportSearchResults", Csv(300), 200);
  I2::JxCurlModule::ForgetForTesting();
  FileReader::ResetCleanupSettingForTesting();
  const std::string url = m_server->BaseUrl() + "/" + IdxJxSearchReqClient::kExportPath;
  DM2ContentIndexing::JXSearchReq request;

  // Four clients, each on its own thread, each reading its whole export.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      IdxJxSearchReqClient client(request, static_cast<uint64_t>(100 + t));
      client.setWebServerURL(url);
      size_t items = 0;
      bool more = true;
      while (more) {
        DM2ContentIndexing::JXSearchResp response;
        uint64_t count = 0, total = 0;
        if (client.fetchCaseManagerClassicDocuments(50, &response, more, count, total).IsError()) {
          ++failures;
          return;
        }
        items += count;
      }
      if (items != 300) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // One client, two threads fetching pages.
  IdxJxSearchReqClient shared(request, 200);
  shared.setWebServerURL(url);
  std::mutex seenMutex;
  std::multiset<std::string> seen;
  threads.clear();
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      bool more = true;
      while (more) {
        DM2ContentIndexing::JXSearchResp response;
        uint64_t count = 0, total = 0;
        if (shared.fetchCaseManagerClassicDocuments(7, &response, more, count, total).IsError()) {
          ++failures;
          return;
        }
        std::lock_guard<std::mutex> lock(seenMutex);
        for (const auto& item : response.resultSet().items()) seen.insert(item.contentId());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 300u);
}

}  // namespace
}  // namespace idxtest
