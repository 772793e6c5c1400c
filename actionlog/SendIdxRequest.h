// SendIdxRequest: fetches the action logs of one index database from the log
// manager ("LogManager") on the machine of the database's index server.
//
// doWork asks the central server which jobs of the database have archive
// files in the time range (stored procedure Indexing::GetArchFileInfoForJobs);
// with none it succeeds with noJobs true and nothing is sent. Otherwise it
// sends the log manager an Indexing::SendIdxLogsReq naming those jobs and the
// destination folder, waits for the Indexing::IdxLogsStatus reply (time-out:
// the INDEX_LOGS_UPLOAD_TIMEOUT property, 300 s by default) and receives the
// pushed file: the database's logs as a 7z archive, written to
// <destination>/<database name>.7z.
//
// The archive streams in pieces straight into a temporary file beside its
// place, so logs of any size arrive in bounded memory; an archive announced
// larger than the archive cap (setMaxArchiveBytes, default
// kDefaultMaxArchiveBytes) is 27 (EFBIG) before any byte is written.
//
// Where the archive goes is ours, never the sender's: the local path is
// built here from the destination and the database name (which must be one
// path component, else 22), and the pushed name is only checked. The reply
// must be an IdxLogsStatus with a status; another class, or none, is 774
// "Unexpected reply [class] from the Log Manager for db [name]" rather than
// being taken as "restored". A status of 1 ORs the reply's flags into
// GetFlags and fails with 22 "Failed message from the Log Manager". An empty
// host name cannot be launched on and is 22.
//
// The session is launched through the on-demand launcher on the first send,
// kept while the platform reports it usable and relaunched otherwise.
//
// Thread contract: an object is used by one thread at a time.
// Ownership: the object owns its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/base/IdxDbEngineType.h"
#include "platform/net/CJxNetwork.h"
#include "platform/records/CallHelperRecords.h"
#include "platform/records/LegacyRecords.h"

class SendIdxRequest {
 public:
  SendIdxRequest(const std::string& dbName, const std::string& backupSetGuid,
                 const std::string& idxServerClientName, const std::string& hostName, int appType,
                 App::IdxDbEngineType engineType, Indexing::SendIdxLogsReqOpType opType,
                 long long fromTime, long long toTime);
  ~SendIdxRequest() = default;
  SendIdxRequest(const SendIdxRequest&) = delete;
  SendIdxRequest& operator=(const SendIdxRequest&) = delete;

  void setdestinationPath(const std::string& path) { m_destinationPath = path; }
  void setjobiD(long jobId) { m_jobId = jobId; }
  // The largest archive accepted from the log manager.
  void setMaxArchiveBytes(uint64_t bytes) { m_maxArchiveBytes = bytes; }
  static constexpr uint64_t kDefaultMaxArchiveBytes = uint64_t(64) << 30;  // 64 GiB
  uint64_t GetFlags() const { return m_flags; }

  [[nodiscard]] CZoError doWork(bool& noJobs);
  [[nodiscard]] CZoError GetArchFileForJobsInfo(Indexing::GetArchFileInfoForJobs& reply);
  [[nodiscard]] CZoError SendFetchRequestToLogManager(Indexing::GetArchFileInfoForJobs& reply,
                                                      uint32_t value);
  [[nodiscard]] CZoError SendMsgToLogManager(CNMessageBase& request);

  // The local path the archive is written to.
  std::string ArchivePath() const { return m_destinationPath + "/" + m_dbName + ".7z"; }

 private:
  std::unique_ptr<CJxNetwork> m_pNetwork;
  std::string m_dbName;
  std::string m_backupSetGuid;
  std::string m_idxServerClientName;
  std::string m_hostName;
  uint32_t m_appType;
  App::IdxDbEngineType m_engineType;
  Indexing::SendIdxLogsReqOpType m_opType;
  std::string m_destinationPath;
  int64_t m_jobId = 0;
  int64_t m_fromTime;
  int64_t m_toTime;
  uint64_t m_flags = 0;
  uint64_t m_maxArchiveBytes = kDefaultMaxArchiveBytes;
};
