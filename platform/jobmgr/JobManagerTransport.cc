/*
 * Serializes a call record and sends it as one stored procedure whose id is the record's tag. The
 * text that comes back is parsed as a JobMgr::Answer, and failures are logged. Accepted and
 * StartClient build on Call.
 */
#include "platform/jobmgr/JobManagerTransport.h"

#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/log/EvDebug.h"
#include "platform/net/App_ExecuteSP.h"

namespace JobManagerTransport {

namespace {

CZoError Exchange(const CNMessageBase& request, JobMgr::Answer* answer) {
  std::string requestText;
  CZoError error = request.serializeEx(requestText, false);
  if (error.IsError()) return error.Push(FXLOC);
  App_ExecuteSP adapter;
  std::string answerText;
  error = adapter.ExecuteStoredProcedure(request.getTag(), requestText, &answerText);
  if (error.IsError()) return error.Push(FXLOC);
  // An empty answer text is reported as its own error rather than handed to the parser.
  if (answerText.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 71, "The job manager sent an empty answer");
  }
  error = answer->unserializeEx(answerText.data(), answerText.size());
  if (error.IsError()) return error.Push(FXLOC, "answer of the job manager");
  return CZoError::Success();
}

}  // namespace

CZoError Call(const CNMessageBase& request, JobMgr::Answer* answer) {
  CZoError error = Exchange(request, answer);
  if (error.IsError()) {
    EvDebug logger;
    logger.Error("JobManagerTransport::Call", "Job manager call %s failed: %s",
                 request.getTagName().c_str(), error.AsString().c_str());
  }
  return error;
}

bool Accepted(const CNMessageBase& request) {
  JobMgr::Answer answer;
  if (Call(request, &answer).IsError()) return false;
  return answer.result() != 0;
}

bool StartClient(JobMgr::ClientInit& request, const char* host, int platformType, uint64_t jobId,
                 JobMgrClientId* client) {
  // Cleared first, so a client that was initialized and then fails a second init is left
  // uninitialized, and its later calls return false.
  client->initialized = false;
  if (host == nullptr || *host == '\0') return false;
  request.setHost(host);
  request.setPlatformType(platformType);
  request.setJobId(static_cast<int64_t>(jobId));
  if (!Accepted(request)) return false;
  // The identity is stored only after acceptance. A refused call keeps the old host, platform type
  // and job id, with initialized false.
  client->host = host;
  client->platformType = platformType;
  client->jobId = jobId;
  client->initialized = true;
  return true;
}

}  // namespace JobManagerTransport
