// HeldConnects: a socket seam (ZoSocketSys) that holds every IPv4 connect
// to a port outside an allowed set until the test lets go, or for 5 s at
// most, so that a caller stuck behind a held connect ends in any case. Tests
// use it to show that a connect that hangs holds up nobody else.
//
// Thread contract: safe for concurrent access. Install it with
// ZoSocketSys::Install and put the previous API back before it goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "platform/net/ZoSocketSys.h"

namespace idxtest {

class HeldConnects : public ZoSocketApiWrapper {
 public:
  explicit HeldConnects(std::set<uint16_t> allowed)
      : ZoSocketApiWrapper(ZoSocketSys::Default()), m_allowed(std::move(allowed)) {}
  int Connect(int fd, const sockaddr* address, socklen_t length) override {
    const auto* inet = reinterpret_cast<const sockaddr_in*>(address);
    if (address->sa_family == AF_INET && m_allowed.count(ntohs(inet->sin_port)) == 0) {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_held;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_letGo; });
    }
    return ZoSocketApiWrapper::Connect(fd, address, length);
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held > 0; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_letGo = true;
    m_changed.notify_all();
  }

 private:
  const std::set<uint16_t> m_allowed;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_held = 0;
  bool m_letGo = false;
};

}  // namespace idxtest
