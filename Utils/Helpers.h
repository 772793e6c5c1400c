// The library's general helpers: bit tests, number and duration texts, and
// the machine's available memory.
//
// Thread contract: stateless free functions, safe for concurrent access.
// getFreeMemSizeMB reads "/proc/meminfo" at every call; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace I2 {
namespace Utils {

// Whether bit `bit` (0 = least significant) of `value` is set. A bit number
// at or past the width of the type is never set.
template <typename T>
inline bool TestBit(T value, unsigned int bit) {
  static_assert(std::is_unsigned<T>::value, "TestBit takes unsigned values");
  if (bit >= sizeof(T) * 8) return false;
  return (value & (T{1} << bit)) != 0;
}

// Hours and minutes of a duration; seconds below a minute are dropped:
// 3720 gives "1 hour 2 mins", 60 gives " 1 min" (a leading blank when there
// are no hours), 59 gives "". Counts take the sign of the duration and the
// plural only from 2 on: -7200 gives "-2 hour", -60 gives " -1 min".
std::string SecsFormatter(int32_t seconds);

// The value in decimal: no leading zeros, no grouping, "-" for negatives.
std::string UInt64ToString(uint64_t value);
std::string IntToString(int32_t value);

// The number at the start of the text as stream extraction reads it: leading
// white space skipped, an optional sign, digits up to the first other
// character ("12abc" gives 12, "0x10" gives 0). No number gives 0; a value
// out of range gives the nearest 32-bit limit.
int32_t StringToInt(std::string text);

// The machine's available memory in megabytes, from the "MemAvailable:" line
// of "/proc/meminfo" (kilobytes shifted right by 10). 576 when the file
// cannot be read or holds no such line with a number.
uint64_t getFreeMemSizeMB();

namespace detail {
// getFreeMemSizeMB over another file in the same format (for tests).
uint64_t FreeMemSizeMBFromFile(const std::string& meminfoPath);
}  // namespace detail

}  // namespace Utils
}  // namespace I2
