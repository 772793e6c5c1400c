// What the id set needs beside the compressed-bitmap library: a closed-range
// fill, a backward step over a 32-bit bitmap, seeking and runs in a 64-bit
// bitmap, and positions that step both ways, over the id set's own 64-bit
// bitmap (IdBitmap64.h) and over the library's (Roaring64Map).
//
// Everything here uses the library's public interface only: its 32-bit
// bitmap class and C functions, and the public iterator, bounds and
// serialisation of its 64-bit bitmap. Nothing reaches into the 64-bit
// bitmap's private map, so a library upgrade that changes that inner form
// cannot break this code unseen.
//
// Invariant kept by every function here that builds a bitmap: no entry of a
// 64-bit bitmap is empty. Stepping still skips empty entries, so a bitmap
// made elsewhere walks correctly too.
//
// Thread contract: a bitmap and the positions on it are used by one thread
// at a time. Positions borrow the bitmap: it must outlive them, and any change
// of it invalidates them.
#pragma once

#include <cstdint>
#include <map>
#include <roaring/roaring.hh>
#include <roaring/roaring64map.hh>

#include "sort/IdBitmap64.h"

// Fills an empty 32-bit bitmap with the closed range min..max, one run per
// chunk of 65,536 values; nothing when min > max. A bitmap that is not empty
// gets the range added to what it holds.
void roaring_bitmap_add_from_range(roaring_bitmap_t* bitmap, uint32_t min, uint32_t max);
// The same on the library's C++ class.
void RoaringAddRange(Roaring& bitmap, uint32_t min, uint32_t max);

// A 64-bit bitmap of the library holding exactly the closed range min..max
// (empty when min > max). Costs one run per chunk of 65,536 ids.
Roaring64Map Roaring64MapFromRange(uint64_t min, uint64_t max);
// The same into an id bitmap, whose contents it replaces.
void IdBitmap64FillRange(IdBitmap64& bitmap, uint64_t min, uint64_t max);

// Seeking and runs in a 64-bit bitmap, a few container probes each rather
// than a step per id, so that a long run of ids costs about as much as one.
// The smallest id >= `from`, when there is one.
bool IdBitmap64FirstAtOrAbove(const IdBitmap64& bitmap, uint64_t from, uint64_t& found);
// The largest id <= `from`, when there is one.
bool IdBitmap64LastAtOrBelow(const IdBitmap64& bitmap, uint64_t from, uint64_t& found);
// For an id the bitmap holds: the last and the first id of the run of
// consecutive ids that holds it.
uint64_t IdBitmap64RunLast(const IdBitmap64& bitmap, uint64_t id);
uint64_t IdBitmap64RunFirst(const IdBitmap64& bitmap, uint64_t id);
// Replaces `out` by the ids of `source` within the closed range lo..hi
// (none when lo > hi).
void IdBitmap64CopyWithin(const IdBitmap64& source, uint64_t lo, uint64_t hi, IdBitmap64& out);
// Removes the ids within the closed range lo..hi (nothing when lo > hi) and
// drops the entries that leaves empty.
void IdBitmap64EraseWithin(IdBitmap64& bitmap, uint64_t lo, uint64_t hi);

// Positions `it` on the largest value of `bitmap`, or on no value when the
// bitmap is empty.
// The library's own reverse start and step serve: they visit every value
// once over array, bit-set and run containers alike (the tests check it).
inline void roaring_rev_init_iterator(const roaring_bitmap_t* bitmap,
                                      roaring_uint32_iterator_t* it) {
  roaring_init_iterator_last(bitmap, it);
}
// Steps to the next smaller value; false (no value) past the smallest.
inline bool roaring_decrease_uint32_iterator(roaring_uint32_iterator_t* it) {
  return roaring_previous_uint32_iterator(it);
}

// A position in an id bitmap that steps both ways.
class IdBitmap64Iterator {
 public:
  enum BiDirIteratorType : int {
    kBegin = 0,   // first element
    kEnd = 1,     // past the last element
    kRBegin = 2,  // last element
    kREnd = 3,    // before the first element: the same position as kEnd
  };

  // A type outside 0..3 gives the end position.
  IdBitmap64Iterator(const IdBitmap64& bitmap, BiDirIteratorType type) {
    const IdBitmap64::Map& entries = bitmap.Entries();
    m_end = entries.cend();
    m_begin = entries.cbegin();
    m_entry = m_end;
    m_low.has_value = false;
    m_low.current_value = 0;
    if (type == kBegin || type == kRBegin) Position(type);
  }
  IdBitmap64Iterator(const IdBitmap64Iterator&) = default;
  IdBitmap64Iterator& operator=(const IdBitmap64Iterator&) = default;

