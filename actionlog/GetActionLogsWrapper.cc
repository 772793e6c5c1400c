/*
 * Downloads the action logs that index servers hold for V2 index databases and unpacks them
 * locally, for every client of m_clientMap, for one job, or for one backup set.
 * sendActionLogFetchRequest picks by-client or by-job collection; both collection entry points
 * build a list of backup-set entities and pass it to getActionLogFiles. getActionLogFiles asks the
 * central server, for each backup set, which database to fetch, has SendIdxRequest leave a .7z
 * archive in the destination folder, extracts it with one C7zip archiver shared by the whole call,
 * then deletes the archive. Byte and entry limits come from "~Platform" settings and are set on
 * that archiver once per call.
 */
#include "actionlog/GetActionLogsWrapper.h"

#include "Utils/DbgLogger.h"
#include "actionlog/SendIdxRequest.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/archive/C7zip.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {

// An archive may exceed the data it carries by its own headers.
constexpr uint64_t kArchiveOverheadBytes = uint64_t(1) << 20;

// A limit of section "~Platform"; absent, unreadable or 0 keeps `value`.
uint64_t Limit(const char* name, uint64_t value) {
  JXPlatformInfo store;
  unsigned long stored = 0;
  // The default is replaced only when getNumber returns nonzero and the stored value is positive,
  // so a stored 0 keeps `value`.
  if (store.getNumber("~Platform", name, &stored) != 0 && stored > 0) return stored;
  return value;
}

// Keeps the first error of a run of steps.
void KeepFirst(CZoError& first, const CZoError& status) {
  if (status.IsError() && !first.IsError()) first = status;
}

}  // namespace

// `status` is overwritten on each pass, so a client that fails earlier is only reported through
// failedClients and does not change the result.
bool GetActionLogsWrapper::sendActionLogFetchRequest(std::list<std::string>& failedClients) {
  CZoError status;
  if (m_jobId == 0) {
    for (const auto& client : m_clientMap) {
      status = CollectActionLogsForClient(client.first, client.second);
      if (status.IsError()) failedClients.push_back(client.second);
    }
  } else {
    // Client id 0 makes CollectActionLogsForClient send a by-job request (type 1) for m_jobId, and
    // the folder is named after the job.
    status = CollectActionLogsForClient(0, "");
  }
  return !status.IsError();
}

CZoError GetActionLogsWrapper::CollectActionLogsForClient(int clientId,
                                                          const std::string& clientName) {
  I2::Utils::DbgLogger log;
  log.DebugLvl(__func__, 1, "CollectActionLogsForClient called for clientId[%d], clientName[%s]",
               clientId, clientName.c_str());
  App::GetIdxActionLogDBInfoReq request;
  // Ids below 1 select the by-job request type. Only positive ids are sent to the server as client
  // ids.
  if (clientId < 1) {
    request.setReqType(1);
    request.setJobId(m_jobId);
  } else {
    request.setReqType(0);
    request.setClientId(clientId);
  }
  // The folder is named after the job whenever m_jobId is set, even if a client id was given. For
  // example, base "/d" and job 42 give "/d/42/ActionLogs".
  const std::string part = m_jobId == 0 ? clientName : std::to_string(m_jobId);
  // A name such as "a/b" or ".." would lead outside the base folder, so it is refused before any
  // server call is made.
  CZoError error = CZoPath::CheckComponent(part);
  if (error.IsError()) return error.Push(FXLOC, "Client folder name refused");
  const std::string destination = m_baseDir + "/" + part + "/ActionLogs";

  App::GetIdxActionLogDBInfoResp reply;
  error = I2::Utils::ExecuteAppMgrSP(I2::Utils::StoredProcId::kGetIdxActionLogDBInfoReq, request,
                                     reply);
  if (error.IsError()) {
    log.DebugLvl(__func__, -1,
                 "Error while executing AppMgr SP [AppGetIdxActionLogDBInfo] for clientId [%d]. "
                 "Error [%s].",
                 clientId, error.AsString().c_str());
    return error.Push(FXLOC);
  }
  // Each entity carries only the backup-set GUID; getActionLogFiles later asks the server about
  // each GUID again.
  std::list<JxEntities::BackupSetEntity> sets;
  for (const auto& db : reply.indexDbInfoList()) {
    JxEntities::BackupSetEntity entity;
    entity.setBackupsetGUID(db.backupSetGUID());
    sets.push_back(entity);
  }
  // The client id from the reply is passed on, but getActionLogFiles does not use it.
  error = getActionLogFiles(destination, static_cast<int>(reply.clientId()), &sets);
  if (error.IsError()) {
    log.DebugLvl(__func__, -1, "One or more V2 indices were not downloaded properly.");
    return error.Push(FXLOC);
  }
  return error;
}

CZoError GetActionLogsWrapper::CollectActionLogsForBackupset(const std::string& backupSetGuid) {
  I2::Utils::DbgLogger log;
  log.DebugLvl(__func__, 1, "CollectActionLogsForClient called for backupset [%s]",
               backupSetGuid.c_str());
  // A one-element list. Its logs go straight into m_baseDir, with no client or job subfolder.
  std::list<JxEntities::BackupSetEntity> sets(1);
  sets.front().setBackupsetGUID(backupSetGuid);
  CZoError error = getActionLogFiles(m_baseDir, 0, &sets);
  if (error.IsError()) {
    log.DebugLvl(__func__, -1, "One or more V2 indices were not downloaded properly.");
    return error.Push(FXLOC);
  }
  return error;
}

