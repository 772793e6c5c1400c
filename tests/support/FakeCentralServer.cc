/*
 * Serves the central-server frame protocol on a loopback socket for tests. The constructor binds
 * port 0, publishes the chosen port to settings and starts AcceptLoop, which spawns one thread per
 * connection to run Serve. Serve reads one header and body, records the request, asks Dispatch for
 * the scripted Reply and then writes, withholds or drops the answer. Every blocking wait goes
 * through WaitStopOrReadable, so the destructor's single byte on the stop pipe wakes the accept
 * thread and every connection thread before they are joined.
 */
#include "tests/support/FakeCentralServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/net/App_ExecuteSP.h"
#include "platform/net/CentralServerFormat.h"
#include "platform/settings/JXPlatformInfo.h"

namespace idxtest {

FakeCentralServer::FakeCentralServer() {
  // The stop pipe is created first because every wait, the accept loop's included, polls its read
  // end.
  if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free ephemeral port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(m_listenFd, 64) != 0) {
    throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
  }
  socklen_t length = sizeof(address);
  if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  m_port = ntohs(address.sin_port);
  // A client reading these settings can connect at once: listen already ran, and connections queue
  // until AcceptLoop takes them.
  WriteSettings();
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FakeCentralServer::~FakeCentralServer() {
  const char byte = 's';
  // The byte stays unread, so every poll on the pipe wakes from now on.
  (void)!::write(m_stopPipe[1], &byte, 1);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  // No thread adds connections any more.
  std::vector<Connection> connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapping under the lock and joining outside it lets connection threads still take m_mutex to
    // record or dispatch, instead of deadlocking against the destructor.
    connections.swap(m_connections);
  }
  for (auto& connection : connections) connection.thread.join();
  ::close(m_listenFd);
  ::close(m_stopPipe[0]);
  ::close(m_stopPipe[1]);
}

// A setter returning 0 is reported as a non-fatal test failure with the store's last error, and
// the other setting is still written.
void FakeCentralServer::WriteSettings() const {
  JXPlatformInfo store;
  EXPECT_NE(store.setString(App_ExecuteSP::kSection, App_ExecuteSP::kHostKey, m_host.c_str(),
                            static_cast<int>(m_host.size())),
            0)
      << store.GetLastError().AsString();
  EXPECT_NE(store.setNumber(App_ExecuteSP::kSection, App_ExecuteSP::kPortKey, m_port), 0)
      << store.GetLastError().AsString();
}

void FakeCentralServer::SetClientTimeouts(unsigned long connectTimeoutMs,
                                          unsigned long readTimeoutMs) {
  JXPlatformInfo store;
  EXPECT_NE(
      store.setNumber(App_ExecuteSP::kSection, App_ExecuteSP::kConnectTimeoutKey, connectTimeoutMs),
      0);
  EXPECT_NE(store.setNumber(App_ExecuteSP::kSection, App_ExecuteSP::kReadTimeoutKey, readTimeoutMs),
            0);
}

// Dispatch copies the handler under the lock, so a replacement takes effect from the next request
// on.
void FakeCentralServer::Handle(uint64_t tag, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[tag] = std::move(handler);
}

void FakeCentralServer::Answer(uint64_t tag, const std::string& xml) { AnswerStatus(tag, 0, xml); }

void FakeCentralServer::AnswerEmpty(uint64_t tag) { AnswerStatus(tag, 0, ""); }

void FakeCentralServer::AnswerStatus(uint64_t tag, int32_t status, const std::string& xml) {
  Reply reply;
  reply.status = status;
  reply.xml = xml;
  // The lambda holds its own copy of the reply, so every request for this tag gets the same
  // answer.
  Handle(tag, [reply](const Request&) { return reply; });
}

void FakeCentralServer::AnswerMalformedXml(uint64_t tag) { Answer(tag, MalformedXml()); }

void FakeCentralServer::StaySilent(uint64_t tag) {
  Reply reply;
  reply.kind = Reply::Kind::kSilence;
  Handle(tag, [reply](const Request&) { return reply; });
}

void FakeCentralServer::CloseConnection(uint64_t tag) {
  Reply reply;
  reply.kind = Reply::Kind::kClose;
  Handle(tag, [reply](const Request&) { return reply; });
}

void FakeCentralServer::SendRaw(uint64_t tag, const std::string& bytes) {
  Reply reply;
  reply.kind = Reply::Kind::kRaw;
  reply.raw = bytes;
  Handle(tag, [reply](const Request&) { return reply; });
}

