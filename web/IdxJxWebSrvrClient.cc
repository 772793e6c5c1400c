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

constexpr int kIndexGatewayPackage = 1156;
constexpr int kWebError = 1001;
constexpr int kSearchSendError = 1015;
constexpr int kCollectionBatchSendError = 1017;
constexpr unsigned int kCancelled = 995;  // Windows-style: the operation was aborted
constexpr int kAddOperation = 9;
constexpr size_t kKeptSearchResponseBytes = 8u << 20;  // far above a 1000-item page
constexpr size_t kKeptSearchReplyItems = 1000;         // one full page

// ---- Process-wide answers. Each moves one way only.
std::atomic<int> g_gatewayInstalled{-1};  // -1 not yet known, 0 no, 1 yes
JxCriticalSection& InitLock() {
  static JxCriticalSection section;
  return section;
}
std::atomic<bool> g_urlConstructed{false};
std::string g_localIndexGatewayUrl;  // written once under UrlLock, before the flag
JxCriticalSection& UrlLock() {
  static JxCriticalSection section;
  return section;
}

std::string Serialize(const CNMessageBase& record) {
  std::string text;
  (void)record.serialize(text, false);  // a record in memory always has an XML form here
  return text;
}

// RFC 3986: unreserved characters pass, every other byte is %XX.
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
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

bool Cancelled(const JxCancelCallback& cancel) { return cancel && cancel(); }

// A reply that must parse; 1001 naming the URL when it does not.
CZoError ParseReply(const std::string& url, const std::string& response, CNMessageBase& reply,
                    Utils::DbgLogger& log) {
  const int parsed = reply.unserialize(response);
  if (parsed == 0) return CZoError::Success();
  IDX_ERROR_LOG(log, "Failed to unserialize the reply of [%s]. ret [%d]", url.c_str(), parsed);
  return FXErrorUtil::ErrorErrNo(
      FXLOC, kWebError, "Failed to unserialize the reply of [%s]. ret [%d]", url.c_str(), parsed);
}

CZoError Refusal(Utils::DbgLogger& log, const std::string& message) {
  IDX_ERROR_LOG(log, "%s", message.c_str());
  return FXErrorUtil::ErrorErrNo(FXLOC, kWebError, "%s", message.c_str());
}

}  // namespace

bool IsStatusCompleteOrFailed(App::ProcessingStatus status) {
  return status == 3 || status == 4 || status == 5;
}

// ---------------------------------------------------------------- construction

JxWebSrvrClient::JxWebSrvrClient(JxWebSrvrClientInitMode mode, uint64_t clientId,
                                 uint32_t batchSize)
    : batchSize(batchSize) {
  webServerMangledHostName = "";
  InitByMode(mode, clientId);
}

JxWebSrvrClient::JxWebSrvrClient(JxWebSrvrClientInitMode mode, uint32_t batchSize)
    : JxWebSrvrClient(mode, uint64_t{0}, batchSize) {}

JxWebSrvrClient::JxWebSrvrClient(const std::string& url, uint32_t batchSize)
    : batchSize(batchSize), webServerURL(url) {}

JxWebSrvrClient::~JxWebSrvrClient() {
  const size_t pending = pendingAdds.itemList().size() + pendingDeletes.itemList().size();
  CZoError flushed = Flush();
  if (flushed.IsError()) {
    IDX_ERROR_LOG(log, "Dropping %zu pending items that could not be sent: %s", pending,
                  flushed.AsString().c_str());
  }
}

void JxWebSrvrClient::InitByMode(JxWebSrvrClientInitMode mode, uint64_t clientId) {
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
      webServerURL = "http://" + info.getLoopbackHostName() + ":81/SearchSvc/JXWebService.svc";
      break;
    }
    case InitLocalIndexGateway:
      webServerURL = getLocalIndexGatewayUrl();
      break;
    default:
      break;
  }
}

// --------------------------------------------------------------------- look-ups

