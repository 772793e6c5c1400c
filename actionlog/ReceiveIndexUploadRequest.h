// I2::Utils::ReceiveIndexUploadRequest: the receiving end of a pushed index
// upload. On an established session it takes the peer's next message, which
// must be an XDR file-transfer put-begin request (JXS_PM_FILEXFER_PUT_BEGIN_REQ,
// platform/net/JxFileTransfer.h), and hands its body to the caller, who then
// receives the transferred data through the platform.
//
// Any other message, an XML record of that type included, is refused with
// 774 "Unexpected XML|XDR message [type] received from RemoteHost=<client>,
// Expected=JXS_PM_FILEXFER_PUT_BEGIN_REQ. Connection:[...]"; nothing more is
// read. <client> is the peer's client name (GetRemoteClientName); a session
// that does not know it (one that no accepting server named) gives the
// peer's address there instead.
//
// The transferred file then arrives through PutFileResponse with this
// request: streamed in pieces whatever its size, and refused when its
// announced size differs from the request's fileSize. A body that is not exactly the request's size
// is refused (nothing is written past `request`); texts in the request always end with a NUL.
//
// `timeout` is the receive's time-out in seconds (the session's rules).
//
// Thread contract: the session REQUIRES external synchronization.
#pragma once

#include "platform/base/CZoError.h"
#include "platform/net/JxFileTransfer.h"

class CJxNetwork;

namespace I2 {
namespace Utils {

[[nodiscard]] CZoError ReceiveIndexUploadRequest(CJxNetwork* network, jxsFilexferRequest& request,
                                                 unsigned long timeout);

}  // namespace Utils
}  // namespace I2
