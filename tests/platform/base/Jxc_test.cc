/*
 * Tests the hex and Base64 codecs. Jxc::bin2hex writes lower-case hex, and Jxc::hex2bin returns a
 * JxcBucket whose isValid tells whether the text parsed. base64Encode and base64Decode round-trip
 * data, and decode returns false with an empty output on malformed text.
 */
#include "platform/base/Jxc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Jxc, HexRoundTrip) {
  const std::string bytes("\x00\x12\xab\xff", 4);
  const std::string hex = Jxc::bin2hex(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(hex, "0012abff");
  JxcBucket back = Jxc::hex2bin(hex.c_str());
  ASSERT_TRUE(back.isValid());
  EXPECT_EQ(std::string(back.getData(), back.getSize()), bytes);
  // Upper-case hex is accepted on input, though bin2hex writes lower case.
  EXPECT_EQ(Jxc::hex2bin("0012ABFF").bytes(), bytes);
  EXPECT_EQ(Jxc::bin2hex(bytes.data(), 0), "");
}

TEST(Jxc, HexRefusesBadText) {
  // Odd length, non-hex characters and a space each give an invalid, empty bucket.
  for (const char* bad : {"abc", "zz", "0g", "12 4"}) {
    SCOPED_TRACE(bad);
    const JxcBucket bucket = Jxc::hex2bin(bad);
    EXPECT_FALSE(bucket.isValid());
    EXPECT_EQ(bucket.getSize(), 0u);
  }
  EXPECT_TRUE(Jxc::hex2bin("").isValid());
}

// Test vectors of RFC 4648, section 10.
TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64Encode(std::string(c.plain)), c.encoded);
    std::string decoded;
    ASSERT_TRUE(base64Decode(c.encoded, decoded));
    EXPECT_EQ(decoded, c.plain);
  }
}

TEST(Base64, BinaryRoundTripAndBadText) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string decoded;
  ASSERT_TRUE(base64Decode(base64Encode(all), decoded));
  EXPECT_EQ(decoded, all);
  // Short padding, a lone character, a character outside the alphabet, data after padding and
  // padding alone all fail; decoded is cleared even though it still held the round-trip output.
  for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zg==Zg==", "===="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad, decoded));
    EXPECT_TRUE(decoded.empty());
  }
}

}  // namespace
