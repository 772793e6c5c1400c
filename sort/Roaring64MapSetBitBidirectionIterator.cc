#include "sort/Roaring64MapSetBitBidirectionIterator.h"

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