  // The value at the position; 0 at the end position.
  uint64_t operator*() const {
    return AtEnd() ? 0 : (uint64_t(m_entry->first) << 32) | m_low.current_value;
  }
  // One step up; stepping up from the end position stays there.
  IdBitmap64Iterator& operator++() {
    if (!AtEnd() && !(m_low.has_value && roaring_advance_uint32_iterator(&m_low))) NextEntry();
    return *this;
  }
  // One step down; from the end position it lands on the largest value.
  IdBitmap64Iterator& operator--() {
    if (AtEnd() || !(m_low.has_value && roaring_decrease_uint32_iterator(&m_low))) {
      PreviousEntry();
    }
    return *this;
  }
  // End positions are equal to each other; positions on elements compare by
  // value, also across bitmaps.
  bool operator==(const IdBitmap64Iterator& other) const {
    if (AtEnd() || other.AtEnd()) return AtEnd() && other.AtEnd();
    return **this == *other;
  }
  bool operator!=(const IdBitmap64Iterator& other) const { return !(*this == other); }

  bool AtEnd() const { return m_entry == m_end; }

 private:
  // Positions on the first or last value of a bitmap.
  void Position(BiDirIteratorType type);
  // The first value of a later entry, or the end position.
  void NextEntry();
  // The last value of an earlier entry (the last entry's from the end
  // position), or the end position.
  void PreviousEntry();
  // Moves forward from m_entry (inclusive) to the first entry with a value.
  void SettleForward();
  // Moves backward from m_entry (inclusive) to the last entry with a value.
  void SettleBackward();

  IdBitmap64::Map::const_iterator m_entry;  // current entry; m_end at the end position
  IdBitmap64::Map::const_iterator m_end;
  IdBitmap64::Map::const_iterator m_begin;
  roaring_uint32_iterator_t m_low;  // position inside the current entry
};

// A position in a 64-bit bitmap of the library that steps both ways, on the
// library's public bidirectional iterator. That iterator is left alone where
// its own steps are not defined (below the smallest value, and from its end
// on an empty bitmap): this position knows the bitmap's bounds and becomes
// the end position there itself.
class Roaring64MapSetBitBidirectionIterator {
 public:
  typedef IdBitmap64Iterator::BiDirIteratorType BiDirIteratorType;
  static constexpr BiDirIteratorType kBegin = IdBitmap64Iterator::kBegin;
  static constexpr BiDirIteratorType kEnd = IdBitmap64Iterator::kEnd;
  static constexpr BiDirIteratorType kRBegin = IdBitmap64Iterator::kRBegin;
  static constexpr BiDirIteratorType kREnd = IdBitmap64Iterator::kREnd;

  // A type outside 0..3 gives the end position.
  Roaring64MapSetBitBidirectionIterator(const Roaring64Map& bitmap, BiDirIteratorType type);

  // The value at the position; 0 at the end position.
  uint64_t operator*() const { return m_atEnd ? 0 : m_value; }
  // One step up; stepping up from the end position stays there.
  Roaring64MapSetBitBidirectionIterator& operator++();
  // One step down; from the end position it lands on the largest value.
  Roaring64MapSetBitBidirectionIterator& operator--();
  // End positions are equal to each other; positions on elements compare by
  // value, also across bitmaps.
  bool operator==(const Roaring64MapSetBitBidirectionIterator& other) const {
    if (m_atEnd || other.m_atEnd) return m_atEnd && other.m_atEnd;
    return m_value == other.m_value;
  }
  bool operator!=(const Roaring64MapSetBitBidirectionIterator& other) const {
    return !(*this == other);
  }

  bool AtEnd() const { return m_atEnd; }

 private:
  void Place(uint64_t value);
  void FindBounds();

  const Roaring64Map* m_bitmap;
  Roaring64MapSetBitBiDirectionalIterator m_position;
  // The bitmap's bounds, taken when the position is first placed.
  bool m_boundsKnown = false;
  bool m_empty = true;
  uint64_t m_min = 0;
  uint64_t m_max = 0;
  bool m_atEnd = true;
  uint64_t m_value = 0;
};

// The four positions of a 64-bit bitmap.
inline Roaring64MapSetBitBidirectionIterator Roaring64MapBegin(const Roaring64Map& bitmap) {
  return Roaring64MapSetBitBidirectionIterator(bitmap,
                                               Roaring64MapSetBitBidirectionIterator::kBegin);
}
inline Roaring64MapSetBitBidirectionIterator Roaring64MapEnd(const Roaring64Map& bitmap) {
  return Roaring64MapSetBitBidirectionIterator(bitmap, Roaring64MapSetBitBidirectionIterator::kEnd);
}
inline Roaring64MapSetBitBidirectionIterator Roaring64MapRBegin(const Roaring64Map& bitmap) {
  return Roaring64MapSetBitBidirectionIterator(bitmap,
                                               Roaring64MapSetBitBidirectionIterator::kRBegin);
}
inline Roaring64MapSetBitBidirectionIterator Roaring64MapREnd(const Roaring64Map& bitmap) {
  return Roaring64MapSetBitBidirectionIterator(bitmap,
                                               Roaring64MapSetBitBidirectionIterator::kREnd);
}
