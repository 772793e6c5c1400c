/*
 * Wraps the platform's job manager clients for the indexing processes: sending an XML request and
 * checking the reply's class, polling a job controller's quit flag at a limited rate, setting
 * pending causes on a job, and marking a backup job as failed by indexing. Each call that talks to
 * the job manager first reads the central server's host name and initialises a fresh client for
 * it, and keeps no client afterwards. The two failure markers share MarkIndexingFailure; the two
 * pending-cause functions share GetJobClientObject and SetPendingCause, and delete the client they
 * got.
 */
#include "comm/JobMgrHelpers.h"

#include <new>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/jobmgr/JXBkpJobClient.h"
#include "platform/jobmgr/JXJobClient.h"
#include "platform/jobmgr/JXJobCtrlClient.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"

namespace I2 {
namespace Utils {

namespace {

// Size of the zero-initialised host-name buffers, passed with that size to the platform lookups.
constexpr int kHostBufferBytes = 1024;

JXS_PLATFORMTYPE PlatformType(int value) { return static_cast<JXS_PLATFORMTYPE>(value); }

// setPendingCause with the values every pending cause of the indexing
// processes carries.
bool SetPendingCause(JXJobClient& client, int pendingCause, EvMessageType messageType) {
  // Only the cause and message type vary; every other argument is the same for each pending cause
  // set here.
  return client.setPendingCause(pendingCause, nullptr, false, messageType, 0, 0, 0, false,
                                JMGUIAlertColorLevel{0}, JMPendingCauseFlags{0}, 0, 0);
}

// Steps shared by the two failure markers: the job's record is updated with
// the indexing failure flags. `client` is initialised on success.
CZoError MarkIndexingFailure(JXBkpJobClient& client, uint64_t jobId) {
  JXPI_MediaAgent mediaAgent;
  const char* host = mediaAgent.getKorvanerHostName();
  if (host == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, 22, "cannot obtain Korvaner name\n");
  // The client is bound to this job under platform type kJobMgrPlatformType (2).
  if (!client.init(host, jobId, 1, PlatformType(kJobMgrPlatformType), false, nullptr)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "job object init failed (Korvaner=%s, jobId=%llu)",
                                   host, static_cast<unsigned long long>(jobId));
  }
  // The flags are only noted on the client; updateInfo carries them.
  (void)client.setIndexingFailureFlag(true, true);
  // The flags noted above reach the job manager only through this update, so a failure here means
  // nothing was recorded.
  if (!client.updateInfo(true, nullptr)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "cannot update job manager info");
  }
  return CZoError::Success();
}

}  // namespace

CZoError ExecuteJobMgrSP(uint64_t expectedTag, CNMessageBase& request, CNMessageBase*& reply) {
  JXJobClient client;
  JXPI_MediaAgent mediaAgent;
  char host[kHostBufferBytes] = {};
  if (!mediaAgent.getKorvaneHostName(host, sizeof(host))) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Unable to get Korvaner name");
  }
  if (!client.init(host, PlatformType(kJobMgrPlatformType), 0)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Unable to initialize with Job Manager");
  }
  CNMessageBase* answer = nullptr;
  // A true return with no reply record also counts as failure, so `reply` is left as the caller
  // had it.
  if (!client.processXmlReq(request, &answer) || answer == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Unable to process XML request by Job Manager.");
  }
  // `reply` is set before the class check, so on a mismatch the caller still receives the record
  // and must delete it.
  reply = answer;
  if (reply->getTagID() != expectedTag) {
    std::string text;
    (void)reply->serialize(text, false);  // an unprintable reply is still the wrong one
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Received unexpected response [%s] from Job Manager",
                                   text.c_str());
  }
  return CZoError::Success();
}

bool QuitFlagChecker_t::ShouldQuit() {
  // The caller's own flag is read on every call, with no rate limit.
  if (localQuit != nullptr && *localQuit) return true;
  if (jobCtrl == nullptr) return false;
  const time_t now = ZoClock::WallSeconds();
  // Subtracted in 64 bits. With lastCheck 1000: now 1061 gives 61 > 60, so the controller is asked
  // and lastCheck becomes 1061; now 1060 gives 60 and answers false without asking.
  const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(lastCheck);
  if (elapsed > kQuitPollSeconds || elapsed < 0) {
    // Stored before asking, so a slow or failing controller is not asked again within the next 60
    // seconds.
    lastCheck = now;
    return jobCtrl->checkQuitFlag();
  }
  return false;
}

bool NoParamSetPendingCause(uint64_t jobId, int platformType, int pendingCause) {
  JXJobClient* client = GetJobClientObject(static_cast<int64_t>(jobId), platformType);
  if (client == nullptr) return false;
  // Platform type 2 uses message type 150; any other platform type uses 300.
  const EvMessageType messageType = platformType == kJobMgrPlatformType
                                        ? kPendingCauseMessageType
                                        : kPendingCauseOtherPlatformMessageType;
  const bool result = SetPendingCause(*client, pendingCause, messageType);
  // The client came from GetJobClientObject's new, so it is deleted here whatever setPendingCause
  // answered.
  delete client;
  return result;
}

bool StrParamsSetPendingCause(uint64_t jobId, int platformType, int pendingCause,
                              const std::list<std::string>& texts) {
  JXJobClient* client = GetJobClientObject(static_cast<int64_t>(jobId), platformType);
  if (client == nullptr) return false;
  // Each text is streamed onto the client in list order before the cause is set; an empty list
  // sets the cause without arguments.
  for (const std::string& text : texts) *client << text.c_str();
  const bool result = SetPendingCause(*client, pendingCause, kPendingCauseMessageType);
  delete client;
  return result;
}

CZoError SetHardIndexingFailure(uint64_t jobId) {
  JXBkpJobClient client;
  CZoError error = MarkIndexingFailure(client, jobId);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError SetBackupJobFailure(uint64_t jobId) {
  JXBkpJobClient client;
  CZoError error = MarkIndexingFailure(client, jobId);
  if (error.IsError()) return error.Push(FXLOC);
  // The job manager records the completion itself; its answer changes
  // nothing for the caller.
  (void)client.complete(2, 2, 0, 0);
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2

// Returns a heap client that the caller deletes; a zero answer from findKorvanerHostName means no
// host name, and nothrow new turns an allocation failure into null.
JXJobClient* GetJobClientObject(int64_t jobId, int platformType) {
  JXPlatformInfo platformInfo;
  char host[I2::Utils::kHostBufferBytes] = {};
  if (platformInfo.findKorvanerHostName(host, sizeof(host)) == 0) return nullptr;
  JXJobClient* client = new (std::nothrow) JXJobClient();
  if (client == nullptr) return nullptr;
  if (!client->init(host, static_cast<uint64_t>(jobId),
                    static_cast<JXS_PLATFORMTYPE>(platformType))) {
    // A client that failed to initialise is freed here, so the caller gets only null or a ready
    // client.
    delete client;
    return nullptr;
  }
  return client;
}
