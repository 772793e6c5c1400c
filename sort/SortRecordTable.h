// SortRecordTable: the records a back-end holds in memory, stored compactly,
// and their in-memory sort.
//
// Why not one heap record per entry: a heap Pair (32 bytes) with its field
// vector (16 bytes per field) costs about 100 bytes per record with the
// allocator's headers, more than the key and value bytes of a typical
// record, and none of it would show in the pool that the memory limit
// watches. Here each record is
//  - a descriptor in the back-end's pool: the value pointer (8 bytes), then
//    per field its data pointer (8 bytes) and length (2 bytes), unaligned;
//    8 + 10 × fields bytes, counted in the pool's consumption;
//  - an entry of 16 bytes in one array: the first up to 8 bytes of the first
//    field (big-endian, zero-padded) and the descriptor's address.
// The back-ends count 40 bytes per held record for the array, which covers
// its 16 bytes per entry and the free room of its doubling growth.
//
// Sorting orders the entries by their cached prefixes (a radix sort for runs
// of some size) and compares the fields only among entries whose prefixes
// are equal; the radix sort's second array, 16 bytes per entry, lives only
// while it sorts and is within the 40 counted. A prefix that is smaller means a smaller record: at
// the first differing byte either both fields have a byte (memcmp decides the same way) or the
// smaller one has ended (a prefix of the other). Equal prefixes fall back to the whole comparison
// of the record order.
//
// Thread contract: REQUIRES external synchronization.
//
// Ownership: the table owns its array; the descriptors, field bytes and
// values live in the pool given to Append, which must outlive their use.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sort/MemoryPool.h"
#include "sort/SortRecords.h"

namespace I2 {

class SortRecordTable {
 public:
  // Bytes the back-ends count per held record beside the pool.
  static constexpr uint64_t kAccountedBytesPerRecord = 40;

  SortRecordTable() = default;
  SortRecordTable(const SortRecordTable&) = delete;
  SortRecordTable& operator=(const SortRecordTable&) = delete;

  // `memLimit` bounds a run: its entries are reserved at once (address
  // space only; pages are touched as entries arrive), so the array never
  // moves while a run fills.
  void Initialize(uint32_t numKeyFields, bool ascending, uint64_t memLimit) {
    m_numKeyFields = numKeyFields;
    m_ascending = ascending;
    const uint64_t most = memLimit / kAccountedBytesPerRecord + 1;
    m_reserve = static_cast<size_t>(most < kMaxReservedEntries ? most : kMaxReservedEntries);
  }

  // Stores a descriptor of the record in `pool`, appends its entry and
  // returns the descriptor. Throws std::bad_alloc when memory cannot be had;
  // nothing is appended then.
  const char* Append(MemoryPool& pool, const Key* keys, char* value);
  // Drops the entry of `descriptor`, wherever sorting put it (its bytes stay
  // in the pool until freed). Linear: for refusing a record after a failure.
  void Erase(const char* descriptor);

  size_t Size() const { return m_entries.size(); }
  bool Empty() const { return m_entries.empty(); }

  // Orders the entries in the table's order (ascending or descending).
  void Sort();

  char* Value(size_t index) const {
    char* value;
    std::memcpy(&value, m_entries[index].descriptor, sizeof(value));
    return value;
  }
  // Fills `keys` (m_numKeyFields entries) with the fields of record `index`
  // and returns its value.
  char* Fields(size_t index, Key* keys) const {
    const char* descriptor = m_entries[index].descriptor;
    for (uint32_t i = 0; i < m_numKeyFields; ++i) {
      const char* field = descriptor + kValueBytes + i * kFieldBytes;
      std::memcpy(&keys[i].data, field, sizeof(keys[i].data));
      std::memcpy(&keys[i].length, field + sizeof(keys[i].data), sizeof(keys[i].length));
    }
    return Value(index);
  }
  // Asks the processor for record `index` (a hint; no load waits for it):
  // the descriptor and the bytes just before it, where the facade puts a
  // record's fields and value right before its descriptor.
  void Prefetch(size_t index) const {
    if (index >= m_entries.size()) return;
    const char* descriptor = m_entries[index].descriptor;
    __builtin_prefetch(descriptor - 64);
    __builtin_prefetch(descriptor);
  }

  // The record as a Pair (its field vector resized to the field count).
  void Fill(size_t index, Pair& pair) const {
    pair.keys.resize(m_numKeyFields);
    pair.value = Fields(index, pair.keys.data());
  }

  // Forgets every entry. The array's room is kept for the next run of about
  // the same size when `keepCapacity`, else released.
  void Clear(bool keepCapacity);

 private:
  static constexpr uint64_t kMaxReservedEntries = 4u << 20;  // 64 MiB of address space
  static constexpr size_t kValueBytes = sizeof(char*);
  static constexpr size_t kFieldBytes = sizeof(char*) + sizeof(uint16_t);

  struct Entry {
    uint64_t prefix;         // first bytes of the first field, big-endian
    const char* descriptor;  // in the pool
  };

  static constexpr size_t kRadixMinEntries = 256;

  static int CompareDescriptors(const char* a, const char* b, uint32_t fields);
  void RadixSortByPrefix();

  std::vector<Entry> m_entries;
  std::vector<Entry> m_scratch;  // the radix sort's second array, while it sorts
  uint32_t m_numKeyFields = 0;
  bool m_ascending = true;
  size_t m_reserve = 1024;  // entries reserved by the first Append
};

}  // namespace I2
