#include "web/IdxJxSearchReqClient.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/FXCodeLocation.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/ZoFileAttributes.h"
#include "platform/file/ZoFileSys.h"
#include "platform/file/ZoStaleTemporaries.h"
#include "web/IdxJxWebSrvrClient.h"
#include "web/JxCurlModule.h"

// A descriptor kept open for the flock it holds: a work file is locked for
// its life, so that it is removed only once proven abandoned.
struct IdxJxSearchReqClient::HeldFile {
  HeldFile() = default;
  ~HeldFile() { Release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  void Release() {
    if (fd >= 0) (void)ZoFileSys::Close(fd, path.c_str());  // lock only; nothing written
    fd = -1;
  }
  int fd = -1;
  std::string path;
};

namespace {

// Staging names tried when the one made from the request id is taken.
constexpr int kStagingNameAttempts = 16;
constexpr const char* kStagingSuffix = "_ExportResult.txt";
// The work file a download into a caller's file goes to first, beside it:
// "<prefix><pid>.<n><suffix>", hidden and at most 35 bytes whatever the
// caller's name.
constexpr const char* kWorkPrefix = ".jxexport.";
constexpr const char* kWorkSuffix = ".download";

// The function text of a line written for the call at `where`: its
// signature from debug level 2 on, as every line of the library has it.
const char* FunctionText(const FXCodeLocation& where) {
  return EvDebug::getDebugLevel() >= 2 ? where.m_function : "";
}

pid_t WorkOwner(const std::string& name) {
  return ZoStaleTemporaries::Owner(name, kWorkPrefix, kWorkSuffix);
}

// Reads the decimal number at `pos` (1 to 20 digits).
bool Number(const std::string& text, size_t& pos, unsigned long long& value) {
  const size_t start = pos;
  value = 0;
  while (pos < text.size() && pos - start < 20 && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
  }
  return pos > start && pos - start < 20;
}

// The pid in a staging name "<request id>_<pid>_<thread id>_<seconds>
// [_<n>]_ExportResult.txt"; 0 for any other name.
pid_t StagingOwner(const std::string& name) {
  const size_t suffixSize = std::strlen(kStagingSuffix);
  if (name.size() <= suffixSize ||
      name.compare(name.size() - suffixSize, suffixSize, kStagingSuffix) != 0) {
    return 0;
  }
  const std::string stem = name.substr(0, name.size() - suffixSize);
  unsigned long long numbers[5] = {};
  size_t count = 0;
  size_t pos = 0;
  while (count < 5) {
    if (!Number(stem, pos, numbers[count++])) return 0;
    if (pos == stem.size()) break;
    if (stem[pos++] != '_') return 0;
  }
  if (pos != stem.size() || count < 4) return 0;
  if (numbers[1] == 0 || numbers[1] > 0x7fffffffULL) return 0;
  return static_cast<pid_t>(numbers[1]);
}

// The directory part of `path` with its slash ("" for a bare name), and the
// same as a directory to open.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string DirectoryToOpen(const std::string& directory) {
  return directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory;
}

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

// Creates `path` exclusively, owner-only and without following a link,
// locks it for as long as `held` keeps it, and gives its identity. EEXIST
// when the name is taken, and also when, once locked, the name no longer
// holds the file created (a clean-up of another pid namespace removed it,
// and someone may have made a file of that name since): that file is never
// written into nor removed, and the caller makes another name. Where the
// file system keeps no locks, the file is held without one
// (ZoStaleTemporaries::LockCreated).
CZoError CreateExclusively(const std::string& path, IdxJxSearchReqClient::FileIdentity& identity,
                           IdxJxSearchReqClient::HeldFile& held) {
  held.Release();
  const int fd =
      ZoFileSys::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot create %s", path.c_str());
  held.fd = fd;
  held.path = path;
  struct stat st {};
  const ZoStaleTemporaries::WorkFileLock lock =
      ZoStaleTemporaries::LockCreated(fd, AT_FDCWD, path.c_str(), path.c_str(), &st);
  if (lock == ZoStaleTemporaries::WorkFileLock::kLocked ||
      lock == ZoStaleTemporaries::WorkFileLock::kNoLocks) {
    identity = {st.st_dev, st.st_ino};
    return CZoError::Success();
  }
  const int saved = errno;
  if (lock == ZoStaleTemporaries::WorkFileLock::kNotOwn) {
    held.Release();
    return FXErrorUtil::ErrorErrNo(FXLOC, EEXIST, "The file %s just created was replaced",
                                   path.c_str());
  }
  if (st.st_ino == 0) {
    held.Release();
    return FXErrorUtil::ErrorErrNo(FXLOC, saved, "Cannot look at the file %s just created",
                                   path.c_str());
  }
  identity = {st.st_dev, st.st_ino};
  RemoveIfSame(path, identity);  // while still held
  held.Release();
  return FXErrorUtil::ErrorErrNo(FXLOC, saved, "Cannot lock the file %s just created",
                                 path.c_str());
}

// The HTTP module puts a finished download in place by a rename, so the
// file at `path` is a new one. It is taken as this client's own only when it
// is a regular file of this user with no other link; its identity is then
// recorded. With `held`, it is opened (never through a link) and locked for
// as long as `held` keeps it (without a lock where the file system keeps
// none), and taken only while the name still holds the file locked.
bool AdoptDownload(const std::string& path, IdxJxSearchReqClient::FileIdentity& identity,
                   IdxJxSearchReqClient::HeldFile* held = nullptr) {
  struct stat st;
  if (ZoFileSys::Lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != ZoFileSys::EffectiveUserId()) {
    return false;
  }
  if (held != nullptr) {
    held->Release();
    // Open for writing where the mode allows it, though nothing is written:
    // NFS takes an exclusive flock as a write lock, refused (EBADF) through
    // a read-only descriptor. A umask that takes the owner's write bit away
    // gives the download a mode that refuses that open (but to root); the
    // read-only open then serves, with a lock on every file system but NFS,
    // where the download is held without one: the clean-ups lock through a
    // read-only descriptor too, so none can remove it.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool readOnly = false;
    int fd = ZoFileSys::Open(path.c_str(), O_RDWR | flags, 0);
    if (fd < 0) {
      fd = ZoFileSys::Open(path.c_str(), O_RDONLY | flags, 0);
      readOnly = true;
    }
    if (fd < 0) return false;
    held->fd = fd;
    held->path = path;
    struct stat opened {};
    const ZoStaleTemporaries::WorkFileLock lock = ZoStaleTemporaries::LockCreated(
        fd, AT_FDCWD, path.c_str(), path.c_str(), &opened, readOnly);
    if ((lock != ZoStaleTemporaries::WorkFileLock::kLocked &&
         lock != ZoStaleTemporaries::WorkFileLock::kNoLocks) ||
        opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      held->Release();
      return false;
    }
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
  const FXCodeLocation where = FXLOC;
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
    log.Error(FunctionText(where), "Staging file must be set for restart.");
    return FXErrorUtil::ErrorErrNo(where, 22, "Staging file must be set for restart.");
  }
  CZoError counted = reader.FindTotalRecords(totalRecords);
  if (counted.IsError()) {
    totalRecords = 0;
    return counted.Push(where);
  }
  if (restartRecord > totalRecords) {
    log.Error(
        FunctionText(where),
        "Wrong restart offset for the staging file %s. Total Records: %ld, Restart Record: %ld",
        stagingFile.c_str(), static_cast<long>(totalRecords), static_cast<long>(restartRecord));
    return FXErrorUtil::ErrorErrNo(where, 22, "Wrong restart offfet for the staging file.");
  }
  std::string header;
  CZoError error = reader.GotoRecord(restartRecord, header);
  if (error.IsError()) {
    log.Error(
        FunctionText(where),
        "Wrong restart offset for the staging file %s. Total Records: %ld, Restart Record: %ld",
        stagingFile.c_str(), static_cast<long>(totalRecords), static_cast<long>(restartRecord));
    return error.Push(where);
  }
  (void)converter.populateHeader(header);  // always success
  resultsReady = true;
  return CZoError::Success();
}

CZoError IdxJxSearchReqClient::CreateStagingFile(IdxJxSearchReqClient::HeldFile& held) {
  if (stagingFileCreated) {
    if (StagingFileIsStillOurs()) return CZoError::Success();  // downloaded into again
    // Replaced since (by a link or anyone's file): never written through nor
    // removed; a name of this client's own is made instead.
    reader.setFileName(std::string());
    stagingFileCreated = false;
  }
  // The empty staging files of clients killed before their download arrived
  // go first; a staging file that holds an export (a restart may read it)
  // stays whoever made it.
  (void)ZoStaleTemporaries::RemoveAbandonedIn(DirectoryToOpen(DirectoryOf(stagingFile)),
                                              &StagingOwner, true);  // best effort
  // A name taken by anyone else (another client of the same request in the
  // same second, a link, a leftover) is never written through: another name
  // is made instead, and the taken one is left alone.
  const std::string first = stagingFile;
  CZoError error;
  for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
    if (attempt > 0) stagingFile = AlternativeName(first);
    error = CreateExclusively(stagingFile, stagingFileIdentity, held);
    if (error.IsError()) {
      if (FXErrorUtil::GetErrNo(error) == EEXIST) continue;
      return error;
    }
    stagingFileCreated = true;
    reader.setFileName(stagingFile);
    return CZoError::Success();
  }
  return error;
}

