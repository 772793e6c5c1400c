/*
 * Tests when IDX_DEBUG_LOG keeps a record and what function text it stores, and checks TestBit
 * against a table of values and bit indexes. Each test sets the global debug level before LogAt,
 * so which records appear depends on that order.
 */
#include "Utils/DbgLogger.h"

#include <gtest/gtest.h>

#include <climits>

#include "Utils/Helpers.h"
#include "tests/support/PlatformTest.h"

namespace {

class DbgLoggerTest : public idxtest::PlatformTest {
 protected:
  void LogAt(int level) { IDX_DEBUG_LOG(m_logger, level, "line %d", level); }
  I2::Utils::DbgLogger m_logger;
};

// At level 1 the function text is empty; from level 2 it is the signature.
TEST_F(DbgLoggerTest, FunctionTextFromLevelTwo) {
  // With the level at 1, LogAt(2) is dropped while levels 1 and -1 are kept, which gives the two
  // records checked below.
  EvDebug::setDebugLevel(1);
  LogAt(2);
  LogAt(1);
  LogAt(-1);
  auto records = m_log->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "line 1");
  EXPECT_EQ(records[0].function, "");
  EXPECT_EQ(records[1].level, -1);

  // Clearing first makes the level-2 record the only one counted.
  m_log->Clear();
  EvDebug::setDebugLevel(2);
  LogAt(2);
  records = m_log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].function, "void {anonymous}::DbgLoggerTest::LogAt(int)");
}

TEST(TestBit, Table) {
  // An index of 32 or more gives false even when every bit is set, as the rows with 0xFFFFFFFF
  // show.
  const struct {
    unsigned int value;
    unsigned int bit;
    bool expected;
  } cases[] = {
      {1u, 0, true},
      {2u, 0, false},
      {0x80000000u, 31, true},
      {0xFFFFFFFFu, 32, false},
      {0xFFFFFFFFu, 200, false},
      {0x40u, 6, true},
      {0x10u, 4, true},
      {0u, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " bit " << c.bit);
    EXPECT_EQ(I2::Utils::TestBit(c.value, c.bit), c.expected);
  }
}

}  // namespace
