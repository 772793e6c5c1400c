/*
 * Implements the session pool behind one mutex that guards the address, the tuning, the idle list
 * with each entry's time of return, the busy map with its close-on-return flag, and the counts of
 * connects in flight and waiters. initNetworkPool records the address and proves it by taking and
 * returning one session. getSessionObject reuses an idle session that still probes usable or
 * reserves a slot and connects outside the lock, waiting on m_slotFreed while the pool is full.
 * releaseSessionObject puts a session back as idle or closes it, and signals a freed slot.
 * Sessions taken out of the lists are deleted after the lock is released.
 */
#include "platform/net/JxNetworkPool.h"

#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/settings/JXPlatformInfo.h"

// Busy sessions are deleted here too, together with the idle ones.
JxNetworkPool::~JxNetworkPool() {
  std::vector<CJxNetwork*> closing;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseIdleLocked(&closing);
    for (auto& busy : m_busy) closing.push_back(busy.first);
    m_busy.clear();
  }
  for (CJxNetwork* session : closing) delete session;
}

CZoError JxNetworkPool::initNetworkPool(const CSessionPort& ports, const std::string& host,
                                        const std::string& client, unsigned long t1,
                                        unsigned long t2, unsigned long t3, unsigned long t4,
                                        unsigned long t5) {
  // Nothing recorded changes when the host is empty or the port is 0 or above 65535.
  if (host.empty() || ports.port() == 0 || ports.port() > 65535) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Bad pool address [%s] port [%lu]", host.c_str(),
                                        ports.port());
  }
  std::vector<CJxNetwork*> closing;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseIdleLocked(&closing);
    // Sessions handed out before a re-init are marked, so releaseSessionObject closes them instead
    // of keeping them idle under the new address.
    for (auto& busy : m_busy) busy.second = true;  // sessions of the old address
    m_host = host;
    m_client = client;
    m_port = ports.port();
    m_secondPort = ports.secondPort();
    m_tuning = {t1, t2, t3, t4, t5};
    m_initialized = true;
  }
  for (CJxNetwork* session : closing) delete session;
  // The service must answer now; the session stays for the first caller.
  CJxNetwork* first = nullptr;
  // If this first connect fails, m_initialized is reset, so getSessionObject refuses with EPIPE
  // until a later init succeeds; the newly recorded host and tuning stay.
  CZoError error = getSessionObject(first);
  if (error.IsError()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialized = false;
    return error.Push(FXLOC, "pool [%s:%lu]", host.c_str(), ports.port());
  }
  (void)releaseSessionObject(first);  // our own session: always taken back
  return CZoError::Success();
}

CZoError JxNetworkPool::initNetworkPool(unsigned long port, const std::string& host,
                                        const std::string& client, unsigned long t1,
                                        unsigned long t2, unsigned long t3, unsigned long t4,
                                        unsigned long t5) {
  // The single port serves as both halves of the pair.
  CZoError error = initNetworkPool(CSessionPort(port, port), host, client, t1, t2, t3, t4, t5);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError JxNetworkPool::initNetworkPool(const char* service, const std::string& host,
                                        const std::string& client, unsigned long t1,
                                        unsigned long t2, unsigned long t3, unsigned long t4,
                                        unsigned long t5) {
  if (service == nullptr || *service == '\0') {
    return FXErrorUtil::InvalidArgument(FXLOC, "No service name for a pool to [%s]", host.c_str());
  }
  JXPlatformInfo store;
  unsigned long port = 0;
  // A zero return means no port was found: a store error is passed up if there is one, otherwise
  // NotFound is returned.
  if (store.getNumber(kServicesSection, service, &port) == 0) {
    CZoError error = store.GetLastError();
    if (error.IsError()) return error.Push(FXLOC);
    return FXErrorUtil::NotFound(FXLOC, "No port known for service [%s]", service);
  }
  CZoError error = initNetworkPool(CSessionPort(port, port), host, client, t1, t2, t3, t4, t5);
  if (error.IsError()) return error.Push(FXLOC, "service [%s]", service);
  return CZoError::Success();
}

CZoError JxNetworkPool::getSessionObject(CJxNetwork*& session) {
  std::string host;
  unsigned long port = 0;
  int timeoutSec = kDefaultConnectTimeoutSec;
  // Idle sessions found dead on the way are owned here, so that every way
  // out closes them (after the pool's lock is released).
  std::vector<std::unique_ptr<CJxNetwork>> closing;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The deadline is set on the first wait only, so later wake-ups do not extend it.
    bool waited = false;
    std::chrono::steady_clock::time_point deadline;
    for (;;) {
      if (!m_initialized) {
        return FXErrorUtil::ErrorErrNo(FXLOC, EPIPE, "Session pool is not initialised");
      }
      // Idle sessions are taken from the back, most recently returned first; each one that fails
      // its probe moves to closing and the next is tried.
      while (!m_idle.empty()) {
        CJxNetwork* candidate = m_idle.back().session;
        m_idle.pop_back();
        if (candidate->Probe()) {
          m_busy.emplace(candidate, false);
          session = candidate;
          return CZoError::Success();
        }
        closing.emplace_back(candidate);
      }
      // The pool's time-out value is capped: for example, 7200 becomes 3600 seconds; 0 keeps the
      // default of 30.
      if (m_tuning[1] != 0) timeoutSec = static_cast<int>(m_tuning[1] > 3600 ? 3600 : m_tuning[1]);
      const unsigned long maxSessions = m_tuning[3] != 0 ? m_tuning[3] : kDefaultMaxSessions;
      // Connects in flight count as taken slots, so concurrent callers cannot exceed the limit.
      // With 64 sessions allowed, 63 busy and 1 connecting, the caller waits.
      if (m_busy.size() + m_connecting < maxSessions) break;
      // Full: wait for a session to come back, for the pool's own time-out.
      if (!waited) {
        waited = true;
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(timeoutSec) *
                                             static_cast<long long>(CJxNetwork::TimeoutUnitMs()));
      }
      ++m_waiting;
      // Any wake-up, signalled or spurious, loops back to recheck initialisation, idle sessions
      // and free slots.
      const std::cv_status waitedOut = m_slotFreed.wait_until(lock, deadline);
      --m_waiting;
      // After a time-out, 16 is returned only if the pool is still full; a slot or idle session
      // that freed at the last moment is still taken.
      if (waitedOut == std::cv_status::timeout && m_idle.empty() &&
          m_busy.size() + m_connecting >= maxSessions) {
        return FXErrorUtil::ErrorErrNo(FXLOC, kBusyCode, "All %lu sessions to [%s:%lu] are busy",
                                       maxSessions, m_host.c_str(), m_port);
      }
    }
    // The slot is reserved before the lock is released, so the connect below runs unlocked without
    // overfilling the pool.
    ++m_connecting;
    host = m_host;
    port = m_port;
  }
  closing.clear();  // closed before a new connection is made
  auto fresh = std::make_unique<CJxNetwork>();
  CZoError error = fresh->Connect(host, port, timeoutSec);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The reserved slot is released whether the connect succeeded or not; on failure, the signal
  // wakes one waiter to use the freed slot.
  --m_connecting;
  if (error.IsError()) {
    m_slotFreed.notify_one();
    return error.Push(FXLOC);
  }
  // From here the pool owns the session through m_busy.
  session = fresh.release();
  m_busy.emplace(session, false);
  return CZoError::Success();
}

