// I2::NetworkUtils::OdsNetPoP: pools of network sessions to on-demand
// services, one pool per (host, service name), launched through the
// machine's launcher on first use and again whenever a pool has failed; and
// the sending of records over such sessions (OdsSessionGuard gives each
// session back to its pool).
//
// Where this departs from the plain design, for safety:
//  - a session whose send or receive failed is not handed out again: the
//    platform pool closes a broken session when it is given back, so a late
//    reply can never be read by the next user;
//  - the receive time-out is 300 s until SetConnectionParams sets one, and a
//    negative one is taken as 300 s too (never "wait for ever").
//
// Thread contract: safe for concurrent access; one lock per object, held by
// every operation on the map and, in GetSession, across the launch. Sends and
// receives run outside it.
// Ownership: the object owns its records and pools; sessions are lent.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "Utils/JxCriticalSection.h"
#include "platform/base/CZoError.h"
#include "platform/log/EvDebug.h"
#include "platform/net/JxNetworkPool.h"
#include "platform/records/NetworkRecords.h"

namespace I2 {
namespace NetworkUtils {

enum NET_POOL_STATUS : int32_t { NET_POOL_READY = 0, NET_POOL_REINIT = 1 };

struct NetPoolId {
  NetPoolId(std::string h, std::string s) : host(std::move(h)), service(std::move(s)) {}
  bool operator<(const NetPoolId& other) const {
    if (host != other.host) return host < other.host;
    return service < other.service;
  }
  std::string host;
  std::string service;
};

struct OdsNetRec {
  NET_POOL_STATUS status = NET_POOL_REINIT;
  CNSession::LaunchOnDemandServiceDetails details;
  JXOnDemandSvcNetPool pool;
};

class OdsNetPoP {
 public:
  static constexpr int32_t kDefaultRecvTimeoutSec = 300;
  static constexpr int kSendTimeoutSec = 120;

  OdsNetPoP() = default;
  ~OdsNetPoP();
  OdsNetPoP(const OdsNetPoP&) = delete;
  OdsNetPoP& operator=(const OdsNetPoP&) = delete;

  void SetConnectionParams(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                           int32_t recvTimeoutSec, bool test);
  void SetConnectionParams(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                           int32_t recvTimeoutSec);
  [[nodiscard]] CZoError GetSession(CJxNetwork*& session, std::string host, std::string service,
                                    std::string clientName);
  CZoError ReleaseSession(CJxNetwork*& session, std::string host, std::string service);
  CZoError TerminateAllSessions();
  CZoError GetStatus(std::string host, std::string service, NET_POOL_STATUS& status);
  CZoError SetStatus(std::string host, std::string service, NET_POOL_STATUS status);
  CZoError GetODSdetails(std::string host, std::string service,
                         CNSession::LaunchOnDemandServiceDetails& details);
  [[nodiscard]] CZoError SendMsg(const std::string& host, const std::string& service,
                                 CNMessageBase& request, bool retry);
  [[nodiscard]] CZoError SendRecvMsg(const std::string& host, const std::string& service,
                                     CNMessageBase& request, CNMessageBase*& reply,
                                     uint64_t messageType, bool retry, bool waitForReply);

  int32_t recvTimeoutSec() const { return recvTimeout; }
  // The pool of a pair, null when none (for tests).
  JXOnDemandSvcNetPool* PoolOf(const std::string& host, const std::string& service);

 private:
  std::map<NetPoolId, OdsNetRec*> pools;
  std::array<uint32_t, 5> tuning{};
  int32_t recvTimeout = kDefaultRecvTimeoutSec;
  JxCriticalSection lock;
  bool paramsSet = false;
  EvDebug log;
  bool testMode = false;
};

class OdsSessionGuard {
 public:
  OdsSessionGuard(OdsNetPoP* owner, CJxNetwork* session, const std::string& host,
                  const std::string& service)
      : owner(owner), session(session), host(host), service(service) {}
  ~OdsSessionGuard();
  OdsSessionGuard(const OdsSessionGuard&) = delete;
  OdsSessionGuard& operator=(const OdsSessionGuard&) = delete;

 private:
  OdsNetPoP* owner;
  CJxNetwork* session;
  std::string host;
  std::string service;
};

}  // namespace NetworkUtils
}  // namespace I2
