// I2::JxWebSrvrClient: the library's client of the product's web server (the
// search and indexing web service, or the local index gateway).
//
// An object holds the base URL of the web service and the web server's
// mangled host name, both settled when it is built (by mode: asked from the
// central server, the local web service, the local index gateway, or the
// gateway when it is installed and enabled), and two pending item batches.
// Every request appends its path to the base URL, posts a message record as
// XML through the HTTP module (JxCurlModule) and judges the reply.
//
// Requests and replies:
//   - A request of an object without a base URL fails with 1001 and sends
//     nothing.
//   - Only a final 2xx answer is a reply: the module answers any other final
//     status (400 or more, a 304, a 302 without a Location) as a failed
//     send; a redirect with a Location is followed.
//   - A reply the client reads must parse: a reply that does not parse, an
//     error entry or a non-zero error code is an error (1001), also at
//     "/InsertNewItems", "/DeleteItems", "/DeleteCollectResponse",
//     "/ProcessCollect", "/PollCollectStatus" and "/ProcessRetentionRules";
//     an empty reply at the first three is success. A collect poll whose
//     reply does not parse ends the poll with 1001.
//   - The generic request (SubmitWebServerRequest, and through it the erase
//     and the item drop), the index operation, the collection deletion and
//     the preview retention do not read their reply beyond its errors: a 200
//     reply that is empty or does not parse is no error in itself, and the
//     check runs on what the reply record then holds; one that parses with
//     an error code or error entry the request refuses still fails.
//   - Log lines at debug level 2 and above, and the errors of a request,
//     name the request operation the caller called (SubmitEraseReq,
//     SubmitAddItemsReq, ...), not the shared path that sends it.
//   - The operation-status token is percent-encoded into the URL (RFC 3986
//     unreserved characters pass as they are).
//   - The destructor still sends the pending items, but logs at level -1
//     how many it had to drop when that fails: callers that must not lose
//     items call Flush themselves and check its result.
//   - WaitForIndexOperationComplete reports a time-out only in the reply
//     record (status 4, errorCode 1001) and returns success: callers must
//     check the reply's status and errorCode.
//
// Thread contract: an object takes no lock and serves one thread at a time.
// The process-wide answers (gateway installed, gateway URL, module
// functions) are safe for concurrent access.
//
// Ownership: the object owns its batches and strings; records passed by
// reference are the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Utils/DbgLogger.h"
#include "platform/base/CZoError.h"
#include "platform/base/FXCodeLocation.h"
#include "platform/records/NetworkRecords.h"
#include "platform/records/WebRecords.h"

namespace App {
// State of a collect job or asynchronous web-server operation; 3, 4 and 5
// are final, 2 is where a poll starts.
typedef int ProcessingStatus;
}  // namespace App

namespace I2 {

class DM2ResultsFetcher;
struct JxWebRoute;

enum JxWebSrvrClientInitMode {
  InitFromKorvane = 0,
  InitLocalWebService = 1,
  InitLocalIndexGateway = 2,
  InitIndexGatewayIfEnabled = 3,
};

// A callable the polls ask between waits; true asks the poll to stop. May
// be empty.
using JxCancelCallback = std::function<bool()>;

// True for the final statuses 3, 4 and 5.
bool IsStatusCompleteOrFailed(App::ProcessingStatus status);

class JxWebSrvrClient {
 public:
  JxWebSrvrClient(JxWebSrvrClientInitMode mode, uint64_t clientId, uint32_t batchSize);
  JxWebSrvrClient(JxWebSrvrClientInitMode mode, uint32_t batchSize);
  JxWebSrvrClient(const std::string& url, uint32_t batchSize);
  ~JxWebSrvrClient();
  JxWebSrvrClient(const JxWebSrvrClient&) = delete;
  JxWebSrvrClient& operator=(const JxWebSrvrClient&) = delete;