namespace {

// The steps shared by both look-ups. `clientId` 0 names no target client.
CZoError AskWebServerInfo(std::string* url, std::string* mangledHostName, int clientId,
                          Utils::DbgLogger& log) {
  JXPlatformInfo info;
  const std::string machine = info.getPhysicalMachine();
  unsigned long machineId = 0;
  if (JXClient(machine, false, 0).getClientId(&machineId, nullptr) != 0) {
    IDX_ERROR_LOG(log, "failed to get the indexserver client Id");
    return FXErrorUtil::ErrorErrNo(FXLOC, kWebError, "failed to get the indexserver client Id");
  }
  Api::GetExchangeIdxRetentionInfoReq request;
  request.indexServerClient().setClientId(static_cast<int64_t>(static_cast<int32_t>(machineId)));
  request.setRequestType(4);
  if (clientId != 0) request.targetClient().setClientId(static_cast<int64_t>(clientId));
  Api::GetExchangeIdxRetentionInfoResp reply;
  CZoError asked =
      Utils::ExecuteAppMgrSP(Utils::StoredProcId::kGetExchangeIdxRetentionInfoReq, request, reply);
  if (asked.IsError()) return asked.Push(FXLOC);
  if (reply.serverUrl().empty()) {
    IDX_ERROR_LOG(log, "failed to get the WebServer URL.");
    return FXErrorUtil::ErrorErrNo(FXLOC, kWebError, "failed to get the WebServer URL.");
  }
  *url = reply.serverUrl();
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

CZoError JxWebSrvrClient::GetWebServerInfoFromKR(std::string& url, int clientId) {
  std::string scratch;
  return GetWebServerInfoFromKRInternal(url, scratch, clientId);
}

bool JxWebSrvrClient::isLocalIndexGateWayInstalled() {
  Utils::DbgLogger log;
  if (g_gatewayInstalled.load(std::memory_order_acquire) < 0) {
    JxCriticalSectionLock lock(&InitLock());
    if (g_gatewayInstalled.load(std::memory_order_acquire) < 0) {
      JXPlatformInfo info;
      info.setFocus(JXPI_Focus::getFocus());
      std::list<int> packages;
      if (info.GetListOfInstalledPackages(packages) != 1) {
        IDX_ERROR_LOG(log, "Failed to get installed packages list");
        return false;  // not cached: the next call asks again
      }
      bool installed = false;
      for (int package : packages) installed = installed || package == kIndexGatewayPackage;
      IDX_ERROR_LOG(log, installed ? "IndexGateway is installed" : "IndexGateway is not installed");
      g_gatewayInstalled.store(installed ? 1 : 0, std::memory_order_release);
    }
  }
  int useGateway = 0;
  Utils::ConfigLoader loader;
  (void)loader.GetProperty(CONFIGID_INDEXSERVER_LUCENE_USE_LOCAL_INDEX_GATEWAY, "", useGateway);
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
  g_urlConstructed.store(true, std::memory_order_release);
  return g_localIndexGatewayUrl;
}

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
  auto function =
      reinterpret_cast<JxGetCurlResponse6Fn>(JxCurlModule::Find(JxCurlModule::kGetCurlResponse6));
  if (function == nullptr) return -1;
  return function(url, body, header, response, webServerMangledHostName);
}

int JxWebSrvrClient::submitHttpGetReq(std::string& url, std::string& response) {
  auto function = reinterpret_cast<JxHttpGet2Fn>(JxCurlModule::Find(JxCurlModule::kHttpGet2));
  if (function == nullptr) return -1;
  return function(url, response, webServerMangledHostName);
}

CZoError JxWebSrvrClient::RefuseWithoutBaseUrl(const char* path) const {
  if (!webServerURL.empty()) return CZoError::Success();
  return FXErrorUtil::ErrorErrNo(FXLOC, kWebError,
                                 "No web server URL is known; request [%s] not sent", path);
}

CZoError JxWebSrvrClient::Post(std::string& url, std::string& body, const std::string& header,
                               std::string& response, int sendCode) {
  std::string headerLine = header;
  response.clear();
  const int result = submitHttpReq(url, body, headerLine, response);
  if (result < 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, sendCode, "submitHttpReq error %d url %s", result,
                                   url.c_str());
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::PostRecord(const char* path, const CNMessageBase& request,
                                     CNMessageBase& reply, int logLevel) {
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, logLevel, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  IDX_DEBUG_LOG(log, logLevel, "Response from webserver: %s", response.c_str());
  return ParseReply(url, response, reply, log);
}

CZoError JxWebSrvrClient::CheckGenericReply(const std::string& url, const std::string& response) {
  if (response.empty()) return CZoError::Success();
  App::GenericResp reply;
  CZoError parsed = ParseReply(url, response, reply, log);
  if (parsed.IsError()) return parsed;
  if (static_cast<int32_t>(reply.errorCode()) != 0) {
    return Refusal(
        log, ZoFormat("Webserver request failed with error[%s]", reply.errorMessage().c_str()));
  }
  return CZoError::Success();
}

// ----------------------------------------------------------------------- search

CZoError JxWebSrvrClient::SendJxSearchReq(DM2ContentIndexing::JXSearchReq& request,
                                          DM2ContentIndexing::JXSearchResp& reply) {
  CZoError refused = RefuseWithoutBaseUrl("/doWebSearch");
  if (refused.IsError()) return refused;
  // The base URL is fixed once the object is built.
  if (searchUrl.empty()) searchUrl = getWebSearchUrl();
  std::string& url = searchUrl;
  std::string& body = searchRequest;
  (void)request.serialize(body, false);  // a record in memory always has an XML form here
  std::string header;
  std::string& response = searchResponse;
  struct Release {
    std::string& request;
    std::string& response;
    ~Release() {
      if (request.capacity() > kKeptSearchResponseBytes) std::string().swap(request);
      if (response.capacity() > kKeptSearchResponseBytes) std::string().swap(response);
    }
  } release{body, response};
  IDX_DEBUG_LOG(log, 7, "Request : %s", body.c_str());
  const int result = submitHttpReq(url, body, header, response);
  lastSearchResponseBytes = response.size();
  if (result < 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kSearchSendError,
                                   "Failed to submit HTTP request to URL [%s]. Error code [%d]",
                                   url.c_str(), result);
  }
  IDX_DEBUG_LOG(log, 7, "Response : %s", response.c_str());
  const int parsed = reply.unserialize(response);
  if (parsed != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kWebError,
                                   "Error: Failed to unserialize jxSearchResp. ret [%d]", parsed);
  }
  const auto errors = reply.errors();
  if (!errors.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Received error [%s] error code [%d]",
                                   errors[0].errorString().c_str(),
                                   static_cast<int32_t>(errors[0].errorCode()));
  }
  return CZoError::Success();
}

