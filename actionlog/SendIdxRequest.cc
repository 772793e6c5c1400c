/*
 * Drives one log fetch for an index database. doWork asks the central server, through a stored
 * procedure, for jobs with archive files in the object's time range, and if there are any, sends
 * the log manager a SendIdxLogsReq for them. SendMsgToLogManager checks the database name, reuses
 * or launches the session kept in m_pNetwork, sends, waits for an IdxLogsStatus and then receives
 * the pushed archive at ArchivePath. m_flags gathers the flags of failure replies across calls.
 */
#include "actionlog/SendIdxRequest.h"

#include <cstring>

#include "Utils/ConfigLoader.h"
#include "Utils/DbgLogger.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/net/JxFileTransfer.h"

namespace {
// Seconds allowed for a send. The reply wait is separate: kDefaultReplyTimeoutSec, unless
// configuration gives another value.
constexpr int kSendTimeoutSec = 120;
constexpr int kDefaultReplyTimeoutSec = 300;
// The IdxLogsStatus status that marks a failed fetch; any other status is taken as success.
constexpr uint32_t kFailureStatus = 1;
}  // namespace

// appType is stored unsigned, so -1 reaches setAppType as 4294967295.
SendIdxRequest::SendIdxRequest(const std::string& dbName, const std::string& backupSetGuid,
                               const std::string& idxServerClientName, const std::string& hostName,
                               int appType, App::IdxDbEngineType engineType,
                               Indexing::SendIdxLogsReqOpType opType, long long fromTime,
                               long long toTime)
    : m_dbName(dbName),
      m_backupSetGuid(backupSetGuid),
      m_idxServerClientName(idxServerClientName),
      m_hostName(hostName),
      m_appType(static_cast<uint32_t>(appType)),
      m_engineType(engineType),
      m_opType(opType),
      m_fromTime(fromTime),
      m_toTime(toTime) {}

