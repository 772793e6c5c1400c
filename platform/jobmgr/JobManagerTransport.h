// One call to the job manager over the central server's transport (see
// JobManagerFormat.h). Internal to the job-manager clients.
//
// Thread contract: stateless; safe for concurrent access.
#pragma once

#include "platform/base/CZoError.h"
#include "platform/jobmgr/JXJobClient.h"
#include "platform/jobmgr/JobManagerFormat.h"

namespace JobManagerTransport {

// Sends `request` and reads the job manager's answer. An error when the call
// did not reach the job manager or its answer is not a JobMgr::Answer; the
// failure is also logged at level -1 (without the request's text).
CZoError Call(const CNMessageBase& request, JobMgr::Answer* answer);

// Call, reduced to the job manager's yes or no: false on any failure.
bool Accepted(const CNMessageBase& request);

// Starts a client: asks the job manager to accept `request` (its client kind
// and that kind's own fields already set) for `host`, `platformType` and
// `jobId`. `client` is left uninitialized unless the job manager accepts;
// an empty host is refused without a call.
bool StartClient(JobMgr::ClientInit& request, const char* host, int platformType, uint64_t jobId,
                 JobMgrClientId* client);

// Puts the identity of `client` on `call`, as every call of a client carries it.
template <class Call>
void Address(const JobMgrClientId& client, Call* call) {
  call->setHost(client.host);
  call->setPlatformType(client.platformType);
  call->setJobId(static_cast<int64_t>(client.jobId));
}

}  // namespace JobManagerTransport
