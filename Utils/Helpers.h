// The library's general helpers.
// Thread contract: the free functions here are stateless unless noted.
#pragma once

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

}  // namespace Utils
}  // namespace I2
