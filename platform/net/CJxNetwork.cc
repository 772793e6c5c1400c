#include "platform/net/CJxNetwork.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNMessageBase.h"
#include "platform/msg/CNMessageCodec.h"
#include "platform/net/HostNames.h"
#include "platform/net/JXOnDemandSvcClient.h"
#include "platform/net/JxNetworkFormat.h"
#include "platform/net/ZoSocketIo.h"
#include "platform/net/ZoSocketSys.h"

namespace {

using SteadyClock = ZoSocketIo::SteadyClock;

static_assert(CJxNetwork::kPeerRefusedCode == EREMOTEIO, "a refusal is EREMOTEIO");

std::atomic<unsigned long> g_unitMs{1000};
std::atomic<uint64_t> g_droppedAnswers{0};

SteadyClock::time_point DeadlineAfter(int timeoutSec) {
  const long long seconds = timeoutSec > 0 ? timeoutSec : CJxNetwork::kDefaultTimeoutSec;
  return SteadyClock::now() +
         std::chrono::milliseconds(seconds * static_cast<long long>(g_unitMs.load()));
}

// The loops are shared (ZoSocketIo); the wording of their errors is this
// session's own.
CZoError WaitError(const ZoSocketIo::Outcome& outcome, const char* what, const std::string& peer) {
  if (outcome.stop == ZoSocketIo::Stop::kTimedOut) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ETIMEDOUT, "Timed out %s %s", what, peer.c_str());
  }
  return FXErrorUtil::FromErrno(FXLOC, outcome.error, "Cannot wait for %s", peer.c_str());
}

CZoError WaitReady(int fd, short events, SteadyClock::time_point deadline, const char* what,
                   const std::string& peer) {
  const ZoSocketIo::Outcome outcome = ZoSocketIo::WaitReady(fd, events, deadline);
  if (outcome.Ok()) return CZoError::Success();
  return WaitError(outcome, what, peer);
}

CZoError ReceiveError(const ZoSocketIo::Outcome& outcome, size_t size, const std::string& peer) {
  if (outcome.Ok()) return CZoError::Success();
  if (outcome.stop == ZoSocketIo::Stop::kClosed) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ECONNRESET,
                                   "%s closed the connection after %zu of %zu bytes", peer.c_str(),
                                   outcome.moved, size);
  }
  if (outcome.WaitEnded()) return WaitError(outcome, "waiting for", peer).Push(FXLOC);
  return FXErrorUtil::FromErrno(FXLOC, outcome.error, "Cannot receive from %s", peer.c_str());
}

CZoError ReceiveExactly(int fd, char* buffer, size_t size, SteadyClock::time_point deadline,
                        const std::string& peer) {
  return ReceiveError(ZoSocketIo::ReceiveExactly(fd, buffer, size, deadline), size, peer);
}

CZoError ConnectOne(const addrinfo& address, SteadyClock::time_point deadline,
                    const std::string& peer, int* fdOut) {
  const int fd = ZoSocketSys::Socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0)
    return FXErrorUtil::FromErrno(FXLOC, errno, "Cannot open a socket to %s", peer.c_str());
  CZoError error;
  if (ZoSocketSys::Connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      error = FXErrorUtil::FromErrno(FXLOC, errno, "Cannot connect to %s", peer.c_str());
    } else {
      error = WaitReady(fd, POLLOUT, deadline, "connecting to", peer);
      if (!error.IsError()) {
        int socketError = 0;
        socklen_t length = sizeof(socketError);
        if (ZoSocketSys::GetSockOpt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
          socketError = errno;
        }
        if (socketError != 0) {
          error = FXErrorUtil::FromErrno(FXLOC, socketError, "Cannot connect to %s", peer.c_str());
        }
      }
    }
  }
  if (error.IsError()) {
    (void)ZoSocketSys::Close(fd);  // never connected: nothing to lose
    return error;
  }
  *fdOut = fd;
  return CZoError::Success();
}

}  // namespace

CJxNetwork::~CJxNetwork() { Reset(); }

void CJxNetwork::Reset() {
  if (m_fd >= 0) (void)ZoSocketSys::Close(m_fd);  // the session is dropped whole
  m_fd = -1;
  m_broken = false;
  m_peer.clear();
  m_remoteClient.clear();
  m_answersRequests = false;
  m_requestCount = 0;
  ForgetExchange();
}

