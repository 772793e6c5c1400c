#include "tests/web/WebTestSupport.h"

#include "platform/settings/JXPlatformInfo.h"
#include "web/JxCurlModule.h"

namespace idxtest {

void WebTest::SetUp() {
  PlatformTest::SetUp();
  I2::JxWebSrvrClient::ResetProcessStateForTesting();
  m_clock = std::make_unique<ManualClock>();
  m_server = std::make_unique<LoopbackHttpServer>();
  SetModuleDirectory(IDX_TEST_MODULE_DIR);
  SetPlatform("loopbackHostName", "127.0.0.1");
  // Bounds that only a broken exchange reaches, never a slow machine; tests
  // of the time-outs themselves set their own.
  SetPlatform("httpConnectTimeoutMs", "30000");
  SetPlatform("httpTransferTimeoutMs", "60000");
}

void WebTest::TearDown() {
  m_server.reset();
  m_clock.reset();
  I2::JxWebSrvrClient::ResetProcessStateForTesting();
  PlatformTest::TearDown();
}

void WebTest::SetPlatform(const char* name, const std::string& value) {
  JXPlatformInfo store;
  ASSERT_NE(store.setString("~Platform", name, value.c_str(), static_cast<int>(value.size())), 0);
}

void WebTest::SetModuleDirectory(const std::string& directory) {
  SetPlatform("baseHomeDirectory", directory);
}

std::string WebTest::Xml(const CNMessageBase& record) {
  std::string text;
  EXPECT_EQ(record.serialize(text, false), 0);
  return text;
}

void WebTest::Parse(const std::string& xml, CNMessageBase& record) {
  ASSERT_EQ(record.unserialize(xml), 0) << xml;
}

std::string WebTest::GenericReplyXml(int64_t code, const std::string& message, bool withCode) {
  App::GenericResp reply;
  if (withCode) reply.setErrorCode(code);
  reply.setErrorMessage(message);
  return Xml(reply);
}

App::JXCentralIndexItem WebTest::Item(int64_t id) {
  App::JXCentralIndexItem item;
  EXPECT_TRUE(item.setint64(kItemIdOrdinal, kItemIdSlot, id, kItemIdHash));
  return item;
}

int64_t WebTest::ItemId(const CNMessageBase& item) {
  return item.getint64(kItemIdSlot, kItemIdHash);
}

size_t WebTest::SleepsOf(unsigned long ms) const {
  size_t count = 0;
  for (unsigned long sleep : m_clock->Sleeps()) count += sleep == ms ? 1 : 0;
  return count;
}

}  // namespace idxtest
