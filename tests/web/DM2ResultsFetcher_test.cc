// The search result pager against a loopback server that serves pages of a
// generated hit list and honours the requested offset and count.
#include "web/DM2ResultsFetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "tests/web/WebTestSupport.h"

namespace {

using I2::DM2ResultsFetcher;
using I2::JxWebSrvrClient;
using idxtest::LoopbackHttpServer;

// Each test gets a client of the loopback server and a /doWebSearch handler that records every
// requested (offset, count) pair and serves ids from a list of m_existing items, while reporting
// m_totalHits as the total; the fields below shape the server's answers.
class PagerTest : public idxtest::WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    m_client = std::make_unique<JxWebSrvrClient>(m_server->BaseUrl(), 50);
    m_server->Handle("/doWebSearch",
                     [this](const LoopbackHttpServer::Request& request) { return Serve(request); });
  }
  void TearDown() override {
    // The client is dropped before the base class tears down its part, so it never outlives what
    // WebTest::TearDown releases.
    m_client.reset();
    WebTest::TearDown();
  }

  // A body that does not unserialize gets status 400 and is not recorded. Every parsed request is
  // recorded before the failure check, so a failed request still shows up in Asked().
  LoopbackHttpServer::Reply Serve(const LoopbackHttpServer::Request& request) {
    DM2ContentIndexing::JXSearchReq query;
    LoopbackHttpServer::Reply reply;
    if (query.unserialize(request.body) != 0) {
      reply.status = 400;
      return reply;
    }
    const int64_t offset = query.paging().offset();
    const int64_t count = query.paging().count();
    // The handler may run on the server's thread while the test reads Asked(), so m_asked is only
    // touched under m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked.emplace_back(offset, count);
    // After the emplace, the vector's size is this request's 1-based number: with m_failRequest 2,
    // only the second request gets status 500.
    if (m_failRequest == static_cast<int>(m_asked.size())) {
      reply.status = 500;
      return reply;
    }
    DM2ContentIndexing::JXSearchResp page;
    page.resultInfo().setTotalHits(m_totalHits);
    page.facets();  // present, empty
    auto items = page.resultSet().mutableItems();
    // A page ends at the smaller of the asked count and m_maxPerPage, and at m_existing. For
    // example, count 1000 with m_maxPerPage 7 serves 7 items; m_totalHits 8 with m_existing 0
    // serves none.
    int64_t served = std::min<int64_t>(count, m_maxPerPage);
    for (int64_t i = offset; i < offset + served && i < m_existing; ++i) {
      // Each item's id is its hit index, so the k-th item handed out must have id k.
      EXPECT_TRUE(items.appendNew().setint64(idxtest::kItemIdOrdinal, idxtest::kItemIdSlot, i,
                                             idxtest::kItemIdHash));
    }
    reply.body = Xml(page);
    return reply;
  }

  DM2ContentIndexing::JXSearchReq Query(int64_t count, int64_t offset = 0) {
    DM2ContentIndexing::JXSearchReq request;
    request.paging().setCount(count);
    request.paging().setOffset(offset);
    return request;
  }
  // Every item until 61; the first error other than 61 fails the test.
  std::vector<int64_t> Drain(DM2ResultsFetcher& pager, bool first = true) {
    std::vector<int64_t> ids;
    DM2ContentIndexing::GResultItem* item = nullptr;
    CZoError status = first ? pager.FetchFirst(item) : pager.FetchNext(item);
    while (!status.IsError()) {
      // `item` is dereferenced only after a call that succeeded.
      ids.push_back(ItemId(*item));
      status = pager.FetchNext(item);
    }
    // The loop stops on any error; this check makes anything other than 61 fail the test.
    EXPECT_EQ(FXErrorUtil::GetErrNo(status), 61) << status.AsString();
    return ids;
  }
  std::vector<std::pair<int64_t, int64_t>> Asked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
  }

  std::unique_ptr<JxWebSrvrClient> m_client;
  std::mutex m_mutex;
  int64_t m_totalHits = 0;
  int64_t m_existing = 0;
  int64_t m_maxPerPage = 1 << 30;
  int m_failRequest = 0;  // 1-based request number to fail; 0 none
  std::vector<std::pair<int64_t, int64_t>> m_asked;
};

