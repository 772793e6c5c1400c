/*
 * Checks how IdxMetaHelper turns a hex-coded value into text according to the metadata type
 * registered for its id. XMLMetaData's dictionary maps each id to a type code; the helper looks
 * that code up once per id for each helper object, caches it, and then picks a decoder for it.
 * Tests cover each decoder at the ends of its range, length and parse failures that leave the
 * value untouched, type codes with no decoder, unknown ids, the per-object cache and the direct
 * decode calls. A separate stress test runs lookups while another thread keeps adding entries to
 * the dictionary.
 */
#include "actionlog/IdxMetaHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/metadata/XMLMetaData.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::Utils::IdxMetaHelper;

// The general ids of the dictionary, one per type.
constexpr int kIdText1 = 0x3c1d5e01;
constexpr int kIdText2 = 0x3c1d5e02;
constexpr int kIdByte = 0x3c1d5e03;
constexpr int kIdUByte = 0x3c1d5e04;
constexpr int kIdShort = 0x3c1d5e05;
constexpr int kIdUShort = 0x3c1d5e06;
constexpr int kIdInt = 0x3c1d5e07;
constexpr int kIdUInt = 0x3c1d5e08;
constexpr int kIdLong = 0x3c1d5e09;
constexpr int kIdULong = 0x3c1d5e0a;
// Ids of unusual types, added by the tests.
constexpr int kIdType0 = 0x7e570000;
constexpr int kIdType11 = 0x7e570011;
constexpr int kIdTypeNeg = 0x7e5700ff;
// Never registered, so every lookup of it fails.
constexpr int kIdUnknown = 0x7e57dead;

class IdxMetaHelperTest : public idxtest::PlatformTest {
 protected:
  // Runs once for the whole suite, so these three entries are in the process-wide dictionary
  // before any test in it runs; their type codes are 0, 11 and -1.
  static void SetUpTestSuite() {
    XMLMetaData::AddEntry(kIdType0, 0, "test/type0");
    XMLMetaData::AddEntry(kIdType11, 11, "test/type11");
    XMLMetaData::AddEntry(kIdTypeNeg, -1, "test/typeMinus1");
  }
  // Gives the message text alone, so the tests can compare it exactly.
  std::string Message(const CZoError& error) { return FXErrorUtil::GetMessage(error); }
};

struct DecodeCase {
  int id;
  const char* in;
  const char* out;
};

TEST_F(IdxMetaHelperTest, DecodeDataPerType) {
  // The signed types carry an offset that decoding subtracts. A byte subtracts 0x80, so "C1" gives
  // 0x41, the character 'A', and "80" gives NUL, which leaves an empty string. A short subtracts
  // 0x8000, an int 0x80000000 and a long 0x7FFFFFFFFFFFFFF8, so "8000000000000000" gives 8.
  // Unsigned values are read as they are, and text types pass through unchanged.
  const DecodeCase cases[] = {
      {kIdText1, "any text", "any text"},
      {kIdText2, "7FFF", "7FFF"},
      {kIdByte, "C1", "A"},
      {kIdByte, "80", ""},
      {kIdShort, "0000", "-32768"},
      {kIdShort, "8000", "0"},
      {kIdShort, "FFFF", "32767"},
      {kIdUShort, "FFFF", "65535"},
      {kIdInt, "80000000", "0"},
      {kIdInt, "00000000", "-2147483648"},
      {kIdInt, "FFFFFFFF", "2147483647"},
      {kIdInt, "80000001", "1"},
      {kIdUInt, "ffffffff", "4294967295"},
      {kIdLong, "7FFFFFFFFFFFFFF8", "0"},
      {kIdLong, "8000000000000000", "8"},
      {kIdLong, "0000000000000000", "-9223372036854775800"},
      {kIdLong, "7FFFFFFFFFFFFFF7", "-1"},
      {kIdULong, "FFFFFFFFFFFFFFFF", "18446744073709551615"},
      // Read up to the first character that is not a hexadecimal digit.
      {kIdUInt, "12zzzzzz", "18"},
      {kIdUInt, "0x000010", "16"},
  };
  // One helper serves every case, so ids seen earlier come from its cache.
  IdxMetaHelper helper;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string value = c.in;
    // The value is both input and output: on success decodeData replaces the hex text with the
    // decoded text.
    ASSERT_OK(helper.decodeData(c.id, value));
    EXPECT_EQ(value, c.out);
  }
}

TEST_F(IdxMetaHelperTest, BadValuesFailAndLeaveTheValue) {
  const struct {
    int id;
    const char* in;
    const char* message;
  } cases[] = {
      {kIdInt, "8000000", "id 1008557575 bad len 7 for '8000000', expecting 8"},
      {kIdULong, "FFFFFFFFFFFFFFF", "id 1008557578 bad len 15 for 'FFFFFFFFFFFFFFF', expecting 16"},
      {kIdByte, "C", "id 1008557571 bad len 1 for 'C', expecting 2"},
      {kIdShort, "zzzz", "sscanf failed for 'zzzz id 1008557573' signed short"},
      {kIdUShort, "zzzz", "sscanf failed for 'zzzz id 1008557574' unsigned short"},
      {kIdInt, "g0000000", "sscanf failed for 'g0000000' id 1008557575 signed int"},
      {kIdLong, "xxxxxxxxxxxxxxxx",
       "sscanf failed for 'xxxxxxxxxxxxxxxx' id 1008557577 signed long long"},
  };
  IdxMetaHelper helper;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string value = c.in;
    CZoError error = helper.decodeData(c.id, value);
    ASSERT_TRUE(error.IsError());
    // Both length failures and sscanf failures carry errno 1001.
    EXPECT_EQ(FXErrorUtil::GetErrNo(error), 1001);
    EXPECT_EQ(Message(error), c.message);
    // A failed decode leaves the caller's string exactly as it came in.
    EXPECT_EQ(value, c.in);
  }
}

