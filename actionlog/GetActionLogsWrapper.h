// GetActionLogsWrapper: downloads the action logs of V2 index databases into
// a local folder tree and unpacks them there, for a set of clients, for the
// databases of one job, or for one backup set.
//
// The central server (stored procedure App::GetIdxActionLogDBInfoReq) names
// the index databases that hold logs; for each backup set the first database
// it lists is fetched from the log manager of its index server (one
// SendIdxRequest), which leaves <folder>/<database>.7z; the archive is
// extracted with full paths into the folder through the platform's C7zip and
// then removed, whether the extraction succeeded or not.
//
// Folders: by client <base>/<client name>/ActionLogs, by job
// <base>/<job id>/ActionLogs, by backup set <base> itself. Client and
// database names come from the caller and the central server and become
// path parts, so each must be one path component (else 22).
//
// Limits: the logs of one call (getActionLogFiles, so one client, one job
// or one backup set) may take at most "actionLogDownloadMaxBytes" bytes of
// data (default kDefaultDownloadMaxBytes) and "actionLogDownloadMaxEntries"
// entries (default kDefaultDownloadMaxEntries), settings of section
// "~Platform" read at each call: spent once across all backup sets of the
// call, never restarted per set. No archive larger than the byte limit
// and 1 MiB (its own headers) is accepted. The archiver's own limits apply besides, its expansion
// ratio among them (platform/archive/C7zip.h). A limit reached fails that set with 27 (EFBIG);
// nothing is cut silently.
//
// How failures add up: an empty backup-set list is 1001 "Backupset is
// empty."; an archiver that cannot be initialised ends the call. Every
// backup set of a list is tried: a failed or empty central-server answer,
// a failed log request (its failure flags ORed into m_flags) or a failed
// extraction is logged and the next backup set still follows. The call
// returns the first error met, so a failure is never reported as success;
// an archiver failure is a negative error carrying the archiver's code.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/records/LegacyRecords.h"

class GetActionLogsWrapper {
 public:
  static constexpr uint64_t kDefaultDownloadMaxBytes = uint64_t(64) << 30;  // 64 GiB
  static constexpr uint64_t kDefaultDownloadMaxEntries = 1000000;

  // Appends the names of the clients whose collection failed; true when
  // the last collection succeeded.
  bool sendActionLogFetchRequest(std::list<std::string>& failedClients);
  [[nodiscard]] CZoError CollectActionLogsForClient(int clientId, const std::string& clientName);
  [[nodiscard]] CZoError CollectActionLogsForBackupset(const std::string& backupSetGuid);
  [[nodiscard]] CZoError getActionLogFiles(const std::string& destination, int clientId,
                                           std::list<JxEntities::BackupSetEntity>* backupSets);

  std::map<int, std::string> m_clientMap;
  uint32_t m_jobId = 0;
  std::string m_baseDir;
  Indexing::SendIdxLogsReqOpType m_opType = 0;
  int64_t m_fromTime = 0;
  int64_t m_toTime = 0;
  uint64_t m_flags = 0;
};
