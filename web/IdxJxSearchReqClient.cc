#include "web/IdxJxSearchReqClient.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "platform/base/FXCodeLocation.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/ZoFileSys.h"
#include "web/IdxJxWebSrvrClient.h"
#include "web/JxCurlModule.h"

namespace {

// Staging names tried when the one made from the request id is taken.
constexpr int kStagingNameAttempts = 16;
constexpr const char* kStagingSuffix = "_ExportResult.txt";

// Numbers the alternative names of this process, so two clients that find
// the same name taken never try the same alternative.
std::atomic<uint32_t> g_alternativeNames{0};

// The name made from the request id, with "_<n>" before its suffix:
// "<request id>_<pid>_<thread id>_<seconds>_<n>_ExportResult.txt".
std::string AlternativeName(const std::string& name) {
  const size_t suffixSize = std::char_traits<char>::length(kStagingSuffix);
  std::string stem = name;
  if (stem.size() >= suffixSize &&
      stem.compare(stem.size() - suffixSize, suffixSize, kStagingSuffix) == 0) {
    stem.resize(stem.size() - suffixSize);
  }
  return stem + "_" + std::to_string(g_alternativeNames.fetch_add(1) + 1) + kStagingSuffix;
}

// Whether the entry at `path` itself (a link is not followed) is the file
// of that identity.
bool IsSameFile(const std::string& path, const IdxJxSearchReqClient::FileIdentity& identity) {
  struct stat st;
  if (ZoFileSys::Lstat(path.c_str(), &st) != 0) return false;
  return st.st_dev == identity.device && st.st_ino == identity.inode;
}

// Removes the file at `path` when it is still the file of that identity.
void RemoveIfSame(const std::string& path, const IdxJxSearchReqClient::FileIdentity& identity) {
  if (IsSameFile(path, identity)) (void)CZoFile::Delete(path.c_str());  // gone is fine
}

// Creates `path` exclusively, owner-only and without following a link, and
// gives its identity. EEXIST when the name is taken.
CZoError CreateExclusively(const std::string& path, IdxJxSearchReqClient::FileIdentity& identity) {
  CZoFile file;
  CZoError error =
      file.Open(path.c_str(),
                CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kExclusive | CZoFile::kNoFollow,
                CZoFile::kDefaultFileMode);
  if (error.IsError()) return error;
  (void)file.Close();  // nothing was written
  struct stat st;
  if (ZoFileSys::Lstat(path.c_str(), &st) != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot look at the file %s just created",
                                   path.c_str());
  }
  identity = {st.st_dev, st.st_ino};
  return CZoError::Success();
}

// The HTTP module puts a finished download in place by a rename, so the
// file at `path` is a new one. It is taken as this client's own only when it
// is a regular file of this user with no other link; its identity is then
// recorded.
bool AdoptDownload(const std::string& path, IdxJxSearchReqClient::FileIdentity& identity) {
  struct stat st;
  if (ZoFileSys::Lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != ZoFileSys::EffectiveUserId()) {
    return false;
  }
  identity = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

IdxJxSearchReqClient::IdxJxSearchReqClient() = default;

IdxJxSearchReqClient::~IdxJxSearchReqClient() { ReleaseStagingFile(std::string()); }

IdxJxSearchReqClient::IdxJxSearchReqClient(const DM2ContentIndexing::JXSearchReq& request,
                                           uint64_t id)
    : searchReq(request), requestId(id) {}

CZoError IdxJxSearchReqClient::initialize() { return CZoError::Success(); }

void IdxJxSearchReqClient::setSearchReq(const DM2ContentIndexing::JXSearchReq& request,
                                        uint64_t id) {
  searchReq = request;
  requestId = id;
}

bool IdxJxSearchReqClient::StagingFileIsStillOurs() const {
  return IsSameFile(stagingFile, stagingFileIdentity);
}

void IdxJxSearchReqClient::ReleaseStagingFile(const std::string& keep) {
  // Only the file the reader was given is ever removed: one this client
  // created (and that is still that file) or one the caller handed over.
  std::string name = reader.getFileName();
  if (stagingFileCreated && !StagingFileIsStillOurs()) name.clear();
  if (name == keep) name.clear();
  (void)reader.deleteExportResultFile(requestId, name);  // always success
  reader.setFileName(std::string());
  stagingFileCreated = false;
}

void IdxJxSearchReqClient::RemoveCreatedStagingFile() {
  if (stagingFileCreated) RemoveIfSame(stagingFile, stagingFileIdentity);
  reader.setFileName(std::string());
  stagingFileCreated = false;
}

CZoError IdxJxSearchReqClient::reInitialize(const DM2ContentIndexing::JXSearchReq& request) {
  ReleaseStagingFile(std::string());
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
  ReleaseStagingFile(file);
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
  CZoError counted = reader.FindTotalRecords(totalRecords);
  if (counted.IsError()) {
    totalRecords = 0;
    return counted.Push(FXLOC);
  }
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
  if (stagingFileCreated) {
    if (StagingFileIsStillOurs()) return CZoError::Success();  // downloaded into again
    // Replaced since (by a link or anyone's file): never written through nor
    // removed; a name of this client's own is made instead.
    reader.setFileName(std::string());
    stagingFileCreated = false;
  }
  // A name taken by anyone else (another client of the same request in the
  // same second, a link, a leftover) is never written through: another name
  // is made instead, and the taken one is left alone.
  const std::string first = stagingFile;
  CZoError error;
  for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
    if (attempt > 0) stagingFile = AlternativeName(first);
    error = CreateExclusively(stagingFile, stagingFileIdentity);
    if (error.IsError()) {
      if (FXErrorUtil::GetErrNo(error) == EEXIST) continue;
      return error.Push(FXLOC);
    }
    stagingFileCreated = true;
    reader.setFileName(stagingFile);
    return CZoError::Success();
  }
  return error.Push(FXLOC);
}