TEST_F(IdxMetaHelperTest, TypesWithoutDecoderFail) {
  IdxMetaHelper helper;
  // These ids resolve to types with no decoder: code 0, whatever kIdUByte maps to, and 11. The
  // message repeats the code that getMetadataType reports for the same id.
  for (int id : {kIdType0, kIdUByte, kIdType11}) {
    std::string value = "80";
    CZoError error = helper.decodeData(id, value);
    ASSERT_TRUE(error.IsError());
    int type = 0;
    ASSERT_OK(helper.getMetadataType(id, type));
    EXPECT_EQ(Message(error), "decodeData: unknown metadata type [" + std::to_string(type) + "]");
    EXPECT_EQ(value, "80");
  }
  // Type code 9999 reads as "no type".
  std::string value = "80";
  // This id is registered with -1. The failure comes back wrapped, so only the start of the
  // message is checked: rfind(prefix, 0) == 0 is a starts-with test.
  CZoError error = helper.decodeData(kIdTypeNeg, value);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(
      Message(error).rfind(
          "decodeData: failed to decode metadata type [" + std::to_string(kIdTypeNeg) + "] ; [", 0),
      0u);
}

TEST_F(IdxMetaHelperTest, UnknownIdFails) {
  IdxMetaHelper helper;
  int type = 42;
  // A failed lookup leaves the output type unchanged at its prior value.
  CZoError error = helper.getMetadataType(kIdUnknown, type);
  ASSERT_TRUE(error.IsError());
  EXPECT_EQ(Message(error), "Failed to get meta data type");
  EXPECT_EQ(type, 42);
  std::string value = "00000001";
  error = helper.decodeData(kIdUnknown, value);
  ASSERT_TRUE(error.IsError());
  const std::string message = Message(error);
  EXPECT_EQ(
      message.rfind(
          "decodeData: failed to decode metadata type [" + std::to_string(kIdUnknown) + "] ; [", 0),
      0u);
  // The wrapped decode error keeps the lookup's own message inside it.
  EXPECT_NE(message.find("Failed to get meta data type"), std::string::npos);
  // A failed lookup adds nothing to the cache, so a later call looks the id up again.
  EXPECT_TRUE(helper.m_MetaDataCache.empty());
}

TEST_F(IdxMetaHelperTest, OneExchangePerIdPerObject) {
  IdxMetaHelper first;
  // ReadCount counts reads of the process-wide dictionary. Two lookups and one decode on the same
  // object add only one read, because the first lookup fills the cache.
  const uint64_t before = XMLMetaData::ReadCount();
  int type = 0;
  ASSERT_OK(first.getMetadataType(kIdInt, type));
  EXPECT_EQ(type, 7);
  ASSERT_OK(first.getMetadataType(kIdInt, type));
  std::string value = "80000000";
  ASSERT_OK(first.decodeData(kIdInt, value));
  EXPECT_EQ(XMLMetaData::ReadCount() - before, 1u);
  EXPECT_TRUE(first.m_Initialized);
  EXPECT_EQ(first.m_MetaDataCache.size(), 1u);

  // The cache belongs to each object, so a fresh helper reads the dictionary again for the same
  // id.
  IdxMetaHelper second;
  ASSERT_OK(second.getMetadataType(kIdInt, type));
  EXPECT_EQ(XMLMetaData::ReadCount() - before, 2u);
}

TEST_F(IdxMetaHelperTest, DirectDecodersWriteOnlyOnSuccess) {
  IdxMetaHelper helper;
  unsigned char ubyte = 7;
  // An unsigned byte takes no offset: "FE" decodes to 0xFE.
  ASSERT_OK(helper.decodeUnsignedByte(1, "FE", ubyte));
  EXPECT_EQ(ubyte, 0xFE);
  char sbyte = 7;
  // Null input and non-hex text both fail, and neither writes the output.
  EXPECT_TRUE(helper.decodeSignedByte(1, nullptr, sbyte).IsError());
  EXPECT_TRUE(helper.decodeSignedByte(1, "zz", sbyte).IsError());
  EXPECT_EQ(sbyte, 7);
  int32_t value = 5;
  // Nine digits fail the 8-digit length rule for an int, and the output keeps 5.
  EXPECT_TRUE(helper.decodeSignedInt(1, "123456789", value).IsError());
  EXPECT_EQ(value, 5);
}

}  // namespace

namespace {

// The dictionary is process-wide: lookups from many conversions at once,
// while a process adds ids of its own, must all see whole entries.
TEST(IdxMetaHelperStress, ConcurrentLookupsAndAdditions) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 only adds 200 ids of type 8. The other five threads decode kIdInt ("80000010"
        // gives 0x10, which is 16) and look up the ids thread 0 may not have added yet. A lookup
        // is allowed to fail, but one that succeeds must report type 8.
        if (t == 0) {
          XMLMetaData::AddEntry(0x7e580000 + i, 8, "stress/" + std::to_string(i));
          continue;
        }
        // A fresh helper in each round keeps its cache empty, so every lookup reads the shared
        // dictionary.
        I2::Utils::IdxMetaHelper helper;
        std::string value = "80000010";
        if (helper.decodeData(kIdInt, value).IsError() || value != "16") ++failures;
        int type = 0;
        CZoError added = helper.getMetadataType(0x7e580000 + i, type);
        if (!added.IsError() && type != 8) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
