/*
 * Fills, seeks, runs and two-way positions over 64-bit bitmaps, in two forms: the library's own
 * 64-bit bitmap, and IdBitmap64, whose map keys the high 32 bits of an id to a 32-bit bitmap
 * holding the low 32 bits. The IdBitmap64 functions walk that map in key order, work on the low
 * halves with the library's 32-bit calls, and rejoin the halves with Unite. IdBitmap64Iterator
 * pairs an entry iterator with a 32-bit iterator and settles past entries that hold no value. The
 * position on the library bitmap finds the bitmap's minimum and maximum only when it first needs
 * them, and becomes the end position itself at either bound rather than stepping the library
 * iterator there.
 */
#include "sort/Roaring64MapSetBitBidirectionIterator.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace {

// The largest low half, the top of every entry's range.
constexpr uint32_t kLowMax = 0xFFFFFFFFu;

}  // namespace

void roaring_bitmap_add_from_range(roaring_bitmap_t* bitmap, uint32_t min, uint32_t max) {
  if (min > max) return;
  // The library's closed-range add makes one run container per chunk it
  // fills.
  roaring_bitmap_add_range_closed(bitmap, min, max);
}

void RoaringAddRange(Roaring& bitmap, uint32_t min, uint32_t max) {
  roaring_bitmap_add_from_range(&bitmap.roaring, min, max);
}

void IdBitmap64FillRange(IdBitmap64& result, uint64_t min, uint64_t max) {
  result.clear();
  if (min > max) return;
  IdBitmap64::Map& entries = result.MutableEntries();
  const uint32_t highMin = uint32_t(min >> 32);
  const uint32_t highMax = uint32_t(max >> 32);
  const uint32_t lowMin = uint32_t(min);
  const uint32_t lowMax = uint32_t(max);
  // Entries are appended in key order, so each insertion is at the map's end.
  for (uint64_t high = highMin; high <= highMax; ++high) {
    const uint32_t from = high == highMin ? lowMin : 0;
    const uint32_t to = high == highMax ? lowMax : kLowMax;
    auto it = entries.emplace_hint(entries.end(), uint32_t(high), Roaring());
    RoaringAddRange(it->second, from, to);
  }
}

Roaring64Map Roaring64MapFromRange(uint64_t min, uint64_t max) {
  IdBitmap64 filled;
  IdBitmap64FillRange(filled, min, max);
  Roaring64Map result;
  filled.CopyTo(result);
  return result;
}

// ------------------------------------------------ positions in a library bitmap

Roaring64MapSetBitBidirectionIterator::Roaring64MapSetBitBidirectionIterator(
    const Roaring64Map& bitmap, BiDirIteratorType type)
    : m_bitmap(&bitmap), m_position(bitmap, /*exhausted=*/true) {
  // End positions are made at every step of many walks: they look at
  // nothing until they step.
  if (type != kBegin && type != kRBegin) return;
  // Place needs a member to land on, so the bounds come first.
  FindBounds();
  if (m_empty) return;
  Place(type == kBegin ? m_min : m_max);
}

void Roaring64MapSetBitBidirectionIterator::FindBounds() {
  if (m_boundsKnown) return;
  // The library's own emptiness test copies every entry; its bounds do not.
  // An empty bitmap answers 2^64 - 1 as its smallest value without holding
  // it.
  m_min = m_bitmap->minimum();
  // The contains test tells an empty bitmap from one that really holds 2^64 - 1 as its smallest
  // value.
  m_empty = m_min == UINT64_MAX && !m_bitmap->contains(UINT64_MAX);
  m_max = m_empty ? 0 : m_bitmap->maximum();
  m_boundsKnown = true;
}

void Roaring64MapSetBitBidirectionIterator::Place(uint64_t value) {
  // The library's move is a lower bound: it lands on `value`, a member.
  m_position.move(value);
  m_value = value;
  m_atEnd = false;
}

Roaring64MapSetBitBidirectionIterator& Roaring64MapSetBitBidirectionIterator::operator++() {
  if (m_atEnd) return *this;
  // At the cached maximum the position turns into the end instead of stepping the library iterator
  // past its last value.
  if (m_value == m_max) {
    m_atEnd = true;
    return *this;
  }
  ++m_position;
  m_value = *m_position;
  return *this;
}

Roaring64MapSetBitBidirectionIterator& Roaring64MapSetBitBidirectionIterator::operator--() {
  // End positions skip FindBounds when made, so the bounds are taken here; on an empty bitmap the
  // position stays at the end.
  if (m_atEnd) {
    FindBounds();
    if (!m_empty) Place(m_max);
    return *this;
  }
  // At the smallest value the position becomes the end instead of stepping the library iterator
  // below it.
  if (m_value == m_min) {
    m_atEnd = true;
    return *this;
  }
  // A smaller value exists, so the library's step lands on it.
  --m_position;
  m_value = *m_position;
  return *this;
}

// ------------------------------------------------------ positions in an id bitmap