CZoError IdxJxSearchReqClient::CannotCreate(CZoError error) {
  log.error("Cannot create the staging file %s: %s", stagingFile.c_str(), error.AsString().c_str());
  return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to download searchResults.");
}

CZoError IdxJxSearchReqClient::NotTheDownload(const std::string& path) {
  log.error("Failed to download searchResults: the file %s is not the download any more",
            path.c_str());
  return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to download searchResults.");
}

CZoError IdxJxSearchReqClient::RefusedAtCount(const std::string& path, CZoError counted) {
  totalRecords = 0;
  log.error("Failed to download searchResults: the staging file %s is refused: %s", path.c_str(),
            counted.AsString().c_str());
  return counted.Push(FXLOC);
}

CZoError IdxJxSearchReqClient::DownloadIntoOwnFile(std::string& body) {
  CZoError created = CreateStagingFile();
  if (created.IsError()) return CannotCreate(created);
  const int result = downloadFromStream(stagingFile, webServerURL, body);
  if (result != 1) {
    // The module leaves its target as it was: the empty file made above.
    RemoveCreatedStagingFile();
    return DownloadFailed(result);
  }
  if (!AdoptDownload(stagingFile, stagingFileIdentity)) {
    reader.setFileName(std::string());
    stagingFileCreated = false;
    return NotTheDownload(stagingFile);
  }
  CZoError counted = reader.FindTotalRecords(totalRecords);
  if (counted.IsError()) {
    // Refused whole, never handed out in part; the next fetch downloads
    // again into a file it creates anew.
    RemoveCreatedStagingFile();
    return RefusedAtCount(stagingFile, counted);
  }
  return CZoError::Success();
}

CZoError IdxJxSearchReqClient::DownloadIntoGivenFile(std::string& body) {
  // The caller's file keeps its bytes until a download has arrived whole and
  // been counted beside it; only then does the download replace it, by a
  // rename. A name that holds something other than a regular file is refused.
  struct stat st;
  if (ZoFileSys::Lstat(stagingFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return CannotCreate(
        FXErrorUtil::ErrorErrNo(FXLOC, ELOOP, "%s is not a regular file", stagingFile.c_str()));
  }
  std::string work;
  FileIdentity identity;
  CZoError created;
  for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
    work = stagingFile + "." + std::to_string(ZoFileSys::ProcessId()) + "_" +
           std::to_string(g_alternativeNames.fetch_add(1) + 1) + ".download";
    created = CreateExclusively(work, identity);
    if (!created.IsError() || FXErrorUtil::GetErrNo(created) != EEXIST) break;
  }
  if (created.IsError()) return CannotCreate(created.Push(FXLOC));
  const int result = downloadFromStream(work, webServerURL, body);
  if (result != 1) {
    RemoveIfSame(work, identity);
    return DownloadFailed(result);
  }
  if (!AdoptDownload(work, identity)) return NotTheDownload(work);
  reader.setFileName(work);
  CZoError counted = reader.FindTotalRecords(totalRecords);
  reader.setFileName(stagingFile);
  if (counted.IsError()) {
    RemoveIfSame(work, identity);
    return RefusedAtCount(work, counted);
  }
  if (ZoFileSys::Rename(work.c_str(), stagingFile.c_str()) != 0) {
    CZoError failed = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot rename %s to %s", work.c_str(),
                                              stagingFile.c_str());
    RemoveIfSame(work, identity);
    totalRecords = 0;
    return CannotCreate(failed);
  }
  return CZoError::Success();
}

CZoError IdxJxSearchReqClient::downLoadResults() {
  // The name is made here; the reader gets it only once this client has
  // created the file (or for a file the caller gave).
  if (stagingFile.empty()) {
    (void)FileReader::getExportResultFileName(requestId, stagingFile);  // always success
    stagingFileGiven = false;
    stagingFileCreated = false;
  }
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
    return stagingFileGiven ? DownloadIntoGivenFile(body) : DownloadIntoOwnFile(body);
  }();
  if (!outcome.IsError()) resultsReady = true;
  return outcome;
}

CZoError IdxJxSearchReqClient::DownloadFailed(int result) {
  // The module's result: -42 a stall (the low-speed limit), -63 the size
  // cap; see platform/curl/JxCurlWrapper.h.
  struct Known {
    int result;
    const char* logged;
    const char* returned;
  };
  static const Known kKnown[] = {
      {-42,
       "Failed to download searchResults: the web server sent too little for too long "
       "(httpDownloadLowSpeedBytes per httpDownloadLowSpeedTimeMs).",
       "Failed to download searchResults. The web server stalled "
       "(httpDownloadLowSpeedBytes per httpDownloadLowSpeedTimeMs)."},
      {-63,
       "Failed to download searchResults: the export is larger than the download size "
       "limit (httpDownloadMaxBytes).",
       "Failed to download searchResults. The export is larger than "
       "the download size limit (httpDownloadMaxBytes)."},
  };
  for (const Known& known : kKnown) {
    if (result != known.result) continue;
    log.error("%s", known.logged);
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "%s", known.returned);
  }
  log.error("Failed to download searchResults.");
  log.debug(0, "The HTTP module's result: %d", result);
  return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed to download searchResults.");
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
    CZoError failed;
    if (!reader.nextLine(line, failed)) {
      more = false;
      if (failed.IsError()) {
        // A read that fails is no end of the export: the page fails.
        converter.endPage(page);
        return failed.Push(FXLOC);
      }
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
