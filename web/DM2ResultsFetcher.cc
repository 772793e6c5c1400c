/*
 * Keeps one search's paging state in offsets and flags shared by FetchPage, FetchFirst, FetchNext
 * and GetResultsCount. FetchPage is the only method that sends a request. It clears the current
 * page before sending, so a failed send leaves pageItems empty and pageValid false. FetchFirst and
 * GetResultsCount both take totalHits from the first page's reply. firstPageUntouched lets
 * FetchFirst reuse a page that GetResultsCount fetched. FetchNext walks the current page by cursor
 * and fetches the next page only once the current one is used up.
 */
#include "web/DM2ResultsFetcher.h"

#include <algorithm>

#include "platform/base/FXErrorUtil.h"

namespace I2 {

DM2ResultsFetcher::DM2ResultsFetcher(JxWebSrvrClient& client,
                                     DM2ContentIndexing::JXSearchReq& request)
    : webClient(client),
      searchReq(request),
      pageSize(kMaxPageSize),
      requestedCount(0),
      returnedCount(0),
      firstOffset(0),
      startOffset(0),
      retryOffset(0),
      totalHits(0),
      searchResp(client.TakeSearchReply()),
      largestPageBytes(0),
      cursor(0),
      firstPageFetched(false),
      pageValid(false),
      firstPageUntouched(false) {
  const DM2ContentIndexing::PagingInfo* paging = request.findPaging();
  const uint32_t wanted = paging != nullptr ? static_cast<uint32_t>(paging->count()) : 0;
  // A missing paging or a count of 0 gives a page size of 0 and a requestedCount of 0, so
  // FetchNext ends at once. A count of 250 asks for pages of 250; a count of 5000 keeps pages of
  // 1000.
  if (wanted == 0) {
    pageSize = 0;
  } else if (wanted < kMaxPageSize) {
    pageSize = wanted;
  }
  requestedCount = wanted;
  firstOffset = paging != nullptr ? static_cast<uint64_t>(paging->offset()) : 0;
  startOffset = firstOffset;
  retryOffset = firstOffset;
}

DM2ResultsFetcher::~DM2ResultsFetcher() {
  // Hands the borrowed reply record back to the client, with the largest page byte count this
  // pager read.
  webClient.KeepSearchReply(std::move(searchResp), largestPageBytes);
}

CZoError DM2ResultsFetcher::NoMoreResults() {
  return FXErrorUtil::ErrorErrNo(FXLOC, 61, "No more results");
}

CZoError DM2ResultsFetcher::FetchPage(uint64_t offset) {
  DM2ContentIndexing::PagingInfo& paging = searchReq.paging();
  paging.setOffset(static_cast<int64_t>(offset));
  paging.setCount(pageSize);
  // Cleared before sending, so after a failed send FetchNext sees pageValid false and asks for
  // retryOffset again.
  pageValid = false;
  pageItems.clear();
  firstPageUntouched = false;
  cursor = 0;
  retryOffset = offset;
  CZoError sent = webClient.SendJxSearchReq(searchReq, *searchResp);
  largestPageBytes = std::max(largestPageBytes, webClient.lastSearchResponseBytes);
  if (sent.IsError()) return sent;
  pageValid = true;
  startOffset = offset;
  if (searchResp->findResultSet() != nullptr) {
    auto items = searchResp->resultSet().mutableItems();
    const size_t count = items.size();
    pageItems.reserve(count);
    for (size_t i = 0; i < count; ++i) pageItems.push_back(&items[i]);
  }
  if (const databrowse::FacetResults* replyFacets = searchResp->findFacets()) {
    facets = *replyFacets;
  }
  return CZoError::Success();
}

CZoError DM2ResultsFetcher::HandOut(DM2ContentIndexing::GResultItem*& item) {
  item = pageItems[cursor];
  ++cursor;
  ++returnedCount;
  return CZoError::Success();
}

CZoError DM2ResultsFetcher::FetchFirst(DM2ContentIndexing::GResultItem*& item) {
  returnedCount = 0;
  if (!firstPageUntouched) {
    CZoError fetched = FetchPage(firstOffset);
    if (fetched.IsError()) return fetched.Push(FXLOC);
    firstPageFetched = true;
    const DM2ContentIndexing::SearchResultInfo* info = searchResp->findResultInfo();
    totalHits = info != nullptr ? static_cast<uint64_t>(info->totalHits()) : 0;
    IDX_DEBUG_LOG(log, 3, "Total results [%llu]", static_cast<unsigned long long>(totalHits));
  }
  // Clearing the flag here makes a second FetchFirst fetch the first page again instead of reusing
  // it.
  firstPageUntouched = false;
  cursor = 0;
  if (totalHits == 0) return NoMoreResults();
  if (cursor >= PageItems()) return NoMoreResults();
  return HandOut(item);
}

CZoError DM2ResultsFetcher::FetchNext(DM2ContentIndexing::GResultItem*& item) {
  if (returnedCount >= requestedCount) return NoMoreResults();
  firstPageUntouched = false;
  if (cursor < PageItems()) return HandOut(item);
  // After the items this page really held; a failed page is asked again.
  const uint64_t next = pageValid ? startOffset + PageItems() : retryOffset;
  // A page of 1000 asked for at offset 0 that holds 940 items gives next = 940; with totalHits 940
  // the results end here.
  if (next >= totalHits) return NoMoreResults();
  CZoError fetched = FetchPage(next);
  if (fetched.IsError()) return fetched.Push(FXLOC);
  // A page that arrived empty ends the results.
  if (cursor >= PageItems()) return NoMoreResults();
  return HandOut(item);
}

CZoError DM2ResultsFetcher::GetResultsCount(uint64_t& count) {
  if (!firstPageFetched) {
    CZoError fetched = FetchPage(firstOffset);
    if (fetched.IsError()) return fetched.Push(FXLOC);
    firstPageFetched = true;
    const DM2ContentIndexing::SearchResultInfo* info = searchResp->findResultInfo();
    totalHits = info != nullptr ? static_cast<uint64_t>(info->totalHits()) : 0;
    IDX_DEBUG_LOG(log, 3, "Total results [%llu]", static_cast<unsigned long long>(totalHits));
    returnedCount = 0;
    // Lets the next FetchFirst skip its own fetch and hand out this page's first item.
    firstPageUntouched = true;
  }
  count = totalHits;
  return CZoError::Success();
}

}  // namespace I2
