/*
 * Asks the platform whether a power-managed media agent is on, polling with waits while it is
 * still powering up, and wraps remote library and command attaches so that the machine gets a
 * chance to come up before an attach is retried. IsPowerManagedVMOnline is the shared core: both
 * wrappers call it with three further checks and act on its verdict, and a job client, when given,
 * shows a pending cause for the wait. The wrappers reset the network object before the first
 * attach and take the machine name from the mangled remote name.
 */
#include "Utils/PowerManagedVM.h"

#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/jobmgr/JXJobClient.h"
#include "platform/log/EvDebug.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXMMCloudVMInfo.h"

namespace I2 {
namespace Utils {

bool IsPowerManagedVMOnline(std::string machineName, bool& powerManaged, uint32_t furtherChecks,
                            long long jobId, JXJobClient* jobClient) {
  JXMMCloudVMInfo platform(4);
  CloudVMPowerManagementParams params;
  params.operation = 0;
  params.machineName = machineName;
  params.option = 1;
  // A job id other than -1 adds the low bit to the flags.
  params.flags = jobId != -1 ? 0x81 : 0x80;
  params.jobId = static_cast<int32_t>(jobId);
  int status = 0;
  powerManaged = false;
  bool causeSet = false;
  EvDebug log;
  // Only a cause this call set is reset; causeSet can become true only with a non-null job client.
  auto resetCause = [&] {
    if (causeSet) (void)jobClient->resetPendingCause(nullptr, 0);  // best effort: the job goes on
  };
  uint32_t left = furtherChecks;
  // With furtherChecks 3 the loop asks at most four times and sleeps at most three; `left` is
  // tested before each sleep, so no wait follows the last answer.
  for (;;) {
    const int result = platform.performCloudVMOperations(params, status);
    if (result != 0) {
      log.debug(-1, "Failed to check power managed VM for machine [%s], return code [%d]",
                machineName.c_str(), result);
      resetCause();
      return true;
    }
    // Any other status ends the wait, 66503 included, which the return value then treats as
    // offline.
    if (status != kPowerStatusNotYetOn) break;
    // Set once per call, not on every poll.
    if (jobClient != nullptr && !causeSet) {
      *jobClient << machineName.c_str();
      (void)jobClient->setPendingCause(kPowerOnPendingCause, nullptr, false,
                                       kPowerOnPendingCauseMessageType, 0, 0, 0, false, 0, 0, 0,
                                       0);  // shown while waiting; no harm if refused
      causeSet = true;
    }
    // Stays true even if a later poll returns another status.
    powerManaged = true;
    log.debug(0, "Media agent [%s] is power managed VM. Wait for it to power on.",
              machineName.c_str());
    if (left == 0) break;
    ZOSLEEP(kPowerOnWaitMs);
    --left;
  }
  resetCause();
  return status != kPowerStatusNotYetOn && status != kPowerStatusOffline;
}

namespace {

// The media agent's machine name: the client part of the mangled name.
std::string MachineOf(const std::string& remoteName) {
  std::string host, client;
  int a = 0, b = 0;
  (void)DemangleHostName(remoteName, host, client, a, b);  // a plain name gives none
  return client;
}

CZoError PowerOnFailed(const FXCodeLocation& location, const std::string& machine) {
  return FXErrorUtil::ErrorErrNo(location, 22, "Failed to power on the media agent [%s]",
                                 machine.c_str());
}

}  // namespace

CZoError PowerOn_And_AttachToRemoteDLL(CJxNetwork* network, jxsExecuteRemoteDllType& request,
                                       std::string remoteName, std::string text, bool& attachFlag,
                                       int number) {
  network->Reset();
  CZoError result = network->Attach_RemoteDLL(remoteName, request, text, number, attachFlag);
  // A successful first attach returns without any power check.
  if (!result.IsError()) return result;
  const std::string machine = MachineOf(remoteName);
  bool powerManaged = false;
  // No job id and no job client, so the wait shows no pending cause.
  if (!IsPowerManagedVMOnline(machine, powerManaged, 3, -1, nullptr)) {
    return PowerOnFailed(FXLOC, machine);
  }
  // Retried exactly once; its result is returned as it is.
  return network->Attach_RemoteDLL(remoteName, request, text, number, attachFlag);
}

CZoError PowerOn_And_AttachToRemoteCommand(CJxNetwork* network,
                                           CNSession::jxsExecuteRemoteCommandType& request,
                                           std::string remoteName, std::string textA,
                                           std::string textB, bool& attachFlag, bool& poweredOff,
                                           int number, uint64_t jobId, JXJobClient* jobClient) {
  network->Reset();
  poweredOff = false;
  attachFlag = false;
  const std::string machine = MachineOf(remoteName);
  bool powerManaged = false;
  // For a job the check runs before the attach, so the job shows the pending cause while it waits.
  if (jobId != 0 &&
      !IsPowerManagedVMOnline(machine, powerManaged, 3, static_cast<long long>(jobId), jobClient)) {
    poweredOff = true;
    return PowerOnFailed(FXLOC, machine);
  }
  CZoError result =
      network->Attach_RemoteCommand(remoteName, request, textA, textB, number, attachFlag);
  // For a job a failed attach is returned directly, since the power check already ran before it.
  if (result.IsError() && jobId == 0) {
    // Passes job id 0, not -1, so the flags differ from the library path's check.
    if (!IsPowerManagedVMOnline(machine, powerManaged, 3, 0, jobClient)) {
      poweredOff = true;
      return PowerOnFailed(FXLOC, machine);
    }
    (void)network->Init();  // only resets
    result = network->Attach_RemoteCommand(remoteName, request, textA, textB, number, attachFlag);
  }
  return result;
}

}  // namespace Utils
}  // namespace I2
