/*
 * Attaches a job-manager script to a FakeCentralServer by registering Serve for every tag in
 * kRequestTags, so those calls are decoded, recorded and answered here under one mutex.
 */
#include "tests/support/FakeJobManager.h"

#include <gtest/gtest.h>

namespace idxtest {

namespace {

const uint32_t kRequestTags[] = {JobMgr::ClientInit::kTag,      JobMgr::ProcessXmlReq::kTag,
                                 JobMgr::SetPendingCause::kTag, JobMgr::UpdateInfo::kTag,
                                 JobMgr::Complete::kTag,        JobMgr::CheckQuitFlag::kTag};

}  // namespace

// Registering replaces any earlier handler for these tags, another FakeJobManager's included; the
// server then calls through this pointer.
FakeJobManager::FakeJobManager(FakeCentralServer& server) {
  for (uint32_t tag : kRequestTags) {
    server.Handle(tag,
                  [this](const FakeCentralServer::Request& request) { return Serve(request); });
  }
}

void FakeJobManager::Refuse(uint32_t tag, bool refuse) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (refuse) {
    m_refused.insert(tag);
  } else {
    m_refused.erase(tag);
  }
}

void FakeJobManager::Break(uint32_t tag, bool broken) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (broken) {
    m_broken.insert(tag);
  } else {
    m_broken.erase(tag);
  }
}

void FakeJobManager::SetQuitFlag(bool quit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_quit = quit;
}

void FakeJobManager::ReplyWith(const CNMessageBase& reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_reply = reply.Clone();
}

void FakeJobManager::ReplyNothing() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_reply.reset();
}

std::vector<FakeJobManager::Call> FakeJobManager::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

void FakeJobManager::ClearCalls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
}

FakeCentralServer::Reply FakeJobManager::Serve(const FakeCentralServer::Request& request) {
  const auto tag = static_cast<uint32_t>(request.tag);
  std::shared_ptr<CNMessageBase> decoded = CNMessageBase::CreateByTag(tag);
  FakeCentralServer::Reply reply;
  // An undecodable request is neither recorded nor scripted: it fails the test and gets frame
  // status 1.
  if (!decoded || decoded->unserialize(request.xml) != 0) {
    ADD_FAILURE() << "job manager call 0x" << std::hex << tag << " does not decode";
    reply.status = 1;
    return reply;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back(Call{tag, decoded});
  // Broken calls are still recorded before the status-1 reply, so a test can check that the
  // attempt was made.
  if (m_broken.count(tag) != 0) {
    reply.status = 1;
    return reply;
  }
  JobMgr::Answer answer;
  answer.setResult(m_refused.count(tag) == 0 ? 1 : 0);
  // CheckQuitFlag puts the quit flag into the result unless the call is refused: refused gives 0,
  // otherwise 1 when raised and 0 when down.
  if (tag == JobMgr::CheckQuitFlag::kTag && answer.result() != 0) answer.setResult(m_quit ? 1 : 0);
  // ProcessXmlReq carries the scripted record's tag and serialized text only when it is accepted
  // and a record is set.
  if (tag == JobMgr::ProcessXmlReq::kTag && answer.result() != 0 && m_reply) {
    answer.setReplyTag(m_reply->getTag());
    std::string text;
    EXPECT_EQ(m_reply->serialize(text, false), 0);
    answer.setReplyXml(text);
  }
  EXPECT_EQ(answer.serialize(reply.xml, false), 0);
  return reply;
}

}  // namespace idxtest
