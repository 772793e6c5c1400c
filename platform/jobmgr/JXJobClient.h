// JXJobClient: a client of the product's job manager, for one job or for no
// job. It is an event (EvEvent): text arguments added to it travel with the
// next pending cause it sets.
//
// init sends the job manager a ClientInit (JobManagerFormat.h) and returns
// whether it accepted; the two forms differ only in the order of their
// arguments (no job: job id 0). The host is the job manager's host (the
// central server's); it must not be empty. Every other call needs a
// successful init and returns false without one.
//
// processXmlReq sends a request record for the job manager to run. True
// means the job manager ran it; then *reply holds a new record the caller
// owns and deletes, or null when the request has no reply. A reply of a
// class this process does not know is kept whole, as a record of its tag.
// False leaves *reply untouched.
//
// setPendingCause sets a pending cause on the job, with the event arguments
// added so far, and returns whether the job manager took it. The arguments
// stay on the client.
//
// All calls are synchronous and bounded by the central-server transport's
// time-outs (App_ExecuteSP.h).
//
// Thread contract: an object is used by one thread at a time.
// Ownership: the caller owns the client; destroy it through any base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log/EvEvent.h"

class CNMessageBase;

// The kind of platform a job runs for.
enum JXS_PLATFORMTYPE : int {};
// The kind of message of a pending cause.
typedef int EvMessageType;
typedef int JMGUIAlertColorLevel;
typedef int JMPendingCauseFlags;

// Who a job-manager client is, once the job manager accepted it: every call
// the client makes carries the host, platform type and job id.
struct JobMgrClientId {
  std::string host;
  int platformType = 0;
  uint64_t jobId = 0;
  bool initialized = false;
};

class JXJobClient : public EvEvent {
 public:
  JXJobClient() = default;
  ~JXJobClient() override = default;
  JXJobClient(const JXJobClient&) = delete;
  JXJobClient& operator=(const JXJobClient&) = delete;

  // A client not tied to a job (jobId 0) or tied to `jobId`.
  bool init(const char* host, JXS_PLATFORMTYPE platformType, uint64_t jobId);
  // A job's client.
  bool init(const char* host, uint64_t jobId, JXS_PLATFORMTYPE platformType);

  bool processXmlReq(CNMessageBase& request, CNMessageBase** reply);

  bool setPendingCause(int cause, const std::vector<uint64_t>* ids, bool flagA,
                       EvMessageType messageType, int valueA, int valueB, int valueC, bool flagB,
                       JMGUIAlertColorLevel alertColorLevel, JMPendingCauseFlags pendingCauseFlags,
                       int valueD, int valueE);

  // Clears the job's pending cause: a SetPendingCause of cause 0 with no
  // event arguments. True when the job manager took it.
  bool resetPendingCause(const std::vector<uint64_t>* ids, int flags);

  bool isInitialized() const { return m_client.initialized; }
  uint64_t getJobId() const { return m_client.jobId; }

 private:
  bool Init(const char* host, JXS_PLATFORMTYPE platformType, uint64_t jobId);

  JobMgrClientId m_client;
};
