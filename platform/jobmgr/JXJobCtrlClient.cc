/*
 * Starts a job-control client through StartClient, then asks CheckQuitFlag, whose record carries
 * only the common identity fields.
 */
#include "platform/jobmgr/JXJobCtrlClient.h"

#include "platform/jobmgr/JobManagerFormat.h"
#include "platform/jobmgr/JobManagerTransport.h"

bool JXJobCtrlClient::init(const char* host, uint64_t jobId, JXS_PLATFORMTYPE platformType) {
  JobMgr::ClientInit request;
  request.setClientKind(JobManagerFormat::kJobControlClient);
  return JobManagerTransport::StartClient(request, host, platformType, jobId, &m_client);
}

bool JXJobCtrlClient::checkQuitFlag() {
  if (!m_client.initialized) return false;
  JobMgr::CheckQuitFlag call;
  JobManagerTransport::Address(m_client, &call);
  // A zero result and a failed call both give false.
  return JobManagerTransport::Accepted(call);
}
