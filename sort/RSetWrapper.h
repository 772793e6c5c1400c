// RSetWrapper: a set of unsigned 64-bit ids held as compressed 64-bit
// bitmaps, with set algebra, membership, count, bounds, a printable form, a
// one-step fill with the ids 1..n, and a walk in either direction through
// RSetWrapperIterator.
//
// Representation. A set is a range of ids first..last held whole except for
// the ids of `removed`, plus the ids of `others` outside that range:
//
//     set = (first..last minus removed) + others
//
// with removed inside the range, others outside it, both without empty
// 32-bit entries, and, when the range is not empty, first and last members
// of the set. SetValidUpTo(n) is the range 1..n and nothing else, so it costs
// the same for any n: the fill every index process makes of its valid ids
// (2^40 and more) no longer lists one run per 65,536 ids (16 million runs
// and over a gigabyte at 2^40). Only the ids that differ from the range are
// stored: deleted ids removed from it, and ids added beyond it.
//
// The set holds the range and two bitmaps by value (IdBitmap64.h, built on
// the bitmap library's public 32-bit interface); SetValidUpTo and Clear
// reset them in place. Code that wants the ids as one library bitmap asks
// CopyTo for it.
//
// Why not share the library's containers: its copy-on-write counts are not
// atomic, so two sets sharing a container could not be used on two threads,
// which every set may be. The range is plain data and copies with the set.
//
// Every operation computes the result's range and both bitmaps from its
// operands' without listing the range, with one exception: a result whose
// members outside the bitmaps would form two separate ranges (the union of
// two ranges with a gap between them, or a range with another range cut out
// of its middle) keeps the longer one as its range and lists the shorter
// one's ids in `others`. Since a range never exceeds kMaxValidUpTo ids, that
// listing is bounded by what the fill itself used to cost.
//
// Every operation leaves both bitmaps without empty 32-bit entries. Union,
// AndNot and Intersect compute into new bitmaps and swap them in, so the set
// may be one of its own operands. Min of an empty set is 2^64 - 1 and Max is
// 0; callers that care test Size first. Fills beyond kMaxValidUpTo ids are
// refused with std::bad_alloc; the set is then unchanged.
//
// Iterators: end() and rend() are one position; stepping back from it lands
// on the largest id, stepping forward from it stays there, and reading it
// gives 0. An iterator type outside 0..3 gives that end position. Inside the
// range a step is an increment checked against the nearest removed ids; a
// run of removed ids is crossed in a few probes of the bitmap. The position
// is held inside the iterator, not on the heap, so that comparing with a
// fresh end() at every step of a walk costs no allocation.
//
// Ownership: the set owns its bitmaps. An iterator borrows the set: the set
// must outlive it, and any change of the set invalidates its iterators.
//
// Thread contract: REQUIRES external synchronization; a set and its iterators
// are used by one thread at a time. Sets share nothing, so distinct sets
// (copies included) may be used on distinct threads.
#pragma once