void CJxNetwork::ForgetExchange() {
  m_firstInFlight = 0;
  m_lastRequest = 0;
  m_pendingRequest = 0;
}

void CJxNetwork::ReleaseIdleMemory() {
  if (m_buffer.capacity() > kIdleBufferBytes) std::string().swap(m_buffer);
}

size_t CJxNetwork::BufferCapacity() const { return m_buffer.capacity(); }

CZoError CJxNetwork::Init() {
  Reset();
  return CZoError::Success();
}

void CJxNetwork::SetTimeoutUnitMs(unsigned long milliseconds) {
  g_unitMs.store(milliseconds == 0 ? 1000 : milliseconds);
}

unsigned long CJxNetwork::TimeoutUnitMs() { return g_unitMs.load(); }

std::string CJxNetwork::GetConnectionStr() const {
  return m_fd >= 0 ? m_peer : std::string("not connected");
}

CZoError CJxNetwork::Connect(const std::string& host, unsigned long port, int timeoutSec) {
  Reset();
  if (host.empty() || port == 0 || port > 65535) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Cannot connect to [%s] port [%lu]", host.c_str(),
                                        port);
  }
  std::string address = host;
  std::string demangledHost, client;
  int a = 0, b = 0;
  if (DemangleHostName(host, demangledHost, client, a, b) && !demangledHost.empty()) {
    address = demangledHost;
  }
  const std::string peer = address + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const std::string portText = std::to_string(port);
  const int resolved =
      ZoSocketSys::GetAddrInfo(address.c_str(), portText.c_str(), &hints, &addresses);
  if (resolved != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EHOSTUNREACH, "Cannot resolve %s: %s", peer.c_str(),
                                   ::gai_strerror(resolved));
  }
  const SteadyClock::time_point deadline = DeadlineAfter(timeoutSec);
  CZoError error = FXErrorUtil::ErrorErrNo(FXLOC, EHOSTUNREACH, "No address for %s", peer.c_str());
  int fd = -1;
  for (const addrinfo* entry = addresses; entry != nullptr; entry = entry->ai_next) {
    error = ConnectOne(*entry, deadline, peer, &fd);
    if (!error.IsError()) break;
  }
  ZoSocketSys::FreeAddrInfo(addresses);
  if (error.IsError()) return error.Push(FXLOC);
  // Frames go out in one write each; waiting for acknowledgements of partial
  // segments would only add latency.
  const int on = 1;
  (void)ZoSocketSys::SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));  // speed only
  m_fd = fd;
  m_broken = false;
  m_peer = peer;
  return CZoError::Success();
}

CZoError CJxNetwork::Adopt(int fd, const std::string& peerName) {
  Reset();
  m_fd = fd;
  m_peer = peerName;
  m_answersRequests = true;  // the peer connected: it asks, this side answers
  // The time-outs are waits in poll: on a blocking socket a receive would
  // sit in recv for ever, so the socket is made non-blocking, or refused.
  const int flags = ZoSocketSys::Fcntl(fd, F_GETFL, 0);
  if (flags < 0 ||
      ((flags & O_NONBLOCK) == 0 && ZoSocketSys::Fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
    return Broken(FXErrorUtil::FromErrno(FXLOC, errno, "Cannot make the socket of %s non-blocking",
                                         peerName.c_str()));
  }
  const int on = 1;
  (void)ZoSocketSys::SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));  // speed only
  return CZoError::Success();
}

CZoError CJxNetwork::Broken(CZoError error) {
  m_broken = true;
  return error;
}

bool CJxNetwork::Probe() {
  if (!IsUsable()) return false;
  pollfd entry{m_fd, POLLIN, 0};
  const int ready = ZoSocketSys::Poll(&entry, 1, 0);
  if (ready == 0) return true;
  // Readable while idle: either the peer closed or it sent something nobody
  // asked for; both make the session unfit to reuse.
  m_broken = true;
  return false;
}

CZoError CJxNetwork::SendFrame(uint16_t kind, uint64_t messageType, const std::string& payload,
                               int timeoutSec) {
  return SendParts(kind, messageType, nullptr, 0, payload.data(), payload.size(), timeoutSec);
}

