/*
 * Sends index, search and collection requests to a web server over HTTP and reads the XML replies
 * into records. The base URL is fixed when the client is built: from a stored-procedure look-up, a
 * loopback web service, or a local index gateway whose presence and URL are worked out once per
 * process and kept in atomics guarded by critical sections. Each request method picks a
 * JxWebRoute, and Exchange serialises the request, Announce refuses without a base URL and logs
 * it, and Transfer sends it through functions found in JxCurlModule, reads the reply and runs the
 * route's judge. Added and deleted items wait in two pending batches that are sent when they
 * outgrow batchSize, on Flush, and on destruction.
 */
#include "web/IdxJxWebSrvrClient.h"

#include <atomic>
#include <list>

#include "Utils/ConfigLoader.h"
#include "Utils/JxCriticalSection.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/entity/ClientProperties.h"
#include "platform/entity/JXClient.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "web/JxCurlModule.h"

namespace I2 {

namespace {

// The package id that isLocalIndexGateWayInstalled looks for in the installed package list.
constexpr int kIndexGatewayPackage = 1156;
// Error codes: 1001 for the web server's failures, a failed search send and
// a failed collection-batch send have their own.
enum : int { kWebError = 1001, kSearchSendError = 1015, kCollectionBatchSendError = 1017 };
// Returned through ErrorWin32 by both polling loops when the cancel callback answers true.
constexpr unsigned int kCancelled = 995;  // Windows-style: the operation was aborted
// Set only on the add batch (see Queue); the delete batch carries no operation.
constexpr int kAddOperation = 9;
// 8u << 20 is 8388608 bytes. Search text buffers with more capacity than this are freed after each
// search, and a reply read from a larger text is not kept as the spare.
constexpr size_t kKeptSearchResponseBytes = 8u << 20;  // far above a 1000-item page
// A reply whose result set holds more items than this is not kept as the spare.
constexpr size_t kKeptSearchReplyItems = 1000;         // one full page

// ---- Process-wide answers. Each moves one way only.
std::atomic<int> g_gatewayInstalled{-1};  // -1 not yet known, 0 no, 1 yes
// A function-local static is built on first use, so it exists even for calls made during static
// initialisation. It guards the first computation of g_gatewayInstalled.
JxCriticalSection& InitLock() {
  static JxCriticalSection section;
  return section;
}
// Stored with release only after g_localIndexGatewayUrl is complete, so a reader that sees true
// with acquire may read the string without taking UrlLock.
std::atomic<bool> g_urlConstructed{false};
std::string g_localIndexGatewayUrl;  // written once under UrlLock, before the flag
// Serialises the one-time construction of g_localIndexGatewayUrl in getLocalIndexGatewayUrl.
JxCriticalSection& UrlLock() {
  static JxCriticalSection section;
  return section;
}

// Gives the XML text used as a request body, and as the quoted reply in one refusal of
// SubmitDynamicCollectionReq.
std::string Serialize(const CNMessageBase& record) {
  std::string text;
  (void)record.serialize(text, false);  // a record in memory always has an XML form here
  return text;
}

// RFC 3986: unreserved characters pass, every other byte is %XX.
std::string PercentEncode(const std::string& text) {
  // Indexed by the high nibble and then the low nibble of each byte: a space (0x20) becomes "%20"
  // and '/' (0x2F) becomes "%2F".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves the worst case, in which every byte becomes three characters.
  out.reserve(text.size() * 3);
  // Reading bytes as unsigned char keeps the shifts in range for bytes above 0x7F: 0xC3 >> 4 is 12
  // ('C') and 0xC3 & 0xf is 3, giving "%C3".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

// An empty callback means the work is never cancelled; otherwise the callback is asked on every
// check.
bool Cancelled(const JxCancelCallback& cancel) { return cancel && cancel(); }

// The function text of a line written for the request at `where`: its
// signature from debug level 2 on, as every line of the library has it.
const char* FunctionText(const FXCodeLocation& where) {
  // Below level 2 the text is empty, so the line names no function.
  return EvDebug::getDebugLevel() >= 2 ? where.m_function : "";
}

// A reply that must parse; 1001 naming the URL when it does not.
CZoError ParseReply(const std::string& url, const std::string& response, CNMessageBase& reply,
                    Utils::DbgLogger& log, const FXCodeLocation& where) {
  // unserialize answers 0 on success; any other value is logged and placed in the 1001 error next
  // to the URL.
  const int parsed = reply.unserialize(response);
  if (parsed == 0) return CZoError::Success();
  log.Error(FunctionText(where), "Failed to unserialize the reply of [%s]. ret [%d]", url.c_str(),
            parsed);
  return FXErrorUtil::ErrorErrNo(
      where, kWebError, "Failed to unserialize the reply of [%s]. ret [%d]", url.c_str(), parsed);
}

}  // namespace

// These three status values end the loops of PollCollectStatus and WaitForIndexOperationComplete;
// any other value keeps them polling. 4 is also the status WaitForIndexOperationComplete writes
// when it gives up.
bool IsStatusCompleteOrFailed(App::ProcessingStatus status) {
  return status == 3 || status == 4 || status == 5;
}

// ---------------------------------------------------------------- construction

JxWebSrvrClient::JxWebSrvrClient(JxWebSrvrClientInitMode mode, uint64_t clientId,
                                 uint32_t batchSize)
    : batchSize(batchSize) {
  // Only the Korvane look-up fills this name. It is passed to every HTTP call this client makes.
  webServerMangledHostName = "";
  // A look-up that fails leaves webServerURL empty, so every later request is refused by Announce
  // with 1001 and nothing is sent.
  InitByMode(mode, clientId);
}

// clientId 0 names no target client in the look-up.
JxWebSrvrClient::JxWebSrvrClient(JxWebSrvrClientInitMode mode, uint32_t batchSize)
    : JxWebSrvrClient(mode, uint64_t{0}, batchSize) {}

// No look-up is made; the given URL is used as the base for every route.
JxWebSrvrClient::JxWebSrvrClient(const std::string& url, uint32_t batchSize)
    : batchSize(batchSize), webServerURL(url) {}

// Sends any items still pending. On a failed send, it logs how many were pending and lets them go
// with the object.
JxWebSrvrClient::~JxWebSrvrClient() {
  // Counted before Flush, because Flush clears each list it sends.
  const size_t pending = pendingAdds.itemList().size() + pendingDeletes.itemList().size();
  CZoError flushed = Flush();
  if (flushed.IsError()) {
    IDX_ERROR_LOG(log, "Dropping %zu pending items that could not be sent: %s", pending,
                  flushed.AsString().c_str());
  }
}

void JxWebSrvrClient::InitByMode(JxWebSrvrClientInitMode mode, uint64_t clientId) {
  // Becomes the gateway mode only when the gateway package is installed and the configuration asks
  // for it; otherwise the Korvane look-up is used.
  if (mode == InitIndexGatewayIfEnabled) {
    mode = isLocalIndexGateWayInstalled() ? InitLocalIndexGateway : InitFromKorvane;
  }
  switch (mode) {
    case InitFromKorvane:
      (void)GetWebServerInfoFromKRInternal(webServerURL, webServerMangledHostName,
                                           static_cast<int>(static_cast<uint32_t>(clientId)));
      break;
    case InitLocalWebService: {
      JXPlatformInfo info;
      // A fixed port 81 and service path on this machine's loopback host name.
      webServerURL = "http://" + info.getLoopbackHostName() + ":81/SearchSvc/JXWebService.svc";
      break;
    }
    case InitLocalIndexGateway:
      webServerURL = getLocalIndexGatewayUrl();
      break;
    // Other modes set no URL, so requests are refused until setWebServerURL or a URL constructor
    // supplies one.
    default:
      break;
  }
}

// --------------------------------------------------------------------- look-ups

namespace {

// The steps shared by both look-ups. `clientId` 0 names no target client.
CZoError AskWebServerInfo(std::string* url, std::string* mangledHostName, int clientId,
                          Utils::DbgLogger& log) {
  // Resolves the index server's client id from the physical machine name, asks the stored
  // procedure for the server URL, and refuses an empty one.
  JXPlatformInfo info;
  const std::string machine = info.getPhysicalMachine();
  unsigned long machineId = 0;
  // A non-zero answer from getClientId is a failure.
  if (JXClient(machine, false, 0).getClientId(&machineId, nullptr) != 0) {
    IDX_ERROR_LOG(log, "failed to get the indexserver client Id");
    return FXErrorUtil::ErrorErrNo(FXLOC, kWebError, "failed to get the indexserver client Id");
  }
  Api::GetExchangeIdxRetentionInfoReq request;
  // The id passes through int32_t before widening, so ids at or above 0x80000000 arrive
  // sign-extended as negative values.
  request.indexServerClient().setClientId(static_cast<int64_t>(static_cast<int32_t>(machineId)));
  request.setRequestType(4);
  // A target client is named only for a non-zero id; the Utils twin always passes 0.
  if (clientId != 0) request.targetClient().setClientId(static_cast<int64_t>(clientId));
  Api::GetExchangeIdxRetentionInfoResp reply;
  CZoError asked =
      Utils::ExecuteAppMgrSP(Utils::StoredProcId::kGetExchangeIdxRetentionInfoReq, request, reply);
  // A stored-procedure failure is returned with this location pushed onto it.
  if (asked.IsError()) return asked.Push(FXLOC);
  // A successful call that brings no URL still counts as a failure.
  if (reply.serverUrl().empty()) {
    IDX_ERROR_LOG(log, "failed to get the WebServer URL.");
    return FXErrorUtil::ErrorErrNo(FXLOC, kWebError, "failed to get the WebServer URL.");
  }
  *url = reply.serverUrl();
  // Null when the caller (the Utils twin) has no use for the mangled host name.
  if (mangledHostName != nullptr) *mangledHostName = reply.mangledHostName();
  return CZoError::Success();
}

}  // namespace

CZoError JxWebSrvrClient::GetWebServerInfoFromKRInternal(std::string& url,
                                                         std::string& mangledHostName,
                                                         int clientId) {
  Utils::DbgLogger log;
  return AskWebServerInfo(&url, &mangledHostName, clientId, log);
}

// The mangled host name is written to a scratch string and discarded.
CZoError JxWebSrvrClient::GetWebServerInfoFromKR(std::string& url, int clientId) {
  std::string scratch;
  return GetWebServerInfoFromKRInternal(url, scratch, clientId);
}

// The package answer is worked out once per process under double-checked locking. The
// configuration setting, however, is read on every call, and both must hold for true.
bool JxWebSrvrClient::isLocalIndexGateWayInstalled() {
  Utils::DbgLogger log;
  if (g_gatewayInstalled.load(std::memory_order_acquire) < 0) {
    JxCriticalSectionLock lock(&InitLock());
    if (g_gatewayInstalled.load(std::memory_order_acquire) < 0) {
      JXPlatformInfo info;
      info.setFocus(JXPI_Focus::getFocus());
      std::list<int> packages;
      // Any answer other than 1 is a failure, and the -1 is left in place for the next call.
      if (info.GetListOfInstalledPackages(packages) != 1) {
        IDX_ERROR_LOG(log, "Failed to get installed packages list");
        return false;  // not cached: the next call asks again
      }
      bool installed = false;
      // Scans the whole list; a single matching id is enough.
      for (int package : packages) installed = installed || package == kIndexGatewayPackage;
      // Logged at error level either way, once per process.
      IDX_ERROR_LOG(log, installed ? "IndexGateway is installed" : "IndexGateway is not installed");
      g_gatewayInstalled.store(installed ? 1 : 0, std::memory_order_release);
    }
  }
  int useGateway = 0;
  Utils::ConfigLoader loader;
  (void)loader.GetProperty(CONFIGID_INDEXSERVER_LUCENE_USE_LOCAL_INDEX_GATEWAY, "", useGateway);
  // Needs the property to be 1 or more; while the read leaves useGateway at 0, the answer is
  // false.
  return g_gatewayInstalled.load(std::memory_order_acquire) == 1 && useGateway >= 1;
}

std::string JxWebSrvrClient::getLocalIndexGatewayUrl() {
  if (g_urlConstructed.load(std::memory_order_acquire)) return g_localIndexGatewayUrl;
  JxCriticalSectionLock lock(&UrlLock());
  if (g_urlConstructed.load(std::memory_order_acquire)) return g_localIndexGatewayUrl;
  int port = 81;
  std::string alias = "IndexGateway";
  JXPlatformInfo info;
  info.setFocus(JXPI_Focus::getFocus());
  unsigned long clientId = 0;
  if (JXClient(info.getPhysicalMachine(), false, 0).getClientId(&clientId, nullptr) == 0) {
    ClientProperties properties(clientId);
    (void)properties.getIndexGatewayWebSitePort(port, nullptr);  // unchanged when absent
    (void)properties.getIndexGatewaySearchWebAlias(alias, nullptr);
  }
  g_localIndexGatewayUrl = "http://" + info.getLoopbackHostName() + ":" + std::to_string(port) +
                           "/" + alias + "/api/JXWebService.svc";
  Utils::DbgLogger log;
  IDX_DEBUG_LOG(log, 0, "IndexGateway Url [%s]", g_localIndexGatewayUrl.c_str());
  // Published only after the string is final, matching the acquire loads above.
  g_urlConstructed.store(true, std::memory_order_release);
  return g_localIndexGatewayUrl;
}

// Clears both cached answers, each under its own lock, then drops the HTTP module's cached
// functions, so the next call looks everything up again.
void JxWebSrvrClient::ResetProcessStateForTesting() {
  {
    JxCriticalSectionLock lock(&InitLock());
    g_gatewayInstalled.store(-1, std::memory_order_release);
  }
  {
    JxCriticalSectionLock lock(&UrlLock());
    g_urlConstructed.store(false, std::memory_order_release);
    g_localIndexGatewayUrl.clear();
  }
  JxCurlModule::ForgetForTesting();
}

// -------------------------------------------------------------------- transport

int JxWebSrvrClient::submitHttpReq(std::string& url, std::string& body, std::string& header,
                                   std::string& response) {
  // The function is found on each call; when it is missing the call answers -1, which Transfer
  // treats as a failed send.
  auto function =
      reinterpret_cast<JxGetCurlResponse6Fn>(JxCurlModule::Find(JxCurlModule::kGetCurlResponse6));
  if (function == nullptr) return -1;
  return function(url, body, header, response, webServerMangledHostName);
}

int JxWebSrvrClient::submitHttpGetReq(std::string& url, std::string& response) {
  // Same look-up as submitHttpReq; -1 when the GET function is missing.
  auto function = reinterpret_cast<JxHttpGet2Fn>(JxCurlModule::Find(JxCurlModule::kHttpGet2));
  if (function == nullptr) return -1;
  return function(url, response, webServerMangledHostName);
}

// ------------------------------------------------------------------ one request

// What sets one request apart from the others. Every request refuses without
// a base URL (1001, nothing sent), goes to the base URL plus its path, writes
// its request line, sends, writes its reply line, reads the reply into its
// reply record and judges it; the route says how.
struct JxWebRoute {
  enum Transport {
    kPost,    // failed send: "submitHttpReq error %d url %s"
    kGet,     // no body; failed send: "submitHttpGetReq error %d url %s"
    kSearch,  // POST; failed send: "Failed to submit HTTP request to URL [%s]. Error code [%d]"
  };
  enum RequestLine {
    kBody,        // "Request : %s"
    kUrlAndBody,  // " Url : %s Request : %s"
  };
  enum ReplyLine {
    kNoReplyLine,
    kResponse,       // "Response : %s"
    kFromWebserver,  // "Response from webserver: %s"
  };
  enum Read {
    kRecord,           // must parse: 1001 naming the URL, also logged, when it does not
    kNamedRecord,      // must parse: 1001 "Error: Failed to unserialize <recordName>. ret [%d]"
    kAcknowledgement,  // empty is success with nothing judged; anything else as kRecord
    kIfItParses,       // read when it parses; else the record is left empty: no error itself
  };
  // The reply check after a successful read; null when the caller judges.
  // A refusal is made at, and its line names, the request's location.
  using Judge = CZoError (*)(const CNMessageBase& reply, Utils::DbgLogger& log,
                             const FXCodeLocation& where);