// A count of 2500 is asked for in pages of 1000, at offsets 0, 1000 and 2000. The third page
// brings the last 400 of the 2400 hits, and no fourth request follows.
TEST_F(PagerTest, PagesOf1000UntilTheHitsEnd) {
  m_totalHits = m_existing = 2400;
  auto query = Query(2500);
  DM2ResultsFetcher pager(*m_client, query);
  const auto ids = Drain(pager);
  ASSERT_EQ(ids.size(), 2400u);
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 2400u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int64_t>(i));
  const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 1000}, {1000, 1000}, {2000, 1000}};
  EXPECT_EQ(Asked(), expected);
  uint64_t count = 0;
  ASSERT_OK(pager.GetResultsCount(count));
  EXPECT_EQ(count, 2400u);
}

// GetResultsCount fetches the first page. The single recorded request shows that the following
// Drain hands out that same page rather than asking for it again.
TEST_F(PagerTest, ResultsCountFirstLosesNoItem) {
  m_totalHits = m_existing = 30;
  auto query = Query(100, 0);
  DM2ResultsFetcher pager(*m_client, query);
  uint64_t count = 0;
  ASSERT_OK(pager.GetResultsCount(count));
  EXPECT_EQ(count, 30u);
  const auto ids = Drain(pager);
  ASSERT_EQ(ids.size(), 30u);
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(Asked().size(), 1u);  // the counted page is the first page

  // FetchFirst again starts over.
  EXPECT_EQ(Drain(pager).size(), 30u);
}

// The second request (offset 1000) fails, so FetchNext stops after 1000 items with 1015. Going on
// with FetchNext asks for offset 1000 again and then 2000: four requests, with no id missing or
// repeated.
TEST_F(PagerTest, AFailedPageIsAskedAgainNotSkipped) {
  m_totalHits = m_existing = 2500;
  m_failRequest = 2;
  auto query = Query(2500);
  DM2ResultsFetcher pager(*m_client, query);
  std::vector<int64_t> ids;
  DM2ContentIndexing::GResultItem* item = nullptr;
  ASSERT_OK(pager.FetchFirst(item));
  ids.push_back(ItemId(*item));
  CZoError status;
  for (;;) {
    status = pager.FetchNext(item);
    if (status.IsError()) break;
    ids.push_back(ItemId(*item));
  }
  EXPECT_EQ(FXErrorUtil::GetErrNo(status), 1015);
  EXPECT_EQ(ids.size(), 1000u);
  const auto rest = Drain(pager, false);
  ids.insert(ids.end(), rest.begin(), rest.end());
  ASSERT_EQ(ids.size(), 2500u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int64_t>(i));
  const auto asked = Asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1].first, 1000);
  EXPECT_EQ(asked[2].first, 1000);
}

// Each page brings only 7 items, so the next page must start at the offset after the last item
// received, not 1000 further on; otherwise the ids would not run 0 to 24.
TEST_F(PagerTest, AShortPageDoesNotSkipResults) {
  m_totalHits = m_existing = 25;
  m_maxPerPage = 7;
  auto query = Query(25);
  DM2ResultsFetcher pager(*m_client, query);
  const auto ids = Drain(pager);
  ASSERT_EQ(ids.size(), 25u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int64_t>(i));
}

