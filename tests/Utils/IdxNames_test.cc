#include "Utils/IdxNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Utils/BitMappedValue.h"
#include "platform/base/FXErrorUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using namespace I2::Utils;

const std::string kKRGuid = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
const std::string kIndexGuid = "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d";

TEST(LogFileName, Table) {
  const struct {
    uint32_t number;
    const char* name;
  } cases[] = {
      {0, "00000000.al"},        {1, "00000001.al"},          {12345678, "12345678.al"},
      {99999999, "99999999.al"}, {100000000, "100000000.al"}, {4294967295u, "4294967295.al"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(makeLogfileName(c.number), c.name);
    EXPECT_EQ(makeLogfileNumber(c.name), c.number);
  }
  EXPECT_STREQ(LOG_SUFFIX, ".al");
}

TEST(LogFileNumber, Table) {
  const struct {
    const char* name;
    uint32_t number;
  } cases[] = {
      {"00000007.al", 7},
      {"", 0},
      {"00000007.log", 0},      // no ".al" at all
      {"12.al.al", 12},         // the last ".al" counts
      {"logs/00000007.al", 0},  // a directory part is no number
      {"  42.al", 42},          // leading white space is skipped
      {"+42.al", 42},
      {"42abc.al", 42},  // digits up to the first other character
      {"abc.al", 0},
      {".al", 0},
      {"4294967296.al", 4294967295u},  // past 32 bits: the largest value
      {"99999999999999999999999.al", 4294967295u},
      {"-1.al", 4294967295u},  // as stream extraction: negated modulo 2^32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(makeLogfileNumber(c.name), c.number);
  }
}

// CRC-64/XZ of the decimal id followed by the text, e.g. of "42abc".
TEST(UniqId, CrcOfDecimalIdAndText) {
  EXPECT_EQ(generateUniqId(42, "abc"), 0x66f0ef3afb124d59ull);
  EXPECT_EQ(generateUniqId(0, ""), 0x9901423b97329582ull);
  EXPECT_EQ(generateUniqId(18446744073709551615ull, ""), 0x63fa2e850e31bb7bull);
  EXPECT_EQ(generateUniqId(12345, "6789"), 0x995dc9bbdf1939faull);  // "123456789"
}

class RandomDBIdTest : public idxtest::PlatformTest {
 protected:
  idxtest::ManualClock m_clock;
};

TEST_F(RandomDBIdTest, ProcessIdAndSeconds) {
  const std::string expected = "db-" + std::to_string(EvDebug::getProcessId()) + "-" +
                               std::to_string(static_cast<long long>(m_clock.WallSeconds()));
  EXPECT_EQ(GenerateRandomDBId(), expected);
  // The same second gives the same id; the next one another.
  EXPECT_EQ(GenerateRandomDBId(), expected);
  m_clock.AdvanceMs(1000);
  EXPECT_NE(GenerateRandomDBId(), expected);
}

TEST(StreamId, MangleAndDemangle) {
  EXPECT_EQ(MangleStreamId("a", "bb", "c"), "a*bb*c");
  EXPECT_EQ(MangleStreamId("", "", ""), "**");
  EXPECT_EQ(MangleViewComponentId("view", "comp"), "view*comp");

  std::string a, b, c;
  ASSERT_OK(DeMangleStreamId("a*bb*c", a, b, c));
  EXPECT_EQ(a, "a");
  EXPECT_EQ(b, "bb");
  EXPECT_EQ(c, "c");
  ASSERT_OK(DeMangleStreamId("x*y*z*ignored", a, b, c));
  EXPECT_EQ(c, "z");
}

TEST(StreamId, MalformedIds) {
  const struct {
    const char* id;
    const char* a;  // outputs after the call ("keep" = the value before)
    const char* b;
    const char* c;
  } cases[] = {
      {"**", "", "keep", "keep"},    // what MangleStreamId makes of empty parts
      {"abc", "abc", "", "keep"},    // no "*": fails at the second part
      {"a**c", "a", "", "keep"},     // an empty middle part
      {"a*b*", "a", "b", ""},        // a trailing "*"
      {"a*b", "a", "b", ""},         // two parts only
      {"*b*c", "", "keep", "keep"},  // a leading "*"
      {"", "", "keep", "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string a = "keep", b = "keep", cc = "keep";
    const CZoError err = DeMangleStreamId(c.id, a, b, cc);
    ASSERT_TRUE(err.IsError());
    EXPECT_EQ(FXErrorUtil::GetErrNo(err), 22);
    EXPECT_EQ(FXErrorUtil::GetMessage(err),
              std::string("Malformed stream Id passed [") + c.id + "]");
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(cc, c.c);
  }
}

// An id is read up to its first NUL, as a character stream reads it.
TEST(StreamId, StopsAtNul) {
  const std::string id("a*b\0*c", 6);
  std::string a, b, c;
  EXPECT_TRUE(DeMangleStreamId(id, a, b, c).IsError());
  EXPECT_EQ(b, "b");
}

// An output may be the id itself; the id is read whole before it changes.
TEST(StreamId, OutputMayBeTheId) {
  std::string id = "first*second*third";
  std::string b, c;
  ASSERT_OK(DeMangleStreamId(id, id, b, c));
  EXPECT_EQ(id, "first");
  EXPECT_EQ(b, "second");
  EXPECT_EQ(c, "third");
}

// The two view-component splitters differ on a third name and on "*" at the
// ends.
TEST(ViewComponentId, TwoSplitters) {
  const struct {
    const char* id;
    bool streamOk;  // DeMangleViewComponentId
    const char* streamView;
    const char* streamComp;
    bool lastOk;  // DemangleViewComponent
    const char* lastView;
    const char* lastComp;
  } cases[] = {
      {"v*c", true, "v", "c", true, "v", "c"}, {"v*c*x", true, "v", "c", true, "v*c", "x"},
      {"v*", false, "v", "", true, "v", ""},   {"*c", false, "", "keep", true, "", "c"},
      {"*", false, "", "keep", true, "", ""},  {"vc", false, "vc", "", false, "keep", "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string view = "keep", comp = "keep";
    CZoError err = DeMangleViewComponentId(c.id, view, comp);
    EXPECT_EQ(!err.IsError(), c.streamOk);
    if (err.IsError()) {
      EXPECT_EQ(FXErrorUtil::GetMessage(err),
                std::string("Malformed stream Id passed [") + c.id + "]");
    }
    EXPECT_EQ(view, c.streamView);
    EXPECT_EQ(comp, c.streamComp);

    view = "keep";
    comp = "keep";
    err = DemangleViewComponent(c.id, view, comp);
    EXPECT_EQ(!err.IsError(), c.lastOk);
    if (err.IsError()) {
      EXPECT_EQ(FXErrorUtil::GetErrNo(err), 22);
      EXPECT_EQ(FXErrorUtil::GetMessage(err),
                std::string("Malformed view and component Id [") + c.id + "]");
    }
    EXPECT_EQ(view, c.lastView);
    EXPECT_EQ(comp, c.lastComp);
  }
}

TEST(DBIdentifier, SplitsAtFirstColon) {
  std::string first = "keep", second = "keep";
  ASSERT_OK(DemangeleDBIdentifier("db:2:3", first, second));
  EXPECT_EQ(first, "db");
  EXPECT_EQ(second, "2:3");
  ASSERT_OK(DemangeleDBIdentifier(":", first, second));
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "");

  first = "keep";
  second = "keep";
  const CZoError err = DemangeleDBIdentifier("nocolon", first, second);
  ASSERT_TRUE(err.IsError());
  EXPECT_EQ(FXErrorUtil::GetErrNo(err), 22);
  EXPECT_EQ(FXErrorUtil::GetMessage(err), "Malformed view and component Id [nocolon]");
  EXPECT_EQ(first, "keep");
  EXPECT_EQ(second, "keep");
}

TEST(GuidForms, CentralServerAndIndexForms) {
  EXPECT_EQ(ConvertKRGuidToIndexing(kKRGuid), kIndexGuid);
  EXPECT_EQ(ConvertIndexingToKRGuid(kIndexGuid), kKRGuid);
  // Round trips normalise the case of each form.
  EXPECT_EQ(ConvertIndexingToKRGuid(ConvertKRGuidToIndexing(kKRGuid)), kKRGuid);
  const std::string mixed = "0A1b2C3d4E5f6A7b8C9d0E1f2A3b4C5d";
  EXPECT_EQ(ConvertKRGuidToIndexing(ConvertIndexingToKRGuid(mixed)), kIndexGuid);
  // Only A to Z change; the length is not tested.
  EXPECT_EQ(ConvertKRGuidToIndexing("AB-{}-z_9"), "ab{}z_9");
  // Only the first 32 characters are used.
  EXPECT_EQ(ConvertIndexingToKRGuid(kIndexGuid + "ffff"), kKRGuid);
}

// A text shorter than an index GUID is returned as it is, never read past.
TEST(GuidForms, ShortIndexGuidUnchanged) {
  for (const std::string& text : {std::string(), std::string("abc"), kIndexGuid.substr(0, 31)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ConvertIndexingToKRGuid(text), text);
  }
}

TEST(GuidForms, ByteGuidTextLowNibbleFirst) {
  const unsigned char bytes[16] = {0x12, 0xAB, 0x00, 0xFF, 0x01, 0x10, 0x9C, 0xC9,
                                   0x7E, 0xE7, 0x35, 0x53, 0x80, 0x08, 0x4D, 0xD4};
  const char* const text = "21ba00ff1001c99ce77e53350880d44d";
  char out[33];
  std::memset(out, '#', sizeof(out));
  md5_bytes_to_str(bytes, out);
  EXPECT_EQ(std::string(out, 32), text);
  EXPECT_EQ(out[32], '#');  // no NUL written past the 32 characters
  EXPECT_EQ(getGuidAsStr(bytes), text);

  unsigned char back[17];
  std::memset(back, 0x5A, sizeof(back));
  md5_str_to_bytes(text, back);
  EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
  EXPECT_EQ(back[16], 0x5A);
  // Upper-case text reads the same; a non-hex character counts as 0.
  md5_str_to_bytes("21BA00FF1001C99CE77E53350880D44D", back);
  EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
  md5_str_to_bytes("g1zz00ff1001c99ce77e53350880d44d", back);
  EXPECT_EQ(back[0], 0x10);
  EXPECT_EQ(back[1], 0x00);
}

TEST(GuidForms, MailboxGuidFromLinks) {
  const struct {
    const char* links;
    const char* guid;
  } cases[] = {
      {"a\\b\\{0a1b-cd}\\d", "0A1B-CD"},
      {"a\\b\\{0a1b-cd}", "0A1B-CD"},
      {"\\\\[xy]", "XY"},
      {"a\\b\\x", ""},  // one character: dropped as both marks
      {"a\\b\\{}", ""},
      {"a\\b\\", ""},  // empty third token
      {"a\\b", ""},    // only two tokens
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links);
    EXPECT_EQ(getMailboxGUIDFromLnks(c.links), c.guid);
  }
  EXPECT_EQ(GetDBForAppGUID(kKRGuid), kKRGuid);
}

TEST(DBNames, ActiveAndPruned) {
  const struct {
    std::string name;
    bool active;
    bool pruned;
  } cases[] = {
      {kKRGuid, true, false},
      {"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", true, false},  // only dashes tested
      {kKRGuid + "_", false, false},
      {kKRGuid + "_1_2_3", false, true},
      {kKRGuid + "___", false, true},
      {kKRGuid + "_1_2", false, false},
      {kKRGuid + "_1_2_3_4", false, false},
      {kKRGuid + "_temp", false, true},
      {kKRGuid + "x_temp_1_2_3_4", false, true},
      {"0A1B2C3D_4E5F-6A7B-8C9D-0E1F2A3B4C5D_1_2_3", false, false},
      {kIndexGuid, false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsActiveDB(c.name), c.active);
    EXPECT_EQ(IsPrunedDbGUID(c.name), c.pruned);
  }
  EXPECT_EQ(GetActiveDBName(kKRGuid + "_1_2_3"), kKRGuid);
  EXPECT_EQ(GetActiveDBName("short"), "short");
}

TEST(DBNames, PrunedDetails) {
  const struct {
    std::string name;
    bool parsed;
    uint64_t first, second, third;
  } cases[] = {
      {kKRGuid + "_11_22_33", true, 11, 22, 33},
      {kKRGuid + "_5_7", true, 5, 0, 7},  // the last token lands in the third number
      {kKRGuid + "_5", true, 0, 0, 5},
      {kKRGuid + "_", true, 0, 0, 0},
      {kKRGuid + "_18446744073709551615_0_1", true, 9223372036854775807ull, 0, 1},
      {kKRGuid + "_temp", false, 0, 0, 0},
      {kKRGuid + "_1_2_3_4", false, 0, 0, 0},
      {kKRGuid + "_1_2_3x", false, 0, 0, 0},
      {kKRGuid, false, 0, 0, 0},
      {"short_1_2_3", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string guid = "stale";
    uint64_t first = 99, second = 99, third = 99;
    GetDetailsFromPrunedDbName(c.name, guid, first, second, third);
    EXPECT_EQ(guid, c.parsed ? kKRGuid : "");
    if (!c.parsed) continue;  // the numbers mean nothing then
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(third, c.third);
  }
}

TEST(BitMappedValue, ValidIds) {
  BitMappedValue value;
  EXPECT_EQ(value.getValidIds(','), "");
  value.m_validIds.assign(65, false);
  EXPECT_EQ(value.getValidIds(','), "");
  value.m_validIds[0] = value.m_validIds[3] = value.m_validIds[64] = true;
  EXPECT_EQ(value.getValidIds(','), "0,3,64");
  EXPECT_EQ(value.getValidIds(' '), "0 3 64");

  std::set<uint64_t> ids = {7, 1000};
  value.getValidIds(ids);
  EXPECT_EQ(ids, (std::set<uint64_t>{0, 3, 7, 64, 1000}));
}

}  // namespace
