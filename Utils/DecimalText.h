// Decimal text without streams or locales, for the name and string helpers
// that run once per record: writing a number never allocates, and reading one
// follows what formatted stream extraction in the classic locale does.
//
// Thread contract: stateless inline functions, safe for concurrent access.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace I2 {
namespace Utils {
namespace decimal {

// Enough for any 64-bit value with its sign.
constexpr int kMaxDigits = 20;

// Writes `value` backwards so that it ends just before `end`; returns where it
// starts.
inline char* WriteUnsigned(uint64_t value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

inline char* WriteSigned(int64_t value, char* end) {
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN is fine.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* begin = WriteUnsigned(magnitude, end);
  if (value < 0) *--begin = '-';
  return begin;
}

// White space as the classic locale knows it.
inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of `text`: leading white space, an optional sign,
// then digits up to the first other character. Sets *found when at least one
// digit was read, *overflow when the magnitude passed `limit` (the magnitude
// is then `limit` + 1 and reading stops).
struct ParsedNumber {
  uint64_t magnitude = 0;
  bool negative = false;
  bool found = false;
  bool overflow = false;
};

inline ParsedNumber ReadNumber(std::string_view text, uint64_t limit) {
  ParsedNumber out;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    out.negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    out.found = true;
    if (out.overflow) continue;  // consume the remaining digits
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (out.magnitude > (limit - digit) / 10) {
      out.overflow = true;
      out.magnitude = limit;
      continue;
    }
    out.magnitude = out.magnitude * 10 + digit;
  }
  return out;
}

// An unsigned 32-bit number as `stream >> uint32` reads it: no number gives 0,
// a magnitude past 32 bits gives 4294967295, and a "-" negates modulo 2^32.
inline uint32_t ReadUnsigned32(std::string_view text) {
  const ParsedNumber n = ReadNumber(text, std::numeric_limits<uint32_t>::max());
  if (!n.found) return 0;
  if (n.overflow) return std::numeric_limits<uint32_t>::max();
  const uint32_t value = static_cast<uint32_t>(n.magnitude);
  return n.negative ? 0u - value : value;
}

// A signed 32-bit number as `stream >> int` reads it: no number gives 0, a
// value out of range gives the nearest limit.
inline int32_t ReadSigned32(std::string_view text) {
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 31;  // |INT32_MIN|
  const ParsedNumber n = ReadNumber(text, kMaxMagnitude);
  if (!n.found) return 0;
  if (n.negative) {
    if (n.overflow) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(-static_cast<int64_t>(n.magnitude));
  }
  if (n.overflow || n.magnitude > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(n.magnitude);
}

}  // namespace decimal
}  // namespace Utils
}  // namespace I2