std::vector<FakeCentralServer::Request> FakeCentralServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::vector<FakeCentralServer::Request> FakeCentralServer::RequestsFor(uint64_t tag) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Request> out;
  for (const auto& request : m_requests) {
    if (request.tag == tag) out.push_back(request);
  }
  return out;
}

void FakeCentralServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

bool FakeCentralServer::WaitStopOrReadable(int fd, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      waitMs = static_cast<int>(left.count());
    }
    pollfd entries[2] = {{m_stopPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    // A negative fd polls only the stop pipe, which makes this an interruptible sleep, as Serve
    // uses for delayMs.
    const int ready = ::poll(entries, fd >= 0 ? 2 : 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // cannot wait: behave as stopping
    // The stop check comes before readability, so a stopping server wins even when data is also
    // waiting.
    if (entries[0].revents != 0) return true;
    if (ready > 0) return false;
  }
}

bool FakeCentralServer::ReadExactly(int fd, char* buffer, size_t size) const {
  size_t received = 0;
  while (received < size) {
    // Waiting first lets the destructor interrupt a client that never sends; a bare recv would
    // block forever.
    if (WaitStopOrReadable(fd, -1)) return false;
    const ssize_t done = ::recv(fd, buffer + received, size - received, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    received += static_cast<size_t>(done);
  }
  return true;
}

bool FakeCentralServer::WriteAll(int fd, const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    sent += static_cast<size_t>(done);
  }
  return true;
}

FakeCentralServer::Reply FakeCentralServer::Dispatch(const Request& request) const {
  // The handler is copied out and run without m_mutex held, so a handler that calls Handle or
  // Requests does not deadlock on the non-recursive mutex.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_handlers.find(request.tag);
    if (found != m_handlers.end()) handler = found->second;
  }
  if (handler) return handler(request);
  Reply unknown;
  unknown.status = 1;
  return unknown;
}

void FakeCentralServer::AcceptLoop() {
  for (;;) {
    if (WaitStopOrReadable(m_listenFd, -1)) return;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slots = m_connections;
    // Finished threads are reaped only here, on each new connection, so the size check below
    // counts live connections.
    for (auto it = slots.begin(); it != slots.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = slots.erase(it);
      } else {
        ++it;
      }
    }
    // With kMaxConnections live threads, say 32 silent calls, a further client is closed without a
    // byte.
    if (slots.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread closes its own descriptor before setting done, so the reaping above joins only
    // threads that no longer use the socket.
    slots.push_back({std::thread([this, fd, done] {
                       Serve(fd);
                       ::close(fd);
                       done->store(true);
                     }),
                     done});
  }
}

void FakeCentralServer::Serve(int fd) {
  unsigned char headerBytes[CentralServerFormat::kHeaderBytes];
  if (!ReadExactly(fd, reinterpret_cast<char*>(headerBytes), sizeof(headerBytes))) return;
  CentralServerFormat::FrameHeader header;
  const char* why = "";
  if (!CentralServerFormat::DecodeHeader(headerBytes, &header, &why) ||
      header.kind != CentralServerFormat::kKindRequest) {
    return;
  }
  // The body is sized from the header's length; a length of 0 skips the read and records empty
  // XML.
  Request request{header.tag, std::string(header.length, '\0')};
  if (header.length > 0 && !ReadExactly(fd, &request.xml[0], request.xml.size())) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recording comes before Dispatch so a test sees the request even when the reply is silence or
    // a close.
    m_requests.push_back(request);
  }
  const Reply reply = Dispatch(request);
  if (reply.delayMs > 0 && WaitStopOrReadable(-1, static_cast<int>(reply.delayMs))) return;
  switch (reply.kind) {
    case Reply::Kind::kAnswer:
      (void)WriteAll(fd, CentralServerFormat::EncodeFrame(CentralServerFormat::kKindAnswer,
                                                          request.tag, reply.status, reply.xml));
      return;  // a client that went away is its own test's business
    case Reply::Kind::kRaw:
      (void)WriteAll(fd, reply.raw);
      return;
    case Reply::Kind::kClose:
      return;
    case Reply::Kind::kSilence: {
      char sink[256];
      // Silence reads and discards whatever the client sends, returning when it closes, recv fails
      // or the server stops.
      while (!WaitStopOrReadable(fd, -1)) {
        const ssize_t done = ::recv(fd, sink, sizeof(sink), 0);
        if (done == 0 || (done < 0 && errno != EINTR)) return;
      }
      return;
    }
  }
}

}  // namespace idxtest
