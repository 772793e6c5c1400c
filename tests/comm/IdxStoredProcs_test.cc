/*
 * Checks ExecuteAppMgrSP, which sends a record to the central server as XML under a
 * stored-procedure id and reads the answer back into a reply record. A FakeCentralServer answers
 * each id as scripted and records every request's id and XML. The small probe record classes
 * defined here let the tests see exactly which fields come back. The reply is preset before each
 * call, so the tests can tell whether it was overwritten, merged or left alone. The tests cover
 * answers, failures, serialisation limits, a missing server host and the XML logging at level 5.
 */
#include "comm/IdxStoredProcs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/msg/CNRecordDefine.h"
#include "platform/net/App_ExecuteSP.h"
#include "platform/records/AppRecords.h"
#include "platform/records/CommonRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/PlatformTest.h"

// Two small record classes of a namespace no product record uses.
#define IDX_FIELDS_SpProbeRequest(F)        \
  F(jobId, JobId, 1, 1, 0x0a0b01, INT64, _) \
  F(clientName, ClientName, 2, 2, 0x0a0b02, STRING, _)
IDX_DECLARE_RECORD(SpTest, ProbeRequest, 0xfa, 0x1, 0xfa0a0001, IDX_FIELDS_SpProbeRequest)
IDX_DEFINE_RECORD(SpTest, ProbeRequest, IDX_FIELDS_SpProbeRequest)

#define IDX_FIELDS_SpProbeReply(F)          \
  F(count, Count, 1, 1, 0x0c0d01, INT64, _) \
  F(text, Text, 2, 2, 0x0c0d02, STRING, _)
IDX_DECLARE_RECORD(SpTest, ProbeReply, 0xfa, 0x2, 0xfa0a0002, IDX_FIELDS_SpProbeReply)
IDX_DEFINE_RECORD(SpTest, ProbeReply, IDX_FIELDS_SpProbeReply)

// A record that holds one of its own kind: nested deep enough, it has no XML
// form a reader would accept, so it cannot be serialised.
#define IDX_FIELDS_SpNode(F) F(child, Child, 1, 1, 0x0e0f01, RECORD, SpTest::Node)
IDX_DECLARE_RECORD(SpTest, Node, 0xfa, 0x3, 0xfa0a0003, IDX_FIELDS_SpNode)
IDX_DEFINE_RECORD(SpTest, Node, IDX_FIELDS_SpNode)

namespace {

using I2::Utils::ExecuteAppMgrSP;
using idxtest::FakeCentralServer;

// This is the same value given to IDX_DECLARE_RECORD for ProbeRequest, so requests in most tests
// go under their own record's tag.
constexpr uint64_t kTag = 0xfa0a0001;

// Serialises a record the way the tests compare it with what the server received. A failure is
// reported, and the possibly empty text is still returned.
std::string Xml(const CNMessageBase& record) {
  std::string text;
  EXPECT_EQ(record.serialize(text, false), 0);
  return text;
}

class ExecuteAppMgrSPTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_server = std::make_unique<FakeCentralServer>();
    FakeCentralServer::SetClientTimeouts();
    m_request.setJobId(77);
    m_request.setClientName("client-a");
    // The count and text are preset so that a later equality check against a copy shows whether
    // the call wrote anything into the reply.
    m_reply.setCount(5);  // a default the caller set before the call
    m_reply.setText("preset");
  }
  void TearDown() override {
    m_server.reset();
    PlatformTest::TearDown();
  }

  // A reply as the central server would send it.
  static std::string ReplyXml(int64_t count, const std::string& text) {
    SpTest::ProbeReply answer;
    answer.setCount(count);
    answer.setText(text);
    return Xml(answer);
  }

  // Lines of the gateway's own XML logging.
  size_t XmlLines() const {
    size_t count = 0;
    for (const auto& message : m_log->Messages()) {
      // rfind with position 0 only matches at the start, so this counts messages that begin with
      // either prefix. Messages that merely contain the words are not counted.
      if (message.rfind("Input of SP [", 0) == 0 || message.rfind("Result of SP [", 0) == 0) {
        ++count;
      }
    }
    return count;
  }

  std::unique_ptr<FakeCentralServer> m_server;
  SpTest::ProbeRequest m_request;
  SpTest::ProbeReply m_reply;
};

TEST_F(ExecuteAppMgrSPTest, AnswerIsReadIntoTheReply) {
  m_server->Answer(kTag, ReplyXml(9, "from server"));
  ASSERT_OK(ExecuteAppMgrSP(kTag, m_request, m_reply));
  EXPECT_EQ(m_reply.count(), 9);
  EXPECT_EQ(m_reply.text(), "from server");

  const auto requests = m_server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].tag, kTag);
  // The server received the request exactly as the record serialises locally, with nothing added
  // or changed.
  EXPECT_EQ(requests[0].xml, Xml(m_request));
}