bool JxNetworkPool::releaseSessionObject(CJxNetwork* session) {
  bool close = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_busy.find(session);
    // A pointer this pool did not hand out is neither kept nor deleted.
    if (found == m_busy.end()) return false;
    // A session is closed when it was marked by terminateAllSessions or by a re-init, or when it
    // is no longer usable.
    close = found->second || !session->IsUsable();
    // Still the caller's alone until it is in m_idle: an idle session keeps
    // no more than a small buffer.
    if (!close) {
      session->ReleaseIdleMemory();
      session->ForgetExchange();
    }
    m_busy.erase(found);
    // The return time comes from the clock hook and is used by checkConnections for the idle age.
    if (!close) m_idle.push_back({session, ZoClock::MonotonicMs()});
    // One waiter is signalled whether the session went idle or was closed, because a slot is free
    // either way.
    m_slotFreed.notify_one();
  }
  if (close) delete session;
  return true;
}

unsigned long JxNetworkPool::getCurrentBusySessionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<unsigned long>(m_busy.size());
}

// The caller holds the lock and deletes the collected sessions after releasing it.
void JxNetworkPool::CloseIdleLocked(std::vector<CJxNetwork*>* closing) {
  for (const Idle& idle : m_idle) closing->push_back(idle.session);
  m_idle.clear();
}

void JxNetworkPool::terminateAllSessions() {
  std::vector<CJxNetwork*> closing;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseIdleLocked(&closing);
    for (auto& busy : m_busy) busy.second = true;
  }
  for (CJxNetwork* session : closing) delete session;
}

void JxNetworkPool::checkConnections() {
  std::vector<CJxNetwork*> closing;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t now = ZoClock::MonotonicMs();
    // Converts the idle limit from seconds to milliseconds: 60 becomes 60000, and 0 turns the age
    // check off.
    const uint64_t idleLimitMs = static_cast<uint64_t>(m_tuning[0]) * 1000;
    std::vector<Idle> keep;
    for (const Idle& idle : m_idle) {
      const bool tooOld =
          idleLimitMs != 0 && now >= idle.sinceMs && now - idle.sinceMs > idleLimitMs;
      // A session already too old is closed without being probed.
      if (tooOld || !idle.session->Probe()) {
        closing.push_back(idle.session);
      } else {
        keep.push_back(idle);
      }
    }
    m_idle.swap(keep);
  }
  for (CJxNetwork* session : closing) delete session;
}

// Each accessor takes the lock, so it reads a value that is not being changed by an init at the
// same time.
std::array<unsigned long, 5> JxNetworkPool::tuning() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tuning;
}
unsigned long JxNetworkPool::port() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_port;
}
unsigned long JxNetworkPool::secondPort() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_secondPort;
}
std::string JxNetworkPool::host() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_host;
}
std::string JxNetworkPool::client() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_client;
}
bool JxNetworkPool::initialized() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_initialized;
}
size_t JxNetworkPool::openSessionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_idle.size() + m_busy.size();
}
size_t JxNetworkPool::waitingCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting;
}