std::unique_ptr<DM2ContentIndexing::JXSearchResp> JxWebSrvrClient::TakeSearchReply() {
  if (spareSearchReply) return std::move(spareSearchReply);
  return std::make_unique<DM2ContentIndexing::JXSearchResp>();
}

void JxWebSrvrClient::KeepSearchReply(std::unique_ptr<DM2ContentIndexing::JXSearchResp> reply,
                                      size_t largestTextBytes) {
  if (!reply || spareSearchReply) return;
  // A record read in place keeps the memory of the largest text it was read
  // from; that of an unusually large page is given back.
  if (largestTextBytes > kKeptSearchResponseBytes) return;
  const DM2ContentIndexing::SearchResultSet* set = reply->findResultSet();
  if (set != nullptr && set->items().size() > kKeptSearchReplyItems) return;
  spareSearchReply = std::move(reply);
}

CZoError JxWebSrvrClient::ConvertBrowseRequest(databrowse::BrowseRequest& request,
                                               DM2ContentIndexing::JXSearchReq& converted) {
  const char* path = "/ConvertBrowseRequest";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 7, "Request : %s", body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  const int parsed = converted.unserialize(response);
  if (parsed != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kWebError,
                                   "Error: Failed to unserialize jxSearchReq. ret [%d]", parsed);
  }
  return CZoError::Success();
}

// ----------------------------------------------------------------- item batches

