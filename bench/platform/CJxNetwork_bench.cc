// Record round trip on a pooled loopback session (CJxNetwork from a
// JxNetworkPool, the record framed and in XML) beside a plain TCP echo of the
// same number of bytes (a length prefix and the bytes, no record layer), for
// records of 1 KB and 100 KB. The peer of both echoes on its own thread.
// No size needs IDX_BENCH_FULL.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/CJxNetwork.h"
#include "platform/net/JxNetworkPool.h"
#include "platform/records/NetworkRecords.h"

namespace {

// Accepts connections on 127.0.0.1; each is served by `serve` on its own thread.
class Listener {
 public:
  template <typename Serve>
  explicit Listener(Serve serve) {
    // The zeroed address leaves the port at 0, so bind takes any free loopback port; getsockname
    // then reads back the chosen one for port().
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    (void)::listen(m_fd, 16);
    socklen_t length = sizeof(address);
    (void)::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The accept loop runs until accept fails, which the destructor causes by shutting the socket
    // down; each accepted connection gets its own thread in m_served.
    m_accept = std::thread([this, serve] {
      for (;;) {
        const int fd = ::accept(m_fd, nullptr, nullptr);
        if (fd < 0) return;
        // Without TCP_NODELAY the echo's small writes could wait on Nagle's algorithm and inflate
        // the round-trip time.
        const int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        m_served.emplace_back([fd, serve] { serve(fd); });
      }
    });
  }
  // m_accept must be joined before m_served is walked, because the accept thread appends to
  // m_served. Each serve thread ends only once its client disconnects, so clients must close first
  // or this waits.
  ~Listener() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_accept.join();
    for (auto& thread : m_served) thread.join();
  }
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::thread m_accept;
  std::vector<std::thread> m_served;
};

// recv may return fewer bytes than asked, so this loops; an error or the peer closing (0) returns
// false.
bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// The 4-byte length is in host order on both sides, which agree because both ends run in this
// process. The loop ends when the client closes or a transfer fails.
void EchoBytes(int fd) {
  std::string buffer;
  for (;;) {
    uint32_t length = 0;
    if (!ReadAll(fd, reinterpret_cast<char*>(&length), 4)) break;
    buffer.resize(length);
    if (!ReadAll(fd, &buffer[0], length)) break;
    if (!WriteAll(fd, reinterpret_cast<char*>(&length), 4) ||
        !WriteAll(fd, buffer.data(), length)) {
      break;
    }
  }
  ::close(fd);
}

// Each received frame goes back with its own kind and message type, so the sender reads its record
// back as the reply.
void EchoFrames(int fd) {
  CJxNetwork session;
  if (session.Adopt(fd, "bench").IsError()) return;
  jxsHostProtocolHeader header;
  std::string payload;
  while (!session.ReceiveFrame(header, payload, 60).IsError()) {
    if (session.SendFrame(header.kind, header.messageType, payload, 60).IsError()) break;
  }
}

// Only the command line grows with `bytes`, so the serialized size tracks the benchmark argument.
CNSession::LaunchOnDemandServiceReq Record(size_t bytes) {
  CNSession::LaunchOnDemandServiceReq record;
  record.setHostName("node");
  record.setCommandLine(std::string(bytes, 'x'));
  return record;
}

// Each iteration borrows a pooled session, sends the record, reads the echoed record and returns
// the session. The reply is heap-allocated, and this loop deletes it.
void BM_PooledRecordRoundTrip(benchmark::State& state) {
  Listener peer(EchoFrames);
  JxNetworkPool pool;
  if (pool.initNetworkPool(peer.port(), "127.0.0.1", "bench", 0, 0, 0, 0, 0).IsError()) {
    state.SkipWithError("pool");
    return;
  }
  const CNSession::LaunchOnDemandServiceReq record = Record(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CJxNetwork* session = nullptr;
    if (pool.getSessionObject(session).IsError()) {
      state.SkipWithError("session");
      break;
    }
    bool failed = false;
    CNMessageBase* reply = nullptr;
    if (session->SendXMLMessage(record, 0, 10, failed).IsError() ||
        session->ReceiveXMLMessage(nullptr, reply, nullptr, 0, 10, failed).IsError()) {
      state.SkipWithError("exchange");
    }
    benchmark::DoNotOptimize(reply);
    delete reply;
    (void)pool.releaseSessionObject(session);
  }
  // Throughput counts the argument once each way, not the framed XML size on the wire.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
  pool.terminateAllSessions();
}
BENCHMARK(BM_PooledRecordRoundTrip)->Arg(1024)->Arg(100 * 1024);

void BM_PlainTcpEchoReference(benchmark::State& state) {
  Listener peer(EchoBytes);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(peer.port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("connect");
    ::close(fd);
    return;
  }
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // The same bytes the record round trip puts on the wire.
  std::string xml;
  (void)Record(static_cast<size_t>(state.range(0))).serialize(xml, false);
  // Only the length matches the record's wire size; the body is filler. For an XML text of 1,100
  // bytes the message is 4 + 1,124 bytes.
  const uint32_t length = static_cast<uint32_t>(xml.size() + 24);
  std::string message(4, '\0');
  std::memcpy(&message[0], &length, 4);
  message += std::string(length, 'x');
  // The echo sends back both the prefix and the body, so the answer is as long as the whole
  // message.
  std::string answer(message.size(), '\0');
  for (auto _ : state) {
    if (!WriteAll(fd, message.data(), message.size()) || !ReadAll(fd, &answer[0], answer.size())) {
      state.SkipWithError("echo");
      break;
    }
    benchmark::DoNotOptimize(answer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}
BENCHMARK(BM_PlainTcpEchoReference)->Arg(1024)->Arg(100 * 1024);

}  // namespace
