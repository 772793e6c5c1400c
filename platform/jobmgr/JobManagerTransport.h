// One call to the job manager over the central server's transport (see
// JobManagerFormat.h). Internal to the job-manager clients.
//
// Thread contract: stateless; safe for concurrent access.
#pragma once

#include "platform/base/CZoError.h"
#include "platform/jobmgr/JobManagerFormat.h"

namespace JobManagerTransport {

// Sends `request` and reads the job manager's answer. An error when the call
// did not reach the job manager or its answer is not a JobMgr::Answer; the
// failure is also logged at level -1 (without the request's text).
CZoError Call(const CNMessageBase& request, JobMgr::Answer* answer);

// Call, reduced to the job manager's yes or no: false on any failure.
bool Accepted(const CNMessageBase& request);

}  // namespace JobManagerTransport
