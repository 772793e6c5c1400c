// Helpers of the indexing processes for the product's job manager: run an XML
// request through it, poll a job's stop request at a bounded rate, make a
// job's client, set pending causes, and mark a backup job failed by indexing.
//
// ExecuteJobMgrSP(expectedTag, request, reply): the job manager runs
// `request`; success means a reply of class `expectedTag` is in `reply`.
// Errors (code 22): "Unable to get Korvaner name", "Unable to initialize with
// Job Manager", "Unable to process XML request by Job Manager." (also when
// the job manager ran the request but sent no reply record: the reply
// pointer is then null), "Received unexpected response [%s] from Job
// Manager" with the reply's XML. After a success or a class mismatch the
// caller owns *reply and deletes it; after the other errors *reply is not
// set by this call.
//
// QuitFlagChecker_t::ShouldQuit: the caller's own flag wins; otherwise the
// job controller is asked at most once per 61 seconds of the clock
// (ZoClock::WallSeconds), the time being stored before it answers. When the
// clock went back behind the last check the controller is asked at once,
// so that a clock step cannot keep a job from being stopped.
//
// GetJobClientObject: a new initialised JXJobClient for the job (the caller
// deletes it), or null when there is no central-server host name, no memory
// or the job manager refused it.
//
// NoParamSetPendingCause / StrParamsSetPendingCause: true when the job
// manager took the cause. The message type is 150 for platform type 2 and
// 300 for any other in the first, 150 always in the second; the second adds
// each text as an event argument (type 11) first, in list order.
//
// SetHardIndexingFailure / SetBackupJobFailure: set the job's indexing
// failure flags and update its record; the second then completes the job as
// failed (status 2 for 2). Errors (code 22): "cannot obtain Korvaner name\n",
// "job object init failed (Korvaner=%s, jobId=%llu)", "cannot update job
// manager info"; after any of them the job is not completed.
//
// Nothing here logs or keeps state between calls.
// Thread contract: every function is safe for concurrent access; a
// QuitFlagChecker_t serves one thread (its lastCheck is not guarded).
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "platform/base/CZoError.h"

class CNMessageBase;
class JXJobClient;
class JXJobCtrlClient;

namespace I2 {
namespace Utils {

// Platform type of the indexing processes' job-manager clients.
constexpr int kJobMgrPlatformType = 2;
constexpr int kPendingCauseMessageType = 150;
constexpr int kPendingCauseOtherPlatformMessageType = 300;
// The job controller is asked when more than this many seconds passed.
constexpr int64_t kQuitPollSeconds = 60;

CZoError ExecuteJobMgrSP(uint64_t expectedTag, CNMessageBase& request, CNMessageBase*& reply);

struct QuitFlagChecker_t {
  bool* localQuit;           // the caller's own stop flag; may be null
  JXJobCtrlClient* jobCtrl;  // borrowed; may be null
  time_t lastCheck;          // seconds of the clock at the last poll

  bool ShouldQuit();
};

bool NoParamSetPendingCause(uint64_t jobId, int platformType, int pendingCause);
bool StrParamsSetPendingCause(uint64_t jobId, int platformType, int pendingCause,
                              const std::list<std::string>& texts);
CZoError SetHardIndexingFailure(uint64_t jobId);
CZoError SetBackupJobFailure(uint64_t jobId);

}  // namespace Utils
}  // namespace I2

JXJobClient* GetJobClientObject(int64_t jobId, int platformType);