void IdBitmap64Iterator::Position(BiDirIteratorType type) {
  // An empty map: m_entry is already m_end from the constructor.
  if (m_begin == m_end) return;
  if (type == kBegin) {
    m_entry = m_begin;
    SettleForward();
  } else {
    m_entry = std::prev(m_end);
    SettleBackward();
  }
}

void IdBitmap64Iterator::SettleForward() {
  for (; m_entry != m_end; ++m_entry) {
    // The iterator starts on the entry's smallest value; an empty entry leaves has_value false and
    // the loop goes on to the next entry.
    roaring_init_iterator(&m_entry->second.roaring, &m_low);
    if (m_low.has_value) return;
  }
}

void IdBitmap64Iterator::SettleBackward() {
  for (;;) {
    roaring_rev_init_iterator(&m_entry->second.roaring, &m_low);
    if (m_low.has_value) return;
    // No entry at or below this one holds a value: the end position.
    if (m_entry == m_begin) {
      m_entry = m_end;
      return;
    }
    --m_entry;
  }
}

void IdBitmap64Iterator::NextEntry() {
  ++m_entry;
  SettleForward();
}

void IdBitmap64Iterator::PreviousEntry() {
  if (AtEnd()) {
    if (m_begin == m_end) return;  // an empty map: nothing below the end
    m_entry = std::prev(m_end);
  } else if (m_entry == m_begin) {
    m_entry = m_end;
    return;
  } else {
    --m_entry;
  }
  SettleBackward();
}

// ------------------------------------------------------------ seeking, runs

