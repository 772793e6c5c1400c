// The web-server client against a loopback HTTP server (cpp-httplib, keep-
// alive), through the run-time loaded HTTP module:
//   - AddItem: 100,000 items queued and sent in batches of 51 to
//     "/InsertNewItems" (items/s);
//   - the result pager over pages of 1000 items (items/s), beside the same
//     pages fetched with libcurl alone (one reused handle) and fetched with
//     libcurl then parsed with a plain pugixml DOM parse: the floor the
//     pager is built on. PageParse measures the record parsing of the pages
//     alone, PugixmlParse the plain parse alone, and ModulePages their HTTP
//     exchange through the HTTP module alone, so the split between HTTP and
//     parsing can be read off (what the pager takes beyond ModulePages plus
//     PageParse is its own);
//     PagerVsCurlPugixml runs the pager and that floor in turns in one loop
//     and reports their ratio, which a busy machine disturbs less.
// The page bodies are built once; the server only copies them out.
//
// Everything is small enough for a brief run; there are no extra sizes
// behind IDX_BENCH_FULL.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench/web/WebBenchRoot.h"
#include "platform/base/PlatformRoot.h"
#include "platform/log/EvDebug.h"
#include "platform/records/WebRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/LoopbackHttpServer.h"
#include "web/DM2ResultsFetcher.h"
#include "web/IdxJxWebSrvrClient.h"

