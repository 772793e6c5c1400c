// I2::DM2ResultsFetcher: hands out the results of one web search one item at
// a time while asking the web server for them page by page.
//
// The pager copies the caller's search request and, for each page, rewrites
// the copy's paging (count = the page size, at most 1000; offset = the
// page's offset) and sends it through JxWebSrvrClient::SendJxSearchReq.
// Items are handed out as pointers into the current reply; a pointer stays
// valid until the next page is fetched or the pager is destroyed. The end of
// the results is error 61 "No more results".
//
// Paging rules, so that no result is lost:
//   - FetchFirst starts over: it resets the cursor, the count handed out and
//     the offset to the caller's, and hands out the first item.
//   - GetResultsCount before FetchFirst fetches the first page without
//     consuming an item; the FetchFirst that follows uses that page.
//   - The next page starts after the items the current page really held (a
//     short page does not skip the results in between), and the offset moves
//     only when a page arrives: a failed page is asked for again by the next
//     FetchNext, never skipped.
//
// The pager reads its pages into a reply record it borrows from the client
// for its life (JxWebSrvrClient::TakeSearchReply) and gives back when it is
// destroyed, so that a client's next pager reads its first page into records
// already allocated. The current page's items are looked up once, when the
// page arrives.
//
// Thread contract: one pager serves one thread at a time; it takes no lock.
// Ownership: the client is borrowed and must outlive the pager.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Utils/DbgLogger.h"
#include "platform/base/CZoError.h"
#include "platform/records/WebRecords.h"
#include "web/IdxJxWebSrvrClient.h"

namespace I2 {

class DM2ResultsFetcher {
 public:
  static constexpr uint32_t kMaxPageSize = 1000;

  DM2ResultsFetcher(JxWebSrvrClient& client, DM2ContentIndexing::JXSearchReq& request);
  ~DM2ResultsFetcher();
  DM2ResultsFetcher(const DM2ResultsFetcher&) = delete;
  DM2ResultsFetcher& operator=(const DM2ResultsFetcher&) = delete;

  CZoError FetchFirst(DM2ContentIndexing::GResultItem*& item);
  CZoError FetchNext(DM2ContentIndexing::GResultItem*& item);
  CZoError GetResultsCount(uint64_t& count);

  // The facet counts of the last reply that carried them.
  const databrowse::FacetResults& Facets() const { return facets; }

 private:
  // Sends the page at `offset`; on success it becomes the current page.
  CZoError FetchPage(uint64_t offset);
  size_t PageItems() const { return pageItems.size(); }
  CZoError HandOut(DM2ContentIndexing::GResultItem*& item);
  static CZoError NoMoreResults();

  JxWebSrvrClient& webClient;
  DM2ContentIndexing::JXSearchReq searchReq;
  uint32_t pageSize;
  uint32_t requestedCount;
  uint32_t returnedCount;
  uint64_t firstOffset;  // the caller's offset
  uint64_t startOffset;  // offset of the current page
  uint64_t retryOffset;  // offset of the page last asked for, fetched or not
  uint64_t totalHits;
  std::unique_ptr<DM2ContentIndexing::JXSearchResp> searchResp;  // never null
  // The items of the current page when it arrived whole (pointers into
  // *searchResp); empty otherwise.
  std::vector<DM2ContentIndexing::GResultItem*> pageItems;
  size_t largestPageBytes;  // the largest page text read into *searchResp
  uint64_t cursor;
  bool firstPageFetched;
  bool pageValid;           // *searchResp holds a page that arrived whole
  bool firstPageUntouched;  // the current page is the first, fetched by GetResultsCount
  Utils::DbgLogger log;
  databrowse::FacetResults facets;
};

}  // namespace I2