// One record both ways: the answer replaces what was sent.
TEST_F(ExecuteAppMgrSPTest, RequestRecordReceivesTheAnswer) {
  SpTest::ProbeRequest answer;
  answer.setJobId(78);
  m_server->Answer(kTag, Xml(answer));
  // The text is captured before the call, because the same object is overwritten by the answer.
  const std::string sent = Xml(m_request);
  // The same object is passed as request and reply. Request XML 77/client-a was sent, and answer
  // 78 with no client name came back.
  ASSERT_OK(ExecuteAppMgrSP(kTag, m_request, m_request));
  EXPECT_EQ(m_server->Requests().at(0).xml, sent);
  // Equality with the answer, which has no client name, shows that "client-a" is gone. The answer
  // replaces the whole record and is not merged into it.
  EXPECT_TRUE(m_request == answer);
}

TEST_F(ExecuteAppMgrSPTest, EmptyAnswerLeavesTheReplyAsBuilt) {
  m_server->AnswerEmpty(kTag);
  const SpTest::ProbeReply before = m_reply;
  ASSERT_OK(ExecuteAppMgrSP(kTag, m_request, m_reply));
  // An empty answer is success and writes nothing, so the preset count 5 and text "preset"
  // survive.
  EXPECT_TRUE(m_reply == before);
  EXPECT_EQ(m_reply.count(), 5);
  EXPECT_EQ(m_reply.text(), "preset");
}

// The gateway passes the id through; the central server decides what runs.
TEST_F(ExecuteAppMgrSPTest, IdIsNotCheckedAgainstTheRequest) {
  // kOther differs from the tag of m_request, yet the call succeeds and the server sees kOther.
  constexpr uint64_t kOther = 0x1e3ae48f;
  m_server->AnswerEmpty(kOther);
  ASSERT_OK(ExecuteAppMgrSP(kOther, m_request, m_reply));
  ASSERT_EQ(m_server->Requests().size(), 1u);
  EXPECT_EQ(m_server->Requests()[0].tag, kOther);
}

TEST_F(ExecuteAppMgrSPTest, FailuresGiveCode22AndTheirText) {
  const std::string wrongClass = Xml(m_request);  // an answer of another record class
  const struct {
    const char* name;
    std::function<void(FakeCentralServer&)> script;
    const char* message;
    bool replyUntouched;
    // Only the silence case shortens the read time-out, to 150 ms, so the test does not wait the
    // full 5000 ms for an answer that never comes.
    unsigned long readTimeoutMs;  // short only where the call must time out
  } cases[] = {
      {"non-zero status", [](FakeCentralServer& s) { s.AnswerStatus(kTag, 2); },
       "Failed to execute stored procedure.", true, 5000},
      {"closed connection", [](FakeCentralServer& s) { s.CloseConnection(kTag); },
       "Failed to execute stored procedure.", true, 5000},
      {"silence", [](FakeCentralServer& s) { s.StaySilent(kTag); },
       "Failed to execute stored procedure.", true, 150},
      {"malformed XML", [](FakeCentralServer& s) { s.AnswerMalformedXml(kTag); },
       "Failed to unserialize xml message.", false, 5000},
      {"answer of another class", [&](FakeCentralServer& s) { s.Answer(kTag, wrongClass); },
       "Failed to unserialize xml message.", false, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client time-outs are set again per case. Otherwise the 150 ms of the silence case would
    // carry over to the cases after it.
    FakeCentralServer::SetClientTimeouts(5000, c.readTimeoutMs);
    c.script(*m_server);
    SpTest::ProbeReply reply;
    reply.setCount(5);
    const SpTest::ProbeReply before = reply;
    const CZoError error = ExecuteAppMgrSP(kTag, m_request, reply);
    ASSERT_TRUE(error.IsError());
    // Every failure has error number 22. Only the text tells transport or status failures
    // ("execute") apart from answers that arrived but could not be read ("unserialize").
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(error), c.message);
    // Only the cases that fail before any answer is read are checked for an untouched reply. A
    // reply whose unserialise failed is not checked, because it may be partly filled.
    if (c.replyUntouched) {
      EXPECT_TRUE(reply == before);
    }
  }
  // No retry: one request per call.
  EXPECT_EQ(m_server->Requests().size(), sizeof(cases) / sizeof(cases[0]));
}

