// FakeCentralServer: a central server on 127.0.0.1 for tests.
//
// It listens on an ephemeral port, writes its host and port into the
// settings store of the current platform root (section "~Platform", the keys
// App_ExecuteSP reads) and answers stored-procedure calls by procedure id
// with scripted replies: an answer text, an empty answer, a non-zero status,
// malformed XML, raw bytes, silence or a closed connection. Ids without a
// script get status 1. Every well-formed request is recorded (tag and XML)
// before it is answered.
//
// Each connection is served on its own thread, so a silent call does not
// hold up the next one; at most kMaxConnections are served at once, more are
// closed at once. The destructor stops accepting, wakes every connection
// (silent ones included), joins all threads and closes all sockets.
//
// Thread contract: safe for concurrent access. Create it after the test's
// platform root is set (PlatformTest::SetUp), since it writes to that store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace idxtest {

class FakeCentralServer {
 public:
  static constexpr size_t kMaxConnections = 32;

  struct Request {
    uint64_t tag;
    std::string xml;
  };

  struct Reply {
    enum class Kind {
      kAnswer,   // an answer frame with `status` and `xml`
      kSilence,  // read the request, then never answer (until the client or the server quits)
      kClose,    // read the request, then close without a byte
      kRaw,      // send `raw` as it is, then close
    };
    Kind kind = Kind::kAnswer;
    int32_t status = 0;
    std::string xml;
    std::string raw;
    // Wait this long before replying (cut short when the server stops).
    unsigned long delayMs = 0;
  };

  using Handler = std::function<Reply(const Request&)>;

  // Starts listening and writes the host and port into the settings store.
  FakeCentralServer();
  ~FakeCentralServer();
  FakeCentralServer(const FakeCentralServer&) = delete;
  FakeCentralServer& operator=(const FakeCentralServer&) = delete;

  // Scripts for one procedure id; a later script for the same id replaces
  // the earlier one.
  void Handle(uint64_t tag, Handler handler);
  void Answer(uint64_t tag, const std::string& xml);
  void AnswerEmpty(uint64_t tag);
  void AnswerStatus(uint64_t tag, int32_t status, const std::string& xml = "");
  // Status 0 with a text that no XML parser accepts.
  void AnswerMalformedXml(uint64_t tag);
  void StaySilent(uint64_t tag);
  void CloseConnection(uint64_t tag);
  void SendRaw(uint64_t tag, const std::string& bytes);

  // Writes the client's connect and read time-outs into the settings store.
  // The defaults are bounds that only a broken exchange reaches, never a
  // slow machine; tests of the time-outs themselves give their own.
  static void SetClientTimeouts(unsigned long connectTimeoutMs = 30000,
                                unsigned long readTimeoutMs = 60000);
  // Writes this server's host and port again (after a test changed them).
  void WriteSettings() const;

  std::vector<Request> Requests() const;
  // Requests recorded for one id.
  std::vector<Request> RequestsFor(uint64_t tag) const;
  void ClearRequests();

  const std::string& host() const { return m_host; }
  uint16_t port() const { return m_port; }

  static const char* MalformedXml() { return "<Reply><unclosed attr=\"1\">"; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Waits up to `timeoutMs` (negative: forever) for the stop signal or for
  // `fd` (when >= 0) to become readable. True when the server is stopping.
  bool WaitStopOrReadable(int fd, int timeoutMs) const;
  bool ReadExactly(int fd, char* buffer, size_t size) const;
  bool WriteAll(int fd, const std::string& bytes) const;
  Reply Dispatch(const Request& request) const;

  std::string m_host = "127.0.0.1";
  uint16_t m_port = 0;
  int m_listenFd = -1;
  int m_stopPipe[2] = {-1, -1};  // written once by the destructor

  mutable std::mutex m_mutex;
  std::map<uint64_t, Handler> m_handlers;
  std::vector<Request> m_requests;
  // A finished connection thread is joined when the next connection comes
  // in, so a long test does not pile up threads.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> m_connections;

  std::thread m_acceptThread;
};

}  // namespace idxtest
