#include "Utils/PowerManagedVM.h"

#include "platform/base/ZoClock.h"
#include "platform/jobmgr/JXJobClient.h"
#include "platform/log/EvDebug.h"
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
  params.flags = jobId != -1 ? 0x81 : 0x80;
  params.jobId = static_cast<int32_t>(jobId);
  int status = 0;
  powerManaged = false;
  bool causeSet = false;
  EvDebug log;
  auto resetCause = [&] {
    if (causeSet) (void)jobClient->resetPendingCause(nullptr, 0);  // best effort: the job goes on
  };
  uint32_t left = furtherChecks;
  for (;;) {
    const int result = platform.performCloudVMOperations(params, status);
    if (result != 0) {
      log.debug(-1, "Failed to check power managed VM for machine [%s], return code [%d]",
                machineName.c_str(), result);
      resetCause();
      return true;
    }
    if (status != kPowerStatusNotYetOn) break;
    if (jobClient != nullptr && !causeSet) {
      *jobClient << machineName.c_str();
      (void)jobClient->setPendingCause(kPowerOnPendingCause, nullptr, false,
                                       kPowerOnPendingCauseMessageType, 0, 0, 0, false, 0, 0, 0,
                                       0);  // shown while waiting; no harm if refused
      causeSet = true;
    }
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

}  // namespace Utils
}  // namespace I2
