// IsPowerManagedVMOnline: waits for a power-managed media agent to come up.
//
// The machine's power state is asked of the platform (JXMMCloudVMInfo, made
// per call with argument 4). While it answers 346 (a power-managed machine
// not yet on) and further checks are left, the caller waits 300,000 ms
// (through the sleep hook) and asks again; with a job client, the job shows
// the pending cause 0x18000060 (message type 300, the machine name) meanwhile.
// Returns false when the last status is 346 or 66503, true otherwise; a
// failed platform check counts as online. A pending cause set in the call is
// reset on every way out, the failed check included (left set, the job would
// show a wait that is over).
//
// PowerOn_And_AttachToRemoteDLL and PowerOn_And_AttachToRemoteCommand attach
// a remote library or command (CJxNetwork::Attach_RemoteDLL /
// Attach_RemoteCommand); when the attach fails, or before it for a command
// run for a job, the media agent (the client name of the mangled remote
// name) is given up to three waits to come up, and the attach is tried once
// more. A machine still down gives 22 "Failed to power on the media agent
// [%s]".
//
// Thread contract: stateless; blocks up to furtherChecks x 300 s.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/net/CJxNetwork.h"

class JXJobClient;

namespace I2 {
namespace Utils {

constexpr int kPowerStatusNotYetOn = 346;
constexpr int kPowerStatusOffline = 66503;
constexpr unsigned long kPowerOnWaitMs = 300000;
constexpr int kPowerOnPendingCause = 0x18000060;
constexpr int kPowerOnPendingCauseMessageType = 300;

bool IsPowerManagedVMOnline(std::string machineName, bool& powerManaged, uint32_t furtherChecks,
                            long long jobId, JXJobClient* jobClient);

[[nodiscard]] CZoError PowerOn_And_AttachToRemoteDLL(CJxNetwork* network,
                                                     jxsExecuteRemoteDllType& request,
                                                     std::string remoteName, std::string text,
                                                     bool& attachFlag, int number);

[[nodiscard]] CZoError PowerOn_And_AttachToRemoteCommand(
    CJxNetwork* network, CNSession::jxsExecuteRemoteCommandType& request, std::string remoteName,
    std::string textA, std::string textB, bool& attachFlag, bool& poweredOff, int number,
    uint64_t jobId, JXJobClient* jobClient);

}  // namespace Utils
}  // namespace I2