CZoError CJxNetwork::SendParts(uint16_t kind, uint64_t messageType, const char* prefix,
                               size_t prefixSize, const char* body, size_t bodySize,
                               int timeoutSec) {
  if (!IsUsable()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EPIPE, "Session %s is %s", GetConnectionStr().c_str(),
                                   m_fd < 0 ? "not connected" : "broken");
  }
  const size_t total = prefixSize + bodySize;
  if (total > JxNetworkFormat::kMaxPayload || prefixSize > 16) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Frame of %zu bytes is over the limit of %u", total,
                                        JxNetworkFormat::kMaxPayload);
  }
  JxNetworkFormat::FrameHeader header;
  header.kind = kind;
  header.messageType = messageType;
  header.length = static_cast<uint32_t>(total);
  if (m_pendingRequest != 0) {
    // The one answer to the request received last; later frames are numbered
    // again, so a second answer can never pass for the answer to a later one.
    header.flags = JxNetworkFormat::kFlagAnswer;
    header.request = m_pendingRequest;
    m_pendingRequest = 0;
  } else {
    if (++m_requestCount == 0) m_requestCount = 1;  // 0 is never a request's number
    header.request = m_requestCount;
    if (m_lastRequest == 0) m_firstInFlight = m_requestCount;
    m_lastRequest = m_requestCount;
  }
  // The header (and a short prefix) go out first with MSG_MORE, the body
  // after it: the kernel joins them, and the body is never copied.
  char head[JxNetworkFormat::kHeaderBytes + 16];
  JxNetworkFormat::EncodeHeader(header, reinterpret_cast<unsigned char*>(head));
  if (prefixSize > 0) std::memcpy(head + JxNetworkFormat::kHeaderBytes, prefix, prefixSize);
  const SteadyClock::time_point deadline = DeadlineAfter(timeoutSec);
  CZoError error = SendWatching(head, JxNetworkFormat::kHeaderBytes + prefixSize, deadline,
                                bodySize > 0 ? MSG_MORE : 0);
  if (!error.IsError() && bodySize > 0) error = SendWatching(body, bodySize, deadline, 0);
  if (error.IsError()) return Broken(error.Push(FXLOC));
  return CZoError::Success();
}

CZoError CJxNetwork::SendWatching(const char* data, size_t size, SteadyClock::time_point deadline,
                                  int flags) {
  // Only a side that awaits an answer can be refused; it watches for a
  // refusal while the peer takes no more bytes (a receiver that refused a
  // pipelined request and stopped reading), and when the peer went away.
  bool watch = m_lastRequest != 0;
  bool lookAtInput = true;
  for (size_t sent = 0;;) {
    const ZoSocketIo::Outcome part = ZoSocketIo::SendAll(
        m_fd, data + sent, size - sent, watch ? SteadyClock::now() : deadline, flags);
    sent += part.moved;
    if (part.Ok()) return CZoError::Success();
    CZoError refusal;
    if (part.stop == ZoSocketIo::Stop::kTimedOut && watch) {
      // Full: wait for room, or for a frame of the peer, within the deadline.
      // While a frame is still coming in, its rest is looked for every few
      // milliseconds rather than at every byte.
      const int waitMs = ZoSocketIo::RemainingMs(deadline);
      if (waitMs == 0) {
        return FXErrorUtil::ErrorErrNo(FXLOC, ETIMEDOUT, "Timed out sending to %s", m_peer.c_str());
      }
      pollfd entry{m_fd, static_cast<short>(POLLOUT | (lookAtInput ? POLLIN : 0)), 0};
      const int ready = ZoSocketSys::Poll(&entry, 1, lookAtInput ? waitMs : std::min(waitMs, 10));
      if (ready < 0 && errno != EINTR) {
        return FXErrorUtil::FromErrno(FXLOC, errno, "Cannot wait for %s", m_peer.c_str());
      }
      lookAtInput = true;
      if (ready > 0 && (entry.revents & POLLOUT) == 0 && (entry.revents & POLLIN) != 0) {
        switch (TakeWaitingRefusal(refusal)) {
          case Waiting::kRefusal:
            return refusal;
          case Waiting::kNothing:
            break;
          case Waiting::kIncomplete:
            lookAtInput = false;
            break;
          case Waiting::kOther:
            watch = false;  // it waits for the next receive: just send
            break;
        }
      }
      continue;
    }
    if (part.stop == ZoSocketIo::Stop::kFailed &&
        TakeWaitingRefusal(refusal) == Waiting::kRefusal) {
      return refusal;
    }
    if (part.WaitEnded()) return WaitError(part, "sending to", m_peer).Push(FXLOC);
    return FXErrorUtil::FromErrno(FXLOC, part.error, "Cannot send to %s", m_peer.c_str());
  }
}

