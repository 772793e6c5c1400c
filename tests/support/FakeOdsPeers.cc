/*
 * Provides loopback peers that speak the CJxNetwork record protocol. LoopbackListener accepts on
 * an ephemeral port and runs a serve callback on one thread per connection, tracking descriptors
 * so Stop can shut them all down. FakeService answers each received record with an echo or a
 * handler's reply, reshaped by a Mode; FakeLauncher answers one launch or power request per
 * connection, creating a FakeService per instance guid and writing its own port to settings. Both
 * keep scripts and records under their own mutex and copy what they need out before any send.
 */
#include "tests/support/FakeOdsPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/net/CJxNetwork.h"
#include "platform/net/JxNetworkFormat.h"
#include "platform/settings/JXPlatformInfo.h"

namespace idxtest {

namespace {
// Peers wait for their next frame this long (in session seconds, which tests
// may shrink); destruction wakes them earlier.
constexpr int kPeerWaitSec = 100000;
}  // namespace

LoopbackListener::LoopbackListener(Serve serve) : m_serve(std::move(serve)) {
  if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(m_listenFd, 64) != 0) {
    throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
  }
  socklen_t length = sizeof(address);
  if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  m_port = ntohs(address.sin_port);
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
  Stop();
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    threads.swap(m_threads);
  }
  for (auto& thread : threads) thread.join();
  ::close(m_stopPipe[0]);
  ::close(m_stopPipe[1]);
}

void LoopbackListener::Stop() {
  // exchange makes Stop run once, so the destructor's call after an explicit Stop does nothing.
  if (m_stopped.exchange(true)) return;
  const char byte = 's';
  (void)!::write(m_stopPipe[1], &byte, 1);
  // The id check keeps a call from the accept thread from joining itself, which would throw.
  if (m_acceptThread.joinable() && m_acceptThread.get_id() != std::this_thread::get_id()) {
    m_acceptThread.join();
  }
  ::close(m_listenFd);
  // Shutting down open connections makes each session's next receive fail, which ends the
  // FakeService and FakeLauncher loops.
  DropConnections();
}

bool LoopbackListener::WaitAccepted(size_t count, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls the accept counter every 2 ms; the counter only grows, so WaitAccepted(2, 500) succeeds
  // once a second client arrives within 500 ms.
  while (m_accepted.load() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void LoopbackListener::DropConnections() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The serving threads own the descriptors; a shutdown wakes them and they close.
  for (int fd : m_fds) (void)::shutdown(fd, SHUT_RDWR);
}

void LoopbackListener::AcceptLoop() {
  for (;;) {
    pollfd entries[2] = {{m_stopPipe[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[0].revents != 0) return;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The descriptor is listed before its thread starts, so a DropConnections racing the new
    // thread still shuts it down.
    m_fds.push_back(fd);
    ++m_accepted;
    m_threads.emplace_back([this, fd] {
      {
        CJxNetwork session;
        (void)session.Adopt(fd, "client");  // a refused socket leaves the session broken
        m_serve(session);
        std::lock_guard<std::mutex> inner(m_mutex);
        // Removing the descriptor while the session still holds it means DropConnections can never
        // shut down a number the kernel has already reused.
        m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
      }  // the session closes the descriptor after it left the list
    });
  }
}

// ---- FakeService

FakeService::FakeService() {
  m_listener = std::make_unique<LoopbackListener>([this](CJxNetwork& s) { Serve(s); });
}

// Resetting the listener first stops and joins every serving thread while m_mutex and the scripts
// they read still exist.
FakeService::~FakeService() { m_listener.reset(); }

void FakeService::SetMode(Mode mode, unsigned long lateMs) { SetModeFor(0, mode, lateMs); }

// A count of 0 keeps the mode until changed; a positive count applies it to that many records,
// after which Serve falls back to kAnswer.
void FakeService::SetModeFor(size_t count, Mode mode, unsigned long lateMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mode = mode;
  m_lateMs = lateMs;
  m_modeCount = count;
}

void FakeService::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handler = std::move(handler);
}

std::vector<std::unique_ptr<CNMessageBase>> FakeService::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::unique_ptr<CNMessageBase>> out;
  // Clones give callers copies they own, which stay valid while the service keeps receiving.
  for (const auto& record : m_received) out.push_back(record->Clone());
  return out;
}

size_t FakeService::ReceivedCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received.size();
}

