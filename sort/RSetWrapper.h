// RSetWrapper: a set of unsigned 64-bit ids held as a compressed 64-bit
// bitmap, with set algebra, membership, count, bounds, a printable form, a
// one-step fill with the ids 1..n, and a walk in either direction through
// RSetWrapperIterator.
//
// Every operation leaves the bitmap without empty 32-bit entries. Union,
// AndNot and Intersect compute into a new bitmap and move it in, so the set
// may be one of its own operands. Min of an empty set is 2^64 - 1 and Max is
// 0; callers that care test Size first.
//
// A fill of the ids 1..n costs one run per 65,536 ids (n = 2^40 is about 16
// million runs, over a gigabyte). Fills beyond kMaxValidUpTo ids are refused
// with std::bad_alloc before anything is allocated, rather than letting the
// process run out of memory; the set is then unchanged.
//
// Iterators: end() and rend() are one position; stepping back from it lands
// on the largest id, stepping forward from it stays there, and reading it
// gives 0. An iterator type outside 0..3 gives that end position. The
// position is held inside the iterator, not on the heap, so that comparing
// with a fresh end() at every step of a walk costs no allocation.
//
// Ownership: the set owns its bitmap. An iterator borrows the set: the set
// must outlive it, and any change of the set invalidates its iterators.
//
// Thread contract: REQUIRES external synchronization; a set and its iterators
// are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sort/Roaring64MapSetBitBidirectionIterator.h"

class RSetWrapper;

class RSetWrapperIterator {
 public:
  enum RSetWrapperIterator_type : int {
    kBegin = 0,   // first element
    kEnd = 1,     // past the last element
    kRBegin = 2,  // last element
    kREnd = 3,    // before the first element (equal to kEnd)
  };

  // `set` is borrowed and must outlive the iterator; a null set gives an
  // iterator without a position.
  RSetWrapperIterator(RSetWrapper* set, RSetWrapperIterator_type type);
  RSetWrapperIterator(const RSetWrapperIterator& other);
  // Returns a copy of this iterator, not a reference.
  RSetWrapperIterator operator=(const RSetWrapperIterator& other);
  ~RSetWrapperIterator();

  // The id at the position; 0 without a position.
  uint64_t operator*() const { return m_position ? **m_position : 0; }
  void Next() {
    if (m_position) ++*m_position;
  }
  void operator++() { Next(); }
  void operator++(int) { Next(); }
  void Previous() {
    if (m_position) --*m_position;
  }
  void operator--(int) { Previous(); }
  // False when either iterator has no position.
  bool operator==(const RSetWrapperIterator& other) const {
    return m_position && other.m_position && *m_position == *other.m_position;
  }
  bool operator!=(const RSetWrapperIterator& other) const { return !(*this == other); }

 private:
  // The position, held in place rather than on the heap: walks compare with
  // a fresh end() at every step, and an allocation each time would cost more
  // than the step itself. Empty when the iterator has no set.
  std::optional<Roaring64MapSetBitBidirectionIterator> m_position;
  RSetWrapper* m_set;  // borrowed
};

class RSetWrapper {
 public:
  // The largest n SetValidUpTo accepts: 2^44 ids, 2^28 runs.
  static constexpr uint64_t kMaxValidUpTo = uint64_t(1) << 44;

  RSetWrapper();
  RSetWrapper(const RSetWrapper& other);
  RSetWrapper& operator=(const RSetWrapper& other);
  ~RSetWrapper();

  uint64_t Size() const;
  // The ids 1..n (none for n = 0); refused above kMaxValidUpTo.
  void SetValidUpTo(uint64_t n);
  bool operator==(const RSetWrapper& other) const;
  // "{1,2,3}", "{}" when empty.
  std::string String() const;
  bool IsPresent(uint64_t id) const;

  // The operands are not changed.
  void Union(RSetWrapper& a, RSetWrapper& b);
  void AndNot(RSetWrapper& a, RSetWrapper& b);
  void Intersect(const RSetWrapper& other);
  void Intersect(RSetWrapper& a, RSetWrapper& b);

  uint64_t Min();
  uint64_t Max();
  void Add(uint64_t id);
  void Add(RSetWrapper& other);
  void Clear();

  RSetWrapperIterator iterator() { return RSetWrapperIterator(this, RSetWrapperIterator::kBegin); }
  RSetWrapperIterator begin() { return RSetWrapperIterator(this, RSetWrapperIterator::kBegin); }
  RSetWrapperIterator end() { return RSetWrapperIterator(this, RSetWrapperIterator::kEnd); }
  RSetWrapperIterator rbegin() { return RSetWrapperIterator(this, RSetWrapperIterator::kRBegin); }
  RSetWrapperIterator rend() { return RSetWrapperIterator(this, RSetWrapperIterator::kREnd); }

  // Builds {5, 15, 25} and walks it both ways; true when every walk matched.
  static bool testIterator();

  // The bitmap itself, for code that combines it with the library directly.
  const Roaring64Map& Bitmap() const { return *m_bitmap; }

 private:
  std::unique_ptr<Roaring64Map> m_bitmap;  // never null
};

inline RSetWrapperIterator::RSetWrapperIterator(RSetWrapper* set, RSetWrapperIterator_type type)
    : m_set(set) {
  if (set != nullptr) {
    m_position.emplace(set->Bitmap(),
                       static_cast<Roaring64MapSetBitBidirectionIterator::BiDirIteratorType>(type));
  }
}
