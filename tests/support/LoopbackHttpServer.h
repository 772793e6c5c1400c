// LoopbackHttpServer: an HTTP server on 127.0.0.1 for tests (cpp-httplib).
//
// It listens on an ephemeral port and answers GET and POST requests by exact
// path with scripted replies: a body with a status, a late answer, a body
// that is not XML, a large body generated as it is sent, a body followed by
// silence until the server stops, or a redirect. Paths without a script get
// 404. Every request is recorded (method, path, raw query, headers, body) before it is answered.
//
// A late answer waits on the server's own stop signal, so the destructor
// never waits for it. By default every answer closes its connection, so the
// destructor never waits for an idle client either; with `keepAlive` a
// connection serves any number of requests and the destructor may wait up to
// one second for an idle one (benchmarks).
//
// Thread contract: safe for concurrent access.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace idxtest {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw query, as sent (no decoding)
    std::multimap<std::string, std::string> headers;
    std::string body;
    // The first value of a header; "" when absent.
    std::string Header(const std::string& name) const;
  };

  struct Reply {
    int status = 200;
    std::string body;
    // When not 0, the body is this many copies of `fill`, made as they are
    // sent: a large reply costs the server no memory and no copying, so it
    // starts at once however busy the machine is.
    size_t generatedBytes = 0;
    char fill = 'b';
    // When true, the body is sent (chunked) and the connection then stays
    // open and silent until the server stops: a transfer that hangs mid-body.
    bool stallAfterBody = false;
    std::string contentType = "application/xml";
    std::string location;       // sent as Location when not empty (redirects)
    unsigned long delayMs = 0;  // answer this late (cut short when the server stops)
  };

  using Handler = std::function<Reply(const Request&)>;

  explicit LoopbackHttpServer(bool keepAlive = false);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Scripts for one path; a later script replaces an earlier one.
  void Handle(const std::string& path, Handler handler);
  void Answer(const std::string& path, const std::string& body, int status = 200);
  void AnswerLate(const std::string& path, unsigned long delayMs, const std::string& body = "");
  void AnswerGarbage(const std::string& path);
  // `body`, then silence until the server stops (a transfer that hangs).
  void AnswerThenStall(const std::string& path, const std::string& body);
  // A body of `bytes` copies of `fill`, generated as it is sent.
  void AnswerGenerated(const std::string& path, size_t bytes, char fill);
  void Redirect(const std::string& path, const std::string& location);

  std::vector<Request> Requests() const;
  std::vector<Request> RequestsFor(const std::string& path) const;
  void ClearRequests();

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

  static const char* Garbage() { return "<<not xml at all"; }

 private:
  Reply Dispatch(const Request& request);

  std::unique_ptr<httplib::Server> m_server;
  uint16_t m_port = 0;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_stopSignal;
  bool m_stopping = false;
  std::map<std::string, Handler> m_handlers;
  std::vector<Request> m_requests;
};

}  // namespace idxtest
