// Layout of the external sort's temporary files.
//
// Partition file "<dir>/<name>_part<n>" (n in decimal, from 0): the records
// of one sorted run, back to back, with no header, count or trailer. A record
// is, for each of the sort's key fields in order, the field's length (2 bytes,
// unsigned, host byte order) and its bytes; then the value (valueSize bytes,
// absent when valueSize is 0).
//
// Merged file "<dir>/<name>_merged": the merged records in sort order, in the
// same record layout when the keys remain, or the values alone, valueSize
// bytes each, back to back, when the keys are discarded (value i starts at
// i × valueSize).
//
// Lock file "<dir>/<name>_lock": empty; the sort holds an exclusive flock on
// it for its whole life (SortNameLock.h), and deletes it at its end.
//
// A name must leave room for the longest suffix, "_part" and the ten digits
// of the largest partition number, within the file-name limit of 255 bytes:
// kMaxNameBytes.
//
// The files live only as long as the sort and are read only by the process
// that wrote it, which remembers the record count and the byte size of each;
// a file whose size differs, or that ends inside a record, is refused.
//
// Thread contract: constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace I2 {
namespace SortFileFormat {

constexpr char kPartitionSuffix[] = "_part";
constexpr char kMergedSuffix[] = "_merged";
constexpr char kLockSuffix[] = "_lock";

// Bytes of a name: 255 (the file-name limit) less "_part" and 10 digits.
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kMaxNameBytes = kMaxFileNameBytes - (sizeof(kPartitionSuffix) - 1) - 10;

constexpr unsigned kFieldLengthBytes = 2;  // uint16_t, host byte order

// Buffers of the writers and readers.
constexpr unsigned kPartitionWriterBytes = 10485760;  // 10 MiB
constexpr unsigned kMergedWriterBytes = 1048576;      // 1 MiB
constexpr unsigned kReaderBytes = 1048576;            // 1 MiB, every reader

// Per-partition key buffers of the merge: start size, and the size they grow
// to for fields of at least kKeyBufGrowCapFrom bytes (else twice the field).
constexpr uint16_t kInitialKeyBufBytes = 128;
constexpr uint16_t kMaxKeyBufBytes = 65535;
constexpr uint32_t kKeyBufGrowCapFrom = 32768;

// Temporary files are the sort's own: owner read and write only.
constexpr int kFileMode = 0600;

}  // namespace SortFileFormat
}  // namespace I2
