// The layout of ".machineStateFile", the 16-byte record of whether a
// shutdown of the machine has been triggered and when.
//
//   offset 0, 4 bytes: state, signed 32-bit (0 on, 1 shutdown triggered;
//                      any other value counts as not triggered)
//   offset 4, 4 bytes: padding; written as zeros, ignored on reading
//   offset 8, 8 bytes: time, signed 64-bit, seconds since the Unix epoch of
//                      the last change of state
//
// Both numbers are in the host's byte order: the file never leaves the
// machine, and every process that reads it runs on the host that wrote it.
// There is no header, magic, version or checksum; a file is exactly these
// 16 bytes, written whole and read whole.
//
// Thread contract: stateless, safe for concurrent access.
#pragma once

#include <cstdint>
#include <cstring>

namespace I2 {

// The machine state in memory. No constructor: callers fill both fields.
struct MachineStateInfo {
  int32_t state;  // see kMachineOn / kMachineShutdownTriggered
  int64_t time;   // seconds since the epoch
};

namespace MachineStateFormat {

constexpr int32_t kMachineOn = 0;
constexpr int32_t kMachineShutdownTriggered = 1;

constexpr size_t kRecordBytes = 16;
constexpr size_t kStateOffset = 0;
constexpr size_t kPaddingOffset = 4;
constexpr size_t kTimeOffset = 8;

inline void Encode(const MachineStateInfo& info, unsigned char (&out)[kRecordBytes]) {
  std::memset(out, 0, sizeof(out));
  std::memcpy(out + kStateOffset, &info.state, sizeof(info.state));
  std::memcpy(out + kTimeOffset, &info.time, sizeof(info.time));
}

inline void Decode(const unsigned char (&in)[kRecordBytes], MachineStateInfo& info) {
  std::memcpy(&info.state, in + kStateOffset, sizeof(info.state));
  std::memcpy(&info.time, in + kTimeOffset, sizeof(info.time));
}

static_assert(sizeof(int32_t) == 4 && sizeof(int64_t) == 8, "the record's field widths");

}  // namespace MachineStateFormat
}  // namespace I2
