/*
 * Keeps a set of 64-bit ids as an ordered map from each id's high 32 bits to a 32-bit Roaring
 * bitmap of its low bits. Queries walk the map in key order and rebuild ids with Unite. Mutators
 * erase entries that become empty, while queries and comparison still skip empty entries that
 * callers may leave through MutableEntries. CopyTo and FromLibrary move the whole set to and from
 * Roaring64Map through its portable byte form, one entry at a time.
 */
#include "sort/IdBitmap64.h"

#include <cstring>
#include <new>
#include <vector>

bool IdBitmap64::remove(uint64_t id) {
  // find, unlike the operator[] in add, never creates an entry, so removing an absent id leaves
  // the map unchanged.
  auto it = m_entries.find(High(id));
  if (it == m_entries.end()) return false;
  const bool removed = it->second.removeChecked(Low(id));
  if (it->second.isEmpty()) m_entries.erase(it);
  return removed;
}

bool IdBitmap64::isEmpty() const {
  for (const auto& entry : m_entries) {
    if (!entry.second.isEmpty()) return false;
  }
  return true;
}

uint64_t IdBitmap64::cardinality() const {
  uint64_t count = 0;
  for (const auto& entry : m_entries) count += entry.second.cardinality();
  return count;
}

uint64_t IdBitmap64::minimum() const {
  for (const auto& entry : m_entries) {
    // Keys ascend, so the first non-empty entry holds the smallest id; entries {1: {5}, 3: {0}}
    // give Unite(1, 5) = 4294967301.
    if (!entry.second.isEmpty()) return Unite(entry.first, entry.second.minimum());
  }
  return UINT64_MAX;
}

uint64_t IdBitmap64::maximum() const {
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (!it->second.isEmpty()) return Unite(it->first, it->second.maximum());
  }
  return 0;
}

IdBitmap64& IdBitmap64::operator|=(const IdBitmap64& other) {
  // A union with itself changes nothing.
  if (&other == this) return *this;
  auto hint = m_entries.begin();
  for (const auto& entry : other.m_entries) {
    if (entry.second.isEmpty()) continue;
    // lower_bound lands on the matching entry or on where a new one belongs, which emplace_hint
    // then uses; skipping empty entries keeps the union free of them.
    hint = m_entries.lower_bound(entry.first);
    if (hint != m_entries.end() && hint->first == entry.first) {
      hint->second |= entry.second;
    } else {
      hint = m_entries.emplace_hint(hint, entry.first, entry.second);
    }
  }
  return *this;
}

bool IdBitmap64::operator==(const IdBitmap64& other) const {
  auto l = m_entries.begin();
  auto r = other.m_entries.begin();
  // Both maps advance in step past empty entries, so sets with the same ids compare equal even
  // with leftover empty entries. They are equal only if both run out together.
  for (;;) {
    while (l != m_entries.end() && l->second.isEmpty()) ++l;
    while (r != other.m_entries.end() && r->second.isEmpty()) ++r;
    if (l == m_entries.end() || r == other.m_entries.end()) {
      return l == m_entries.end() && r == other.m_entries.end();
    }
    if (l->first != r->first || !(l->second == r->second)) return false;
    ++l;
    ++r;
  }
}

void IdBitmap64::DropEmpty() {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->second.isEmpty()) {
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
}

void IdBitmap64::CopyTo(Roaring64Map& out) const {
  // The library's portable form of a 64-bit bitmap, read back by its public
  // reader.
  uint64_t entries = 0;
  // Buffer size is 8 bytes of count plus, per non-empty entry, 4 bytes of key and its portable
  // size; two entries of 10 and 20 bytes need 8 + 14 + 24 = 46.
  size_t bytes = sizeof(uint64_t);
  for (const auto& entry : m_entries) {
    if (entry.second.isEmpty()) continue;
    ++entries;
    bytes += sizeof(uint32_t) + entry.second.getSizeInBytes(true);
  }
  std::vector<char> buffer(bytes);
  char* at = buffer.data();
  std::memcpy(at, &entries, sizeof(entries));
  at += sizeof(entries);
  for (const auto& entry : m_entries) {
    if (entry.second.isEmpty()) continue;
    std::memcpy(at, &entry.first, sizeof(entry.first));
    at += sizeof(entry.first);
    // write returns the bytes it wrote, moving past this entry.
    at += entry.second.write(at, true);
  }
  out = Roaring64Map::readSafe(buffer.data(), buffer.size());
}

IdBitmap64 IdBitmap64::FromLibrary(const Roaring64Map& bitmap) {
  std::vector<char> buffer(bitmap.getSizeInBytes(true));
  const size_t written = bitmap.write(buffer.data(), true);
  IdBitmap64 result;
  const char* at = buffer.data();
  const char* end = buffer.data() + written;
  uint64_t entries = 0;
  std::memcpy(&entries, at, sizeof(entries));
  at += sizeof(entries);
  // Stops at the stated count or at the end of the written bytes, whichever comes first.
  for (uint64_t i = 0; i < entries && at < end; ++i) {
    uint32_t key = 0;
    std::memcpy(&key, at, sizeof(key));
    at += sizeof(key);
    Roaring low = Roaring::readSafe(at, size_t(end - at));
    // Advances by the re-measured portable size of the bitmap just read.
    at += low.getSizeInBytes(true);
    // Empty bitmaps are dropped, keeping the no-empty-entry rule.
    if (!low.isEmpty()) result.m_entries.emplace_hint(result.m_entries.end(), key, std::move(low));
  }
  return result;
}
