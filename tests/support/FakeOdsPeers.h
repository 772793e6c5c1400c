// Loopback peers of the network sessions: a fake service (index server or log
// manager) and a fake on-demand launcher daemon that starts or reuses fake
// services from a table.
//
// FakeService listens on 127.0.0.1 (an ephemeral port), serves each
// connection on its own thread and reads record frames. For each record it
// records what it received, then acts on its script: answer (by a handler;
// the default echoes the request), stay silent, close the connection, answer
// late, or send garbage bytes. Close() drops every connection and stops
// listening, as a dead service does.
//
// FakeLauncher listens on 127.0.0.1, writes its port into the settings store
// ("~Platform" "jxdPort") and answers each launch request from its table of
// services: a new FakeService per launch, or, for a service marked shared,
// the running instance of the same service, command line and owner text. It
// also answers power checks of cloud machines from a script. It
// can refuse (code and reason), send garbage, stay silent, or answer for a
// service it does not know with a refusal of code 2. Every request is
// recorded as received.
//
// Destruction stops accepting, wakes every connection and joins every thread.
//
// Thread contract: safe for concurrent access. Create after the test's
// platform root is set (the launcher writes to its store).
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

#include "platform/msg/CNMessageBase.h"
#include "platform/records/NetworkRecords.h"
#include "tests/support/WaitFor.h"

class CJxNetwork;

namespace idxtest {

// Accepts loopback connections and runs `serve` on each on its own thread.
class LoopbackListener {
 public:
  using Serve = std::function<void(CJxNetwork&)>;
  explicit LoopbackListener(Serve serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return m_port; }
  // Stops accepting (later connects are refused) and drops every connection.
  void Stop();
  // Drops the open connections; keeps accepting.
  void DropConnections();
  size_t Accepted() const { return m_accepted.load(); }
  // Waits up to `timeoutMs` until at least `count` connections were accepted
  // (a connect completes before the accept thread takes it).
  bool WaitAccepted(size_t count, int timeoutMs) const;

 private:
  void AcceptLoop();
  Serve m_serve;
  uint16_t m_port = 0;
  int m_listenFd = -1;
  int m_stopPipe[2] = {-1, -1};
  std::atomic<bool> m_stopped{false};
  std::atomic<size_t> m_accepted{0};
  mutable std::mutex m_mutex;
  std::vector<int> m_fds;  // open connections, for waking them
  std::vector<std::thread> m_threads;
  std::thread m_acceptThread;
};

class FakeService {
 public:
  // kTwice answers each record, then sends the same answer again once the
  // next record has arrived (before reading it): the copy always reaches a
  // caller that awaits the answer to a later record, never an idle session,
  // however the threads are scheduled. kLate answers `lateMs` late.
  enum class Mode { kAnswer, kSilence, kClose, kLate, kGarbage, kTwice };
  using Handler = std::function<std::unique_ptr<CNMessageBase>(const CNMessageBase& request)>;

  FakeService();
  ~FakeService();

  uint16_t port() const { return m_listener->port(); }
  void SetMode(Mode mode, unsigned long lateMs = 0);
  // Acts in `mode` for the next `count` records, then goes back to answering.
  // The count runs over every connection in the order the serving threads
  // read, which for records on different connections is no fixed order: a
  // test that must silence one request picks it by its content (SetHandler
  // returning null) instead.
  void SetModeFor(size_t count, Mode mode, unsigned long lateMs = 0);
  // The answer to each record; a null answer is no answer (silence).
  void SetHandler(Handler handler);
  void Close() { m_listener->Stop(); }
  void DropConnections() { m_listener->DropConnections(); }

  // Records received, in order (copies).
  std::vector<std::unique_ptr<CNMessageBase>> Received() const;
  size_t ReceivedCount() const;
  size_t Connections() const { return m_listener->Accepted(); }
  bool WaitConnections(size_t count, int timeoutMs = static_cast<int>(kEventBound.count())) const {
    return m_listener->WaitAccepted(count, timeoutMs);
  }

 private:
  void Serve(CJxNetwork& session);
  mutable std::mutex m_mutex;
  Mode m_mode = Mode::kAnswer;
  unsigned long m_lateMs = 0;
  size_t m_modeCount = 0;  // 0: for ever
  Handler m_handler;
  std::vector<std::unique_ptr<CNMessageBase>> m_received;
  std::unique_ptr<LoopbackListener> m_listener;
};

class FakeLauncher {
 public:
  enum class Script { kLaunch, kRefuse, kGarbage, kSilence };

  FakeLauncher();
  ~FakeLauncher();

  // A service the launcher knows; `shared`: launches with the same service,
  // command line and owner text reuse the running instance.
  void AddService(const std::string& name, bool shared);
  void SetScript(Script script, int code = 0, const std::string& reason = "");
  // Applies `script` to the next `count` requests, then launches again.
  void SetScriptFor(size_t count, Script script, int code = 0, const std::string& reason = "");
  // Handler given to every service started from now on.
  void SetServiceHandler(FakeService::Handler handler);
  // Answers every launch with this GUID (all launches share one instance).
  void ForceGuid(const std::string& guid);

  std::vector<CNSession::LaunchOnDemandServiceReq> Requests() const;
  size_t RequestCount() const;
  // The instance a GUID names; null when none.
  FakeService* Instance(const std::string& guid) const;
  size_t InstanceCount() const;
  // Stops a running instance; its next launch starts a new one under a new GUID.
  void Kill(const std::string& guid);
  uint16_t port() const { return m_listener->port(); }
  // Closes every open launch connection (a silent launch ends at once).
  void DropConnections() { m_listener->DropConnections(); }
  void WriteSettings() const;

  // Power checks: the answers to the next checks in order; a negative value
  // -N refuses with code N. With none left the machine is online (status 0).
  void ScriptPowerStatuses(const std::vector<int>& statuses);
  std::vector<CNSession::CloudVMOperationReq> PowerRequests() const;

 private:
  void Serve(CJxNetwork& session);
  mutable std::mutex m_mutex;
  std::map<std::string, bool> m_services;  // name -> shared
  Script m_script = Script::kLaunch;
  size_t m_scriptCount = 0;
  int m_code = 0;
  std::string m_reason;
  std::string m_forcedGuid;
  FakeService::Handler m_handler;
  std::vector<CNSession::LaunchOnDemandServiceReq> m_requests;
  std::map<std::string, std::unique_ptr<FakeService>> m_instances;  // GUID -> instance
  std::map<std::string, std::string> m_sharedKeys;                  // reuse key -> GUID
  std::vector<std::unique_ptr<FakeService>> m_dead;
  std::vector<int> m_powerStatuses;
  std::vector<CNSession::CloudVMOperationReq> m_powerRequests;
  size_t m_next = 0;
  std::unique_ptr<LoopbackListener> m_listener;
};

}  // namespace idxtest
