// I2::NetworkUtils::OdsNetPoP: pools of network sessions to on-demand
// services, one pool per (host, service name), launched through the
// machine's launcher on first use and again whenever a pool has failed; and
// the sending of records over such sessions (OdsSessionGuard gives each
// session back to its pool).
//
// A reply belongs to its request:
//  - frames carry request numbers (CJxNetwork): a receive takes only the
//    answer to its own request, a late or repeated one is dropped;
//  - a session whose send or receive failed is not handed out again: the
//    platform pool closes a broken session when it is given back, so a late
//    reply can never be read by the next user;
//  - a session used for a send without a reply (SendMsg, or SendRecvMsg not
//    waiting) is closed when it is given back, never reused: the peer's
//    answer may still be on its way.
// The receive time-out is 300 s until SetConnectionParams sets one, and a
// negative one is taken as 300 s too (never "wait for ever").
//
// A pool at its session cap (tuning value a, the pool's fourth) is busy, not
// failed: GetSession waits for a session to come back, at most the pool's
// time-out (tuning value e, the pool's second; 0 meaning 30 s) from its own
// call, then fails with code 16 for this one request; the pool stays ready
// and keeps its sessions. A pool that fails otherwise is launched again once
// none of its sessions is out (while some are, code 16 "The Network Pool is
// busy, Cannot be Re initialized!!").
//
// Thread contract: safe for concurrent access. `lock` guards the map and the
// fields and is held only to read or change them, never across a launch, a
// connect or a full pool's wait: a caller of another pair, and every
// release, go on meanwhile. Each record's launch lock is held across its
// launch, pool set-up and first session, so a pair is launched by one caller
// at a time (order: a record's launch lock, then `lock`).
// Ownership: the object owns its records and pools; sessions are lent and
// must be given back before the object is destroyed. A session remembers the
// pool it came from and goes back to it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Utils/JxCriticalSection.h"
#include "platform/base/CZoError.h"
#include "platform/base/ZoThreadAnnotations.h"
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
  // Null until the first launch of the pair succeeds; replaced by a relaunch.
  std::shared_ptr<JXOnDemandSvcNetPool> pool;
  // Callers taking a session from `pool` now (outside the object's lock).
  unsigned taking = 0;
  // Held across the pair's launch, pool set-up and first session.
  std::mutex launchLock;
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

  int32_t recvTimeoutSec();
  // The pool of a pair, null when none (for tests).
  JXOnDemandSvcNetPool* PoolOf(const std::string& host, const std::string& service);

 private:
  // Launches the pair of `record` and sets up its pool and first session,
  // with the record's launch lock held and `lock` not held.
  CZoError Launch(const NetPoolId& key, const std::shared_ptr<OdsNetRec>& record,
                  const std::string& clientName, CJxNetwork*& session);

  std::map<NetPoolId, std::shared_ptr<OdsNetRec>> pools IDX_GUARDED_BY(lock);
  // Sessions handed out, with the pool each came from.
  std::map<CJxNetwork*, std::shared_ptr<JXOnDemandSvcNetPool>> lent IDX_GUARDED_BY(lock);
  std::array<uint32_t, 5> tuning IDX_GUARDED_BY(lock){};
  int32_t recvTimeout IDX_GUARDED_BY(lock) = kDefaultRecvTimeoutSec;
  JxCriticalSection lock;
  bool paramsSet IDX_GUARDED_BY(lock) = false;
  EvDebug log;
  bool testMode IDX_GUARDED_BY(lock) = false;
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