CZoError JxWebSrvrClient::SendBatch(App::JXCentralIndexItemReq& batch, const char* path) {
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(batch);
  std::string response;
  IDX_DEBUG_LOG(log, 7, "Request : %s", body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  return CheckGenericReply(url, response);
}

CZoError JxWebSrvrClient::SubmitAddItemsReq(App::JXCentralIndexItemReq& batch) {
  return SendBatch(batch, "/InsertNewItems");
}

CZoError JxWebSrvrClient::SubmitDeleteItemsReq(App::JXCentralIndexItemReq& batch) {
  return SendBatch(batch, "/DeleteItems");
}

CZoError JxWebSrvrClient::AddItem(uint64_t subclientId, App::JXCentralIndexItem& item) {
  pendingAdds.appId().setSubclientId(static_cast<int32_t>(subclientId));
  pendingAdds.setRequestFlag(1);
  pendingAdds.setOperation(kAddOperation);
  pendingAdds.mutableItemList().append(item);
  if (pendingAdds.itemList().size() > batchSize) {
    CZoError sent = SubmitAddItemsReq(pendingAdds);
    if (sent.IsError()) return sent.Push(FXLOC);
    pendingAdds.mutableItemList().clear();
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::DeleteItem(uint64_t subclientId, App::JXCentralIndexItem& item) {
  pendingDeletes.appId().setSubclientId(static_cast<int32_t>(subclientId));
  pendingDeletes.setRequestFlag(1);
  pendingDeletes.mutableItemList().append(item);
  if (pendingDeletes.itemList().size() > batchSize) {
    CZoError sent = SubmitDeleteItemsReq(pendingDeletes);
    if (sent.IsError()) return sent.Push(FXLOC);
    pendingDeletes.mutableItemList().clear();
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::Flush() {
  if (pendingAdds.hasItemList() && !pendingAdds.itemList().empty()) {
    CZoError sent = SubmitAddItemsReq(pendingAdds);
    if (sent.IsError()) return sent.Push(FXLOC);
    pendingAdds.mutableItemList().clear();
  }
  if (pendingDeletes.hasItemList() && !pendingDeletes.itemList().empty()) {
    CZoError sent = SubmitDeleteItemsReq(pendingDeletes);
    if (sent.IsError()) return sent.Push(FXLOC);
    pendingDeletes.mutableItemList().clear();
  }
  return CZoError::Success();
}

// ------------------------------------------------------------------ collect jobs

CZoError JxWebSrvrClient::SubmitProcessCollectReq(App::JXCentralIndexItemReq& request,
                                                  App::JXCentralIndexItemResp& reply) {
  const char* path = "/ProcessCollect";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 7, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  return ParseReply(url, response, reply, log);
}

CZoError JxWebSrvrClient::PollCollectStatus(App::JXCentralIndexItemReq& request,
                                            App::ProcessingStatus& status,
                                            JxCancelCallback cancel) {
  status = 2;
  const char* path = "/PollCollectStatus";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  IDX_DEBUG_LOG(log, 7, " Url : %s Request : %s", url.c_str(), body.c_str());
  while (!IsStatusCompleteOrFailed(status)) {
    if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
    std::string response;
    CZoError sent = Post(url, body, "", response);
    if (sent.IsError()) return sent;
    App::JXCentralIndexItemResp reply;
    CZoError parsed = ParseReply(url, response, reply, log);
    if (parsed.IsError()) return parsed;
    status = static_cast<int32_t>(reply.processingInfo().status());
    IDX_DEBUG_LOG(log, 7, "Received processing status : %d for transaction Id %s", status,
                  request.transactionId().c_str());
    for (unsigned long waited = 100; waited < 1000; waited += 100) {
      if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
      ZOSLEEP(100);
    }
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::SubmitDeleteCollectResponse(App::JXCentralIndexItemReq& request) {
  const char* path = "/DeleteCollectResponse";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 7, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  return CheckGenericReply(url, response);
}

CZoError JxWebSrvrClient::SubmitProcessRetentionRules(App::JXCentralIndexItemReq& request) {
  const char* path = "/ProcessRetentionRules";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 0, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  IDX_DEBUG_LOG(log, 0, "Response from webserver: %s", response.c_str());
  App::GenericResp reply;
  CZoError parsed = ParseReply(url, response, reply, log);
  if (parsed.IsError()) return parsed;
  const int32_t code = static_cast<int32_t>(reply.errorCode());
  if (code != 0) {
    IDX_ERROR_LOG(log, "Webserver request failed with error[%s]", reply.errorMessage().c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, code, "Webserver request failed with error[%s]",
                                   reply.errorMessage().c_str());
  }
  return CZoError::Success();
}

// -------------------------------------------------------------- generic requests

CZoError JxWebSrvrClient::SubmitWebServerRequest(const std::string& path, CNMessageBase& request,
                                                 CNMessageBase& reply) {
  CZoError refused = RefuseWithoutBaseUrl(path.c_str());
  if (refused.IsError()) return refused;
  std::string url = webServerURL + "/" + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 0, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  IDX_DEBUG_LOG(log, 0, "Response from webserver: %s", response.c_str());
  return ParseReply(url, response, reply, log);
}

CZoError JxWebSrvrClient::SubmitWebServerRequest(CNMessageBase& request, const std::string& path) {
  App::GenericResp reply;
  CZoError sent = SubmitWebServerRequest(path, request, reply);
  if (sent.IsError()) return sent.Push(FXLOC);
  if (static_cast<int32_t>(reply.errorCode()) != 0) {
    return Refusal(
        log, ZoFormat("Webserver request failed with error[%s]", reply.errorMessage().c_str()));
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::SubmitIndexOperationRequest(
    CNMessageBase& request, const std::string& path,
    DM2ContentIndexing::JXIndexOperationResp& reply) {
  CZoError refused = RefuseWithoutBaseUrl(path.c_str());
  if (refused.IsError()) return refused;
  std::string url = webServerURL + "/" + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 0, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent = Post(url, body, "", response);
  if (sent.IsError()) return sent;
  IDX_DEBUG_LOG(log, 0, "Response from webserver: %s", response.c_str());
  CZoError parsed = ParseReply(url, response, reply, log);
  if (parsed.IsError()) return parsed;
  const auto errors = reply.errors();
  if (!errors.empty()) {
    return Refusal(log, ZoFormat("Webserver request failed with error[%s], errorCode[%d]",
                                 errors[0].errorString().c_str(),
                                 static_cast<int32_t>(errors[0].errorCode())));
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::DeleteCollectionReq(
    int userId, DM2ContentIndexing::DeleteCollectionRequest& request) {
  const char* path = "/indexing/uns/deletecollection";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 0, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent = Post(url, body, "UserId:" + std::to_string(userId), response);
  if (sent.IsError()) return sent;
  IDX_DEBUG_LOG(log, 0, "Response from webserver: %s", response.c_str());
  App::GenericResp reply;
  CZoError parsed = ParseReply(url, response, reply, log);
  if (parsed.IsError()) return parsed;
  if (reply.hasErrorCode() && static_cast<int32_t>(reply.errorCode()) > 0) {
    return Refusal(
        log, ZoFormat("Webserver request failed with error[%s]", reply.errorMessage().c_str()));
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::ProcessCIPreviewRetention(App::JXCentralIndexItemReq& request,
                                                    App::GenericAsyncResp& reply) {
  CZoError exchanged = PostRecord("/ContentIndexing/ProcessPreviewRetention", request, reply, 2);
  if (exchanged.IsError()) return exchanged;
  if (reply.hasErrorCode() && static_cast<int32_t>(reply.errorCode()) > 0) {
    return Refusal(
        log, ZoFormat("Webserver request failed with error[%s]", reply.errorMessage().c_str()));
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::WaitForIndexOperationComplete(std::string token,
                                                        App::GenericAsyncResp& reply,
                                                        JxCancelCallback cancel) {
  const char* path = "/indexing/OperationStatus";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + "/indexing/OperationStatus?token=" + PercentEncode(token);
  IDX_DEBUG_LOG(log, 2, " Url : %s Request : %s", url.c_str(), token.c_str());
  for (int polls = 0;; ++polls) {
    if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
    std::string response;
    const int result = submitHttpGetReq(url, response);
    if (result < 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kWebError, "submitHttpGetReq error %d url %s", result,
                                     url.c_str());
    }
    IDX_DEBUG_LOG(log, 3, "Response from webserver: %s", response.c_str());
    CZoError parsed = ParseReply(url, response, reply, log);
    if (parsed.IsError()) return parsed;
    if (reply.hasErrorCode() && static_cast<int32_t>(reply.errorCode()) > 0) {
      return Refusal(
          log, ZoFormat("Webserver request failed with error[%s]", reply.errorMessage().c_str()));
    }
    if (IsStatusCompleteOrFailed(static_cast<int32_t>(reply.status()))) break;
    for (unsigned long waited = 1000; waited < 60000; waited += 1000) {
      if (Cancelled(cancel)) return FXErrorUtil::ErrorWin32(FXLOC, kCancelled);
      ZOSLEEP(1000);
    }
    if (polls >= 100) break;
  }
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
  CZoError exchanged = PostRecord("/indexing/uns/import", request, reply, 0);
  if (exchanged.IsError()) return exchanged;
  if (const DM2ContentIndexing::Error* error = reply.findError()) {
    return Refusal(
        log, ZoFormat("Webserver request failed with error[%s], errorCode[%d]",
                      error->errorString().c_str(), static_cast<int32_t>(error->errorCode())));
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::SubmitEraseReq(DM2ContentIndexing::JXSearchReq& request) {
  return SubmitWebServerRequest(request, "EraseByQuery");
}

CZoError JxWebSrvrClient::SubmitDropDeletedSubclientItemsRequest(CNMessageBase& request) {
  return SubmitWebServerRequest(request, "DropSubclientItems");
}

CZoError JxWebSrvrClient::SubmitDynamicCollectionReq(
    int userId, DM2ContentIndexing::CloudCollectionBulkReq& request,
    DM2ContentIndexing::CloudCollectionBulkResp& reply) {
  const char* path = "/indexing/uns/collection/batch";
  CZoError refused = RefuseWithoutBaseUrl(path);
  if (refused.IsError()) return refused;
  std::string url = webServerURL + path;
  std::string body = Serialize(request);
  std::string response;
  IDX_DEBUG_LOG(log, 0, " Url : %s Request : %s", url.c_str(), body.c_str());
  CZoError sent =
      Post(url, body, "UserId:" + std::to_string(userId), response, kCollectionBatchSendError);
  if (sent.IsError()) return sent;
  IDX_DEBUG_LOG(log, 0, "Response from webserver: %s", response.c_str());
  CZoError parsed = ParseReply(url, response, reply, log);
  if (parsed.IsError()) return parsed;
  const DM2ContentIndexing::Error* error = reply.findError();
  if (error != nullptr && error->hasErrorCode() && static_cast<int32_t>(error->errorCode()) != 0) {
    return Refusal(
        log, ZoFormat("Webserver request failed with error[%s]", error->errorString().c_str()));
  }
  return CZoError::Success();
}

CZoError JxWebSrvrClient::SubmitDynamicCollectionReq(
    int userId, DM2ContentIndexing::CloudCollectionBulkReq& request) {
  DM2ContentIndexing::CloudCollectionBulkResp reply;
  CZoError sent = SubmitDynamicCollectionReq(userId, request, reply);
  if (sent.IsError()) return sent.Push(FXLOC);
  const std::string replyXml = Serialize(reply);
  for (const DM2ContentIndexing::CloudCollectionResp& result : reply.collectionResults()) {
    const DM2ContentIndexing::Error* error = result.findError();
    if (error != nullptr && error->hasErrorCode()) {
      const int32_t code = static_cast<int32_t>(error->errorCode());
      if (code == 12602 || code == 10631) continue;
    }
    if (result.hasDataSourceId() && static_cast<int32_t>(result.dataSourceId()) != 0) continue;
    return Refusal(log,
                   ZoFormat("Webserver request failed with error[%s]. DataSourceId not present.",
                            replyXml.c_str()));
  }
  return CZoError::Success();
}

// ------------------------------------------------------------------------- twin

namespace Utils {

CZoError IdxWebServerClient::getWebServerInfoFromKR(std::string& url) {
  DbgLogger log;
  return AskWebServerInfo(&url, nullptr, 0, log);
}

}  // namespace Utils

}  // namespace I2
