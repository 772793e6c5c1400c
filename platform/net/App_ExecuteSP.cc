/*
 * Runs one stored-procedure call on the central server per invocation. It reads host, port and
 * time-outs from the settings store, resolves the host and tries each address with a non-blocking
 * connect under one shared connect deadline. It then sends one request frame and reads a
 * fixed-size header and the announced text under a second deadline that starts once connected.
 * ScopedSocket owns the descriptor, so every early return closes it. Errors are built at the
 * lowest failing step, and each caller above pushes its own location onto them.
 */
#include "platform/net/App_ExecuteSP.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/base/FXErrorUtil.h"
#include "platform/log/EvDebug.h"
#include "platform/net/CentralServerFormat.h"
#include "platform/net/ZoSocketIo.h"
#include "platform/net/ZoSocketSys.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {

using SteadyClock = ZoSocketIo::SteadyClock;

// The time-outs start at the class defaults; ReadEndpoint rejects a stored value of 0 but keeps
// these when a key is absent.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
  unsigned long connectTimeoutMs = App_ExecuteSP::kDefaultConnectTimeoutMs;
  unsigned long readTimeoutMs = App_ExecuteSP::kDefaultReadTimeoutMs;

  std::string Name() const { return host + ":" + std::to_string(port); }
};

// Closes its descriptor on every path.
class ScopedSocket {
 public:
  ScopedSocket() = default;
  // Reset(-1) closes whatever descriptor is still held, so a failed or finished exchange never
  // leaks it.
  ~ScopedSocket() { Reset(-1); }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;