void FakeService::Serve(CJxNetwork& session) {
  for (;;) {
    CNMessageBase* raw = nullptr;
    bool failed = false;
    unsigned long type = 0;
    // Any receive failure, a shutdown from DropConnections or the peer closing included, ends this
    // connection's loop.
    if (session.ReceiveXMLMessage(&type, raw, nullptr, 0, kPeerWaitSec, failed).IsError()) return;
    std::unique_ptr<CNMessageBase> request(raw);
    Mode mode;
    unsigned long lateMs;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Every record is stored, even one the mode then ignores, so tests can count silenced or
      // dropped calls.
      m_received.push_back(request->Clone());
      mode = m_mode;
      lateMs = m_lateMs;
      handler = m_handler;
      // With SetModeFor(2, kSilence) the first two records see kSilence, the second also resets
      // m_mode, and the third is answered.
      if (m_modeCount > 0 && --m_modeCount == 0) m_mode = Mode::kAnswer;
    }
    // The handler runs outside the lock; a null reply from it skips the answer but keeps the
    // connection open.
    std::unique_ptr<CNMessageBase> reply = handler ? handler(*request) : request->Clone();
    switch (mode) {
      case Mode::kSilence:
        continue;
      case Mode::kClose:
        return;
      case Mode::kGarbage:
        (void)session.SendFrame(JxNetworkFormat::kKindRecord, 0, "\x01\x02\x03\x04<no", 60);
        continue;
      case Mode::kLate:
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        break;
      case Mode::kAnswer:
      case Mode::kTwice:
        break;
    }
    if (!reply) continue;
    if (session.SendXMLMessage(*reply, 0, kPeerWaitSec, failed, type).IsError()) return;
    if (mode == Mode::kTwice) {
      // The copy waits for the caller's next record (or its close), so that
      // it crosses that exchange instead of racing the caller's next step.
      pollfd next = {session.fd(), POLLIN, 0};
      const int ready = ::poll(&next, 1, static_cast<int>(kEventBound.count()));
      // Both a timeout and a readable socket lead to the second send; only a poll error other than
      // EINTR drops it.
      if (ready < 0 && errno != EINTR) return;
      if (session.SendXMLMessage(*reply, 0, kPeerWaitSec, failed, type).IsError()) return;
    }
  }
}

// ---- FakeLauncher

FakeLauncher::FakeLauncher() {
  m_listener = std::make_unique<LoopbackListener>([this](CJxNetwork& s) { Serve(s); });
  // The port exists only once the listener is built, so the settings are written afterwards.
  WriteSettings();
}

FakeLauncher::~FakeLauncher() {
  // The listener goes first so no serving thread touches m_instances while they are cleared.
  m_listener.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_instances.clear();
  m_dead.clear();
}

void FakeLauncher::WriteSettings() const {
  JXPlatformInfo store;
  EXPECT_NE(store.setNumber("~Platform", "jxdPort", m_listener->port()), 0);
}

void FakeLauncher::ScriptPowerStatuses(const std::vector<int>& statuses) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_powerStatuses = statuses;
}

std::vector<CNSession::CloudVMOperationReq> FakeLauncher::PowerRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_powerRequests;
}

void FakeLauncher::AddService(const std::string& name, bool shared) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_services[name] = shared;
}

void FakeLauncher::SetScript(Script script, int code, const std::string& reason) {
  SetScriptFor(0, script, code, reason);
}

void FakeLauncher::SetScriptFor(size_t count, Script script, int code, const std::string& reason) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = script;
  m_scriptCount = count;
  m_code = code;
  m_reason = reason;
}

void FakeLauncher::SetServiceHandler(FakeService::Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handler = std::move(handler);
}

void FakeLauncher::ForceGuid(const std::string& guid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_forcedGuid = guid;
}

std::vector<CNSession::LaunchOnDemandServiceReq> FakeLauncher::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

size_t FakeLauncher::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

FakeService* FakeLauncher::Instance(const std::string& guid) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_instances.find(guid);
  return found == m_instances.end() ? nullptr : found->second.get();
}

size_t FakeLauncher::InstanceCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_instances.size();
}

