// SequenceNumber: a 64-bit counter that hands out increasing numbers.
//
// getSequenceNumber adds one and returns the new value, so a counter started
// at 0 gives 1 first and one started at 41 gives 42. Increment and read
// happen under the counter's critical section: no two calls on one counter
// return the same number (until the value wraps to 0).
//
// Thread contract: safe for concurrent access.
#pragma once

#include <cstdint>

#include "Utils/JxCriticalSection.h"

namespace I2 {
namespace Utils {

class SequenceNumber {
 public:
  SequenceNumber() : m_value(0) {}
  explicit SequenceNumber(unsigned long long start) : m_value(start) {}
  SequenceNumber(const SequenceNumber&) = delete;
  SequenceNumber& operator=(const SequenceNumber&) = delete;

  uint64_t getSequenceNumber() {
    JxCriticalSectionLock hold(&m_lock);
    return ++m_value;
  }

 private:
  uint64_t m_value IDX_GUARDED_BY(m_lock);  // the last number handed out
  JxCriticalSection m_lock;
};

}  // namespace Utils
}  // namespace I2