namespace {

constexpr int kItems = 100000;
constexpr int kPageItems = 1000;
constexpr int kPages = 5;

// One result item with the fields a file result carries.
void FillItem(DM2ContentIndexing::GResultItem& item, int64_t i) {
  item.setint64(1, 1, i, 0x0a0a01);
  item.setstring(2, 2, "/home/user/projects/indexing/src/file_" + std::to_string(i) + ".cc",
                 0x0a0a02);
  item.setint64(3, 3, 1000 + i * 17, 0x0a0a03);
  item.setint64(4, 4, 1700000000 + i, 0x0a0a04);
  item.setstring(5, 5, "file_" + std::to_string(i) + ".cc", 0x0a0a05);
  item.setstring(6, 6, "owner" + std::to_string(i % 13), 0x0a0a06);
}

class Environment {
 public:
  Environment() {
    m_root = MakeWebBenchRoot("idx_web_bench");
    m_server = std::make_unique<idxtest::LoopbackHttpServer>(true);
    m_server->Answer("/InsertNewItems", "");
    for (int page = 0; page < kPages; ++page) {
      DM2ContentIndexing::JXSearchResp reply;
      reply.resultInfo().setTotalHits(kPages * kPageItems);
      auto items = reply.resultSet().mutableItems();
      for (int i = 0; i < kPageItems; ++i) FillItem(items.appendNew(), page * kPageItems + i);
      std::string body;
      reply.serialize(body, false);
      m_pages.push_back(body);
    }
    m_server->Handle("/doWebSearch", [this](const idxtest::LoopbackHttpServer::Request& request) {
      DM2ContentIndexing::JXSearchReq query;
      idxtest::LoopbackHttpServer::Reply reply;
      if (query.unserialize(request.body) != 0) {
        reply.status = 400;
        return reply;
      }
      const size_t page = static_cast<size_t>(query.paging().offset() / kPageItems);
      reply.body = page < m_pages.size() ? m_pages[page] : m_pages[0];
      return reply;
    });
  }
  ~Environment() {
    m_server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  std::string Url() const { return m_server->BaseUrl(); }
  const std::string& Page(int i) const { return m_pages[static_cast<size_t>(i)]; }

 private:
  std::string m_root;
  std::unique_ptr<idxtest::LoopbackHttpServer> m_server;
  std::vector<std::string> m_pages;
};

Environment& Env() {
  static Environment environment;
  return environment;
}

void BM_AddItem(benchmark::State& state) {
  Environment& env = Env();
  App::JXCentralIndexItem item;
  item.setstring(1, 1, "/home/user/projects/indexing/src/file.cc", 0x0a0a02);
  item.setint64(2, 2, 4096, 0x0a0a03);
  for (auto _ : state) {
    I2::JxWebSrvrClient client(env.Url(), 50);
    for (int i = 0; i < kItems; ++i) {
      if (client.AddItem(7, item).IsError()) state.SkipWithError("AddItem failed");
    }
    if (client.Flush().IsError()) state.SkipWithError("Flush failed");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_AddItem)->Unit(benchmark::kMillisecond);

// One pass of the pager over all pages; the items it handed out.
int64_t PagerPass(I2::JxWebSrvrClient& client) {
  DM2ContentIndexing::JXSearchReq request;
  request.paging().setCount(kPages * kPageItems);
  I2::DM2ResultsFetcher pager(client, request);
  DM2ContentIndexing::GResultItem* item = nullptr;
  int64_t items = 0;
  CZoError status = pager.FetchFirst(item);
  while (!status.IsError()) {
    ++items;
    status = pager.FetchNext(item);
  }
  return items;
}

void BM_Pager(benchmark::State& state) {
  Environment& env = Env();
  I2::JxWebSrvrClient client(env.Url(), 50);
  int64_t items = 0;
  for (auto _ : state) items += PagerPass(client);
  if (items != state.iterations() * kPages * kPageItems) state.SkipWithError("items lost");
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_Pager)->Unit(benchmark::kMillisecond);

// The record parsing of one page alone.
void BM_PageParse(benchmark::State& state) {
  Environment& env = Env();
  DM2ContentIndexing::JXSearchResp reply;
  for (auto _ : state) {
    for (int page = 0; page < kPages; ++page) {
      if (reply.unserialize(env.Page(page)) != 0) state.SkipWithError("parse failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages * kPageItems);
  state.counters["page_bytes"] = static_cast<double>(env.Page(0).size());
}
BENCHMARK(BM_PageParse)->Unit(benchmark::kMillisecond);

// A plain pugixml parse of the same pages alone: the reference's parse.
void BM_PugixmlParse(benchmark::State& state) {
  Environment& env = Env();
  for (auto _ : state) {
    for (int page = 0; page < kPages; ++page) {
      pugi::xml_document document;
      if (!document.load_buffer(env.Page(page).data(), env.Page(page).size())) {
        state.SkipWithError("pugixml failed");
      }
      benchmark::DoNotOptimize(document.first_child());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages * kPageItems);
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// The search request of each page, as the pager sends it.
std::vector<std::string> PageRequests() {
  std::vector<std::string> bodies;
  for (int page = 0; page < kPages; ++page) {
    DM2ContentIndexing::JXSearchReq request;
    request.paging().setCount(kPageItems);
    request.paging().setOffset(page * kPageItems);
    std::string body;
    request.serialize(body, false);
    bodies.push_back(body);
  }
  return bodies;
}

// The same pages through the HTTP module alone, without record parsing.
void BM_ModulePages(benchmark::State& state) {
  Environment& env = Env();
  I2::JxWebSrvrClient client(env.Url(), 50);
  std::string url = env.Url() + "/doWebSearch";
  std::vector<std::string> bodies = PageRequests();
  std::string header;
  std::string response;
  for (auto _ : state) {
    for (int page = 0; page < kPages; ++page) {
      if (client.submitHttpReq(url, bodies[page], header, response) < 0) {
        state.SkipWithError("module failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages * kPageItems);
}
BENCHMARK(BM_ModulePages)->Unit(benchmark::kMillisecond);

size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The same pages through libcurl alone (one reused handle), optionally
// parsed with pugixml: the reference.
class CurlReference {
 public:
  CurlReference() : m_curl(curl_easy_init()), m_url(Env().Url() + "/doWebSearch") {
    m_bodies = PageRequests();
    m_headers = curl_slist_append(nullptr, "Content-Type: application/xml; charset=utf-8");
    m_headers = curl_slist_append(m_headers, "Expect:");
  }
  ~CurlReference() {
    curl_slist_free_all(m_headers);
    curl_easy_cleanup(m_curl);
  }
  CurlReference(const CurlReference&) = delete;
  CurlReference& operator=(const CurlReference&) = delete;

  // False when a page failed.
  bool Pass(bool parse) {
    for (int page = 0; page < kPages; ++page) {
      m_response.clear();
      curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
      curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
      curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_bodies[page].data());
      curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(m_bodies[page].size()));
      curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Append);
      curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_response);
      if (curl_easy_perform(m_curl) != CURLE_OK) return false;
      if (parse) {
        pugi::xml_document document;
        if (!document.load_buffer(m_response.data(), m_response.size())) return false;
        benchmark::DoNotOptimize(document.first_child());
      }
    }
    return true;
  }

 private:
  CURL* m_curl;
  std::string m_url;
  std::vector<std::string> m_bodies;
  curl_slist* m_headers;
  std::string m_response;
};

void CurlPages(benchmark::State& state, bool parse) {
  CurlReference reference;
  for (auto _ : state) {
    if (!reference.Pass(parse)) state.SkipWithError("curl or pugixml failed");
  }
  state.SetItemsProcessed(state.iterations() * kPages * kPageItems);
}

void BM_CurlPages(benchmark::State& state) { CurlPages(state, false); }
BENCHMARK(BM_CurlPages)->Unit(benchmark::kMillisecond);

void BM_CurlPagesPugixml(benchmark::State& state) { CurlPages(state, true); }
BENCHMARK(BM_CurlPagesPugixml)->Unit(benchmark::kMillisecond);

// The pager and the reference (curl plus pugixml) in turns within each
// iteration, the one that goes first alternating, so that both see the same
// state of a shared machine. Counters: the mean milliseconds of a pass of
// each, and their ratio (pager / reference).
void BM_PagerVsCurlPugixml(benchmark::State& state) {
  Environment& env = Env();
  I2::JxWebSrvrClient client(env.Url(), 50);
  CurlReference reference;
  // Connections opened and buffers grown before anything is timed, so that
  // even a brief run compares like with like.
  if (PagerPass(client) != kPages * kPageItems || !reference.Pass(true)) {
    state.SkipWithError("warm-up failed");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration pager{};
  Clock::duration curl{};
  bool pagerFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const Clock::time_point start = Clock::now();
      if (pagerFirst == (turn == 0)) {
        if (PagerPass(client) != kPages * kPageItems) state.SkipWithError("items lost");
        pager += Clock::now() - start;
      } else {
        if (!reference.Pass(true)) state.SkipWithError("curl or pugixml failed");
        curl += Clock::now() - start;
      }
    }
    pagerFirst = !pagerFirst;
  }
  const double iterations = static_cast<double>(state.iterations());
  const double pagerMs = std::chrono::duration<double, std::milli>(pager).count() / iterations;
  const double curlMs = std::chrono::duration<double, std::milli>(curl).count() / iterations;
  state.counters["pager_ms"] = pagerMs;
  state.counters["reference_ms"] = curlMs;
  state.counters["ratio"] = curlMs > 0 ? pagerMs / curlMs : 0;
}
BENCHMARK(BM_PagerVsCurlPugixml)->Unit(benchmark::kMillisecond);

}  // namespace
