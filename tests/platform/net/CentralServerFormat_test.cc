/*
 * Pins the central server's frame header. EncodeFrame writes a fixed-size big-endian header
 * followed by the XML text. DecodeHeader reads the header back into a FrameHeader and, when it
 * refuses one, sets its last argument to a reason. The tests check the exact header bytes, the
 * fields DecodeHeader rejects, and that a length equal to kMaxXmlBytes still decodes.
 */
#include "platform/net/CentralServerFormat.h"

#include <gtest/gtest.h>

namespace {

using namespace CentralServerFormat;

// The header is what a central server written elsewhere must speak: pin its
// bytes, not just the round trip.
TEST(CentralServerFormat, HeaderBytesAreBigEndian) {
  // Tag 0x1e3ae48f fills the low half of the 64-bit field at offsets 8 to 15, and status -2
  // becomes its two's complement, ff ff ff fe, at offsets 16 to 19.
  const std::string frame = EncodeFrame(kKindAnswer, 0x1e3ae48full, -2, "<A/>");
  const unsigned char expected[] = {'I',  'X',  'S',  'P',  0x00, 0x02, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x1e, 0x3a, 0xe4, 0x8f,
                                    0xff, 0xff, 0xff, 0xfe, 0x00, 0x00, 0x00, 0x04};
  ASSERT_EQ(frame.size(), sizeof(expected) + 4);
  EXPECT_EQ(frame.substr(0, sizeof(expected)),
            std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
  EXPECT_EQ(frame.substr(kHeaderBytes), "<A/>");

  FrameHeader header;
  const char* why = "";
  ASSERT_TRUE(DecodeHeader(reinterpret_cast<const unsigned char*>(frame.data()), &header, &why));
  EXPECT_EQ(header.kind, kKindAnswer);
  EXPECT_EQ(header.tag, 0x1e3ae48full);
  EXPECT_EQ(header.status, -2);
  EXPECT_EQ(header.length, 4u);
}

TEST(CentralServerFormat, DecodeRefusesBadHeaders) {
  const struct {
    const char* name;
    size_t offset;
    unsigned char value;
  } cases[] = {
      {"magic", 0, 'J'},
      {"kind 0", 5, 0x00},
      {"kind 3", 5, 0x03},
      {"kind high byte", 4, 0x01},  // 0x0101: both bytes of the field count
      {"flags", 7, 0x01},
      {"flags high byte", 6, 0x01},
      {"length over the limit", 20, 0x10},  // 0x10000004 bytes
  };
  // Each case corrupts one byte of an otherwise valid request frame, and every refusal must also
  // set why.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string frame = EncodeFrame(kKindRequest, 7, 0, "abcd");
    frame[c.offset] = static_cast<char>(c.value);
    FrameHeader header;
    const char* why = nullptr;
    EXPECT_FALSE(DecodeHeader(reinterpret_cast<const unsigned char*>(frame.data()), &header, &why));
    EXPECT_NE(why, nullptr);
  }
}

TEST(CentralServerFormat, LengthAtTheLimitIsAccepted) {
  // EncodeHeader fills exactly kHeaderBytes bytes, and the boundary value itself must decode, so
  // the length limit is inclusive.
  unsigned char bytes[kHeaderBytes];
  FrameHeader header;
  header.kind = kKindRequest;
  header.length = kMaxXmlBytes;
  EncodeHeader(header, bytes);
  FrameHeader decoded;
  const char* why = "";
  EXPECT_TRUE(DecodeHeader(bytes, &decoded, &why)) << why;
  EXPECT_EQ(decoded.length, kMaxXmlBytes);
}

}  // namespace
