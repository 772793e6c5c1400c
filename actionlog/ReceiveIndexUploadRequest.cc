/*
 * Receives one frame on the caller's session and accepts only an XDR put-begin request, whose body
 * DecodeFilexferRequest turns into the caller's request. Any other frame is error 774 naming the
 * message kind, type, peer and connection. A null session is error 22.
 */
#include "actionlog/ReceiveIndexUploadRequest.h"

#include <string>

#include "platform/base/CZoString.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/net/CJxNetwork.h"
#include "platform/net/JxNetworkFormat.h"

namespace I2 {
namespace Utils {

CZoError ReceiveIndexUploadRequest(CJxNetwork* network, jxsFilexferRequest& request,
                                   unsigned long timeout) {
  if (network == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, 22, "No network session");
  jxsHostProtocolHeader header;
  std::string body;
  CZoError error = network->ReceiveFrame(header, body, static_cast<int>(timeout));
  if (error.IsError()) return error.Push(FXLOC);

  // Used only in the message: a record kind is called XML, and every other kind is called XDR.
  const bool xml = header.kind == JxNetworkFormat::kKindRecord;
  if (header.kind == JxNetworkFormat::kKindXdr &&
      header.messageType == JXS_PM_FILEXFER_PUT_BEGIN_REQ) {
    return DecodeFilexferRequest(body, request);
  }
  // The peer by its client name; by its address when the session does not
  // know the name.
  const std::string connection = network->GetConnectionStr();
  CZoString client;
  // The fallback is the connection text up to its last colon, so "host:8400" gives "host". Text
  // with no colon is used whole, since rfind's npos makes substr take everything.
  const std::string remote = network->GetRemoteClientName(client).IsError() || client.str().empty()
                                 ? connection.substr(0, connection.rfind(':'))
                                 : client.str();
  return FXErrorUtil::ErrorErrNo(FXLOC, 774,
                                 "Unexpected %s message [%ld] received from RemoteHost=%s, "
                                 "Expected=JXS_PM_FILEXFER_PUT_BEGIN_REQ. Connection:[%s]",
                                 xml ? "XML" : "XDR", static_cast<long>(header.messageType),
                                 remote.c_str(), connection.c_str());
}

}  // namespace Utils
}  // namespace I2
