// A log manager and its launcher on 127.0.0.1 for the action-log transfer
// tests.
//
// FakeLogManager serves each connection on its own thread: for every record
// it receives (the log request) it records a copy and acts on its script:
// answer with an IdxLogsStatus (status and flags) and, unless the status is
// 1, push the archive set for the request's database under a file name (by
// default "<db>.7z"); answer with a record of another class or a status
// record without a status; answer late; or stay silent. The launcher answers
// every launch request with the log manager's port and records it.
//
// Thread contract: safe for concurrent access. Create after the test's
// platform root is set (the launcher writes its port to the store).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/records/LegacyRecords.h"
#include "platform/records/NetworkRecords.h"
#include "tests/support/FakeOdsPeers.h"

namespace altest {

class FakeLogManager {
 public:
  enum class Mode { kAnswer, kWrongClass, kNoStatus, kSilent };

  FakeLogManager();
  ~FakeLogManager();

  void SetMode(Mode mode) {
    Locked([&] { m_mode = mode; });
  }
  void SetStatus(int64_t status, int64_t flags) {
    Locked([&] {
      m_status = status;
      m_flags = flags;
    });
  }
  // A status for one database's requests only.
  void SetDbStatus(const std::string& db, int64_t status, int64_t flags) {
    Locked([&] { m_dbStatus[db] = {status, flags}; });
  }
  void SetDelayMs(unsigned long ms) {
    Locked([&] { m_delayMs = ms; });
  }
  // The archive pushed for a database; `pushedName` empty: "<db>.7z".
  void SetArchive(const std::string& db, const std::string& bytes,
                  const std::string& pushedName = "");

  std::vector<Indexing::SendIdxLogsReq> Requests() const;
  std::vector<CNSession::LaunchOnDemandServiceReq> Launches() const;
  size_t Connections() const { return m_service->Accepted(); }
  // Drops the open sessions (a dead log manager), keeps accepting.
  void DropConnections() { m_service->DropConnections(); }

 private:
  template <typename F>
  void Locked(F f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    f();
  }
  void ServeLogRequests(CJxNetwork& session);
  void ServeLaunch(CJxNetwork& session);

  mutable std::mutex m_mutex;
  Mode m_mode = Mode::kAnswer;
  int64_t m_status = 0;
  int64_t m_flags = 0;
  unsigned long m_delayMs = 0;
  std::map<std::string, std::pair<std::string, std::string>> m_archives;  // db -> (name, bytes)
  std::map<std::string, std::pair<int64_t, int64_t>> m_dbStatus;
  std::vector<Indexing::SendIdxLogsReq> m_requests;
  std::vector<CNSession::LaunchOnDemandServiceReq> m_launches;
  std::unique_ptr<idxtest::LoopbackListener> m_service;
  std::unique_ptr<idxtest::LoopbackListener> m_launcher;
};

}  // namespace altest