// Count 5 at offset 10 is one request of exactly 5. Count 0 still sends a request, with count 0,
// and hands out nothing. A negative count drains everything in pages of 1000.
TEST_F(PagerTest, SmallAndZeroCounts) {
  m_totalHits = m_existing = 50;
  auto five = Query(5, 10);
  DM2ResultsFetcher pager(*m_client, five);
  const auto ids = Drain(pager);
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 11, 12, 13, 14}));
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_EQ(Asked()[0].second, 5);

  auto zero = Query(0);
  DM2ResultsFetcher none(*m_client, zero);
  DM2ContentIndexing::GResultItem* item = nullptr;
  EXPECT_EQ(FXErrorUtil::GetErrNo(none.FetchFirst(item)), 61);  // count 0: an empty page
  EXPECT_EQ(Asked().back().second, 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(none.FetchNext(item)), 61);

  auto huge = Query(-1);
  DM2ResultsFetcher all(*m_client, huge);
  EXPECT_EQ(Drain(all).size(), 50u);
  EXPECT_EQ(Asked().back().second, 1000);
}

TEST_F(PagerTest, NoHitsAndHitsWithoutItems) {
  auto query = Query(10);
  DM2ResultsFetcher empty(*m_client, query);
  DM2ContentIndexing::GResultItem* item = nullptr;
  EXPECT_EQ(FXErrorUtil::GetErrNo(empty.FetchFirst(item)), 61);
  // The count starts at 99 to show that GetResultsCount overwrites it with 0.
  uint64_t count = 99;
  ASSERT_OK(empty.GetResultsCount(count));
  EXPECT_EQ(count, 0u);

  // The server claims 8 hits but serves no item: the count reports the claim, while FetchFirst
  // hands out nothing.
  m_totalHits = 8;  // claimed, but none served
  DM2ResultsFetcher claimed(*m_client, query);
  ASSERT_OK(claimed.GetResultsCount(count));
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(FXErrorUtil::GetErrNo(claimed.FetchFirst(item)), 61);

  DM2ResultsFetcher neverStarted(*m_client, query);
  // FetchNext without a FetchFirst first hands out nothing.
  EXPECT_EQ(FXErrorUtil::GetErrNo(neverStarted.FetchNext(item)), 61);
}

// Pagers of one client, one after another, read into the same reply record.
TEST_F(PagerTest, ALaterPagerOfTheClientHandsOutOnlyItsOwnResults) {
  // The first pager uses one request, so m_failRequest 2 fails the second pager's first page.
  // FetchNext after that failure must not hand out the 30 items the first pager left in the shared
  // reply record.
  m_totalHits = m_existing = 30;
  {
    auto query = Query(100);
    DM2ResultsFetcher first(*m_client, query);
    ASSERT_EQ(Drain(first).size(), 30u);
  }
  m_failRequest = 2;  // the next pager's first page
  auto query = Query(100, 5);
  DM2ResultsFetcher second(*m_client, query);
  DM2ContentIndexing::GResultItem* item = nullptr;
  EXPECT_EQ(FXErrorUtil::GetErrNo(second.FetchFirst(item)), 1015);
  EXPECT_EQ(FXErrorUtil::GetErrNo(second.FetchNext(item)), 61);
  // Drain starts over with FetchFirst, asks again and gets ids 5 to 29.
  const auto ids = Drain(second);  // a shorter page than the first pager's
  ASSERT_EQ(ids.size(), 25u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int64_t>(i + 5));
}

// A failed first request reaches GetResultsCount's caller as error 1015, carrying details with two
// frames.
TEST_F(PagerTest, AFailedFirstPageIsReturnedWithTheSearchError) {
  m_failRequest = 1;
  auto query = Query(10);
  DM2ResultsFetcher pager(*m_client, query);
  uint64_t count = 0;
  CZoError failed = pager.GetResultsCount(count);
  EXPECT_EQ(FXErrorUtil::GetErrNo(failed), 1015);
  ASSERT_NE(failed.Details(), nullptr);
  EXPECT_EQ(failed.Details()->frames.size(), 2u);
}

}  // namespace