TEST_F(ExecuteAppMgrSPTest, RequestThatCannotBeSerialisedRunsNothing) {
  // Level 5 turns on the input logging, so the missing log line below shows that the call stopped
  // before logging.
  EvDebug::setDebugLevel(5);
  m_server->AnswerEmpty(kTag);
  SpTest::Node deep;
  SpTest::Node* node = &deep;
  // The loop runs kMaxRecordDepth + 1 times, each time stepping into the child of the last node.
  // For example, a limit of 3 gives four nested children under deep, one more level than the limit
  // allows.
  for (int depth = 0; depth <= CNMessageBase::kMaxRecordDepth; ++depth) node = &node->child();
  const SpTest::ProbeReply before = m_reply;

  const CZoError error = ExecuteAppMgrSP(kTag, deep, m_reply);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to serialize xml message.");
  EXPECT_TRUE(m_reply == before);
  // Serialising fails before anything is sent, so the server has no request and the reply keeps
  // its preset values.
  EXPECT_TRUE(m_server->Requests().empty());
  EXPECT_FALSE(m_log->Contains("of SP ["));
}

// The cache statistics report: a product record out, the empty
// acknowledgement back.
TEST_F(ExecuteAppMgrSPTest, ProductRecordsRoundTrip) {
  namespace id = I2::Utils::StoredProcId;
  Common::Ack ack;
  m_server->Answer(id::kIndexCacheStats, Xml(ack));
  App::IndexCacheStats stats;
  stats.setClientId(12);
  stats.setPath("/idx/cache");
  stats.setDbSizeMB(4096);
  // The product id used for the cache statistics equals the record's own tag, which is the same
  // pairing the probe tests use with kTag.
  ASSERT_EQ(stats.getTag(), id::kIndexCacheStats);
  ASSERT_OK(ExecuteAppMgrSP(id::kIndexCacheStats, stats, ack));
  const auto requests = m_server->RequestsFor(id::kIndexCacheStats);
  ASSERT_EQ(requests.size(), 1u);
  App::IndexCacheStats received;
  // The server's copy is parsed back and compared field by field, so the record survives the trip
  // whole.
  EXPECT_EQ(received.unserialize(requests[0].xml), 0);
  EXPECT_TRUE(received == stats);
}

TEST_F(ExecuteAppMgrSPTest, NoCentralServerConfigured) {
  // Both the fake server and its configured host are removed, so the call has no server to reach.
  m_server.reset();
  JXPlatformInfo store;
  // The test requires delRegField to return non-zero for the host key before going on.
  ASSERT_NE(store.delRegField(App_ExecuteSP::kSection, App_ExecuteSP::kHostKey), 0);
  const SpTest::ProbeReply before = m_reply;
  const CZoError error = ExecuteAppMgrSP(kTag, m_request, m_reply);
  ASSERT_TRUE(error.IsError());
  // A missing host gives the same text as a failed execution, and the reply is left as preset.
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to execute stored procedure.");
  EXPECT_TRUE(m_reply == before);
}

TEST_F(ExecuteAppMgrSPTest, XmlIsLoggedFromLevelFive) {
  const std::string answer = ReplyXml(1, "x");
  m_server->Answer(kTag, answer);

  EvDebug::setDebugLevel(4);
  ASSERT_OK(ExecuteAppMgrSP(kTag, m_request, m_reply));
  // At level 4 none of the gateway's XML lines appear, although the call succeeded.
  EXPECT_EQ(XmlLines(), 0u);

  EvDebug::setDebugLevel(5);
  ASSERT_OK(ExecuteAppMgrSP(kTag, m_request, m_reply));
  EXPECT_EQ(m_log->Count("Input of SP [" + Xml(m_request) + "]"), 1u);
  EXPECT_EQ(m_log->Count("Result of SP [" + answer + "]"), 1u);
  // Log records carry the function that wrote them. The input line must come from ExecuteAppMgrSP
  // itself.
  for (const auto& record : m_log->Records()) {
    if (record.message.rfind("Input of SP", 0) == 0) {
      EXPECT_EQ(record.function, "ExecuteAppMgrSP");
    }
  }
}

TEST_F(ExecuteAppMgrSPTest, EmptyAnswerIsLoggedEmpty) {
  EvDebug::setDebugLevel(5);
  m_server->AnswerEmpty(kTag);
  ASSERT_OK(ExecuteAppMgrSP(kTag, m_request, m_reply));
  // The empty answer is still logged as a result, with nothing between the brackets.
  EXPECT_EQ(m_log->Count("Result of SP []"), 1u);
}

TEST_F(ExecuteAppMgrSPTest, FailedProcedureLogsNoResult) {
  EvDebug::setDebugLevel(5);
  m_server->AnswerStatus(kTag, 1);
  EXPECT_TRUE(ExecuteAppMgrSP(kTag, m_request, m_reply).IsError());
  // The input is logged before the procedure runs, and a failed procedure logs no result line.
  EXPECT_EQ(m_log->Count("Input of SP [" + Xml(m_request) + "]"), 1u);
  EXPECT_FALSE(m_log->Contains("Result of SP"));
}

}  // namespace