  std::string getWebServerURL() const { return webServerURL; }
  std::string getWebServerMangledHostName() const { return webServerMangledHostName; }
  std::string getWebSearchUrl() const { return webServerURL + "/doWebSearch"; }

  // ---- Look-ups.
  static CZoError GetWebServerInfoFromKRInternal(std::string& url, std::string& mangledHostName,
                                                 int clientId);
  static CZoError GetWebServerInfoFromKR(std::string& url, int clientId);
  static bool isLocalIndexGateWayInstalled();
  static std::string getLocalIndexGatewayUrl();

  // ---- Transport: negative = failed send; otherwise the reply is in
  // `response`.
  int submitHttpReq(std::string& url, std::string& body, std::string& header,
                    std::string& response);
  int submitHttpGetReq(std::string& url, std::string& response);

  // ---- Search, browse conversion, item batches, collect jobs.
  CZoError SendJxSearchReq(DM2ContentIndexing::JXSearchReq& request,
                           DM2ContentIndexing::JXSearchResp& reply);
  CZoError ConvertBrowseRequest(databrowse::BrowseRequest& request,
                                DM2ContentIndexing::JXSearchReq& converted);
  CZoError AddItem(uint64_t subclientId, App::JXCentralIndexItem& item);
  CZoError DeleteItem(uint64_t subclientId, App::JXCentralIndexItem& item);
  CZoError Flush();
  CZoError SubmitAddItemsReq(App::JXCentralIndexItemReq& batch);
  CZoError SubmitDeleteItemsReq(App::JXCentralIndexItemReq& batch);
  CZoError SubmitProcessCollectReq(App::JXCentralIndexItemReq& request,
                                   App::JXCentralIndexItemResp& reply);
  CZoError PollCollectStatus(App::JXCentralIndexItemReq& request, App::ProcessingStatus& status,
                             JxCancelCallback cancel);
  CZoError SubmitDeleteCollectResponse(App::JXCentralIndexItemReq& request);
  CZoError SubmitProcessRetentionRules(App::JXCentralIndexItemReq& request);

  // ---- Generic requests, index operations, collections, preview, status.
  CZoError SubmitWebServerRequest(const std::string& path, CNMessageBase& request,
                                  CNMessageBase& reply);
  CZoError SubmitWebServerRequest(CNMessageBase& request, const std::string& path);
  CZoError SubmitIndexOperationRequest(CNMessageBase& request, const std::string& path,
                                       DM2ContentIndexing::JXIndexOperationResp& reply);
  CZoError DeleteCollectionReq(int userId, DM2ContentIndexing::DeleteCollectionRequest& request);
  CZoError ProcessCIPreviewRetention(App::JXCentralIndexItemReq& request,
                                     App::GenericAsyncResp& reply);
  CZoError WaitForIndexOperationComplete(std::string token, App::GenericAsyncResp& reply,
                                         JxCancelCallback cancel);

  // ---- Imports, erases, collection batches, item drops.
  CZoError SubmitImportRequest(DM2ContentIndexing::JXImportIndexReq& request,
                               DM2ContentIndexing::JXImportIndexResp& reply);
  CZoError SubmitEraseReq(DM2ContentIndexing::JXSearchReq& request);
  CZoError SubmitDynamicCollectionReq(int userId,
                                      DM2ContentIndexing::CloudCollectionBulkReq& request,
                                      DM2ContentIndexing::CloudCollectionBulkResp& reply);
  CZoError SubmitDynamicCollectionReq(int userId,
                                      DM2ContentIndexing::CloudCollectionBulkReq& request);
  CZoError SubmitDropDeletedSubclientItemsRequest(CNMessageBase& request);

  // The pending batches, for inspection.
  const App::JXCentralIndexItemReq& PendingAdds() const { return pendingAdds; }
  const App::JXCentralIndexItemReq& PendingDeletes() const { return pendingDeletes; }

  // Forgets the process-wide answers (gateway installed, gateway URL, module
  // functions). Tests only.
  static void ResetProcessStateForTesting();

