// The library's gateway to the central server's stored procedures.
//
// ExecuteAppMgrSP runs the procedure `tag` (by convention the class tag of
// the request record; see StoredProcIds.h) with the request record as XML
// and reads a non-empty answer into the reply record:
//   - success: the procedure ran and reported success; a non-empty answer
//     has been unserialised into `reply`, an empty answer leaves `reply`
//     exactly as the caller built it;
//   - failure: a new error with code 22 and one of "Failed to serialize xml
//     message.", "Failed to execute stored procedure." or "Failed to
//     unserialize xml message.". After the first two `reply` is untouched;
//     after the third it holds what the failed unserialise left (empty).
// The request and answer texts are logged ("Input of SP [%s]", "Result of
// SP [%s]") only at debug level 5 and above. There is no retry; the wait is
// bounded by the transport's time-outs (platform/net/App_ExecuteSP.h).
//
// `request` and `reply` may be the same record.
//
// Thread contract: stateless; safe for concurrent access with distinct
// records per thread.
#pragma once

#include <cstdint>

#include "platform/base/CZoError.h"

class CNMessageBase;

namespace I2 {
namespace Utils {

CZoError ExecuteAppMgrSP(uint64_t tag, CNMessageBase& request, CNMessageBase& reply);

}  // namespace Utils
}  // namespace I2
