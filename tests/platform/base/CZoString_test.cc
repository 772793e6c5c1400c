/*
 * Checks the small platform base types: a CZoString never yields a null C string and copies,
 * appends and compares by value; bstring keeps embedded zero bytes with its length; and ZoBytes
 * and jxntohll/jxhtonll lay out 64-bit values in big-endian and little-endian order.
 */
#include "platform/base/CZoString.h"

#include <gtest/gtest.h>

#include "platform/base/ByteOrder.h"
#include "platform/base/bstring.h"

namespace {

TEST(CZoString, EmptyNeverGivesNull) {
  const CZoString empty;
  ASSERT_NE(empty.c_str(), nullptr);
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_STREQ(static_cast<const char*>(empty), "");
  // A string built from a null pointer reads back as empty, like a default one, while a
  // CAutoMemory with nothing assigned does give null.
  const CZoString from_null(static_cast<const char*>(nullptr));
  EXPECT_STREQ(from_null.c_str(), "");
  CAutoMemory<char> nothing;
  EXPECT_EQ(nothing.Ptr_const(), nullptr);
}

TEST(CZoString, CopyAppendCompare) {
  CZoString a("abc");
  CZoString b = a;
  b += "def";
  EXPECT_STREQ(a.c_str(), "abc");
  EXPECT_STREQ(b.c_str(), "abcdef");
  EXPECT_EQ(b.length(), 6u);
  EXPECT_TRUE(CZoString(std::string("abcdef")) == b);
  EXPECT_TRUE(a != b);
  // Built with an explicit length, so the zero byte stays inside and str() must hand back all
  // three bytes.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(CZoString(with_nul).str(), with_nul);
}

TEST(Bstring, HoldsRawBytes) {
  const bstring blob("a\0b", 3);
  EXPECT_EQ(blob.size(), 3u);
  EXPECT_EQ(blob.c_str()[2], 'b');
}

TEST(ByteOrder, NetworkOrderAndLayouts) {
  unsigned char buffer[8];
  ZoBytes::PutBig64(buffer, 0x0102030405060708ull);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[7], 8);
  uint64_t raw;
  std::memcpy(&raw, buffer, 8);
  EXPECT_EQ(jxntohll(raw), 0x0102030405060708ull);
  EXPECT_EQ(jxntohll(jxhtonll(42)), 42u);
  ZoBytes::PutLittle64(buffer, 0x0102030405060708ull);
  EXPECT_EQ(buffer[0], 8);
  EXPECT_EQ(ZoBytes::GetLittle64(buffer), 0x0102030405060708ull);
}

}  // namespace
