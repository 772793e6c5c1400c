// IdxJxSearchReqClient: exports the results of one search as CSV. It sends
// the search request once to the web server's export stream
// ("stream/ExportSearchResults?writer=1"), has the reply streamed into a
// staging file, and then hands the results out page by page as result items
// of a response the caller supplies. The staging file is read with a
// FileReader and its lines converted by a CSVToSearchResp; an export can be
// restarted from a record of an existing staging file, and the download can
// run on a caller's thread through DownloadResultsStatic.
//
// The transfer is done by GetCurlResponse4 of the HTTP module, which streams
// the reply into the file with constant memory and reports success only for a
// complete transfer; the module is found through the library's one loader
// (JxCurlModule), by full path. A download is bounded by its progress and its
// size, not by the whole-transfer time-out, so a long export finishes while a
// stalled or runaway server fails (settings and texts in
// platform/curl/JxCurlWrapper.h): "Failed to download searchResults. The web
// server stalled (...)." and "Failed to download searchResults. The export
// is larger than the download size limit (httpDownloadMaxBytes).".
//
// Staging files. A staging file belongs to the client that created it. The
// client creates it before the transfer, exclusively, owner-only and without
// following a link; only then does its reader get the name. A name that is
// taken (another client of the same request id in the same process, thread
// and second; a link; a leftover) is never written through and never
// removed: the client makes another name, "<request id>_<pid>_<thread id>_
// <seconds>_<n>_ExportResult.txt", and tries again (16 names at most). The
// HTTP module writes a download beside its target and renames it into place
// only when it is complete, so nothing at the name is ever opened for
// writing; the client then takes the file at the name as its own only when
// it is a regular file of this user with one link, and records its device
// and inode. Before a later download into the same name, the client checks
// that the name still holds that file; when it does not (a link or anyone's
// file put there after a refused download), the name is left alone and
// another is made. A failed or refused download removes only the file this
// client created, and only while it is still that file (same device and
// inode). Re-initialising or destroying the client removes (when the
// clean-up setting allows) only its own file or the file the caller gave for
// a restart.
//
// A file the caller gives for a restart (restart record 0: the next fetch
// downloads into it) keeps its bytes until a download has arrived whole and
// been counted: the download goes into a work file beside it,
// ".jxexport.<pid>.<n>.download" (a short name whatever the caller's, so
// every valid name works; created exclusively and locked while the client
// holds it), is counted there, takes the caller's file's permission bits,
// and its owner and group where this process may set them (as root; a user
// that may not keeps its own: 0640 of 1000:1001 becomes 0640 of this
// process's user and group, see platform/file/ZoFileAttributes.h), and is
// then renamed over the given name. In a sticky directory (as /tmp) a
// caller's file of another user cannot be replaced: the fetch fails and the
// file keeps its bytes. A failed download (an HTTP error, a
// dropped connection, a refused line) removes only that work file and
// leaves the caller's file as it was. A given name that holds something
// other than a regular file (a link) is refused. What still differs from a
// write in place: other hard links of the caller's file keep the old bytes,
// its directory must be writable, and the download needs room there for a
// second copy.
//
// Leftovers of killed downloads. A download killed with -9 leaves the HTTP
// module's partial file and an empty work or staging file. Each download
// removes, in the directory it downloads into, those whose writer is proven
// gone (the pid in the name no longer runs and the file's own lock is free;
// ZoStaleTemporaries::RemoveAbandonedIn): work files beside a caller's file,
// and empty staging files in the staging directory. A live writer's file, a
// link, and a staging file that holds an export (a restart may read it)
// stay.
//
// Work files are the client's own. A staging or work file, once locked, is
// used only while its name still holds the file the client created (same
// device and inode, no link): a clean-up of another pid namespace may have
// removed it before the lock, and another writer made the name again; that
// name is then left alone and another made. The download that arrives at a
// work file's name is taken the same way, else the fetch fails. One
// moment stays open: between the HTTP module's rename of its download to
// that name and the client's lock, nothing holds the file; a clean-up of
// another pid namespace may remove it then (the fetch fails), and should a
// writer of a third namespace make a file of that very name in that moment
// (the same pid and number), that file is taken for the download. Where
// the file system keeps no locks (flock answers ENOLCK, EOPNOTSUPP, ENOSYS
// or EINVAL), the files are held without a lock; no clean-up can then
// prove them abandoned, so they stay while the client lives, and also
// after a killed client (ZoStaleTemporaries). On NFS, whose flock is a
// write lock, the download is locked through a descriptor open for
// writing, where its mode lets the owner write; a process whose umask
// takes the owner's write bit away gets a download that only root may open
// so, and opens it read-only: the export arrives with the mode it had
// before (on NFS, which refuses an exclusive lock through that descriptor,
// it is held without a lock, as where the file system keeps none: the
// clean-ups lock through a read-only descriptor too, so none can remove
// it). A killed client's work
// files stay on NFS also where locks work, since the clean-ups lock
// through a read-only descriptor, which NFS refuses an exclusive lock;
// each later download into the folder tries each of them again.
//
// Log lines and errors. From debug level 2 on, the client's lines carry the
// signature of the function the caller called (downLoadResults,
// fetchDocumentsInternal, reInitializeForRestart), and the errors it makes
// are made there.
//
// Bad files fail loudly: the record count of a download (and of a restart)
// and every page read fail with the error of a read that fails, and with
// error 22 for a line longer than the limit (FileReader), never as a short
// export. A file refused at its count is not handed out; the next fetch
// downloads again.
//
// Thread contract: fetchDocuments / fetchCaseManagerClassicDocuments hold
// the client's lock for the whole page fetch (download included), so page
// fetches of one client are serialised. The URL discovery, the
// re-initialisations and DownloadResultsStatic run outside that lock: the
// caller does not overlap them with fetches.
// Ownership: the client owns its reader, converter and staging file name;
// the caller owns the responses it passes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Utils/JxCriticalSection.h"
#include "platform/base/CZoError.h"
#include "platform/base/FXCodeLocation.h"
#include "platform/log/EvDebug.h"
#include "platform/records/WebRecords.h"
#include "web/FileReader.h"
#include "web/IdxCSVToSearchResp.h"

