// JXJobCtrlClient: asks the job manager whether a job has been told to stop.
//
// init sends the job manager a ClientInit for the job (JobManagerFormat.h)
// and returns whether it accepted. checkQuitFlag asks once per call; true
// means stop. A call that fails (no init, job manager unreachable) answers
// false: the job goes on and is asked again later.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/jobmgr/JXJobClient.h"

class JXJobCtrlClient {
 public:
  JXJobCtrlClient() = default;
  JXJobCtrlClient(const JXJobCtrlClient&) = delete;
  JXJobCtrlClient& operator=(const JXJobCtrlClient&) = delete;

  bool init(const char* host, uint64_t jobId, JXS_PLATFORMTYPE platformType);
  bool checkQuitFlag();

 private:
  JobMgrClientId m_client;
};
