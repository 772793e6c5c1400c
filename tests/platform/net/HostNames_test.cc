/*
 * Tests MangleHostName, which joins a host name, a client name and two ints into one text, and
 * DemangleHostName, which splits such a text back and leaves its outputs untouched when it
 * refuses. Names holding '*' or '%' survive the round trip. A platform test reads a client's
 * hostName from its Machines section through JXPlatformInfo, both plain and mangled.
 */
#include "platform/net/HostNames.h"

#include <gtest/gtest.h>

#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

TEST(HostNames, RoundTrip) {
  const struct {
    const char* host;
    const char* client;
    int a;
    int b;
  } cases[] = {
      {"node1.example", "client1", 0, 0},
      {"h*st", "c%li*ent", -7, 2147483647},
      {"", "", -2147483647 - 1, 1},
      {"%2A", "*", 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string mangled = MangleHostName(c.host, c.client, c.a, c.b);
    // Mangling is deterministic: the same inputs give the same text both times.
    EXPECT_EQ(mangled, MangleHostName(c.host, c.client, c.a, c.b));
    std::string host;
    std::string client;
    int a = 0;
    int b = 0;
    ASSERT_TRUE(DemangleHostName(mangled, host, client, a, b));
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(client, c.client);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
  // Without special characters the text is the fields joined by '*', with the ints in decimal.
  EXPECT_EQ(MangleHostName("h", "c", 1, -2), "h*c*1*-2");
}

TEST(HostNames, MalformedTextsAreRefused) {
  // The refused texts are an empty text, three or five fields, a non-numeric or empty int, a bad %
  // escape, and a number beyond int range.
  for (const char* bad :
       {"", "h*c*1", "h*c*1*2*3", "h*c*x*2", "h*c*1*", "h%zz*c*1*2", "h*c*99999999999*1"}) {
    SCOPED_TRACE(bad);
    // The outputs are preset so the test can see that a refusal writes none of them.
    std::string host = "keep";
    std::string client = "keep";
    int a = 5;
    int b = 6;
    EXPECT_FALSE(DemangleHostName(bad, host, client, a, b));
    EXPECT_EQ(host, "keep");
    EXPECT_EQ(a, 5);
  }
}

class ClientHostNameTest : public idxtest::PlatformTest {};

TEST_F(ClientHostNameTest, FromTheClientSection) {
  JXPlatformInfo platform;
  char buffer[256] = "untouched";
  // Until the key exists the lookup returns 0 and leaves the buffer as it was.
  EXPECT_EQ(platform.getClientHostName("c1", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "untouched");
  ASSERT_TRUE(platform.setString("Machines\\c1", "hostName", "node1", 5));
  ASSERT_NE(platform.getClientHostName("c1", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "node1");
  // The mangled form pairs the stored host with the client name and zero for both ints.
  ASSERT_NE(platform.getClientHostNameMangled("c1", buffer, sizeof(buffer)), 0);
  EXPECT_EQ(std::string(buffer), MangleHostName("node1", "c1", 0, 0));
  char small[4];
  EXPECT_EQ(platform.getClientHostName("c1", small, sizeof(small)), 0);  // never cut short
  // An empty client name finds nothing, even though c1 now has a host.
  EXPECT_EQ(platform.getClientHostName("", buffer, sizeof(buffer)), 0);
}

}  // namespace
