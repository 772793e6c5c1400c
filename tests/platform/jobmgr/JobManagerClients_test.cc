/*
 * Drives the job-manager clients against a FakeCentralServer and a FakeJobManager built anew for
 * each test; the fake manager records the calls that reach it and can refuse, break or script its
 * replies. The job, backup and control clients must have an init accepted before any other call
 * goes out. processXmlReq then hands back a reply the caller owns, or null. Two smaller checks
 * share the file: which arguments an EvEvent keeps, and JXPlatformInfo's lookup of the central
 * server host.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/jobmgr/JXBkpJobClient.h"
#include "platform/jobmgr/JXJobClient.h"
#include "platform/jobmgr/JXJobCtrlClient.h"
#include "platform/log/EvEvent.h"
#include "platform/records/CommonRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/FakeCentralServer.h"
#include "tests/support/FakeJobManager.h"
#include "tests/support/PlatformTest.h"

namespace {

using idxtest::FakeCentralServer;
using idxtest::FakeJobManager;

const JXS_PLATFORMTYPE kType = static_cast<JXS_PLATFORMTYPE>(2);

class JobManagerClientsTest : public idxtest::PlatformTest {
 protected:
  // The server comes first because FakeJobManager is built over it; TearDown drops them in the
  // reverse order.
  void SetUp() override {
    PlatformTest::SetUp();
    m_server = std::make_unique<FakeCentralServer>();
    FakeCentralServer::SetClientTimeouts();
    m_jobs = std::make_unique<FakeJobManager>(*m_server);
  }
  void TearDown() override {
    m_jobs.reset();
    m_server.reset();
    PlatformTest::TearDown();
  }
  std::unique_ptr<FakeCentralServer> m_server;
  std::unique_ptr<FakeJobManager> m_jobs;
};

TEST_F(JobManagerClientsTest, CallsNeedAnAcceptedInit) {
  JXJobClient client;
  Common::Ack request;
  CNMessageBase* reply = nullptr;
  EXPECT_FALSE(client.processXmlReq(request, &reply));
  EXPECT_FALSE(client.setPendingCause(1, nullptr, false, 150, 0, 0, 0, false, 0, 0, 0, 0));
  // An empty or null host fails before anything is sent, so the call list stays empty.
  EXPECT_FALSE(client.init("", kType, 0));
  EXPECT_FALSE(client.init(nullptr, 5, kType));
  EXPECT_TRUE(m_jobs->Calls().empty());

  // Once the manager refuses ClientInit, each client's init fails, and its later calls fail
  // without reaching the manager.
  m_jobs->Refuse(JobMgr::ClientInit::kTag);
  EXPECT_FALSE(client.init("127.0.0.1", 5, kType));
  EXPECT_FALSE(client.isInitialized());
  JXBkpJobClient backup;
  EXPECT_FALSE(backup.init("127.0.0.1", 5, 1, kType, false, nullptr));
  EXPECT_FALSE(backup.updateInfo(true, nullptr));
  EXPECT_FALSE(backup.complete(2, 2, 0, 0));
  JXJobCtrlClient control;
  EXPECT_FALSE(control.init("127.0.0.1", 5, kType));
  EXPECT_FALSE(control.checkQuitFlag());
  EXPECT_EQ(m_jobs->Calls().size(), 3u);  // only the three refused inits
}

TEST_F(JobManagerClientsTest, ProcessXmlReqReplies) {
  JXJobClient client;
  ASSERT_TRUE(client.init("127.0.0.1", kType, 0));
  Common::Ack request;

  m_jobs->ReplyWith(Common::Ack());
  CNMessageBase* reply = nullptr;
  ASSERT_TRUE(client.processXmlReq(request, &reply));
  // The reply is owned before the assertions below, so it is freed whichever of them stops the
  // test.
  std::unique_ptr<CNMessageBase> owned(reply);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->getTag(), Common::Ack::kTag);

  m_jobs->ReplyNothing();
  // A non-null sentinel shows that an empty answer is written back as null, not left as it was.
  reply = reinterpret_cast<CNMessageBase*>(0x1);
  ASSERT_TRUE(client.processXmlReq(request, &reply));
  EXPECT_EQ(reply, nullptr);

  // The transport failing is a refusal, and the reply pointer is untouched.
  m_jobs->Break(JobMgr::ProcessXmlReq::kTag);
  EXPECT_FALSE(client.processXmlReq(request, &reply));
  EXPECT_EQ(reply, nullptr);
  EXPECT_FALSE(client.processXmlReq(request, nullptr));
}

TEST_F(JobManagerClientsTest, ProcessXmlReqReplyOfAnUnregisteredClassIsKeptWhole) {
  // A reply the job manager declares under a tag with no record class here.
  m_server->Handle(JobMgr::ProcessXmlReq::kTag, [](const FakeCentralServer::Request&) {
    JobMgr::Answer answer;
    answer.setResult(1);
    answer.setReplyTag(0xfe00beef);
    answer.setReplyXml(
        "<record tag=\"0xfe00beef\"><field slot=\"1\" hash=\"0x1\" ord=\"1\" "
        "kind=\"int64\">7</field></record>");
    FakeCentralServer::Reply reply;
    // serialize gives 0 on success, and its text becomes the fake server's reply.
    EXPECT_EQ(answer.serialize(reply.xml, false), 0);
    return reply;
  });
  JXJobClient client;
  ASSERT_TRUE(client.init("127.0.0.1", kType, 0));
  Common::Ack request;
  CNMessageBase* reply = nullptr;
  ASSERT_TRUE(client.processXmlReq(request, &reply));
  std::unique_ptr<CNMessageBase> owned(reply);
  // The record keeps the declared tag and the field's value at slot 1, though no class is
  // registered for that tag.
  EXPECT_EQ(reply->getTag(), 0xfe00beefu);
  EXPECT_EQ(reply->getint64(1, 0x1), 7);
}

TEST_F(JobManagerClientsTest, ReplyWhoseTextIsNotItsClassIsRefused) {
  // The answer declares Ack as the reply class but sends text carrying another tag; the client
  // refuses it and leaves the reply null.
  m_server->Handle(JobMgr::ProcessXmlReq::kTag, [](const FakeCentralServer::Request&) {
    JobMgr::Answer answer;
    answer.setResult(1);
    answer.setReplyTag(Common::Ack::kTag);
    answer.setReplyXml("<record tag=\"0x1eee6adb\"/>");
    FakeCentralServer::Reply reply;
    EXPECT_EQ(answer.serialize(reply.xml, false), 0);
    return reply;
  });
  JXJobClient client;
  ASSERT_TRUE(client.init("127.0.0.1", kType, 0));
  Common::Ack request;
  CNMessageBase* reply = nullptr;
  EXPECT_FALSE(client.processXmlReq(request, &reply));
  EXPECT_EQ(reply, nullptr);
}

TEST(EvEventTest, OnlyTextArgumentsAreAccepted) {
  EvEvent event;
  const int number = 5;
  // Only kArgText arguments are taken: a numeric pointer given another type is refused, and so is
  // a null text.
  EXPECT_FALSE(event.addArgument(&number, 2));
  EXPECT_FALSE(event.addArgument(nullptr, EvEvent::kArgText));
  std::string text = "a";
  // A null char pointer streamed in adds nothing, so two arguments remain.
  event << text.c_str() << static_cast<const char*>(nullptr) << "b";
  text = "changed";  // the argument was copied
  ASSERT_EQ(event.getArguments().size(), 2u);
  EXPECT_EQ(event.getArguments()[0].text, "a");
  EXPECT_EQ(event.getArguments()[1].text, "b");
  EXPECT_EQ(event.getArguments()[1].type, 11);
}

TEST_F(JobManagerClientsTest, CentralServerHostName) {
  JXPlatformInfo store;
  char buffer[16] = {};
  EXPECT_NE(store.findKorvanerHostName(buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "127.0.0.1");
  char small[4] = {};
  EXPECT_EQ(store.findKorvanerHostName(small, sizeof(small)), 0);  // never cut short
  // With the setting removed, the lookup finds nothing and returns 0.
  ASSERT_NE(store.delRegField("~Platform", "centralServerHost"), 0);
  EXPECT_EQ(store.findKorvanerHostName(buffer, sizeof(buffer)), 0);
}

}  // namespace
