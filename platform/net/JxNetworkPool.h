// JxNetworkPool: a pool of network sessions (CJxNetwork) to one service on
// one host; JXOnDemandSvcNetPool: the same for one on-demand service
// instance, with that instance's GUID.
//
// A pool is set up once with initNetworkPool: by a port pair (CSessionPort:
// the sessions connect to the first port; the second is kept for the
// service's own use), by a single port, or by a service name, whose port the
// settings store names ("~Services", key = the service name). The host may be
// a mangled host name; its host part is connected to. initNetworkPool checks
// the arguments and that the service answers a connect; that first session
// stays in the pool, idle.
//
// The five tuning values, recorded as passed (tuning()), mean:
//   1 idleSeconds    an idle session older than this is closed by
//                    checkConnections; 0 keeps idle sessions open
//   2 timeoutSeconds the connect time-out of new sessions; 0 means 30 s
//   3 (reserved)     kept, not used
//   4 maxSessions    sessions open at once, busy and idle; 0 means 64
//   5 (reserved)     kept, not used
//
// getSessionObject hands out an idle session that still probes usable, or
// connects a new one; each session belongs to one caller until it is given
// back. A pool with maxSessions sessions busy (or connecting) makes the
// caller wait for one to come back, at most the pool's time-out (value 2, 0
// meaning 30 s; scaled like the session time-outs, CJxNetwork::
// SetTimeoutUnitMs) counted from the caller's own call, whoever else waits,
// then fails with kBusyCode (16): a full pool is busy, never failed, and its
// sessions stay good. Callers must expect that wait before a 16.
// releaseSessionObject takes back only sessions of this pool: a usable one
// goes idle with at most CJxNetwork::kIdleBufferBytes of buffer, a broken one
// (time-out, peer gone, bad frame) is closed, so no broken session is handed
// out again. A late or repeated answer left on an idle session is never
// taken by its next user (CJxNetwork: one answer per request).
// terminateAllSessions closes the idle sessions and marks the busy ones to
// be closed when given back; the pool stays usable. checkConnections closes
// idle sessions that are too old, or whose peer closed or sent unasked
// bytes. Idle time follows the clock hook (ZoClock::MonotonicMs).
//
// Destroying a pool closes its idle sessions; sessions still handed out must
// have been given back before (the session cache keeps pools alive while
// their sessions are out).
//
// Thread contract: safe for concurrent access; connects run outside the
// pool's lock. Ownership: the pool owns its sessions, also while they are
// handed out.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/net/CJxNetwork.h"

class CSessionPort {
 public:
  CSessionPort(unsigned long port, unsigned long secondPort)
      : m_port(port), m_secondPort(secondPort) {}
  unsigned long port() const { return m_port; }
  unsigned long secondPort() const { return m_secondPort; }

 private:
  unsigned long m_port;
  unsigned long m_secondPort;
};

class JxNetworkPool {
 public:
  static constexpr const char* kServicesSection = "~Services";
  static constexpr int kDefaultConnectTimeoutSec = 30;
  static constexpr unsigned long kDefaultMaxSessions = 64;
  // The code of a pool that stayed full for its whole time-out (EBUSY).
  static constexpr int kBusyCode = 16;

  JxNetworkPool() = default;
  ~JxNetworkPool();
  JxNetworkPool(const JxNetworkPool&) = delete;
  JxNetworkPool& operator=(const JxNetworkPool&) = delete;

  [[nodiscard]] CZoError initNetworkPool(const CSessionPort& ports, const std::string& host,
                                         const std::string& client, unsigned long idleSeconds,
                                         unsigned long timeoutSeconds, unsigned long reserved3,
                                         unsigned long maxSessions, unsigned long reserved5);
  [[nodiscard]] CZoError initNetworkPool(unsigned long port, const std::string& host,
                                         const std::string& client, unsigned long t1,
                                         unsigned long t2, unsigned long t3, unsigned long t4,
                                         unsigned long t5);
  [[nodiscard]] CZoError initNetworkPool(const char* service, const std::string& host,
                                         const std::string& client, unsigned long t1,
                                         unsigned long t2, unsigned long t3, unsigned long t4,
                                         unsigned long t5);

  [[nodiscard]] CZoError getSessionObject(CJxNetwork*& session);
  bool releaseSessionObject(CJxNetwork* session);
  unsigned long getCurrentBusySessionCount() const;
  void terminateAllSessions();
  void checkConnections();

  // What initNetworkPool recorded (zeros before).
  std::array<unsigned long, 5> tuning() const;
  unsigned long port() const;
  unsigned long secondPort() const;
  std::string host() const;
  std::string client() const;
  bool initialized() const;
  // Sessions open now, busy and idle.
  size_t openSessionCount() const;
  // Callers waiting for a session of a full pool.
  size_t waitingCount() const;

 private:
  struct Idle {
    CJxNetwork* session;
    uint64_t sinceMs;
  };
  void CloseIdleLocked(std::vector<CJxNetwork*>* closing);

  mutable std::mutex m_mutex;
  // Signalled whenever a slot frees (a session given back, a connect over).
  std::condition_variable m_slotFreed;
  bool m_initialized = false;
  std::string m_host;
  std::string m_client;
  unsigned long m_port = 0;
  unsigned long m_secondPort = 0;
  std::array<unsigned long, 5> m_tuning{};
  std::vector<Idle> m_idle;
  // Busy sessions; the flag marks those to close when given back.
  std::unordered_map<CJxNetwork*, bool> m_busy;
  size_t m_connecting = 0;
  size_t m_waiting = 0;
};

class JXOnDemandSvcNetPool : public JxNetworkPool {
 public:
  JXOnDemandSvcNetPool() = default;
  void setOdsGuid(const std::string& guid) { m_odsGuid = guid; }
  const std::string& odsGuid() const { return m_odsGuid; }

 private:
  std::string m_odsGuid;
};
