/*
 * Talks to the launcher on the loopback address. SubmitTask sends a launch request on its own
 * short-lived session and returns the checked service details. Attach then connects a caller's
 * session to the service those details name, so callers run SubmitTask first and pass its details
 * to Attach.
 */
#include "platform/net/JXOnDemandSvcClient.h"

#include <cerrno>
#include <memory>

#include "platform/base/FXErrorUtil.h"
#include "platform/settings/JXPI.h"

namespace {
const char* const kLauncherAddress = "127.0.0.1";
}  // namespace

CZoError JXOnDemandSvcClient::SubmitTask(CNSession::LaunchOnDemandServiceReq& request,
                                         CNSession::LaunchOnDemandServiceDetails& details) {
  JXPI_Session platform(0, 1);
  const unsigned long port = platform.getJXDPort();
  // Port 0 or a port above 65535 cannot be dialled, so the call fails with an invalid-argument
  // error before any connection is made.
  if (port == 0 || port > 65535) {
    return FXErrorUtil::InvalidArgument(FXLOC, "No launcher port configured (%lu)", port);
  }
  CJxNetwork session;
  CZoError error = session.Connect(kLauncherAddress, port, kTimeoutSec);
  if (error.IsError()) return error.Push(FXLOC, "launching [%s]", request.serviceName().c_str());
  bool failed = false;
  error = session.SendXMLMessage(request, 0, kTimeoutSec, failed);
  if (error.IsError()) return error.Push(FXLOC, "launching [%s]", request.serviceName().c_str());
  CNMessageBase* received = nullptr;
  // `failed` is not inspected, because the session is local and is closed when the method returns,
  // whatever state it is left in.
  error = session.ReceiveXMLMessage(nullptr, received, nullptr, 0, kTimeoutSec, failed);
  if (error.IsError()) return error.Push(FXLOC, "launching [%s]", request.serviceName().c_str());
  std::unique_ptr<CNMessageBase> answer(received);
  if (answer->getTag() != CNSession::LaunchOnDemandServiceDetails::kTag) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EPROTO,
                                   "Launcher answered [%s] with a record of tag 0x%x",
                                   request.serviceName().c_str(), answer->getTag());
  }
  const auto& answered = static_cast<const CNSession::LaunchOnDemandServiceDetails&>(*answer);
  const uint32_t answeredPort = static_cast<uint32_t>(answered.port());
  // Details without a GUID, or without a port in 1 to 65535, are refused here, so details that
  // SubmitTask fills always carry a port Attach can dial.
  if (answered.serviceGuid().empty() || answeredPort == 0 || answeredPort > 65535) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EPROTO,
                                   "Launcher answered [%s] without a service GUID or port",
                                   request.serviceName().c_str());
  }
  details = answered;
  return CZoError::Success();
}

CZoError JXOnDemandSvcClient::Attach(CNSession::LaunchOnDemandServiceDetails& details,
                                     CJxNetwork& session) {
  // When the details name no service address, the launcher's loopback address is dialled instead.
  const std::string address =
      details.serviceAddress().empty() ? std::string(kLauncherAddress) : details.serviceAddress();
  CZoError error = session.Connect(address, static_cast<uint32_t>(details.port()), kTimeoutSec);
  if (error.IsError()) {
    return error.Push(FXLOC, "attaching to service [%s]", details.serviceGuid().c_str());
  }
  return CZoError::Success();
}
