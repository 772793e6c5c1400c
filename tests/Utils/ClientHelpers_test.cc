// The helpers that ask the platform about clients and records: host names,
// the only-field test and service packs.
#include <gtest/gtest.h>

#include "Utils/AppTypes.h"
#include "Utils/PathHelpers.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/EntityStore.h"
#include "platform/net/HostNames.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::Utils::CheckOnlyFieldSetInXML;
using I2::Utils::GetClientServicePack;
using I2::Utils::getMyHostName;

class ClientHelpersTest : public idxtest::PlatformTest {
 protected:
  // Writes one value into the platform settings store; ASSERT_TRUE stops the test if the write
  // fails, since later lookups depend on it.
  void Set(const char* section, const char* name, const std::string& value) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString(section, name, value.c_str()));
  }
};

TEST_F(ClientHelpersTest, HostNameOfAClient) {
  std::string host = "untouched";
  // A null client name is refused with error 22 and the output string is left as it was.
  CZoError error = getMyHostName(nullptr, false, false, host);
  EXPECT_EQ(FXErrorUtil::GetErrNo(error), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(error),
            "Error in getting hostName as the clientName is [NULL]");
  EXPECT_EQ(host, "untouched");

  // A client with no stored host name fails when the second flag is false, again leaving host
  // untouched.
  error = getMyHostName("c1", false, false, host);
  EXPECT_EQ(FXErrorUtil::GetMessage(error), "Failed to get host name");
  EXPECT_EQ(host, "untouched");

  // With the second flag set, the client name itself comes back when no host name is stored.
  ASSERT_OK(getMyHostName("c1", true, false, host));
  EXPECT_EQ(host, "c1");

  Set("~Machines\\c1", "hostName", "node1");
  ASSERT_OK(getMyHostName("c1", false, false, host));
  EXPECT_EQ(host, "node1");
  // The third flag returns the stored host name run through MangleHostName with the client name
  // and two zeros.
  ASSERT_OK(getMyHostName("c1", false, true, host));
  EXPECT_EQ(host, MangleHostName("node1", "c1", 0, 0));

  // No client given: the focus client.
  Set("~Platform", "focusClient", "c1");
  // Both an empty and a null client name fall back to the focus client stored under "~Platform".
  ASSERT_OK(getMyHostName("", false, false, host));
  EXPECT_EQ(host, "node1");
  ASSERT_OK(getMyHostName(nullptr, true, false, host));
  EXPECT_EQ(host, "c1");
}

TEST_F(ClientHelpersTest, OnlyFieldSet) {
  Indexing::StreamInfo info;
  // True only when the named field is the one field set: an empty record, a different field, a
  // second set field or a null record all give false.
  EXPECT_FALSE(CheckOnlyFieldSetInXML(&info, "jobId"));
  info.setJobId(45);
  EXPECT_TRUE(CheckOnlyFieldSetInXML(&info, "jobId"));
  EXPECT_FALSE(CheckOnlyFieldSetInXML(&info, "clientName"));
  info.setClientName("c1");
  EXPECT_FALSE(CheckOnlyFieldSetInXML(&info, "jobId"));
  EXPECT_FALSE(CheckOnlyFieldSetInXML(nullptr, "jobId"));
}

TEST_F(ClientHelpersTest, ServicePack) {
  const struct {
    const char* version;
    int expected;
  } cases[] = {
      {"11.0.0 SP20", 20}, {"11.0.0 SP20a", 20},
      {"SP", 0},           {"11.0.0 SPx", 0},
      {"no pack", 0},      {"", 0},
      {"SP7 SP9", 7},      {"SP99999999999", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_OK(EntityStore::PutClient(5, "c5", c.version));
    // The client's id and its name must give the same pack.
    EXPECT_EQ(GetClientServicePack(5ul), c.expected);
    EXPECT_EQ(GetClientServicePack(std::string("c5")), c.expected);
  }
  // An id or name with no client record reads as pack 0.
  EXPECT_EQ(GetClientServicePack(6ul), 0);
  EXPECT_EQ(GetClientServicePack(std::string("unknown")), 0);
}

}  // namespace
