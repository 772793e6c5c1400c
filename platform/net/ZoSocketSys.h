// ZoSocketSys: the one seam between the platform layer and the network.
//
// Every socket call of platform/ (the central-server transport today, the
// sessions to index servers and launchers to come) goes through the
// ZoSocketApi installed process-wide, the same shape as the file-system seam
// (platform/file/ZoFileSys.h): a test installs a ZoSocketApiWrapper that
// fails, shortens or delays one call and forwards the rest to the real
// sockets. Outside a test the extra cost is one atomic load and one virtual
// call per call.
//
// The calls behave like the POSIX calls of the same name: -1 with errno set
// on failure (GetAddrInfo returns its EAI_ code). EINTR and EAGAIN reach the
// caller as the kernel gives them.
//
// Internal to platform/ and not installed.
//
// Thread contract: the calls are safe for concurrent access. Install() is
// meant for test set-up: the installed object is borrowed and must outlive
// its installation and every call in flight through it.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

class ZoSocketApi {
 public:
  ZoSocketApi() = default;
  virtual ~ZoSocketApi() = default;
  ZoSocketApi(const ZoSocketApi&) = delete;
  ZoSocketApi& operator=(const ZoSocketApi&) = delete;

  virtual int Socket(int domain, int type, int protocol) = 0;
  virtual int Connect(int fd, const sockaddr* address, socklen_t length) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  virtual ssize_t Send(int fd, const void* buffer, size_t count, int flags) = 0;
  virtual ssize_t Recv(int fd, void* buffer, size_t count, int flags) = 0;
  virtual int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) = 0;
  virtual int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) = 0;
  virtual int Shutdown(int fd, int how) = 0;
  virtual int Close(int fd) = 0;
  // fcntl with an integer argument (F_GETFL, F_SETFL).
  virtual int Fcntl(int fd, int command, int argument) = 0;
  // getaddrinfo: 0, or an EAI_ code (gai_strerror names it).
  virtual int GetAddrInfo(const char* host, const char* service, const addrinfo* hints,
                          addrinfo** result) = 0;
  // Frees what GetAddrInfo of the same object gave.
  virtual void FreeAddrInfo(addrinfo* list) = 0;
};

// Forwards every call to another socket API (borrowed; it must outlive the
// wrapper). A test derives from it and overrides the calls it changes.
class ZoSocketApiWrapper : public ZoSocketApi {
 public:
  explicit ZoSocketApiWrapper(ZoSocketApi* target) : m_target(target) {}
  ZoSocketApi* target() const { return m_target; }

  int Socket(int d, int t, int p) override { return m_target->Socket(d, t, p); }
  int Connect(int fd, const sockaddr* a, socklen_t l) override {
    return m_target->Connect(fd, a, l);
  }
  int Poll(pollfd* f, nfds_t c, int t) override { return m_target->Poll(f, c, t); }
  ssize_t Send(int fd, const void* b, size_t c, int f) override {
    return m_target->Send(fd, b, c, f);
  }
  ssize_t Recv(int fd, void* b, size_t c, int f) override { return m_target->Recv(fd, b, c, f); }
  int SetSockOpt(int fd, int l, int n, const void* v, socklen_t s) override {
    return m_target->SetSockOpt(fd, l, n, v, s);
  }
  int GetSockOpt(int fd, int l, int n, void* v, socklen_t* s) override {
    return m_target->GetSockOpt(fd, l, n, v, s);
  }
  int Shutdown(int fd, int h) override { return m_target->Shutdown(fd, h); }
  int Close(int fd) override { return m_target->Close(fd); }
  int Fcntl(int fd, int c, int a) override { return m_target->Fcntl(fd, c, a); }
  int GetAddrInfo(const char* h, const char* s, const addrinfo* i, addrinfo** r) override {
    return m_target->GetAddrInfo(h, s, i, r);
  }
  void FreeAddrInfo(addrinfo* list) override { m_target->FreeAddrInfo(list); }

 private:
  ZoSocketApi* m_target;
};

namespace ZoSocketSys {

// The real socket calls.
ZoSocketApi* Default();

namespace internal {
extern std::atomic<ZoSocketApi*> g_current;
}  // namespace internal

// The installed socket API (the default unless a test installed one).
inline ZoSocketApi* Current() { return internal::g_current.load(std::memory_order_acquire); }

// Installs `api` process-wide (null restores the default) and returns the one
// it replaces, for the caller to put back.
ZoSocketApi* Install(ZoSocketApi* api);

inline int Socket(int domain, int type, int protocol) {
  return Current()->Socket(domain, type, protocol);
}
inline int Connect(int fd, const sockaddr* address, socklen_t length) {
  return Current()->Connect(fd, address, length);
}
inline int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  return Current()->Poll(fds, count, timeoutMs);
}
inline ssize_t Send(int fd, const void* buffer, size_t count, int flags) {
  return Current()->Send(fd, buffer, count, flags);
}
inline ssize_t Recv(int fd, void* buffer, size_t count, int flags) {
  return Current()->Recv(fd, buffer, count, flags);
}
inline int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
  return Current()->SetSockOpt(fd, level, name, value, length);
}
inline int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) {
  return Current()->GetSockOpt(fd, level, name, value, length);
}
inline int Shutdown(int fd, int how) { return Current()->Shutdown(fd, how); }
inline int Close(int fd) { return Current()->Close(fd); }
inline int Fcntl(int fd, int command, int argument) {
  return Current()->Fcntl(fd, command, argument);
}
inline int GetAddrInfo(const char* host, const char* service, const addrinfo* hints,
                       addrinfo** result) {
  return Current()->GetAddrInfo(host, service, hints, result);
}
inline void FreeAddrInfo(addrinfo* list) { Current()->FreeAddrInfo(list); }

}  // namespace ZoSocketSys