CZoError IdxJxSearchReqClient::CannotCreate(const CZoError& error, const std::string& path,
                                            const FXCodeLocation& where) {
  log.Error(FunctionText(where), "Cannot create the staging file %s: %s", path.c_str(),
            error.AsString().c_str());
  return FXErrorUtil::ErrorErrNo(where, 22, "Failed to download searchResults.");
}

CZoError IdxJxSearchReqClient::NotTheDownload(const std::string& path,
                                              const FXCodeLocation& where) {
  log.Error(FunctionText(where),
            "Failed to download searchResults: the file %s is not the download any more",
            path.c_str());
  return FXErrorUtil::ErrorErrNo(where, 22, "Failed to download searchResults.");
}

CZoError IdxJxSearchReqClient::RefusedAtCount(const std::string& path, CZoError counted,
                                              const FXCodeLocation& where) {
  totalRecords = 0;
  log.Error(FunctionText(where),
            "Failed to download searchResults: the staging file %s is refused: %s", path.c_str(),
            counted.AsString().c_str());
  return counted.Push(where);
}

CZoError IdxJxSearchReqClient::DownloadIntoOwnFile(std::string& body, const FXCodeLocation& where) {
  // The new, empty staging file stays locked until the download has
  // replaced it, so that it is removed only once proven abandoned.
  HeldFile reserved;
  CZoError created = CreateStagingFile(reserved);
  if (created.IsError()) return CannotCreate(created, stagingFile, where);
  const int result = downloadFromStream(stagingFile, webServerURL, body);
  if (result != 1) {
    // The module leaves its target as it was: the empty file made above,
    // removed while still held.
    RemoveCreatedStagingFile();
    return DownloadFailed(result, where);
  }
  reserved.Release();
  if (!AdoptDownload(stagingFile, stagingFileIdentity)) {
    reader.setFileName(std::string());
    stagingFileCreated = false;
    return NotTheDownload(stagingFile, where);
  }
  CZoError counted = reader.FindTotalRecords(totalRecords);
  if (counted.IsError()) {
    // Refused whole, never handed out in part; the next fetch downloads
    // again into a file it creates anew.
    RemoveCreatedStagingFile();
    return RefusedAtCount(stagingFile, counted, where);
  }
  return CZoError::Success();
}

