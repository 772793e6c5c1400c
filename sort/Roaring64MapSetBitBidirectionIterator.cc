#include "sort/Roaring64MapSetBitBidirectionIterator.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kLowMax = 0xFFFFFFFFu;

}  // namespace

Roaring64MapEntries::Map& Roaring64MapEntries::Mutable(Roaring64Map& bitmap) {
  // The map is a member of a bitmap that is not const, so writing through it
  // is well defined.
  return const_cast<Map&>(Of(bitmap));
}

void Roaring64MapEntries::DropEmpty(Roaring64Map& bitmap) {
  Map& entries = Mutable(bitmap);
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->second.isEmpty()) {
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

void roaring_bitmap_add_from_range(roaring_bitmap_t* bitmap, uint32_t min, uint32_t max) {
  if (min > max) return;
  if (!roaring_bitmap_is_empty(bitmap)) {
    roaring_bitmap_add_range_closed(bitmap, min, max);
    return;
  }
  // The library's range constructor appends one run container per chunk in
  // ascending order; its interior replaces the empty one.
  roaring_bitmap_t* filled = roaring_bitmap_from_range(min, uint64_t(max) + 1, 1);
  if (filled == nullptr) throw std::bad_alloc();
  const bool copyOnWrite = roaring_bitmap_get_copy_on_write(bitmap);
  std::swap(bitmap->high_low_container, filled->high_low_container);
  roaring_bitmap_set_copy_on_write(bitmap, copyOnWrite);
  roaring_bitmap_free(filled);
}

void RoaringAddRange(Roaring& bitmap, uint32_t min, uint32_t max) {
  roaring_bitmap_add_from_range(&bitmap.roaring, min, max);
}

Roaring64Map Roaring64MapFromRange(uint64_t min, uint64_t max) {
  Roaring64Map result;
  Roaring64MapFillRange(result, min, max);
  return result;
}

void Roaring64MapFillRange(Roaring64Map& result, uint64_t min, uint64_t max) {
  result.clear();
  if (min > max) return;
  Roaring64MapEntries::Map& entries = Roaring64MapEntries::Mutable(result);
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

void Roaring64MapSetBitBidirectionIterator::Position(BiDirIteratorType type) {
  if (m_begin == m_end) return;
  if (type == kBegin) {
    m_entry = m_begin;
    SettleForward();
  } else {
    m_entry = std::prev(m_end);
    SettleBackward();
  }
}

void Roaring64MapSetBitBidirectionIterator::SettleForward() {
  for (; m_entry != m_end; ++m_entry) {
    roaring_init_iterator(&m_entry->second.roaring, &m_low);
    if (m_low.has_value) return;
  }
}

void Roaring64MapSetBitBidirectionIterator::SettleBackward() {
  for (;;) {
    roaring_rev_init_iterator(&m_entry->second.roaring, &m_low);
    if (m_low.has_value) return;
    if (m_entry == m_begin) {
      m_entry = m_end;
      return;
    }
    --m_entry;
  }
}

void Roaring64MapSetBitBidirectionIterator::NextEntry() {
  ++m_entry;
  SettleForward();
}

void Roaring64MapSetBitBidirectionIterator::PreviousEntry() {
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
  return roaring_bitmap_contains_range(&bitmap.roaring, from, to + 1);
}

// The probes double their reach and then halve it, so that a run of k
// values costs about 2 log2(k) range probes.
uint32_t RunLast32(const Roaring& bitmap, uint32_t value) {
  uint64_t lo = value;  // value..lo are held
  uint64_t hi = lo;
  for (uint64_t step = 1;; step *= 2) {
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
  if (!roaring_move_uint32_iterator_equalorlarger(&it, value)) {
    found = bitmap.maximum();  // every value is below
    return true;
  }
  if (it.current_value == value) {
    found = value;
    return true;
  }
  if (!roaring_previous_uint32_iterator(&it)) return false;
  found = it.current_value;
  return true;
}

uint64_t Unite(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }

}  // namespace

bool Roaring64MapFirstAtOrAbove(const Roaring64Map& bitmap, uint64_t from, uint64_t& found) {
  const Roaring64MapEntries::Map& entries = Roaring64MapEntries::Of(bitmap);
  const uint32_t high = uint32_t(from >> 32);
  auto it = entries.lower_bound(high);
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
    if (!it->second.isEmpty()) {
      found = Unite(it->first, it->second.minimum());
      return true;
    }
  }
  return false;
}

bool Roaring64MapLastAtOrBelow(const Roaring64Map& bitmap, uint64_t from, uint64_t& found) {
  const Roaring64MapEntries::Map& entries = Roaring64MapEntries::Of(bitmap);
  const uint32_t high = uint32_t(from >> 32);
  auto it = entries.upper_bound(high);
  while (it != entries.begin()) {
    --it;
    if (it->second.isEmpty()) continue;
    if (it->first == high) {
      uint32_t low = 0;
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

uint64_t Roaring64MapRunLast(const Roaring64Map& bitmap, uint64_t id) {
  const Roaring64MapEntries::Map& entries = Roaring64MapEntries::Of(bitmap);
  auto it = entries.find(uint32_t(id >> 32));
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

uint64_t Roaring64MapRunFirst(const Roaring64Map& bitmap, uint64_t id) {
  const Roaring64MapEntries::Map& entries = Roaring64MapEntries::Of(bitmap);
  auto it = entries.find(uint32_t(id >> 32));
  if (it == entries.end() || !it->second.contains(uint32_t(id))) return id;
  uint64_t first = Unite(it->first, RunFirst32(it->second, uint32_t(id)));
  while (uint32_t(first) == 0 && it != entries.begin()) {
    auto previous = std::prev(it);
    if (previous->first + 1 != it->first || !previous->second.contains(kLowMax)) break;
    it = previous;
    first = Unite(it->first, RunFirst32(it->second, kLowMax));
  }
  return first;
}

void Roaring64MapCopyWithin(const Roaring64Map& source, uint64_t lo, uint64_t hi,
                            Roaring64Map& out) {
  out.clear();
  if (lo > hi) return;
  Roaring64MapEntries::Map& result = Roaring64MapEntries::Mutable(out);
  const uint32_t highLo = uint32_t(lo >> 32);
  const uint32_t highHi = uint32_t(hi >> 32);
  const Roaring64MapEntries::Map& entries = Roaring64MapEntries::Of(source);
  for (auto it = entries.lower_bound(highLo); it != entries.end() && it->first <= highHi; ++it) {
    if (it->second.isEmpty()) continue;
    auto placed = result.emplace_hint(result.end(), it->first, it->second);
    roaring_bitmap_t* low = &placed->second.roaring;
    if (it->first == highLo && uint32_t(lo) != 0) {
      roaring_bitmap_remove_range_closed(low, 0, uint32_t(lo) - 1);
    }
    if (it->first == highHi && uint32_t(hi) != kLowMax) {
      roaring_bitmap_remove_range_closed(low, uint32_t(hi) + 1, kLowMax);
    }
    if (roaring_bitmap_is_empty(low)) result.erase(placed);
  }
}

void Roaring64MapEraseWithin(Roaring64Map& bitmap, uint64_t lo, uint64_t hi) {
  if (lo > hi) return;
  Roaring64MapEntries::Map& entries = Roaring64MapEntries::Mutable(bitmap);
  const uint32_t highLo = uint32_t(lo >> 32);
  const uint32_t highHi = uint32_t(hi >> 32);
  for (auto it = entries.lower_bound(highLo); it != entries.end() && it->first <= highHi;) {
    const uint32_t from = it->first == highLo ? uint32_t(lo) : 0;
    const uint32_t to = it->first == highHi ? uint32_t(hi) : kLowMax;
    if (from != 0 || to != kLowMax)
      roaring_bitmap_remove_range_closed(&it->second.roaring, from, to);
    if ((from == 0 && to == kLowMax) || it->second.isEmpty()) {
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}