void FakeLauncher::Kill(const std::string& guid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_instances.find(guid);
  if (found == m_instances.end()) return;
  // The instance is parked in m_dead rather than destroyed, so a pointer from Instance stays valid
  // until the launcher goes.
  found->second->Close();
  m_dead.push_back(std::move(found->second));
  m_instances.erase(found);
  // Shared keys that pointed at the killed guid are dropped, so the next shared launch creates a
  // new instance.
  for (auto it = m_sharedKeys.begin(); it != m_sharedKeys.end();) {
    it = it->second == guid ? m_sharedKeys.erase(it) : std::next(it);
  }
}

void FakeLauncher::Serve(CJxNetwork& session) {
  CNMessageBase* raw = nullptr;
  bool failed = false;
  if (session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kPeerWaitSec, failed).IsError()) return;
  std::unique_ptr<CNMessageBase> received(raw);
  if (received->getTag() == CNSession::CloudVMOperationReq::kTag) {
    int status = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_powerRequests.push_back(static_cast<const CNSession::CloudVMOperationReq&>(*received));
      // Statuses are used in order, and once the list is empty each power request gets status 0;
      // an entry of -5 is sent as a refusal with code 5.
      if (!m_powerStatuses.empty()) {
        status = m_powerStatuses.front();
        m_powerStatuses.erase(m_powerStatuses.begin());
      }
    }
    if (status < 0) {
      (void)session.SendRefusal(-status, "power check failed", 60);
    } else {
      CNSession::CloudVMOperationResp answer;
      answer.setStatus(status);
      (void)session.SendXMLMessage(answer, 0, 60, failed);
    }
    return;
  }
  if (received->getTag() != CNSession::LaunchOnDemandServiceReq::kTag) {
    (void)session.SendRefusal(22, "not a launch request", 60);
    return;
  }
  const auto& request = static_cast<const CNSession::LaunchOnDemandServiceReq&>(*received);
  CNSession::LaunchOnDemandServiceDetails details;
  Script script;
  int code;
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    script = m_script;
    code = m_code;
    reason = m_reason;
    // Same count rule as SetModeFor: the script applies to that many launch requests, then reverts
    // to kLaunch.
    if (m_scriptCount > 0 && --m_scriptCount == 0) m_script = Script::kLaunch;
    if (script == Script::kLaunch) {
      auto service = m_services.find(request.serviceName());
      // An unregistered service name turns the launch into a refusal with code 2 that names the
      // service.
      if (service == m_services.end()) {
        script = Script::kRefuse;
        code = 2;
        reason = "unknown service " + request.serviceName();
      } else {
        // Shared services reuse one instance per distinct service name, command line and owner
        // info.
        const std::string key =
            request.serviceName() + "\n" + request.commandLine() + "\n" + request.ownerInfo();
        // A forced guid wins over both sharing and numbering, so it can point several requests at
        // one instance.
        std::string guid = m_forcedGuid;
        if (guid.empty() && service->second) {
          auto shared = m_sharedKeys.find(key);
          if (shared != m_sharedKeys.end()) guid = shared->second;
        }
        // The counter is shared by all services: launching idx, then other, then idx gives
        // GUID-idx-1, GUID-other-2 and GUID-idx-3.
        if (guid.empty()) guid = "GUID-" + request.serviceName() + "-" + std::to_string(++m_next);
        auto& instance = m_instances[guid];
        // The service handler is copied into new instances only, so a later SetServiceHandler
        // leaves existing ones as they were.
        if (!instance) {
          instance = std::make_unique<FakeService>();
          if (m_handler) instance->SetHandler(m_handler);
        }
        if (service->second) m_sharedKeys[key] = guid;
        details.setServiceGuid(guid);
        details.setPort(instance->port());
        details.setSecondPort(instance->port() + 1);
      }
    }
  }
  switch (script) {
    case Script::kLaunch:
      (void)session.SendXMLMessage(details, 0, 60, failed);
      break;
    case Script::kRefuse:
      (void)session.SendRefusal(code, reason, 60);
      break;
    case Script::kGarbage:
      (void)session.SendFrame(JxNetworkFormat::kKindRecord, 0, "garbage", 60);
      break;
    // Silence waits for one more frame or for the session to fail before returning.
    case Script::kSilence: {
      jxsHostProtocolHeader header;
      std::string payload;
      (void)session.ReceiveFrame(header, payload, kPeerWaitSec);  // until the client gives up
      break;
    }
  }
}

}  // namespace idxtest