class IdxJxSearchReqClient;

// The argument block of DownloadResultsStatic; the caller owns it. `done` is
// set (release) after `error` is stored, so a caller that sees it set
// (acquire) may read `error` and use the client.
struct DownloadResultsContext {
  std::shared_ptr<IdxJxSearchReqClient> client;
  std::atomic<bool> done{false};
  CZoError error;
};

class IdxJxSearchReqClient {
 public:
  static constexpr const char* kExportPath = "stream/ExportSearchResults?writer=1";

  IdxJxSearchReqClient();
  IdxJxSearchReqClient(const DM2ContentIndexing::JXSearchReq& request, uint64_t requestId);
  // Lets go of the staging file (removed when allowed and still this
  // client's own).
  ~IdxJxSearchReqClient();
  IdxJxSearchReqClient(const IdxJxSearchReqClient&) = delete;
  IdxJxSearchReqClient& operator=(const IdxJxSearchReqClient&) = delete;

  [[nodiscard]] CZoError initialize();
  void setSearchReq(const DM2ContentIndexing::JXSearchReq& request, uint64_t requestId);
  void setWebServerURL(const std::string& url) { webServerURL = url; }
  [[nodiscard]] CZoError reInitialize(const DM2ContentIndexing::JXSearchReq& request);
  [[nodiscard]] CZoError reInitializeForRestart(const DM2ContentIndexing::JXSearchReq& request,
                                                const std::string& file, bool deleteAfterUse,
                                                uint64_t restartRecord);
  [[nodiscard]] CZoError downLoadResults();
  [[nodiscard]] CZoError fetchDocuments(int32_t count, DM2ContentIndexing::JXSearchResp* response,
                                        bool& more, uint64_t& itemCount, uint64_t& total);
  [[nodiscard]] CZoError fetchCaseManagerClassicDocuments(
      int32_t count, DM2ContentIndexing::JXSearchResp* response, bool& more, uint64_t& itemCount,
      uint64_t& total);
  [[nodiscard]] CZoError fetchDocumentsInternal(int32_t count,
                                                DM2ContentIndexing::JXSearchResp* response,
                                                bool& more, uint64_t& itemCount, uint64_t& total);
  // 1 on success.
  int downloadFromStream(std::string& outputFile, std::string& url, std::string& body);
  static void* DownloadResultsStatic(void* context);

  // With `reuse` set, each page fetch replaces the items of the response's
  // result set by the page's, reusing the items already there as storage
  // (see CSVToSearchResp, Pages): a caller that keeps one response for all
  // pages then allocates nothing per page, and gets for each page what a new,
  // empty response would get. Off by default: a page's items are appended.
  void setReuseResponseItems(bool reuse) { reuseResponseItems = reuse; }

  // State, for callers that report progress and for tests.
  const std::string& getStagingFile() const { return stagingFile; }
  const std::string& getWebServerURL() const { return webServerURL; }
  uint64_t getTotalRecords() const { return totalRecords; }
  bool isResultsReady() const { return resultsReady; }
  bool getHasMore() const { return hasMore; }

  // Which file a name holds: device and inode.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  // An open file kept for the flock it holds.
  struct HeldFile;

 private:
  // Creates a new staging file (kept locked by `held`), unless the one this
  // client created is still there.
  [[nodiscard]] CZoError CreateStagingFile(HeldFile& held);
  // The download into a staging file this client names and creates, and
  // into one the caller gave for a restart. Their lines and errors name the
  // call at `where`.
  [[nodiscard]] CZoError DownloadIntoOwnFile(std::string& body, const FXCodeLocation& where);
  [[nodiscard]] CZoError DownloadIntoGivenFile(std::string& body, const FXCodeLocation& where);
  // The errors of a download, logged and made at `where`.
  [[nodiscard]] CZoError CannotCreate(const CZoError& error, const std::string& path,
                                      const FXCodeLocation& where);
  [[nodiscard]] CZoError NotTheDownload(const std::string& path, const FXCodeLocation& where);
  [[nodiscard]] CZoError RefusedAtCount(const std::string& path, CZoError counted,
                                        const FXCodeLocation& where);
  [[nodiscard]] CZoError DownloadFailed(int result, const FXCodeLocation& where);
  // The file at stagingFile is still the one this client created.
  bool StagingFileIsStillOurs() const;
  // Closes the reader and removes its file when allowed, unless it is `keep`
  // or a file this client created that has since been replaced.
  void ReleaseStagingFile(const std::string& keep);
  // Removes the file this client created (when it is still that file).
  void RemoveCreatedStagingFile();

  bool hasMore = false;
  DM2ContentIndexing::JXSearchReq searchReq;
  std::string stagingFile;
  uint64_t totalRecords = 0;
  bool resultsReady = false;
  EvDebug log;
  FileReader reader;
  CSVToSearchResp converter;
  std::string webServerURL;
  std::string webServerHostName;
  uint64_t requestId = 0;
  JxCriticalSection lock;
  // The staging file name was given by the caller (a restart), not made here.
  bool stagingFileGiven = false;
  // This client created the file at stagingFile (its identity below); only
  // then, or for a file the caller gave, does the reader hold the name.
  bool stagingFileCreated = false;
  FileIdentity stagingFileIdentity;
  bool reuseResponseItems = false;
};
