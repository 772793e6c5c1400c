#include "web/IdxJxSearchReqClient.h"

#include <cerrno>

#include "platform/base/FXCodeLocation.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "web/IdxJxWebSrvrClient.h"
#include "web/JxCurlModule.h"

IdxJxSearchReqClient::IdxJxSearchReqClient() = default;

IdxJxSearchReqClient::IdxJxSearchReqClient(const DM2ContentIndexing::JXSearchReq& request,
                                           uint64_t id)
    : searchReq(request), requestId(id) {}

CZoError IdxJxSearchReqClient::initialize() { return CZoError::Success(); }

void IdxJxSearchReqClient::setSearchReq(const DM2ContentIndexing::JXSearchReq& request,
                                        uint64_t id) {
  searchReq = request;
  requestId = id;
}

CZoError IdxJxSearchReqClient::reInitialize(const DM2ContentIndexing::JXSearchReq& request) {
  (void)reader.deleteExportResultFile(requestId, stagingFile);  // always success
  searchReq = request;
  stagingFile.clear();
  stagingFileGiven = false;
  resultsReady = false;
  hasMore = false;
  totalRecords = 0;
  converter.reInitialize();
  return CZoError::Success();
}

CZoError IdxJxSearchReqClient::reInitializeForRestart(
    const DM2ContentIndexing::JXSearchReq& request, const std::string& file, bool deleteAfterUse,
    uint64_t restartRecord) {
  reader.SetDeleteStagingFileAfterUseFlag(deleteAfterUse);
  // The staging file held so far is let go, but never when it is the very
  // file the restart reads: removing it would lose the export.
  std::string previous = stagingFile == file ? std::string() : stagingFile;
  (void)reader.deleteExportResultFile(0, previous);  // always success
  searchReq = request;
  stagingFile = file;
  stagingFileGiven = true;
  reader.setFileName(stagingFile);
  resultsReady = false;
  hasMore = false;
  totalRecords = 0;
  converter.reInitialize();
  if (restartRecord == 0) return CZoError::Success();
  if (stagingFile.empty()) {
    log.error("Staging file must be set for restart.");
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Staging file must be set for restart.");
  }
  (void)reader.FindTotalRecords(totalRecords);  // always success
  if (restartRecord > totalRecords) {
    log.error(
        "Wrong restart offset for the staging file %s. Total Records: %ld, Restart Record: %ld",
        stagingFile.c_str(), static_cast<long>(totalRecords), static_cast<long>(restartRecord));
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Wrong restart offfet for the staging file.");
  }
  std::string header;
  CZoError error = reader.GotoRecord(restartRecord, header);
  if (error.IsError()) {
    log.error(
        "Wrong restart offset for the staging file %s. Total Records: %ld, Restart Record: %ld",
        stagingFile.c_str(), static_cast<long>(totalRecords), static_cast<long>(restartRecord));
    return error.Push(FXLOC);
  }
  (void)converter.populateHeader(header);  // always success
  resultsReady = true;
  return CZoError::Success();
}

CZoError IdxJxSearchReqClient::CreateStagingFile() {
  CZoFile file;
  CZoError error =
      file.Open(stagingFile.c_str(),
                CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kExclusive | CZoFile::kNoFollow,
                CZoFile::kDefaultFileMode);
  if (!error.IsError()) return file.Close();
  // A restart's own staging file may already be there; it is rewritten only
  // when it is a regular file and not a link (the open refuses both others).
  if (stagingFileGiven && FXErrorUtil::GetErrNo(error) == EEXIST) {
    CZoFile existing;
    CZoError reopened =
        existing.Open(stagingFile.c_str(), CZoFile::kWriteOnly | CZoFile::kNoFollow, 0);
    if (!reopened.IsError()) return existing.Close();
    return reopened.Push(FXLOC);
  }
  return error.Push(FXLOC);
}