  int fd() const { return m_fd; }
  // Closes the old descriptor before taking the new one; passing -1 only closes.
  void Reset(int fd) {
    if (m_fd >= 0) (void)ZoSocketSys::Close(m_fd);  // nothing was written that a close could lose
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

// An absolute point in time, taken once per phase, so retries and partial sends or reads all draw
// on the same budget instead of each getting the full time-out.
SteadyClock::time_point DeadlineAfter(unsigned long timeoutMs) {
  return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

// Builds a message such as "Cannot connect to central server h:7000" carrying the errno `code`.
CZoError ErrnoError(const FXCodeLocation& location, int code, const char* what,
                    const Endpoint& endpoint) {
  return FXErrorUtil::FromErrno(location, code, "%s central server %s", what,
                                endpoint.Name().c_str());
}

// Waits until `fd` is ready for `events` or the deadline passes.
CZoError WaitReady(int fd, short events, SteadyClock::time_point deadline, const char* what,
                   const Endpoint& endpoint) {
  const ZoSocketIo::Outcome outcome = ZoSocketIo::WaitReady(fd, events, deadline);
  if (outcome.Ok()) return CZoError::Success();
  return ErrnoError(FXLOC, outcome.error, what, endpoint);
}

// A store error outranks `found`: when GetLastError reports one, the call fails with the key
// named, whatever getNumber returned.
CZoError ReadNumber(JXPlatformInfo& store, const char* key, unsigned long* value, bool* found) {
  *found = store.getNumber(App_ExecuteSP::kSection, key, value) != 0;
  CZoError error = store.GetLastError();
  if (error.IsError()) return error.Push(FXLOC, "central-server setting [%s]", key);
  return CZoError::Success();
}

// The host must be present and non-empty; a store error is returned as is, otherwise the setting
// is called missing.
CZoError ReadEndpoint(Endpoint* endpoint) {
  JXPlatformInfo store;
  if (store.getString(App_ExecuteSP::kSection, App_ExecuteSP::kHostKey, &endpoint->host) == 0 ||
      endpoint->host.empty()) {
    CZoError error = store.GetLastError();
    if (error.IsError()) return error.Push(FXLOC);
    return FXErrorUtil::InvalidArgument(FXLOC, "No central server host in [%s] [%s]",
                                        App_ExecuteSP::kSection, App_ExecuteSP::kHostKey);
  }
  unsigned long port = 0;
  bool found = false;
  CZoError error = ReadNumber(store, App_ExecuteSP::kPortKey, &port, &found);
  if (error.IsError()) return error.Push(FXLOC);
  if (!found) {
    return FXErrorUtil::InvalidArgument(FXLOC, "No central server port in [%s] [%s]",
                                        App_ExecuteSP::kSection, App_ExecuteSP::kPortKey);
  }
  // Checked before narrowing to uint16_t, so 70000 is refused instead of wrapping to 4464.
  if (port == 0 || port > 65535) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Central server port %lu is out of range", port);
  }
  endpoint->port = static_cast<uint16_t>(port);

  // Both time-out keys go through one loop; a value of 0 is refused only when the key was found.
  const struct {
    const char* key;
    unsigned long* value;
  } timeouts[] = {{App_ExecuteSP::kConnectTimeoutKey, &endpoint->connectTimeoutMs},
                  {App_ExecuteSP::kReadTimeoutKey, &endpoint->readTimeoutMs}};
  for (const auto& timeout : timeouts) {
    error = ReadNumber(store, timeout.key, timeout.value, &found);
    if (error.IsError()) return error.Push(FXLOC);
    if (found && *timeout.value == 0) {
      return FXErrorUtil::InvalidArgument(FXLOC, "Central server time-out [%s] is 0", timeout.key);
    }
  }
  return CZoError::Success();
}

// Non-blocking connect to one address within the deadline.
CZoError ConnectOne(const addrinfo& address, SteadyClock::time_point deadline,
                    const Endpoint& endpoint, ScopedSocket* socket) {
  // Reset closes the socket of any earlier address attempt. SOCK_NONBLOCK makes connect return at
  // once, so the wait is bounded by the deadline rather than the kernel's own connect time-out.
  socket->Reset(ZoSocketSys::Socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (socket->fd() < 0) return ErrnoError(FXLOC, errno, "Cannot open a socket to", endpoint);
  if (ZoSocketSys::Connect(socket->fd(), address.ai_addr, address.ai_addrlen) == 0) {
    return CZoError::Success();
  }
  // EINTR is handled like EINPROGRESS: the connect continues in the background, so the code waits
  // for writability.
  if (errno != EINPROGRESS && errno != EINTR) {
    return ErrnoError(FXLOC, errno, "Cannot connect to", endpoint);
  }
  CZoError error = WaitReady(socket->fd(), POLLOUT, deadline, "Timed out connecting to", endpoint);
  if (error.IsError()) return error.Push(FXLOC);
  // Writability only says the connect finished; whether it succeeded is read from SO_ERROR.
  int socketError = 0;
  socklen_t length = sizeof(socketError);
  if (ZoSocketSys::GetSockOpt(socket->fd(), SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
    return ErrnoError(FXLOC, errno, "Cannot connect to", endpoint);
  }
  if (socketError != 0) return ErrnoError(FXLOC, socketError, "Cannot connect to", endpoint);
  return CZoError::Success();
}

// All addresses share one deadline, so a slow first address leaves less time for the later ones.
// When every address fails, only the last address's error is reported.
CZoError Connect(const Endpoint& endpoint, ScopedSocket* socket) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const std::string portText = std::to_string(endpoint.port);
  const int resolved =
      ZoSocketSys::GetAddrInfo(endpoint.host.c_str(), portText.c_str(), &hints, &addresses);
  if (resolved != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EHOSTUNREACH, "Cannot resolve central server %s: %s",
                                   endpoint.Name().c_str(), ::gai_strerror(resolved));
  }
  const SteadyClock::time_point deadline = DeadlineAfter(endpoint.connectTimeoutMs);
  CZoError error;
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    error = ConnectOne(*address, deadline, endpoint, socket);
    if (!error.IsError()) break;
    socket->Reset(-1);
  }
  ZoSocketSys::FreeAddrInfo(addresses);
  if (error.IsError()) return error.Push(FXLOC);
  // Reached when getaddrinfo returned no address: the loop never ran, `error` is still success and
  // the socket is still -1.
  if (socket->fd() < 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EHOSTUNREACH, "No address for central server %s",
                                   endpoint.Name().c_str());
  }
  // The request goes out in one write; waiting for an acknowledgement of a
  // partial segment would only add latency.
  const int on = 1;
  (void)ZoSocketSys::SetSockOpt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &on,
                                sizeof(on));  // speed only
  return CZoError::Success();
}

// A time-out gets an extra location pushed onto the errno error; any other failure is reported
// with its errno as is.
CZoError SendAll(int fd, const std::string& bytes, SteadyClock::time_point deadline,
                 const Endpoint& endpoint) {
  const ZoSocketIo::Outcome outcome = ZoSocketIo::SendAll(fd, bytes.data(), bytes.size(), deadline);
  if (outcome.Ok()) return CZoError::Success();
  if (outcome.WaitEnded()) {
    return ErrnoError(FXLOC, outcome.error, "Timed out sending to", endpoint).Push(FXLOC);
  }
  return ErrnoError(FXLOC, outcome.error, "Cannot send to", endpoint);
}

// The error of a receive that did not get all `size` bytes; `what` names the
// part of the answer for the message.
CZoError ReceiveError(const ZoSocketIo::Outcome& outcome, size_t size, const char* what,
                      const Endpoint& endpoint) {
  // Success passes through, so this can wrap any receive outcome. A peer close becomes ECONNRESET
  // with counts, for example "after 3 of 16 bytes of the answer header".
  if (outcome.Ok()) return CZoError::Success();
  if (outcome.stop == ZoSocketIo::Stop::kClosed) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, ECONNRESET,
        "Central server %s closed the connection after %zu of %zu bytes of the answer %s",
        endpoint.Name().c_str(), outcome.moved, size, what);
  }
  if (outcome.WaitEnded()) {
    return ErrnoError(FXLOC, outcome.error, "Timed out waiting for the answer of", endpoint)
        .Push(FXLOC);
  }
  return ErrnoError(FXLOC, outcome.error, "Cannot receive from", endpoint);
}

