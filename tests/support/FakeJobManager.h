// FakeJobManager: the product's job manager, served by a FakeCentralServer
// on loopback for tests of the job-manager clients and their callers.
//
// It answers every job-manager call (platform/jobmgr/JobManagerFormat.h) and
// records each one with its decoded request record, in arrival order.
// Scripts: a kind of call can be refused (answer result 0) or broken (the
// frame status says the call did not run); the quit flag can be raised; the
// reply of ProcessXmlReq can be a record, or nothing (accepted without a
// reply record). By default every call is accepted, the quit flag is down
// and ProcessXmlReq answers nothing.
//
// Attaching a FakeJobManager takes over the job-manager calls of the server
// from any earlier one. It must stay alive while the server may serve such
// calls, and must not outlive the server.
//
// Thread contract: safe for concurrent access.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/jobmgr/JobManagerFormat.h"
#include "tests/support/FakeCentralServer.h"

namespace idxtest {

class FakeJobManager {
 public:
  struct Call {
    uint32_t tag;  // the request record's class tag
    std::shared_ptr<const CNMessageBase> request;
  };

  explicit FakeJobManager(FakeCentralServer& server);
  FakeJobManager(const FakeJobManager&) = delete;
  FakeJobManager& operator=(const FakeJobManager&) = delete;

  // Calls of this kind (a JobMgr request tag) are answered with result 0.
  void Refuse(uint32_t tag, bool refuse = true);
  // Calls of this kind fail in the transport (non-zero frame status).
  void Break(uint32_t tag, bool broken = true);
  void SetQuitFlag(bool quit);
  // ProcessXmlReq answers with a copy of `reply`.
  void ReplyWith(const CNMessageBase& reply);
  // ProcessXmlReq is accepted without a reply record.
  void ReplyNothing();

  std::vector<Call> Calls() const;
  // The recorded requests of one kind, as their record class.
  template <typename Record>
  std::vector<Record> CallsOf() const {
    std::vector<Record> out;
    for (const Call& call : Calls()) {
      if (call.tag == Record::kTag) out.push_back(static_cast<const Record&>(*call.request));
    }
    return out;
  }
  void ClearCalls();

 private:
  FakeCentralServer::Reply Serve(const FakeCentralServer::Request& request);

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
  std::set<uint32_t> m_refused;
  std::set<uint32_t> m_broken;
  bool m_quit = false;
  std::shared_ptr<const CNMessageBase> m_reply;  // null: no reply record
};

}  // namespace idxtest