CJxNetwork::Waiting CJxNetwork::TakeWaitingRefusal(CZoError& refusal) {
  // Only whole frames already received are taken; frames that a receive
  // would drop as well (answers to no request awaited, a connecting side's
  // peer's own frames) are dropped on the way, anything else stays for the
  // next receive.
  for (;;) {
    if (m_lastRequest == 0) return Waiting::kOther;
    unsigned char head[JxNetworkFormat::kHeaderBytes];
    const ssize_t peeked = ZoSocketSys::Recv(m_fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? Waiting::kNothing : Waiting::kOther;
    if (peeked == 0) return Waiting::kOther;  // the peer closed: the send tells
    if (peeked < static_cast<ssize_t>(sizeof(head))) return Waiting::kIncomplete;
    JxNetworkFormat::FrameHeader decoded;
    const char* why = "";
    if (!JxNetworkFormat::DecodeHeader(head, &decoded, &why) ||
        decoded.length > kMaxPeekedFrameBytes) {
      return Waiting::kOther;
    }
    const bool answer = (decoded.flags & JxNetworkFormat::kFlagAnswer) != 0;
    // A refusal answering a request in flight or, on the answering side, the
    // peer's own refusal (a connecting side numbers every frame): what a
    // receive would return as 121.
    const bool refused = decoded.kind == JxNetworkFormat::kKindError &&
                         (answer ? InFlight(decoded.request) : m_answersRequests);
    const bool dropped = answer ? !refused && decoded.request != m_lastRequest : !m_answersRequests;
    if (!refused && !dropped) return Waiting::kOther;
    std::string frame;
    try {
      frame.resize(JxNetworkFormat::kHeaderBytes + decoded.length);
    } catch (const std::bad_alloc&) {
      return Waiting::kOther;  // left for the send's own outcome
    }
    const auto whole = static_cast<ssize_t>(frame.size());
    if (ZoSocketSys::Recv(m_fd, &frame[0], frame.size(), MSG_PEEK | MSG_DONTWAIT) != whole) {
      return Waiting::kIncomplete;
    }
    if (ZoSocketSys::Recv(m_fd, &frame[0], frame.size(), MSG_DONTWAIT) != whole) {
      return Waiting::kOther;
    }
    if (dropped) {
      g_droppedAnswers.fetch_add(1);
      continue;
    }
    if (answer) {
      m_firstInFlight = 0;
      m_lastRequest = 0;
    } else {
      m_pendingRequest = decoded.request;  // as a receive notes it
    }
    refusal = FXErrorUtil::ErrorErrNo(
        FXLOC, kPeerRefusedCode, "%s refused with code %lld: %s", m_peer.c_str(),
        static_cast<long long>(static_cast<int64_t>(decoded.messageType)),
        frame.c_str() + JxNetworkFormat::kHeaderBytes);
    return Waiting::kRefusal;
  }
}

CZoError CJxNetwork::ReceiveFrame(jxsHostProtocolHeader& header, std::string& payload,
                                  int timeoutSec) {
  if (!IsUsable()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EPIPE, "Session %s is %s", GetConnectionStr().c_str(),
                                   m_fd < 0 ? "not connected" : "broken");
  }
  const SteadyClock::time_point deadline = DeadlineAfter(timeoutSec);
  JxNetworkFormat::FrameHeader decoded;
  CZoError error = ReceiveHeader(decoded, deadline);
  if (error.IsError()) return error.Push(FXLOC);
  // The buffer grows as the bytes arrive (a reused one keeps its memory),
  // so a header that announces much and sends little costs little.
  error = ReceiveError(ZoSocketIo::ReceiveGrowing(m_fd, payload, decoded.length, deadline),
                       decoded.length, m_peer);
  if (error.IsError()) return Broken(error.Push(FXLOC));
  header.kind = decoded.kind;
  header.messageType = decoded.messageType;
  header.length = decoded.length;
  return CZoError::Success();
}

