// JXOnDemandSvcClient: asks the machine's on-demand service launcher to start
// a service (or find it running) and attaches sessions to it.
//
// The launcher listens on the loopback address at the port the settings store
// names (JXPI_Session::getJXDPort, "~Platform" "jxdPort"). SubmitTask opens
// one connection, sends the launch request as one record frame and reads one
// frame back (JxNetworkFormat.h): the launch details, or a refusal with the
// launcher's code and reason. Details without a service GUID or with a port
// outside 1..65535 are garbage and refused here (71, EPROTO). How the launcher
// chooses between starting and reusing an instance is the launcher's.
//
// Attach connects a session to the instance the details name: the address in
// their serviceAddress field (the loopback address when absent) at the low 32
// bits of their port.
//
// Every exchange is bounded by kTimeoutSec (scaled like every session
// time-out, CJxNetwork::SetTimeoutUnitMs).
//
// Thread contract: an object serves one call at a time; objects are cheap and
// made per call. Ownership: the caller owns the records and the session.
#pragma once

#include "platform/base/CZoError.h"
#include "platform/net/CJxNetwork.h"
#include "platform/records/NetworkRecords.h"

class JXOnDemandSvcClient {
 public:
  static constexpr int kTimeoutSec = 30;

  JXOnDemandSvcClient() = default;
  JXOnDemandSvcClient(const JXOnDemandSvcClient&) = delete;
  JXOnDemandSvcClient& operator=(const JXOnDemandSvcClient&) = delete;

  // Success: an instance runs and `details` describes it (replaced whole).
  // On failure `details` is unchanged.
  [[nodiscard]] CZoError SubmitTask(CNSession::LaunchOnDemandServiceReq& request,
                                    CNSession::LaunchOnDemandServiceDetails& details);
  // Success: `session` is connected to the instance. On failure it is
  // unconnected.
  [[nodiscard]] CZoError Attach(CNSession::LaunchOnDemandServiceDetails& details,
                                CJxNetwork& session);
};
