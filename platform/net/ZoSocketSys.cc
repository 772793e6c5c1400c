// The real socket calls behind ZoSocketSys, and the process-wide hook.
#include "platform/net/ZoSocketSys.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Calls each POSIX function of the same lowercase name and returns its result unchanged, so errno
// and EAI_ codes reach the caller as the system set them.
class PosixSocketApi final : public ZoSocketApi {
 public:
  int Socket(int domain, int type, int protocol) override {
    return ::socket(domain, type, protocol);
  }
  int Connect(int fd, const sockaddr* address, socklen_t length) override {
    return ::connect(fd, address, length);
  }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    return ::poll(fds, count, timeoutMs);
  }
  ssize_t Send(int fd, const void* buffer, size_t count, int flags) override {
    return ::send(fd, buffer, count, flags);
  }
  ssize_t Recv(int fd, void* buffer, size_t count, int flags) override {
    return ::recv(fd, buffer, count, flags);
  }
  int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) override {
    return ::setsockopt(fd, level, name, value, length);
  }
  int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) override {
    return ::getsockopt(fd, level, name, value, length);
  }
  int Shutdown(int fd, int how) override { return ::shutdown(fd, how); }
  int Close(int fd) override { return ::close(fd); }
  int Fcntl(int fd, int command, int argument) override { return ::fcntl(fd, command, argument); }
  int GetAddrInfo(const char* host, const char* service, const addrinfo* hints,
                  addrinfo** result) override {
    return ::getaddrinfo(host, service, hints, result);
  }
  void FreeAddrInfo(addrinfo* list) override { ::freeaddrinfo(list); }
};

// One process-wide instance; both Default and the initial value of g_current point at it.
PosixSocketApi g_posix;

}  // namespace

namespace ZoSocketSys {

namespace internal {
// Initialised from an address constant, so the atomic holds the real calls before any dynamic
// initialisation could read it.
std::atomic<ZoSocketApi*> g_current{&g_posix};
}  // namespace internal

ZoSocketApi* Default() { return &g_posix; }

ZoSocketApi* Install(ZoSocketApi* api) {
  // Null maps back to the real calls, so Current never yields null; the swap returns the previous
  // API for the caller to reinstall.
  return internal::g_current.exchange(api != nullptr ? api : &g_posix, std::memory_order_acq_rel);
}

}  // namespace ZoSocketSys