bool CJxNetwork::InFlight(uint32_t request) const {
  if (m_lastRequest == 0 || request == 0) return false;
  // Numbers wrap (skipping 0): the distance from the first request in flight.
  const uint32_t span = m_lastRequest - m_firstInFlight;
  const uint32_t offset = request - m_firstInFlight;
  return offset <= span;
}

CZoError CJxNetwork::ReceiveHeader(JxNetworkFormat::FrameHeader& decoded,
                                   SteadyClock::time_point deadline) {
  for (bool first = true;; first = false) {
    // A peer that always has another frame to drop never lets a read wait,
    // so the deadline is checked here and not only when the socket runs dry.
    if (!first && SteadyClock::now() >= deadline) {
      return Broken(
          FXErrorUtil::ErrorErrNo(FXLOC, ETIMEDOUT, "Timed out waiting for %s", m_peer.c_str()));
    }
    unsigned char bytes[JxNetworkFormat::kHeaderBytes];
    CZoError error =
        ReceiveExactly(m_fd, reinterpret_cast<char*>(bytes), sizeof(bytes), deadline, m_peer);
    if (error.IsError()) return Broken(error.Push(FXLOC));
    const char* why = "";
    if (!JxNetworkFormat::DecodeHeader(bytes, &decoded, &why)) {
      return Broken(FXErrorUtil::ErrorErrNo(FXLOC, EPROTO, "Malformed frame from %s: %s",
                                            m_peer.c_str(), why));
    }
    if ((decoded.flags & JxNetworkFormat::kFlagAnswer) != 0) {
      // The awaited answer, or a refusal of any request still in flight: a
      // sender that sent several requests at once learns of the refusal of
      // an early one without waiting out its time-out.
      if ((m_lastRequest != 0 && decoded.request == m_lastRequest) ||
          (decoded.kind == JxNetworkFormat::kKindError && InFlight(decoded.request))) {
        m_firstInFlight = 0;
        m_lastRequest = 0;
        return CZoError::Success();
      }
    } else if (m_answersRequests) {
      m_pendingRequest = decoded.request;  // what this side's next frame answers
      return CZoError::Success();
    } else if (m_lastRequest == 0) {
      return CZoError::Success();  // nothing awaited: the peer's own message
    }
    // An answer to no request in flight (late, or sent twice), or, while
    // this side awaits its answer, a frame the peer sent of its own: read
    // through a small buffer and dropped, within the caller's deadline.
    char drain[16 * 1024];
    for (size_t left = decoded.length; left > 0;) {
      if (SteadyClock::now() >= deadline) {
        return Broken(
            FXErrorUtil::ErrorErrNo(FXLOC, ETIMEDOUT, "Timed out waiting for %s", m_peer.c_str()));
      }
      const size_t n = std::min(left, sizeof(drain));
      error = ReceiveExactly(m_fd, drain, n, deadline, m_peer);
      if (error.IsError()) return Broken(error.Push(FXLOC));
      left -= n;
    }
    g_droppedAnswers.fetch_add(1);
  }
}

CZoError CJxNetwork::ReceiveKind(uint16_t kind, jxsHostProtocolHeader& header, std::string& payload,
                                 int timeoutSec) {
  CZoError error = ReceiveFrame(header, payload, timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  if (header.kind == JxNetworkFormat::kKindError) {
    // A whole frame: the session stays in step and usable. The peer's value
    // is only reported: the code is always the library's own.
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kPeerRefusedCode, "%s refused with code %lld: %s", m_peer.c_str(),
        static_cast<long long>(static_cast<int64_t>(header.messageType)), payload.c_str());
  }
  if (header.kind != kind) {
    return Broken(FXErrorUtil::ErrorErrNo(FXLOC, EPROTO, "%s sent a frame of kind %u, not %u",
                                          m_peer.c_str(), static_cast<unsigned>(header.kind),
                                          static_cast<unsigned>(kind)));
  }
  return CZoError::Success();
}

