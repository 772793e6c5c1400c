/*
 * Adapts cpp-httplib to path-scripted replies. One catch-all route turns each GET or POST into a
 * Request, and Dispatch records it and picks the handler for its exact path. The route then turns
 * the Reply into a plain, generated, stalled, late or redirecting response. Late and stalled
 * replies wait on m_stopSignal, which the destructor fires before it stops the server.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace idxtest {

std::string LoopbackHttpServer::Request::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

LoopbackHttpServer::LoopbackHttpServer(bool keepAlive)
    : m_server(std::make_unique<httplib::Server>()) {
  // A keep-alive count of 1 closes each connection after one answer; the one-second timeout bounds
  // how long an idle kept-alive connection holds up stop().
  m_server->set_keep_alive_max_count(keepAlive ? 1000000 : 1);
  m_server->set_keep_alive_timeout(1);
  auto serve = [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.path = in.path;
    // The raw query is cut from the target, so it stays undecoded.
    const size_t question = in.target.find('?');
    if (question != std::string::npos) request.query = in.target.substr(question + 1);
    for (const auto& header : in.headers) request.headers.emplace(header.first, header.second);
    request.body = in.body;
    const Reply reply = Dispatch(request);
    // wait_for releases m_mutex while waiting, so other requests are still recorded meanwhile.
    if (reply.delayMs > 0) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_stopSignal.wait_for(lock, std::chrono::milliseconds(reply.delayMs),
                            [this] { return m_stopping; });
    }
    out.status = reply.status;
    if (!reply.location.empty()) out.set_header("Location", reply.location);
    if (reply.stallAfterBody) {
      out.set_chunked_content_provider(
          reply.contentType, [this, body = reply.body](size_t offset, httplib::DataSink& sink) {
            // The first call sends the whole body; the next one blocks until the server stops and
            // then returns false, which makes httplib end the response.
            if (offset == 0) return sink.write(body.data(), body.size());
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stopSignal.wait(lock, [this] { return m_stopping; });
            return false;
          });
      return;
    }
    if (reply.generatedBytes == 0) {
      out.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    const char fill = reply.fill;
    out.set_content_provider(reply.generatedBytes, reply.contentType,
                             [fill](size_t, size_t length, httplib::DataSink& sink) {
                               // httplib passes the bytes still to send, and pieces are capped at
                               // 64 KiB, so 200000 bytes go out as 65536, 65536, 65536 and 3392.
                               static constexpr size_t kPieceBytes = 64 << 10;
                               const std::string piece(std::min(length, kPieceBytes), fill);
                               return sink.write(piece.data(), piece.size());
                             });
  };
  // The ".*" pattern routes every path here; the path itself is matched in Dispatch.
  m_server->Get(".*", serve);
  m_server->Post(".*", serve);
  // Binding in the constructor makes the port known before any request; a failed bind throws
  // rather than leaving port 0.
  const int port = m_server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("LoopbackHttpServer: cannot bind 127.0.0.1");
  m_port = static_cast<uint16_t>(port);
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // listen_after_bind has the socket already; requests queue until it runs.
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock, so a waiter cannot check the flag and then miss the notify.
    m_stopping = true;
  }
  m_stopSignal.notify_all();
  // Stopping only after waking the waiters lets late and stalled handlers return, so the join does
  // not wait on them.
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

void LoopbackHttpServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[path] = std::move(handler);
}

void LoopbackHttpServer::Answer(const std::string& path, const std::string& body, int status) {
  Handle(path, [body, status](const Request&) {
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
  });
}

void LoopbackHttpServer::AnswerLate(const std::string& path, unsigned long delayMs,
                                    const std::string& body) {
  Handle(path, [body, delayMs](const Request&) {
    Reply reply;
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
  });
}

void LoopbackHttpServer::AnswerGarbage(const std::string& path) { Answer(path, Garbage()); }

void LoopbackHttpServer::AnswerThenStall(const std::string& path, const std::string& body) {
  Handle(path, [body](const Request&) {
    Reply reply;
    reply.body = body;
    reply.contentType = "text/csv";
    reply.stallAfterBody = true;
    return reply;
  });
}

void LoopbackHttpServer::AnswerGenerated(const std::string& path, size_t bytes, char fill) {
  Handle(path, [bytes, fill](const Request&) {
    Reply reply;
    reply.generatedBytes = bytes;
    reply.fill = fill;
    return reply;
  });
}

void LoopbackHttpServer::Redirect(const std::string& path, const std::string& location) {
  Handle(path, [location](const Request&) {
    Reply reply;
    reply.status = 302;
    reply.location = location;
    return reply;
  });
}

LoopbackHttpServer::Reply LoopbackHttpServer::Dispatch(const Request& request) {
  // Copied under the lock and called after it is released, so a handler may call Handle or
  // Requests without deadlock.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The request is recorded before the handler runs, so a test sees it while the reply is still
    // delayed.
    m_requests.push_back(request);
    auto it = m_handlers.find(request.path);
    if (it != m_handlers.end()) handler = it->second;
  }
  // Unscripted paths get a 404 with a plain-text body.
  if (!handler) {
    Reply missing;
    missing.status = 404;
    missing.contentType = "text/plain";
    missing.body = "no handler";
    return missing;
  }
  return handler(request);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::RequestsFor(
    const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Request> out;
  for (const auto& request : m_requests) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

void LoopbackHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

std::string LoopbackHttpServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

}  // namespace idxtest
