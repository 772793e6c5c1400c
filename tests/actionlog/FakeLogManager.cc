/*
 * Runs two loopback listeners for the action-log tests: a launcher that answers one launch request
 * with the log service's port, and a log service that loops over requests on one session. Each
 * handler appends what it receives to the shared lists under m_mutex. It copies the scripted mode,
 * status, flags, delay and archive under that same lock, then replies outside it, so a sleeping or
 * pushing handler never blocks the setters or the accessors. The constructor writes the launcher's
 * port to the platform store, so a client reading jxdPort reaches the launcher first and the
 * service second.
 */
#include "tests/actionlog/FakeLogManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net/CJxNetwork.h"
#include "platform/records/CommonRecords.h"
#include "platform/settings/JXPlatformInfo.h"

namespace altest {

namespace {
constexpr int kPeerWaitSec = 100000;
}

FakeLogManager::FakeLogManager() {
  // m_service is built before m_launcher because the launcher's handler reads m_service's port in
  // its reply.
  m_service = std::make_unique<idxtest::LoopbackListener>(
      [this](CJxNetwork& session) { ServeLogRequests(session); });
  m_launcher = std::make_unique<idxtest::LoopbackListener>(
      [this](CJxNetwork& session) { ServeLaunch(session); });
  JXPlatformInfo store;
  // setNumber returns 0 on failure, hence the check; the store must already point at the test's
  // platform root.
  EXPECT_NE(store.setNumber("~Platform", "jxdPort", m_launcher->port()), 0);
}

FakeLogManager::~FakeLogManager() {
  // The launcher stops first, so no launch session reads m_service's port after the service has
  // stopped.
  m_launcher->Stop();
  m_service->Stop();
}

void FakeLogManager::SetArchive(const std::string& db, const std::string& bytes,
                                const std::string& pushedName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An empty pushedName falls back to the database name plus ".7z", e.g. "db1" pushes "db1.7z"; a
  // later call for the same database replaces the entry.
  m_archives[db] = {pushedName.empty() ? db + ".7z" : pushedName, bytes};
}

std::vector<Indexing::SendIdxLogsReq> FakeLogManager::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy taken under the lock, so callers can read it while handlers keep appending.
  return m_requests;
}

std::vector<CNSession::LaunchOnDemandServiceReq> FakeLogManager::Launches() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_launches;
}

void FakeLogManager::ServeLaunch(CJxNetwork& session) {
  CNMessageBase* raw = nullptr;
  bool failed = false;
  // Any receive error, a closed peer included, ends the session without a reply.
  if (session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kPeerWaitSec, failed).IsError()) return;
  std::unique_ptr<CNMessageBase> received(raw);
  // A record with any other tag is neither recorded nor answered.
  if (received->getTag() != CNSession::LaunchOnDemandServiceReq::kTag) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_launches.push_back(static_cast<CNSession::LaunchOnDemandServiceReq&>(*received));
  }
  CNSession::LaunchOnDemandServiceDetails details;
  details.setServiceGuid("log-manager-1");
  // The client's next connection therefore goes to ServeLogRequests.
  details.setPort(m_service->port());
  (void)session.SendXMLMessage(details, 0, kPeerWaitSec, failed);
}

void FakeLogManager::ServeLogRequests(CJxNetwork& session) {
  // One session may carry several requests; the loop ends only on a receive, send or push error.
  for (;;) {
    CNMessageBase* raw = nullptr;
    bool failed = false;
    if (session.ReceiveXMLMessage(nullptr, raw, nullptr, 0, kPeerWaitSec, failed).IsError()) {
      return;
    }
    std::unique_ptr<CNMessageBase> received(raw);
    Mode mode;
    int64_t status;
    int64_t flags;
    unsigned long delayMs;
    std::pair<std::string, std::string> archive;
    bool generated = false;
    uint64_t generatedSize = 0;
    {
      // Every value the reply needs is copied here, so setters called during the delay or the
      // transfer affect only the next request.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (received->getTag() == Indexing::SendIdxLogsReq::kTag) {
        const auto& request = static_cast<Indexing::SendIdxLogsReq&>(*received);
        m_requests.push_back(request);
        auto it = m_archives.find(request.dbName());
        if (it != m_archives.end()) archive = it->second;
        // A generated size for the database replaces the set archive's name with "<db>.7z" and
        // turns the push into a stream of that size.
        auto big = m_generated.find(request.dbName());
        if (big != m_generated.end()) {
          generated = true;
          generatedSize = big->second;
          archive.first = request.dbName() + ".7z";
        }
      }
      mode = m_mode;
      status = m_status;
      flags = m_flags;
      // A per-database entry overrides the global pair; e.g. SetDbStatus("db2", 1, 0x4) gives only
      // db2's requests status 1 and flags 0x4.
      if (received->getTag() == Indexing::SendIdxLogsReq::kTag) {
        auto it = m_dbStatus.find(static_cast<Indexing::SendIdxLogsReq&>(*received).dbName());
        if (it != m_dbStatus.end()) {
          status = it->second.first;
          flags = it->second.second;
        }
      }
      delayMs = m_delayMs;
    }
    // The delay applies before any reply in every mode, silent included.
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    switch (mode) {
      // The request is still recorded but never answered; the client waits until its own time-out
      // or a dropped session.
      case Mode::kSilent:
        continue;
      case Mode::kWrongClass: {
        Common::Ack ack;
        if (session.SendXMLMessage(ack, 0, kPeerWaitSec, failed).IsError()) return;
        continue;
      }
      case Mode::kNoStatus: {
        Indexing::IdxLogsStatus reply;
        reply.setFlags(flags);
        if (session.SendXMLMessage(reply, 0, kPeerWaitSec, failed).IsError()) return;
        continue;
      }
      case Mode::kAnswer:
        break;
    }
    Indexing::IdxLogsStatus reply;
    reply.setStatus(status);
    reply.setFlags(flags);
    if (session.SendXMLMessage(reply, 0, kPeerWaitSec, failed).IsError()) return;
    // Status 1 gets no file; any other status, 0 included, is followed by the push. The cast
    // compares only the low 32 bits of the status.
    if (static_cast<uint32_t>(status) == 1) continue;
    if (generated) {
      uint64_t offset = 0;
      // offset carries across callbacks, so byte i of the stream is GeneratedByte(i) whatever the
      // chunk sizes are.
      const CZoError pushed = session.PushFileStream(
          archive.first, generatedSize,
          [&offset](char* buffer, size_t size) {
            for (size_t i = 0; i < size; ++i) buffer[i] = GeneratedByte(offset + i);
            offset += size;
            return CZoError::Success();
          },
          kPeerWaitSec);
      if (pushed.IsError()) return;
      continue;
    }
    // With no archive set for the database, the pair is still empty, so an empty name and no bytes
    // are pushed.
    if (session.PushFile(archive.first, archive.second, kPeerWaitSec).IsError()) return;
  }
}

}  // namespace altest