CZoError IdxJxSearchReqClient::DownloadIntoGivenFile(std::string& body,
                                                     const FXCodeLocation& where) {
  // The caller's file keeps its bytes until a download has arrived whole and
  // been counted beside it; only then does the download replace it, by a
  // rename. A name that holds something other than a regular file is refused.
  struct stat st;
  if (ZoFileSys::Lstat(stagingFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return CannotCreate(
        FXErrorUtil::ErrorErrNo(FXLOC, ELOOP, "%s is not a regular file", stagingFile.c_str()),
        stagingFile, where);
  }
  // The work file has a short name of its own whatever the caller's name;
  // the work files that killed downloads left beside it go first.
  const std::string directory = DirectoryOf(stagingFile);
  (void)ZoStaleTemporaries::RemoveAbandonedIn(DirectoryToOpen(directory),
                                              &WorkOwner);  // best effort
  std::string work;
  FileIdentity identity;
  CZoError created;
  HeldFile reserved;
  for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
    work = directory + kWorkPrefix + std::to_string(ZoFileSys::ProcessId()) + "." +
           std::to_string(g_alternativeNames.fetch_add(1) + 1) + kWorkSuffix;
    created = CreateExclusively(work, identity, reserved);
    if (!created.IsError() || FXErrorUtil::GetErrNo(created) != EEXIST) break;
  }
  if (created.IsError()) return CannotCreate(created, work, where);
  const int result = downloadFromStream(work, webServerURL, body);
  if (result != 1) {
    RemoveIfSame(work, identity);  // while still held
    return DownloadFailed(result, where);
  }
  reserved.Release();
  // The download is locked in its turn until it has replaced the caller's
  // file.
  HeldFile download;
  if (!AdoptDownload(work, identity, &download)) return NotTheDownload(work, where);
  reader.setFileName(work);
  CZoError counted = reader.FindTotalRecords(totalRecords);
  reader.setFileName(stagingFile);
  if (counted.IsError()) {
    RemoveIfSame(work, identity);
    return RefusedAtCount(work, counted, where);
  }
  // The download takes over what the caller gave the file: its permission
  // bits, and its owner and group as far as this process may set them.
  struct stat old;
  const bool replacing = ZoFileAttributes::RegularFileAt(stagingFile, &old);
  if (replacing && ZoFileAttributes::TakeOver(download.fd, work.c_str(), old) != 0) {
    CZoError failed = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot give %s the mode of %s",
                                              work.c_str(), stagingFile.c_str());
    RemoveIfSame(work, identity);
    totalRecords = 0;
    return CannotCreate(failed, stagingFile, where);
  }
  if (ZoFileSys::Rename(work.c_str(), stagingFile.c_str()) != 0) {
    CZoError failed = FXErrorUtil::ErrorErrNo(FXLOC, errno, "Cannot rename %s to %s", work.c_str(),
                                              stagingFile.c_str());
    RemoveIfSame(work, identity);
    totalRecords = 0;
    return CannotCreate(failed, stagingFile, where);
  }
  // Bits that deny the owner reading are set only now (a work file stays
  // readable by its owner so that a clean-up can test its lock).
  if (replacing &&
      ZoFileAttributes::FinishAfterRename(download.fd, stagingFile.c_str(), old) != 0) {
    CZoError failed = FXErrorUtil::ErrorErrNo(
        FXLOC, errno, "Cannot give %s the mode of the file it replaced", stagingFile.c_str());
    totalRecords = 0;
    return CannotCreate(failed, stagingFile, where);
  }
  return CZoError::Success();
}

