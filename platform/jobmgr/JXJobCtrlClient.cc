#include "platform/jobmgr/JXJobCtrlClient.h"

#include "platform/jobmgr/JobManagerFormat.h"
#include "platform/jobmgr/JobManagerTransport.h"

bool JXJobCtrlClient::init(const char* host, uint64_t jobId, JXS_PLATFORMTYPE platformType) {
  m_initialized = false;
  if (host == nullptr || *host == '\0') return false;
  JobMgr::ClientInit request;
  request.setHost(host);
  request.setPlatformType(platformType);
  request.setJobId(static_cast<int64_t>(jobId));
  request.setClientKind(JobManagerFormat::kJobControlClient);
  if (!JobManagerTransport::Accepted(request)) return false;
  m_host = host;
  m_platformType = platformType;
  m_jobId = jobId;
  m_initialized = true;
  return true;
}

bool JXJobCtrlClient::checkQuitFlag() {
  if (!m_initialized) return false;
  JobMgr::CheckQuitFlag call;
  call.setHost(m_host);
  call.setPlatformType(m_platformType);
  call.setJobId(static_cast<int64_t>(m_jobId));
  return JobManagerTransport::Accepted(call);
}
