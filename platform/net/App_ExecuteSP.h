// App_ExecuteSP: runs a stored procedure on the central server.
//
// A call opens one TCP connection to the central server, sends the
// procedure id and the request XML, reads the status and the answer XML and
// closes the connection (wire layout in CentralServerFormat.h). Nothing is
// kept between calls, so there is no connection to go stale and no lock.
//
// Where the central server is and how long to wait for it come from the
// settings store, section "~Platform", read at every call:
//   "centralServerHost"              host name or address; required
//   "centralServerPort"              TCP port 1..65535; required
//   "centralServerConnectTimeoutMs"  time allowed to establish the
//                                    connection, over all addresses of the
//                                    host; default 5000
//   "centralServerReadTimeoutMs"     time allowed, once connected, to send
//                                    the request and receive the whole
//                                    answer; default 30000
// A missing host or port fails the call: there is no built-in central
// server. A time-out of 0 or a value that is not a number fails the call too,
// so a broken setting is reported instead of waiting forever or not at all.
// Time-outs are real (kernel) waits and do not follow the clock hook.
// Name resolution (getaddrinfo) has no time-out of its own; numeric
// addresses and /etc/hosts names resolve at once.
//
// Failures: the procedure did not run as far as the caller can tell. Codes:
//   22   a setting is missing or bad, the request is over the size limit
//   110  (ETIMEDOUT) the connection or the answer did not come in time
//   104  (ECONNRESET) the server closed the connection before the whole
//        answer arrived
//   71   (EPROTO) the answer frame is malformed (magic, kind, flags, length,
//        or a tag other than the request's)
//   121  (EREMOTEIO) the server answered with a non-zero status
//   113  (EHOSTUNREACH) the host name cannot be resolved
//   other errno values from connect, send and recv as they come.
// The request and answer texts never appear in a log line or an error
// message: records may carry data the central server guards.
//
// Thread contract: an object is used by one thread at a time (it keeps the
// last call's error); any number of objects may run calls at once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

// The common base of the central-server adapters.
class AdaptersBase {
 public:
  AdaptersBase() = default;
  virtual ~AdaptersBase() = default;
  AdaptersBase(const AdaptersBase&) = delete;
  AdaptersBase& operator=(const AdaptersBase&) = delete;
};

class App_ExecuteSP : public AdaptersBase {
 public:
  static constexpr const char* kSection = "~Platform";
  static constexpr const char* kHostKey = "centralServerHost";
  static constexpr const char* kPortKey = "centralServerPort";
  static constexpr const char* kConnectTimeoutKey = "centralServerConnectTimeoutMs";
  static constexpr const char* kReadTimeoutKey = "centralServerReadTimeoutMs";
  static constexpr unsigned long kDefaultConnectTimeoutMs = 5000;
  static constexpr unsigned long kDefaultReadTimeoutMs = 30000;

  App_ExecuteSP() = default;
  ~App_ExecuteSP() override = default;

  // Runs procedure `tag` with `request`; on success fills `answer` (possibly
  // with the empty string) and returns 0. On failure returns -1, leaves
  // `answer` untouched, writes one line at level -1 and keeps the details
  // for GetLastError. `context` is reserved and not used; callers pass null.
  int executeStoredProcedure(uint64_t tag, const std::string& request, std::string& answer,
                             void* context);

  // The same call, returning the failure instead of logging it.
  CZoError ExecuteStoredProcedure(uint64_t tag, const std::string& request, std::string* answer);

  // The result of the last call on this object (success before any call).
  const CZoError& GetLastError() const { return m_lastError; }

 private:
  CZoError m_lastError;
};