CZoError GetActionLogsWrapper::getActionLogFiles(
    const std::string& destination, int clientId,
    std::list<JxEntities::BackupSetEntity>* backupSets) {
  (void)clientId;
  // Nothing has been downloaded yet, so the records are untouched when this returns.
  if (backupSets == nullptr || backupSets->empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 1001, "Backupset is empty.");
  }
  I2::Utils::DbgLogger log;
  log.DebugLvl(__func__, 1, "Initializing Action logs Collection for V2");
  JXPI_Base platform;
  const char* home = platform.getHomeDirectory();
  // A null home directory is passed as an empty string. Initialisation failure ends the call
  // before any backup set is tried.
  C7zip archiver(home != nullptr ? home : "", C7zip::kFormat7z);
  CZoError error = archiver.Initialize();
  if (error.IsError()) {
    log.DebugLvl(__func__, 1, "Failed to initialize 7z archiver. Error Message: [%s]",
                 error.AsString().c_str());
    return error.Push(FXLOC);
  }
  // Spent once across every backup set of this call.
  const uint64_t maxBytes = Limit("actionLogDownloadMaxBytes", kDefaultDownloadMaxBytes);
  archiver.SetTotalLimits(maxBytes,
                          Limit("actionLogDownloadMaxEntries", kDefaultDownloadMaxEntries));

  CZoError first;
  // Each backup set gets its own server query and download. A failure is recorded through
  // KeepFirst and the loop continues, so later sets are still tried.
  for (const JxEntities::BackupSetEntity& set : *backupSets) {
    App::GetIdxActionLogDBInfoReq request;
    // Request type 2 looks up the databases of one backup set by its GUID.
    request.setReqType(2);
    request.setBackupSetGUID(set.backupsetGUID());
    App::GetIdxActionLogDBInfoResp reply;
    error = I2::Utils::ExecuteAppMgrSP(I2::Utils::StoredProcId::kGetIdxActionLogDBInfoReq, request,
                                       reply);
    if (error.IsError()) {
      log.DebugLvl(__func__, -1,
                   "Error while executing AppMgr SP [AppGetIdxActionLogDBInfo] for backupset "
                   "[%lld]. Error [%s].",
                   static_cast<long long>(set.backupsetId()), error.AsString().c_str());
      KeepFirst(first, error.Push(FXLOC));
      continue;
    }
    if (reply.indexDbInfoList().empty()) {
      // Logged with the text operators know; the next backup set still follows.
      log.DebugLvl(__func__, -1, "Empty IndexDbInfoList received, stopping.");
      // No error is recorded, so a call in which every reply is empty returns success.
      continue;
    }
    // Only the first listed database is fetched. Any further entries in the reply are ignored.
    const App::IndexDbInfo& db = reply.indexDbInfoList()[0];
    const std::string& dbName = db.dbName();
    const uint32_t appType = static_cast<uint32_t>(db.dbType());
    const auto engineType = static_cast<App::IdxDbEngineType>(db.idxServerType());
    log.DebugLvl(__func__, 3,
                 "Downloading Action logs for backupset GUID [%s], IndexServer[%s], dbName[%s], "
                 "dbGUID[%s], engineType[%d], appType[%u]",
                 db.backupSetGUID().c_str(), db.idxServerClientName().c_str(), dbName.c_str(),
                 db.backupSetGUID().c_str(), static_cast<int>(engineType), appType);
    // The database name becomes the archive's file name under `destination`, so it must be a
    // single path component.
    error = CZoPath::CheckComponent(dbName);
    if (error.IsError()) {
      KeepFirst(first, error.Push(FXLOC, "Database name refused"));
      continue;
    }
    std::string host;
    JXPlatformInfo info;
    // An unknown host stays empty; the log request refuses it.
    (void)info.getClientHostNameMangled(db.idxServerClientName().c_str(), host);

    SendIdxRequest fetch(dbName, db.backupSetGUID(), db.idxServerClientName(), host,
                         static_cast<int>(appType), engineType, m_opType, m_fromTime, m_toTime);
    fetch.setdestinationPath(destination);
    fetch.setjobiD(static_cast<long>(m_jobId));
    // This is the byte limit plus 1 MiB, saturated at UINT64_MAX. For example, the 64 GiB default
    // gives an accepted archive size of 64 GiB + 1 MiB.
    fetch.setMaxArchiveBytes(maxBytes > UINT64_MAX - kArchiveOverheadBytes
                                 ? UINT64_MAX
                                 : maxBytes + kArchiveOverheadBytes);
    bool noJobs = false;
    error = fetch.doWork(noJobs);
    if (error.IsError()) {
      // The request's failure flags accumulate in m_flags across backup sets and calls; they are
      // never cleared here.
      m_flags |= fetch.GetFlags();
      log.DebugLvl(__func__, 1, " Failed to collect Action log Files for db:%s", dbName.c_str());
      KeepFirst(first, error.Push(FXLOC));
      continue;
    }
    // When there were no jobs, no archive is extracted or deleted for this set.
    if (noJobs) continue;

    // This is the archive path that SendIdxRequest leaves, <destination>/<database>.7z. The
    // extraction writes into the same folder.
    const std::string archive = destination + "/" + dbName + ".7z";
    error = archiver.ExtractFilesWithFullPathsFromArchive(archive.c_str(), destination.c_str());
    if (error.IsError()) {
      log.DebugLvl(__func__, 1,
                   "Failed to extract the Action logs for backupset ID [%lld]. Error Message [%s].",
                   static_cast<long long>(set.backupsetId()), error.AsString().c_str());
      KeepFirst(first, error.Push(FXLOC));
    } else {
      log.DebugLvl(__func__, 3, " Successfully extracted the Action Logs files backupset ID [%s]",
                   dbName.c_str());
    }
    (void)CZoFile::Delete(archive.c_str());  // removed whatever the extraction gave
  }
  // This is the first error met in the loop, or a success value when every set succeeded or had an
  // empty reply.
  return first;
}
