// Byte order helpers: 64-bit network (big-endian) order and explicit
// little/big-endian loads and stores for on-disk and wire layouts.
// Thread contract: stateless.
#pragma once

#include <cstdint>
#include <cstring>

// On a little-endian host the eight bytes are reversed, so 0x0102030405060708 becomes
// 0x0807060504030201; on a big-endian host the value is already in network order and passes
// through unchanged.
inline uint64_t jxntohll(uint64_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(value);
#else
  return value;
#endif
}
// Reversing the bytes twice restores the value, so converting to network order is the same
// operation as converting from it.
inline uint64_t jxhtonll(uint64_t value) { return jxntohll(value); }

namespace ZoBytes {

inline void PutBig16(unsigned char* out, uint16_t v) {
  out[0] = static_cast<unsigned char>(v >> 8);
  out[1] = static_cast<unsigned char>(v);
}
inline uint16_t GetBig16(const unsigned char* in) {
  // Both bytes are promoted to int before the shift and the cast keeps the low 16 bits, so 0x12,
  // 0x34 reads as 0x1234.
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}
inline void PutBig32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}
inline uint32_t GetBig32(const unsigned char* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}
// The high 32 bits go first, so 0x0102030405060708 is written as bytes 01 through 08.
inline void PutBig64(unsigned char* out, uint64_t v) {
  PutBig32(out, static_cast<uint32_t>(v >> 32));
  PutBig32(out + 4, static_cast<uint32_t>(v));
}
inline uint64_t GetBig64(const unsigned char* in) {
  return (uint64_t{GetBig32(in)} << 32) | GetBig32(in + 4);
}
inline void PutLittle32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}
inline uint32_t GetLittle32(const unsigned char* in) {
  return (uint32_t{in[3]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[1]} << 8) | in[0];
}
// The low word fills the first four bytes and each word is itself stored low byte first, so the
// whole value lands in ascending order of significance; GetLittle64 reads it back with the same
// split.
inline void PutLittle64(unsigned char* out, uint64_t v) {
  PutLittle32(out, static_cast<uint32_t>(v));
  PutLittle32(out + 4, static_cast<uint32_t>(v >> 32));
}
inline uint64_t GetLittle64(const unsigned char* in) {
  return (uint64_t{GetLittle32(in + 4)} << 32) | GetLittle32(in);
}

}  // namespace ZoBytes
