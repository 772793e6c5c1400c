#include "sort/Roaring64MapSetBitBidirectionIterator.h"

#include <new>
#include <utility>

namespace {

// The library's forward iterator holds a reference to the map it walks; an
// exhausted one is made without touching any entry.
class MapOpener : public Roaring64MapSetBitForwardIterator {
 public:
  explicit MapOpener(const Roaring64Map& bitmap)
      : Roaring64MapSetBitForwardIterator(bitmap, /*exhausted=*/true) {}
  const Roaring64MapEntries::Map& Entries() const { return p; }
};

constexpr uint32_t kLowMax = 0xFFFFFFFFu;

}  // namespace

const Roaring64MapEntries::Map& Roaring64MapEntries::Of(const Roaring64Map& bitmap) {
  return MapOpener(bitmap).Entries();
}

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
  if (min > max) return result;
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
  return result;
}

void roaring_rev_init_iterator(const roaring_bitmap_t* bitmap, roaring_uint32_iterator_t* it) {
  roaring_init_iterator_last(bitmap, it);
}

bool roaring_decrease_uint32_iterator(roaring_uint32_iterator_t* it) {
  return roaring_previous_uint32_iterator(it);
}

Roaring64MapSetBitBidirectionIterator::Roaring64MapSetBitBidirectionIterator(
    const Roaring64Map& bitmap, BiDirIteratorType type) {
  const Roaring64MapEntries::Map& entries = Roaring64MapEntries::Of(bitmap);
  m_end = entries.cend();
  m_begin = entries.cbegin();
  m_entry = m_end;
  m_low = roaring_uint32_iterator_t();
  m_low.has_value = false;
  if (entries.empty()) return;
  if (type == kBegin) {
    m_entry = m_begin;
    SettleForward();
  } else if (type == kRBegin) {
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

uint64_t Roaring64MapSetBitBidirectionIterator::operator*() const {
  if (AtEnd()) return 0;
  return (uint64_t(m_entry->first) << 32) | m_low.current_value;
}

Roaring64MapSetBitBidirectionIterator& Roaring64MapSetBitBidirectionIterator::operator++() {
  if (AtEnd()) return *this;
  if (m_low.has_value && roaring_advance_uint32_iterator(&m_low)) return *this;
  ++m_entry;
  SettleForward();
  return *this;
}

Roaring64MapSetBitBidirectionIterator& Roaring64MapSetBitBidirectionIterator::operator--() {
  if (AtEnd()) {
    if (m_begin == m_end) return *this;  // an empty map: nothing below the end
    m_entry = std::prev(m_end);
    SettleBackward();
    return *this;
  }
  if (m_low.has_value && roaring_decrease_uint32_iterator(&m_low)) return *this;
  if (m_entry == m_begin) {
    m_entry = m_end;
    return *this;
  }
  --m_entry;
  SettleBackward();
  return *this;
}

bool Roaring64MapSetBitBidirectionIterator::operator==(
    const Roaring64MapSetBitBidirectionIterator& other) const {
  if (AtEnd() || other.AtEnd()) return AtEnd() && other.AtEnd();
  return **this == *other;
}