#include <cstdint>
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
  RSetWrapperIterator(const RSetWrapperIterator& other) = default;
  // Returns a copy of this iterator, not a reference.
  RSetWrapperIterator operator=(const RSetWrapperIterator& other);
  ~RSetWrapperIterator() = default;

  // The id at the position; 0 without a position.
  uint64_t operator*() const {
    if (!m_position) return 0;
    return m_position->inRange ? m_position->value : *m_position->others;
  }
  void Next() {
    if (!m_position) return;
    Position& p = *m_position;
    if (p.inRange) {
      if (p.value != p.last && p.value + 1 != p.nextRemoved) {
        ++p.value;
      } else {
        StepUpInRange();
      }
      return;
    }
    if (p.others.AtEnd()) return;
    // Off the end, the bounds are known (see Position).
    const bool enters = p.hasBelow && *p.others == p.belowFirst;
    ++p.others;
    if (enters) EnterRangeAtFirst();
  }
  void operator++() { Next(); }
  void operator++(int) { Next(); }
  void Previous() {
    if (!m_position) return;
    Position& p = *m_position;
    if (p.inRange) {
      if (p.value != p.first && p.value - 1 != p.prevRemoved) {
        --p.value;
      } else {
        StepDownInRange();
      }
      return;
    }
    if (p.others.AtEnd()) {
      StepDownFromEnd();
    } else if (p.hasAbove && *p.others == p.aboveFirst) {
      EnterRangeAtLast();  // `others` stays on the first id above the range
    } else {
      --p.others;
    }
  }
  void operator--(int) { Previous(); }
  // False when either iterator has no position.
  bool operator==(const RSetWrapperIterator& other) const {
    if (!m_position || !other.m_position) return false;
    const bool end = m_position->AtEnd();
    if (end || other.m_position->AtEnd()) return end && other.m_position->AtEnd();
    return **this == *other;
  }
  bool operator!=(const RSetWrapperIterator& other) const { return !(*this == other); }

 private:
  // Sentinels of the nearest removed ids: removed ids lie strictly inside
  // first..last, which starts at 1 and ends below 2^64 - 1.
  static constexpr uint64_t kNoneAbove = UINT64_MAX;
  static constexpr uint64_t kNoneBelow = 0;

  struct Position {
    Position(const RSetWrapper& set, IdBitmap64Iterator::BiDirIteratorType start);

    // In `others`; while in the range, on the first id of `others` above it
    // (or at its end), which is where a step out of the range up lands and
    // one step below which a step out of it down lands.
    IdBitmap64Iterator others;
    bool inRange = false;
    // The bounds: whether `others` has ids below and above the range, and
    // the nearest ones. A position has them unless it is at the end, where
    // they are found when it steps down; an end() made at every step of a
    // walk should not look for them.
    bool boundsKnown = false;
    bool hasBelow = false;
    bool hasAbove = false;
    uint64_t belowFirst = 0;            // the largest id of `others` below the range
    uint64_t aboveFirst = 0;            // the smallest id of `others` above the range
    uint64_t value = 0;                 // the id, while in the range
    uint64_t nextRemoved = kNoneAbove;  // the smallest removed id above value
    uint64_t prevRemoved = kNoneBelow;  // the largest removed id below value
    // The set's range (empty when first > last) and removed ids.
    uint64_t first = 1;
    uint64_t last = 0;
    const IdBitmap64* removed = nullptr;
    const IdBitmap64* othersMap = nullptr;

    bool HasRange() const { return first <= last; }
    bool AtEnd() const { return !inRange && others.AtEnd(); }
  };

  // Positions a begin or rbegin iterator.
  void Place(RSetWrapperIterator_type type);
  void EnterRangeAtFirst();
  void EnterRangeAtLast();
  // A step up from the last id of the range or onto a removed id.
  void StepUpInRange();
  // A step down from the first id of the range or onto a removed id.
  void StepDownInRange();
  // A step down from the end position.
  void StepDownFromEnd();
  void FindBounds();

  // The position, held in place rather than on the heap: walks compare with
  // a fresh end() at every step, and an allocation each time would cost more
  // than the step itself. Empty when the iterator has no set.
  std::optional<Position> m_position;
  RSetWrapper* m_set;  // borrowed
};

class RSetWrapper {
 public:
  // The largest n SetValidUpTo accepts: 2^44 ids. Bounds what an operation
  // that must list part of a range (see above) can cost.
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

  // The representation (see above): the range first..last (empty when
  // first > last), the ids removed from it, the ids outside it.
  uint64_t RangeFirst() const { return m_first; }
  uint64_t RangeLast() const { return m_last; }
  const IdBitmap64& Removed() const { return m_removed; }
  const IdBitmap64& Others() const { return m_others; }
  // The ids as one bitmap of the library, for code that combines the set
  // with the library directly; lists the range, one run per 65,536 ids.
  void CopyTo(IdBitmap64& out) const;
  void CopyTo(Roaring64Map& out) const;

 private:
  friend class RSetWrapperIterator;

  bool HasRange() const { return m_first <= m_last; }
  // Takes the parts of a computed result; `first..last` may have removed ids
  // at either end, which it moves inward past.
  void Assign(uint64_t first, uint64_t last, IdBitmap64& removed, IdBitmap64& others);

  uint64_t m_first = 1;
  uint64_t m_last = 0;
  IdBitmap64 m_removed;  // ids inside first..last that are not members
  IdBitmap64 m_others;   // members outside first..last
};

inline RSetWrapperIterator::Position::Position(const RSetWrapper& set,
                                               IdBitmap64Iterator::BiDirIteratorType start)
    : others(set.m_others, start),
      boundsKnown(!set.HasRange()),  // without a range there is nothing to enter
      first(set.m_first),
      last(set.m_last),
      removed(&set.m_removed),
      othersMap(&set.m_others) {}

// An end position is made at every step of many walks: it is made here, in
// place, without looking for anything.
inline RSetWrapperIterator::RSetWrapperIterator(RSetWrapper* set, RSetWrapperIterator_type type)
    : m_set(set) {
  if (set == nullptr) return;
  if (type == kBegin || type == kRBegin) {
    Place(type);
  } else {
    m_position.emplace(*set, IdBitmap64Iterator::kEnd);
  }
}
