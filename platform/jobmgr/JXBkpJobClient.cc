#include "platform/jobmgr/JXBkpJobClient.h"

#include "platform/jobmgr/JobManagerFormat.h"
#include "platform/jobmgr/JobManagerTransport.h"

bool JXBkpJobClient::init(const char* host, uint64_t jobId, int backupValue,
                          JXS_PLATFORMTYPE platformType, bool backupFlag, const char* text) {
  m_initialized = false;
  if (host == nullptr || *host == '\0') return false;
  JobMgr::ClientInit request;
  request.setHost(host);
  request.setPlatformType(platformType);
  request.setJobId(static_cast<int64_t>(jobId));
  request.setClientKind(JobManagerFormat::kBackupJobClient);
  request.setBackupValue(backupValue);
  request.setBackupFlag(backupFlag ? 1 : 0);
  if (text != nullptr) request.setBackupText(text);
  if (!JobManagerTransport::Accepted(request)) return false;
  m_host = host;
  m_platformType = platformType;
  m_jobId = jobId;
  m_initialized = true;
  return true;
}

bool JXBkpJobClient::setIndexingFailureFlag(bool indexingFailure, bool hardFailure) {
  if (!m_initialized) return false;
  m_indexingFailure = indexingFailure;
  m_hardFailure = hardFailure;
  return true;
}

bool JXBkpJobClient::updateInfo(bool updateFlag, const char* text) {
  if (!m_initialized) return false;
  JobMgr::UpdateInfo call;
  call.setHost(m_host);
  call.setPlatformType(m_platformType);
  call.setJobId(static_cast<int64_t>(m_jobId));
  call.setIndexingFailure(m_indexingFailure ? 1 : 0);
  call.setHardFailure(m_hardFailure ? 1 : 0);
  call.setUpdateFlag(updateFlag ? 1 : 0);
  if (text != nullptr) call.setText(text);
  return JobManagerTransport::Accepted(call);
}

bool JXBkpJobClient::complete(int status, int statusFor, int value, int pendingCause) {
  if (!m_initialized) return false;
  JobMgr::Complete call;
  call.setHost(m_host);
  call.setPlatformType(m_platformType);
  call.setJobId(static_cast<int64_t>(m_jobId));
  call.setStatus(status);
  call.setStatusFor(statusFor);
  call.setValue(value);
  call.setPendingCause(pendingCause);
  return JobManagerTransport::Accepted(call);
}
