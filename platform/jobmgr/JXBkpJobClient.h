// JXBkpJobClient: the job manager's view of one backup job: its failure
// flags and its completion.
//
// init sends the job manager a ClientInit for the job (JobManagerFormat.h)
// and returns whether it accepted; the host must not be empty.
// setIndexingFailureFlag only notes the flags on the client; updateInfo
// sends the job's record with them and returns whether the job manager
// updated it; complete ends the job with a status and returns whether the
// job manager took it. Every call after init needs a successful init and
// returns false without one.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/jobmgr/JXJobClient.h"

class JXBkpJobClient {
 public:
  JXBkpJobClient() = default;
  JXBkpJobClient(const JXBkpJobClient&) = delete;
  JXBkpJobClient& operator=(const JXBkpJobClient&) = delete;

  bool init(const char* host, uint64_t jobId, int backupValue, JXS_PLATFORMTYPE platformType,
            bool backupFlag, const char* text);
  bool setIndexingFailureFlag(bool indexingFailure, bool hardFailure);
  bool updateInfo(bool updateFlag, const char* text);
  bool complete(int status, int statusFor, int value, int pendingCause);

 private:
  JobMgrClientId m_client;
  bool m_indexingFailure = false;
  bool m_hardFailure = false;
};
