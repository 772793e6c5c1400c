// IdBitmap64: a set of unsigned 64-bit ids as an ordered map from the high 32
// bits of an id to a 32-bit compressed bitmap (the library's Roaring) of the
// low 32 bits: the layout of the library's own 64-bit bitmap, held here so
// that the id set can walk the entries, drop empty ones and put whole 32-bit
// bitmaps in place through the library's public 32-bit interface only. The
// library's 64-bit bitmap keeps its map private; code built on that would
// break unseen with any change of its inner form.
//
// Invariant kept by every operation here and by the helpers of
// Roaring64MapSetBitBidirectionIterator.h that build bitmaps: no entry is
// empty. Code that changes entries in place (MutableEntries) keeps it, or
// calls DropEmpty. Queries skip empty entries all the same.
//
// CopyTo and FromLibrary convert from and to the library's 64-bit bitmap
// through its documented portable serialisation (a 64-bit entry count, then
// per entry its 32-bit key and the entry's portable form, host byte order).
//
// Thread contract: REQUIRES external synchronization; a bitmap is used by one
// thread at a time. Copies share nothing.
#pragma once

#include <cstdint>
#include <map>
#include <roaring/roaring.hh>
#include <roaring/roaring64map.hh>
#include <string>

class IdBitmap64 {
 public:
  typedef std::map<uint32_t, Roaring> Map;

  IdBitmap64() = default;

  const Map& Entries() const { return m_entries; }
  Map& MutableEntries() { return m_entries; }

  bool contains(uint64_t id) const {
    auto it = m_entries.find(High(id));
    return it != m_entries.end() && it->second.contains(Low(id));
  }
  void add(uint64_t id) { m_entries[High(id)].add(Low(id)); }
  // False when the id was not there.
  bool remove(uint64_t id);
  bool isEmpty() const;
  uint64_t cardinality() const;
  // The smallest id, 2^64 - 1 when empty; the largest, 0 when empty.
  uint64_t minimum() const;
  uint64_t maximum() const;
  void clear() { m_entries.clear(); }
  void swap(IdBitmap64& other) { m_entries.swap(other.m_entries); }
  IdBitmap64& operator|=(const IdBitmap64& other);
  // The same ids (empty entries do not count).
  bool operator==(const IdBitmap64& other) const;
  bool operator!=(const IdBitmap64& other) const { return !(*this == other); }
  void DropEmpty();

  // The ids as the library's 64-bit bitmap (replacing `out`'s contents).
  void CopyTo(Roaring64Map& out) const;
  static IdBitmap64 FromLibrary(const Roaring64Map& bitmap);

  static uint32_t High(uint64_t id) { return uint32_t(id >> 32); }
  static uint32_t Low(uint64_t id) { return uint32_t(id); }
  static uint64_t Unite(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }

 private:
  Map m_entries;
};