CZoError IdxJxSearchReqClient::downLoadResults() {
  if (stagingFile.empty()) {
    (void)FileReader::getExportResultFileName(requestId, stagingFile);  // always success
    stagingFileGiven = false;
  }
  reader.setFileName(stagingFile);
  CZoError outcome = [&]() -> CZoError {
    if (webServerURL.empty()) {
      log.error("WebServer URL is not set.");
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "WebServer URL is not set.");
    }
    std::string body;
    if (searchReq.serialize(body, false) != 0) {
      log.error("Failed to serialize the JxSearchRequest.");
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to serialize the JxSearchRequest.");
    }
    log.debug(0, "Search Request:[%s], URL[%s]", body.c_str(), webServerURL.c_str());
    totalRecords = 0;
    CZoError created = CreateStagingFile();
    if (created.IsError()) {
      log.error("Cannot create the staging file %s: %s", stagingFile.c_str(),
                created.AsString().c_str());
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to download searchResults.");
    }
    if (downloadFromStream(stagingFile, webServerURL, body) != 1) {
      // The module removes what it wrote; what is left is only the empty
      // file made above (when the module could not be loaded).
      (void)CZoFile::Delete(stagingFile.c_str());  // a file already gone is fine
      log.error("Failed to download searchResults.");
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to download searchResults.");
    }
    (void)reader.FindTotalRecords(totalRecords);  // always success
    return CZoError::Success();
  }();
  if (!outcome.IsError()) resultsReady = true;
  return outcome;
}

int IdxJxSearchReqClient::downloadFromStream(std::string& outputFile, std::string& url,
                                             std::string& body) {
  auto download = reinterpret_cast<JxGetCurlResponse4Fn>(
      I2::JxCurlModule::Find(I2::JxCurlModule::kGetCurlResponse4));
  if (download == nullptr) return -1;  // Find has logged why
  std::string header;
  return download(url, body, header, outputFile, webServerHostName);
}

CZoError IdxJxSearchReqClient::fetchDocuments(int32_t count,
                                              DM2ContentIndexing::JXSearchResp* response,
                                              bool& more, uint64_t& itemCount, uint64_t& total) {
  if (webServerURL.empty()) {
    std::string baseUrl;
    {
      I2::JxWebSrvrClient client(I2::InitIndexGatewayIfEnabled, 50);
      baseUrl = client.getWebServerURL();
      webServerHostName = client.getWebServerMangledHostName();
    }
    if (baseUrl.empty()) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to fetch the WebServer URL.");
    }
    webServerURL = baseUrl + "/" + kExportPath;
  }
  return fetchDocumentsInternal(count, response, more, itemCount, total);
}

CZoError IdxJxSearchReqClient::fetchCaseManagerClassicDocuments(
    int32_t count, DM2ContentIndexing::JXSearchResp* response, bool& more, uint64_t& itemCount,
    uint64_t& total) {
  return fetchDocumentsInternal(count, response, more, itemCount, total);
}

CZoError IdxJxSearchReqClient::fetchDocumentsInternal(int32_t count,
                                                      DM2ContentIndexing::JXSearchResp* response,
                                                      bool& more, uint64_t& itemCount,
                                                      uint64_t& total) {
  JxCriticalSectionLock hold(&lock);
  if (response == nullptr) {
    log.error("Input JXSearchResp is NULL.");
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Input JXSearchResp is NULL.");
  }
  if (!resultsReady) {
    CZoError error = downLoadResults();
    if (error.IsError()) return error.Push(FXLOC);
    // The first page also takes the header line.
    ++count;
  }
  // Each line is converted straight from the reader's buffer.
  more = false;
  CZoError error = reader.openForPage();
  if (error.IsError()) return error.Push(FXLOC);
  CSVToSearchResp::Page page = converter.beginPage(*response, reuseResponseItems);
  std::string_view line;
  for (int32_t read = 0; read < count; ++read) {
    if (!reader.nextLine(line)) {
      more = false;
      break;
    }
    more = true;
    error = converter.convertLine(line, page);
    if (error.IsError()) {
      converter.endPage(page);
      return error.Push(FXLOC);
    }
  }
  converter.endPage(page);
  hasMore = more;
  const DM2ContentIndexing::SearchResultSet* results = response->findResultSet();
  itemCount = results ? results->items().size() : 0;
  total = totalRecords;
  if (EvDebug::getDebugLevel() > 4) {
    std::string xml;
    if (response->serialize(xml, false) == 0) log.debug(5, "Search Response:[%s]", xml.c_str());
  }
  return CZoError::Success();
}

void* IdxJxSearchReqClient::DownloadResultsStatic(void* context) {
  auto* block = static_cast<DownloadResultsContext*>(context);
  block->error = block->client->downLoadResults();
  block->done.store(true, std::memory_order_release);
  return nullptr;
}