CZoError SendIdxRequest::doWork(bool& noJobs) {
  // Cleared first, so any failure return leaves noJobs false.
  noJobs = false;
  Indexing::GetArchFileInfoForJobs reply;
  CZoError error = GetArchFileForJobsInfo(reply);
  if (error.IsError()) return error.Push(FXLOC);
  if (reply.archFileInfoList().empty()) {
    noJobs = true;
    I2::Utils::DbgLogger log;
    log.DebugLvl(__func__, 1, " No Valid Jobs found for the client:%s, dbName:%s",
                 m_idxServerClientName.c_str(), m_dbName.c_str());
    return CZoError::Success();
  }
  error = SendFetchRequestToLogManager(reply, 0);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError SendIdxRequest::GetArchFileForJobsInfo(Indexing::GetArchFileInfoForJobs& reply) {
  Indexing::GetArchFileInfoForJobs request;
  request.setDbGuid(m_dbName);
  request.setBackupSetGuid(m_backupSetGuid);
  request.setRequestOption(1);
  // m_jobId is 0 unless setjobiD was called before doWork; the time range comes from the
  // constructor.
  request.setJobId(m_jobId);
  request.setFromTime(m_fromTime);
  request.setToTime(m_toTime);
  I2::Utils::DbgLogger log;
  std::string xml;
  (void)request.serialize(xml, false);  // only logged
  log.DebugLvl(__func__, 1, "xml:%s", xml.c_str());
  log.DebugLvl(__func__, 1, "INFO: KR CALL to get archive files for DB [%s]", m_dbName.c_str());
  CZoError error =
      I2::Utils::ExecuteAppMgrSP(I2::Utils::StoredProcId::kGetArchFileInfoForJobs, request, reply);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError SendIdxRequest::SendFetchRequestToLogManager(Indexing::GetArchFileInfoForJobs& reply,
                                                      uint32_t value) {
  Indexing::SendIdxLogsReq request;
  request.setClientName(m_idxServerClientName);
  request.setAppType(static_cast<int64_t>(m_appType));
  request.setDbGroup(m_backupSetGuid);
  request.setDbName(m_dbName);
  auto jobs = request.mutableJobLogInfo();
  // Every archive-file entry of the reply is copied into the request's job list, in reply order.
  for (const auto& job : reply.archFileInfoList()) jobs.append(job);
  request.setRequestOptions(static_cast<int64_t>(value));
  request.setIdxDbEngineType(static_cast<int64_t>(m_engineType));
  request.setOperationType(m_opType);
  // The folder from setdestinationPath is sent as the restore path and is also where ArchivePath
  // puts the archive.
  request.setRestorePath(m_destinationPath);
  I2::Utils::DbgLogger log;
  std::string xml;
  (void)request.serialize(xml, false);  // only logged
  log.DebugLvl(__func__, 2, "Sending SendIdxLogsReq request for db [%s] [%s]", m_dbName.c_str(),
               xml.c_str());
  CZoError error = SendMsgToLogManager(request);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError SendIdxRequest::SendMsgToLogManager(CNMessageBase& request) {
  // The archive's place is decided here, before anything is asked of the
  // log manager.
  CZoError error = CZoPath::CheckComponent(m_dbName);
  if (error.IsError()) return error.Push(FXLOC, "Database name refused");
  // A kept session that fails Probe is dropped, so the block below launches a new one; a usable
  // session is reused.
  if (m_pNetwork && !m_pNetwork->Probe()) m_pNetwork.reset();
  if (!m_pNetwork) {
    if (m_hostName.empty()) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                     "No host name known for the index server [%s] of db [%s]",
                                     m_idxServerClientName.c_str(), m_dbName.c_str());
    }
    // The launcher starts LogManager on the index server's host. Attach then connects the new
    // CJxNetwork using the returned details.
    CNSession::LaunchOnDemandServiceReq launch;
    launch.setHostName(m_hostName);
    launch.setServiceName("LogManager");
    launch.setMode(3);
    CNSession::LaunchOnDemandServiceDetails details;
    JXOnDemandSvcClient launcher;
    error = launcher.SubmitTask(launch, details);
    if (error.IsError()) return error.Push(FXLOC);
    // The session is stored before Attach, so after a failed Attach it is the next call's Probe
    // that decides whether it is kept.
    m_pNetwork = std::make_unique<CJxNetwork>();
    error = launcher.Attach(details, *m_pNetwork);
    if (error.IsError()) return error.Push(FXLOC);
  }
  bool failed = false;
  error = m_pNetwork->SendXMLMessage(request, 0, kSendTimeoutSec, failed);
  if (error.IsError()) return error.Push(FXLOC);

  I2::Utils::DbgLogger log;
  log.DebugLvl(__func__, 1, "Waiting For Log Manager Response");
  int timeoutSec = kDefaultReplyTimeoutSec;
  {
    I2::Utils::ConfigLoader config;
    (void)config.GetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", timeoutSec);  // 300 stays
  }
  CNMessageBase* raw = nullptr;
  error = m_pNetwork->ReceiveXMLMessage(nullptr, raw, nullptr, 0, timeoutSec, failed);
  if (error.IsError()) return error.Push(FXLOC);
  // Ownership of raw passes to received right after a successful receive, so the reply is freed on
  // every later return.
  std::unique_ptr<CNMessageBase> received(raw);
  // The tag is compared before the static_cast, so the cast is made only on an IdxLogsStatus. One
  // without a status is refused like any other class.
  if (received->getTag() != Indexing::IdxLogsStatus::kTag ||
      !static_cast<Indexing::IdxLogsStatus&>(*received).hasStatus()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 774,
                                   "Unexpected reply [%s] from the Log Manager for db [%s]",
                                   received->getTagName().c_str(), m_dbName.c_str());
  }
  const auto& status = static_cast<Indexing::IdxLogsStatus&>(*received);
  if (static_cast<uint32_t>(status.status()) == kFailureStatus) {
    // Flags are ORed in and never cleared here, so GetFlags reports the union over every failed
    // reply this object has seen.
    m_flags |= static_cast<uint64_t>(status.flags());
    log.DebugLvl(__func__, 1, " Received Failure Message from the Log Manager");
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Failed message from the Log Manager");
  }
  log.DebugLvl(__func__, 1,
               "Restore of Logs Successful , Waiting for the action logs file Transfer");
  jxsFilexferRequest transfer;
  const std::string archive = ArchivePath();
  // The destination folder is created before receiving, and PutFileResponse gets the locally built
  // archive path with m_maxArchiveBytes as its cap.
  error = CZoDirectory::Create(m_destinationPath.c_str(), true);
  if (error.IsError()) return error.Push(FXLOC);
  error = PutFileResponse(*m_pNetwork, false, transfer, archive.c_str(), -1, m_maxArchiveBytes);
  if (error.IsError()) return error.Push(FXLOC);
  log.DebugLvl(__func__, 1, "Successfully received Log Files from the Log Manager");
  return CZoError::Success();
}
