/*
 * Table tests for the duration text, number to text and text to number helpers, and for reading
 * free memory. FreeMemTest writes the given text to a file under the test root and parses it
 * through detail::FreeMemSizeMBFromFile, so the MemAvailable parsing is checked without the
 * machine's own /proc/meminfo.
 */
#include "Utils/Helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/PlatformTest.h"

namespace {

using namespace I2::Utils;

// Seconds are cut toward zero to whole minutes, so 119 gives " 1 min" and -59 gives nothing. Hours
// come from seconds divided by 3600: 2147483647 is 596523 hours with 847 seconds left, which is 14
// minutes. Negative values carry the sign on each part.
TEST(SecsFormatter, Table) {
  const struct {
    int32_t seconds;
    const char* text;
  } cases[] = {
      {0, ""},
      {1, ""},
      {59, ""},
      {60, " 1 min"},
      {61, " 1 min"},
      {119, " 1 min"},
      {120, " 2 mins"},
      {3599, " 59 mins"},
      {3600, "1 hour"},
      {3660, "1 hour 1 min"},
      {3720, "1 hour 2 mins"},
      {7200, "2 hours"},
      {7320, "2 hours 2 mins"},
      {-59, ""},
      {-60, " -1 min"},
      {-3720, "-1 hour -2 min"},
      {-7200, "-2 hour"},  // the plural only for counts of 2 or more
      {2147483647, "596523 hours 14 mins"},
      {-2147483647 - 1, "-596523 hour -14 min"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(SecsFormatter(c.seconds), c.text);
  }
}

TEST(NumberText, Format) {
  EXPECT_EQ(UInt64ToString(0), "0");
  EXPECT_EQ(UInt64ToString(1234567890123ull), "1234567890123");
  EXPECT_EQ(UInt64ToString(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(-1), "-1");
  EXPECT_EQ(IntToString(1000000), "1000000");
  EXPECT_EQ(IntToString(2147483647), "2147483647");
  EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
}

// Leading whitespace and one sign are accepted, reading stops at the first non-digit, and only
// base 10 is used, so "0x10" gives 0 and "010" gives 10. Values out of range are clamped to the
// int32 limits.
TEST(NumberText, StringToInt) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"42", 42},
      {" 42", 42},
      {"\t\n42", 42},
      {"12abc", 12},
      {"010", 10},
      {"0x10", 0},
      {"abc", 0},
      {"-17", -17},
      {"+17", 17},
      {"-", 0},
      {"+", 0},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"-99999999999999999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringToInt(c.text), c.value);
  }
}

class FreeMemTest : public idxtest::PlatformTest {
 protected:
  uint64_t FromText(const std::string& text) {
    const std::string path = m_root->Join("meminfo");
    // The file is truncated on every call, so each case reads only its own text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return detail::FreeMemSizeMBFromFile(path);
  }
};

// The MemAvailable kB value is divided by 1024 and cut down, so 1048575 gives 1023 and
// 123456789012 gives 120563270. Text with no usable MemAvailable line at the start of a line gives
// 576.
TEST_F(FreeMemTest, Table) {
  const struct {
    const char* text;
    uint64_t mb;
  } cases[] = {
      {"MemTotal:       16384000 kB\nMemFree:         1000000 kB\n"
       "MemAvailable:    2097152 kB\nBuffers:          100 kB\n",
       2048},
      {"MemAvailable:   2097152 kB\n", 2048},
      {"MemAvailable: 2097152 kB\n", 2048},   // any number of blanks
      {"MemAvailable:    1048575 kB", 1023},  // truncated, no final line feed
      {"MemAvailable:  123456789012 kB\n", 120563270},
      {"MemTotal:       16384000 kB\nMemFree:         1000000 kB\n", 576},
      {"", 576},
      {"MemAvailable:      kB\n", 576},         // a line without a number
      {" MemAvailable:    2097152 kB\n", 576},  // the label must start the line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FromText(c.text), c.mb);
  }
}

TEST_F(FreeMemTest, UnreadableFileGivesDefault) {
  EXPECT_EQ(detail::FreeMemSizeMBFromFile(m_root->Join("missing")), 576u);
  // A directory cannot be read as the file, so it gets the same 576 as a missing path.
  EXPECT_EQ(detail::FreeMemSizeMBFromFile(m_root->path()), 576u);  // a directory
}

// The machine's own file has the line on Linux.
TEST(FreeMem, ReadsProcMeminfo) {
  std::ifstream meminfo("/proc/meminfo");
  if (!meminfo) GTEST_SKIP() << "no /proc/meminfo";
  // Only a non-zero result is checked, since the real amount of memory varies.
  EXPECT_NE(getFreeMemSizeMB(), 0u);
}

}  // namespace
