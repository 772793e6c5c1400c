#include "platform/base/CZoCRC.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <string>
#include <vector>

namespace {

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Check values of the catalogue of parametrised CRC algorithms
// (CRC-64/XZ and CRC-32/ISO-HDLC over "123456789").
TEST(CZoCRC, CheckValues) {
  const std::string check = "123456789";
  CZoCRC64 crc64;
  crc64.UpdateCRC64(Bytes(check), static_cast<unsigned>(check.size()));
  EXPECT_EQ(crc64.GetCRC64(), 0x995DC9BBDF1939FAull);
  CZoCRC32 crc32;
  crc32.UpdateCRC32(Bytes(check), static_cast<unsigned>(check.size()));
  EXPECT_EQ(crc32.GetCRC32(), 0xCBF43926u);
}

TEST(CZoCRC, FreshAndResetGiveZero) {
  CZoCRC64 crc64;
  CZoCRC32 crc32;
  EXPECT_EQ(crc64.GetCRC64(), 0u);
  EXPECT_EQ(crc32.GetCRC32(), 0u);
  const std::string data = "abc";
  crc64.UpdateCRC64(Bytes(data), 3);
  crc32.UpdateCRC32(Bytes(data), 3);
  EXPECT_NE(crc64.GetCRC64(), 0u);
  crc64.Reset();
  crc32.Reset();
  EXPECT_EQ(crc64.GetCRC64(), 0u);
  EXPECT_EQ(crc32.GetCRC32(), 0u);
}

// Any split of a buffer into consecutive pieces gives the value of the whole,
// and reading the value midway does not disturb the state.
TEST(CZoCRC, PiecesEqualWhole) {
  std::mt19937 random(7);
  std::vector<unsigned char> data(10000);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  CZoCRC64 whole64;
  CZoCRC32 whole32;
  whole64.UpdateCRC64(data.data(), static_cast<unsigned>(data.size()));
  whole32.UpdateCRC32(data.data(), static_cast<unsigned>(data.size()));
  for (int round = 0; round < 50; ++round) {
    CZoCRC64 pieces64;
    CZoCRC32 pieces32;
    size_t offset = 0;
    while (offset < data.size()) {
      const size_t piece = std::min<size_t>(random() % 300, data.size() - offset);
      pieces64.UpdateCRC64(data.data() + offset, static_cast<unsigned>(piece));
      pieces32.UpdateCRC32(data.data() + offset, static_cast<unsigned>(piece));
      (void)pieces64.GetCRC64();  // reading midway must not change anything
      offset += piece;
    }
    ASSERT_EQ(pieces64.GetCRC64(), whole64.GetCRC64());
    ASSERT_EQ(pieces32.GetCRC32(), whole32.GetCRC32());
  }
}

// The checksum switches implementation with the piece's length; every
// length, alignment and split must give liblzma's CRC-64/XZ value, since
// stored files carry it.
TEST(CZoCRC, Crc64EqualsLiblzmaAtEveryLengthAndSplit) {
  std::mt19937 random(11);
  std::vector<unsigned char> data(70000 + 64);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t n : {4095, 4096, 4097, 65535, 65536, 70000}) lengths.push_back(n);
  for (int i = 0; i < 300; ++i) lengths.push_back(random() % 70000);
  for (size_t length : lengths) {
    const unsigned char* start = data.data() + random() % 64;
    const uint64_t expected = lzma_crc64(start, length, 0);
    CZoCRC64 whole;
    whole.UpdateCRC64(start, static_cast<unsigned>(length));
    ASSERT_EQ(whole.GetCRC64(), expected) << "length " << length;
    // Two pieces, the cut anywhere, pieces on both sides of the switch.
    const size_t cut = length ? random() % (length + 1) : 0;
    CZoCRC64 split;
    split.UpdateCRC64(start, static_cast<unsigned>(cut));
    split.UpdateCRC64(start + cut, static_cast<unsigned>(length - cut));
    ASSERT_EQ(split.GetCRC64(), expected) << "length " << length << " cut " << cut;
  }
}

}  // namespace