  // Unless a route says otherwise: " Url : %s Request : %s" and "Response
  // from webserver: %s" at level 0, a POST whose failed send is 1001, a
  // reply that must parse.
  const char* path;  // after the base URL; "/" before the path a generic request names
  Judge judge = nullptr;
  // Announce writes nothing below this level and skips the formatting.
  int requestLevel = 0;
  RequestLine requestLine = kUrlAndBody;
  ReplyLine replyLine = kFromWebserver;
  // Transfer writes the reply line only at or above this level.
  int replyLevel = 0;
  Read read = kRecord;
  Transport transport = kPost;
  // Used only for a failed send; a reply that fails to parse always gets 1001.
  int sendCode = kWebError;
  const char* recordName = nullptr;  // kNamedRecord only
};

namespace {

// The reply records the judges read; the routes pair each judge with its
// record, a mismatch is a programming error (std::bad_cast).
template <class Reply>
const Reply& As(const CNMessageBase& record) {
  // Throws std::bad_cast when a route pairs a judge with the wrong reply record.
  return dynamic_cast<const Reply&>(record);
}

// A refusal carried in a reply to the request at `where`: logged at level -1
// and returned with `code`.
CZoError Refusal(Utils::DbgLogger& log, const FXCodeLocation& where, const std::string& message,
                 int code = kWebError) {
  // Logged at error level with the function text of `where`, then returned as an error made at
  // `where`.
  log.Error(FunctionText(where), "%s", message.c_str());
  return FXErrorUtil::ErrorErrNo(where, code, "%s", message.c_str());
}

std::string Failed(const std::string& text) {
  return ZoFormat("Webserver request failed with error[%s]", text.c_str());
}

// Any non-zero errorCode of an App::GenericResp, negative ones included.
CZoError RefuseAnyCode(const CNMessageBase& record, Utils::DbgLogger& log,
                       const FXCodeLocation& where) {
  const auto& reply = As<App::GenericResp>(record);
  if (static_cast<int32_t>(reply.errorCode()) == 0) return CZoError::Success();
  return Refusal(log, where, Failed(reply.errorMessage()));
}

// As RefuseAnyCode, but the error carries the reply's own code.
CZoError CodeIsTheError(const CNMessageBase& record, Utils::DbgLogger& log,
                        const FXCodeLocation& where) {
  const auto& reply = As<App::GenericResp>(record);
  // The error carries the reply's own code: errorCode 5 gives error 5 instead of 1001.
  const int32_t code = static_cast<int32_t>(reply.errorCode());
  if (code == 0) return CZoError::Success();
  return Refusal(log, where, Failed(reply.errorMessage()), code);
}

// Only an errorCode that is present and above 0.
template <class Reply>
CZoError RefusePositiveCode(const CNMessageBase& record, Utils::DbgLogger& log,
                            const FXCodeLocation& where) {
  const auto& reply = As<Reply>(record);
  // An absent code, 0, or a negative code all pass.
  if (!reply.hasErrorCode() || static_cast<int32_t>(reply.errorCode()) <= 0) {
    return CZoError::Success();
  }
  return Refusal(log, where, Failed(reply.errorMessage()));
}

std::string FailedWithCode(const DM2ContentIndexing::Error& error) {
  return ZoFormat("Webserver request failed with error[%s], errorCode[%d]",
                  error.errorString().c_str(), static_cast<int32_t>(error.errorCode()));
}

// The first entry of a non-empty error list.
CZoError RefuseListedError(const CNMessageBase& record, Utils::DbgLogger& log,
                           const FXCodeLocation& where) {
  // Only the first entry is reported, even when the list holds several.
  const auto errors = As<DM2ContentIndexing::JXIndexOperationResp>(record).errors();
  if (errors.empty()) return CZoError::Success();
  return Refusal(log, where, FailedWithCode(errors[0]));
}

// Any error entry, code 0 included.
CZoError RefuseErrorEntry(const CNMessageBase& record, Utils::DbgLogger& log,
                          const FXCodeLocation& where) {
  const DM2ContentIndexing::Error* error =
      As<DM2ContentIndexing::JXImportIndexResp>(record).findError();
  // No error entry at all means success.
  if (error == nullptr) return CZoError::Success();
  return Refusal(log, where, FailedWithCode(*error));
}

// The batch's own error entry, when its code is set and not 0.
CZoError RefuseBatchError(const CNMessageBase& record, Utils::DbgLogger& log,
                          const FXCodeLocation& where) {
  const DM2ContentIndexing::Error* error =
      As<DM2ContentIndexing::CloudCollectionBulkResp>(record).findError();
  // A missing entry, an entry with no code, or code 0 all pass.
  if (error == nullptr || !error->hasErrorCode() || static_cast<int32_t>(error->errorCode()) == 0) {
    return CZoError::Success();
  }
  return Refusal(log, where, Failed(error->errorString()));
}

// Any entry of the search reply's error list: 22, not logged.
CZoError SearchErrors(const CNMessageBase& record, Utils::DbgLogger&, const FXCodeLocation& where) {
  // The logger parameter is unnamed: this judge writes no line, and reports only the first entry
  // with error 22.
  const auto errors = As<DM2ContentIndexing::JXSearchResp>(record).errors();
  if (errors.empty()) return CZoError::Success();
  return FXErrorUtil::ErrorErrNo(where, 22, "Received error [%s] error code [%d]",
                                 errors[0].errorString().c_str(),
                                 static_cast<int32_t>(errors[0].errorCode()));
}

using R = JxWebRoute;
// clang-format off
const R kSearchRoute{"/doWebSearch", &SearchErrors, 7, R::kBody, R::kResponse, 7,
                     R::kNamedRecord, R::kSearch, kSearchSendError, "jxSearchResp"};
// The reply is read into the converted JXSearchReq; a send failure is 1001 and nothing judges the
// result.
const R kBrowseRoute{"/ConvertBrowseRequest", nullptr, 7, R::kBody, R::kNoReplyLine, 0,
                     R::kNamedRecord, R::kPost, kWebError, "jxSearchReq"};
// An empty reply acknowledges the batch; a non-empty one must parse as a GenericResp with
// errorCode 0.
const R kAddItemsRoute{"/InsertNewItems", &RefuseAnyCode, 7, R::kBody, R::kNoReplyLine, 0,
                       R::kAcknowledgement};
const R kDeleteItemsRoute{"/DeleteItems", &RefuseAnyCode, 7, R::kBody, R::kNoReplyLine, 0,
                          R::kAcknowledgement};
// Reply read into the caller's record with no judge; its processing status is left to the caller.
const R kCollectRoute{"/ProcessCollect", nullptr, 7, R::kUrlAndBody, R::kNoReplyLine};
const R kPollRoute{"/PollCollectStatus", nullptr, 7, R::kUrlAndBody, R::kNoReplyLine};
// Same acknowledgement rule as the item batches, with the URL in the request line.
const R kCollectDropRoute{"/DeleteCollectResponse", &RefuseAnyCode, 7, R::kUrlAndBody,
                          R::kNoReplyLine, 0, R::kAcknowledgement};
// Every setting at its default, except that a refusal carries the reply's own code.
const R kRulesRoute{"/ProcessRetentionRules", &CodeIsTheError};
// The caller's path is appended after "/": with path "EraseByQuery" the URL is the base plus
// "/EraseByQuery". A reply that does not parse leaves the record empty.
const R kGenericRoute{"/", nullptr, 0, R::kUrlAndBody, R::kFromWebserver, 0, R::kIfItParses};
const R kIndexOpRoute{"/", &RefuseListedError, 0, R::kUrlAndBody, R::kFromWebserver, 0,
                      R::kIfItParses};
const R kDeletionRoute{"/indexing/uns/deletecollection", &RefusePositiveCode<App::GenericResp>,
                       0, R::kUrlAndBody, R::kFromWebserver, 0, R::kIfItParses};
const R kPreviewRoute{"/ContentIndexing/ProcessPreviewRetention",
                      &RefusePositiveCode<App::GenericAsyncResp>, 2, R::kUrlAndBody,
                      R::kFromWebserver, 2, R::kIfItParses};
// The only GET route. The request line is written at level 2 and the reply line at level 3.
const R kStatusRoute{"/indexing/OperationStatus", &RefusePositiveCode<App::GenericAsyncResp>, 2,
                     R::kUrlAndBody, R::kFromWebserver, 3, R::kRecord, R::kGet};
const R kImportRoute{"/indexing/uns/import", &RefuseErrorEntry};
// A failed send is 1017; a reply that parses is refused only when the batch's own error entry
// carries a non-zero code.
const R kBatchRoute{"/indexing/uns/collection/batch", &RefuseBatchError, 0, R::kUrlAndBody,
                    R::kFromWebserver, 0, R::kRecord, R::kPost, kCollectionBatchSendError};
// clang-format on

std::string UserIdHeader(int userId) { return "UserId:" + std::to_string(userId); }

}  // namespace

// The URL check comes before the level check, so a request is refused with 1001 even at a debug
// level where nothing is logged.
CZoError JxWebSrvrClient::Announce(const JxWebRoute& route, const std::string& name,
                                   const std::string& url, const std::string& body,
                                   const FXCodeLocation& where) {
  if (webServerURL.empty()) {
    return FXErrorUtil::ErrorErrNo(
        where, kWebError, "No web server URL is known; request [%s] not sent", name.c_str());
  }
  // Below the route's level nothing is formatted, and the request still goes ahead.
  if (EvDebug::getDebugLevel() < route.requestLevel) return CZoError::Success();
  if (route.requestLine == JxWebRoute::kBody) {
    log.DebugLvl(FunctionText(where), route.requestLevel, "Request : %s", body.c_str());
  } else {
    log.DebugLvl(FunctionText(where), route.requestLevel, " Url : %s Request : %s", url.c_str(),
                 body.c_str());
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::Transfer(const JxWebRoute& route, std::string& url, std::string& body,
                                   const std::string& header, std::string& response,
                                   CNMessageBase& reply, const FXCodeLocation& where) {
  // Cleared so that a reused buffer (the search response) holds only this reply.
  response.clear();
  if (route.transport == JxWebRoute::kGet) {
    const int result = submitHttpGetReq(url, response);
    if (result < 0) {
      return FXErrorUtil::ErrorErrNo(where, route.sendCode, "submitHttpGetReq error %d url %s",
                                     result, url.c_str());
    }
  } else {
    // submitHttpReq takes its header by non-const reference, so it gets a copy and the caller's
    // header is left alone.
    std::string headerLine = header;
    const int result = submitHttpReq(url, body, headerLine, response);
    // Recorded before the failure check, so a failed search still records how much arrived.
    if (route.transport == JxWebRoute::kSearch) lastSearchResponseBytes = response.size();
    // A search gets its own failure text and code; other POST routes use the generic text with
    // their sendCode.
    if (result < 0 && route.transport == JxWebRoute::kSearch) {
      return FXErrorUtil::ErrorErrNo(where, route.sendCode,
                                     "Failed to submit HTTP request to URL [%s]. Error code [%d]",
                                     url.c_str(), result);
    }
    if (result < 0) {
      return FXErrorUtil::ErrorErrNo(where, route.sendCode, "submitHttpReq error %d url %s", result,
                                     url.c_str());
    }
  }
  // The reply line is skipped for kNoReplyLine routes and below the route's reply level.
  if (EvDebug::getDebugLevel() >= route.replyLevel) {
    if (route.replyLine == JxWebRoute::kResponse) {
      log.DebugLvl(FunctionText(where), route.replyLevel, "Response : %s", response.c_str());
    } else if (route.replyLine == JxWebRoute::kFromWebserver) {
      log.DebugLvl(FunctionText(where), route.replyLevel, "Response from webserver: %s",
                   response.c_str());
    }
  }
  // An empty acknowledgement succeeds without running the judge.
  if (route.read == JxWebRoute::kAcknowledgement && response.empty()) return CZoError::Success();
  if (route.read == JxWebRoute::kNamedRecord) {
    const int parsed = reply.unserialize(response);
    if (parsed != 0) {
      return FXErrorUtil::ErrorErrNo(where, kWebError, "Error: Failed to unserialize %s. ret [%d]",
                                     route.recordName, parsed);
    }
  } else if (route.read == JxWebRoute::kIfItParses) {
    (void)reply.unserialize(response);  // a failed read leaves the record empty
  } else {
    // kRecord, and a non-empty kAcknowledgement, must parse: a failure is logged and returned as
    // 1001 naming the URL.
    CZoError parsed = ParseReply(url, response, reply, log, where);
    if (parsed.IsError()) return parsed;
  }
  // The judge sees only a reply that has been read, or left empty for kIfItParses.
  return route.judge == nullptr ? CZoError::Success() : route.judge(reply, log, where);
}

CZoError JxWebSrvrClient::Exchange(const JxWebRoute& route, const FXCodeLocation& where,
                                   const CNMessageBase& request, CNMessageBase& reply,
                                   const std::string& header, const std::string& path) {
  // Base URL, then the route's path, then the caller's path: the generic route with
  // "DropSubclientItems" gives base + "/DropSubclientItems".
  std::string url = webServerURL + route.path + path;
  std::string body = Serialize(request);
  // The name in the no-URL refusal is the caller's path, or the route's path when the caller gives
  // none.
  CZoError announced = Announce(route, path.empty() ? route.path : path, url, body, where);
  if (announced.IsError()) return announced;
  std::string response;
  return Transfer(route, url, body, header, response, reply, where);
}

CZoError JxWebSrvrClient::Exchange(const JxWebRoute& route, const FXCodeLocation& where,
                                   const CNMessageBase& request) {
  // For routes whose judge reads an App::GenericResp; the reply itself is discarded after judging.
  App::GenericResp reply;
  return Exchange(route, where, request, reply);
}

// ----------------------------------------------------------------------- search

CZoError JxWebSrvrClient::SendJxSearchReq(DM2ContentIndexing::JXSearchReq& request,
                                          DM2ContentIndexing::JXSearchResp& reply) {
  // The search texts are kept between pages; the base URL is fixed once the
  // object is built.
  if (searchUrl.empty()) searchUrl = getWebSearchUrl();
  // Runs on every return: a buffer whose capacity exceeds 8 MiB is freed by swapping with an empty
  // string, while smaller buffers keep their memory for the next page.
  struct Release {
    std::string& request;
    std::string& response;
    ~Release() {
      if (request.capacity() > kKeptSearchResponseBytes) std::string().swap(request);
      if (response.capacity() > kKeptSearchResponseBytes) std::string().swap(response);
    }
  } release{searchRequest, searchResponse};
  (void)request.serialize(searchRequest, false);  // a record in memory always has an XML form
  // searchUrl already holds the full search URL, so nothing is appended here, unlike in Exchange.
  CZoError announced = Announce(kSearchRoute, kSearchRoute.path, searchUrl, searchRequest, FXLOC);
  if (announced.IsError()) return announced;
  return Transfer(kSearchRoute, searchUrl, searchRequest, "", searchResponse, reply, FXLOC);
}

std::unique_ptr<DM2ContentIndexing::JXSearchResp> JxWebSrvrClient::TakeSearchReply() {
  // Hands over the kept reply; the member is left empty until KeepSearchReply stores another.
  if (spareSearchReply) return std::move(spareSearchReply);
  return std::make_unique<DM2ContentIndexing::JXSearchResp>();
}

void JxWebSrvrClient::KeepSearchReply(std::unique_ptr<DM2ContentIndexing::JXSearchResp> reply,
                                      size_t largestTextBytes) {
  // Only one spare is kept; a null reply, or a second reply while one is held, is dropped.
  if (!reply || spareSearchReply) return;
  // A record read in place keeps the memory of the largest text it was read
  // from; that of an unusually large page is given back.
  if (largestTextBytes > kKeptSearchResponseBytes) return;
  const DM2ContentIndexing::SearchResultSet* set = reply->findResultSet();
  // A page of more than 1000 items is dropped rather than kept.
  if (set != nullptr && set->items().size() > kKeptSearchReplyItems) return;
  spareSearchReply = std::move(reply);
}

CZoError JxWebSrvrClient::ConvertBrowseRequest(databrowse::BrowseRequest& request,
                                               DM2ContentIndexing::JXSearchReq& converted) {
  return Exchange(kBrowseRoute, FXLOC, request, converted);
}

// ----------------------------------------------------------------- item batches

CZoError JxWebSrvrClient::SubmitAddItemsReq(App::JXCentralIndexItemReq& batch) {
  return Exchange(kAddItemsRoute, FXLOC, batch);
}

CZoError JxWebSrvrClient::SubmitDeleteItemsReq(App::JXCentralIndexItemReq& batch) {
  return Exchange(kDeleteItemsRoute, FXLOC, batch);
}

CZoError JxWebSrvrClient::AddItem(uint64_t subclientId, App::JXCentralIndexItem& item) {
  // On error this location is pushed onto the error; the item stays in the pending batch.
  CZoError sent = Queue(pendingAdds, &JxWebSrvrClient::SubmitAddItemsReq, subclientId, item);
  return sent.IsError() ? sent.Push(FXLOC) : sent;
}

CZoError JxWebSrvrClient::DeleteItem(uint64_t subclientId, App::JXCentralIndexItem& item) {
  CZoError sent = Queue(pendingDeletes, &JxWebSrvrClient::SubmitDeleteItemsReq, subclientId, item);
  return sent.IsError() ? sent.Push(FXLOC) : sent;
}

CZoError JxWebSrvrClient::Flush() {
  // Adds go first. When their send fails, the deletes are not tried and both batches stay pending.
  CZoError sent = SendPending(pendingAdds, &JxWebSrvrClient::SubmitAddItemsReq);
  if (sent.IsError()) return sent.Push(FXLOC);
  sent = SendPending(pendingDeletes, &JxWebSrvrClient::SubmitDeleteItemsReq);
  if (sent.IsError()) return sent.Push(FXLOC);
  return CZoError::Success();
}

CZoError JxWebSrvrClient::Queue(App::JXCentralIndexItemReq& batch, BatchSend send,
                                uint64_t subclientId, const App::JXCentralIndexItem& item) {
  // Overwritten on every queued item, so a batch is sent with the subclient id of its last item,
  // narrowed to int32_t.
  batch.appId().setSubclientId(static_cast<int32_t>(subclientId));
  batch.setRequestFlag(1);
  // The add batch is recognised by address, which is how it gets the add operation.
  if (&batch == &pendingAdds) batch.setOperation(kAddOperation);  // deletes carry none
  batch.mutableItemList().append(item);
  // Sent only once the batch exceeds batchSize: with batchSize 100, the 101st item triggers the
  // send. With batchSize 0, every item is sent at once.
  if (batch.itemList().size() <= batchSize) return CZoError::Success();
  return SendPending(batch, send);
}

CZoError JxWebSrvrClient::SendPending(App::JXCentralIndexItemReq& batch, BatchSend send) {
  // A batch with no item list, or an empty one, sends nothing and succeeds.
  if (!batch.hasItemList() || batch.itemList().empty()) return CZoError::Success();
  CZoError sent = (this->*send)(batch);
  if (sent.IsError()) return sent;  // every item stays pending
  // Cleared only after a successful send.
  batch.mutableItemList().clear();
  return CZoError::Success();
}

// ------------------------------------------------------------------ collect jobs

CZoError JxWebSrvrClient::SubmitProcessCollectReq(App::JXCentralIndexItemReq& request,
                                                  App::JXCentralIndexItemResp& reply) {
  return Exchange(kCollectRoute, FXLOC, request, reply);
}

CZoError JxWebSrvrClient::PollCollectStatus(App::JXCentralIndexItemReq& request,
                                            App::ProcessingStatus& status,
                                            JxCancelCallback cancel) {
  // 2 is not an ending status, so the loop sends at least one poll.
  status = 2;
  // URL and body are built and logged once; every poll resends the same body.
  std::string url = webServerURL + kPollRoute.path;
  std::string body = Serialize(request);
  CZoError announced = Announce(kPollRoute, kPollRoute.path, url, body, FXLOC);
  if (announced.IsError()) return announced;
  while (!IsStatusCompleteOrFailed(status)) {
    if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
    std::string response;
    App::JXCentralIndexItemResp reply;
    CZoError polled = Transfer(kPollRoute, url, body, "", response, reply, FXLOC);
    if (polled.IsError()) return polled;
    // The latest reply's status decides whether the loop polls again.
    status = static_cast<int32_t>(reply.processingInfo().status());
    IDX_DEBUG_LOG(log, 7, "Received processing status : %d for transaction Id %s", status,
                  request.transactionId().c_str());
    // About 900 ms between polls, as nine sleeps of 100 ms, with the cancel callback asked before
    // each one.
    for (unsigned long waited = 100; waited < 1000; waited += 100) {
      if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
      ZOSLEEP(100);
    }
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::SubmitDeleteCollectResponse(App::JXCentralIndexItemReq& request) {
  return Exchange(kCollectDropRoute, FXLOC, request);
}

CZoError JxWebSrvrClient::SubmitProcessRetentionRules(App::JXCentralIndexItemReq& request) {
  return Exchange(kRulesRoute, FXLOC, request);
}

// -------------------------------------------------------------- generic requests

CZoError JxWebSrvrClient::SubmitWebServerRequest(const std::string& path, CNMessageBase& request,
                                                 CNMessageBase& reply) {
  return Exchange(kGenericRoute, FXLOC, request, reply, "", path);
}

CZoError JxWebSrvrClient::SubmitWebServerRequest(CNMessageBase& request, const std::string& path) {
  return SubmitWebServerRequest(request, path, FXLOC);
}

CZoError JxWebSrvrClient::SubmitWebServerRequest(CNMessageBase& request, const std::string& path,
                                                 const FXCodeLocation& where) {
  App::GenericResp reply;
  CZoError sent = Exchange(kGenericRoute, where, request, reply, "", path);
  if (sent.IsError()) return sent.Push(FXLOC);
  return RefuseAnyCode(reply, log, where);
}

CZoError JxWebSrvrClient::SubmitIndexOperationRequest(
    CNMessageBase& request, const std::string& path,
    DM2ContentIndexing::JXIndexOperationResp& reply) {
  return Exchange(kIndexOpRoute, FXLOC, request, reply, "", path);
}

CZoError JxWebSrvrClient::DeleteCollectionReq(
    int userId, DM2ContentIndexing::DeleteCollectionRequest& request) {
  App::GenericResp reply;
  return Exchange(kDeletionRoute, FXLOC, request, reply, UserIdHeader(userId));
}

CZoError JxWebSrvrClient::ProcessCIPreviewRetention(App::JXCentralIndexItemReq& request,
                                                    App::GenericAsyncResp& reply) {
  return Exchange(kPreviewRoute, FXLOC, request, reply);
}

CZoError JxWebSrvrClient::WaitForIndexOperationComplete(std::string token,
                                                        App::GenericAsyncResp& reply,
                                                        JxCancelCallback cancel) {
  // The token goes into the query percent-encoded: "a b" becomes "a%20b".
  std::string url = webServerURL + kStatusRoute.path + "?token=" + PercentEncode(token);
  // The token stands in the request line where other routes write their body.
  CZoError announced = Announce(kStatusRoute, kStatusRoute.path, url, token, FXLOC);
  if (announced.IsError()) return announced;
  // A GET sends no body; the empty string only fills the parameter.
  std::string noBody;
  for (int polls = 0;; ++polls) {
    if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
    std::string response;
    CZoError polled = Transfer(kStatusRoute, url, noBody, "", response, reply, FXLOC);
    if (polled.IsError()) return polled;
    if (IsStatusCompleteOrFailed(static_cast<int32_t>(reply.status()))) break;
    // About 59 s between polls, as 59 sleeps of one second, with a cancel check before each.
    for (unsigned long waited = 1000; waited < 60000; waited += 1000) {
      if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
      ZOSLEEP(1000);
    }
    // Checked after the wait, so polls 0 to 100 make at most 101 requests before giving up.
    if (polls >= 100) break;
  }
  // When the operation never reaches an ending status, the reply is rewritten as status 4 with
  // error 1001, yet the call returns success; the caller reads the outcome from the reply.
  if (!IsStatusCompleteOrFailed(static_cast<int32_t>(reply.status()))) {
    IDX_ERROR_LOG(log,
                  "Webserver operation [%s] is not completed within expected time. Consider the "
                  "operation as failed.",
                  token.c_str());
    reply.setErrorCode(kWebError);
    reply.setErrorMessage("Webserver operation is not completed within expected time");
    reply.setStatus(4);
  }
  return CZoError::Success();
}

// ------------------------------------------------ imports, erases, collections

CZoError JxWebSrvrClient::SubmitImportRequest(DM2ContentIndexing::JXImportIndexReq& request,
                                              DM2ContentIndexing::JXImportIndexResp& reply) {
  return Exchange(kImportRoute, FXLOC, request, reply);
}

CZoError JxWebSrvrClient::SubmitEraseReq(DM2ContentIndexing::JXSearchReq& request) {
  // Goes through the generic route and is then refused on any non-zero errorCode in the
  // GenericResp.
  return SubmitWebServerRequest(request, "EraseByQuery", FXLOC);
}

CZoError JxWebSrvrClient::SubmitDropDeletedSubclientItemsRequest(CNMessageBase& request) {
  return SubmitWebServerRequest(request, "DropSubclientItems", FXLOC);
}

CZoError JxWebSrvrClient::SubmitDynamicCollectionReq(
    int userId, DM2ContentIndexing::CloudCollectionBulkReq& request,
    DM2ContentIndexing::CloudCollectionBulkResp& reply) {
  // The header line is "UserId:" followed by the id, such as "UserId:42".
  return Exchange(kBatchRoute, FXLOC, request, reply, UserIdHeader(userId));
}

CZoError JxWebSrvrClient::SubmitDynamicCollectionReq(
    int userId, DM2ContentIndexing::CloudCollectionBulkReq& request) {
  DM2ContentIndexing::CloudCollectionBulkResp reply;
  CZoError sent = SubmitDynamicCollectionReq(userId, request, reply);
  if (sent.IsError()) return sent.Push(FXLOC);
  // Serialised once, before the loop, so any refusal can quote the whole reply.
  const std::string replyXml = Serialize(reply);
  for (const DM2ContentIndexing::CloudCollectionResp& result : reply.collectionResults()) {
    const DM2ContentIndexing::Error* error = result.findError();
    if (error != nullptr && error->hasErrorCode()) {
      const int32_t code = static_cast<int32_t>(error->errorCode());
      // Entries with either of these two codes are passed over whatever their data source id.
      if (code == 12602 || code == 10631) continue;
    }
    // An entry with a non-zero data source id passes. The first entry that neither passes nor is
    // skipped refuses the whole reply with 1001.
    if (result.hasDataSourceId() && static_cast<int32_t>(result.dataSourceId()) != 0) continue;
    return Refusal(log, FXLOC, Failed(replyXml) + ". DataSourceId not present.");
  }
  return CZoError::Success();
}

// ------------------------------------------------------------------------- twin

namespace Utils {

// The same look-up as the client's, with no target client and no mangled host name.
CZoError IdxWebServerClient::getWebServerInfoFromKR(std::string& url) {
  DbgLogger log;
  return AskWebServerInfo(&url, nullptr, 0, log);
}

}  // namespace Utils

}  // namespace I2
