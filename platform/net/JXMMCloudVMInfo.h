// JXMMCloudVMInfo: the power-management client of cloud virtual machines.
//
// performCloudVMOperations sends the request to the machine's launcher (the
// same loopback daemon and frames as JXOnDemandSvcClient) as a
// CloudVMOperationReq record and reads a CloudVMOperationResp. It returns 0
// when the request was carried out and then sets `status` (346: a
// power-managed machine not powered on yet; 66503: offline; anything else:
// online, as the launcher reports it). Any other return value is the failure
// code: the launcher's refusal code, or the errno of the exchange (22 when no
// launcher port is configured); `status` is then unchanged.
//
// Thread contract: an object serves one call at a time.
#pragma once

#include <cstdint>
#include <string>

struct CloudVMPowerManagementParams {
  int32_t operation;
  std::string machineName;
  int32_t option;
  int32_t flags;
  int32_t jobId;
};

class JXMMCloudVMInfo {
 public:
  static constexpr int kTimeoutSec = 30;

  explicit JXMMCloudVMInfo(int argument) : m_argument(argument) {}
  int performCloudVMOperations(const CloudVMPowerManagementParams& params, int& status);

 private:
  int m_argument;
};