CZoError IdxJxSearchReqClient::downLoadResults() {
  const FXCodeLocation where = FXLOC;
  // The name is made here; the reader gets it only once this client has
  // created the file (or for a file the caller gave).
  if (stagingFile.empty()) {
    (void)FileReader::getExportResultFileName(requestId, stagingFile);  // always success
    stagingFileGiven = false;
    stagingFileCreated = false;
  }
  CZoError outcome = [&]() -> CZoError {
    if (webServerURL.empty()) {
      log.Error(FunctionText(where), "WebServer URL is not set.");
      return FXErrorUtil::ErrorErrNo(where, 22, "WebServer URL is not set.");
    }
    std::string body;
    if (searchReq.serialize(body, false) != 0) {
      log.Error(FunctionText(where), "Failed to serialize the JxSearchRequest.");
      return FXErrorUtil::ErrorErrNo(where, 22, "Failed to serialize the JxSearchRequest.");
    }
    log.DebugLvl(FunctionText(where), 0, "Search Request:[%s], URL[%s]", body.c_str(),
                 webServerURL.c_str());
    totalRecords = 0;
    return stagingFileGiven ? DownloadIntoGivenFile(body, where) : DownloadIntoOwnFile(body, where);
  }();
  if (!outcome.IsError()) resultsReady = true;
  return outcome;
}

CZoError IdxJxSearchReqClient::DownloadFailed(int result, const FXCodeLocation& where) {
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
    log.Error(FunctionText(where), "%s", known.logged);
    return FXErrorUtil::ErrorErrNo(where, 22, "%s", known.returned);
  }
  log.Error(FunctionText(where), "Failed to download searchResults.");
  log.DebugLvl(FunctionText(where), 0, "The HTTP module's result: %d", result);
  return FXErrorUtil::ErrorErrNo(where, 22, "Failed to download searchResults.");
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
  const FXCodeLocation where = FXLOC;
  JxCriticalSectionLock hold(&lock);
  if (response == nullptr) {
    log.Error(FunctionText(where), "Input JXSearchResp is NULL.");
    return FXErrorUtil::ErrorErrNo(where, 22, "Input JXSearchResp is NULL.");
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
    if (response->serialize(xml, false) == 0) {
      log.DebugLvl(FunctionText(where), 5, "Search Response:[%s]", xml.c_str());
    }
  }
  return CZoError::Success();
}

void* IdxJxSearchReqClient::DownloadResultsStatic(void* context) {
  auto* block = static_cast<DownloadResultsContext*>(context);
  block->error = block->client->downLoadResults();
  block->done.store(true, std::memory_order_release);
  return nullptr;
}