CZoError CJxNetwork::SendXMLMessage(const CNMessageBase& record, unsigned int /*flags*/,
                                    int timeoutSec, bool& failed, uint64_t messageType) {
  unsigned char tag[4];
  ZoBytes::PutBig32(tag, record.getTag());
  CZoError error = record.serializeEx(m_buffer, false);
  if (error.IsError()) return error.Push(FXLOC);
  error = SendParts(JxNetworkFormat::kKindRecord, messageType, reinterpret_cast<char*>(tag), 4,
                    m_buffer.data(), m_buffer.size(), timeoutSec);
  ReleaseIdleMemory();
  failed = m_broken;
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError CJxNetwork::ReceiveXMLMessage(unsigned long* messageType, CNMessageBase*& record,
                                       jxsHostProtocolHeader* header, unsigned int /*flags*/,
                                       int timeoutSec, bool& failed) {
  jxsHostProtocolHeader frame;
  std::string& xml = m_buffer;
  CZoError error = ReceiveKind(JxNetworkFormat::kKindRecord, frame, xml, timeoutSec);
  if (error.IsError()) {
    ReleaseIdleMemory();
    failed = m_broken;
    return error.Push(FXLOC);
  }
  std::unique_ptr<CNMessageBase> received;
  if (xml.size() >= 4) {
    const uint32_t tag = ZoBytes::GetBig32(reinterpret_cast<const unsigned char*>(xml.data()));
    received = CNMessageBase::CreateByTag(tag);
    // A class this process does not know travels on whole, as a record of its tag.
    if (!received) received.reset(CNMessageCodec::NewGeneric(tag));
    error = received->unserializeEx(xml.data() + 4, xml.size() - 4);
  } else {
    error = FXErrorUtil::ErrorErrNo(FXLOC, EPROTO, "record frame of %zu bytes", xml.size());
  }
  ReleaseIdleMemory();
  if (error.IsError()) {
    m_broken = true;
    failed = true;
    return FXErrorUtil::ErrorErrNo(FXLOC, EPROTO, "Unreadable record from %s: %s", m_peer.c_str(),
                                   error.AsString().c_str());
  }
  failed = false;
  if (messageType != nullptr) *messageType = static_cast<unsigned long>(frame.messageType);
  if (header != nullptr) *header = frame;
  record = received.release();
  return CZoError::Success();
}

CZoError CJxNetwork::SendXdrMessage(const std::string& bytes, uint64_t messageType,
                                    int timeoutSec) {
  CZoError error = SendFrame(JxNetworkFormat::kKindXdr, messageType, bytes, timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError CJxNetwork::ReceiveXdrMessage(std::string& bytes, uint64_t* messageType, int timeoutSec) {
  jxsHostProtocolHeader frame;
  std::string payload;
  CZoError error = ReceiveKind(JxNetworkFormat::kKindXdr, frame, payload, timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  if (messageType != nullptr) *messageType = frame.messageType;
  bytes = std::move(payload);
  return CZoError::Success();
}

namespace {

std::atomic<size_t> g_largestFileBuffer{0};

void NoteFileBuffer(size_t bytes) {
  size_t seen = g_largestFileBuffer.load();
  while (bytes > seen && !g_largestFileBuffer.compare_exchange_weak(seen, bytes)) {
  }
}

// A refusal longer than this in the middle of a pushed file is not read.
constexpr uint32_t kMaxRefusalInFileBytes = 64 * 1024;

}  // namespace

size_t CJxNetwork::LargestFileBuffer() { return g_largestFileBuffer.load(); }

uint64_t CJxNetwork::DroppedAnswers() { return g_droppedAnswers.load(); }

CZoError CJxNetwork::AnnounceFile(const std::string& name, uint64_t size, int timeoutSec) {
  if (name.empty() || name.size() > JxNetworkFormat::kMaxFileNameBytes) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Bad pushed file name of %zu bytes", name.size());
  }
  std::string payload(4 + name.size() + 8, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(&payload[0]);
  ZoBytes::PutBig32(bytes, static_cast<uint32_t>(name.size()));
  std::memcpy(bytes + 4, name.data(), name.size());
  ZoBytes::PutBig64(bytes + 4 + name.size(), size);
  CZoError error = SendFrame(JxNetworkFormat::kKindFile, 0, payload, timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError CJxNetwork::PushFile(const std::string& name, const std::string& content, int timeoutSec) {
  CZoError error = AnnounceFile(name, content.size(), timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  for (size_t at = 0; at < content.size(); at += JxNetworkFormat::kFilePieceBytes) {
    const size_t size = std::min<size_t>(JxNetworkFormat::kFilePieceBytes, content.size() - at);
    error = SendParts(JxNetworkFormat::kKindFilePiece, 0, nullptr, 0, content.data() + at, size,
                      timeoutSec);
    if (error.IsError()) return error.Push(FXLOC);
  }
  return CZoError::Success();
}

CZoError CJxNetwork::PushFileStream(const std::string& name, uint64_t size, const FileSource& fill,
                                    int timeoutSec) {
  CZoError error = AnnounceFile(name, size, timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  std::vector<char> piece(
      static_cast<size_t>(std::min<uint64_t>(JxNetworkFormat::kFilePieceBytes, size)));
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), left));
    error = fill(piece.data(), n);
    if (error.IsError()) {
      // The receiver waits for the rest: tell it why none comes.
      const int code = FXErrorUtil::GetErrNo(error);
      (void)SendRefusal(code > 0 ? code : EIO,
                        "The pushed file could not be read: " + FXErrorUtil::GetMessage(error),
                        timeoutSec);  // the error below is what counts
      return error.Push(FXLOC, "pushed file [%s]", name.c_str());
    }
    error = SendParts(JxNetworkFormat::kKindFilePiece, 0, nullptr, 0, piece.data(), n, timeoutSec);
    if (error.IsError()) return error.Push(FXLOC);
    left -= n;
  }
  return CZoError::Success();
}

CZoError CJxNetwork::ReceiveFileStream(const FileBegin& begin, const FileWrite& write,
                                       int timeoutSec) {
  jxsHostProtocolHeader frame;
  std::string announcement;
  CZoError error = ReceiveKind(JxNetworkFormat::kKindFile, frame, announcement, timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  const auto* bytes = reinterpret_cast<const unsigned char*>(announcement.data());
  const uint32_t nameLength = announcement.size() >= 4 ? ZoBytes::GetBig32(bytes) : 0;
  if (nameLength == 0 || nameLength > JxNetworkFormat::kMaxFileNameBytes ||
      announcement.size() != 4 + size_t(nameLength) + 8) {
    return Broken(FXErrorUtil::ErrorErrNo(
        FXLOC, EPROTO, "Malformed pushed-file announcement from %s", m_peer.c_str()));
  }
  const std::string name(announcement, 4, nameLength);
  const uint64_t total = ZoBytes::GetBig64(bytes + 4 + nameLength);
  error = begin(name, total);
  if (error.IsError()) {
    error.Push(FXLOC, "pushed file [%s] of %llu bytes from %s", name.c_str(),
               static_cast<unsigned long long>(total), m_peer.c_str());
    // Its content is never read: the session is out of step.
    return total > 0 ? Broken(error) : error;
  }
  // The buffer is as large as the first piece, at most kFileChunkBytes.
  std::vector<char> buffer;
  for (uint64_t left = total; left > 0;) {
    const SteadyClock::time_point deadline = DeadlineAfter(timeoutSec);
    JxNetworkFormat::FrameHeader piece;
    error = ReceiveHeader(piece, deadline);
    if (error.IsError()) return error.Push(FXLOC, "pushed file [%s]", name.c_str());
    if (piece.kind == JxNetworkFormat::kKindError && piece.length <= kMaxRefusalInFileBytes) {
      std::string reason(piece.length, '\0');
      error = ReceiveExactly(m_fd, &reason[0], reason.size(), deadline, m_peer);
      if (error.IsError()) return Broken(error.Push(FXLOC));
      // Like every refusal: the code is the library's own, the peer's value
      // only reported.
      return FXErrorUtil::ErrorErrNo(
          FXLOC, kPeerRefusedCode,
          "%s refused with code %lld in the middle of pushed file [%s]: %s", m_peer.c_str(),
          static_cast<long long>(static_cast<int64_t>(piece.messageType)), name.c_str(),
          reason.c_str());
    }
    const uint64_t due = std::min<uint64_t>(left, JxNetworkFormat::kFilePieceBytes);
    if (piece.kind != JxNetworkFormat::kKindFilePiece || piece.length != due) {
      return Broken(FXErrorUtil::ErrorErrNo(
          FXLOC, EPROTO,
          "%s sent a frame of kind %u and %u bytes where a piece of %llu bytes of pushed file "
          "[%s] was due (%llu of %llu bytes left)",
          m_peer.c_str(), static_cast<unsigned>(piece.kind), piece.length,
          static_cast<unsigned long long>(due), name.c_str(), static_cast<unsigned long long>(left),
          static_cast<unsigned long long>(total)));
    }
    if (buffer.empty()) {
      buffer.resize(std::min<size_t>(JxNetworkFormat::kFileChunkBytes, piece.length));
      NoteFileBuffer(buffer.size());
    }
    for (size_t pieceLeft = piece.length; pieceLeft > 0;) {
      const size_t n = std::min(buffer.size(), pieceLeft);
      error = ReceiveExactly(m_fd, buffer.data(), n, deadline, m_peer);
      if (error.IsError()) return Broken(error.Push(FXLOC, "pushed file [%s]", name.c_str()));
      error = write(buffer.data(), n);
      if (error.IsError()) return Broken(error.Push(FXLOC, "pushed file [%s]", name.c_str()));
      pieceLeft -= n;
      left -= n;
    }
  }
  return CZoError::Success();
}

CZoError CJxNetwork::ReceiveFile(std::string& name, std::string& content, int timeoutSec,
                                 uint64_t maxBytes) {
  std::string received;
  std::string data;
  CZoError error = ReceiveFileStream(
      [&](const std::string& sent, uint64_t size) {
        if (size > maxBytes) {
          return FXErrorUtil::ErrorErrNo(FXLOC, EFBIG,
                                         "Pushed file [%s] of %llu bytes is over the limit of "
                                         "%llu bytes",
                                         sent.c_str(), static_cast<unsigned long long>(size),
                                         static_cast<unsigned long long>(maxBytes));
        }
        received = sent;
        return CZoError::Success();
      },
      [&](const char* bytes, size_t size) {
        // Grows as the bytes arrive; memory that cannot be had fails the
        // reception (the rest is never read), never the process.
        try {
          data.append(bytes, size);
        } catch (const std::bad_alloc&) {
          return FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM,
                                         "No memory for pushed file [%s] after %zu of its bytes",
                                         received.c_str(), data.size());
        } catch (const std::length_error&) {
          return FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM,
                                         "No memory for pushed file [%s] after %zu of its bytes",
                                         received.c_str(), data.size());
        }
        return CZoError::Success();
      },
      timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  name = std::move(received);
  content = std::move(data);
  return CZoError::Success();
}

CZoError CJxNetwork::SendRefusal(int code, const std::string& reason, int timeoutSec) {
  CZoError error = SendFrame(JxNetworkFormat::kKindError,
                             static_cast<uint64_t>(static_cast<int64_t>(code)), reason, timeoutSec);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

namespace {

CZoError AttachRemote(CJxNetwork& session, const std::string& remoteName,
                      const std::string& service, const std::string& commandLine, int mode,
                      bool& attached) {
  attached = false;
  session.Reset();
  if (service.empty()) {
    return FXErrorUtil::InvalidArgument(FXLOC, "No remote library or command for [%s]",
                                        remoteName.c_str());
  }
  CNSession::LaunchOnDemandServiceReq request;
  request.setHostName(remoteName);
  request.setServiceName(service);
  request.setCommandLine(commandLine);
  request.setMode(mode);
  CNSession::LaunchOnDemandServiceDetails details;
  JXOnDemandSvcClient launcher;
  CZoError error = launcher.SubmitTask(request, details);
  if (!error.IsError()) error = launcher.Attach(details, session);
  if (error.IsError())
    return error.Push(FXLOC, "remote [%s] on [%s]", service.c_str(), remoteName.c_str());
  attached = true;
  return CZoError::Success();
}

}  // namespace

CZoError CJxNetwork::Attach_RemoteDLL(const std::string& remoteName,
                                      jxsExecuteRemoteDllType& request,
                                      const std::string& commandLine, int mode, bool& attached) {
  return AttachRemote(*this, remoteName, request.libraryName, commandLine, mode, attached);
}

CZoError CJxNetwork::Attach_RemoteCommand(const std::string& remoteName,
                                          CNSession::jxsExecuteRemoteCommandType& request,
                                          const std::string& commandLine,
                                          const std::string& arguments, int mode, bool& attached) {
  const std::string line = arguments.empty() ? commandLine : commandLine + "\t" + arguments;
  return AttachRemote(*this, remoteName, request.command, line, mode, attached);
}

CZoError CJxNetwork::GetRemoteClientName(CZoString& name) const {
  if (m_remoteClient.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 2, "The client name of %s is not known.",
                                   GetConnectionStr().c_str());
  }
  name = m_remoteClient;
  return CZoError::Success();
}