CZoError ReceiveExactly(int fd, char* buffer, size_t size, SteadyClock::time_point deadline,
                        const char* what, const Endpoint& endpoint) {
  return ReceiveError(ZoSocketIo::ReceiveExactly(fd, buffer, size, deadline), size, what, endpoint);
}

// The read deadline starts after the connection is made and covers the send, the header and the
// text together.
CZoError Exchange(uint64_t tag, const std::string& request, std::string* answer,
                  const Endpoint& endpoint) {
  ScopedSocket socket;
  CZoError error = Connect(endpoint, &socket);
  if (error.IsError()) return error.Push(FXLOC);

  const SteadyClock::time_point deadline = DeadlineAfter(endpoint.readTimeoutMs);
  const std::string frame =
      CentralServerFormat::EncodeFrame(CentralServerFormat::kKindRequest, tag, 0, request);
  error = SendAll(socket.fd(), frame, deadline, endpoint);
  if (error.IsError()) return error.Push(FXLOC);

  unsigned char headerBytes[CentralServerFormat::kHeaderBytes];
  error = ReceiveExactly(socket.fd(), reinterpret_cast<char*>(headerBytes), sizeof(headerBytes),
                         deadline, "header", endpoint);
  if (error.IsError()) return error.Push(FXLOC);
  CentralServerFormat::FrameHeader header;
  const char* why = "";
  if (!CentralServerFormat::DecodeHeader(headerBytes, &header, &why)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EPROTO, "Malformed answer from central server %s: %s",
                                   endpoint.Name().c_str(), why);
  }
  // Kind and tag are checked before any text is read, so a frame meant for another procedure is
  // refused without reading its text.
  if (header.kind != CentralServerFormat::kKindAnswer) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EPROTO,
                                   "Malformed answer from central server %s: frame kind %u",
                                   endpoint.Name().c_str(), static_cast<unsigned>(header.kind));
  }
  if (header.tag != tag) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, EPROTO, "Central server %s answered procedure 0x%llx instead of 0x%llx",
        endpoint.Name().c_str(), static_cast<unsigned long long>(header.tag),
        static_cast<unsigned long long>(tag));
  }
  // The text grows as it arrives: a header that announces much and sends
  // little costs little while the read waits.
  std::string text;
  error = ReceiveError(ZoSocketIo::ReceiveGrowing(socket.fd(), text, header.length, deadline),
                       header.length, "text", endpoint);
  if (error.IsError()) return error.Push(FXLOC);
  // The status is looked at only after the whole text has arrived, so a short text reports as a
  // receive error even under a bad status. `answer` is assigned only on full success and stays
  // untouched otherwise.
  if (header.status != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EREMOTEIO, "Central server %s answered status %d",
                                   endpoint.Name().c_str(), static_cast<int>(header.status));
  }
  *answer = std::move(text);
  return CZoError::Success();
}

}  // namespace

// The null answer and the request size are checked before the settings are read, so a bad argument
// costs neither a settings read nor a connection. The endpoint is read again on every call, so a
// changed setting applies to the next call.
CZoError App_ExecuteSP::ExecuteStoredProcedure(uint64_t tag, const std::string& request,
                                               std::string* answer) {
  if (answer == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Stored procedure 0x%llx without an answer string",
                                        static_cast<unsigned long long>(tag));
  }
  if (request.size() > CentralServerFormat::kMaxXmlBytes) {
    return FXErrorUtil::InvalidArgument(
        FXLOC, "Request of stored procedure 0x%llx has %zu bytes, over %u",
        static_cast<unsigned long long>(tag), request.size(), CentralServerFormat::kMaxXmlBytes);
  }
  Endpoint endpoint;
  CZoError error = ReadEndpoint(&endpoint);
  if (error.IsError()) return error.Push(FXLOC);
  error = Exchange(tag, request, answer, endpoint);
  if (error.IsError())
    return error.Push(FXLOC, "procedure 0x%llx", static_cast<unsigned long long>(tag));
  return CZoError::Success();
}

int App_ExecuteSP::executeStoredProcedure(uint64_t tag, const std::string& request,
                                          std::string& answer, void* /*context*/) {
  // Overwritten on every call, success included, so GetLastError always describes the latest call.
  m_lastError = ExecuteStoredProcedure(tag, request, &answer);
  if (!m_lastError.IsError()) return 0;
  // Only the tag and the error text are logged; the request and answer are never passed to the
  // logger.
  EvDebug logger;
  logger.Error("App_ExecuteSP::executeStoredProcedure", "Stored procedure 0x%llx failed: %s",
               static_cast<unsigned long long>(tag), m_lastError.AsString().c_str());
  return -1;
}
