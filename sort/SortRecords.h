// The records of the external sort: a key field (Key), a record (Pair) of a
// fixed number of key fields and a value, the record order, the merge-queue
// entry (MergePartitions) and the shape of the caller's progress object.
//
// Order. Records compare field by field, in the order the caller added the
// fields. Two fields compare as unsigned bytes over their common length (as
// memcmp); when those bytes are equal the shorter field is the smaller. The
// first field that differs decides; records whose fields are all equal are
// equal, and neither operator< nor operator> holds between them. Numeric
// fields are stored most significant byte first, so this byte order is their
// unsigned numeric order. Equal records keep no particular order: the
// in-memory sort is not stable and the merge breaks no ties.
//
// Thread contract: plain values; a record and the bytes it points at are used
// by one thread at a time.
//
// Ownership: a Key views bytes it does not own. A Pair owns its vector of
// fields, never the bytes the fields or its value point at: those live in the
// memory pool of the back-end that holds the record (MemoryPool.h), or in a
// merge's per-partition buffers. The progress object belongs to the caller.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/CZoError.h"

namespace I2 {

struct Key {
  char* data = nullptr;  // first byte of the field; may be null when length is 0
  uint16_t length = 0;   // bytes in the field

  Key() = default;
  Key(char* bytes, uint16_t size) : data(bytes), length(size) {}
};

// Three-way comparison of two fields under the record order.
inline int CompareKeyField(const char* a, uint16_t aLength, const char* b, uint16_t bLength) {
  const uint16_t common = aLength < bLength ? aLength : bLength;
  if (common != 0) {
    const int diff = std::memcmp(a, b, common);
    if (diff != 0) return diff;
  }
  return static_cast<int>(aLength) - static_cast<int>(bLength);
}

// Three-way comparison of two records of `count` fields each.
inline int CompareKeys(const Key* a, const Key* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int diff = CompareKeyField(a[i].data, a[i].length, b[i].data, b[i].length);
    if (diff != 0) return diff;
  }
  return 0;
}

// The first up to 8 bytes of a field as a big-endian number, zero-padded. A
// smaller prefix means a smaller field; equal prefixes decide nothing.
inline uint64_t KeyPrefix(const char* data, uint16_t length) {
  uint64_t prefix = 0;
  if (length >= 8) {
    std::memcpy(&prefix, data, 8);
    return __builtin_bswap64(prefix);
  }
  for (uint16_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < length ? static_cast<unsigned char>(data[i]) : 0u);
  }
  return prefix;
}

class Pair {
 public:
  std::vector<Key> keys;  // the fields, in field order
  char* value = nullptr;  // valueSize bytes; null in a default record

  Pair() = default;
  // Copies the fields (the copies view the same bytes).
  Pair(std::vector<Key>& fields, char* valueBytes) : keys(fields), value(valueBytes) {}
  Pair(Pair&& other) noexcept : keys(std::move(other.keys)), value(other.value) {}
  Pair& operator=(Pair&& other) noexcept {
    keys = std::move(other.keys);
    value = other.value;
    return *this;
  }
  ~Pair() = default;

  // Both records hold the same number of fields.
  bool operator<(const Pair& other) const { return Compare(other) < 0; }
  bool operator>(const Pair& other) const { return Compare(other) > 0; }

 private:
  int Compare(const Pair& other) const {
    const size_t count = keys.size() < other.keys.size() ? keys.size() : other.keys.size();
    return CompareKeys(keys.data(), other.keys.data(), count);
  }
};

// Comparators of the in-memory sort: a before b.
inline bool cmpVarKeyPairAsc(const Pair* a, const Pair* b) { return *a < *b; }
inline bool cmpVarKeyPairDes(const Pair* a, const Pair* b) { return *a > *b; }

// One entry of the merge's priority queue: the record last read from a
// partition.
struct MergePartitions {
  uint32_t partition = 0;  // index of the partition in the running merge
  Pair* pair = nullptr;    // borrowed from the merge
  uint64_t prefix = 0;     // KeyPrefix of the first field, when the merge sets it

  MergePartitions() = default;
  MergePartitions(Pair* record, uint32_t partitionIndex)
      : partition(partitionIndex), pair(record) {}
};

// Queue comparators. The queue's top is the entry that compares greatest, so
// the greater-than comparator puts the smallest record on top (ascending
// output) and the less-than comparator the largest (descending output).
inline bool compareMergePartitionAsc(const MergePartitions& a, const MergePartitions& b) {
  return *a.pair > *b.pair;
}
inline bool compareMergePartitionDes(const MergePartitions& a, const MergePartitions& b) {
  return *a.pair < *b.pair;
}

// The caller's progress object. The merge calls ReportProgress with the
// number of records merged so far, only on counts that are multiples of
// callbackAt (0: never), at most once per 55-second interval and never in the
// first 55 seconds; its result is ignored. The caller keeps the object alive
// while a sort uses it.
class ProgressCallBack {
 public:
  virtual CZoError ReportProgress(uint64_t recordsMerged) = 0;
  virtual ~ProgressCallBack() = default;

  uint64_t GetCallbackAt() const { return callbackAt; }

  uint64_t callbackAt = 0;
};

}  // namespace I2
