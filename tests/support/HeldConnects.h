// HeldConnects: a socket seam (ZoSocketSys) that holds every IPv4 connect
// to a port outside an allowed set until the test lets go, or for the
// tests' event bound at most, so that a caller stuck behind a held connect
// ends in any case. Tests
// use it to show that a connect that hangs holds up nobody else.
//
// Thread contract: safe for concurrent access. Install it (InstalledSockets)
// for a scope; it must outlive every thread that may call through it (the
// fakes' serving threads included).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/net/ZoSocketSys.h"
#include "tests/support/WaitFor.h"

namespace idxtest {

class HeldConnects : public ZoSocketApiWrapper {
 public:
  HeldConnects() : ZoSocketApiWrapper(ZoSocketSys::Default()) {}
  // Connects to `port` go through at once.
  void Allow(uint16_t port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allowed.insert(port);
  }
  int Connect(int fd, const sockaddr* address, socklen_t length) override {
    if (address->sa_family == AF_INET) {
      const auto* inet = reinterpret_cast<const sockaddr_in*>(address);
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_allowed.count(ntohs(inet->sin_port)) == 0) {
        ++m_held;
        m_changed.notify_all();
        m_changed.wait_for(lock, kEventBound, [this] { return m_letGo || m_passes > 0; });
        if (!m_letGo && m_passes > 0) --m_passes;
      }
    }
    return ZoSocketApiWrapper::Connect(fd, address, length);
  }
  // Waits (the tests' event bound at most) until `count` connects in all
  // have been held.
  bool WaitHeld(int count = 1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kEventBound, [this, count] { return m_held >= count; });
  }
  // Lets one held connect (or the next one) go through.
  void LetOneGo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_passes;
    m_changed.notify_all();
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_letGo = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<uint16_t> m_allowed;
  int m_held = 0;
  int m_passes = 0;
  bool m_letGo = false;
};

// Installs a socket API for its own lifetime; the previous one comes back on
// every way out of the scope.
class InstalledSockets {
 public:
  explicit InstalledSockets(ZoSocketApi* api) : m_previous(ZoSocketSys::Install(api)) {}
  ~InstalledSockets() { ZoSocketSys::Install(m_previous); }
  InstalledSockets(const InstalledSockets&) = delete;
  InstalledSockets& operator=(const InstalledSockets&) = delete;

 private:
  ZoSocketApi* m_previous;
};

}  // namespace idxtest
