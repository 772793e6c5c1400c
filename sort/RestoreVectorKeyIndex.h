// RestoreVectorKeyIndex: an index over the items of an ordered map keyed by
// (afile id, second key), so that finding an entry costs the same wherever
// it lies: a tree's walk is longer on one side when the tree was filled in
// key order, and its nodes lie scattered over many pages.
//
// The items are listed in key order in one array; a hash table (open
// addressing, linear probing, at most half full, a 64-bit mix of both key
// parts) maps a key to its place in that list. Find tries the item after the
// one found last before the table, since readers walk the entries in key
// order: such a walk reads the list from start to end.
//
// The map stays the owner and the ordered view; the index holds pointers to
// its items, valid while the map is neither changed nor destroyed: Build
// again after any change, Clear before the map goes.
//
// Thread contract: REQUIRES external synchronization (one thread at a time);
// Find on a built index is safe for concurrent readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace I2 {

template <typename Map>
class RestoreVectorKeyIndex {
 public:
  typedef std::pair<uint64_t, uint64_t> Key;
  typedef typename Map::value_type Item;
  static constexpr size_t kNone = SIZE_MAX;

  // Indexes every item of `map`, dropping what was indexed before.
  void Build(Map& map) {
    m_items.clear();
    m_items.reserve(map.size());
    size_t capacity = 8;
    while (capacity < 2 * map.size()) capacity *= 2;
    m_slots.assign(capacity, kNone);
    m_mask = capacity - 1;
    for (Item& item : map) {
      size_t at = Hash(item.first) & m_mask;
      while (m_slots[at] != kNone) at = (at + 1) & m_mask;
      m_slots[at] = m_items.size();
      m_items.push_back(Listed{item.first, &item});
    }
  }

  // Drops the index (before the map it points into is replaced).
  void Clear() {
    m_items.clear();
    m_slots.clear();
    m_mask = 0;
  }

  // The place of `key` in key order, or kNone. `last` is the place found
  // last (or kNone): the next place is tried first.
  size_t Find(const Key& key, size_t last) const {
    const size_t next = last + 1;  // kNone + 1 is 0: the first item
    if (next < m_items.size() && m_items[next].key == key) return next;
    if (m_slots.empty()) return kNone;
    for (size_t at = Hash(key) & m_mask;; at = (at + 1) & m_mask) {
      const size_t place = m_slots[at];
      if (place == kNone) return kNone;
      if (m_items[place].key == key) return place;
    }
  }
  Item& At(size_t place) const { return *m_items[place].item; }

 private:
  struct Listed {
    Key key;
    Item* item;
  };

  static size_t Hash(const Key& key) {
    uint64_t h = key.first * 0x9e3779b97f4a7c15ull ^ (key.second + 0x632be59bd9b4e019ull);
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }

  std::vector<Listed> m_items;  // the map's items in key order
  std::vector<size_t> m_slots;  // places in m_items; kNone: an empty slot
  size_t m_mask = 0;
};

}  // namespace I2
