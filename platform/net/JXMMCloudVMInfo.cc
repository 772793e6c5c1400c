/*
 * Carries one cloud VM power operation to the launcher over loopback. It builds the request record
 * from the parameters, then sends it and reads one answer on a fresh session. The answer becomes
 * an errno-style return value and a status.
 */
#include "platform/net/JXMMCloudVMInfo.h"

#include <cerrno>
#include <memory>

#include "platform/base/FXErrorUtil.h"
#include "platform/net/CJxNetwork.h"
#include "platform/records/NetworkRecords.h"
#include "platform/settings/JXPI.h"

int JXMMCloudVMInfo::performCloudVMOperations(const CloudVMPowerManagementParams& params,
                                              int& status) {
  JXPI_Session platform(0, 1);
  const unsigned long port = platform.getJXDPort();
  if (port == 0 || port > 65535) return EINVAL;
  CNSession::CloudVMOperationReq request;
  request.setOperation(params.operation);
  request.setMachineName(params.machineName);
  request.setOption(params.option);
  request.setFlags(params.flags);
  request.setJobId(params.jobId);
  request.setClientArgument(m_argument);
  CJxNetwork session;
  CZoError error = session.Connect("127.0.0.1", port, kTimeoutSec);
  bool failed = false;
  if (!error.IsError()) error = session.SendXMLMessage(request, 0, kTimeoutSec, failed);
  CNMessageBase* raw = nullptr;
  if (!error.IsError()) {
    error = session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kTimeoutSec, failed);
  }
  if (error.IsError()) {
    const int code = FXErrorUtil::GetErrNo(error);
    // An error without an errno is still reported as a failure (EIO), so any error gives a nonzero
    // return.
    return code != 0 ? code : EIO;
  }
  std::unique_ptr<CNMessageBase> answer(raw);
  // A well-formed record of another class is treated as a protocol error.
  if (answer->getTag() != CNSession::CloudVMOperationResp::kTag) return EPROTO;
  status = static_cast<int>(static_cast<const CNSession::CloudVMOperationResp&>(*answer).status());
  return 0;
}
