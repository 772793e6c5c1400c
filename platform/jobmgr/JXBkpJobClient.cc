/*
 * Each call is sent through JobManagerTransport, carrying the identity that StartClient stored in
 * m_client. The failure flags live only on the object between setIndexingFailureFlag and
 * updateInfo, and each updateInfo sends them again.
 */
#include "platform/jobmgr/JXBkpJobClient.h"

#include "platform/jobmgr/JobManagerFormat.h"
#include "platform/jobmgr/JobManagerTransport.h"

bool JXBkpJobClient::init(const char* host, uint64_t jobId, int backupValue,
                          JXS_PLATFORMTYPE platformType, bool backupFlag, const char* text) {
  JobMgr::ClientInit request;
  request.setClientKind(JobManagerFormat::kBackupJobClient);
  request.setBackupValue(backupValue);
  // Booleans travel as 1 or 0 because the record's fields are INT64. A null text leaves backupText
  // unset.
  request.setBackupFlag(backupFlag ? 1 : 0);
  if (text != nullptr) request.setBackupText(text);
  return JobManagerTransport::StartClient(request, host, platformType, jobId, &m_client);
}

bool JXBkpJobClient::setIndexingFailureFlag(bool indexingFailure, bool hardFailure) {
  // Flags given before a successful init are not stored, so a later updateInfo sends false for
  // both.
  if (!m_client.initialized) return false;
  m_indexingFailure = indexingFailure;
  m_hardFailure = hardFailure;
  return true;
}

bool JXBkpJobClient::updateInfo(bool updateFlag, const char* text) {
  if (!m_client.initialized) return false;
  JobMgr::UpdateInfo call;
  JobManagerTransport::Address(m_client, &call);
  call.setIndexingFailure(m_indexingFailure ? 1 : 0);
  call.setHardFailure(m_hardFailure ? 1 : 0);
  call.setUpdateFlag(updateFlag ? 1 : 0);
  if (text != nullptr) call.setText(text);
  return JobManagerTransport::Accepted(call);
}

bool JXBkpJobClient::complete(int status, int statusFor, int value, int pendingCause) {
  // m_client stays initialized after complete, so later calls still reach the job manager.
  if (!m_client.initialized) return false;
  JobMgr::Complete call;
  JobManagerTransport::Address(m_client, &call);
  call.setStatus(status);
  call.setStatusFor(statusFor);
  call.setValue(value);
  call.setPendingCause(pendingCause);
  return JobManagerTransport::Accepted(call);
}