namespace {

// The 32-bit bitmap holds every value of the closed range from..to.
bool HoldsAll(const Roaring& bitmap, uint64_t from, uint64_t to) {
  // The library's range test is half-open, hence to + 1; with a 64-bit `to`, 0xFFFFFFFF + 1 is
  // 2^32 and does not wrap.
  return roaring_bitmap_contains_range(&bitmap.roaring, from, to + 1);
}

// The probes double their reach and then halve it, so that a run of k
// values costs about 2 log2(k) range probes.
uint32_t RunLast32(const Roaring& bitmap, uint32_t value) {
  uint64_t lo = value;  // value..lo are held
  uint64_t hi = lo;
  // Example, bitmap holding 10..20, value 10: probes reach lo 11, 13, 17, then 18..25 fails;
  // halving tests 18..21 (no), 18..19 (yes), 20..20 (yes) and returns 20.
  for (uint64_t step = 1;; step *= 2) {
    // The run reaches the top of the 32-bit range.
    if (lo == kLowMax) return kLowMax;
    hi = std::min<uint64_t>(lo + step, kLowMax);
    if (!HoldsAll(bitmap, lo + 1, hi)) break;
    lo = hi;
  }
  // Invariant: value..lo are held, lo + 1..hi are not all held.
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (HoldsAll(bitmap, lo + 1, mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return uint32_t(lo);
}

uint32_t RunFirst32(const Roaring& bitmap, uint32_t value) {
  uint64_t hi = value;  // hi..value are held
  uint64_t lo = hi;
  for (uint64_t step = 1;; step *= 2) {
    if (hi == 0) return 0;
    // Clamped at 0 so that hi - step cannot wrap below zero.
    lo = hi > step ? hi - step : 0;
    if (!HoldsAll(bitmap, lo, hi - 1)) break;
    hi = lo;
  }
  // Invariant: hi..value are held, lo..hi - 1 are not all held.
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (HoldsAll(bitmap, mid, hi - 1)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return uint32_t(hi);
}

bool LastAtOrBelow32(const Roaring& bitmap, uint32_t value, uint32_t& found) {
  roaring_uint32_iterator_t it;
  roaring_init_iterator(&bitmap.roaring, &it);
  if (!it.has_value) return false;
  // No value >= `value`: all values lie below, so the bitmap's maximum is the answer.
  if (!roaring_move_uint32_iterator_equalorlarger(&it, value)) {
    found = bitmap.maximum();  // every value is below
    return true;
  }
  if (it.current_value == value) {
    found = value;
    return true;
  }
  // The iterator is on the smallest value above `value`; one step back gives the largest below it,
  // or none when that was the smallest.
  if (!roaring_previous_uint32_iterator(&it)) return false;
  found = it.current_value;
  return true;
}

// E.g. high 1, low 5 gives 0x1_00000005.
uint64_t Unite(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }

}  // namespace

bool IdBitmap64FirstAtOrAbove(const IdBitmap64& bitmap, uint64_t from, uint64_t& found) {
  const IdBitmap64::Map& entries = bitmap.Entries();
  const uint32_t high = uint32_t(from >> 32);
  auto it = entries.lower_bound(high);
  // Only the entry with the same high half can hold values below `from`; it is searched from the
  // low half, and failing that the search moves on.
  if (it != entries.end() && it->first == high) {
    roaring_uint32_iterator_t low;
    roaring_init_iterator(&it->second.roaring, &low);
    if (low.has_value && roaring_move_uint32_iterator_equalorlarger(&low, uint32_t(from))) {
      found = Unite(high, low.current_value);
      return true;
    }
    ++it;
  }
  for (; it != entries.end(); ++it) {
    // Any later entry lies wholly above `from`, so its minimum is the answer.
    if (!it->second.isEmpty()) {
      found = Unite(it->first, it->second.minimum());
      return true;
    }
  }
  return false;
}

bool IdBitmap64LastAtOrBelow(const IdBitmap64& bitmap, uint64_t from, uint64_t& found) {
  const IdBitmap64::Map& entries = bitmap.Entries();
  const uint32_t high = uint32_t(from >> 32);
  // Stepping back from upper_bound visits the entries with key <= high, largest first.
  auto it = entries.upper_bound(high);
  while (it != entries.begin()) {
    --it;
    if (it->second.isEmpty()) continue;
    if (it->first == high) {
      uint32_t low = 0;
      // In the entry of `from`'s own high half only values at or below its low half count; lower
      // entries answer with their maximum.
      if (LastAtOrBelow32(it->second, uint32_t(from), low)) {
        found = Unite(high, low);
        return true;
      }
      continue;
    }
    found = Unite(it->first, it->second.maximum());
    return true;
  }
  return false;
}

uint64_t IdBitmap64RunLast(const IdBitmap64& bitmap, uint64_t id) {
  const IdBitmap64::Map& entries = bitmap.Entries();
  auto it = entries.find(uint32_t(id >> 32));
  // An id the bitmap does not hold is returned as it is.
  if (it == entries.end() || !it->second.contains(uint32_t(id))) return id;
  uint64_t last = Unite(it->first, RunLast32(it->second, uint32_t(id)));
  // A run that fills its entry to the top goes on in the next entry.
  while (uint32_t(last) == kLowMax && it->first != kLowMax) {
    auto next = std::next(it);
    if (next == entries.end() || next->first != it->first + 1 || !next->second.contains(0u)) break;
    it = next;
    last = Unite(it->first, RunLast32(it->second, 0));
  }
  return last;
}

uint64_t IdBitmap64RunFirst(const IdBitmap64& bitmap, uint64_t id) {
  const IdBitmap64::Map& entries = bitmap.Entries();
  auto it = entries.find(uint32_t(id >> 32));
  if (it == entries.end() || !it->second.contains(uint32_t(id))) return id;
  uint64_t first = Unite(it->first, RunFirst32(it->second, uint32_t(id)));
  // The run goes on downward only when the previous entry has the key just below and holds the top
  // low value.
  while (uint32_t(first) == 0 && it != entries.begin()) {
    auto previous = std::prev(it);
    if (previous->first + 1 != it->first || !previous->second.contains(kLowMax)) break;
    it = previous;
    first = Unite(it->first, RunFirst32(it->second, kLowMax));
  }
  return first;
}

void IdBitmap64CopyWithin(const IdBitmap64& source, uint64_t lo, uint64_t hi, IdBitmap64& out) {
  out.clear();
  if (lo > hi) return;
  IdBitmap64::Map& result = out.MutableEntries();
  const uint32_t highLo = uint32_t(lo >> 32);
  const uint32_t highHi = uint32_t(hi >> 32);
  const IdBitmap64::Map& entries = source.Entries();
  for (auto it = entries.lower_bound(highLo); it != entries.end() && it->first <= highHi; ++it) {
    if (it->second.isEmpty()) continue;
    // The whole entry is copied, then trimmed at the two edges of the range; keys rise, so the
    // hint at the end holds.
    auto placed = result.emplace_hint(result.end(), it->first, it->second);
    roaring_bitmap_t* low = &placed->second.roaring;
    // The zero test keeps uint32_t(lo) - 1 from wrapping when nothing lies below the range.
    if (it->first == highLo && uint32_t(lo) != 0) {
      roaring_bitmap_remove_range_closed(low, 0, uint32_t(lo) - 1);
    }
    if (it->first == highHi && uint32_t(hi) != kLowMax) {
      roaring_bitmap_remove_range_closed(low, uint32_t(hi) + 1, kLowMax);
    }
    // Trimming may empty an entry; dropping it keeps every entry non-empty.
    if (roaring_bitmap_is_empty(low)) result.erase(placed);
  }
}

void IdBitmap64EraseWithin(IdBitmap64& bitmap, uint64_t lo, uint64_t hi) {
  if (lo > hi) return;
  IdBitmap64::Map& entries = bitmap.MutableEntries();
  const uint32_t highLo = uint32_t(lo >> 32);
  const uint32_t highHi = uint32_t(hi >> 32);
  for (auto it = entries.lower_bound(highLo); it != entries.end() && it->first <= highHi;) {
    const uint32_t from = it->first == highLo ? uint32_t(lo) : 0;
    const uint32_t to = it->first == highHi ? uint32_t(hi) : kLowMax;
    // An entry the range covers whole is erased below without a range removal.
    if (from != 0 || to != kLowMax)
      roaring_bitmap_remove_range_closed(&it->second.roaring, from, to);
    if ((from == 0 && to == kLowMax) || it->second.isEmpty()) {
      // erase returns the following entry, so the loop goes on from there.
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}
