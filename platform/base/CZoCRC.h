// CZoCRC64 and CZoCRC32: running checksums.
//
// CRC-64 is CRC-64/XZ (reflected ECMA-182; "123456789" gives
// 0x995DC9BBDF1939FA) and CRC-32 is CRC-32/ISO-HDLC as zlib computes it
// ("123456789" gives 0xCBF43926). The state starts all ones and the result is
// its complement, so feeding a buffer in pieces gives the same value as
// feeding it whole, and the result may be read at any time.
//
// Thread contract: REQUIRES external synchronization.
#pragma once

#include <cstdint>

class CZoCRC64 {
 public:
  CZoCRC64() = default;
  void Reset() { m_state = ~uint64_t{0}; }
  void UpdateCRC64(const unsigned char* data, unsigned int length);
  uint64_t GetCRC64() const { return ~m_state; }

 private:
  uint64_t m_state = ~uint64_t{0};
};

class CZoCRC32 {
 public:
  CZoCRC32() = default;
  void Reset() { m_state = ~uint32_t{0}; }
  void UpdateCRC32(const unsigned char* data, unsigned int length);
  uint32_t GetCRC32() const { return ~m_state; }

 private:
  uint32_t m_state = ~uint32_t{0};
};