 private:
  friend class DM2ResultsFetcher;

  // The reply record kept from the last pager, or a new one.
  std::unique_ptr<DM2ContentIndexing::JXSearchResp> TakeSearchReply();
  // Keeps a pager's reply record for the next pager, unless it was read from
  // texts larger than the kept text buffer (`largestTextBytes`) or holds more
  // than one page's items.
  void KeepSearchReply(std::unique_ptr<DM2ContentIndexing::JXSearchResp> reply,
                       size_t largestTextBytes);

  void InitByMode(JxWebSrvrClientInitMode mode, uint64_t clientId);

  // The one path of every request, in three steps; `route` holds what sets
  // a request apart (path, transport, send code, log lines and levels, how
  // the reply is read and judged), `where` is the code location of the
  // request operation the caller called: its lines (at debug level 2 and
  // above) name that operation, and its errors are made there.
  // Refuses with 1001 when the object has no base URL (`name` is the request
  // named in the error); otherwise writes the request line.
  CZoError Announce(const JxWebRoute& route, const std::string& name, const std::string& url,
                    const std::string& body, const FXCodeLocation& where);
  // Sends `body` to `url` (or GETs `url`), writes the reply line, reads the
  // reply into `reply` and judges it.
  CZoError Transfer(const JxWebRoute& route, std::string& url, std::string& body,
                    const std::string& header, std::string& response, CNMessageBase& reply,
                    const FXCodeLocation& where);
  // Both, for a request record sent to the base URL, the route's path and
  // `path`.
  CZoError Exchange(const JxWebRoute& route, const FXCodeLocation& where,
                    const CNMessageBase& request, CNMessageBase& reply,
                    const std::string& header = "", const std::string& path = "");
  // The same into an App::GenericResp of its own.
  CZoError Exchange(const JxWebRoute& route, const FXCodeLocation& where,
                    const CNMessageBase& request);
  // The generic request with the generic reply check, for the operation at
  // `where` (itself, the erase, the item drop); a failed send also carries
  // this operation's location.
  CZoError SubmitWebServerRequest(CNMessageBase& request, const std::string& path,
                                  const FXCodeLocation& where);
  // SubmitAddItemsReq or SubmitDeleteItemsReq.
  using BatchSend = CZoError (JxWebSrvrClient::*)(App::JXCentralIndexItemReq&);
  // Queues a copy of `item` in `batch` (a pending batch) and sends the batch
  // with `send` once it holds more than batchSize items.
  CZoError Queue(App::JXCentralIndexItemReq& batch, BatchSend send, uint64_t subclientId,
                 const App::JXCentralIndexItem& item);
  // Sends `batch` when it holds items and then empties its item list; a
  // failed send keeps every item pending.
  CZoError SendPending(App::JXCentralIndexItemReq& batch, BatchSend send);

  uint32_t batchSize;
  std::string webServerURL;
  std::string webServerMangledHostName;
  App::JXCentralIndexItemReq pendingAdds;
  App::JXCentralIndexItemReq pendingDeletes;
  Utils::DbgLogger log;
  // The search URL and request text, and the search reply's text, kept
  // between pages so that a pager's next page is sent and received without
  // allocating (the reply's memory is released when unusually large).
  std::string searchUrl;
  std::string searchRequest;
  std::string searchResponse;
  size_t lastSearchResponseBytes = 0;  // the size of the last search reply's text
  // A pager's reply record, kept between pagers so that the next pager's
  // first page is read into records already allocated; null when none.
  std::unique_ptr<DM2ContentIndexing::JXSearchResp> spareSearchReply;
};

}  // namespace I2

namespace I2 {
namespace Utils {

// The twin of JxWebSrvrClient::GetWebServerInfoFromKR for this machine: the
// URL only, no target client.
class IdxWebServerClient {
 public:
  static CZoError getWebServerInfoFromKR(std::string& url);
};

}  // namespace Utils
}  // namespace I2
